// Folding, selections, comments, clipboard and jumps of edit windows.
#include "editor/commands.h"

#include <algorithm>

#include "editor/host.h"
#include "editor/local.h"
#include "editor/outline.h"
#include "editor/search.h"
#include "base/config.h"
#include "ws/util.h"
#include "base/keys.h"

namespace tv::editor {

// ---- folding -----------------------------------------------------------------

int fold_depth(EditBuffer& b, int32_t line) {
  // A line outside the buffer counts as depth 0, that is visible, so callers may ask about a
  // neighbour without a range check.
  if (line < 0 || static_cast<size_t>(line) >= b.line_count()) return 0;
  return static_cast<int>((b.flags(static_cast<size_t>(line)) & FOLD_MASK) >> FOLD_SHIFT);
}

// Depth is a count of the collapsed blocks hiding a line, kept modulo 256. An amount of 255
// therefore subtracts one: 2 + 255 = 257, and 257 & 0xFF = 1. Subtracting from a line at depth 0
// would wrap to 255 and hide it deeply.
void fold_add(EditBuffer& b, int32_t first, int32_t last, int amount) {
  first = std::max<int32_t>(first, 0);
  last = std::min<int32_t>(last, static_cast<int32_t>(b.line_count()) - 1);
  for (int32_t i = first; i <= last; ++i) {
    uint32_t& f = b.flags(static_cast<size_t>(i));
    uint32_t d = (((f & FOLD_MASK) >> FOLD_SHIFT) + static_cast<uint32_t>(amount)) & 0xFF;
    // Only the depth bits are replaced; the line's other flags stay as they were.
    f = (f & ~FOLD_MASK) | d << FOLD_SHIFT;
  }
}

// A line heads a collapsed block when the line below is hidden more deeply. The last line can't be
// one.
bool fold_is_start(EditBuffer& b, int32_t line) {
  return line >= 0 && static_cast<size_t>(line) + 1 < b.line_count() && fold_depth(b, line) < fold_depth(b, line + 1);
}

// Gives the line count when no visible line follows, so the result must be checked before it is
// used as an index.
int32_t fold_next_visible(EditBuffer& b, int32_t line) {
  int32_t n = static_cast<int32_t>(b.line_count());
  int32_t i = std::max<int32_t>(line + 1, 0);
  while (i < n && fold_depth(b, i)) ++i;
  return i;
}

// Gives -1 when no visible line comes before.
int32_t fold_prev_visible(EditBuffer& b, int32_t line) {
  int32_t i = std::min<int32_t>(line, static_cast<int32_t>(b.line_count())) - 1;
  while (i >= 0 && fold_depth(b, i)) --i;
  return i;
}

void fold_unfold_around(EditBuffer& b, int32_t line) {
  int32_t n = static_cast<int32_t>(b.line_count());
  // The buffer must hold at least one line, or the clamp would have an upper bound below its lower
  // one.
  line = std::clamp<int32_t>(line, 0, n - 1);
  // Each pass opens one level of the run of hidden lines around the line;
  // at most 255 levels exist.
  for (int pass = 0; pass < 256 && fold_depth(b, line); ++pass) {
    int32_t head = line;
    while (head > 0 && fold_depth(b, head)) --head;
    int32_t end = line;
    while (end < n && fold_depth(b, end)) ++end;
    // Only lines between the visible ones at head and end are lowered, so none wraps below 0.
    // Depths 0 1 2 1 0 opened around the second line become 0 0 1 0 0: the inner block stays
    // collapsed unless the line asked for lies in it.
    fold_add(b, head + 1, end - 1, 255);
  }
}

// A value that is no number in 0…32 gives the default.
int tab_stops() { return static_cast<int>(config_int_bounded("TabStops", 4, 0, 32)); }

namespace {

// The innermost block of more than one line around the line.
const OutlineNode* block_around(const std::vector<OutlineNode>& o, int32_t line) {
  // Of the blocks holding the line, the one that starts last wins, and on equal starts the one
  // that ends first. The result points into the vector passed in, so callers keep that vector in a
  // variable while they use it.
  const OutlineNode* best = nullptr;
  for (const OutlineNode& n : o)
    if (n.start_line <= line && line <= n.end_line && n.start_line < n.end_line &&
        (!best || n.start_line > best->start_line || (n.start_line == best->start_line && n.end_line < best->end_line)))
      best = &n;
  return best;
}

std::vector<OutlineNode> outline_of(const EditRecord& r) { return outline_build(r.buf.texts(), r.type); }

}  // namespace

bool fold_toggle_block(EditRecord& r) {
  std::vector<OutlineNode> o = outline_of(r);
  const OutlineNode* n = block_around(o, r.buf.caret_line());
  if (!n) return false;
  EditBuffer& b = r.buf;
  // The state is read from the first line under the head, because the head itself keeps its depth
  // and stays visible.
  bool collapsed = fold_depth(b, n->start_line) < fold_depth(b, n->start_line + 1);
  fold_add(b, n->start_line + 1, n->end_line, collapsed ? 255 : 1);
  // The caret moves to the head, as its old line may just have been hidden. Its column is kept
  // only if it was there already.
  b.set_caret(n->start_line, b.caret_line() == n->start_line ? b.caret_column() : 0);
  return true;
}

void fold_control(EditRecord& r, bool expand, bool all) {
  EditBuffer& b = r.buf;
  if (all) {
    // Depths are cleared for collapsing too, so that a second collapse doesn't add to the first.
    // Afterwards a line's depth is the number of blocks it lies in below their heads, such as 2
    // inside two nested blocks.
    for (size_t i = 0; i < b.line_count(); ++i) b.flags(i) &= ~FOLD_MASK;
    if (!expand)
      for (const OutlineNode& n : outline_of(r))
        if (n.start_line != n.end_line) fold_add(b, n.start_line + 1, n.end_line, 1);
    // A caret now hidden goes to the head of the block that hides it.
    if (fold_depth(b, b.caret_line())) b.set_caret(std::max(0, fold_prev_visible(b, b.caret_line())), 0);
    return;
  }
  if (!expand) return;
  // Unlike fold_toggle_block, which takes off one level, this clears the depth outright and so
  // opens nested blocks as well.
  std::vector<OutlineNode> o = outline_of(r);
  if (const OutlineNode* n = block_around(o, b.caret_line()))
    for (int32_t i = n->start_line + 1; i <= n->end_line; ++i) b.flags(static_cast<size_t>(i)) &= ~FOLD_MASK;
}

// ---- selections --------------------------------------------------------------

Selection text_selection(const EditRecord& r) {
  Selection s;
  if (!r.text_sel) return s;
  int32_t al = r.tsel_line, ac = r.tsel_column, cl = r.buf.caret_line(), cc = r.buf.caret_column();
  // The anchor stays where the selection began and the caret is its moving end, so either may come
  // first in the text.
  bool caret_first = cl < al || (cl == al && cc < ac);
  if (r.column_block) {
    s = {std::min(al, cl), std::min(ac, cc), std::max(al, cl), std::max(ac, cc)};
    if (s.first_column == s.last_column) s = {};
    return s;
  }
  s = caret_first ? Selection{cl, cc, al, ac} : Selection{al, ac, cl, cc};
  return s;
}

bool has_selection(const EditRecord& r) { return r.sel_extent != 0 || !text_selection(r).empty(); }

void selected_lines(const EditRecord& r, int32_t* first, int32_t* last) {
  int32_t n = static_cast<int32_t>(r.buf.line_count());
  if (r.sel_extent > 0) {
    *first = r.sel_anchor;
    *last = r.sel_anchor + r.sel_extent - 1;
  } else if (r.sel_extent < 0) {
    *first = r.sel_anchor + r.sel_extent + 1;
    *last = r.sel_anchor;
  } else if (Selection s = text_selection(r); !s.empty()) {
    *first = s.first_line;
    // A selection that ends at the start of a line does not take that line.
    *last = s.last_column == 0 && s.last_line > s.first_line && !r.column_block ? s.last_line - 1 : s.last_line;
  } else {
    *first = *last = r.buf.caret_line();
  }
  *first = std::clamp<int32_t>(*first, 0, n - 1);
  *last = std::clamp<int32_t>(*last, *first, n - 1);
}

std::vector<std::u32string> selection_texts(const EditRecord& r) {
  std::vector<std::u32string> out;
  const EditBuffer& b = r.buf;
  if (r.sel_extent != 0) {
    int32_t f, l;
    selected_lines(r, &f, &l);
    for (int32_t i = f; i <= l; ++i) out.push_back(b.line(static_cast<size_t>(i)));
    return out;
  }
  Selection s = text_selection(r);
  if (s.empty()) return out;
  // Columns may lie past the end of a line, so both are cut to its length: columns 3 to 8 of a
  // 5-character line give 2 characters.
  auto part = [&](int32_t line, int32_t from, int32_t to) {
    const std::u32string& t = b.line(static_cast<size_t>(line));
    size_t a = std::min<size_t>(static_cast<size_t>(from), t.size());
    size_t e = std::min<size_t>(static_cast<size_t>(std::max(from, to)), t.size());
    return t.substr(a, e - a);
  };
  for (int32_t i = s.first_line; i <= s.last_line; ++i) {
    // A line too short for the block still adds an empty string, so the result keeps one entry per
    // line of the block.
    if (r.column_block) out.push_back(part(i, s.first_column, s.last_column));
    else
      out.push_back(part(i, i == s.first_line ? s.first_column : 0,
                         i == s.last_line ? s.last_column : static_cast<int32_t>(b.line(static_cast<size_t>(i)).size())));
  }
  return out;
}

void clear_selection(EditRecord& r) {
  r.sel_extent = 0;
  r.marking = false;
  r.text_sel = false;
  r.column_block = false;
}

void delete_selection(EditRecord& r) {
  EditBuffer& b = r.buf;
  if (r.sel_extent != 0) {
    int32_t f, l;
    // The range has to be read before clear_selection, which zeroes the extent it is worked out
    // from.
    selected_lines(r, &f, &l);
    clear_selection(r);
    b.delete_lines(f, l - f + 1);
    // If the deleted lines were the last ones, the caret goes to the new last line.
    b.set_caret(std::min<int32_t>(f, static_cast<int32_t>(b.line_count()) - 1), 0);
    return;
  }
  Selection s = text_selection(r);
  bool block = r.column_block;
  clear_selection(r);
  // Leaving here, before group_open, keeps the open and close calls paired.
  if (s.empty()) return;
  b.group_open();
  if (block) {
    for (int32_t i = s.first_line; i <= s.last_line; ++i) {
      std::u32string t = b.line(static_cast<size_t>(i));
      // A line that ends left of the block has nothing to lose, and erase would throw for a start
      // beyond its end.
      if (static_cast<size_t>(s.first_column) >= t.size()) continue;
      t.erase(static_cast<size_t>(s.first_column),
              std::min<size_t>(t.size(), static_cast<size_t>(s.last_column)) - static_cast<size_t>(s.first_column));
      b.replace_line(i, std::move(t));
    }
  } else {
    const std::u32string& a = b.line(static_cast<size_t>(s.first_line));
    const std::u32string& z = b.line(static_cast<size_t>(s.last_line));
    // The kept head and tail are joined before any edit, since delete_lines removes the line the
    // tail comes from. Deleting from column 2 of abcdef to column 4 of uvwxyz leaves abyz.
    std::u32string joined = a.substr(0, std::min<size_t>(a.size(), static_cast<size_t>(s.first_column))) +
                            (static_cast<size_t>(s.last_column) < z.size() ? z.substr(static_cast<size_t>(s.last_column)) : U"");
    if (s.last_line > s.first_line) b.delete_lines(s.first_line + 1, s.last_line - s.first_line);
    b.replace_line(s.first_line, std::move(joined));
  }
  b.group_close();
  b.set_caret(s.first_line, s.first_column);
}

// Gives the plain caret move that belongs to a code which also extends the selection, or 0 for
// other codes, including -69 and -68 in the gap.
int32_t extending_move(int32_t code) {
  switch (code) {
    case -79: return -13;  // Ds: page down
    case -78: return -12;  // Us: page up
    case -77: return -17;  // Dl: last line
    case -76: return -16;  // Ul: first line
    case -75: return IC_RL;
    case -74: return IC_LL;
    case -73: return IC_DC;
    case -72: return IC_UC;
    case -71: return IC_RW;
    case -70: return IC_LW;
    case -67: return IC_RC;
    case -66: return IC_LC;
    default: return 0;
  }
}

// ---- the commands -----------------------------------------------------------

namespace {

// Stands in for a system clipboard when the host supplies none, and is shared by all windows.
std::vector<std::u32string>& own_clipboard() {
  static std::vector<std::u32string> lines;
  return lines;
}

}  // namespace

void clipboard_put(const std::vector<std::u32string>& lines) {
  // The set and get hooks are tested separately, so a host should supply both or neither; with
  // only one, a paste would not read what a copy stored.
  if (editor_host().clipboard_set) editor_host().clipboard_set(lines);
  else own_clipboard() = lines;
}

std::vector<std::u32string> clipboard_take() {
  if (editor_host().clipboard_get) return editor_host().clipboard_get();
  return own_clipboard();
}

namespace {


// The column of each line a comment command starts at: the text
// selection's first column on its first line (on every line of a column
// block), else 0.
int32_t comment_column(const EditRecord& r, int32_t line) {
  Selection s = text_selection(r);
  if (r.sel_extent != 0 || s.empty()) return 0;
  if (r.column_block) return s.first_column;
  return line == s.first_line ? s.first_column : 0;
}

void comment_lines(EditRecord& r, bool add) {
  EditBuffer& b = r.buf;
  int32_t f, l;
  selected_lines(r, &f, &l);
  b.group_open();
  for (int32_t i = f; i <= l; ++i) {
    std::u32string t = b.line(static_cast<size_t>(i));
    size_t c = static_cast<size_t>(comment_column(r, i));
    if (add) {
      // A line shorter than the column is padded first, as insert needs a position within the
      // string: 3 characters and column 5 add 2 blanks.
      if (t.size() < c) t.resize(c, U' ');
      t.insert(c, 1, U'⍝');
    } else {
      // Blanks after the start column are skipped, and a ⍝ is removed only if it is the next
      // character. One that follows code on the line stays.
      size_t k = t.find_first_not_of(U' ', std::min(c, t.size()));
      if (k == std::u32string::npos || t[k] != U'⍝') continue;
      t.erase(k, 1);
    }
    b.replace_line(i, std::move(t));
  }
  b.group_close();
}

// The column of the first ⍝ outside quotes, or npos.
size_t comment_start(const std::u32string& t) {
  // A doubled quote inside a string flips the state twice and so leaves it quoted. After an
  // unclosed quote no ⍝ is found.
  bool quoted = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == U'\'') quoted = !quoted;
    else if (t[i] == U'⍝' && !quoted) return i;
  }
  return std::u32string::npos;
}

