// The edit buffer's line operations and its undo and redo chains.
#include "editor/buffer.h"

#include <algorithm>
#include <utility>

#include "text/overstrike.h"

namespace tv::editor {

// Edits text line by line and keeps, for each change, a record that can reverse it. The usual
// order is to commit the open line, change lines_, push the record and clear the redo chain;
// typing instead has open_caret_line record the text before it changes. split_at_caret and
// join_with_next only move text and leave the record to their caller, so apply can use them for
// undo too. While a group is open, undo_ holds just that group's records. The insert flag and the
// cut buffer are static, hence shared by every EditBuffer.
bool& EditBuffer::insert_mode() {
  static bool mode = true;
  return mode;
}

std::u32string& EditBuffer::cut_buffer() {
  static std::u32string cut;
  return cut;
}

void EditBuffer::set_lines(std::vector<std::u32string> texts) {
  lines_.clear();
  for (auto& t : texts) lines_.push_back({std::move(t), 0});
  // The clamp in set_caret and the unchecked lines_[caret_line_] elsewhere rely on there being at
  // least one line.
  if (lines_.empty()) lines_.push_back({});
  caret_line_ = caret_col_ = 0;
  open_line_ = -1;
  // Records name line numbers of the text just replaced, so both chains go, and with them the
  // chain an open group had set aside. modified is left as it was.
  release_chains();
  saved_undo_.clear();
  group_open_ = false;
}

std::vector<std::u32string> EditBuffer::texts() const {
  std::vector<std::u32string> out;
  out.reserve(lines_.size());
  for (const EditLine& l : lines_) out.push_back(l.text);
  return out;
}

void EditBuffer::set_caret(int32_t line, int32_t column) {
  line = std::clamp<int32_t>(line, 0, static_cast<int32_t>(lines_.size()) - 1);
  // The comparison uses the clamped line, so a move that ends on the same line keeps it open and
  // later typing stays in the same undo step.
  if (line != caret_line_) commit();
  caret_line_ = line;
  caret_col_ = std::max<int32_t>(column, 0);
}

void EditBuffer::push(UndoRecord r, bool undo_chain) { (undo_chain ? undo_ : redo_).push_back(std::move(r)); }

// The first change of a line after the caret came to it records the line's
// text, so that one undo restores the line as the caret found it.
void EditBuffer::open_caret_line() {
  // Callers run this before they touch the text, since the record must hold the earlier state.
  // Typing three characters in a row pushes one record: the second and third call return here.
  if (open_line_ == caret_line_) return;
  UndoRecord r(UndoKind::LineText);
  r.line = caret_line_;
  r.column = caret_col_;
  r.text = lines_[caret_line_].text;
  push(std::move(r), true);
  new_change();
  open_line_ = caret_line_;
  modified = true;
}

void EditBuffer::type_char(int32_t code) {
  open_caret_line();
  std::u32string& t = lines_[caret_line_].text;
  size_t col = static_cast<size_t>(caret_col_);
  if (col >= t.size()) {
    // Pads with blanks up to and including the caret: with "ab" and column 4 the text grows to 5
    // characters and the new one lands at index 4.
    t.resize(col + 1, U' ');
  } else if (insert_mode()) {
    // The blank makes room and is then replaced below. As it is a blank, no composition takes
    // place in insert mode.
    t.insert(t.begin() + static_cast<ptrdiff_t>(col), U' ');
  }
  if (code == -26) {
    t[col] = U' ';
  } else {
    char32_t c = static_cast<char32_t>(code);
    // Only a non-blank character under the caret can combine with the typed one; 0 means the pair
    // has no composite and the typed character simply replaces the old one.
    uint32_t composite = t[col] == U' ' ? 0 : overstrike_pair(t[col], c);
    t[col] = composite ? static_cast<char32_t>(composite) : c;
  }
  caret_col_ = static_cast<int32_t>(col + 1);
}

void EditBuffer::delete_char() {
  std::u32string& t = lines_[caret_line_].text;
  // Returns before open_caret_line, so a delete past the end pushes no record and leaves the redo
  // chain alone.
  if (static_cast<size_t>(caret_col_) >= t.size()) return;
  open_caret_line();
  lines_[caret_line_].text.erase(static_cast<size_t>(caret_col_), 1);
}

bool EditBuffer::backspace() {
  if (caret_col_ > 0) {
    --caret_col_;
    // Past the end of the text only the caret moves: with "ab" and column 5 it goes to 4, and
    // neither the text nor the undo chain changes.
    if (static_cast<size_t>(caret_col_) >= lines_[caret_line_].text.size()) return true;
    delete_char();
    if (!insert_mode()) {
      type_char(-26);
      --caret_col_;
    }
    return true;
  }
  if (!insert_mode() || caret_line_ == 0) return false;
  commit();
  --caret_line_;
  join_with_next();
  UndoRecord r(UndoKind::LinesJoined);
  r.line = caret_line_;
  r.column = caret_col_;
  push(std::move(r), true);
  new_change();
  modified = true;
  return true;
}

void EditBuffer::cut_tail() {
  std::u32string& cut = cut_buffer();
  // The cut buffer is emptied even when nothing stands to the right of the caret, so an earlier
  // cut does not survive.
  cut.clear();
  const std::u32string& t = lines_[caret_line_].text;
  if (static_cast<size_t>(caret_col_) >= t.size()) return;
  open_caret_line();
  std::u32string& text = lines_[caret_line_].text;
  cut = text.substr(static_cast<size_t>(caret_col_));
  text.resize(static_cast<size_t>(caret_col_));
}

// Splits the caret line at the caret: the head keeps the line's flags.
void EditBuffer::split_at_caret() {
  commit();
  EditLine& l = lines_[caret_line_];
  // The caret may lie past the end of the line; the tail is then empty. The insertion below can
  // move the lines in memory, so the reference l must not be used after it.
  size_t col = std::min(static_cast<size_t>(caret_col_), l.text.size());
  EditLine tail{l.text.substr(col), 0};
  l.text.resize(col);
  lines_.insert(lines_.begin() + caret_line_ + 1, std::move(tail));
}

// Appends the next line to the caret line; the caret goes to the join.
void EditBuffer::join_with_next() {
  commit();
  EditLine& l = lines_[caret_line_];
  // Taken before the append, when the length is still that of the upper line: joining "ab" and
  // "cd" puts the caret at column 2, where a later split must cut.
  caret_col_ = static_cast<int32_t>(l.text.size());
  l.text += lines_[caret_line_ + 1].text;
  lines_.erase(lines_.begin() + caret_line_ + 1);
}

void EditBuffer::enter(bool auto_indent) {
  const std::u32string& t = lines_[caret_line_].text;
  size_t lead = t.find_first_not_of(U' ');
  // The indent never exceeds the caret column, and a line of blanks only indents by that column.
  // With "  abcd" and the caret at 4, lead is 2 and so is the indent.
  size_t indent = std::min<size_t>(static_cast<size_t>(caret_col_), lead == std::u32string::npos ? caret_col_ : lead);
  if (!insert_mode()) {
    if (static_cast<size_t>(caret_line_) + 1 >= lines_.size()) insert_empty_line(true);
    else set_caret(caret_line_ + 1, 0);
    if (auto_indent) {
      // Read afresh from the line the caret is now on, as an insertion may have moved the lines
      // and made t invalid.
      const std::u32string& n = lines_[caret_line_].text;
      size_t first = n.find_first_not_of(U' ');
      caret_col_ = static_cast<int32_t>(first == std::u32string::npos ? indent : first);
    }
    return;
  }
  // The split or insertion and the indent blanks become one undo step. For "  abcd" split at 4 the
  // group holds the split and then the text "cd"; undo first takes the blanks off and then joins
  // the lines back.
  group_open();
  bool inside = static_cast<size_t>(caret_col_) < t.size();
  if (inside) {
    split_at_caret();
    UndoRecord r(UndoKind::LineSplit);
    r.line = caret_line_;
    push(std::move(r), true);
    new_change();
    caret_line_++;
    caret_col_ = 0;
  } else {
    commit();
    // The new line goes after the hidden lines of a collapsed block.
    int32_t at = caret_line_ + 1;
    while (static_cast<size_t>(at) < lines_.size() && (lines_[at].flags & 0xFF00)) ++at;
    lines_.insert(lines_.begin() + at, EditLine{});
    UndoRecord r(UndoKind::LinesInserted);
    r.line = at;
    r.column = 1;
    push(std::move(r), true);
    new_change();
    caret_line_ = at;
    caret_col_ = 0;
  }
  if (auto_indent && indent) {
    // Each call types a blank and moves the caret on, so the caret ends at column indent, in front
    // of any split-off tail.
    for (size_t i = 0; i < indent; ++i) type_char(-26);
  }
  group_close();
  modified = true;
}

void EditBuffer::insert_empty_line(bool below) {
  commit();
  // Going one down first makes the insertion below land after the old caret line; otherwise the
  // new line takes its place and pushes it down.
  if (below || !lines_[caret_line_].text.empty()) caret_line_++;
  caret_col_ = 0;
  lines_.insert(lines_.begin() + caret_line_, EditLine{});
  UndoRecord r(UndoKind::LinesInserted);
  r.line = caret_line_;
  r.column = 1;
  push(std::move(r), true);
  new_change();
  // Marking the line open keeps typing on it from pushing a text record.
  open_line_ = caret_line_;  // its undo is its removal
  modified = true;
}

void EditBuffer::delete_lines(int32_t first, int32_t count) {
  int32_t n = static_cast<int32_t>(lines_.size());
  if (first < 0 || first >= n || count <= 0) return;
  // first is already known to be in range, so n - first is at least 1 and first + count cannot
  // pass n.
  count = std::min(count, n - first);
  if (count == n) {
    // The window keeps one empty line: the first line is emptied and the
    // rest removed, one undo step.
    bool was_open = group_open_;
    group_open();
    // Removes n - 1 of n lines, so this inner call takes the ordinary path below and does not come
    // back here. was_open keeps a group that a caller opened from being closed early.
    if (n > 1) delete_lines(1, n - 1);
    replace_line(0, U"");
    if (!was_open) group_close();
    caret_line_ = 0;
    return;
  }
  commit();
  UndoRecord r(UndoKind::LinesDeleted);
  r.line = first;
  for (int32_t i = first; i < first + count; ++i) r.lines.push_back(lines_[i].text);
  lines_.erase(lines_.begin() + first, lines_.begin() + first + count);
  push(std::move(r), true);
  new_change();
  if (caret_line_ >= first + count) caret_line_ -= count;
  else if (caret_line_ >= first) caret_line_ = first;
  caret_line_ = std::clamp<int32_t>(caret_line_, 0, static_cast<int32_t>(lines_.size()) - 1);
  modified = true;
}

void EditBuffer::replace_line(int32_t i, std::u32string text) {
  commit();
  UndoRecord r(UndoKind::LineText);
  r.line = i;
  r.column = i == caret_line_ ? caret_col_ : 0;
  // The old text is moved into the record rather than copied, so it must be taken before the new
  // text is assigned. i is not checked and must be a valid line.
  r.text = std::move(lines_[i].text);
  lines_[i].text = std::move(text);
  push(std::move(r), true);
  new_change();
  modified = true;
}

void EditBuffer::insert_lines(int32_t at, const std::vector<std::u32string>& texts) {
  if (texts.empty()) return;
  commit();
  at = std::clamp<int32_t>(at, 0, static_cast<int32_t>(lines_.size()));
  std::vector<EditLine> add;
  for (const auto& t : texts) add.push_back({t, 0});
  lines_.insert(lines_.begin() + at, add.begin(), add.end());
  UndoRecord r(UndoKind::LinesInserted);
  r.line = at;
  // For this kind column holds the number of lines, which apply uses to find the end of the range
  // to remove.
  r.column = static_cast<int32_t>(texts.size());
  push(std::move(r), true);
  new_change();
  modified = true;
}

void EditBuffer::trim_trailing() {
  commit();
  // The size test keeps one line and also keeps delete_lines away from its branch for removing
  // everything.
  while (lines_.size() > 1 && lines_.back().text.find_first_not_of(U' ') == std::u32string::npos)
    delete_lines(static_cast<int32_t>(lines_.size()) - 1, 1);
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::u32string& t = lines_[i].text;
    size_t end = t.find_last_not_of(U' ');
    // keep is a length: "ab  " has its last non-blank at 1, so 2 characters stay, and a line of
    // blanks keeps 0. Lines already trimmed push no record.
    size_t keep = end == std::u32string::npos ? 0 : end + 1;
    if (keep < t.size()) replace_line(static_cast<int32_t>(i), t.substr(0, keep));
  }
}

