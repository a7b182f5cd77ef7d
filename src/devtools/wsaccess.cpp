// The workspace tools' access to names, and the texts of their views.
#include "devtools/wsaccess.h"

#include <cstdio>

#include "editor/describe.h"
#include "engine/dfn.h"
#include "engine/ns.h"
#include "fndef/deffn.h"
#include "fndef/fntext.h"
#include "struct/assign.h"
#include "sysfn/names.h"
#include "sysfn/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/symtab.h"

namespace tv::devtools {

namespace {

std::u32string ascii(const char* s) {
  std::u32string out;
  // The cast keeps a byte above 0x7F from being sign-extended into a huge code point.
  for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

bool is_se_name(const std::u32string& s) {
  return s.size() == 3 && s[0] == U'⎕' && (s[1] == U'S' || s[1] == U's') && (s[2] == U'E' || s[2] == U'e');
}

std::u16string utf16(const std::u32string& s) {
  std::u16string out;
  for (char32_t c : s) {
    if (c >= 0x10000) {
      // Characters beyond 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
      // 0xD83D and 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// The function record a symbol's value is: a defined function, or a dfn.
Ref fn_record(Ref symbol) {
  // The result may be either of two record kinds with different field layouts, so callers test for
  // KIND_DEFFN before they read a time or an author.
  if (!symbol) return 0;
  uint32_t c = name_class(symbol);
  if (c != NC_FUNCTION && c != NC_OPERATOR) return 0;
  uint32_t v = W(symbol, 5);
  if (!is_pocket_ref(v)) return 0;
  if (tw_kind(type_word(v)) == KIND_DEFFN) return v;
  return value_dfn(v);
}

}  // namespace

Ref space_of_path(const std::u32string& path) {
  // An empty path also answers the root, so a caller that needs an explicit parent has to test for
  // empty itself, as object_copy and namespace_create do.
  if (path == U"#" || path.empty()) return ns_root();
  if (is_se_name(path)) return ns_session();
  Ref sym = ns_lookup_path(utf16(path), nullptr);
  if (!sym) return 0;
  uint32_t c = symbol_class(sym);
  // A symbol that exists but is not a namespace reference answers 0, the same as a missing one.
  return c == NC_NSREF ? ns_of_ref(W(sym, 5)) : 0;
}

Ref symbol_of_path(const std::u32string& path) { return ns_lookup_path(utf16(path), nullptr); }

std::u32string short_name(const std::u32string& full) {
  size_t dot = full.rfind(U'.');
  // A dot in first place does not separate anything, so ".x" stays whole here and parent_path
  // gives it no parent.
  if (dot == std::u32string::npos || dot == 0) return full;
  return full.substr(dot + 1);
}

std::u32string parent_path(const std::u32string& full) {
  size_t dot = full.rfind(U'.');
  if (dot == std::u32string::npos || dot == 0) return U"";
  return full.substr(0, dot);
}

std::u32string join_path(const std::u32string& path, const std::u32string& name) {
  return path.empty() ? name : path + U"." + name;
}

std::u32string apl_quoted(const std::u32string& s) {
  std::u32string q = U"'";
  for (char32_t c : s) {
    q += c;
    if (c == U'\'') q += c;
  }
  return q + U"'";
}

int64_t name_byte_size(const std::u32string& full) {
  Ref sym = symbol_of_path(full);
  // The class is tested before word 5 is read, so a symbol without a value counts as 0 bytes.
  if (!sym || name_class(sym) == NC_NONE) return 0;
  return static_cast<int64_t>(value_size(W(sym, 5)));
}

std::u32string size_text(int64_t bytes, bool with_bytes) {
  if (bytes < 0) return U"N/A";
  char buf[64];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(bytes));
    return ascii(buf);
  }
  static const char* units[] = {"Kb", "Mb", "Gb", "Tb"};
  double v = static_cast<double>(bytes) / 1024;
  int u = 0;
  // The bound on u stops at the last unit, so larger sizes just grow in Tb. 1536 bytes stay at
  // 1.5Kb, while 1048576 first become 1024 and are divided once more to 1.0Mb.
  while (v >= 1024 && u < 3) {
    v /= 1024;
    ++u;
  }
  if (with_bytes)
    std::snprintf(buf, sizeof buf, "%.1f%s (%lld bytes)", v, units[u], static_cast<long long>(bytes));
  else
    std::snprintf(buf, sizeof buf, "%.1f%s", v, units[u]);
  return ascii(buf);
}

int64_t symbol_fix_time(Ref symbol) {
  Ref f = fn_record(symbol);
  if (!f) return 0;
  // In a defined function the time word counts only when bit 21 of the type word is set;
  // symbol_author makes the same test before it reads DF_AUTHOR.
  if (tw_kind(type_word(f)) == KIND_DEFFN) return ((type_word(f) >> 21) & 1) ? static_cast<int64_t>(W(f, DF_TIME)) : 0;
  // A dfn's record holds a reference to the time instead of the time itself. The number is read as
  // a double and its fraction dropped; no reference, or a value that is not a number, means no fix
  // time.
  uint32_t t = W(f, DFR_FIX_TIME);
  if (!t) return 0;
  if (!is_pocket_ref(t)) return 0;
  double d;
  return number_at(t, 0, d) ? static_cast<int64_t>(d) : 0;
}

std::u32string symbol_author(Ref symbol) {
  Ref f = fn_record(symbol);
  if (!f) return U"";
  Ref a = 0;
  if (tw_kind(type_word(f)) == KIND_DEFFN) {
    if ((type_word(f) >> 21) & 1) a = W(f, DF_AUTHOR);
  } else {
    a = W(f, DFR_AUTHOR);
  }
  // Anything but a simple character value counts as no author, and a longer text is cut to 255
  // characters.
  if (!is_pocket_ref(a) || !is_simple_char(a)) return U"";
  std::u32string s = pocket_chars(a);
  if (s.size() > 255) s.resize(255);
  return s;
}

std::u32string fix_date_text(int64_t when, uint32_t options) {
  if (when <= 0) return U"";
  auto t = static_cast<time_t>(when);
  struct tm local {};
  localtime_r(&t, &local);
  // Options 0x1, 0x4 and 0x8 together build "%A, %d %B %Y %H:%M:%S". 0x8 has no effect without
  // 0x4, since the seconds belong to the time part.
  std::string f = (options & 0x1) ? "%A, %d %B %Y" : "%x";
  if (options & 0x4) f += (options & 0x8) ? " %H:%M:%S" : " %H:%M";
  char buf[128];
  // strftime answers 0 when the text does not fit and leaves the buffer unspecified, so the string
  // is built from n characters and is then empty.
  size_t n = strftime(buf, sizeof buf, f.c_str(), &local);
  return ascii(std::string(buf, n).c_str());
}

std::u32string object_tip_text(const std::u32string& full) {
  Ref sym = symbol_of_path(full);
  if (!sym || name_class(sym) == NC_NONE) return U"";
  std::u32string tip = editor::name_kind_text(sym) + U": (size ";
  int64_t when = symbol_fix_time(sym);
  std::u32string who = symbol_author(sym);
  tip += size_text(static_cast<int64_t>(value_size(W(sym, 5))), false) + U")";
  // The author is shown only along with a fix time; without one the tip ends after the size.
  if (when) {
    tip += U"\r\nModified on " + fix_date_text(when, 0x1 | 0x4 | 0x8);
    if (!who.empty()) tip += U" by " + who;
  }
  return tip;
}

std::u32string refuse_while_busy(const std::u32string& action, bool busy) {
  if (!busy) return U"";
  // The action is put in as given, so it must be a verb phrase: "delete" gives "Cannot delete when
  // running code or printing."
  return U"Cannot " + action + U" when running code or printing.";
}

std::u32string navigate_error_text(int error_number) {
  if (error_number == 1)
    return U"There is not enough free workspace to complete this operation.\r\nPlease free some workspace and retry.";
  return U"An unexpected error occurred during this operation.";
}

}  // namespace tv::devtools
