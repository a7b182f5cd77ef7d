// Dialog objects (see dialogs.h).
#include "gui/dialogs.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
#include "gui/events.h"
#include "gui/gui.h"
#include "gui/popups.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "platform/utf8.h"

namespace tv::gui {

namespace {

int browse_type() { return types::kBrowseBox; }

// Answered dialogs: the event of the answer.
std::map<uint32_t, int> g_answered;

bool simple_text(Ref v) { return is_chars(v) && pocket_rank(v) <= 1; }
// An empty value of another type passes here too, so an empty numeric vector can stand for an
// empty text.
bool empty_value(Ref v) { return is_pocket_ref(v) && pocket_count(v) == 0; }

// A text or a vector of texts as a list (a single text: one item).
std::vector<std::u32string> dialog_texts(Ref v) {
  // A null value, or one neither character nor nested, gives an empty list, while an empty text
  // gives a list of one empty string. An item that is not characters becomes an empty string, so
  // the positions of the others hold.
  std::vector<std::u32string> out;
  if (!v) return out;
  if (is_chars(v)) {
    out.push_back(pocket_count(v) ? pocket_chars(v) : U"");
  } else if (is_nested(v)) {
    for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
      Ref x = item(v, i);
      out.push_back(is_chars(x) && pocket_count(x) ? pocket_chars(x) : U"");
    }
  }
  return out;
}

Ref texts_value(const std::vector<std::u32string>& t) {
  // The result stays rooted while the texts are made, and its address is fetched again after each
  // chars_pocket, since making a pocket may move or collect what the workspace holds. The items
  // are zeroed first so that no stray bits are taken for references in the meantime.
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(t.size())));
  for (uint32_t i = 0; i < t.size(); ++i) W(pocket_data(r.get(0)), i) = 0;
  // An empty list still gets an empty text in its first cell: the prototype that tells an empty
  // vector of texts from other empty nested arrays.
  if (t.empty()) {
    Ref c = chars_pocket(U"");
    W(pocket_data(r.get(0)), 0) = c;
  }
  for (uint32_t i = 0; i < t.size(); ++i) {
    Ref c = chars_pocket(t[i]);
    W(pocket_data(r.get(0)), i) = c;
  }
  return r.take(0);
}

void hold(uint32_t h, int code, Ref v) {
  // hold_value reads from a slot, so v is rooted first; this lets callers pass a pocket they have
  // only just made.
  LocalRoots r(1);
  r.set(0, v);
  hold_value(h, code, r.slot(0));
}

// The Filters value checked: RANK ERROR for rank 2 or more, LENGTH ERROR
// for an item of more than two texts, DOMAIN ERROR for anything else that
// is not a text or a vector of texts and pairs of texts.
void check_filters(Ref v) {
  if (is_pocket_ref(v) && pocket_rank(v) >= 2) TV_SIGNAL(EN_RANK, 0, "objects", 8201);
  if (is_chars(v)) return;
  if (!is_nested(v)) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8202);
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    Ref x = item(v, i);
    if (is_pocket_ref(x) && pocket_rank(x) >= 2) TV_SIGNAL(EN_RANK, 0, "objects", 8203);
    if (is_chars(x)) continue;
    if (!is_nested(x)) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8204);
    // Items of no text or one text pass as well: filter_list skips the first kind and uses the
    // single text of the second as both pattern and description.
    if (pocket_count(x) > 2) TV_SIGNAL(EN_LENGTH, 0, "objects", 8205);
    for (uint32_t j = 0, m = pocket_count(x); j < m; ++j)
      if (!is_chars(item(x, j))) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8204);
  }
}

// Pattern and description of each filter.
std::vector<std::u32string> filter_list(Ref v) {
  // The list is flat, pattern then description, so filter k lies at 2k and 2k + 1 and the count of
  // filters is half the size. The items are read as texts without a type check, which relies on
  // check_filters having accepted the value when it was set.
  std::vector<std::u32string> out;
  auto text = [](Ref x) { return pocket_count(x) ? pocket_chars(x) : std::u32string(); };
  if (v && is_chars(v)) {
    out = {text(v), text(v)};
  } else if (v && is_nested(v)) {
    for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
      Ref x = item(v, i);
      if (is_chars(x)) {
        out.push_back(text(x));
        out.push_back(text(x));
      } else if (is_nested(x) && pocket_count(x) >= 1) {
        out.push_back(text(item(x, 0)));
        out.push_back(pocket_count(x) > 1 ? text(item(x, 1)) : text(item(x, 0)));
      }
    }
  }
  if (out.empty()) out = {U"*", U"All Files (*)"};
  return out;
}

