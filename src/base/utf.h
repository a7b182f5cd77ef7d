// The one UTF coder of the system: UTF-8 (sequences of one to six bytes,
// code points up to 0x7FFFFFFF; surrogates and values above U+10FFFF pass
// like any other, only overlong forms are refused), UTF-16 (pairs above
// U+FFFF) and UTF-32 (4-byte characters in native order).
//
// The routines never allocate and never read past the input they are given:
// failure is −1, and output written so far stays behind. Only
// chars_to_utf16 signals (DOMAIN ERROR).
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

// One UTF-8 sequence from s (at most avail bytes may be read): its length
// 1–6 with *cp set, or −1 when it is invalid or cut off by the end.
int utf8_decode_char(uint32_t* cp, const uint8_t* s, size_t avail);
// As above, pulling bytes from get(ctx); a result of 256 or more is the end.
int utf8_read_char(uint32_t* cp, int (*get)(void*), void* ctx);
// The bytes of c (buffer of 6); −1 above 0x7FFFFFFF.
int utf8_encode_char(uint32_t c, uint8_t* out);

// One or two units for c (a code point above U+10FFFF wraps).
int utf16_encode_char(uint32_t c, uint16_t* out);
// One code point from at most avail (≥ 1) units: 1 or 2 units consumed. A
// high surrogate pairs only with a low surrogate after it; otherwise it
// stands alone.
int utf16_decode_char(uint32_t* cp, const uint16_t* s, size_t avail);
// Units pulled from get(ctx); a negative unit is the end. A unit read in
// vain as a partner is held for the next call.
struct Utf16Reader {
  int (*get)(void*);
  void* ctx;
  int held = -1;
};
// 1 with *cp set, or −1 at the end.
int utf16_read_char(uint32_t* cp, Utf16Reader& r);

// n characters of `size` bytes each (1, 2 or 4) as UTF-8 into dst (capacity
// cap bytes). The byte count, or −1 (a character that cannot be encoded, no
// room, a bad size). With dst null only counts (−1 beyond 0x10000000 bytes).
int64_t utf8_from_chars(const void* src, int size, size_t n, uint8_t* dst, size_t cap);
// UTF-8 bytes into characters of `size` bytes (1, 2 or 4; the narrow ones
// keep the low bits); the character count, or −1 (invalid, or more than cap
// characters). With dst null only counts.
int64_t utf8_to_chars(const uint8_t* src, size_t n, void* dst, int size, size_t cap);
// Characters of a NUL-terminated UTF-8 text before its NUL (an invalid
// byte counts as one character).
size_t utf8_count_chars(const uint8_t* s);

// Characters of width code `code` (0 and 8: 2-byte units, 7: bytes, 9:
// 4-byte characters) as UTF-16 into dst; the units written. A pair where
// pairs are not allowed, or another code, is DOMAIN ERROR. A pair that
// does not fit whole is not begun.
size_t chars_to_utf16(uint16_t* dst, size_t cap, const void* src, size_t n, int code, bool pairs);
// NUL-terminated UTF-16 into 4-byte characters until the NUL or cap is
// full; a terminating 0 when room remains. Characters written.
size_t utf16_to_char32(uint32_t* dst, size_t cap, const uint16_t* src);
// The most UTF-16 units n characters of width code `code` can need.
size_t utf16_bound(int code, size_t n);

// Lenient decoding for terminal and file text: a byte that starts no valid
// sequence stands for itself.
inline uint32_t utf8_next_lenient(const uint8_t*& p, const uint8_t* end) {
  uint32_t c;
  int k = utf8_decode_char(&c, p, static_cast<size_t>(end - p));
  if (k < 0) return *p++;
  p += k;
  return c;
}

}  // namespace tv
