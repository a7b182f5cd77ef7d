// The screen session (SESSION_MODE=screen, or +s): the session's log fills
// the terminal's second screen. Every prompt, input line and line of output
// is a line of the log; the cursor moves over the whole log, and a line
// typed over becomes a modified line (shown in its own colour) until it is
// run. Enter on the input line runs it; Enter on an earlier line runs the
// modified lines, oldest first, and that line (each copied to the input
// line; the log keeps the lines as they were). Ctrl+Z and Ctrl+Y step back
// and forward through the lines run before; function keys type their ⎕PFKEY
// definitions. The last row shows messages and Ins or Rep.
//
// The log is kept on the host within LOG_SIZE (K, default 800, at least 80):
// the oldest lines go first; a line longer than half of it keeps its first
// half and "…". LOG_FILE (".TLF" added without an extension; "nul", the
// default, is none) is read at the start and written at the end, beside
// the old file and then renamed over it.
//
// Log file: bytes AA 07 02 00, int32 148, int32 line count, then the lines
// newest first, each an int32 type word (t × 0x1000001, t the element type:
// 0 and 7 one byte a character, 8 two, 9 four), an int32 length and the
// characters (little-endian). Version 1 files have no type words (4-byte
// characters).
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tv {

// Starts the screen session on the terminal: the log file is read and the
// session's input and output go through the screen.
void screen_session_start();
bool screen_session_on();
// At the end: the log file is written and the normal screen comes back.
void screen_session_end();

// The log file's lines, newest first. Reading keeps the newest lines that
// fit in budget bytes (a line costs 60 bytes and its characters at four
// bytes each) and gives false with the lines read so far when the file is
// malformed; a missing file is true with no lines.
bool log_file_read(const std::string& path, uint64_t budget, std::vector<std::u32string>* newest_first);
bool log_file_read_bytes(const std::string& bytes, uint64_t budget, std::vector<std::u32string>* newest_first);
// Writes the lines (newest first) beside the file and renames it over it.
bool log_file_write(const std::string& path, const std::vector<std::u32string>& newest_first);
std::string log_file_bytes(const std::vector<std::u32string>& newest_first);

class ScreenLog;
// The session's log as LOG_FILE and LOG_SIZE ask: read at the start (the
// path empty when there is no file), written at the end.
// A key for the session's input line as both screen sessions take it:
// Escape undoes the line's change, a tab types a blank, TC traces the next
// call. Returns the code the line takes.
int32_t session_line_key(int32_t code);
// A screen session ends: output, reading, errors and status go back to the
// line session.
void screen_hooks_clear();
// The start of either screen session: the log read, then the session file
// SESSION_FILE names (at most 256 characters) loaded into ⎕SE; one that
// cannot be loaded leaves the session namespace as it is, without a word.
void session_log_begin(ScreenLog* log, std::string* path);
void session_log_end(const ScreenLog& log, const std::string& path);

// Dropped text as lines: cut at its first zero, split at CR LF, LF or CR,
// each other control character a blank.
std::vector<std::u32string> dropped_lines(const std::u32string& text);

// Texts dropped on frames' cells, each waiting for the event that serves
// it (the event carries the number push gives).
class DropQueue {
 public:
  int push(int row, int col, const std::u32string& text);
  // The lines of drop `number` (dropped_lines) and its cell; drops queued
  // before it whose events were never served go. None: no lines.
  std::vector<std::u32string> take(int number, int* row, int* col);

 private:
  struct Drop {
    int number, row, col;
    std::u32string text;
  };
  std::deque<Drop> q_;
  int next_ = 0;
};

// The screen session's log, its cursor and its keys, apart from the
// terminal (tests drive it directly).
class ScreenLog {
 public:
  struct Line {
    std::u32string text;
    bool modified = false;
    std::u32string edit;  // the modified text
  };
  explicit ScreenLog(uint64_t budget = 819200) : budget_(budget) {}

  // Output: characters at the end of the newest line; CR or LF ends it.
  void output(char32_t c);
  // The prompt was written: the newest line becomes the input line, the
  // cursor at its end.
  void begin_input();
  // A key. Returns 1 when a line is to run (line()), 0 otherwise.
  int key(int32_t code);
  const std::u32string& line() const { return run_; }
  // A line entered as if typed on the input line (a command of a menu).
  void submit(const std::u32string& text) { run_line(text); }
  // Lines queued by Enter on an earlier line, to run next.
  bool next_queued(std::u32string* line);

  size_t count() const { return lines_.size(); }
  const Line& at(size_t i) const { return lines_[i]; }
  // The text a line shows (its modification when it has one).
  const std::u32string& shown(size_t i) const { return lines_[i].modified ? lines_[i].edit : lines_[i].text; }
  size_t cursor_line() const { return cur_; }
  // The newest line is still being written (a prompt, or output).
  bool line_open() const { return open_; }
  size_t cursor_col() const { return col_; }
  bool insert_mode() const { return insert_; }
  const std::u32string& message() const { return message_; }
  void set_message(const std::u32string& m) { message_ = m; }
  // Lines read from a log file (newest first) go before everything.
  void load(const std::vector<std::u32string>& newest_first);
  // Another log in place of this one (an opened log file, or none for a new
  // log): every line, modification, queued line and the selection go; the
  // history stays. The new lines are before this session's first line, and
  // the input line is begun afresh by the caller.
  void replace_lines(const std::vector<std::u32string>& newest_first);
  // The lines to write to the log file, newest first (an empty newest line
  // is left out).
  std::vector<std::u32string> newest_first() const;
  void add_history(const std::u32string& line);
  // Moves the cursor to the next (forward: newer) or previous occurrence of
  // the text from the cursor, wrapping round the log; false when none.
  bool find(const std::u32string& text, bool forward);
  // The name under the cursor (a dotted name, ⎕ names too), or empty.
  std::u32string name_at_cursor() const;
  // Output that comes while a line is read (a GUI callback at the prompt)
  // goes above the input line: hold_input takes the line away with the
  // cursor, resume_input puts it back after the output. held is false when
  // no line was open.
  struct HeldInput {
    Line line;
    bool held = false, newest = false;
    size_t cur = 0, col = 0;
  };
  HeldInput hold_input();
  void resume_input(const HeldInput& h);
  // After an error or interrupt: every modification is dropped and the
  // lines still queued do not run.
  void reset_after_error();
  // The first line of this session (after the lines of the log file).
  size_t session_start() const { return start_; }
  // The selection: from its anchor to the cursor, over the texts shown
  // (none: false). Shift with the arrows, Home and End extends it; another
  // move clears it. CP copies it to the clipboard; CT copies it and deletes
  // it, DH deletes it: the lines become modified lines. PT pastes the
  // clipboard at the cursor: the first line into the cursor line, each
  // further one as a new modified line below it (so Enter runs them all),
  // the rest of the cursor line after the last.
  //
  // A block selection (Shift+Alt with the arrows, or a drag with Alt held)
  // covers the same columns of every line from the anchor's line to the
  // cursor's: selection() then gives its first and last line and its left
  // and right column. Copied, it is a block: each line of it padded to its
  // width, pasted at the same column on the lines down from the cursor (new
  // modified lines above the input line when it runs past the newest);
  // deleted, those columns go from each line (as modifications).
  bool selection(size_t* first_line, size_t* first_col, size_t* last_line, size_t* last_col) const;
  bool selection_block() const { return sel_ && block_; }
  // Whether a character place lies in the selection.
  bool selected_at(size_t line, size_t col) const;
  std::vector<std::u32string> selected_texts() const;
  // A drag of the mouse: the selection runs from where the button went down
  // to the cursor, now at (line, col); a block one when block.
  void select_to(size_t anchor_line, size_t anchor_col, size_t line, size_t col, bool block);
  // A drop of the selection dragged to (line, col): a copy of it goes in
  // there (the log keeps the lines it came from as they are; the lines that
  // get it become modified lines) and becomes the selection. False, and
  // nothing changes, without a selection or for a place inside it.
  bool drop(size_t line, size_t col);
  // Every occurrence of `find` in the lines shown replaced by `with`: each
  // line changed becomes a modified line (the input line changes in place).
  // Returns how many were replaced.
  size_t replace_all(const std::u32string& find, const std::u32string& with);
  // A mouse click: the cursor to that line (when there is one) and column.
  void place(size_t line, size_t col);
  // Text dropped from another program at (line, col): its lines go in there
  // as a paste does, the cursor after them. False, and nothing changes,
  // without lines or for a line the log does not have.
  bool insert_at(size_t line, size_t col, const std::vector<std::u32string>& texts);
  // DK: the cursor line leaves the log for good, unless it is the newest
  // line, the only one, or a modified line; false when nothing went.
  bool delete_line();
  // Sideways scrolling: the first column shown, for a view `cols` wide that
  // keeps the cursor in it. LS and RS scroll by a quarter of the width, at
  // most to the end of the widest line, taking the cursor along.
  size_t left() const { return left_; }
  void set_width(size_t cols);

 private:
  Line& L(size_t i) { return lines_[i]; }
  std::u32string& editable(size_t i);
  void shed();
  void finish_line();
  void run_line(const std::u32string& text);
  void delete_selected();
  void paste(const std::vector<std::u32string>& texts, bool block = false);
  void paste_block(const std::vector<std::u32string>& texts);
  std::deque<Line> lines_;
  std::deque<std::u32string> queue_;
  std::vector<std::u32string> history_;
  size_t hist_ = 0;  // history position (history_.size(): the fresh line)
  uint64_t budget_;
  uint64_t used_ = 0;
  size_t cur_ = 0, col_ = 0;
  size_t ocol_ = 0;  // the output's column in the newest line
  size_t start_ = 0;
  size_t left_ = 0, width_ = 80;
  bool sel_ = false;
  bool block_ = false;  // the selection is a block
  size_t sel_line_ = 0, sel_col_ = 0;  // the selection's anchor
  std::vector<std::u32string> block_clip_;  // the block last copied
  bool insert_ = true;
  bool open_ = false;  // the newest line is still being written
  std::u32string run_, message_;
};

// The log starts again with these lines (newest first) and a fresh input
// line: the prompt stays, what was typed goes.
void start_log(ScreenLog& log, const std::vector<std::u32string>& newest_first);

}  // namespace tv
