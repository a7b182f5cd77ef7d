// The display driver: layout, then rendering into the result array or, line
// by line, into the session's output, with folding at ⎕PW. See display.h.
#include "format/display.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "base/error.h"
#include "format/fnvalue.h"
#include "format/layout.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "text/overstrike.h"
#include "text/strings.h"
#include "ws/ws.h"

namespace tv {

namespace {

constexpr char32_t CH_BACKSPACE = 8, CH_LINEFEED = 10, CH_RETURN = 13, CH_NEXTLINE = 133;

// Two characters struck in one column: their symbol, or 0 when they have
// none (the later one then replaces the earlier).
char32_t overstrike_compose(char32_t a, char32_t b) { return overstrike_pair(a, b); }

inline bool is_control(char32_t c) {
  return c == CH_BACKSPACE || c == CH_LINEFEED || c == CH_RETURN || c == CH_NEXTLINE;
}

// Backspaces and line breaks in a rows x cols matrix replayed onto a new
// matrix (see the rules in resolve_controls' callers). False when there is
// nothing to resolve.
bool resolve_controls(const char32_t* text, const uint8_t* classes, uint64_t rows, uint64_t cols,
                      std::vector<char32_t>& out, std::vector<uint8_t>& out_classes, uint64_t& out_rows,
                      uint64_t& out_cols) {
  uint64_t extra = 0, widest = 0;
  bool any = false;
  for (uint64_t r = 0; r < rows; ++r) {
    const char32_t* row = text + r * cols;
    uint64_t pos = 0;
    for (uint64_t k = 0; k < cols; ++k) {
      const char32_t c = row[k];
      if (c == CH_BACKSPACE) {
        widest = std::max(widest, pos);
        if (pos) --pos;
        any = true;
      } else if (c == CH_LINEFEED) {
        ++extra;
        any = true;
      } else if (c == CH_RETURN || c == CH_NEXTLINE) {
        ++extra;
        widest = std::max(widest, pos);
        pos = 0;
        any = true;
      } else {
        ++pos;
      }
    }
    widest = std::max(widest, pos);
  }
  if (!any) return false;
  out_rows = rows + extra;
  if (out_rows > 0xFFFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "disp", 875);
  out_cols = widest;
  out.assign(out_rows * out_cols, U' ');
  if (classes) out_classes.assign(out_rows * out_cols, 0);
  uint64_t first = 0;
  for (uint64_t r = 0; r < rows; ++r) {
    const char32_t* row = text + r * cols;
    uint64_t orow = first, pos = 0;
    for (uint64_t k = 0; k < cols; ++k) {
      const char32_t c = row[k];
      if (c == CH_BACKSPACE) {
        if (pos) --pos;
      } else if (c == CH_LINEFEED) {
        ++orow;
      } else if (c == CH_RETURN || c == CH_NEXTLINE) {
        ++orow;
        pos = 0;
      } else {
        char32_t& cell = out[orow * out_cols + pos];
        const char32_t both = overstrike_compose(cell, c);
        cell = both ? both : c;
        if (classes) out_classes[orow * out_cols + pos] = classes[r * cols + k];
        ++pos;
      }
    }
    first = orow + 1;
  }
  return true;
}

// A line of exactly `width` characters must have been written.
inline void check_line(const CellOut& out, const char32_t* expected_end) {
  if (out.d != expected_end) TV_SIGNAL(EN_INTERNAL, 85, "disp", 326);
}

inline uint32_t checked_u32(uint64_t v) {
  if (v > 0xFFFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "disp", 875);
  return uint32_t(v);
}

// The whole display as a native lines x width matrix (the session modes
// when the text is wider than ⎕PW).
void render_all(DisplayLayout& lay, LocalRoots& hold, std::vector<char32_t>& buf) {
  const uint64_t w = uint64_t(lay.width()), n = lay.lines();
  try {
    buf.resize(w * n);  // every line is written in full below
  } catch (const std::bad_alloc&) {
    TV_SIGNAL(EN_WS_FULL, 0, "disp", 326);
  }
  for (uint64_t l = 0; l < n; ++l) {
    CellOut out{buf.data() + l * w, nullptr};
    lay.render_line(hold.get(0), out);
    check_line(out, buf.data() + (l + 1) * w);
  }
}

struct Session {
  const DisplayOutput* o;
  int stream;
  bool stop = false;
  void line(const char32_t* t, size_t n, bool brk = true) {
    if (o->line) o->line(o->context, stream, t, n, brk);
    if (o->interrupted && o->interrupted(o->context)) stop = true;
  }
};

// Writes a buffered display in strips of at most ⎕PW columns. Character
// data and nested arrays with enclosed items are cut exactly; numbers are
// cut at a column that is blank on every line, at most 43 columns back, and
// that blank column is not written. When no such column exists the numbers
// are cut exactly and nothing is dropped.
void fold(const std::vector<char32_t>& buf, uint64_t lines, uint64_t width, bool cut_exact, uint32_t gap_lines,
          int pw, Session& out) {
  std::u32string line;
  uint64_t s = 0, indent = 0;
  // Columns blank on every line, found in one pass along the rows.
  std::vector<uint8_t> blank_column;
  if (!cut_exact) {
    blank_column.assign(width, 1);
    for (uint64_t l = 0; l < lines; ++l) {
      const char32_t* row = buf.data() + l * width;
      for (uint64_t c = 0; c < width; ++c) blank_column[c] &= row[c] == U' ';
    }
  }
  for (;;) {
    const uint64_t room = std::max<int64_t>(int64_t(pw) - int64_t(indent), 1);
    uint64_t e = s + room;
    bool skip_blank = false;
    if (e >= width) {
      e = width;
    } else if (!cut_exact) {
      for (uint64_t back = 0; back <= 43 && e - back > s; ++back) {
        const uint64_t col = e - back;
        if (blank_column[col]) {
          e = col;
          skip_blank = true;
          break;
        }
      }
    }
    for (uint64_t l = 0; l < lines; ++l) {
      line.assign(indent, U' ');
      line.append(buf.data() + l * width + s, e - s);
      out.line(line.data(), line.size());
      if (out.stop) return;
    }
    s = e + (skip_blank ? 1 : 0);
    if (s >= width) return;
    for (uint32_t k = 0; k < gap_lines; ++k) {
      out.line(U"", 0);
      if (out.stop) return;
    }
    indent = 6;
  }
}

// The buffer of a folded display is kept for the next one, so that showing
// a large value again does not fault fresh memory in; a display that starts
// while another runs gets a buffer of its own.
std::vector<char32_t> g_spare_text;

struct TextLease {
  std::vector<char32_t> text;
  TextLease() { text.swap(g_spare_text); }
  ~TextLease() {
    if (text.capacity() > g_spare_text.capacity()) text.swap(g_spare_text);
  }
  TextLease(const TextLease&) = delete;
  TextLease& operator=(const TextLease&) = delete;
};

DisplayStatus display_session(int mode, DisplayLayout& lay, LocalRoots& hold, const DisplayOptions& o) {
  if (!o.output) TV_SIGNAL(EN_NONCE, 0, "disp", 235);
  Session out{o.output, mode == DISPLAY_SESSION ? 1 : 2};
  const uint64_t w = uint64_t(lay.width()), n = lay.lines();
  // A backspace in a simple text strikes two characters in one column: such
  // a value takes the path that composes them.
  bool struck = false;
  if (mode != DISPLAY_QUOTE_QUAD) {
    const Ref v = hold.get(0);
    if (pocket_kind(v) == KIND_SIMPLE && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR)) {
      const uint32_t count = pocket_count(v);
      for (uint32_t i = 0; i < count && !struck; ++i) struck = pocket_char_at(v, i) == CH_BACKSPACE;
    }
  }
  if (mode == DISPLAY_QUOTE_QUAD || (int64_t(w) <= int64_t(o.pw) && !struck)) {
    std::u32string line(w, U' ');
    for (uint64_t l = 0; l < n && !out.stop; ++l) {
      CellOut c{line.data(), nullptr};
      lay.render_line(hold.get(0), c);  // re-read: the sink may have moved it
      check_line(c, line.data() + w);
      out.line(line.data(), w, mode != DISPLAY_QUOTE_QUAD || l + 1 < n);
    }
  } else {
    TextLease lease;
    std::vector<char32_t>& buf = lease.text;
    render_all(lay, hold, buf);
    uint64_t rows = n, cols = w;
    std::vector<char32_t> resolved;
    std::vector<uint8_t> unused;
    if (std::any_of(buf.begin(), buf.end(), is_control) &&
        resolve_controls(buf.data(), nullptr, n, w, resolved, unused, rows, cols))
      buf.swap(resolved);
    const Ref v = hold.get(0);
    const bool exact = pocket_etype(v) == ET_NESTED ? lay.enclosed()
                                                    : (kElementTypes[pocket_etype(v)].flags & ETF_CHAR) != 0;
    const uint32_t r = pocket_rank(v);
    fold(buf, rows, cols, exact, r ? r - 1 : 0, o.pw, out);
  }
  if (o.output->flush) o.output->flush(o.output->context, out.stream);
  return out.stop ? DISPLAY_INTERRUPTED : DISPLAY_DONE;
}

// Modes 0, 1 and 5: the text as an array in the result slot.
void display_array(int mode, DisplayLayout& lay, LocalRoots& hold) {
  const uint64_t w = uint64_t(lay.width()), n = lay.lines();
  const Ref v = hold.get(0);
  uint32_t shape[15];
  uint32_t rank;
  bool with_blank_lines = true;
  if (mode == DISPLAY_FORMAT && !lay.enclosed()) {
    // The value's own shape, its last axis replaced by the width; the
    // planes follow one another without blank rows.
    rank = std::max<uint32_t>(pocket_rank(v), 1);
    for (uint32_t k = 0; k + 1 < pocket_rank(v); ++k) shape[k] = pocket_shape(v)[k];
    shape[rank - 1] = checked_u32(w);
    with_blank_lines = false;
  } else if (mode == DISPLAY_FORMAT && !lay.high_rank() && n == 1) {
    rank = 1;
    shape[0] = checked_u32(w);
  } else {
    rank = 2;
    shape[0] = checked_u32(n);
    shape[1] = checked_u32(w);
  }
  hold.set(1, array_alloc(ET_WCHAR32, rank, shape));
  if (mode == DISPLAY_EDITOR) hold.set(2, array_alloc(ET_INT8, rank, shape));
  const uint64_t rows = pocket_count(hold.get(1)) / std::max<uint64_t>(w, 1);
  const uint64_t capacity = w == 0 ? n : rows;  // lines the result can hold
  char32_t* const text = pocket_data_as<char32_t>(hold.get(1));
  uint8_t* const cls = mode == DISPLAY_EDITOR ? pocket_data_as<uint8_t>(hold.get(2)) : nullptr;
  std::u32string scratch(w, U' ');
  uint64_t row = 0;
  for (uint64_t l = 0; l < n; ++l) {
    if ((!with_blank_lines && lay.next_is_blank()) || row >= capacity) {
      CellOut skip{scratch.data(), nullptr};
      lay.render_line(hold.get(0), skip);
      continue;
    }
    CellOut out{text + row * w, cls ? cls + row * w : nullptr};
    lay.render_line(hold.get(0), out);
    check_line(out, text + (row + 1) * w);
    ++row;
  }
  if (mode != DISPLAY_FORMAT && rank == 2) {
    std::vector<char32_t> rt;
    std::vector<uint8_t> rc;
    uint64_t orows, ocols;
    const Ref m = hold.get(1);
    if (resolve_controls(pocket_data_as<char32_t>(m), cls, n, w, rt, rc, orows, ocols)) {
      hold.set(1, matrix_alloc(ET_WCHAR32, checked_u32(orows), checked_u32(ocols)));
      std::copy(rt.begin(), rt.end(), pocket_data_as<char32_t>(hold.get(1)));
      if (cls) {
        hold.set(2, matrix_alloc(ET_INT8, checked_u32(orows), checked_u32(ocols)));
        std::copy(rc.begin(), rc.end(), pocket_data_as<uint8_t>(hold.get(2)));
      }
    }
  }
  slot_set(sys_slot(SLOT_RESULT), hold.take(1));
  if (mode == DISPLAY_EDITOR) slot_set(sys_slot(SLOT_LEFT), hold.take(2));
}

DisplaySettings settings_of(const DisplayOptions& o) {
  DisplaySettings s;
  s.pp = std::clamp(o.pp, 1, 34);
  return s;
}

// The array in the right-argument slot, with one more reference held for
// the display (the slot may be reused by code the sinks run).
// Anything in it that is not an array is shown as its text.
Ref hold_value(LocalRoots& hold) {
  const Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!v) TV_SIGNAL(EN_NONCE, 0, "disp", 235);
  hold.hold(0, v);
  display_form(hold.slot(0));
  return hold.get(0);
}