void EditBuffer::group_open() {
  if (group_open_) return;
  commit();
  group_open_ = true;
  // The outer chain is set aside so that records pushed from now on gather alone in undo_.
  saved_undo_ = std::move(undo_);
  undo_.clear();
}

void EditBuffer::group_close() {
  if (!group_open_) return;
  group_open_ = false;
  UndoRecord g(UndoKind::Group);
  g.group = std::move(undo_);
  // The outer chain must be back in undo_ before the group is pushed, so that it lands as the
  // newest step on top of the earlier ones.
  undo_ = std::move(saved_undo_);
  saved_undo_.clear();
  push(std::move(g), true);
}

bool EditBuffer::undo(bool undo_chain) {
  commit();
  std::vector<UndoRecord>& from = undo_chain ? undo_ : redo_;
  std::vector<UndoRecord>& to = undo_chain ? redo_ : undo_;
  if (from.empty()) return false;
  // apply pushes straight onto the other chain instead of calling new_change, which would empty
  // the redo chain that undo is filling. It expects a chain that is not empty.
  apply(from, to);
  modified = true;
  return true;
}

// Pops the newest record of `from`, reverses its change and pushes the
// reversal onto `to`.
bool EditBuffer::apply(std::vector<UndoRecord>& from, std::vector<UndoRecord>& to) {
  UndoRecord r = std::move(from.back());
  from.pop_back();
  int32_t n = static_cast<int32_t>(lines_.size());
  switch (r.kind) {
    case UndoKind::LineText: {
      int32_t i = std::clamp<int32_t>(r.line, 0, n - 1);
      // The swap turns the record into its own reversal: it now holds the text just replaced, and
      // the caret column is exchanged in the same way. The line's flags stay.
      std::swap(r.text, lines_[i].text);
      caret_line_ = i;
      int32_t col = r.column;
      r.column = caret_col_;
      caret_col_ = col;
      to.push_back(std::move(r));
      break;
    }
    case UndoKind::LinesInserted: {
      UndoRecord d(UndoKind::LinesDeleted);
      d.line = r.line;
      int32_t end = std::min(n, r.line + r.column);
      // The texts are taken as they are now, so what was typed on an inserted line after its
      // insertion comes back with a redo.
      for (int32_t i = r.line; i < end; ++i) d.lines.push_back(std::move(lines_[i].text));
      lines_.erase(lines_.begin() + r.line, lines_.begin() + end);
      if (lines_.empty()) lines_.push_back({});
      caret_line_ = std::clamp<int32_t>(r.line, 0, static_cast<int32_t>(lines_.size()) - 1);
      caret_col_ = 0;
      to.push_back(std::move(d));
      break;
    }
    case UndoKind::LinesDeleted: {
      int32_t at = std::clamp<int32_t>(r.line, 0, n);
      std::vector<EditLine> add;
      // Records hold texts only, so the lines return with flags 0.
      for (auto& t : r.lines) add.push_back({std::move(t), 0});
      lines_.insert(lines_.begin() + at, add.begin(), add.end());
      UndoRecord ins(UndoKind::LinesInserted);
      ins.line = at;
      ins.column = static_cast<int32_t>(add.size());
      caret_line_ = at;
      caret_col_ = 0;
      to.push_back(std::move(ins));
      break;
    }
    case UndoKind::LinesJoined: {
      caret_line_ = std::clamp<int32_t>(r.line, 0, n - 1);
      caret_col_ = r.column;
      // The caret was just set to the recorded join, which is where the line is cut again; the
      // reversal is a LineSplit on the same line.
      split_at_caret();
      UndoRecord s(UndoKind::LineSplit);
      s.line = caret_line_;
      to.push_back(std::move(s));
      caret_line_++;
      caret_col_ = 0;
      break;
    }
    case UndoKind::LineSplit: {
      caret_line_ = std::clamp<int32_t>(r.line, 0, n - 1);
      if (caret_line_ + 1 < n) join_with_next();
      UndoRecord j(UndoKind::LinesJoined);
      j.line = caret_line_;
      j.column = caret_col_;
      to.push_back(std::move(j));
      break;
    }
    case UndoKind::Group: {
      // The members are reversed newest first; their reversals form the
      // group pushed onto the other chain.
      std::vector<UndoRecord> reversed;
      while (!r.group.empty()) apply(r.group, reversed);
      // For records A, B the loop yields the reversals of B, then A. The next apply pops A's
      // first, so redo repeats the changes in their first order.
      UndoRecord g(UndoKind::Group);
      g.group = std::move(reversed);
      to.push_back(std::move(g));
      break;
    }
    case UndoKind::CaretMark:
      caret_line_ = std::clamp<int32_t>(r.line, 0, n - 1);
      caret_col_ = r.column;
      break;
  }
  caret_line_ = std::clamp<int32_t>(caret_line_, 0, static_cast<int32_t>(lines_.size()) - 1);
  return true;
}

}  // namespace tv::editor
