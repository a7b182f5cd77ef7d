/*
 * Holds a grid of character cells in host memory and turns the difference between two such grids
 * into terminal bytes. show_screen compares the old image with the new, scrolls a moved block when
 * that pays, and passes each row that still differs to diff_row, which picks spans for write_cells
 * to send through a TermOut. The TermOut remembers cursor, attribute and cursor style so that
 * settings already in force are not sent again; that memory must match the real terminal, so
 * forget() is needed after any other output. Colour numbers become RGB through colour_rgb, which
 * the translate table can override, and are then reduced to what the terminal can show.
 */
#include "screen/buffer.h"
#include "screen/translate.h"

#include <algorithm>
#include <cstring>

#include "platform/utf8.h"

namespace tv::screen {

// ---------------------------------------------------------------- the buffer

void Buffer::resize(int rows, int cols) {
  if (rows < 0) rows = 0;
  if (cols < 0) cols = 0;
  // The new grid is built apart from the old because at() still indexes cells_ by the old cols_;
  // cells_, rows_ and cols_ change only once the copy is done.
  std::vector<Cell> n(static_cast<size_t>(rows) * static_cast<size_t>(cols), kBlank);
  int kr = std::min(rows, rows_), kc = std::min(cols, cols_);
  for (int r = 0; r < kr; ++r)
    for (int c = 0; c < kc; ++c) {
      Cell x = at(r, c);
      // A zero character in a kept cell becomes a space; its attribute stays.
      if (x.ch == 0) x.ch = U' ';
      n[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)] = x;
    }
  cells_.swap(n);
  rows_ = rows;
  cols_ = cols;
}

// Copies the cells, so the buffer does not depend on the image's storage afterwards.
void Buffer::assign(Image img) {
  rows_ = img.rows;
  cols_ = img.cols;
  cells_.assign(img.cells, img.cells + static_cast<size_t>(img.rows) * static_cast<size_t>(img.cols));
}

// Clipping can leave top above bottom or left beyond right; the loops then do nothing, so a
// rectangle wholly off the buffer is harmless.
void Buffer::fill(int top, int left, int bottom, int right, Cell c) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows_ - 1);
  right = std::min(right, cols_ - 1);
  for (int r = top; r <= bottom; ++r)
    for (int k = left; k <= right; ++k) at(r, k) = c;
}

void Buffer::recolour(int top, int left, int bottom, int right, uint32_t attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows_ - 1);
  right = std::min(right, cols_ - 1);
  for (int r = top; r <= bottom; ++r)
    for (int k = left; k <= right; ++k) at(r, k).attr = attr;
}