// One layout's tables are kept for the next display, so that showing large
// values again does not fault fresh memory in each time. A display that
// starts while another runs gets tables of its own.
DisplayLayout* g_spare_layout = nullptr;

struct LayoutLease {
  DisplayLayout* p;
  LayoutLease() : p(g_spare_layout ? g_spare_layout : new DisplayLayout) { g_spare_layout = nullptr; }
  ~LayoutLease() {
    if (g_spare_layout)
      delete p;
    else
      g_spare_layout = p;
  }
  LayoutLease(const LayoutLease&) = delete;
  LayoutLease& operator=(const LayoutLease&) = delete;
};

}  // namespace

DisplayStatus display_value(int mode, const DisplayOptions& options) {
  if (mode < DISPLAY_FORMAT || mode > DISPLAY_EDITOR) TV_SIGNAL(EN_NONCE, 0, "disp", 235);
  LocalRoots hold(3);
  const Ref v = hold_value(hold);
  LayoutLease lease;
  DisplayLayout& lay = *lease.p;
  lay.build(v, settings_of(options));
  if (mode == DISPLAY_SESSION || mode == DISPLAY_SESSION_ERROR || mode == DISPLAY_QUOTE_QUAD)
    return display_session(mode, lay, hold, options);
  display_array(mode, lay, hold);
  return DISPLAY_DONE;
}