void align_comments(EditRecord& r, int32_t column) {
  EditBuffer& b = r.buf;
  int32_t f, l;
  selected_lines(r, &f, &l);
  int32_t cl = b.caret_line(), cc = b.caret_column();
  int stops = tab_stops();
  b.group_open();
  for (int32_t i = f; i <= l; ++i) {
    std::u32string t = b.line(static_cast<size_t>(i));
    size_t at = comment_start(t);
    if (at == std::u32string::npos) continue;
    // A comment that starts before the first tab stop is treated as a whole-line comment and goes
    // to column 0.
    size_t target = static_cast<int64_t>(at) < stops ? 0 : static_cast<size_t>(column);
    if (at < target) {
      t.insert(at, target - at, U' ');
    } else {
      // Moving left eats blanks only, never code. With a←1, six blanks and a ⍝ at column 9, column
      // 6 removes three blanks, while column 2 stops at 3, right after the code.
      size_t from = at;
      while (from > target && t[from - 1] == U' ') --from;
      if (from == at) continue;
      t.erase(from, at - from);
    }
    if (t != b.line(static_cast<size_t>(i))) b.replace_line(i, std::move(t));
  }
  b.group_close();
  b.set_caret(cl, cc);
}

// The lines in at the caret: the first text goes in there; with more, the
// line is split there, the rest become lines and the line's tail follows
// the last. The inserted text becomes the selection.
bool insert_at_caret(EditRecord& r, const std::vector<std::u32string>& texts) {
  if (texts.empty()) return false;
  EditBuffer& b = r.buf;
  // The starting position is kept because typing moves the caret; it becomes the anchor of the new
  // selection.
  int32_t line = b.caret_line(), col = b.caret_column();
  b.group_open();
  for (char32_t c : texts[0]) b.type_char(c == U' ' ? IC_DP : static_cast<int32_t>(c));
  if (texts.size() > 1) {
    std::u32string t = b.line(static_cast<size_t>(line));
    // The caret column is read again here, as it now stands after the first text, where the line
    // is to be split.
    size_t at = std::min<size_t>(static_cast<size_t>(b.caret_column()), t.size());
    std::u32string tail = t.substr(at);
    b.replace_line(line, t.substr(0, at));
    std::vector<std::u32string> add(texts.begin() + 1, texts.end());
    // Measured before the tail is added, so the caret lands between the inserted text and the old
    // rest of the line. Inserting ab and cd at column 1 of xyz gives xab and cdyz, with the caret
    // at column 2.
    int32_t end_col = static_cast<int32_t>(add.back().size());
    add.back() += tail;
    b.insert_lines(line + 1, add);
    b.set_caret(line + static_cast<int32_t>(add.size()), end_col);
  }
  b.group_close();
  b.modified = true;
  r.text_sel = true;
  r.column_block = false;
  r.tsel_line = line;
  r.tsel_column = col;
  return true;
}

