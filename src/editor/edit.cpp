// Opening names for editing, the key commands of an edit window, fixing
// back and closing.
#include "editor/edit.h"

#include "editor/tracer.h"

#include <algorithm>
#include <map>
#include <memory>

#include "editor/colour.h"
#include "editor/columns.h"
#include "editor/commands.h"
#include "editor/search.h"
#include "editor/complete.h"
#include "editor/host.h"
#include "editor/pfkey.h"
#include "editor/local.h"
#include "editor/outline.h"
#include "fndef/keywords.h"
#include "engine/dfn.h"
#include "base/error.h"
#include "engine/localise.h"
#include "engine/ns.h"
#include "fndef/deffn.h"
#include "fndef/fntext.h"
#include "format/display.h"
#include "format/fnvalue.h"
#include "base/config.h"
#include "platform/utf16.h"
#include "oo/oo.h"
#include "base/keys.h"
#include "struct/assign.h"
#include "threads/aplthreads.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/texts.h"
#include "ws/util.h"
#include "ws/symtab.h"

namespace tv::editor {

namespace {

// This and default_beep are what editor_host starts with: calls are recorded in host_log until
// other callbacks are put in. Only the first 80 characters of a message are kept.
void default_message(const std::u32string& text) { host_log().messages.push_back(text.substr(0, 80)); }
void default_beep() { ++host_log().beeps; }

// The map owns the records by window number, so erasing an entry destroys its EditRecord and
// leaves any pointer or reference to it dangling. Opening or closing other windows doesn't move a
// record, since the map holds it through a unique_ptr.
std::map<int, std::unique_ptr<EditRecord>>& windows() {
  static std::map<int, std::unique_ptr<EditRecord>> w;
  return w;
}

void message(EditRecord* r, const std::u32string& text) {
  if (r) r->status = text;
  editor_host().message(text);
}
void beep() { editor_host().beep(); }

bool is_char_simple(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR);
}

// The symbol of a possibly dotted name (borrowed), or 0.
void load_script_marks(EditRecord& r);

// A dot anywhere in the name sends it down the path lookup; a plain name goes to the symbol table.
// The valid flag is not looked at, so callers judge by a zero result alone.
Ref symbol_of(const std::u32string& name) {
  if (name.find(U'.') != std::u32string::npos) {
    bool valid = false;
    return ns_lookup_path(utf16_of(name), &valid);
  }
  std::u16string n = utf16_of(name);
  return symtab_lookup(n.data(), static_cast<uint32_t>(n.size()), 2, symbol_find_only, 0);
}

// start is true at the beginning of each dotted part, where a digit or another dot is refused. So
// "a.b1" passes, "1a" and "a..b" fail in the loop, and "a." fails at the end because start is
// still true. # and ⎕ count as a part's characters, which lets "#.x" through.
bool valid_name(const std::u32string& name) {
  if (name.empty()) return false;
  bool start = true;
  for (char32_t c : name) {
    bool letter = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_' || c == U'∆' || c == U'⍙' ||
                  (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= U'Ⓐ' && c <= U'Ⓩ');
    bool digit = c >= U'0' && c <= U'9';
    if (c == U'.' && !start) {
      start = true;
      continue;
    }
    if (c == U'#' || c == U'⎕') {
      start = false;
      continue;
    }
    if (!(letter || (digit && !start))) return false;
    start = false;
  }
  return !start;
}

// The rows of the value's display (as ⎕FMT shows it), for a read-only
// window. The argument and result slots are lent and given back.
std::vector<std::u32string> display_rows(Ref v) {
  std::vector<std::u32string> rows;
  LocalRoots keep(3);
  keep.set(0, slot_pocket(sys_slot(SLOT_RIGHT)));
  keep.set(1, slot_pocket(sys_slot(SLOT_RESULT)));
  // The old contents now sit in keep, so the slots are cleared by plain stores before
  // display_value uses them. Both must be put back before returning, or the expression that was
  // running would lose its argument and result.
  slot_pocket(sys_slot(SLOT_RIGHT)) = 0;
  slot_pocket(sys_slot(SLOT_RESULT)) = 0;
  // The slot needs a reference of its own. When value_text_array makes a different array, that one
  // goes into the slot instead and the extra reference on v is dropped again.
  pocket_ref(v);
  Ref shown = kind_is_array(tw_kind(type_word(v))) ? v : value_text_array(v);
  if (shown != v) pocket_release(v);
  slot_set(sys_slot(SLOT_RIGHT), shown);
  DisplayOptions o;
  display_value(DISPLAY_MATRIX, o);
  Ref m = slot_pocket(sys_slot(SLOT_RESULT));
  // A result that is no simple character array gives no rows. A matrix is cut by its shape; any
  // other rank is taken as one row holding all its characters.
  if (is_char_simple(m)) {
    std::u32string s = pocket_chars(m);
    uint32_t cols = pocket_rank(m) == 2 ? pocket_shape(m)[1] : static_cast<uint32_t>(s.size());
    uint32_t nrows = pocket_rank(m) == 2 ? pocket_shape(m)[0] : 1;
    for (uint32_t i = 0; i < nrows; ++i) {
      std::u32string row = s.substr(size_t(i) * cols, cols);
      // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
      // is erased. For "ab  " it gives 1, and the erase starts at 2.
      row.erase(row.find_last_not_of(U' ') + 1);
      rows.push_back(row);
    }
  }
  slot_set(sys_slot(SLOT_RIGHT), keep.take(0));
  slot_set(sys_slot(SLOT_RESULT), keep.take(1));
  return rows;
}

// Splits a text at its line separators (CR, LF, NEL): n separators give
// n + 1 lines.
std::vector<std::u32string> split_lines(const std::u32string& s) {
  // Starting with one empty line makes an empty text one line, not none. text_value joins lines
  // with a single CR, which this splits back into the same lines.
  std::vector<std::u32string> out(1);
  for (char32_t c : s) {
    if (c == 13 || c == 10 || c == 0x85) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// The script a space was fixed from, or none.
bool script_lines(Ref ns, std::vector<std::u32string>& lines) {
  // Lines are appended, so callers pass an empty vector. An item that is not simple text still
  // adds an empty line, which keeps every later line at its own index in the script.
  Ref src = class_info_item(ns, CI_SOURCE);
  if (!is_pocket_ref(src) || pocket_kind(src) != KIND_NESTED) return false;
  uint32_t n = pocket_count(src);
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = W(pocket_data(src), i);
    lines.push_back(is_char_simple(it) ? pocket_chars(it) : U"");
  }
  return true;
}

// The interface flag is tested first, so a space carrying both flags counts as an interface.
uint32_t script_type(Ref ns) {
  uint32_t f = ns_flags(ns);
  return f & NS_INTERFACE ? EDT_INTERFACE : f & NS_CLASS ? EDT_CLASS : EDT_NAMESPACE;
}

// Fills the record from a value: its lines, edit type and read-only bit.
void load_value(EditRecord& r, Ref v, uint32_t name_class_of) {
  // Reading a function's lines or a value's display may move its blocks:
  // the value is held here and read again after each.
  LocalRoots held(1);
  // The one reference point for v during the load: any v used after a call that may allocate has
  // to come from held.get(0), not from the parameter.
  held.hold(0, v);
  std::vector<std::u32string> lines;
  // The value is assumed to have no editable text. Each branch that gets real lines masks the bits
  // down to RO_ASKED, dropping this one but keeping a read-only state the opener asked for.
  // Whatever still has RO_NO_TEXT after the branches is shown through display_rows.
  r.read_only |= RO_NO_TEXT;
  if (Ref d = value_dfn(v)) {
    lines = dfn_lines(d);
    r.type = EDT_FUNCTION;
    r.read_only &= RO_ASKED;
  } else if (tw_kind(type_word(v)) == KIND_DEFFN) {
    lines = deffn_lines(v);
    r.type = EDT_FUNCTION;
    r.read_only &= RO_ASKED;
  } else if (tw_kind(type_word(v)) == KIND_FUNCTION) {
    r.type = EDT_FUNCTION;
  } else if (Ref ns = ns_of_ref(v)) {
    // A space without a source script still gets its script type, but RO_NO_TEXT stays set and its
    // display is shown instead.
    r.type = script_type(ns);
    if (script_lines(ns, lines)) r.read_only &= RO_ASKED;
  } else if (pocket_kind(v) == KIND_NESTED) {
    uint32_t n = pocket_count(v);
    // Only a vector whose items are all simple character vectors can be edited, one item to a
    // line; a vector of simple scalars becomes EDT_MIXED, other nested values EDT_NESTED. For
    // example 'ab' 'cde' opens as two editable lines, while a nested matrix of the same items is
    // only displayed.
    bool scalars = true, texts = pocket_rank(v) == 1;
    for (uint32_t i = 0; i < n; ++i) {
      Ref it = W(pocket_data(v), i);
      bool simple = is_pocket_ref(it) && pocket_kind(it) == KIND_SIMPLE;
      if (!simple || pocket_rank(it) != 0) scalars = false;
      if (!is_char_simple(it) || pocket_rank(it) != 1) texts = false;
    }
    r.type = scalars && pocket_rank(v) == 1 ? EDT_MIXED : EDT_NESTED;
    if (texts) {
      for (uint32_t i = 0; i < n; ++i) lines.push_back(pocket_chars(W(pocket_data(v), i)));
      r.read_only &= RO_ASKED;
    }
  } else if (is_char_simple(v) && pocket_rank(v) == 2) {
    r.type = EDT_CHAR_MATRIX;
    std::u32string s = pocket_chars(v);
    uint32_t rows = pocket_shape(v)[0], cols = pocket_shape(v)[1];
    // Rows are taken at full width, so trailing blanks of the matrix stay in the lines. The size_t
    // cast keeps the product of row and column counts from overflowing 32 bits.
    for (uint32_t i = 0; i < rows; ++i) lines.push_back(s.substr(size_t(i) * cols, cols));
    r.read_only &= RO_ASKED;
  } else if (is_char_simple(v) && pocket_rank(v) == 1) {
    r.type = EDT_CHAR_VECTOR;
    lines = split_lines(pocket_chars(v));
    r.read_only &= RO_ASKED;
  } else {
    // Character scalars and character arrays of rank 3 or more land here too. They get the matrix
    // type but keep RO_NO_TEXT, so their display is shown and edit_fix will not write them back.
    r.type = is_char_simple(v) ? EDT_CHAR_MATRIX : EDT_NUMERIC;
  }
  v = held.get(0);
  // Names of this class are shown as a display even when a branch above found editable lines;
  // those lines are replaced by the next statement.
  if (name_class_of == 14) r.read_only |= RO_NO_TEXT;
  if (r.read_only & RO_NO_TEXT) lines = display_rows(v);
  r.buf.set_lines(std::move(lines));
  // This must follow set_lines: script_marks builds its outline from the buffer's text and writes
  // into the flags of the buffer's lines.
  if ((r.type & EDT_SCRIPTS) && !(r.read_only & RO_NO_TEXT)) load_script_marks(r);
  v = held.get(0);
  // The stop, trace and monitor marks of a function's lines.
  if (tw_kind(type_word(v)) == KIND_DEFFN && !(r.read_only & RO_NO_TEXT)) {
    // The function's line count and the buffer's may differ, so the smaller one bounds the copy.
    // The marks are the low three bits of each line word.
    uint32_t n = std::min<uint32_t>(deffn_line_count(v), static_cast<uint32_t>(r.buf.line_count()));
    for (uint32_t i = 0; i < n; ++i) r.buf.flags(i) = deffn_line_word(v, i) & 7;
  }
  r.marks_changed = false;
}

// Gives the window's marks to the function now bound to the name.
void apply_marks(EditRecord& r, const std::u32string& name) {
  // The name is looked up afresh because a fix may have just bound a new function to it. Only a
  // KIND_DEFFN value has line words to write; for anything else the marks stay in the window and
  // marks_changed is left as it was.
  Ref sym = symbol_of(name);
  Ref fn = sym ? W(sym, 5) : 0;
  if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN) return;
  uint32_t n = std::min<uint32_t>(deffn_line_count(fn), static_cast<uint32_t>(r.buf.line_count()));
  Ref block = deffn_block(fn);
  // Line words start at word 3 of the block, and only their low three bits are replaced. A word
  // 0x15 with window flags 2 becomes 0x10 | 2 = 0x12.
  for (uint32_t i = 0; i < n; ++i) W(block, 3 + i) = (W(block, 3 + i) & ~7u) | (r.buf.flags(i) & 7);
  r.marks_changed = false;
}

// The marks of a script's functions, each at its lines in the script: into
// the window, or (to_functions) from the window into the functions.
void script_marks(EditRecord& r, bool to_functions) {
  std::vector<std::u32string> texts = r.buf.texts();
  size_t dot = r.name.rfind(U'.');
  // The script's own last name is left off the prefix, since the container path from the outline
  // is put after it. For a window named "A.B" the prefix is "A."; for "B" it is empty.
  std::u32string outer = dot == std::u32string::npos ? U"" : r.name.substr(0, dot + 1);
  std::vector<OutlineNode> nodes = outline_build(texts, r.type);
  for (const OutlineNode& n : nodes) {
    if (n.kind != KW_DEL || n.name.empty()) continue;
    bool valid = false;
    Ref owner = ns_lookup_path(utf16_of(outer + outline_container_path(nodes, n.start_line)), &valid);
    Ref space = owner ? ns_of_ref(W(owner, 5)) : 0;
    Ref sym = space ? ns_symbol(space, utf16_of(n.name), false) : 0;  // private members too
    Ref fn = sym ? W(sym, 5) : 0;
    if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN) continue;
    Ref block = deffn_block(fn);
    for (uint32_t i = 0; i < deffn_line_count(fn); ++i) {
      size_t line = static_cast<size_t>(n.start_line) + i;
      if (line >= r.buf.line_count() || static_cast<int32_t>(line) > n.end_line) break;
      if (to_functions) W(block, 3 + i) = (W(block, 3 + i) & ~7u) | (r.buf.flags(line) & 7);
      else r.buf.flags(line) = (r.buf.flags(line) & ~7u) | (W(block, 3 + i) & 7);
    }
  }
  if (to_functions) r.marks_changed = false;
}