void format_each_number(const DisplayOptions& options) {
  LocalRoots hold(2);
  const Ref v = hold_value(hold);
  const uint32_t type = pocket_etype(v);
  if (pocket_rank(v) > 1 || type == ET_NESTED || (kElementTypes[type].flags & ETF_CHAR))
    TV_SIGNAL(EN_NONCE, 0, "disp", 235);
  const uint32_t n = pocket_count(v);
  const DisplaySettings s = settings_of(options);
  // Each item is its own column: its own E-form decision and widths.
  std::vector<ColumnFormat> cols(n);
  for (ColumnFormat& c : cols) {
    c.width = 1;
    c.flags = COL_NUMERIC;
  }
  columns_measure(type, pocket_data_as<void>(v), n, cols.data(), n, 0, false, s);
  hold.set(1, pocket_alloc(ET_NESTED, 1, n));
  std::u32string text;
  for (uint32_t k = 0; k < n; ++k) {
    text.assign(size_t(cols[k].width), U' ');
    CellOut out{text.data(), nullptr};
    row_render(type, pocket_data_as<void>(hold.get(0)), k, &cols[k], 1, s, out);
    const size_t len = size_t(out.d - text.data());
    const Ref item = pocket_alloc(ET_WCHAR8, 1, uint32_t(len));
    uint8_t* d = pocket_data_as<uint8_t>(item);
    for (size_t j = 0; j < len; ++j) d[j] = uint8_t(text[j]);
    W(pocket_data(hold.get(1)), k) = item;
  }
  slot_set(sys_slot(SLOT_RESULT), hold.take(1));
}

}  // namespace tv
