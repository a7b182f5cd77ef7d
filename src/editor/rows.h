// Display rows of edit and tracer windows: for each row the characters of
// the line-number margin and of the visible part of the line, a colour
// class per character and the row's background colour index. Painters (the
// terminal's window table, GTK frames) draw what this gives.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::editor {

struct EditRecord;
struct OutlineNode;

constexpr size_t kRowCells = 1024;  // no row is wider

struct RowRecord {
  uint8_t background = 0;
  std::u32string cells;
  std::vector<uint8_t> classes;  // 254 past the end of the text
  size_t text_length = 0;
};

// The background colour index of an edit window (by edit type and
// read-only bits), or of a tracer (252 its function is on the SI, 253 not).
uint8_t edit_background_index(const EditRecord& r);
// Cells of the line-number margin: "[", the digits of the highest line
// number, "]" and a blank; 0 when line numbers are off.
size_t edit_margin_width(const EditRecord& r, bool line_numbers);
// Display row `row` (counted from line `top`) at least `width` cells wide
// (at most kRowCells), the text from column `left`.
RowRecord edit_row_text(const EditRecord& r, int32_t top, int32_t row, size_t width, int32_t left, bool line_numbers);

// The number of a script's line within the function or dfn member that
// holds it (the member's first line 0), from the script's outline; -1
// outside every member.
int32_t edit_member_line(const std::vector<OutlineNode>& outline, int32_t line);
// The cells of the line-number columns of a line, each `digits` cells
// wide (edit_margin_digits): with `lines` its number in brackets; with
// `members` its number within its member (edit_member_line), blanks
// outside one and on the first line of a collapsed one. Empty for a line
// the window does not have.
std::u32string edit_number_cells(EditRecord& r, const std::vector<OutlineNode>& outline, int32_t line, int digits,
                                 bool lines, bool members);

}  // namespace tv::editor