void load_script_marks(EditRecord& r) { script_marks(r, false); }

// Whether the line lies in a function of the window (a function window, or
// a function inside a script).
bool in_function(EditRecord& r, int32_t line) {
  // The range check comes first so that a caller may index the buffer's flags with the line once
  // this returns true.
  if (line < 0 || static_cast<size_t>(line) >= r.buf.line_count()) return false;
  if (r.type & EDT_FUNCTION) return true;
  if (!(r.type & EDT_SCRIPTS)) return false;
  std::vector<OutlineNode> nodes = outline_build(r.buf.texts(), r.type);
  return outline_innermost(nodes, line, KW_DEL) != nullptr;
}

// The text of a new object.
void load_empty(EditRecord& r) {
  // Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole name is taken. For "A.f"
  // it is "f".
  std::u32string last = r.name.substr(r.name.rfind(U'.') + 1);
  if (r.type & EDT_SCRIPTS) {
    const char32_t* kw = r.type == EDT_CLASS ? U"Class" : r.type == EDT_INTERFACE ? U"Interface" : U"Namespace";
    r.buf.set_lines({U":" + std::u32string(kw) + U" " + last, U":End" + std::u32string(kw)});
  } else if (r.type & EDT_FUNCTION) {
    // A new function is just its name as a header line, with the caret after the name, where
    // arguments can be typed on.
    r.buf.set_lines({last});
    r.buf.set_caret(0, static_cast<int32_t>(last.size()));
  } else {
    r.buf.set_lines({});
  }
}

