// The edit buffer: the lines of an edit or tracer window, its caret, the
// line open for typing, and the undo and redo chains.
//
// The buffer is native state of the editor: the workspace holds none of it,
// so nothing here may be touched by a compaction. Lines are 32-bit texts of
// any length (tabs and U+0000 included).
//
// Undo model. A change pushes onto the undo chain one record that says how
// to reverse it; undoing pops the newest record, reverses the change and
// pushes the reversal onto the redo chain, and redoing is the same with the
// chains exchanged. Typing on a line records the line's text once, when the
// line is opened (the first change after the caret came to it), so that one
// undo step restores a whole line of typing. Compound commands collect
// their records in one group, undone as one step; only one group is open at
// a time, so groups nest at most one level (a group's reversal is itself a
// group of plain records) and applying them never recurses further.
//
// Invariants: there is always at least one line; 0 ≤ caret line < line
// count; the caret column may lie past the end of its line (overstrike
// typing pads with blanks); open_line is -1 or the caret line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::editor {

enum class UndoKind : uint8_t {
  LineText,       // line's earlier text, line, caret column
  LinesInserted,  // first inserted line, count
  LinesDeleted,   // the removed lines, where they stood
  LinesJoined,    // line that received the next one, column where it begins
  LineSplit,      // line that was split (its tail is the next line)
  Group,          // records, oldest first
  CaretMark,      // line, column of the caret before a jump
};

struct UndoRecord {
  explicit UndoRecord(UndoKind k) : kind(k) {}
  UndoKind kind;
  int32_t line = 0;
  int32_t column = 0;  // caret column, or join column, or count
  std::u32string text;
  std::vector<std::u32string> lines;
  std::vector<UndoRecord> group;
};

// Line flags: stop, trace and monitor marks in bits 0-2 (as the line words
// of a function), the fold state above.
struct EditLine {
  std::u32string text;
  uint32_t flags = 0;
};

class EditBuffer {
 public:
  EditBuffer() { lines_.push_back({}); }

  // Replaces every line; the caret goes to (0, 0); both chains released.
  void set_lines(std::vector<std::u32string> texts);
  std::vector<std::u32string> texts() const;

  size_t line_count() const { return lines_.size(); }
  const std::u32string& line(size_t i) const { return lines_[i].text; }
  uint32_t& flags(size_t i) { return lines_[i].flags; }
  int32_t caret_line() const { return caret_line_; }
  int32_t caret_column() const { return caret_col_; }
  // Moves the caret (clamped to the lines; the column to 0 or more). A move
  // to another line commits the open line.
  void set_caret(int32_t line, int32_t column);

  // Insert (true, the default) or overstrike typing: one flag for every
  // window, as the session's line shares it.
  static bool& insert_mode();

  // Types one character at the caret (the code DP, -26, a blank without
  // composition); in overstrike mode a pair with a composite in the
  // overstrike table becomes that character.
  void type_char(int32_t code);
  // Deletes the character at the caret (nothing past the end).
  void delete_char();
  // Backspace: the character before the caret; at column 0 in insert mode
  // joins the line to the one above. False when nothing changed.
  bool backspace();
  // Cuts the line from the caret to its end into the cut buffer (all of
  // it, however long).
  void cut_tail();
  static std::u32string& cut_buffer();
  // New line: splits at the caret (or inserts an empty line after it at the
  // end), indenting by the caret line's leading blanks when auto_indent.
  void enter(bool auto_indent);
  // An empty line after the caret line (before it when the caret line is
  // empty and !below); the caret goes to it.
  void insert_empty_line(bool below);
  // Removes lines [first, first+count); one empty line is left when none
  // remain.
  void delete_lines(int32_t first, int32_t count);
  // Replaces line i's text as one undo step (the caret line keeps its place).
  void replace_line(int32_t i, std::u32string text);
  // Inserts lines before line `at` (one undo record).
  void insert_lines(int32_t at, const std::vector<std::u32string>& texts);

  // Removes trailing empty lines (keeping one) and trailing blanks of every
  // line, each change with its undo record.
  void trim_trailing();

  // Undo (true) or redo (false) one step: false when the chain was empty.
  bool undo(bool undo_chain);
  bool can_undo() const { return !undo_.empty(); }
  bool can_redo() const { return !redo_.empty(); }
  void release_chains() {
    undo_.clear();
    redo_.clear();
  }
  // Collects the records of a compound command into one undo step.
  void group_open();
  void group_close();

  // The open line becomes part of the buffer (no undo record is written:
  // its text was recorded when it was opened).
  void commit() { open_line_ = -1; }
  // A change happened since the window was opened (or last fixed).
  bool modified = false;

 private:
  void open_caret_line();
  void push(UndoRecord r, bool undo_chain);
  void new_change() { redo_.clear(); }
  bool apply(std::vector<UndoRecord>& from, std::vector<UndoRecord>& to);
  void split_at_caret();
  void join_with_next();

  std::vector<EditLine> lines_;
  int32_t caret_line_ = 0, caret_col_ = 0;
  int32_t open_line_ = -1;
  std::vector<UndoRecord> undo_, redo_;  // newest last
  std::vector<UndoRecord> saved_undo_;   // the chain outside an open group
  bool group_open_ = false;
};

}  // namespace tv::editor
