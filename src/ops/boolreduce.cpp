// Reductions of packed Boolean arrays: rows of bits are folded a 64-bit word
// at a time (parity, all, any, count) and columns of bits are combined row
// into row with word operations; nothing goes element by element. Rows that
// do not start on a byte boundary are first shifted into an aligned buffer.
// The bits after the last element of the argument are never trusted.
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "ops/reduce.h"
#include "struct/structutil.h"
#include "ws/bitcopy.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv {

namespace {

constexpr std::array<uint8_t, 256> make_parity() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(b)) & 1);
  return t;
}
constexpr std::array<uint8_t, 256> make_count() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(b)));
  return t;
}
constexpr std::array<uint64_t, 256> make_expand() {
  std::array<uint64_t, 256> t{};
  // Little-endian memory: byte k of the word is its bits 8k..8k+7.
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k) t[b] |= static_cast<uint64_t>((b >> (7 - k)) & 1) << (8 * k);
  return t;
}
constexpr auto kParity = make_parity();
constexpr auto kCount = make_count();
constexpr auto kExpand = make_expand();

enum class Op { Xor, Xnor, And, Or };

// Result of rank r-1: the argument's shape without the axis.
Ref alloc_without_axis(uint32_t type, uint32_t axis) {
  Ref p = slotp(SLOT_RIGHT);
  uint32_t r = pocket_rank(p), shape[15], k = 0;
  for (uint32_t i = 0; i < r; ++i)
    if (i != axis) shape[k++] = W(p, 3 + i);
  Ref z = array_alloc(type, r - 1, shape);
  slot_set(sys_slot(SLOT_RESULT), z);
  return z;
}

// Bits [bit, bit+n) of src copied to the start of buf, the bits after them 0.
const uint8_t* row_bits(const uint8_t* src, uint64_t bit, uint64_t n, std::vector<uint8_t>& buf) {
  size_t bytes = (n + 7) >> 3;
  if (buf.size() < bytes + 8) buf.assign(bytes + 8, 0);
  bits_copy(buf.data(), 0, src + (bit >> 3), static_cast<uint32_t>(bit & 7), n);
  if (n & 7) buf[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (n & 7));
  std::memset(buf.data() + bytes, 0, 8);
  return buf.data();
}

// Fold of one aligned row of n bits whose trailing bits are zero.
bool fold_row(Op op, const uint8_t* d, uint64_t n) {
  const uint64_t whole = n >> 3;
  const uint32_t rest = n & 7;
  const uint8_t last = rest ? static_cast<uint8_t>(d[whole] & (0xFF00 >> rest)) : 0;
  switch (op) {
    case Op::Xor:
    case Op::Xnor: {
      uint64_t acc = 0, i = 0, w;
      for (; i + 8 <= whole; i += 8) {
        std::memcpy(&w, d + i, 8);
        acc ^= w;
      }
      for (; i < whole; ++i) acc ^= d[i];
      acc ^= last;
      bool p = std::popcount(acc) & 1;
      return op == Op::Xnor ? p ^ !(n & 1) : p;
    }
    case Op::And: {
      uint64_t i = 0, w;
      for (; i + 8 <= whole; i += 8) {
        std::memcpy(&w, d + i, 8);
        if (w != ~0ull) return false;
      }
      for (; i < whole; ++i)
        if (d[i] != 0xFF) return false;
      return !rest || last == static_cast<uint8_t>(0xFF00 >> rest);
    }
    case Op::Or: {
      uint64_t i = 0, w;
      for (; i + 8 <= whole; i += 8) {
        std::memcpy(&w, d + i, 8);
        if (w) return true;
      }
      for (; i < whole; ++i)
        if (d[i]) return true;
      return last != 0;
    }
  }
  return false;
}

uint64_t count_row(const uint8_t* d, uint64_t n) {
  const uint64_t whole = n >> 3;
  uint64_t c = 0, i = 0, w;
  for (; i + 8 <= whole; i += 8) {
    std::memcpy(&w, d + i, 8);
    c += static_cast<uint64_t>(std::popcount(w));
  }
  for (; i < whole; ++i) c += kCount[d[i]];
  if (n & 7) c += kCount[d[whole] & (0xFF00 >> (n & 7))];
  return c;
}

// acc op= row over bytes (whole words first).
void combine(Op op, uint8_t* acc, const uint8_t* row, size_t bytes) {
  size_t i = 0;
  uint64_t a, b;
  for (; i + 8 <= bytes; i += 8) {
    std::memcpy(&a, acc + i, 8);
    std::memcpy(&b, row + i, 8);
    a = op == Op::And ? a & b : op == Op::Or ? a | b : a ^ b;
    std::memcpy(acc + i, &a, 8);
  }
  for (; i < bytes; ++i) acc[i] = static_cast<uint8_t>(op == Op::And ? acc[i] & row[i] : op == Op::Or ? acc[i] | row[i] : acc[i] ^ row[i]);
}