// Only windows of kind 2 count, so a tracer showing the same function does not stop an edit window
// from opening. Names are compared as text: "f" and "#.f" do not match, even when they lead to the
// same symbol.
EditRecord* find_open(const std::u32string& name) {
  for (auto& [n, r] : windows())
    if (r->kind == 2 && (r->name == name || (!r->script.empty() && r->script == name))) return r.get();
  return nullptr;
}

// The lowest free number from 1 to 255, or 0 when all are taken. Numbers are used again after a
// close, so a number kept past its window's end may later mean another window.
int new_number() {
  for (int n = 1; n < 256; ++n)
    if (!windows().count(n)) return n;
  return 0;
}

// Makes the prefix's namespace current while a function or script of a
// dotted name is fixed; the space before is put back at the end.
struct SpaceOf {
  // With no prefix, or one that leads to no namespace, nothing is pushed and the fix runs in the
  // current space. The frame is pushed before the switch so that popping it undoes the switch;
  // pushed tells the destructor whether there is a frame to pop.
  explicit SpaceOf(const std::u32string& name) {
    size_t dot = name.rfind(U'.');
    if (dot == std::u32string::npos) return;
    bool valid = false;
    Ref sym = ns_lookup_path(utf16_of(name.substr(0, dot)), &valid);
    Ref ns = sym ? ns_of_ref(W(sym, 5)) : 0;
    if (!ns) return;
    si_push_space_frame();
    ns_switch(ns);
    pushed = true;
  }
  ~SpaceOf() {
    if (pushed) si_pop_space_frame();
  }
  bool pushed = false;
};

// The window's lines as a value of its edit type (a new reference).
Ref text_value(EditRecord& r) {
  // A vector joins its lines with CR, with none after the last. A matrix is as wide as the longest
  // line and pads the others with blanks: "ab" and "c" give a 2 by 2 matrix holding "abc ". Other
  // types become one text per line. The caller owns the new reference, and edit_fix roots it
  // before assigning.
  std::vector<std::u32string> lines = r.buf.texts();
  if (r.type == EDT_CHAR_VECTOR) {
    std::u32string s;
    for (size_t i = 0; i < lines.size(); ++i) s += (i ? U"\r" : U"") + lines[i];
    Ref v = chars_pocket(s);
    pocket_squeeze(v);
    return v;
  }
  if (r.type == EDT_CHAR_MATRIX) {
    size_t cols = 0;
    for (auto& l : lines) cols = std::max(cols, l.size());
    Ref m = matrix_alloc(ET_WCHAR32, static_cast<uint32_t>(lines.size()), static_cast<uint32_t>(cols));
    char32_t* d = pocket_data_as<char32_t>(m);
    for (size_t i = 0; i < lines.size(); ++i)
      for (size_t j = 0; j < cols; ++j) d[i * cols + j] = j < lines[i].size() ? lines[i][j] : U' ';
    pocket_squeeze(m);
    return m;
  }
  return texts_pocket(lines);
}


