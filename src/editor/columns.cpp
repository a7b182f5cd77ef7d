// Margin columns of edit and tracer windows.
#include "editor/columns.h"

#include <string>

#include "editor/commands.h"
#include "editor/status.h"
#include "base/config.h"

namespace tv::editor {

namespace {

// The edit types with a mask of their own (the session shares functions').
constexpr uint32_t kTypes[] = {EDT_FUNCTION, EDT_CHAR_MATRIX, EDT_NUMERIC,   EDT_MIXED, EDT_NESTED,
                               EDT_OR,       EDT_FILE,        EDT_CHAR_VECTOR, EDT_NAMESPACE, EDT_CLASS,
                               EDT_INTERFACE, EDT_SIGNATURE};

// Bits follow ColumnId: 0x3A is marks, outline, text and compiled (bits 1, 3, 4 and 5), and 0x17A
// adds the member line numbers and the structure pane (bits 6 and 8). 0x10 is the text alone.
uint32_t default_mask(uint32_t type) {
  if (type == EDT_FUNCTION || type == EDT_SESSION) return 0x3A;
  if (type & EDT_SCRIPTS) return 0x17A;
  return 0x10;
}

// Returns a reference into one static table, so an assignment through it changes the mask for all
// windows of that type. The slot is the lowest set bit of the type, and a type of 0 ends up in
// slot 31.
uint32_t& mask_of(uint32_t type) {
  static uint32_t masks[32];
  static bool ready = false;
  if (!ready) {
    for (int b = 0; b < 32; ++b) masks[b] = default_mask(1u << b);
    ready = true;
  }
  if (type == EDT_SESSION) type = EDT_FUNCTION;
  int bit = 0;
  while (bit < 31 && !(type >> bit & 1)) ++bit;
  return masks[bit];
}

[[gnu::cold]] std::string setting_name(uint32_t type) {
  std::u32string n = edit_type_name(type);
  return "Editor\\Columns\\" + std::string(n.begin(), n.end());
}

int marks_shown() { return 3; }  // stop, trace and monitor

}  // namespace

// Functions must be read before the session: both use one slot, and the value just read serves as
// the session's default.
[[gnu::cold]] void edit_columns_load() {
  for (uint32_t t : kTypes)
    mask_of(t) = static_cast<uint32_t>(config_int(setting_name(t).c_str(), static_cast<int>(default_mask(t)))) |
                 1u << COL_TEXT;
  // The session's value, defaulting to the one just read, is the functions'.
  mask_of(EDT_FUNCTION) =
      static_cast<uint32_t>(config_int(setting_name(EDT_SESSION).c_str(), static_cast<int>(mask_of(EDT_FUNCTION)))) |
      1u << COL_TEXT;
}

uint32_t edit_column_mask(uint32_t type) { return mask_of(type); }

bool edit_column_shown(uint32_t type, int id) { return (edit_column_mask(type) >> id) & 1; }

void edit_column_toggle(EditRecord& r, int id, int on) {
  // The text column is refused here, so its bit can't be cleared by a toggle.
  if (id == COL_TEXT || id < 1 || id > COL_TREE_PANE) return;
  uint32_t& m = mask_of(r.type);
  bool shown = (m >> id) & 1;
  bool want = on < 0 ? !shown : on != 0;
  m = want ? m | 1u << id : m & ~(1u << id);
  settings_write(setting_name(r.type == EDT_SESSION ? EDT_FUNCTION : r.type), std::to_string(m));
  // The blocks are opened in this window alone, though the mask is shared by its type.
  if (id == COL_OUTLINE && !want) fold_control(r, true, true);
}

// Lines count from 0, so the largest number is one less than the count: 100 lines end at 99 and
// need 2 + 3 = 5 cells, 101 lines need 6.
int edit_margin_digits(size_t lines) {
  size_t m = lines > 2 ? lines - 1 : 1;
  int digits = 0;
  while (m) ++digits, m /= 10;
  return digits + 3;
}

int edit_column_width(const EditRecord& r, int id, int visible, int cell_px) {
  if (!edit_column_shown(r.type, id)) return 0;
  if (cell_px <= 0) cell_px = 1;
  switch (id) {
    case COL_LINES: case COL_MEMBER_LINES: return edit_margin_digits(r.buf.line_count());
    // Pixels are rounded up to whole cells: three marks of 10 pixels in 8-pixel cells take 37 / 8
    // = 4 cells.
    case COL_MARKS: return (10 * marks_shown() + cell_px - 1) / cell_px;
    case COL_OUTLINE: return (cell_px + 10) / cell_px;
    case COL_COMPILE_FAILED: case COL_COMPILED: return 1;
    case COL_TEXT: {
      // The text gets what the other columns leave. Skipping COL_TEXT in the loop is what ends the
      // recursion.
      int others = 0;
      for (int c : kColumnOrder)
        if (c != COL_TEXT) others += edit_column_width(r, c, visible, cell_px);
      return visible > others ? visible - others : 0;
    }
    default: return 0;
  }
}

int edit_margin_width(const EditRecord& r, int visible, int cell_px) {
  int w = 0;
  for (int c : kColumnOrder) {
    if (c == COL_TEXT) break;
    w += edit_column_width(r, c, visible, cell_px);
  }
  return w;
}

int edit_column_at(const EditRecord& r, int x, int visible, int cell_px, int* left) {
  int at = 0, last = COL_TEXT, last_left = 0;
  for (int c : kColumnOrder) {
    int w = edit_column_width(r, c, visible, cell_px);
    if (!w) continue;
    // With 8-pixel cells and the default function mask, marks fill cells 0 to 3 and the outline 4
    // and 5, so x = 5 gives the outline with left 4.
    if (x < at + w) {
      if (left) *left = at;
      return c;
    }
    last = c;
    last_left = at;
    at += w;
  }
  if (left) *left = last_left;
  return last;
}

}  // namespace tv::editor