// Paste: the cut buffer when it holds text (taken out of it), else the
// clipboard, in at the caret.
bool paste(EditRecord& r) {
  std::vector<std::u32string> texts;
  if (!EditBuffer::cut_buffer().empty()) {
    texts.push_back(EditBuffer::cut_buffer());
    // Emptying the cut buffer makes its text paste once; the next paste takes the clipboard.
    EditBuffer::cut_buffer().clear();
  } else {
    texts = clipboard_take();
  }
  return insert_at_caret(r, texts);
}

void beep_host() {
  if (editor_host().beep) editor_host().beep();
}

// ED: a member of the script shown is gone to (the position saved for EP);
// any other name opens its own window.
bool edit_name(int number, EditRecord& r, bool* opened) {
  EditBuffer& b = r.buf;
  std::u32string name = name_at(b.line(static_cast<size_t>(b.caret_line())), b.caret_column());
  if (name.empty()) return beep_host(), true;
  // The caret's own line is left out of the search, so asking on a member's first line doesn't
  // jump to itself but goes on to edit_open.
  if (r.type & EDT_SCRIPTS) {
    for (const OutlineNode& n : outline_of(r))
      if (n.name == name && n.start_line != b.caret_line()) {
        r.nav.push_back({b.caret_line(), b.caret_column()});
        b.set_caret(n.start_line, 0);
        return true;
      }
  }
  int w = edit_open(name, 0);
  // opened is only ever set to true, so the caller must clear it beforehand.
  if (w && w != number) *opened = true;
  return true;
}

}  // namespace

