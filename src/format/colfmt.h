// Column formats and element formatters of the array display.
//
// Every column of a displayed array has a ColumnFormat that lines its numbers
// up: integer-part width I (sign included), fraction width F (point
// included), exponent width X ("E" and its sign included), and I2/F2/X2 for
// imaginary parts. Widths are gathered in passes over whole arrays (one
// switch per array, typed loops inside) and elements are written by typed
// row writers, so no per-element dispatch happens in the hot loops.
//
// Through the first pass a column's X is only the E-form decision (0 or 1);
// the second pass replaces it by the real exponent width.
#pragma once
#include <cstdint>

#include "ws/types.h"

namespace tv {

// Column flags (the format word's flag bits).
constexpr uint32_t COL_NONINTEGRAL = 0x1;   // some real value is not integral
constexpr uint32_t COL_IMAGINARY = 0x2;     // some value has an imaginary part
constexpr uint32_t COL_NUMERIC = 0x80;      // numbers (simple numeric scalars)
constexpr uint32_t COL_ENCLOSED = 0x100;    // an item that is not a simple scalar
constexpr uint32_t COL_WIDTH_FROM_ITEM = 0x200;

struct ColumnFormat {
  int64_t width = 0;  // W: the column's total width (may exceed column_width)
  uint32_t flags = 0;
  int32_t i = 0, f = 0, x = 0;     // integer, fraction, exponent widths
  int32_t i2 = 0, f2 = 0, x2 = 0;  // the same for imaginary parts
};

// I + F + X, plus the imaginary widths and the "J" when the column has
// imaginary parts.
inline int64_t column_width(const ColumnFormat& c) {
  int64_t w = int64_t(c.i) + c.f + c.x;
  if (c.flags & COL_IMAGINARY) w += int64_t(c.i2) + c.f2 + c.x2 + 1;
  return w;
}

// Characters and precision the formatters write with. The session display
// uses the defaults; a caller with its own fields (decimal comma, "-") may
// set others.
struct DisplaySettings {
  char32_t point = U'.';
  char32_t minus = U'\u00AF';
  char32_t fill = U' ';
  int pp = 10;  // significant digits, 1 to 17
};

// The E-form decision of a double: non-zero and |v| < 1E¯6 or |v| >= 10^min(P,17).
bool needs_eform(double v, int pp);

// The E-form decision of one numeric scalar of element type `type` for the
// column c that shows it (a complex number's parts apart): made for every
// scalar item of a column before any is measured.
void scalar_eform(uint32_t type, const void* data, ColumnFormat& c, int pp);

// The digits of one double kept from the measuring pass for the rendering
// pass, so that each number's digits are generated once: at most 17 digits
// as an integer, the decimal-point position and the sign. n = 0 marks an
// element that was measured without digits (an integer).
struct CachedDigits {
  uint64_t mant;
  int32_t decpt;
  uint8_t n;
  uint8_t sign;
};

// Widths of the elements of a simple array. Element k (ravel order) goes to
// column (first + k) mod ncols. The float, complex and decimal types take
// their two passes over all elements; `scalar_item` skips the E-form pass
// (a simple scalar item of a nested array, whose decision was made when the
// items were classified). After the pass W = max(W, column_width).
// int64 and rats are NONCE ERROR. `cache`, when given, receives the digits
// of every float element (two per complex element), in ravel order.
void columns_measure(uint32_t type, const void* data, uint64_t count, ColumnFormat* cols, uint32_t ncols,
                     uint32_t first, bool scalar_item, const DisplaySettings& s, CachedDigits* cache = nullptr);

// Where a row writer puts characters: a cursor, and (for the editor) a
// parallel cursor of value classes.
struct CellOut {
  char32_t* d;
  uint8_t* cls;  // null when no classes are wanted
  void put(char32_t c, uint8_t k) {
    *d++ = c;
    if (cls) *cls++ = k;
  }
  void blanks(int64_t n) {
    for (; n > 0; --n) put(U' ', 0);
  }
};

// Value classes written beside the characters for the editor.
constexpr uint8_t VCLASS_NONE = 0;
constexpr uint8_t VCLASS_CHAR = 4;
constexpr uint8_t VCLASS_NUMBER = 5;

// Writes `n` consecutive elements of a simple array starting at element
// `start`, each in its column cols[k] (k = 0 .. n-1), with one blank before
// every column but the first unless the type is a character type. Each cell
// takes exactly its column's width W. `cache`, when given, is the one the
// measuring pass filled for the whole array.
void row_render(uint32_t type, const void* data, uint64_t start, const ColumnFormat* cols, uint32_t n,
                const DisplaySettings& s, CellOut& out, const CachedDigits* cache = nullptr);

// Writes the one element of a simple scalar in the column format c (W characters).
void cell_render(uint32_t type, const void* data, const ColumnFormat& c, const DisplaySettings& s,
                 CellOut& out);

}  // namespace tv