bool same_ci(const std::u32string& a, const char32_t* b) {
  std::u32string t = b;
  if (a.size() != t.size()) return false;
  // Setting bit 0x20 folds the case of ASCII letters: C (0x43) and c (0x63) both give 0x63.
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (t[i] | 0x20)) return false;
  return true;
}

// Strict UTF-8: no overlong forms, surrogates, values past U+10FFFF or NUL.
bool decode_utf8(const std::string& s, std::u32string* out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many continuation bytes follow, -1 for a byte that cannot start a
    // character. The next line also refuses a sequence cut off by the end of the string, before
    // any byte past it is read.
    int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0 || i + more >= s.size() + (more ? 0 : 1)) return false;
    // The mask keeps the payload bits of the lead byte. For C3 A9, more is 1 and the mask 0x1F,
    // giving 3; the loop then makes 3 << 6 | 0x29 = 0xE9.
    char32_t c = more ? b & (0x3F >> more) : b;
    for (int k = 1; k <= more; ++k) {
      unsigned char x = static_cast<unsigned char>(s[i + k]);
      if ((x & 0xC0) != 0x80) return false;
      c = (c << 6) | (x & 0x3F);
    }
    // The least value that needs each length. C0 AF decodes to 0x2F, below 0x80, and is refused as
    // overlong.
    static const char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (c == 0 || c < kMin[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    out->push_back(c);
    i += more + 1;
  }
  return true;
}

void log_line(uint32_t h, const std::u32string& what) {
  Ref ns = ns_of_object(h);
  std::u32string name = ns ? ns_path(ns) : U"";
  gui_report_line(utf8_string(name + U": " + what));
}

}  // namespace

namespace {

// The button set a Btns value names: one to three texts (a matrix of at
// most 3 rows of 128, or a vector of texts), trailing blanks dropped, case
// ignored; DOMAIN ERROR for any other set.
int msgbox_button_set(Ref v) {
  // The texts are brought to one form, upper case without trailing blanks and joined by single
  // blanks, and compared with the known sets. A matrix with the rows "yes" and "no " thus becomes
  // "YES NO", set 4. The same form lets dialog_show pass in the padded matrix that
  // msgbox_buttons_value made.
  std::vector<std::u32string> t;
  if (is_pocket_ref(v) && pocket_rank(v) > 2) gui_fail(EN_RANK, 8212);
  if (is_chars(v) && pocket_rank(v) == 2) {
    uint32_t rows = pocket_shape(v)[0], cols = pocket_shape(v)[1];
    // The size is checked before the characters are copied and cut into rows.
    if (rows > 3 || cols > 128) gui_fail(EN_DOMAIN, 8213);
    std::u32string all = pocket_chars(v);
    for (uint32_t i = 0; i < rows; ++i) t.push_back(all.substr(i * cols, cols));
  } else if (is_chars(v)) {
    t = dialog_texts(v);
  } else {
    if (!is_nested(v) || pocket_rank(v) > 1 || pocket_count(v) > 3) gui_fail(EN_DOMAIN, 8213);
    for (uint32_t i = 0, n = pocket_count(v); i < n; ++i)
      if (!simple_text(item(v, i))) gui_fail(EN_DOMAIN, 8213);
    t = dialog_texts(v);
  }
  std::u32string words;
  for (auto& w : t) {
    while (!w.empty() && w.back() == U' ') w.pop_back();
    for (auto& c : w) if (c >= U'a' && c <= U'z') c -= 32;
    words += (words.empty() ? U"" : U" ") + w;
  }
  // The position in this table is the set's number, which callers hand to box_caption and compare
  // with MB_OK, so the order must agree with theirs.
  static const char32_t* const kSets[6] = {U"OK", U"OK CANCEL", U"ABORT RETRY IGNORE", U"YES NO CANCEL", U"YES NO",
                                           U"RETRY CANCEL"};
  for (int k = 0; k < 6; ++k)
    if (words == kSets[k]) return k;
  gui_fail(EN_DOMAIN, 8214);
}

// Btns as it reads back for a button set: OK alone a vector, the others a
// matrix of their upper-case words padded to the longest.
Ref msgbox_buttons_value(int set) {
  if (set == MB_OK) return chars_pocket(U"OK");
  std::vector<std::u32string> rows;
  size_t cols = 0;
  // box_caption gives null past the last button of a set, which ends the loop for sets of two.
  for (int i = 0; i < 3 && box_caption(set, i); ++i) {
    std::u32string w = box_caption(set, i);
    for (auto& c : w) if (c >= U'a' && c <= U'z') c -= 32;
    cols = std::max(cols, w.size());
    rows.push_back(w);
  }
  // The rows are complete before the matrix is made, and nothing is allocated in the workspace
  // afterwards, so m needs no root. YES NO CANCEL gives 3 rows of 6, the first being YES and three
  // blanks.
  Ref m = matrix_alloc(ET_CHAR8, static_cast<uint32_t>(rows.size()), static_cast<uint32_t>(cols));
  uint8_t* d = pocket_data_as<uint8_t>(m);
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < cols; ++j) d[i * cols + j] = j < rows[i].size() ? static_cast<uint8_t>(rows[i][j]) : ' ';
  return m;
}

}  // namespace