void word_move(EditBuffer& b, bool right) {
  const std::u32string& t = b.line(b.caret_line());
  // The caret may stand past the end of the line, so it is clamped before it is used as an index.
  // In "ab cd" moving right from column 1 passes the word and then the blank to reach 3; moving
  // left from 3 passes the blank and then the word to reach 0. The move never leaves the line.
  int32_t c = std::min<int32_t>(b.caret_column(), static_cast<int32_t>(t.size()));
  auto blank = [&](int32_t i) { return t[i] == U' '; };
  int32_t n = static_cast<int32_t>(t.size());
  if (right) {
    while (c < n && !blank(c)) ++c;
    while (c < n && blank(c)) ++c;
  } else {
    while (c > 0 && blank(c - 1)) --c;
    while (c > 0 && !blank(c - 1)) --c;
  }
  b.set_caret(b.caret_line(), c);
}

// Lines [first, first+count) of the buffer become `now`, changed lines
// replaced, the surplus deleted or the rest inserted (inside the caller's
// undo group).
void replace_range(EditBuffer& b, int32_t first, int32_t count, const std::vector<std::u32string>& now) {
  // Lines that already match are not touched. With count 3 and two new lines, both are compared
  // and one line is deleted at first + 2; with count 2 and four new lines, the last two are
  // inserted at first + 2.
  int32_t n = static_cast<int32_t>(now.size());
  for (int32_t i = 0; i < n && i < count; ++i)
    if (b.line(static_cast<size_t>(first + i)) != now[static_cast<size_t>(i)]) b.replace_line(first + i, now[static_cast<size_t>(i)]);
  if (n < count) b.delete_lines(first + n, count - n);
  else if (n > count) b.insert_lines(first + count, std::vector<std::u32string>(now.begin() + count, now.end()));
}

// The function's text as the fixed function lists it; empty when it does
// not fix.
std::vector<std::u32string> listed(const std::vector<std::u32string>& lines) {
  uint32_t bad = 0;
  LocalRoots keep(1);
  // The trial function is rooted while its lines are read, since listing it may allocate, and goes
  // away with keep. An empty result is how reformat learns that the lines do not fix.
  keep.set(0, fix_lines(lines, &bad));
  if (!keep.get(0)) return {};
  Ref fn = keep.get(0);
  return is_dfn_record(fn) ? dfn_lines(fn) : deffn_lines(fn);
}

// RD: a function is laid out as the fixed function lists it; in a script,
// each ∇-function is (one that does not fix is left as it is). One undo
// group either way; the function itself is not bound.
void reformat(EditRecord& r) {
  if (r.read_only || !(r.type == EDT_FUNCTION || (r.type & EDT_SCRIPTS))) return beep();
  EditBuffer& b = r.buf;
  int32_t line = b.caret_line(), col = b.caret_column();
  if (r.type == EDT_FUNCTION) {
    // The listing is made before the undo group opens, so a function that does not fix leaves the
    // buffer and its history as they were.
    std::vector<std::u32string> now = listed(b.texts());
    if (now.empty()) return message(&r, U"Can't Reformat");
    b.group_open();
    b.trim_trailing();
    replace_range(b, 0, static_cast<int32_t>(b.line_count()), now);
    b.group_close();
  } else {
    b.group_open();
    b.trim_trailing();
    // The texts are read after trimming, because the outline's line numbers are used to edit the
    // buffer below and must match it.
    std::vector<std::u32string> texts = b.texts();
    std::vector<OutlineNode> o = outline_build(texts, r.type);
    // Bottom up, so that a function of another length moves no other.
    for (auto it = o.rbegin(); it != o.rend(); ++it) {
      const OutlineNode& n = *it;
      if (n.kind != KW_DEL || n.end_line <= n.start_line) continue;
      const std::u32string& head = texts[static_cast<size_t>(n.start_line)];
      const std::u32string& tail = texts[static_cast<size_t>(n.end_line)];
      size_t del = head.find(U'∇');
      size_t last = tail.find_first_not_of(U' ');
      // Only a function that has ∇ in its first line and a last line of ∇ alone, leading blanks
      // aside, is laid out again; any other form is skipped.
      if (del == std::u32string::npos || last == std::u32string::npos || tail.substr(last) != U"∇") continue;
      // Everything before the header proper is kept as it stands. In " ∇ r←f x" the ∇ is at 1 and
      // name_at is 3, so "r←f x" is listed and " ∇ " is put back in front. If nothing follows the
      // ∇, min turns npos into the length and the header is empty.
      size_t name_at = std::min(head.find_first_not_of(U' ', del + 1), head.size());
      std::vector<std::u32string> fn = {head.substr(name_at)};
      for (int32_t i = n.start_line + 1; i < n.end_line; ++i) fn.push_back(texts[static_cast<size_t>(i)]);
      std::vector<std::u32string> now = listed(fn);
      if (now.empty()) continue;
      now[0] = head.substr(0, name_at) + now[0];
      replace_range(b, n.start_line, n.end_line - n.start_line, now);
    }
    b.group_close();
  }
  b.set_caret(std::min<int32_t>(line, static_cast<int32_t>(b.line_count()) - 1), col);
}

}  // namespace

// The returned reference is the one shared host, so callbacks are replaced by assigning through
// it. The window callbacks start as null, which is why focus, add_window and close_window are
// tested before each call here; message and beep are called untested and must stay set.
EditorHost& editor_host() {
  static EditorHost host{nullptr, nullptr, nullptr, default_message, default_beep, nullptr};
  return host;
}

HostLog& host_log() {
  static HostLog log;
  return log;
}

int32_t edit_type_of_char(char32_t c) {
  switch (c) {
    case U'∇': return EDT_FUNCTION;
    case U'-': return EDT_CHAR_MATRIX;
    case U'∊': return EDT_NESTED;
    case U'→': return EDT_CHAR_VECTOR;
    case U'⍟': return EDT_NAMESPACE;
    case U'○': return EDT_CLASS;
    case U'∘': return EDT_INTERFACE;
    case U'$': case U'+': case U'~': return -2;
    default: return -1;
  }
}

