#include "session/lineedit.h"

#include <algorithm>

#include "session/keys.h"

namespace tv {


void LineEditor::begin(const std::u32string& text, size_t fixed) {
  line_ = text;
  cursor_ = text.size();
  scroll_ = 0;
  fixed_ = fixed;
  history_pos_ = history_.size();
  pending_.clear();
  seq_.clear();
  utf8_need_ = 0;
}

std::string LineEditor::take_out() {
  std::string s;
  s.swap(out_);
  return s;
}

// Rewrite the line's row from its first column and put the cursor back in
// place. A line wider than the terminal shows the part around the cursor
// (the last column is kept for the cursor), so the row never wraps.
void LineEditor::redraw() {
  size_t shown = width_ - 1;
  if (line_.size() <= shown) {
    scroll_ = 0;
  } else if (cursor_ < scroll_ || cursor_ >= scroll_ + shown) {
    // Centre the cursor, so it has room to move both ways.
    size_t half = shown / 2;
    scroll_ = cursor_ > half ? cursor_ - half : 0;
  }
  out_ += "\r";
  size_t end = std::min(line_.size(), scroll_ + shown);
  for (size_t i = scroll_; i < end; ++i) utf8_append(out_, line_[i]);
  out_ += "\x1b[K";
  size_t back = end - cursor_;
  if (back) out_ += "\x1b[" + std::to_string(back) + "D";
}

void LineEditor::set_line(const std::u32string& s) {
  line_ = s;
  cursor_ = s.size();
  redraw();
}

void LineEditor::history_add(const std::u32string& line) {
  if (line.find_first_not_of(U' ') == std::u32string::npos) return;
  if (!history_.empty() && history_.back() == line) return;
  history_.push_back(line);
  while (history_.size() > history_max_) history_.pop_front();
}

int LineEditor::key(int32_t code) {
  switch (code) {
    case IC_NONE:
      return EDIT_MORE;
    case IC_ER:
      if (cursor_ != line_.size()) {
        cursor_ = line_.size();
        redraw();
      }
      out_ += "\r\n";
      history_add(line_);
      return EDIT_ENTER;
    case IC_WI:
    case IC_SI:
      out_ += "\r\n";
      return EDIT_INTERRUPT;
    case 4:  // Ctrl-D: the end of input on an empty line, else delete
      if (line_.find_first_not_of(U' ', 0) == std::u32string::npos || line_.size() <= fixed_) {
        // The report of the end of input follows on the prompt's line, as
        // with redirected input.
        return EDIT_EOF;
      }
      [[fallthrough]];
    case IC_DI:
      if (cursor_ < line_.size()) {
        line_.erase(cursor_, 1);
        redraw();
      }
      return EDIT_MORE;
    case IC_DB:
      if (cursor_ > 0) {
        line_.erase(--cursor_, 1);
        redraw();
      }
      return EDIT_MORE;
    case IC_LC:
      if (cursor_ > 0) {
        --cursor_;
        redraw();
      }
      return EDIT_MORE;
    case IC_RC:
      if (cursor_ < line_.size()) {
        ++cursor_;
        redraw();
      }
      return EDIT_MORE;
    case IC_ST:
      cursor_ = 0;
      redraw();
      return EDIT_MORE;
    case IC_EN:
      cursor_ = line_.size();
      redraw();
      return EDIT_MORE;
    case IC_CT:
      line_.erase(cursor_);
      redraw();
      return EDIT_MORE;
    case IC_UC:
      if (history_pos_ == 0) return EDIT_MORE;
      if (history_pos_ == history_.size()) pending_ = line_;
      set_line(history_[--history_pos_]);
      return EDIT_MORE;
    case IC_DC:
      if (history_pos_ >= history_.size()) return EDIT_MORE;
      ++history_pos_;
      set_line(history_pos_ == history_.size() ? pending_ : history_[history_pos_]);
      return EDIT_MORE;
    case IC_TB:
      do {
        if (cursor_ == line_.size()) line_ += U' ';
        ++cursor_;
      } while (cursor_ % 8);
      redraw();
      return EDIT_MORE;
    default:
      if (code < 32) return EDIT_MORE;  // other keyboard functions and controls do nothing here
      line_.insert(cursor_++, 1, static_cast<char32_t>(code));
      redraw();
      return EDIT_MORE;
  }
}

int32_t LineEditor::decode_byte(int byte) {
  if (!seq_.empty()) {
    seq_ += static_cast<char>(byte);
    // ESC [ ... final byte (0x40..0x7E), or ESC O letter.
    if (seq_.size() == 2) {
      if (byte == '[' || byte == 'O') return IC_NONE;
      seq_.clear();
      return IC_NONE;  // Alt+key: ignored
    }
    if (byte < 0x40 || byte > 0x7E) return IC_NONE;
    std::string s;
    s.swap(seq_);
    std::string body = s.substr(2);
    if (body == "A") return IC_UC;
    if (body == "B") return IC_DC;
    if (body == "C") return IC_RC;
    if (body == "D") return IC_LC;
    if (body == "H" || body == "1~" || body == "7~") return IC_ST;
    if (body == "F" || body == "4~" || body == "8~") return IC_EN;
    if (body == "3~") return IC_DI;
    return IC_NONE;
  }
  if (utf8_need_) {
    if ((byte & 0xC0) != 0x80) {
      utf8_need_ = 0;
      return 0xFFFD;
    }
    utf8_acc_ = utf8_acc_ << 6 | (byte & 0x3F);
    if (--utf8_need_) return IC_NONE;
    return static_cast<int32_t>(utf8_acc_);
  }
  if (byte >= 0xC0) {
    utf8_need_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    utf8_acc_ = static_cast<uint32_t>(byte) & (0x3Fu >> utf8_need_);
    return IC_NONE;
  }
  switch (byte) {
    case 27: seq_ = "\x1b"; return IC_NONE;
    case 13: case 10: return IC_ER;
    case 3: return IC_WI;
    case 127: case 8: return IC_DB;
    case 1: return IC_ST;
    case 5: return IC_EN;
    case 2: return IC_LC;
    case 6: return IC_RC;
    case 16: return IC_UC;
    case 14: return IC_DC;
    case 11: return IC_CT;
    case 9: return IC_TB;
    case 4: return 4;
    default: return byte;
  }
}

}  // namespace tv