bool is_dialog_type(int type) { return type == T_MSGBOX || type == T_FILEBOX || type == browse_type(); }

bool dialog_parse_prop(int type, int code, Ref value_slot, Ref out_slot) {
  Ref v = slot_pocket(value_slot);
  // The value is kept as it is, shared with the caller's slot, so it needs a reference of its own;
  // the other branches store a newly made pocket.
  auto keep = [&]() {
    pocket_ref(v);
    slot_set(out_slot, v);
  };
  auto text_only = [&]() {
    // A character array of rank 2 or more that is not empty already fails here with DOMAIN ERROR;
    // the rank test below is reached only by empty arrays of such a rank.
    if (!simple_text(v) && !empty_value(v)) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8210);
    if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "objects", 8211);
    slot_set(out_slot, chars_pocket(pocket_count(v) ? pocket_chars(v) : U""));
  };
  if (type == T_MSGBOX && code == props::kBtns) {
    slot_set(out_slot, msgbox_buttons_value(msgbox_button_set(v)));
    return true;
  }
  if (type == T_MSGBOX && code == props::kDefault) {
    double d = 0;
    if (!is_num(v) || pocket_count(v) != 1 || !num_at(v, 0, &d)) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8215);
    // The limit is 3 whatever Btns holds, since the two properties can be set in either order;
    // dialog_show lowers the number to the buttons there are.
    if (d != std::floor(d) || d < 1 || d > 3) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8216);
    slot_set(out_slot, scalar_int(static_cast<int32_t>(d)));
    return true;
  }
  if (type == T_FILEBOX && code == props::kFilters) {
    check_filters(v);
    keep();
    return true;
  }
  if (type == T_FILEBOX && code == props::kFile) {
    if (is_nested(v)) {
      if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "objects", 8217);
      for (uint32_t i = 0, n = pocket_count(v); i < n; ++i)
        if (!simple_text(item(v, i)) && !empty_value(item(v, i))) TV_SIGNAL(EN_DOMAIN, 0, "objects", 8218);
      keep();
    } else {
      text_only();
    }
    return true;
  }
  if (type == T_FILEBOX && code == props::kIndex) {
    double d = 0;
    if (!is_num(v) || pocket_count(v) != 1 || !num_at(v, 0, &d) || d != std::floor(d) || std::fabs(d) > 1e6)
      TV_SIGNAL(EN_DOMAIN, 0, "objects", 8219);
    // Index is held as given, in the program's index origin and without a check against Filters;
    // dialog_show does both the shift and the range check.
    slot_set(out_slot, scalar_int(static_cast<int32_t>(d)));
    return true;
  }
  if ((type == T_FILEBOX && code == props::kDirectory) ||
      (type == browse_type() && (code == props::kStartIn || code == props::kTarget))) {
    text_only();
    return true;
  }
  return false;
}