// The pointer lasts until the window closes. Code that runs a command which may close windows has
// to ask again by number, as edit_key does.
EditRecord* edit_record(int number) {
  auto it = windows().find(number);
  return it == windows().end() ? nullptr : it->second.get();
}

// The numbers are a copy, so edit_reload_pending and edit_reset can close windows while they walk
// through them.
std::vector<int> edit_windows() {
  std::vector<int> out;
  for (auto& [n, r] : windows()) out.push_back(n);
  return out;
}

uint32_t edit_modal_count() { return edit_modal_state(); }

// Zero means no modal editing. Opening a window counts up only when this is already nonzero, and
// closing counts down only for a window that was opened so.
uint32_t& edit_modal_state() {
  static uint32_t modal = 0;
  return modal;
}

// Collects the names fixed on exit (IC_EP) while modal editing is on; edit_reset empties it.
std::vector<std::u32string>& modal_fixed_names() {
  static std::vector<std::u32string> names;
  return names;
}

namespace {

int g_fixing = 0;  // the window whose own fix is assigning its name

// Told of every assignment while a window is open: the windows on that
// name are reloaded at the screen's next turn (loading here could disturb
// the assignment under way).
void note_assigned(Ref sym) {
  // Windows are matched by symbol, looked up again on each assignment. Windows on dotted names are
  // passed over, so they are not reloaded when their name is assigned elsewhere.
  for (auto& [n, rec] : windows())
    if (n != g_fixing && rec->kind == 2 && rec->name.find(U'.') == std::u32string::npos && symbol_of(rec->name) == sym)
      rec->reload_pending = true;
}

// The hook is set only while some window exists, so assignments cost nothing extra otherwise. It
// has to be called again after a window is added to or erased from the map.
void watch_assignments() { g_assign_watch = windows().empty() ? nullptr : note_assigned; }

}  // namespace

// Returns the window number, or 0 when the name is malformed, no number is free, the value can't
// be edited or the host refuses the window. For a name already open the existing number is
// returned, and the type and read_only arguments have no effect.
int edit_open(const std::u32string& name, uint32_t type, uint32_t read_only) {
  if (!valid_name(name)) return 0;
  if (EditRecord* open = find_open(name)) {
    if (editor_host().focus) editor_host().focus(open->number);
    return open->number;
  }
  int number = new_number();
  if (!number) {
    message(nullptr, U"WINDOW LIMIT");
    return 0;
  }
  auto rec = std::make_unique<EditRecord>();
  EditRecord& r = *rec;
  r.number = number;
  r.name = name;
  r.read_only = read_only & RO_ASKED;
  Ref sym = symbol_of(name);
  Ref v = sym ? W(sym, 5) : 0;
  // A member of a scripted class: the whole script is edited.
  size_t dot = name.rfind(U'.');
  if (dot != std::u32string::npos) {
    bool valid = false;
    Ref owner = ns_lookup_path(utf16_of(name.substr(0, dot)), &valid);
    Ref ns = owner ? ns_of_ref(W(owner, 5)) : 0;
    std::vector<std::u32string> lines;
    if (ns && (ns_flags(ns) & (NS_CLASS | NS_INTERFACE)) && script_lines(ns, lines)) {
      if (EditRecord* open = find_open(name.substr(0, dot))) return open->number;
      r.name = r.script = name.substr(0, dot);
      r.type = script_type(ns);
      r.buf.set_lines(std::move(lines));
      load_script_marks(r);
      sym = 0;
      v = 0;
      // r stays valid after the move, since only the pointer changes hands. The jump skips the
      // value loading below, because the script's lines are already in the buffer.
      windows()[number] = std::move(rec);
      goto added;
    }
  }
  if (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN && (type_word(v) & 0x100000)) {
    message(nullptr, U"Can't Edit");
    return 0;
  }
  if (is_pocket_ref(v)) {
    load_value(r, v, name_class(sym));
  } else {
    // A name without a value starts as a function unless a type was given. is_new makes edit_fix
    // define a function even when its text was never changed.
    r.is_new = true;
    r.type = type ? type : EDT_FUNCTION;
    load_empty(r);
  }
  windows()[number] = std::move(rec);
added:
  EditRecord& added = *windows()[number];
  added.space = ns_path(ns_current());
  added.tid = thread_current_tid();
  // The count is stored before it is raised below. A window opened at zero therefore stores zero,
  // and edit_close will not lower the count for it.
  added.modal = edit_modal_state();
  added.home_line = added.buf.caret_line();
  added.home_column = added.buf.caret_column();
  // The record must be in the map before this call, so that the host can look it up by number. If
  // the host refuses, the record is removed and the modal count has not yet been touched.
  if (editor_host().add_window && !editor_host().add_window(number)) {
    windows().erase(number);
    return 0;
  }
  if (edit_modal_state()) ++edit_modal_state();
  watch_assignments();
  return number;
}

// Unlike edit_open, this neither checks the name nor looks for a window already on it, and it
// takes the lines as given instead of reading a value.
int edit_open_record(const std::u32string& name, int kind, std::vector<std::u32string> lines) {
  int number = new_number();
  if (!number) return 0;
  auto rec = std::make_unique<EditRecord>();
  rec->number = number;
  rec->kind = kind;
  rec->name = name;
  rec->type = EDT_FUNCTION;
  // For kind 1 the bit only makes the window read-only; its lines are real ones, which is why
  // edit_line_marks tests the kind before this bit.
  rec->read_only = kind == 1 ? RO_NO_TEXT : 0;
  rec->space = ns_path(ns_current());
  rec->tid = thread_current_tid();
  rec->buf.set_lines(std::move(lines));
  windows()[number] = std::move(rec);
  if (editor_host().add_window && !editor_host().add_window(number)) {
    windows().erase(number);
    return 0;
  }
  watch_assignments();
  return number;
}

