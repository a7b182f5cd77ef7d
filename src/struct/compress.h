// Boolean compress kernels: B/A, B⌿A and B/[k]A where B is a Boolean vector
// as long as A along the axis. The mask is read a byte at a time; each mask
// byte selects among the next 8 units of the argument without a test per
// unit. The mask is only read: the bits past its length are masked off in
// a register, never cleared in the argument.
#pragma once
#include <cstdint>

namespace tv {

// The argument around the axis: rows before it, m positions along it (the
// mask's length), b elements after it.
struct CompressShape {
  uint64_t rows, m, b;
};

// Units of `unit` bytes (b elements of a simple type); dst receives the
// selected units of every row in order. Returns the bytes written.
uint64_t compress_units(uint8_t* dst, const uint8_t* src, const uint8_t* mask, CompressShape s, uint32_t unit);
// Nested items (b = 1): the selected references, each gaining a reference.
uint64_t compress_refs(uint32_t* dst, const uint32_t* src, const uint8_t* mask, CompressShape s);
// Boolean data with b not a multiple of 8: the selected blocks of b bits,
// appended to dst from its first bit. Returns the bits written.
uint64_t compress_bits(uint8_t* dst, const uint8_t* src, const uint8_t* mask, CompressShape s);

// The position of the first 1 bit at or after bit `from` of n bits of
// Boolean data, or n when there is none: a byte at a time, and 64 bits at a
// time (for long gaps).
uint64_t bits_next_one(const uint8_t* d, uint64_t from, uint64_t n);
uint64_t bits_next_one_words(const uint8_t* d, uint64_t from, uint64_t n);

}  // namespace tv