void dialog_show(uint32_t h) {
  // An answer left from an earlier showing must go first, or dialog_done would end the new wait at
  // once.
  g_answered.erase(h);
  int type = type_of(h);
  DialogSpec s;
  s.kind = type;
  s.object = h;
  s.native = native_of(h);
  s.owner = owner_window(parent_of(h));
  s.caption = held_chars(h, P_CAPTION);
  if (type == T_MSGBOX) {
    s.text = held_chars(h, P_TEXT);
    // A matrix holds its characters row after row, so its shape is needed to find the lines: 2
    // rows of 3 holding ABCDEF become ABC and DEF with a newline between.
    Ref t = held_value(h, P_TEXT);
    if (t && is_chars(t) && pocket_rank(t) == 2) {
      // A matrix: its rows as lines.
      std::u32string all = pocket_chars(t);
      uint32_t rows = pocket_shape(t)[0], cols = pocket_shape(t)[1];
      s.text.clear();
      for (uint32_t i = 0; i < rows; ++i) s.text += (i ? U"\n" : U"") + all.substr(i * cols, cols);
    }
    Ref bv = held_value(h, props::kBtns);
    int set = bv ? msgbox_button_set(bv) : MB_OK;
    for (int i = 0; i < 3 && box_caption(set, i); ++i) s.buttons.push_back(box_caption(set, i));
    double d = 1;
    Ref dv = held_value(h, props::kDefault);
    if (dv && is_num(dv) && pocket_count(dv) == 1) num_at(dv, 0, &d);
    // Default 3 with the two buttons of OK CANCEL becomes 2. The answer given without a display
    // indexes the buttons with this number, so it must not exceed their count.
    s.default_button = std::min(static_cast<int>(d), static_cast<int>(s.buttons.size()));
    for (size_t i = 0; i < s.buttons.size(); ++i)
      if (same_ci(s.buttons[i], U"Cancel")) s.cancel_button = static_cast<int>(i) + 1;
    // Without a Cancel button, a lone button also serves as the cancelling one; sets such as YES
    // NO get none.
    if (!s.cancel_button && s.buttons.size() == 1) s.cancel_button = 1;
    Ref st = held_value(h, P_STYLE);
    s.icon = st && is_chars(st) && pocket_count(st) ? pocket_chars(st) : U"Msg";
  } else if (type == T_FILEBOX) {
    s.directory = held_chars(h, props::kDirectory);
    std::vector<std::u32string> f = dialog_texts(held_value(h, props::kFile));
    s.file = f.empty() ? U"" : f[0];
    s.filters = filter_list(held_value(h, props::kFilters));
    double d = quad_io();
    Ref iv = held_value(h, props::kIndex);
    if (iv && is_num(iv) && pocket_count(iv) == 1) num_at(iv, 0, &d);
    // From the index origin to a count from 0: with ⎕IO 1, Index 2 becomes 1, the second pair in
    // filters. Anything out of range falls back to the first filter.
    s.filter_index = static_cast<int>(d) - quad_io();
    if (s.filter_index < 0 || s.filter_index >= static_cast<int>(s.filters.size() / 2)) s.filter_index = 0;
    s.save = held_chars(h, P_FILEMODE) == U"Write";
    s.multi = held_chars(h, P_STYLE) == U"Multi";
  } else {
    s.directory = held_chars(h, props::kStartIn);
  }
  if (backend().show_dialog(s)) return;
  // Nothing can be shown: the answer a user who is not there gives.
  NativeEvent e;
  e.object = h;
  if (type == T_MSGBOX) {
    e.event = msgbox_event(s.default_button);
    std::u32string line = U"MsgBox";
    if (!s.caption.empty()) line += U" \"" + s.caption + U"\"";
    line += U": " + s.text + U" [";
    for (size_t i = 0; i < s.buttons.size(); ++i) line += (i ? U" " : U"") + s.buttons[i];
    line += U"] answered " + s.buttons[static_cast<size_t>(s.default_button - 1)] + U" (no display)";
    log_line(h, line);
  } else {
    e.event = events::kFileBoxCancel;
    log_line(h, std::u32string(type == T_FILEBOX ? U"FileBox" : U"BrowseBox") + U" cancelled (no display)");
  }
  // The made-up answer takes the same way as one from the window system when there is a sink;
  // otherwise it is applied here, so that the dialog still counts as answered.
  if (Sink* sink = backend().sink()) {
    sink->on_native(e);
  } else {
    dialog_answer(e);
  }
}