std::vector<uint8_t> edit_line_marks(int number, const std::vector<int32_t>& lines) {
  // The answer runs parallel to lines. MARKS_NONE means the line can't take marks, which is
  // different from 0, a line that can but has none.
  std::vector<uint8_t> out(lines.size(), MARKS_NONE);
  EditRecord* r = edit_record(number);
  // A window of a value's display (no text of its own) takes none; a
  // tracer (read-only too) does.
  if (!r || (r->kind != 1 && (r->read_only & RO_NO_TEXT))) return out;
  bool script = (r->type & EDT_SCRIPTS) != 0;
  if (!(r->type & EDT_FUNCTION) && !script) return out;
  std::vector<OutlineNode> nodes;
  if (script) nodes = outline_build(r->buf.texts(), r->type);
  // A tracer's marks are its call's: none once the call has gone.
  bool live = r->kind != 1 || trace_has_call(number);
  for (size_t i = 0; i < lines.size(); ++i) {
    int32_t line = lines[i];
    if (!live || line < 0 || static_cast<size_t>(line) >= r->buf.line_count()) continue;
    if (script && !outline_innermost(nodes, line, KW_DEL)) continue;
    out[i] = static_cast<uint8_t>(r->buf.flags(static_cast<size_t>(line)) & 7);
  }
  return out;
}

bool edit_toggle_line_marks(int number, int32_t line, uint32_t marks) {
  EditRecord* r = edit_record(number);
  // The query also serves as the check: a line out of range, outside any function or in a display
  // window comes back as MARKS_NONE. One line in always gives one entry out, so now[0] exists even
  // without a window.
  std::vector<uint8_t> now = edit_line_marks(number, {line});
  if (!r || now[0] == MARKS_NONE) return false;
  // Bits in marks are flipped and the others kept: marks 1 on a line holding 5 gives 4.
  uint32_t want = (now[0] ^ marks) & 7;
  if (r->kind == 1) return trace_set_line_marks(number, line, want);
  // Outside a tracer the change stays in the window. marks_changed makes the next successful
  // edit_fix hand the marks to the function, even if no text was edited.
  r->buf.flags(static_cast<size_t>(line)) = (r->buf.flags(static_cast<size_t>(line)) & ~7u) | want;
  r->marks_changed = true;
  return true;
}

std::u32string edit_caption(int number) {
  const EditRecord* r = edit_record(number);
  if (!r) return U"";
  // The namespace: the one current at opening, and the path the name was
  // given with (from the root when it starts with # or ⎕SE).
  size_t dot = r->name.rfind(U'.');
  // With space "#.A" and name "C.f", given is "C", path goes from "A" to "A.C", and the caption is
  // "A.C.f". With name "#.X.f" the opening space is ignored and the caption is "X.f".
  std::u32string given = dot == std::u32string::npos ? U"" : r->name.substr(0, dot);
  std::u32string path = r->space == U"#" ? U"" : r->space.rfind(U"#.", 0) == 0 ? r->space.substr(2) : r->space;
  if (given == U"#" || given.rfind(U"#.", 0) == 0) path = given.size() > 2 ? given.substr(2) : U"";
  else if (given.rfind(U"⎕SE", 0) == 0) path = given;
  else if (!given.empty()) path = path.empty() ? given : path + U"." + given;
  // A function window is captioned by the name in its header line, so the caption follows the
  // header as it is edited; the name it was opened with is used only when the header yields none.
  std::u32string name = r->type & EDT_FUNCTION ? edit_defined_name(*r) : U"";
  if (name.empty()) name = dot == std::u32string::npos ? r->name : r->name.substr(dot + 1);
  if (name.empty()) name = U"[Untitled]";
  return path.empty() ? name : path + U"." + name;
}

std::u32string edit_defined_name(const EditRecord& r) {
  if (r.buf.line_count() == 0) return U"";
  const std::u32string& h = r.buf.line(0);
  if (r.type & EDT_SCRIPTS) {
    // From ":Class Foo: Bar" this skips the colon, the keyword and the blanks, then takes "Foo" up
    // to the next blank or colon. A line with only the keyword gives an empty name, which edit_fix
    // refuses.
    size_t i = h.find_first_not_of(U' ');
    if (i == std::u32string::npos) return U"";
    while (i < h.size() && h[i] == U':') ++i;
    while (i < h.size() && h[i] != U' ' && h[i] != U':') ++i;  // the keyword
    while (i < h.size() && h[i] == U' ') ++i;
    size_t e = i;
    while (e < h.size() && h[e] != U' ' && h[e] != U':') ++e;
    return h.substr(i, e - i);
  }
  return header_defined_name(h);
}

void edit_reload_pending() {
  for (int n : edit_windows()) {
    EditRecord* r = edit_record(n);
    if (!r || !r->reload_pending) continue;
    r->reload_pending = false;
    Ref sym = symbol_of(r->name);
    if (!sym || !is_pocket_ref(W(sym, 5))) {
      edit_close(n);
      continue;
    }
    // Typing not yet fixed is never thrown away: such a window keeps its
    // text (its fix decides what the name becomes).
    if (r->buf.modified) continue;
    load_value(*r, W(sym, 5), name_class(sym));
    // The selection and the navigation state refer to the lines just replaced, so they are dropped
    // and the caret goes back to the top.
    clear_selection(*r);
    r->nav.clear();
    r->buf.set_caret(0, 0);
  }
}

