// The terminal's description through libtinfo. Kept apart: its header
// defines macros named after every capability.
#include "platform/term.h"

#include <curses.h>
#include <term.h>

namespace tv::platform {

namespace {

// Padding ("$<5>", delays for slow terminals) is dropped: the string is
// written as it stands.
std::string without_padding(const char* s) {
  std::string out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      // Without a closing '>' the text is not padding and is copied: "a$<5>b" becomes "ab", while
      // "a$<5" stays whole.
      const char* e = p + 2;
      while (*e && *e != '>') ++e;
      if (*e == '>') {
        p = e;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

std::string str_cap(const char* name) {
  char* s = tigetstr(name);
  // Null means the terminal lacks the capability, and -1 that the name is no string capability;
  // both become an empty string.
  if (!s || s == reinterpret_cast<char*>(-1)) return {};
  return without_padding(s);
}

}  // namespace

bool terminfo_load(const char* term, TermStrings* out) {
  *out = TermStrings{};
  int err = 0;
  // Frees the description an earlier call loaded; the pointer is then cleared so that it cannot be
  // freed twice.
  if (cur_term) del_curterm(cur_term);
  cur_term = nullptr;
  // No output descriptor is given: nothing is asked of the terminal here.
  if (setupterm(term, -1, &err) != OK || err != 1) {
    cur_term = nullptr;
    return false;
  }
  out->cup = str_cap("cup");
  out->clear = str_cap("clear");
  out->el = str_cap("el");
  out->csr = str_cap("csr");
  out->ind = str_cap("ind");
  out->ri = str_cap("ri");
  out->indn = str_cap("indn");
  out->rin = str_cap("rin");
  out->sgr0 = str_cap("sgr0");
  out->bold = str_cap("bold");
  out->smul = str_cap("smul");
  out->blink = str_cap("blink");
  out->rev = str_cap("rev");
  out->setaf = str_cap("setaf");
  out->setab = str_cap("setab");
  out->civis = str_cap("civis");
  out->cnorm = str_cap("cnorm");
  out->ss = str_cap("Ss");
  out->smcup = str_cap("smcup");
  out->rmcup = str_cap("rmcup");
  static const char* const kKeys[] = {"kcuu1", "kcud1", "kcuf1", "kcub1", "khome", "kend", "kich1", "kdch1", "kpp",
                                      "knp",   "kcbt",  "kf1",   "kf2",   "kf3",   "kf4",  "kf5",   "kf6",   "kf7",
                                      "kf8",   "kf9",   "kf10",  "kf11",  "kf12"};
  for (const char* k : kKeys) {
    std::string v = str_cap(k);
    // Keeps only sequences of ESC and at least one more byte. A key that sends a single control
    // byte is left out, as is a missing one, whose string is empty.
    if (v.size() >= 2 && v[0] == '\x1b') out->keys.emplace_back(k, v);
  }
  out->colors = tigetnum("colors");
  int rgb = tigetflag("RGB");
  // tigetflag answers -1 for a name that is no boolean capability, so testing for nonzero would be
  // wrong.
  out->rgb = rgb > 0;
  return true;
}

std::string term_param(const std::string& cap, int p1, int p2) {
  if (cap.empty()) return {};
  // The result lies in the library's own buffer, so it is copied out at once; null means the
  // expansion failed.
  char* s = tiparm(cap.c_str(), p1, p2);
  return s ? without_padding(s) : std::string();
}

}  // namespace tv::platform