void bool_reduce(Op op, uint32_t axis, uint32_t n, uint32_t outer, uint32_t inner) {
  Ref z = alloc_without_axis(ET_BOOLEAN, axis);
  const uint8_t* a = pocket_data_as<uint8_t>(slotp(SLOT_RIGHT));
  uint8_t* zd = pocket_data_as<uint8_t>(z);
  std::vector<uint8_t> buf;
  if (inner == 1) {
    // One row per result bit; eight result bits are written a byte at a time.
    const bool aligned = (n & 7) == 0;
    uint8_t byte = 0;
    for (uint64_t b = 0; b < outer; ++b) {
      const uint64_t bit = b * n;
      const uint8_t* row = aligned ? a + (bit >> 3) : row_bits(a, bit, n, buf);
      byte = static_cast<uint8_t>(byte | fold_row(op, row, n) << (7 - (b & 7)));
      if ((b & 7) == 7 || b + 1 == outer) {
        zd[b >> 3] = byte;
        byte = 0;
      }
    }
    return;
  }
  // Rows of inner bits combined into an accumulator row, per outer block.
  const size_t bytes = (inner + 7) >> 3;
  const bool aligned = (inner & 7) == 0;
  std::vector<uint8_t> acc(bytes + 8);
  const Op cop = op == Op::Xnor ? Op::Xor : op;
  for (uint64_t b = 0; b < outer; ++b) {
    const uint64_t base = b * n * inner;
    for (uint64_t j = 0; j < n; ++j) {
      const uint64_t bit = base + j * inner;
      const uint8_t* row = aligned ? a + (bit >> 3) : row_bits(a, bit, inner, buf);
      if (j == 0) std::memcpy(acc.data(), row, bytes);
      else combine(cop, acc.data(), row, bytes);
    }
    // = is the parity complemented for an even number of rows.
    if (op == Op::Xnor && !(n & 1))
      for (size_t i = 0; i < bytes; ++i) acc[i] = static_cast<uint8_t>(~acc[i]);
    bits_copy(zd + ((b * inner) >> 3), static_cast<uint32_t>((b * inner) & 7), acc.data(), 0, inner);
  }
}

}  // namespace

const uint8_t bit_parity_table[256] = {
#define P(i) kParity[i]
#define R16(b) P(b), P(b + 1), P(b + 2), P(b + 3), P(b + 4), P(b + 5), P(b + 6), P(b + 7), P(b + 8), P(b + 9), \
               P(b + 10), P(b + 11), P(b + 12), P(b + 13), P(b + 14), P(b + 15)
    R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240)
#undef P
};
const uint8_t bit_count_table[256] = {
#define P(i) kCount[i]
    R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240)
#undef P
};
const uint64_t bit_expand_table[256] = {
#define P(i) kExpand[i]
    R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240)
#undef P
#undef R16
};

void bool_reduce_xor(uint32_t axis, uint32_t n, uint32_t outer, uint32_t inner) { bool_reduce(Op::Xor, axis, n, outer, inner); }
void bool_reduce_xnor(uint32_t axis, uint32_t n, uint32_t outer, uint32_t inner) { bool_reduce(Op::Xnor, axis, n, outer, inner); }
void bool_reduce_and(uint32_t axis, uint32_t n, uint32_t outer, uint32_t inner) { bool_reduce(Op::And, axis, n, outer, inner); }
void bool_reduce_or(uint32_t axis, uint32_t n, uint32_t outer, uint32_t inner) { bool_reduce(Op::Or, axis, n, outer, inner); }

void bool_reduce_count(uint32_t axis, uint32_t n, uint32_t outer, uint32_t inner) {
  Ref z = alloc_without_axis(ET_INT32, axis);
  const uint8_t* a = pocket_data_as<uint8_t>(slotp(SLOT_RIGHT));
  int32_t* zd = pocket_data_as<int32_t>(z);
  std::vector<uint8_t> buf;
  if (inner == 1) {
    const bool aligned = (n & 7) == 0;
    for (uint64_t b = 0; b < outer; ++b) {
      const uint64_t bit = b * n;
      const uint8_t* row = aligned ? a + (bit >> 3) : row_bits(a, bit, n, buf);
      zd[b] = static_cast<int32_t>(count_row(row, n));
    }
    return;
  }
  // Byte counters, eight columns advanced by one 64-bit addition of the
  // spread bits; flushed into the int32 columns every 255 rows, so no
  // counter passes 255.
  const size_t bytes = (inner + 7) >> 3;
  const bool aligned = (inner & 7) == 0;
  std::vector<uint8_t> cnt(bytes * 8);
  for (uint64_t b = 0; b < outer; ++b) {
    int32_t* col = zd + b * inner;
    std::memset(col, 0, 4ull * inner);
    uint32_t pending = 0;
    for (uint64_t j = 0; j < n; ++j) {
      const uint64_t bit = (b * n + j) * inner;
      const uint8_t* row = aligned ? a + (bit >> 3) : row_bits(a, bit, inner, buf);
      for (size_t k = 0; k < bytes; ++k) {
        uint64_t c;
        std::memcpy(&c, cnt.data() + 8 * k, 8);
        c += kExpand[row[k]];
        std::memcpy(cnt.data() + 8 * k, &c, 8);
      }
      if (++pending == 255 || j + 1 == n) {
        for (uint32_t c = 0; c < inner; ++c) col[c] += cnt[c];
        std::memset(cnt.data(), 0, cnt.size());
        pending = 0;
      }
    }
  }
}

}  // namespace tv