// True means the code was dealt with, even if only by a beep; false leaves it to the caller. The
// first switch holds commands that work in read-only windows too, and the second lets the listed
// editing codes through to the third only if the window can be changed.
bool edit_command(int number, EditRecord& r, int32_t code, bool* opened) {
  EditBuffer& b = r.buf;
  bool ro = r.read_only != 0;
  switch (code) {
    case -112:  // SA: select all
      clear_selection(r);
      r.text_sel = true;
      r.tsel_line = r.tsel_column = 0;
      {
        // The caret column is the longest line's length and may lie past the end of the last line;
        // selection_texts and delete_selection allow for that.
        size_t widest = 0;
        for (size_t i = 0; i < b.line_count(); ++i) widest = std::max(widest, b.line(i).size());
        b.set_caret(static_cast<int32_t>(b.line_count()) - 1, static_cast<int32_t>(widest));
      }
      return true;
    case -102: {  // MO: the end of the block the caret starts, else the start of the one around it
      std::vector<OutlineNode> o = outline_of(r);
      int32_t line = b.caret_line();
      for (const OutlineNode& n : o)
        if (n.start_line == line && n.end_line > line) {
          // Only the jump to the block's end saves the old position for EP; the jump to the start
          // of a surrounding block doesn't.
          r.nav.push_back({line, b.caret_column()});
          b.set_caret(n.end_line, static_cast<int32_t>(n.end_column));
          return true;
        }
      if (const OutlineNode* n = block_around(o, line)) {
        b.set_caret(n->start_line, static_cast<int32_t>(n->start_column));
        return true;
      }
      beep_host();
      return true;
    }
    case -101:  // TO
      if (!fold_toggle_block(r)) beep_host();
      return true;
    case -29:  // TG: line marking
      // Repeated use goes through three steps: start marking at the caret line, stop but keep the
      // marked lines, then drop them.
      if (r.marking) {
        r.marking = false;
      } else if (r.sel_extent != 0) {
        r.sel_extent = 0;
      } else {
        r.text_sel = false;
        r.marking = true;
        r.sel_anchor = b.caret_line();
        r.sel_extent = 1;
      }
      return true;
    case IC_CP: {
      std::vector<std::u32string> t = selection_texts(r);
      // With nothing selected the clipboard keeps its content.
      if (t.empty()) return beep_host(), true;
      clipboard_put(t);
      return true;
    }
    case IC_HO:
      // The home line may lie beyond the end once lines have been deleted, hence the limit.
      b.set_caret(std::min<int32_t>(r.home_line, static_cast<int32_t>(b.line_count()) - 1), r.home_column);
      return true;
    case -86: {  // TH: back to the previous tab stop
      int stops = tab_stops();
      // One is subtracted first so that a caret already on a stop still moves: with stops of 4,
      // column 8 gives 4 * (7 / 4) = 4 and column 9 gives 8. Stops of 0 would divide by zero.
      if (b.caret_column() > 0 && stops > 0) b.set_caret(b.caret_line(), stops * ((b.caret_column() - 1) / stops));
      return true;
    }
    case -43:  // ED
      return edit_name(number, r, opened);
    case -39: case -40:  // NX, PV
      edit_find(r, code == -39);
      return true;
    case IC_EP:
      if (r.nav.empty()) return false;
      b.set_caret(r.nav.back().first, r.nav.back().second);
      r.nav.pop_back();
      return true;
    default: break;
  }
  // The rest change the text.
  switch (code) {
    // This list has to match the cases of the switch below: a code added only there would return
    // false here and never be reached.
    case -111: case -110: case -100: case -99: case IC_PT: case -95: case -94: case -81: case -80: case -33:
    case IC_CT: case -30: case IC_DI: case IC_DB: case -41: case -42:
      if (ro) return beep_host(), true;
      break;
    default: return false;
  }
  switch (code) {
    case -111: align_comments(r, b.caret_column()); break;  // AC
    case -110: b.modified = true; break;                     // RZ
    case -41: if (!edit_replace_here(r)) beep_host(); break;  // RT
    case -42: edit_replace_all(r); break;                     // RA
    case -95: comment_lines(r, false); break;                // AO
    case -94: comment_lines(r, true); break;                 // DO
    case -100: case -99: case IC_PT: case -80:               // PA PU PT DD
      if (!paste(r)) beep_host();
      break;
    case -33:  // MV: the selection goes, the paste comes where it began
      // The deletion comes first because it leaves the caret at the start of the selection, where
      // the paste then goes in.
      if (has_selection(r)) delete_selection(r);
      if (!paste(r)) beep_host();
      break;
    case -81:  // DH
      if (!has_selection(r)) return beep_host(), true;
      delete_selection(r);
      break;
    case IC_CT: {  // cut: copied, then deleted
      std::vector<std::u32string> t = selection_texts(r);
      if (t.empty()) return beep_host(), true;
      // Copying must come before deletion, which removes both the text and the selection that
      // locates it.
      clipboard_put(t);
      delete_selection(r);
      break;
    }
    case -30: {  // DK: the selected lines, else the caret line
      int32_t f, l;
      if (r.sel_extent != 0) {
        selected_lines(r, &f, &l);
        clear_selection(r);
      } else {
        f = l = b.caret_line();
        r.text_sel = false;
      }
      b.delete_lines(f, l - f + 1);
      break;
    }
    case IC_DI: case IC_DB:  // with a selection: it goes
      // Without a selection the code is handed back unhandled, so deleting at the caret is up to
      // the caller.
      if (!has_selection(r)) return false;
      delete_selection(r);
      break;
  }
  return true;
}

// Gives other files access to insert_at_caret, which is local to this one. An empty list changes
// nothing and returns false.
bool insert_texts(EditRecord& r, const std::vector<std::u32string>& texts) { return insert_at_caret(r, texts); }

}  // namespace tv::editor
