#include "session/lineedit.h"

#include <algorithm>

#include "editor/buffer.h"
#include "platform/keymap.h"
#include "gui/charkeys.h"
#include "base/keys.h"

namespace tv {


void LineEditor::begin(const std::u32string& text, size_t fixed) {
  line_ = text;
  cursor_ = text.size();
  scroll_ = 0;
  fixed_ = fixed;
  traced_ = false;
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
    case IC_TC:
    case IC_ER:
      traced_ = code == IC_TC;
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
        --cursor_;
        if (editor::EditBuffer::insert_mode()) line_.erase(cursor_, 1);
        else line_[cursor_] = U' ';  // overstrike keeps the length
        redraw();
      }
      return EDIT_MORE;
    case IC_IN:  // Insert: insert or overstrike typing, for the session and the editor alike
      editor::EditBuffer::insert_mode() = !editor::EditBuffer::insert_mode();
      return EDIT_MORE;
    case -24:  // II: a blank at the cursor, which stays
      line_.insert(cursor_, 1, U' ');
      redraw();
      return EDIT_MORE;
    case IC_RW:  // past blanks, then past name characters
      while (cursor_ < line_.size() && line_[cursor_] == U' ') ++cursor_;
      while (cursor_ < line_.size() && line_[cursor_] != U' ') ++cursor_;
      redraw();
      return EDIT_MORE;
    case IC_LW:
      while (cursor_ > 0 && line_[cursor_ - 1] == U' ') --cursor_;
      while (cursor_ > 0 && line_[cursor_ - 1] != U' ') --cursor_;
      redraw();
      return EDIT_MORE;
    case IC_PT: {  // the cut text back at the cursor
      const std::u32string& cut = editor::EditBuffer::cut_buffer();
      if (editor::EditBuffer::insert_mode()) {
        line_.insert(cursor_, cut);
      } else {
        if (line_.size() < cursor_ + cut.size()) line_.resize(cursor_ + cut.size(), U' ');
        line_.replace(cursor_, cut.size(), cut);
      }
      cursor_ += cut.size();
      redraw();
      return EDIT_MORE;
    }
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
    case IC_LL: {
      // The first character typed: past the prompt's blanks.
      size_t first = line_.find_first_not_of(U' ');
      cursor_ = first == std::u32string::npos ? std::min(fixed_, line_.size()) : first;
      redraw();
      return EDIT_MORE;
    }
    case IC_EN:
    case IC_RL:
      cursor_ = line_.size();
      redraw();
      return EDIT_MORE;
    case IC_CT:  // the rest of the line, all of it, to the cut buffer
      editor::EditBuffer::cut_buffer() = cursor_ < line_.size() ? line_.substr(cursor_) : U"";
      line_.erase(std::min(cursor_, line_.size()));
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
    case IC_HT:
      do {
        if (cursor_ == line_.size()) line_ += U' ';
        ++cursor_;
      } while (cursor_ % 8);
      redraw();
      return EDIT_MORE;
    default:
      if (code < 32) return EDIT_MORE;  // other keyboard functions and controls do nothing here
      if (!editor::EditBuffer::insert_mode() && cursor_ < line_.size())
        line_[cursor_++] = static_cast<char32_t>(code);
      else
        line_.insert(cursor_++, 1, static_cast<char32_t>(code));
      redraw();
      return EDIT_MORE;
  }
}

