// The "Xml Spreadsheet" clipboard format: a table of cells written as an XML
// document (Workbook, Worksheet, Table, Row, Cell, Data) read into a matrix
// with one item per cell.
#pragma once
#include <cstddef>

namespace tv {

// Reads the n UTF-8 bytes of a clipboard's "Xml Spreadsheet" data and leaves
// the matrix in the result slot. A cell no Data element sets is the null
// item; numbers are floating scalars, dates 7-item floating vectors (year
// month day hour minute second millisecond), Booleans 0 or 1, strings and
// errors character vectors. Malformed tables are DOMAIN ERROR; text that is
// not well-formed XML gives ⎕XML's errors.
void spreadsheet_from_clipboard(const char* bytes, size_t n);

}  // namespace tv
