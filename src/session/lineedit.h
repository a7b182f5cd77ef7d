// The terminal's line editor: the session line is edited key by key in the
// terminal's character mode, with a history of the lines entered. The
// editor is a state machine over key codes; what it writes to the terminal
// is collected in out() for the caller to send.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include "platform/utf8.h"
#include "base/keydecode.h"

namespace tv {

enum EditResult : int { EDIT_MORE = 0, EDIT_ENTER = 1, EDIT_INTERRUPT = 2, EDIT_EOF = 3 };

class LineEditor : public KeyDecoder {
 public:
  explicit LineEditor(size_t history_max = 500) : history_max_(history_max) {}

  // Start a line: the text already on the screen (the prompt's blanks are
  // part of the line) with the cursor at its end. fixed is the number of
  // leading characters a Ctrl-D test treats as the prompt.
  void begin(const std::u32string& text, size_t fixed);
  // The terminal's width: a longer line scrolls sideways within it, so
  // that every redraw stays on the line's own row.
  void set_width(size_t columns) { width_ = columns < 8 ? 8 : columns; }
  // One key code (a character, or an input code of base/keys.h).
  int key(int32_t code);
  // Terminal byte decoding: escape sequences and UTF-8 become key codes.
  // Returns a key code, or IC_NONE while a sequence is incomplete.
  int32_t decode_byte(int byte) override;
  // An escape sequence is begun and waits for its next byte.
  bool sequence_pending() const override { return !seq_.empty(); }
  // No byte followed in time: the begun sequence was a key of its own (ESC
  // [ alone is Alt+[). Its code, or IC_NONE.
  int32_t flush_sequence() override;

  const std::u32string& line() const { return line_; }
  // The line was entered with the trace key (Ctrl-T).
  bool trace_requested() const { return traced_; }
  size_t cursor() const { return cursor_; }
  // The bytes to write to the terminal since the last call.
  std::string take_out();

  void history_add(const std::u32string& line);
  const std::deque<std::u32string>& history() const { return history_; }

 private:
  void redraw();
  void set_line(const std::u32string& s);

  std::u32string line_;
  size_t cursor_ = 0;
  bool traced_ = false;
  size_t fixed_ = 0;
  size_t width_ = 80;
  size_t scroll_ = 0;  // the first character shown: the line scrolls sideways
  std::string out_;
  std::deque<std::u32string> history_;
  size_t history_max_;
  size_t history_pos_ = 0;  // == history_.size(): the line being typed
  std::u32string pending_;  // the line being typed while history is browsed
  // Decoder state.
  std::string seq_;
  int utf8_need_ = 0;
  uint32_t utf8_acc_ = 0;
};

// The key Escape and then the byte give the line editor: what the terminal
// decoders take an Alt-prefixed byte for (installed as g_alt_key).
int32_t line_editor_alt_key(int byte);

}  // namespace tv