// ---------------------------------------------------------------- colours

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// The sixteen basic rows (the same for foreground and background, but for
// colour 0: light grey as a foreground, black as a background).
constexpr Rgb kBasic[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0x80}, {0x00, 0x80, 0x00}, {0x00, 0x80, 0x80},
    {0x80, 0x00, 0x00}, {0x80, 0x00, 0x80}, {0x80, 0x80, 0x00}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0x00, 0x00, 0xFF}, {0x00, 0xFF, 0x00}, {0x00, 0xFF, 0xFF},
    {0xFF, 0x00, 0x00}, {0xFF, 0x00, 0xFF}, {0xFF, 0xFF, 0x00}, {0x82, 0x82, 0x82},
};
// The terminal's sixteen palette entries, for the nearest-colour search.
constexpr Rgb kAnsi16[16] = {
    {0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0}, {0, 0, 238},     {205, 0, 205},
    {0, 205, 205},   {229, 229, 229}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

// Squared distance is enough for comparing. The bytes widen to int before the subtraction, so
// differences may be negative, and the largest sum, 3 × 255², fits easily.
int dist2(Rgb a, Rgb b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// Tries the nearest entry of the 6×6×6 colour cube, then the 24 greys, and keeps the closer; a tie
// stays with the cube. For (128,128,128) each channel rounds to level 2 (135), giving cube entry
// 16+72+12+2 = 102 at distance 147; grey 12 is exactly 8+120 = 128, so the answer is 244.
int nearest_256(Rgb c) {
  static constexpr uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
  auto level = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
      if (std::abs(kLevels[i] - v) < std::abs(kLevels[best] - v)) best = i;
    return best;
  };
  int ri = level(c.r), gi = level(c.g), bi = level(c.b);
  Rgb cube{kLevels[ri], kLevels[gi], kLevels[bi]};
  int best = 16 + 36 * ri + 6 * gi + bi, bd = dist2(c, cube);
  for (int i = 0; i < 24; ++i) {
    uint8_t v = static_cast<uint8_t>(8 + 10 * i);
    int d = dist2(c, {v, v, v});
    if (d < bd) {
      bd = d;
      best = 232 + i;
    }
  }
  return best;
}

// Searches only the first n palette entries, so a terminal of 8 colours is never given a bright
// one. On a tie the lower index wins.
int nearest_16(Rgb c, int n) {
  int best = 0, bd = dist2(c, kAnsi16[0]);
  for (int i = 1; i < n; ++i) {
    int d = dist2(c, kAnsi16[i]);
    if (d < bd) {
      bd = d;
      best = i;
    }
  }
  return best;
}

// Digits come out lowest first into b and are appended in reverse. Zero needs its own case because
// the loop would yield no digit for it.
void put_number(std::string& s, int v) {
  char b[12];
  int n = 0;
  if (v == 0) b[n++] = '0';
  while (v > 0) {
    b[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  while (n) s += b[--n];
}

}  // namespace

bool colour_rgb(bool background, uint32_t n, uint8_t rgb[3]) {
  // The terminal's translate table may define the row.
  if (const sm::TransTable* tt = sm::translate_table()) {
    // Only an entry of exactly three bytes counts as a colour; one of another length falls through
    // to the built-in rows.
    auto e = tt->entries.find(background ? sm::tc_back(static_cast<int>(n)) : sm::tc_fore(static_cast<int>(n)));
    if (e != tt->entries.end() && e->second.size() == 3) {
      std::memcpy(rgb, e->second.data(), 3);
      return true;
    }
  }
  Rgb c;
  if (n < 16) {
    c = n == 0 ? (background ? Rgb{0, 0, 0} : Rgb{0xC0, 0xC0, 0xC0}) : kBasic[n];
  } else if (n >= 100 && n <= 102) {
    static constexpr Rgb kSystem[3] = {{0xD4, 0xD0, 0xC8}, {0x0A, 0x24, 0x6A}, {0xFF, 0xFF, 0xFF}};
    c = kSystem[n - 100];
  } else if (n >= 129 && n <= 144) {
    // Numbers 129 to 144 give the terminal palette in order, so 130 is kAnsi16[1], (205,0,0).
    c = kAnsi16[n - 129];
  } else if (n >= 234) {
    // The grey ramp by its 256-colour index: 234 gives 8+20 = 28 and 255 gives 238.
    uint8_t v = static_cast<uint8_t>(8 + 10 * (n - 232));
    c = {v, v, v};
  } else {
    // Numbers 16 to 99, 103 to 128 and 145 to 233 have no built-in row. rgb is left untouched, so
    // callers must test the result before using it.
    return false;
  }
  rgb[0] = c.r;
  rgb[1] = c.g;
  rgb[2] = c.b;
  return true;
}

// ---------------------------------------------------------------- terminal output

void TermOut::move(int row, int col) {
  // Positions count from zero here. An unknown position is held as -1, which matches no real cell,
  // so the move is then sent.
  if (row == row_ && col == col_) return;
  row_ = row;
  col_ = col;
  if (caps_.ti) {
    out_ += platform::term_param(caps_.ti->cup, row, col);
    return;
  }
  out_ += "\x1b[";
  // ANSI cursor addresses count from one.
  put_number(out_, row + 1);
  out_ += ';';
  put_number(out_, col + 1);
  out_ += 'H';
}

// A video mode's bytes from the translate table (null: none).
static const std::string* video_bytes(uint32_t mode) {
  const sm::TransTable* tt = sm::translate_table();
  if (!tt) return nullptr;
  auto e = tt->entries.find(sm::tc_video(static_cast<int>(mode)));
  return e == tt->entries.end() ? nullptr : &e->second;
}

void TermOut::set_attr(uint32_t attr) {
  if (attr_known_ && attr == attr_) return;
  attr_known_ = true;
  attr_ = attr;
  if (const std::string* v = video_bytes(attr_mode(attr))) {
    // The table's bytes select the video mode, after everything is off;
    // then the colours.
    if (caps_.ti) {
      // With the mode byte cleared, this sends only the reset and the colours, so the built-in
      // mode strings do not mix with the table's bytes.
      set_attr_described(attr & ~0xFFu);
      out_ += *v;
      return;
    }
    std::string sgr = "\x1b[0";
    append_ansi_colours(sgr, attr);
    out_ += sgr + "m" + *v;
    return;
  }
  if (caps_.ti) {
    set_attr_described(attr);
    return;
  }
  // Each change starts from a full reset (0), so nothing of the previous attribute has to be
  // switched off singly. Bold with foreground 12 on a 256-colour terminal gives ESC[0;1;38;5;196m.
  out_ += "\x1b[0";
  uint32_t m = attr_mode(attr);
  if (m & MODE_BOLD) out_ += ";1";
  if (m & MODE_UNDERLINE) out_ += ";4";
  if (m & MODE_BLINK) out_ += ";5";
  if (m & MODE_REVERSE) out_ += ";7";
  append_ansi_colours(out_, attr);
  out_ += 'm';
}

// Appends parameters that each begin with a semicolon, so the caller must already have opened the
// SGR sequence and must close it with 'm'. The parameter hides the member of the same name: the
// text goes to the string passed in.
void TermOut::append_ansi_colours(std::string& out_, uint32_t attr) const {
  for (int bg = 0; bg < 2; ++bg) {
    uint32_t n = bg ? attr_bg(attr) : attr_fg(attr);
    uint8_t rgb[3];
    // Colour 0 is the terminal's own colour.
    if (n == 0 || !colour_rgb(bg != 0, n, rgb)) continue;
    Rgb c{rgb[0], rgb[1], rgb[2]};
    if (caps_.truecolor) {
      out_ += bg ? ";48;2;" : ";38;2;";
      put_number(out_, c.r);
      out_ += ';';
      put_number(out_, c.g);
      out_ += ';';
      put_number(out_, c.b);
    } else if (caps_.colors >= 256) {
      out_ += bg ? ";48;5;" : ";38;5;";
      put_number(out_, nearest_256(c));
    } else {
      int k = nearest_16(c, caps_.colors >= 16 ? 16 : 8);
      // Palette entries 0 to 7 use codes 30–37 or 40–47, and 8 to 15 use 90–97 or 100–107. Entry
      // 12 as a background is 100 + 4 = 104.
      put_number(out_, (k < 8 ? (bg ? 40 : 30) : (bg ? 100 : 90)) + (k & 7));
    }
  }
}

// The attribute through the terminal's description: everything off, then
// each video mode and the colours.
void TermOut::set_attr_described(uint32_t attr) {
  // Needs caps_.ti to be set; set_attr checks that before coming here.
  const platform::TermStrings& ti = *caps_.ti;
  out_ += ti.sgr0;
  uint32_t m = attr_mode(attr);
  if (m & MODE_BOLD) out_ += ti.bold;
  if (m & MODE_UNDERLINE) out_ += ti.smul;
  if (m & MODE_BLINK) out_ += ti.blink;
  if (m & MODE_REVERSE) out_ += ti.rev;
  for (int bg = 0; bg < 2; ++bg) {
    uint32_t n = bg ? attr_bg(attr) : attr_fg(attr);
    uint8_t rgb[3];
    if (n == 0 || !colour_rgb(bg != 0, n, rgb)) continue;
    Rgb c{rgb[0], rgb[1], rgb[2]};
    const std::string& cap = bg ? ti.setab : ti.setaf;
    if (caps_.truecolor && ti.rgb && !cap.empty()) {
      // With the rgb flag, the colour capability takes one number holding red, green and blue in
      // 24 bits.
      out_ += platform::term_param(cap, c.r << 16 | c.g << 8 | c.b);
    } else if (caps_.truecolor) {
      // Without that flag or a colour string, a truecolour terminal is sent the plain SGR form
      // instead.
      out_ += bg ? "\x1b[48;2;" : "\x1b[38;2;";
      put_number(out_, c.r);
      out_ += ';';
      put_number(out_, c.g);
      out_ += ';';
      put_number(out_, c.b);
      out_ += 'm';
    } else if (!cap.empty()) {
      int k = caps_.colors >= 256 ? nearest_256(c) : nearest_16(c, caps_.colors >= 16 ? 16 : 8);
      out_ += platform::term_param(cap, k);
    }
  }
}

void TermOut::put(char32_t ch) {
  if (const std::string* b = translating() ? translated(ch) : nullptr) {
    out_ += *b;
  } else if (ch >= 32 && ch < 0x7F) {
    out_.push_back(static_cast<char>(ch));
  } else {
    // Nothing that would act on the terminal is written as a character.
    if (ch < 32 || (ch >= 0x7F && ch < 0xA0)) ch = U' ';
    utf8_append(out_, ch);
  }
  // An unknown column stays unknown; counting up from -1 would turn it into a false position.
  if (col_ >= 0) ++col_;
  // At the last column the cursor waits to wrap: its place is not known.
  if (width_ > 0 && col_ >= width_) row_ = col_ = -1;
}

void TermOut::clear_screen() {
  // The attribute goes back to normal first, because many terminals fill erased cells with the
  // current background.
  set_attr(0);
  out_ += caps_.ti ? caps_.ti->clear : "\x1b[H\x1b[2J";
  row_ = col_ = 0;
}

void TermOut::scroll(int top, int bottom, int n, int screen_rows) {
  if (n == 0) return;
  // Done before the scroll so that the uncovered rows come in with the normal background, as
  // show_screen assumes when it models them with kBlank.
  set_attr(0);
  if (caps_.ti) {
    // The region, the cursor at its bottom (up) or top (down), then
    // forward or reverse index.
    const platform::TermStrings& ti = *caps_.ti;
    int k = n > 0 ? n : -n;
    out_ += platform::term_param(ti.csr, top, bottom);
    // An index scrolls only when the cursor is on the region's margin: the bottom one for up, the
    // top one for down.
    out_ += platform::term_param(ti.cup, n > 0 ? bottom : top, 0);
    const std::string& many = n > 0 ? ti.indn : ti.rin;
    if (!many.empty() && k > 1) {
      out_ += platform::term_param(many, k);
    } else {
      const std::string& one = n > 0 ? (ti.ind.empty() ? std::string("\n") : ti.ind) : ti.ri;
      for (int i = 0; i < k; ++i) out_ += one;
    }
    // The region goes back to the whole screen so that later output is not confined to it.
    // Changing it moves the cursor, hence the position is forgotten.
    out_ += platform::term_param(ti.csr, 0, screen_rows - 1);
    row_ = col_ = -1;
    return;
  }
  out_ += "\x1b[";
  put_number(out_, top + 1);
  out_ += ';';
  put_number(out_, bottom + 1);
  out_ += 'r';
  out_ += "\x1b[";
  put_number(out_, n > 0 ? n : -n);
  out_ += n > 0 ? 'S' : 'T';
  // Back to the whole screen; both settings home the cursor.
  if (top != 0 || bottom != screen_rows - 1) out_ += "\x1b[r";
  row_ = col_ = -1;
}

void TermOut::cursor_style(int style) {
  // style_ starts at -1, so the first request is sent whatever it is.
  if (style == style_) return;
  style_ = style;
  if (caps_.ti) {
    const platform::TermStrings& ti = *caps_.ti;
    if (style == 0) {
      out_ += ti.civis;
      return;
    }
    out_ += ti.cnorm;
    // Shape 6 is a steady bar, for insert, and 2 a steady block.
    if (!ti.ss.empty()) out_ += platform::term_param(ti.ss, style == 2 ? 6 : 2);
    return;
  }
  switch (style) {
    case 0: out_ += "\x1b[?25l"; break;
    case 2: out_ += "\x1b[?25h\x1b[6 q"; break;
    default: out_ += "\x1b[?25h\x1b[2 q"; break;
  }
}

// ---------------------------------------------------------------- refresh

namespace {

// The link a cell of a row belongs to: its whole run of link cells.
std::string link_target(const Cell* row, int cols, int c) {
  // Widens from c in both directions over the whole row, beyond the span being written, so a
  // partly redrawn link still carries its full address. Two links with no ordinary cell between
  // them count as one.
  int b = c, e = c;
  while (b > 0 && (row[b - 1].attr & ATTR_LINK)) --b;
  while (e + 1 < cols && (row[e + 1].attr & ATTR_LINK)) ++e;
  std::string out;
  if (e - b >= 4 && row[b].ch == U'w' && row[b + 1].ch == U'w' && row[b + 2].ch == U'w' && row[b + 3].ch == U'.')
    out = "http://";
  for (int k = b; k <= e; ++k) {
    char32_t ch = row[k].ch;
    // Only the characters a URL may hold reach the sequence.
    if (ch > 32 && ch < 127) out += static_cast<char>(ch);
  }
  return out;
}

// Cells written one by one, links opened and closed as their cells come.
void write_cells_linked(TermOut& t, const Cell* row, int cols, int start, int end) {
  // Relies on write_cells having placed the cursor and set the attribute of the first cell.
  uint32_t attr = row[start].attr;
  bool in_link = false;
  for (int c = start; c <= end; ++c) {
    bool link = (row[c].attr & ATTR_LINK) != 0;
    // Link sequences take up no columns, so they go straight into the bytes without moving the
    // tracked cursor.
    if (link && !in_link) t.bytes() += "\x1b]8;;" + link_target(row, cols, c) + "\x1b\\";
    if (!link && in_link) t.bytes() += "\x1b]8;;\x1b\\";
    in_link = link;
    if (row[c].attr != attr) {
      attr = row[c].attr;
      t.set_attr(attr);
    }
    t.put(row[c].ch);
  }
  // A link that reaches the end of the span is closed here, or later text would belong to it.
  if (in_link) t.bytes() += "\x1b]8;;\x1b\\";
}

// Cells of a row written from start to end (inclusive).
void write_cells(TermOut& t, const Cell* row, int cols, int r, int start, int end) {
  // Needs start <= end, both within the row.
  t.move(r, start);
  uint32_t attr = row[start].attr;
  t.set_attr(attr);
  for (int c = start; c <= end; ++c) {
    if (row[c].attr & ATTR_LINK) {
      write_cells_linked(t, row, cols, start, end);
      return;
    }
  }
  // Printable ASCII in one attribute goes straight into the bytes (unless a
  // translate table gives characters bytes of their own).
  std::string& out = t.bytes();
  size_t at = out.size();
  // Room for the whole span is made at once and cut back below. Nothing else may append to the
  // bytes while p is in use: the text would land after the reserved space, and growth could move
  // the storage under p.
  out.resize(at + static_cast<size_t>(end - start + 1));
  char* p = out.data() + at;
  // With a translate table, c starts past the end, which selects the branch that gives back the
  // reserved space and sends each cell through put().
  int c = t.translating() ? end + 1 : start;
  if (c > end) {
    out.resize(at);
    c = start;
    for (; c <= end; ++c) {
      if (row[c].attr != attr) {
        attr = row[c].attr;
        t.set_attr(attr);
      }
      t.put(row[c].ch);
    }
    return;
  }
  for (; c <= end; ++c) {
    char32_t ch = row[c].ch;
    if (ch < 32 || ch >= 0x7F || row[c].attr != attr) break;
    *p++ = static_cast<char>(ch);
  }
  // Drops the space the fast loop did not fill, before set_attr or put append behind it.
  out.resize(static_cast<size_t>(p - out.data()));
  // These characters bypassed put(), so the tracked column is brought up to date here.
  t.advance(c - start);
  for (; c <= end; ++c) {
    if (row[c].attr != attr) {
      attr = row[c].attr;
      t.set_attr(attr);
    }
    t.put(row[c].ch);
  }
}

// Attributes are hashed as well as characters, so recolouring counts as a change. Equal hashes
// only suggest equal rows; show_screen confirms them with rows_same.
uint64_t row_hash(const Cell* row, int cols) {
  uint64_t h = 1469598103934665603ull;
  for (int c = 0; c < cols; ++c) {
    h = (h ^ row[c].ch) * 1099511628211ull;
    h = (h ^ row[c].attr) * 1099511628211ull;
  }
  return h;
}

bool rows_same(const Cell* a, const Cell* b, int cols) {
  // Stricter than cells_look_same: rows that differ only in invisible blanks fail here, and
  // diff_row then writes nothing for them.
  return std::memcmp(a, b, sizeof(Cell) * static_cast<size_t>(cols)) == 0;
}

// One row brought up to date. A gap of equal cells between two differing
// runs is written over when that is shorter than moving the cursor across
// it (and it has no attribute change).
void diff_row(TermOut& t, const Cell* o, const Cell* n, int r, int cols) {
  int c = 0;
  while (c < cols) {
    if (cells_look_same(o[c], n[c])) {
      ++c;
      continue;
    }
    int start = c;
    int end = c;
    for (;;) {
      // The differing run.
      while (end + 1 < cols && !cells_look_same(o[end + 1], n[end + 1])) ++end;
      // The stretch of equal cells after it.
      int gap_end = end + 1;
      while (gap_end < cols && cells_look_same(o[gap_end], n[gap_end])) ++gap_end;
      // No further difference in this row: end stays on the last differing cell and the equal tail
      // is not written.
      if (gap_end >= cols) break;
      // With differences in columns 2–3 and 7, the gap is 7 - 3 - 1 = 3, so columns 2 to 7 go out
      // as one run. A gap of 6 would split them.
      int gap = gap_end - end - 1;
      bool plain = true;
      for (int k = end + 1; k < gap_end; ++k)
        if (n[k].attr != n[end].attr || n[k].ch >= 0x80) plain = false;
      // A cursor address costs at least six bytes.
      if (!plain || gap >= 6) break;
      // Joins the next differing run; the loop then extends it and looks at the gap after that.
      end = gap_end;
    }
    write_cells(t, n, cols, r, start, end);
    c = end + 1;
  }
}

}  // namespace

void show_screen(TermOut& t, Image old_img, Image new_img) {
  // Views of the same storage cannot differ, so a caller that draws in place must keep a separate
  // copy of what was last shown.
  if (old_img.cells == new_img.cells) return;
  if (old_img.rows != new_img.rows || old_img.cols != new_img.cols) {
    redraw_all(t, new_img);
    return;
  }
  const int rows = new_img.rows, cols = new_img.cols;
  t.set_width(cols);
  // Rows that moved: one block shift, scrolled into place, then the rows
  // that still differ are written.
  std::vector<Cell> shifted;
  Image from = old_img;
  // The size limits bound the search below, which tries each shift against each row.
  if (t.caps().scroll_region && rows >= 4 && rows <= 128 && rows * cols <= 16384) {
    std::vector<uint64_t> ho(static_cast<size_t>(rows)), hn(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      ho[static_cast<size_t>(r)] = row_hash(old_img.row(r), cols);
      hn[static_cast<size_t>(r)] = row_hash(new_img.row(r), cols);
    }
    // True when new row r was old row r - k, so a positive k means moved down. A row already equal
    // to the old row in its place does not count, which keeps runs of identical blank rows from
    // passing as a move.
    auto moved = [&](int r, int k) {
      int s = r - k;
      return s >= 0 && s < rows && hn[static_cast<size_t>(r)] == ho[static_cast<size_t>(s)] &&
             hn[static_cast<size_t>(r)] != ho[static_cast<size_t>(r)] &&
             rows_same(new_img.row(r), old_img.row(s), cols);
    };
    // The starting pair 0 and -1 stands for a block of length zero, so the first match found
    // replaces it.
    int best_k = 0, best_a = 0, best_b = -1;
    for (int k = -(rows - 1); k < rows; ++k) {
      if (k == 0) continue;
      for (int r = 0; r < rows;) {
        if (!moved(r, k)) {
          ++r;
          continue;
        }
        int a = r;
        while (r < rows && moved(r, k)) ++r;
        // A later block must be strictly longer, so on a tie the first one found stays.
        if (r - a > best_b - best_a + 1) {
          best_k = k;
          best_a = a;
          best_b = r - 1;
        }
      }
    }
    // Worth a scroll when it saves at least three rows.
    if (best_k != 0 && best_b - best_a + 1 >= 3) {
      shifted.assign(old_img.cells, old_img.cells + static_cast<size_t>(rows) * static_cast<size_t>(cols));
      int top, bottom;
      if (best_k > 0) {
        // The region takes in the block's old and new places. For a block moved from rows 0–9 to
        // 2–11, k is 2 and the region is 0 to 11; it scrolls down by 2 and rows 0 and 1 are left
        // blank.
        top = best_a - best_k;
        bottom = best_b;
        t.scroll(top, bottom, -best_k, rows);
        // Copies from the untouched old image, so overlapping source and target rows cannot spoil
        // each other.
        for (int r = bottom; r >= top; --r) {
          Cell* d = shifted.data() + static_cast<size_t>(r) * static_cast<size_t>(cols);
          if (r - best_k >= top)
            std::memcpy(d, old_img.row(r - best_k), sizeof(Cell) * static_cast<size_t>(cols));
          else
            std::fill(d, d + cols, kBlank);
        }
      } else {
        int s = -best_k;
        top = best_a;
        // For new rows 0–22 that were old rows 1–23, s is 1 and the region is 0 to 23; it scrolls
        // up by 1 and row 23 is left blank.
        bottom = best_b + s;
        t.scroll(top, bottom, s, rows);
        for (int r = top; r <= bottom; ++r) {
          Cell* d = shifted.data() + static_cast<size_t>(r) * static_cast<size_t>(cols);
          if (r + s <= bottom)
            std::memcpy(d, old_img.row(r + s), sizeof(Cell) * static_cast<size_t>(cols));
          else
            std::fill(d, d + cols, kBlank);
        }
      }
      // From here the comparison is against what the terminal shows after the scroll. shifted is
      // declared outside this block because this view points into it.
      from = {rows, cols, shifted.data()};
    }
  }
  for (int r = 0; r < rows; ++r) {
    const Cell* o = from.row(r);
    const Cell* n = new_img.row(r);
    if (rows_same(o, n, cols)) continue;
    diff_row(t, o, n, r, cols);
  }
}

void redraw_all(TermOut& t, Image img) {
  t.set_width(img.cols);
  // The clear resets the attribute only if the TermOut does not already believe it normal, so
  // forget() must come first when the terminal's state is in doubt.
  t.clear_screen();
  for (int r = 0; r < img.rows; ++r) {
    const Cell* row = img.row(r);
    for (int c = 0; c < img.cols; ++c) {
      // Blanks that look plain are skipped, since the clear has already produced them; underlined,
      // reversed or coloured ones must be written.
      if (row[c].ch == U' ' && !blank_visible(row[c].attr)) continue;
      int end = c;
      while (end + 1 < img.cols && !(row[end + 1].ch == U' ' && !blank_visible(row[end + 1].attr))) ++end;
      write_cells(t, row, img.cols, r, c, end);
      c = end;
    }
  }
}

bool cell_run(Image img, int col, int row, int max, CellRun* out) {
  // A refused request leaves *out unchanged. A max of zero is accepted and gives an empty run.
  if (max < 0 || max > 4095) return false;
  out->chars.clear();
  // A start outside the image in either direction gives max blanks of attribute 0, so a painter
  // can fill beyond the edge without a special case.
  if (row >= img.rows || row < 0 || col < 0 || col >= img.cols) {
    out->attr = 0;
    out->chars.assign(static_cast<size_t>(max), U' ');
  } else {
    const Cell* r = img.row(row);
    out->attr = r[col].attr;
    // The run ends at the row's edge, at max cells or at the first other attribute, so it may be
    // shorter than asked.
    for (int c = col; c < img.cols && static_cast<int>(out->chars.size()) < max && r[c].attr == out->attr; ++c)
      out->chars += r[c].ch;
  }
  uint8_t rgb[3];
  // A colour number with no row leaves black here, rather than what an earlier call put in a
  // reused CellRun.
  std::memset(out->fg, 0, 3);
  std::memset(out->bg, 0, 3);
  if (colour_rgb(false, attr_fg(out->attr), rgb)) std::memcpy(out->fg, rgb, 3);
  if (colour_rgb(true, attr_bg(out->attr), rgb)) std::memcpy(out->bg, rgb, 3);
  return true;
}

const std::string* TermOut::translated(char32_t ch) const {
  const sm::TransTable* tt = sm::translate_table();
  if (!tt) return nullptr;
  // The first match decides. A character listed without bytes for mode 0 gives null, so put()
  // writes it in the ordinary way.
  for (size_t i = 0; i < tt->chars.size(); ++i)
    if (tt->chars[i] == ch) return tt->row_bytes[i].empty() || tt->row_bytes[i][0].empty() ? nullptr : &tt->row_bytes[i][0];
  return nullptr;
}

bool TermOut::translating() const {
  const sm::TransTable* tt = sm::translate_table();
  // True as soon as the table lists any character, even one without bytes; write_cells then gives
  // up its fast path and put() looks up each character.
  return tt && !tt->chars.empty();
}

}  // namespace tv::screen
