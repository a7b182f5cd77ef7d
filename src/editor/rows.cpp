// Display rows.
#include "editor/rows.h"

#include <algorithm>

#include "editor/colour.h"
#include "editor/commands.h"
#include "editor/edit.h"
#include "editor/outline.h"
#include "fndef/keywords.h"

namespace tv::editor {

namespace {

// These two classes are set here and do not come from colour_line: one for cells beyond the text,
// one for the line number.
constexpr uint8_t kPastText = 254, kMarginClass = 3;

// Four bytes per edit type, by read-only bits 0 and 1: none, 0, 1, both.
const uint8_t kBackgrounds[14][4] = {
    {0, 0, 0, 0},         {254, 248, 248, 248}, {236, 237, 237, 237}, {238, 239, 239, 239}, {240, 241, 241, 241},
    {242, 243, 243, 243}, {244, 245, 245, 245}, {247, 248, 248, 248}, {232, 233, 233, 233}, {254, 248, 248, 248},
    {254, 248, 248, 248}, {254, 248, 248, 248}, {0, 0, 0, 0},         {254, 254, 254, 254},
};

// Zero counts as one digit, so a window with a single line still gets room for "[0]".
size_t digits(size_t v) {
  size_t d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

// "[n]" padded with blanks to `width` cells (cut to them).
std::u32string bracketed(int64_t n, int width) {
  // 12 in a width of 6 gives "[12]" and two blanks; in a width of 3 it is cut to "[12". A negative
  // width gives nothing.
  std::string d = std::to_string(n);
  std::u32string out = U"[" + std::u32string(d.begin(), d.end()) + U"]";
  out.resize(static_cast<size_t>(std::max(width, 0)), U' ');
  return out;
}

}  // namespace

uint8_t edit_background_index(const EditRecord& r) {
  if (r.kind == 1) return 252;
  size_t row = 0;
  // A type of 4 takes three shifts and gives row 3. Type 0, or a bit beyond the table, uses row 0.
  for (uint32_t t = r.type; t; t >>= 1) ++row;  // the bit's position, 1 for "Function"
  if (row > 13) row = 0;
  uint32_t ro = r.read_only & 3;
  return kBackgrounds[row][ro == 0 ? 0 : ro == 1 ? 1 : ro == 2 ? 2 : 3];
}

size_t edit_margin_width(const EditRecord& r, bool line_numbers) {
  if (!line_numbers) return 0;
  size_t highest = r.buf.line_count() ? r.buf.line_count() - 1 : 0;
  // Lines are numbered from 0, so 11 lines have 10 as the highest number: 2 digits and 3 more
  // cells make 5.
  return digits(highest) + 3;
}

RowRecord edit_row_text(const EditRecord& r, int32_t top, int32_t row, size_t width, int32_t left,
                        bool line_numbers) {
  RowRecord out;
  width = std::min(std::max<size_t>(width, 1), kRowCells);
  out.background = edit_background_index(r);
  int32_t line = top + row;
  // Cut to the row's width, so that a very narrow window gets part of the margin and no text.
  size_t margin = std::min(edit_margin_width(r, line_numbers), width);
  // Rows outside the buffer are blank across the margin too, and their text length stays 0.
  if (line < 0 || static_cast<size_t>(line) >= r.buf.line_count()) {
    out.cells.assign(width, U' ');
    out.classes.assign(width, kPastText);
    return out;
  }
  if (margin) {
    std::u32string num = U"[";
    size_t v = static_cast<size_t>(line);
    std::u32string d;
    do d.insert(d.begin(), static_cast<char32_t>(U'0' + v % 10));
    while (v /= 10);
    num += d + U"]";
    num.resize(margin, U' ');
    out.cells = num.substr(0, margin);
    out.classes.assign(margin, kMarginClass);
  }
  const std::u32string& text = r.buf.line(static_cast<size_t>(line));
  out.text_length = text.size();
  // The line's classes, from the lines above it (brace depth, header locals).
  ColourCarry carry;
  std::vector<uint8_t> cls;
  // Colouring starts from the first line for every row, since the carry at a line depends on those
  // above it. The cost grows with the line number.
  for (int32_t i = 0; i <= line; ++i) cls = colour_line(r.buf.line(i), carry, r.type == EDT_FUNCTION && i == 0);
  // Cells and classes grow together, so both end up exactly `width` long, whatever the text's
  // length or the left column.
  for (size_t c = static_cast<size_t>(std::max(left, 0)); out.cells.size() < width; ++c) {
    bool in = c < text.size();
    out.cells += in ? text[c] : U' ';
    out.classes.push_back(in ? cls[c] : kPastText);
  }
  return out;
}

int32_t edit_member_line(const std::vector<OutlineNode>& outline, int32_t line) {
  const OutlineNode* best = nullptr;
  for (const OutlineNode& n : outline) {
    // A dfn without a name is no member, so its lines are counted within the named member around
    // it, if there is one.
    bool member = n.kind == KW_DEL || (n.kind == KW_DFN_OPEN && !n.name.empty());
    if (member && n.start_line <= line && line <= n.end_line && (!best || n.start_line >= best->start_line)) best = &n;
  }
  return best ? line - best->start_line : -1;
}

std::u32string edit_number_cells(EditRecord& r, const std::vector<OutlineNode>& outline, int32_t line, int digits,
                                 bool lines, bool members) {
  if (line < 0 || static_cast<size_t>(line) >= r.buf.line_count()) return U"";
  std::u32string out;
  if (lines) out += bracketed(line, digits);
  if (members) {
    int32_t n = edit_member_line(outline, line);
    // A collapsed member's first line stands for the whole member.
    bool shown = n > 0 || (n == 0 && !fold_is_start(r.buf, line));
    out += shown ? bracketed(n, digits) : std::u32string(static_cast<size_t>(std::max(digits, 0)), U' ');
  }
  return out;
}

}  // namespace tv::editor