// True means the window may be closed, whether it was fixed or had nothing to fix; on false it
// should stay open, with the reason in its status. IC_FX forces a function or script to be fixed,
// while other keys do so only after a change or, for a function, when it is new.
bool edit_fix(int number, int32_t key) {
  EditRecord* r = edit_record(number);
  if (!r) return false;
  // While g_fixing names this window, note_assigned skips it, so its own assignment does not
  // schedule a reload. The destructor puts the earlier value back on every return path, which also
  // keeps a fix inside another fix correct.
  struct Fixing {
    int before = g_fixing;
    explicit Fixing(int n) { g_fixing = n; }
    ~Fixing() { g_fixing = before; }
  } fixing(number);
  if (r->read_only & RO_LOCALISED) {
    // Fixing now would define the local name, lost when the call ends.
    message(r, U"Can't Fix");
    return false;
  }
  // A read-only window has nothing to fix, and success here lets the exit keys close it.
  if (r->read_only) return true;
  EditBuffer& b = r->buf;
  std::u32string defined;
  if (r->type & (EDT_FUNCTION | EDT_SCRIPTS)) {
    defined = edit_defined_name(*r);
    if (defined.empty()) {
      message(r, U"Cannot fix object without a name");
      return false;
    }
  }
  b.commit();
  bool ok = true;
  std::u32string fixed_name = r->name;
  if (r->type == EDT_FUNCTION) {
    b.trim_trailing();
    bool fix = b.can_undo() || key == IC_FX || r->is_new;
    if (fix) {
      uint32_t bad = 0;
      SpaceOf space(r->name);
      ok = fx_lines(b.texts(), &bad, &fixed_name);
    }
    // When only marks were changed the function is not fixed again; they are written into the one
    // already bound.
    if (ok && (fix || r->marks_changed)) apply_marks(*r, fixed_name);
  } else if (r->type == EDT_CHAR_MATRIX || r->type == EDT_CHAR_VECTOR || r->type == EDT_NESTED) {
    if (b.can_undo() || b.modified) {
      Ref sym = symbol_of(r->name);
      uint32_t nc = sym ? name_class(sym) : 0;
      if (nc != NC_NONE && nc != NC_VARIABLE && nc != NC_EXTERNAL) {
        ok = false;  // the name now holds something else: nothing is lost
      } else {
        LocalRoots keep(1);
        // The new value is held here because entering the space and assigning may allocate before
        // the name owns it.
        keep.set(0, text_value(*r));
        size_t dot = r->name.rfind(U'.');
        std::u16string last = utf16_of(r->name.substr(dot == std::u32string::npos ? 0 : dot + 1));
        SpaceOf space(r->name);
        // Only the last part of the name is assigned, since SpaceOf has made the space of its
        // prefix current.
        ns_assign_new(last.data(), static_cast<uint32_t>(last.size()), keep.get(0));
      }
    }
  } else if (r->type & EDT_SCRIPTS) {
    bool fix = b.can_undo() || b.modified || key == IC_FX;
    if (fix) {
      SpaceOf space(r->name);
      ok = script_fix_lines(b.texts()) == 0;
    }
    // SpaceOf has ended by now. script_marks resolves the full dotted path itself, so it has to
    // run from the original space, not from inside the prefix.
    if (ok && (fix || r->marks_changed)) script_marks(*r, true);
  }
  if (!ok) {
    message(r, U"Can't Fix");
    return false;
  }
  if (edit_modal_state() && key == IC_EP) modal_fixed_names().push_back(fixed_name);
  r->is_new = false;
  b.modified = false;
  r->status.clear();
  return true;
}

void edit_close(int number) {
  auto it = windows().find(number);
  if (it == windows().end()) return;
  EditRecord& r = *it->second;
  if (r.trace_conversion) {
    // An edit window made from a tracer goes back to tracing, showing the
    // function as it now is.
    int32_t line = r.trace_conversion - 1;
    r.kind = 1;
    r.read_only = RO_NO_TEXT;
    r.trace_conversion = 0;
    Ref sym = symbol_of(r.name);
    Ref fn = sym ? W(sym, 5) : 0;
    if (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN) r.buf.set_lines(deffn_lines(fn));
    r.buf.set_caret(line, 0);
    return;
  }
  // Read before the erase, which destroys the record.
  bool modal = it->second->modal != 0;
  windows().erase(it);
  watch_assignments();
  if (editor_host().close_window) editor_host().close_window(number);
  if (modal && edit_modal_state()) --edit_modal_state();
}

void edit_reset() {
  for (int n : edit_windows()) {
    // Clearing the conversion first makes edit_close really close the window instead of turning it
    // back into a tracer.
    if (EditRecord* r = edit_record(n)) r->trace_conversion = 0;
    edit_close(n);
  }
  edit_modal_state() = 0;
  modal_fixed_names().clear();
}

namespace {

int plain_key(int number, EditRecord* r, int32_t code);

// These moves drop the text selection and clear the notice of a wrapped search. A new caret
// command has to be added here too, or the selection will outlive it.
bool caret_move(int32_t code) {
  switch (code) {
    case IC_UC: case IC_DC: case IC_LC: case IC_RC: case IC_LL: case IC_RL: case IC_NB: case IC_NS: case IC_LW:
    case IC_RW: case IC_HO: case -16: case -17: case -12: case -13:
      return true;
    default: return false;
  }
}

}  // namespace

// Every key goes through here: pending reloads first, then the selection, then edit_command, and
// plain_key for what that did not take. The record is fetched after the reloads because they may
// close this very window, and again after the command for the same reason.
int edit_key(int number, int32_t code) {
  edit_reload_pending();
  EditRecord* r = edit_record(number);
  if (!r) return KEY_DONE;
  if (r->kind == 2 && (r->type & EDT_FUNCTION)) {
    Ref sym = symbol_of(r->name);
    // Worked out anew on each key, since whether the name is localised changes as calls begin and
    // end. While the bit is set the window is read-only and edit_fix refuses it.
    bool local = sym && (type_word(sym) & SYM_LOCALISED);
    r->read_only = (r->read_only & ~RO_LOCALISED) | (local ? RO_LOCALISED : 0);
  }
  // A move that extends the text selection: the plain move, the selection
  // anchored where the caret was.
  bool extend = false;
  if (int32_t plain = extending_move(code)) {
    // The anchor is set by the first extending move only; later ones move just the caret. Starting
    // a text selection ends a selection of whole lines.
    if (!r->text_sel) {
      r->sel_extent = 0;
      r->text_sel = true;
      r->column_block = false;
      r->tsel_line = r->buf.caret_line();
      r->tsel_column = r->buf.caret_column();
    }
    code = plain;
    extend = true;
  } else if (caret_move(code)) {
    r->text_sel = false;
  }
  if (caret_move(code) && search_wrapped()) {
    search_wrapped() = false;
    if (r->status == U"  Search wrapped") r->status.clear();
  }
  if (code >= 0 && !r->read_only && r->text_sel && !text_selection(*r).empty()) delete_selection(*r);  // typed over
  bool opened = false;
  int result = edit_command(number, *r, code, &opened) ? (opened ? KEY_OPENED : KEY_DONE) : plain_key(number, r, code);
  // The window may have gone; otherwise the caret never rests on a hidden
  // line, and marking follows it.
  r = result == KEY_CLOSED ? nullptr : edit_record(number);
  if (r) {
    EditBuffer& b = r->buf;
    fold_unfold_around(b, b.caret_line());
    if (r->marking) {
      int32_t line = b.caret_line();
      r->sel_extent = line >= r->sel_anchor ? line - r->sel_anchor + 1 : line - r->sel_anchor - 1;
    }
    // An extending move that brings the caret back to the anchor selects nothing, so the selection
    // ends and the next one anchors afresh.
    if (extend && r->text_sel && text_selection(*r).empty()) r->text_sel = false;
  }
  return result;
}