bool dialog_done(uint32_t h) {
  auto it = g_answered.find(h);
  // The event number is kept for this test: while that event is still queued for the object, the
  // wait goes on and the program can receive it.
  return it != g_answered.end() && !queue_holds(h, it->second);
}

void dialog_closed(uint32_t h) { g_answered.erase(h); }

void dialog_answer(const NativeEvent& e) {
  uint32_t h = e.object;
  // The object may have been closed before its answer arrived.
  if (!entry_of(h)) return;
  int type = type_of(h);
  if (!is_dialog_type(type)) return;
  // Only events that fit the type count as an answer: 61 to 63 for a MsgBox, OK or Cancel for the
  // other two.
  bool msg = type == T_MSGBOX && e.event >= msgbox_event(1) && e.event <= msgbox_event(3);
  bool file = type != T_MSGBOX && (e.event == events::kFileBoxOK || e.event == events::kFileBoxCancel);
  if (!msg && !file) return;
  // Marked for a cancel too, which ends the wait but leaves the properties as they were.
  g_answered[h] = e.event;
  if (e.event != events::kFileBoxOK) return;
  // The chosen paths, separated by NULs.
  std::vector<std::u32string> paths;
  // Empty pieces are skipped. In "/a/x", NUL, "/a/y" (9 characters) the pieces are 0 to 4 and 5 to
  // 9; a then becomes 10 and the loop ends.
  for (size_t a = 0; a <= e.text.size();) {
    size_t z = e.text.find(U'\0', a);
    if (z == std::u32string::npos) z = e.text.size();
    if (z > a) paths.push_back(e.text.substr(a, z - a));
    a = z + 1;
  }
  if (paths.empty()) return;
  if (type == T_FILEBOX) {
    // Directory comes from the first path and keeps its slash: "/a/x" gives "/a/" and the name
    // "x". From the other paths only the part after the last slash is used.
    size_t slash = paths[0].rfind(U'/');
    std::u32string dir = slash == std::u32string::npos ? U"" : paths[0].substr(0, slash + 1);
    std::vector<std::u32string> names;
    for (const std::u32string& p : paths) {
      size_t k = p.rfind(U'/');
      names.push_back(k == std::u32string::npos ? p : p.substr(k + 1));
    }
    hold(h, props::kDirectory, chars_pocket(dir));
    // With Multi, File is a vector of texts even when one file was chosen; otherwise it is a
    // single text.
    if (held_chars(h, P_STYLE) == U"Multi")
      hold(h, props::kFile, texts_value(names));
    else
      hold(h, props::kFile, chars_pocket(names[0]));
    // The second argument is the filter counted from 0, as filebox_answer sets it; an event
    // without it leaves Index alone.
    if (e.args.size() > 1) hold(h, props::kIndex, scalar_int(quad_io() + e.args[1]));
  } else {
    std::u32string t = paths[0];
    std::u32string what = held_chars(h, props::kBrowseFor);
    // A folder ends in "/".
    if ((what.empty() || same_ci(what, U"Directory")) && (t.empty() || t.back() != U'/')) t.push_back(U'/');
    hold(h, props::kTarget, chars_pocket(t));
  }
}

NativeEvent filebox_answer(uint32_t object, const std::vector<std::string>& paths, int filter_index) {
  NativeEvent e;
  e.object = object;
  e.event = events::kFileBoxOK;
  e.args = {0, filter_index};
  for (const std::string& p : paths) {
    // One bad path refuses the whole choice, and the text and arguments gathered so far are
    // cleared.
    std::u32string u;
    if (!decode_utf8(p, &u) || u.empty() || u[0] != U'/') {
      log_line(object, U"FileBox: a chosen file name is not a full path in UTF-8 and was refused");
      e.event = events::kFileBoxCancel;
      e.text.clear();
      e.args.clear();
      return e;
    }
    // NUL can separate the paths because decode_utf8 refuses any name that contains one;
    // dialog_answer splits the text at it again.
    if (!e.text.empty()) e.text.push_back(U'\0');
    e.text += u;
  }
  if (paths.empty()) e.event = events::kFileBoxCancel;
  return e;
}

}  // namespace tv::gui
