// Overstrike: two characters struck in one column (a backspace between
// them) shown as one symbol, and a typewriter line composed with its
// backspaces and tabs as cursor movement.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

// The character shown for a and b in one column: a when equal, the other
// when either is a blank, else the table's symbol for the pair in either
// order, 0 when there is none. Whole code points are compared: a character
// above U+FFFF composes with nothing.
uint32_t overstrike_pair(uint32_t a, uint32_t b);

// Composes the NUL-terminated text of width code `code` (0, 7, 8 or 9):
// stores columns below cap in dst (may be null) and returns the line's
// length in columns; *read (when given) receives the characters read before
// the terminating 0.
size_t compose_line(uint32_t* dst, const void* text, int code, size_t cap, size_t* read = nullptr);
inline size_t compose_line_length(const void* text, int code) { return compose_line(nullptr, text, code, 0); }

}  // namespace tv