namespace {

int plain_key(int number, EditRecord* r, int32_t code) {
  EditBuffer& b = r->buf;
  bool ro = r->read_only != 0;
  auto caret = [&](int32_t line, int32_t col) { b.set_caret(line, col); };
  // Codes from 0 up are characters and negative ones commands. Moves, undo and exit are handled
  // before the read-only check in the default branch; commands that change text or marks belong
  // below that check.
  if (code >= 0) {
    if (ro) return beep(), KEY_DONE;
    b.type_char(code);
    return KEY_DONE;
  }
  switch (code) {
    case IC_WI: break;
    case IC_LC: case IC_NB: caret(b.caret_line(), b.caret_column() - 1); break;
    case IC_RC: case IC_NS: caret(b.caret_line(), b.caret_column() + 1); break;
    case IC_UC:
      // Up and down step over folded lines. A result before the first line or past the last means
      // there is nowhere to go, and the caret stays.
      if (int32_t up = fold_prev_visible(b, b.caret_line()); up >= 0) caret(up, b.caret_column());
      break;
    case IC_DC:
      if (int32_t down = fold_next_visible(b, b.caret_line()); down < static_cast<int32_t>(b.line_count()))
        caret(down, b.caret_column());
      break;
    case IC_LL: caret(b.caret_line(), 0); break;
    case IC_RL: caret(b.caret_line(), static_cast<int32_t>(b.line(b.caret_line()).size())); break;
    case -16: caret(0, 0); break;                                             // UL: first line
    case -17: caret(static_cast<int32_t>(b.line_count()) - 1, 0); break;      // DL: last line
    case -69: word_move(b, true); break;                                      // RW
    case -68: word_move(b, false); break;                                     // LW
    case -23: EditBuffer::insert_mode() = !EditBuffer::insert_mode(); break;  // IN
    case IC_ER:
      if (ro) caret(b.caret_line() + 1, 0);
      else b.enter(config_int_bounded("AutoIndent", 1, 0, 1) != 0);
      break;
    case -35: case -34:  // BK, FD
      if (!b.undo(code == -35))
        message(r, code == -35 ? U"There is no more undo history" : U"There is no more redo history");
      break;
    case -51: case -104: {  // FX, S2: fix and stay
      if (ro) return beep(), KEY_DONE;
      int32_t line = b.caret_line(), col = b.caret_column();
      // The fix may trim lines and move the caret, so its position is put back; after a failure it
      // is left alone.
      if (edit_fix(number, IC_FX)) caret(line, col);
      break;
    }
    case IC_EP: case -84: case -103: {  // EP, AB, S1: exit with fix
      if (!edit_fix(number, IC_EP)) return KEY_DONE;
      edit_close(number);
      // The record may be gone after edit_close. KEY_CLOSED tells edit_key not to look at it
      // again.
      return KEY_CLOSED;
    }
    case IC_QT:
      edit_close(number);
      return KEY_CLOSED;
    case -93:  // UA: back to the object's value
      if (!b.can_undo()) {
        message(r, U"Cannot undo all changes on object.");
      } else {
        // The text is loaded again from the value now bound to the name, not from the one the
        // window was opened with. A name without a value gets the text of a new object.
        Ref sym = symbol_of(r->name);
        if (sym && is_pocket_ref(W(sym, 5))) load_value(*r, W(sym, 5), name_class(sym));
        else load_empty(*r);
      }
      break;
    default:
      if (ro) return beep(), KEY_DONE;
      switch (code) {
        case IC_DB: if (!b.backspace()) beep(); break;
        case IC_DI: b.delete_char(); break;
        case IC_DP: b.type_char(-26); break;
        case -24: {  // II: insert a blank, the caret stays
          // Insert mode is one setting shared by all edit windows, so it is saved, forced on for
          // this one character and put back.
          bool mode = EditBuffer::insert_mode();
          EditBuffer::insert_mode() = true;
          b.type_char(-26);
          EditBuffer::insert_mode() = mode;
          caret(b.caret_line(), b.caret_column() - 1);
          break;
        }
        case IC_HT: {
          int stops = tab_stops();
          if (!stops) break;
          // The next multiple of stops strictly after the caret: with stops 4, column 5 goes to 8
          // and column 8 to 12. Insert mode fills the gap with typed characters, while overtype
          // just moves the caret.
          int32_t target = (b.caret_column() / stops + 1) * stops;
          if (!EditBuffer::insert_mode()) caret(b.caret_line(), target);
          else while (b.caret_column() < target) b.type_char(-26);
          break;
        }
        case -30: b.delete_lines(b.caret_line(), 1); break;  // DK
        case -83:  // BP: the stop mark of the caret line; only a function's lines take one
          if (!in_function(*r, b.caret_line())) break;
          b.flags(static_cast<size_t>(b.caret_line())) ^= 1;
          r->marks_changed = true;
          break;
        case -88:  // CB: every mark cleared
          // Only the three mark bits are cleared; other flags of the line are kept. The functions
          // lose their marks at the next fix.
          for (size_t i = 0; i < b.line_count(); ++i) b.flags(i) &= ~7u;
          r->marks_changed = true;
          break;
        case -31: b.insert_empty_line(false); break;         // OP
        case -28: reformat(*r); break;                       // RD
        case -92: if (!toggle_local(*r)) beep(); break;      // TL
        default: beep();
      }
  }
  return KEY_DONE;
}

}  // namespace

[[gnu::cold]] void editor_install() {
  edit_columns_load();
  quaded_install();
  colour_install();
  complete_install();
  pfkey_install();
  tracer_install();
}

}  // namespace tv::editor
