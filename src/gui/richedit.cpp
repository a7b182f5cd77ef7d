// RichEdit objects: their rich text. The object holds its RTFText as the
// writer of rtf.cpp made it (saved with the workspace) beside its Text,
// the plain characters; setting RTFText sets both, setting Text makes the
// rich text that plain text in the default style. FileRead and FileWrite
// move the rich text through the File (".RTF" added to a name without an
// extension); each answers 1, or 0 when the file could not be read or
// written.
//
// The window shows the rich text with its fonts, colours and styles,
// wrapped at PageWidth (twips, 1440 an inch) when it is given, else at the
// window's width.
#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "gui/backend/backend.h"
#include "gui/events.h"
#include "gui/fileio.h"
#include "gui/gui.h"
#include "gui/canvas.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/rtf.h"
#include "gui/rtfpages.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/files.h"
#include "platform/utf16.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::gui {

namespace {

constexpr size_t kMaxFile = size_t{1} << 28;

std::string bytes_of(Ref v) {
  std::string s;
  for (char32_t c : pocket_chars(v)) s.push_back(static_cast<char>(c));
  return s;
}
Ref chars_of(const std::string& s) {
  std::u32string t;
  t.reserve(s.size());
  for (char c : s) t.push_back(static_cast<unsigned char>(c));
  return chars_pocket(t);
}

bool re_parse(int code, Ref value_slot, Ref out_slot) {
  if (code != props::kRTFText) return false;
  Ref v = slot_pocket(value_slot);
  if (is_pocket_ref(v) && pocket_count(v) == 0) {
    slot_set(out_slot, chars_pocket(U""));
    return true;
  }
  if (!is_chars(v)) gui_fail(EN_DOMAIN, 1710);
  if (pocket_rank(v) > 1) gui_fail(EN_RANK, 1711);
  // Rich text is bytes, one a character.
  for (char32_t c : pocket_chars(v))
    if (c > 255) gui_fail(EN_DOMAIN, 1712);
  pocket_ref(v);
  slot_set(out_slot, v);
  return true;
}
bool re_holds(int code) { return code == props::kRTFText; }

std::string g_pending;
bool g_has_pending = false;
bool g_taking = false;  // a document taken: its Text applied, then the whole shown

void re_check(uint32_t, const std::vector<int>& codes, Ref values_slot) {
  g_has_pending = false;
  for (size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == props::kRTFText) {
      g_pending = bytes_of(item(slot_pocket(values_slot), static_cast<uint32_t>(i)));
      g_has_pending = true;
    }
}

// The wrap width in pixels of the screen: PageWidth in twips, 0 when it is
// not given (or not a positive number).
int wrap_pixels(uint32_t h) {
  Ref v = held_value(h, props::kPageWidth);
  double twips = 0;
  if (!v || !is_num(v) || pocket_count(v) != 1 || !num_at(v, 0, &twips) || !std::isfinite(twips) || twips <= 0) return 0;
  int sw, sh, dpi;
  backend().screen(&sw, &sh, &dpi);
  return static_cast<int>(std::lround(std::fmin(twips / 1440.0 * dpi, 1e6)));
}

void show(uint32_t h, const rtf::Doc& d) {
  if (uint32_t n = native_of(h)) backend().set_rich_text(n, rtf::write(d), wrap_pixels(h));
}

// The object takes a document: its rich text held, its Text the plain text.
void take(uint32_t h, const rtf::Doc& d) {
  LocalRoots r(2);
  r.set(0, chars_of(d.runs.empty() ? std::string() : rtf::write(d)));
  hold_value(h, props::kRTFText, r.slot(0));
  r.set(0, chars_pocket(d.plain()));
  parse_prop(types::kRichEdit, h, P_TEXT, r.slot(0), r.slot(1));
  hold_value(h, P_TEXT, r.slot(1));
  g_taking = true;
  prop_applied(h, P_TEXT);
  g_taking = false;
  show(h, d);
}

std::u32string file_name(uint32_t h) {
  Ref f = held_value(h, props::kFile);
  std::u32string name = f && is_chars(f) ? pocket_chars(f) : U"";
  size_t dot = name.rfind(U'.'), slash = name.rfind(U'/');
  if (!name.empty() && (dot == std::u32string::npos || (slash != std::u32string::npos && dot < slash))) name += U".RTF";
  return name;
}

bool read_file(const std::u32string& name, std::string* out) { return read_whole_file(name, out, kMaxFile); }

bool write_file(const std::u32string& name, const std::string& data) {
  return write_whole_file(name, data.data(), data.size());
}

// The document the object shows: its rich text while that still gives its
// Text, else its Text as plain text.
rtf::Doc doc_of(uint32_t h) {
  LocalRoots r(1);
  r.set(0, read_prop(h, P_TEXT));
  std::u32string text = is_chars(r.get(0)) ? pocket_chars(r.get(0)) : U"";
  if (Ref held = held_value(h, props::kRTFText)) {
    rtf::Doc d = rtf::read(bytes_of(held));
    if (d.plain() == text) return d;
  }
  return rtf::from_plain(text);
}

void re_created(uint32_t h) {
  bool taken = g_has_pending;
  if (g_has_pending) take(h, rtf::read(g_pending));
  else if (held_value(h, props::kFile)) {
    // Made with a File that exists: it starts with the file's text.
    std::string bytes;
    if (read_file(file_name(h), &bytes)) take(h, rtf::read(bytes)), taken = true;
  }
  if (!taken && held_value(h, props::kPageWidth)) show(h, doc_of(h));
  g_has_pending = false;
  g_pending.clear();
}
void re_changed(uint32_t h) {
  if (g_has_pending) take(h, rtf::read(g_pending));
  g_has_pending = false;
  g_pending.clear();
}

Ref re_read(uint32_t h, int) {
  rtf::Doc d = doc_of(h);
  return chars_of(d.runs.empty() ? std::string() : rtf::write(d));
}
void re_closed(uint32_t) {}

Ref message_item(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

// RTFPrint: obj 'RTFPrint' printer [range]. The printer is a Printer object
// (the pages join its job, the last left open for its Print) or a printer's
// name as PName gives it (printed at once). The range is 'All' (the
// default) or ('Pages' first last), pages counted from 1; pages past the
// text's end are not there to print.
void rtf_print(uint32_t h, Ref rec_slot) {
  Ref p = message_item(rec_slot, 2);
  if (!p) TV_SIGNAL(EN_LENGTH, 0, "qdq", 1720);
  uint32_t printer = 0;
  std::u32string pname;
  if (is_chars(p) && pocket_chars(p).find(U',') != std::u32string::npos) {
    pname = pocket_chars(p);
  } else {
    printer = gui_object_arg(p);
    if (!printer || type_of(printer) != T_PRINTER) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 1721);
  }
  int first = 1, last = 32767;
  if (Ref r = message_item(rec_slot, 3)) {
    auto word = [](Ref v) { return v && is_chars(v) && pocket_rank(v) <= 1 ? pocket_chars(v) : std::u32string(U"?"); };
    if (is_nested(r) && pocket_count(r) == 3 && word(item(r, 0)) == U"Pages") {
      double a = 0, b = 0;
      Ref x = item(r, 1), y = item(r, 2);
      if (!is_num(x) || !is_num(y) || pocket_count(x) != 1 || pocket_count(y) != 1 || !num_at(x, 0, &a) || !num_at(y, 0, &b) ||
          a != std::floor(a) || b != std::floor(b) || a < 1 || b < a || b > 1e9)
        TV_SIGNAL(EN_DOMAIN, 0, "qdq", 1722);
      first = static_cast<int>(a), last = static_cast<int>(std::min(b, 32767.0));
    } else if (word(r) == U"Selection") {
      TV_SIGNAL(EN_NONCE, 0, "qdq", 1723);
    } else if (word(r) != U"All") {
      TV_SIGNAL(EN_DOMAIN, 0, "qdq", 1724);
    }
  }
  std::string why;
  draw::Module* m = drawing_module(&why);
  if (!m) signal_msg(EN_DOMAIN, U"Unable to print: ", std::u32string(why.begin(), why.end()));
  // The page less an unprintable edge of a quarter inch; the lines as wide
  // as PageWidth when it is narrower.
  double ph = 842, pw = 595;
  if (printer) printer_extent(printer, &ph, &pw);
  RtfPageBox box{18, 18, std::max(pw - 36, 1.0), std::max(ph - 36, 1.0)};
  if (Ref v = held_value(h, props::kPageWidth)) {
    double twips = 0;
    if (is_num(v) && pocket_count(v) == 1 && num_at(v, 0, &twips) && std::isfinite(twips) && twips > 0)
      box.width = std::min(box.width, std::max(twips / 20, 1.0));
  }
  auto pages = rtf_pages(doc_of(h), box, [m](const draw::Font& f, const std::string& t, double* w, double* ht) { m->text_size(f, t, w, ht); });
  std::vector<std::vector<draw::Shape>> chosen;
  for (int k = first; k <= last && k <= static_cast<int>(pages.size()); ++k) chosen.push_back(std::move(pages[k - 1]));
  if (printer) {
    printer_add_pages(printer, std::move(chosen));
  } else if (!chosen.empty()) {
    std::u32string err = print_pages(pname, chosen);
    if (!err.empty()) signal_msg(EN_DOMAIN, err);
  }
}

int re_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if (ev == events::kRTFPrint) {
    if (enabled) rtf_print(h, rec_slot);
    slot_set(work_slot, scalar_int(1));
    return 1;
  }
  if (ev != events::kFileRead && ev != events::kFileWrite) return -1;
  if (!enabled) return 1;
  std::u32string name = file_name(h);
  bool ok = false;
  if (ev == events::kFileRead) {
    std::string bytes;
    ok = !name.empty() && read_file(name, &bytes);
    if (ok) take(h, rtf::read(bytes));
  } else {
    ok = !name.empty() && write_file(name, rtf::write(doc_of(h)));
  }
  slot_set(work_slot, scalar_int(ok ? 1 : 0));
  return 1;
}

TypeOwner g_richedit = {re_parse, re_check, re_holds, re_created, re_changed, re_read, re_closed, re_process};

}  // namespace

void richedit_applied(uint32_t h, int code) {
  if (type_of(h) == types::kRichEdit && (code == props::kPageWidth || (code == P_TEXT && !g_taking)))
    show(h, doc_of(h));
}

[[gnu::cold]] void richedit_install() { set_type_owner(types::kRichEdit, &g_richedit); }

}  // namespace tv::gui
