// The character screen: a buffer of cells (a character and a packed display
// attribute) and its refresh to a terminal. The full-screen forms (⎕SM,
// ⎕SR) draw through it; session and editor windows keep images of their own
// and show them through the same refresh.
//
// - An Image is a read-only view {rows, cols, cells} of row-major cells; the
//   ⎕SM buffer in the workspace is one, a Buffer on the host is another.
//   Nothing here allocates in the workspace, so a view into it stays valid
//   for the length of one call.
// - show_screen brings a terminal from one image to another: rows that
//   moved are scrolled into place (scroll region), then only the cells that
//   differ are written, the cursor moved only over gaps that cost more than
//   writing them again, attributes sent only when they change. The bytes
//   collect in a TermOut for the caller to send (tests count them).
// - Output uses the terminal description's strings when it is given one
//   (cup, csr with ind/ri or indn/rin, clear, sgr0 bold smul blink rev,
//   setaf/setab, civis cnorm Ss), else plain ANSI (CUP, DECSTBM, SU/SD,
//   SGR). Colours: truecolour, or the nearest of the 256, 16 or 8 colours
//   the terminal has. Control characters never reach the terminal: they
//   are shown as blanks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/term.h"

namespace tv::screen {

// Packed attribute word: byte 0 the video mode, byte 1 the foreground colour
// number, byte 2 the background colour number, byte 3 zero.
struct Cell {
  char32_t ch;
  uint32_t attr;
};
inline bool operator==(const Cell& a, const Cell& b) { return a.ch == b.ch && a.attr == b.attr; }
inline bool operator!=(const Cell& a, const Cell& b) { return !(a == b); }
constexpr Cell kBlank{U' ', 0};

// An attribute value (mode + 256 × background + 65536 × foreground) packed.
inline uint32_t attr_pack(int64_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  return (v & 0xFF) | ((v >> 16) & 0xFF) << 8 | ((v >> 8) & 0xFF) << 16;
}
inline uint32_t attr_mode(uint32_t a) { return a & 0xFF; }
inline uint32_t attr_fg(uint32_t a) { return (a >> 8) & 0xFF; }
inline uint32_t attr_bg(uint32_t a) { return (a >> 16) & 0xFF; }
// A cell of a link (byte 3): a run of such cells is written as an OSC 8
// link to the address its characters spell (a URL, session/urls.h).
constexpr uint32_t ATTR_LINK = 0x01000000;
// Video-mode bits shown: 1 bold, 2 underline, 4 reverse, 8 blink.
constexpr uint32_t MODE_BOLD = 1, MODE_UNDERLINE = 2, MODE_REVERSE = 4, MODE_BLINK = 8;
// Whether a blank of this attribute looks different from a plain blank.
inline bool blank_visible(uint32_t a) {
  return (attr_mode(a) & (MODE_UNDERLINE | MODE_REVERSE)) || attr_bg(a) != 0;
}
// Two cells look the same on the terminal.
inline bool cells_look_same(const Cell& a, const Cell& b) {
  if (a == b) return true;
  return a.ch == U' ' && b.ch == U' ' && !blank_visible(a.attr) && !blank_visible(b.attr);
}

struct Image {
  int rows = 0, cols = 0;
  const Cell* cells = nullptr;
  const Cell* row(int r) const { return cells + static_cast<size_t>(r) * static_cast<size_t>(cols); }
};

// A host-side screen buffer.
class Buffer {
 public:
  Buffer() = default;
  Buffer(int rows, int cols) { resize(rows, cols); }
  // Keeps the rows and columns that fit; new cells are blank.
  void resize(int rows, int cols);
  void clear() { cells_.assign(cells_.size(), kBlank); }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  Cell& at(int r, int c) { return cells_[static_cast<size_t>(r) * static_cast<size_t>(cols_) + static_cast<size_t>(c)]; }
  const Cell& at(int r, int c) const { return cells_[static_cast<size_t>(r) * static_cast<size_t>(cols_) + static_cast<size_t>(c)]; }
  Cell* data() { return cells_.data(); }
  Image view() const { return {rows_, cols_, cells_.data()}; }
  void assign(Image img);
  // Every cell of the rectangle (inclusive, clipped) becomes c.
  void fill(int top, int left, int bottom, int right, Cell c);
  // Every cell of the rectangle takes the attribute, keeping its character.
  void recolour(int top, int left, int bottom, int right, uint32_t attr);

 private:
  int rows_ = 0, cols_ = 0;
  std::vector<Cell> cells_;
};

// What the terminal can do.
struct TermCaps {
  bool truecolor = false;  // SGR 38;2 / 48;2
  int colors = 256;        // 256, 16 or 8 when not truecolor
  bool scroll_region = true;
  // The terminal's description (null: ANSI); it outlives the TermOut.
  const platform::TermStrings* ti = nullptr;
};

// The built-in colour rows: the RGB triple of colour number n as a
// foreground (C n) or background (B n); false when the row is not defined.
bool colour_rgb(bool background, uint32_t n, uint8_t rgb[3]);

// The bytes for a terminal, with what is known of its cursor and attribute.
class TermOut {
 public:
  explicit TermOut(TermCaps caps = {}) : caps_(caps) {}
  std::string& bytes() { return out_; }
  std::string take() {
    std::string s;
    s.swap(out_);
    return s;
  }
  const TermCaps& caps() const { return caps_; }
  // Forget what the terminal shows (after output of another kind).
  void forget() {
    row_ = col_ = -1;
    attr_known_ = false;
  }
  void move(int row, int col);
  void set_attr(uint32_t attr);
  // A character at the cursor, which moves right.
  void put(char32_t ch);
  // The cursor moved n columns by characters written into bytes() directly.
  void advance(int n) {
    if (col_ >= 0) col_ += n;
    if (width_ > 0 && col_ >= width_) row_ = col_ = -1;
  }
  void clear_screen();
  // Scroll rows top..bottom by n (> 0: contents move up; < 0: down). The
  // rows uncovered are blank in the normal attribute.
  void scroll(int top, int bottom, int n, int screen_rows);
  int row() const { return row_; }
  int col() const { return col_; }
  // Cursor shape: 0 hidden, 1 normal (overtype), 2 insert.
  void cursor_style(int style);
  void set_width(int cols) { width_ = cols; }
  // The translate table's bytes for a character (mode 0), or null; and
  // whether a table gives any character bytes of its own.
  const std::string* translated(char32_t ch) const;
  bool translating() const;

 private:
  void set_attr_described(uint32_t attr);
  void append_ansi_colours(std::string& out, uint32_t attr) const;
  TermCaps caps_;
  std::string out_;
  int row_ = -1, col_ = -1;
  uint32_t attr_ = 0;
  bool attr_known_ = false;
  int width_ = 0;
  int style_ = -1;
};

// Bring the terminal from old to new (images of one size).
void show_screen(TermOut& t, Image old_img, Image new_img);
// Clear the terminal and write the whole image.
void redraw_all(TermOut& t, Image img);

// A run of cells sharing one attribute, for a window painter: from (row,
// col), at most max cells (at most 4095). Rows beyond the image give blanks.
struct CellRun {
  uint8_t fg[3] = {0, 0, 0}, bg[3] = {0, 0, 0};
  uint32_t attr = 0;
  std::u32string chars;
};
bool cell_run(Image img, int col, int row, int max, CellRun* out);

}  // namespace tv::screen
