// The margin columns of edit and tracer windows: line numbers, member line
// numbers, stop/trace/monitor marks, the outline (fold) column, the
// compile-failure marker, the text and the compiled-line marker, in that
// order from the left. Which are shown is chosen per edit type and kept in
// the settings ("Editor\Columns\<type name>"); widths are in character
// cells.
#pragma once
#include <cstdint>

#include "editor/edit.h"

namespace tv::editor {

enum ColumnId : int {
  COL_MARKS = 1,
  COL_LINES = 2,
  COL_OUTLINE = 3,
  COL_TEXT = 4,
  COL_COMPILED = 5,
  COL_MEMBER_LINES = 6,
  COL_COMPILE_FAILED = 7,
  // No margin column: whether a window of the type shows the structure
  // pane beside its text (kept with the columns).
  COL_TREE_PANE = 8,
};

// The columns in display order.
constexpr int kColumnOrder[] = {COL_LINES, COL_MEMBER_LINES, COL_MARKS, COL_OUTLINE, COL_COMPILE_FAILED, COL_TEXT,
                                COL_COMPILED};

// Reads every type's mask from the settings (the text column always on).
void edit_columns_load();
// The mask of a type (bit 1 << id per column shown).
uint32_t edit_column_mask(uint32_t type);
bool edit_column_shown(uint32_t type, int id);
// Shows (on 1), hides (0) or toggles (-1) a column for the window's type,
// keeping the choice in the settings; hiding the outline column opens
// every collapsed block of the window.
void edit_column_toggle(EditRecord& r, int id, int on);

// Cells of a column in a window `visible` cells wide whose character cell
// is `cell_px` pixels wide (0 when hidden).
int edit_column_width(const EditRecord& r, int id, int visible, int cell_px);
// Cells left of the text.
int edit_margin_width(const EditRecord& r, int visible, int cell_px);
// The column under cell x (the last one when x lies beyond them all), and
// the cell where it begins.
int edit_column_at(const EditRecord& r, int x, int visible, int cell_px, int* left);
// Cells of a line-number column: "[", the digits of the largest line
// number, "]" and a blank.
int edit_margin_digits(size_t lines);

}  // namespace tv::editor
