// Text of three character widths, each operand passed with its width code:
// 0 plain bytes, 7/8/9 the character element types (1, 2 and 4 bytes: an
// array's element type is its own code), 10 a UTF-16 unit. Each operation
// picks a kernel for its exact pair of widths from a table, so no operand
// is converted first. Characters compare as unsigned codes; case-insensitive
// members fold only a–z to A–Z.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

enum CharWidthCode : int {
  WIDTH_NARROW = 0,
  WIDTH_CHAR8 = 7,
  WIDTH_CHAR16 = 8,
  WIDTH_CHAR32 = 9,
  WIDTH_WCHAR = 10,
};

// NUL-terminated text.
size_t cstr_len(const void* s, int ws);
size_t cstr_len32(const uint32_t* s);
int cstr_cmp(const void* a, int wa, const void* b, int wb);
int cstr_icmp(const void* a, int wa, const void* b, int wb);
// Copies with the NUL; narrowing a character that does not fit is DOMAIN
// ERROR (what came before it is written).
size_t cstr_copy(void* dst, int wd, const void* src, int ws);
// At most n characters; a NUL only when fewer were copied.
size_t cstr_ncopy(void* dst, int wd, const void* src, int ws, size_t n);
// Appends (a character too wide keeps its low bits); the new length.
size_t cstr_cat(void* dst, int wd, const void* src, int ws);
const void* cstr_chr(const void* s, int ws, uint32_t c);
const void* cstr_rchr(const void* s, int ws, uint32_t c);
const void* cstr_str(const void* h, int wh, const void* k, int wk);

// Counted text of n characters.
int chars_cmp(const void* a, int wa, const void* b, int wb, size_t n);
int chars_icmp(const void* a, int wa, const void* b, int wb, size_t n);
size_t chars_copy(void* dst, int wd, const void* src, int ws, size_t n);
const void* chars_chr(const void* s, int ws, uint32_t c, size_t n);
const void* chars_rchr(const void* s, int ws, uint32_t c, size_t n);
// Past the leading blanks: *start moves, *len becomes the length through
// the last non-blank; returns the position after it.
const void* chars_trim(const void** start, int ws, size_t* len);

// Counted a (n characters) against NUL-terminated b.
int chars_wcstr_cmp(const void* a, int wa, const char16_t* b, size_t n);
int chars_cstr_icmp(const void* a, int wa, const void* b, int wb, size_t n);
int chars_cstr_cmp(const void* a, int wa, const void* b, int wb, size_t n);

// Arrays (pockets): the element type is the width code.
int pocket_cstr_ncmp(uint32_t array, const void* b, int wb);
int pocket_cstr_nicmp(uint32_t array, const void* b, int wb);
int pocket_chars_icmp(uint32_t array, const void* b, int wb, size_t n);
int pocket_pair_icmp(uint32_t a1, uint32_t a2, size_t n);
const void* pocket_chr(uint32_t array, uint32_t c, size_t n);
const void* pocket_chr_all(uint32_t array, uint32_t c);

// Character i of a buffer of element type 0/7, 8 or 9 (0 for other types).
uint32_t char_at(const void* data, uint32_t type, size_t i);
uint32_t pocket_char_at(uint32_t array, size_t i);

// A new character vector of the n 4-byte characters at the narrowest
// width that holds them.
uint32_t chars_vector_narrow(const char32_t* s, size_t n);

// The character array in the slot made of character type t (a new array,
// narrowing checked); `fixed` pins the width against squeezing.
void chars_retype(uint32_t slot, uint32_t t, bool fixed);
inline void to_char32(uint32_t slot, bool fixed) { chars_retype(slot, 9, fixed); }
inline void to_char16(uint32_t slot, bool fixed) { chars_retype(slot, 8, fixed); }
// As chars_retype, and for a nested array each item one level down.
void chars_retype_nested(uint32_t slot, uint32_t t, bool fixed);
inline void to_char32_nested(uint32_t slot, bool fixed) { chars_retype_nested(slot, 9, fixed); }

}  // namespace tv