namespace {

namespace pk = platform;

// The input code of a key from the shortcut table; nothing for a key that
// has no row.
int32_t shortcut(int vk, int mods) {
  int32_t code = shortcut_code_for_key(vk, mods);
  return code == IC_ILLEGAL ? IC_NONE : code;
}

// The body of an escape sequence after ESC [ or ESC O: a cursor or editing
// key, with xterm's modifier parameter (1 + Shift 1, Alt 2, Ctrl 4).
int32_t sequence_key(const std::string& body) {
  char final = body.back();
  int params[2] = {0, 0}, n = 0;
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    char c = body[i];
    if (c == ';') {
      if (++n > 1) return IC_NONE;
    } else if (c >= '0' && c <= '9') {
      params[n] = params[n] * 10 + (c - '0');
      if (params[n] > 1000) return IC_NONE;
    } else {
      return IC_NONE;
    }
  }
  int m = params[1] > 1 ? params[1] - 1 : 0;
  int mods = (m & 1 ? pk::KEY_SHIFT : 0) | (m & 2 ? pk::KEY_ALT : 0) | (m & 4 ? pk::KEY_CTRL : 0);
  int vk = 0;
  switch (final) {
    case 'A': vk = pk::VK_UP; break;
    case 'B': vk = pk::VK_DOWN; break;
    case 'C': vk = pk::VK_RIGHT; break;
    case 'D': vk = pk::VK_LEFT; break;
    case 'H': vk = pk::VK_HOME; break;
    case 'F': vk = pk::VK_END; break;
    case '~':
      switch (params[0]) {
        case 1: case 7: vk = pk::VK_HOME; break;
        case 4: case 8: vk = pk::VK_END; break;
        case 2: vk = pk::VK_INSERT; break;
        case 3: vk = pk::VK_DELETE; break;
        case 5: vk = pk::VK_PRIOR; break;
        case 6: vk = pk::VK_NEXT; break;
        default: return IC_NONE;
      }
      break;
    default:
      return IC_NONE;
  }
  return shortcut(vk, mods);
}

// Alt with a key: the terminal sends ESC and the key's character (a control
// character for Ctrl+Alt with a letter). It types what the character keys
// give it.
int32_t alt_key(int byte) {
  int vk, mods;
  if (byte >= 1 && byte <= 26) {
    vk = 'A' + byte - 1;
    mods = pk::KEY_CTRL;
  } else if (!pk::us_key_for_char(byte, &vk, &mods)) {
    return IC_NONE;
  }
  char32_t ch = char_for_key(vk, mods | pk::KEY_ALT);
  return ch ? static_cast<int32_t>(ch) : IC_NONE;
}

}  // namespace

int32_t LineEditor::flush_sequence() {
  std::string s;
  s.swap(seq_);
  // ESC [ and ESC O with nothing after them were Alt+[ and Alt+O.
  return s.size() == 2 ? alt_key(static_cast<unsigned char>(s[1])) : IC_NONE;
}

int32_t LineEditor::decode_byte(int byte) {
  if (!seq_.empty()) {
    seq_ += static_cast<char>(byte);
    // ESC [ ... final byte (0x40..0x7E), or ESC O letter.
    if (seq_.size() == 2) {
      if (byte == '[' || byte == 'O') return IC_NONE;
      seq_.clear();
      if (byte >= 0x80) return decode_byte(byte);  // Alt with a non-ASCII key: the character
      return alt_key(byte);
    }
    if (byte < 0x40 || byte > 0x7E) {
      if (seq_.size() > 16) seq_.clear();  // not a sequence of ours
      return IC_NONE;
    }
    std::string s;
    s.swap(seq_);
    return sequence_key(s.substr(2));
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
    case 13: case 10: return shortcut(pk::VK_RETURN, 0);
    case 3: return shortcut('C', pk::KEY_CTRL);
    case 127: case 8: return shortcut(pk::VK_BACK, 0);
    case 9: return shortcut(pk::VK_TAB, 0);
    // The terminal's own line-editing keys.
    case 1: return IC_ST;
    case 5: return IC_EN;
    case 2: return IC_LC;
    case 6: return IC_RC;
    case 16: return IC_UC;
    case 14: return IC_DC;
    case 11: return IC_CT;
    case 20: return IC_TC;
    case 4: return 4;
    default: return byte;
  }
}

int32_t line_editor_alt_key(int byte) {
  LineEditor e;
  e.decode_byte(27);
  return e.decode_byte(byte);
}

}  // namespace tv
