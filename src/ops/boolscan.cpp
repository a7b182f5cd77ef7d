// Scans of packed Boolean arrays. Rows (along the last axis) are scanned 64
// bits at a time with a carried state; columns (an axis with cells after it)
// combine each result row with the next argument row, again 64 bits at a
// time. Rows and columns may start at any bit. Functions without a word
// form are scanned through their unary maps: x f (y f (... z)) is the
// composition of the maps v -> x f v, and composing maps of {0,1} is
// associative, so any Boolean function scans in one pass.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "ops/reduce.h"
#include "ops/scan.h"
#include "struct/structutil.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv {

namespace {

constexpr Ref SZ = sys_slot(SLOT_RESULT);

inline uint64_t load_be(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline void store_be(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
inline uint64_t top_mask(unsigned len) { return len >= 64 ? ~0ull : ~(~0ull >> len); }

// len (1 to 64) bits from bit position `bit`, the first in bit 63, the bits
// after them 0. Reads only bytes that hold some of the len bits.
inline uint64_t get_bits(const uint8_t* d, uint64_t bit, unsigned len) {
  const uint8_t* p = d + (bit >> 3);
  const unsigned off = bit & 7, nbytes = (off + len + 7) >> 3;
  uint64_t v;
  if (nbytes >= 8) {
    v = load_be(p) << off;
    if (nbytes == 9) v |= p[8] >> (8 - off);
  } else {
    v = 0;
    for (unsigned i = 0; i < nbytes; ++i) v |= static_cast<uint64_t>(p[i]) << (56 - 8 * i);
    v <<= off;
  }
  return v & top_mask(len);
}

// Writes the top len bits of v at bit position `bit`; every other bit of the
// bytes touched is kept.
inline void put_bits(uint8_t* d, uint64_t bit, unsigned len, uint64_t v) {
  uint8_t* p = d + (bit >> 3);
  const unsigned off = bit & 7, nbytes = (off + len + 7) >> 3;
  const uint64_t mask = top_mask(len);
  v &= mask;
  if (nbytes >= 8) {
    uint64_t w = load_be(p);
    store_be(p, (w & ~(mask >> off)) | (v >> off));
    if (nbytes == 9) {
      const uint8_t mb = static_cast<uint8_t>((mask << (64 - off)) >> 56);
      p[8] = static_cast<uint8_t>((p[8] & ~mb) | ((v << (64 - off)) >> 56));
    }
    return;
  }
  const uint64_t ms = mask >> off, vs = v >> off;
  for (unsigned i = 0; i < nbytes; ++i) {
    const uint8_t mb = static_cast<uint8_t>(ms >> (56 - 8 * i)), vb = static_cast<uint8_t>(vs >> (56 - 8 * i));
    p[i] = static_cast<uint8_t>((p[i] & ~mb) | vb);
  }
}

inline uint64_t prefix_xor(uint64_t y) {
  y ^= y >> 1;
  y ^= y >> 2;
  y ^= y >> 4;
  y ^= y >> 8;
  y ^= y >> 16;
  y ^= y >> 32;
  return y;
}

enum class Fn { Xor, Xnor, And, Or, First, Le };

// One chunk of a row scanned with the row's state: `carry` is the last bit
// of the previous chunk (≠ and =) or whether the deciding bit was met.
template <Fn F>
inline uint64_t row_step(uint64_t x, unsigned len, uint64_t pos, uint64_t& state) {
  if constexpr (F == Fn::Xor || F == Fn::Xnor) {
    uint64_t y = prefix_xor(x);
    if (state) y = ~y;
    state = (y >> (64 - len)) & 1;
    if constexpr (F == Fn::Xnor) y ^= (pos & 1) ? 0xAAAAAAAAAAAAAAAAull : 0x5555555555555555ull;
    return y;
  } else if constexpr (F == Fn::And || F == Fn::Le) {
    if (state) return F == Fn::And ? 0 : ~0ull;
    const uint64_t z = ~x & top_mask(len);
    if (!z) return x;
    state = 1;
    const unsigned g = static_cast<unsigned>(std::countl_zero(z));
    if constexpr (F == Fn::And) return g ? ~0ull << (64 - g) : 0;
    else return ~(1ull << (63 - g));
  } else {
    if (state) return F == Fn::Or ? ~0ull : 0;
    if (!x) return 0;
    state = 1;
    const unsigned g = static_cast<unsigned>(std::countl_zero(x));
    if constexpr (F == Fn::Or) return ~0ull >> g;
    else return 1ull << (63 - g);
  }
}

// One chunk of column row k > 0 from result row k-1 and argument row k;
// `seen` is the chunk's columns' record of a 1 (<) or a 0 (≤) met so far.
template <Fn F>
inline uint64_t col_step(uint64_t prev, uint64_t x, uint64_t& seen) {
  switch (F) {
    case Fn::Xor: return prev ^ x;
    case Fn::Xnor: return ~(prev ^ x);
    case Fn::And: return prev & x;
    case Fn::Or: return prev | x;
    case Fn::First: {
      const uint64_t z = x & ~seen;
      seen |= x;
      return z;
    }
    case Fn::Le: {
      const uint64_t z = x | seen;
      seen |= ~x;
      return z;
    }
  }
  return 0;
}

// The Boolean result of the argument's shape, zero-filled, in the result slot.
uint8_t* bool_result() {
  Ref p = slotp(SLOT_RIGHT);
  Ref z = array_alloc(ET_BOOLEAN, pocket_rank(p), pocket_shape(p));
  std::memset(at<uint8_t>(pocket_data(z)), 0, (pocket_count(z) + 7) / 8);
  slot_set(SZ, z);
  return at<uint8_t>(pocket_data(slotp(SLOT_RESULT)));
}

const uint8_t* bool_arg() { return at<uint8_t>(pocket_data(slotp(SLOT_RIGHT))); }

template <Fn F>
void scan_bits(uint64_t N, uint64_t m, uint64_t S) {
  uint8_t* z = bool_result();
  const uint8_t* a = bool_arg();
  if (m == 1) {
    for (uint64_t s = 0; s < N; s += S) {
      uint64_t state = 0;
      for (uint64_t t = 0; t < S; t += 64) {
        const unsigned len = static_cast<unsigned>(S - t < 64 ? S - t : 64);
        put_bits(z, s + t, len, row_step<F>(get_bits(a, s + t, len), len, t, state));
      }
    }
    return;
  }
  std::vector<uint64_t> seen((m + 63) / 64);
  for (uint64_t s = 0; s < N; s += S) {
    for (uint64_t t = 0, w = 0; t < m; t += 64, ++w) {
      const unsigned len = static_cast<unsigned>(m - t < 64 ? m - t : 64);
      const uint64_t x = get_bits(a, s + t, len);
      seen[w] = F == Fn::Le ? ~x : x;
      put_bits(z, s + t, len, x);
    }
    for (uint64_t r = s + m; r < s + S; r += m)
      for (uint64_t t = 0, w = 0; t < m; t += 64, ++w) {
        const unsigned len = static_cast<unsigned>(m - t < 64 ? m - t : 64);
        const uint64_t prev = get_bits(z, r - m + t, len), x = get_bits(a, r + t, len);
        put_bits(z, r + t, len, col_step<F>(prev, x, seen[w]));
      }
  }
}

template <class T>
void count_scan(T* z, const uint8_t* a, uint64_t N, uint64_t m, uint64_t S) {
  if (m == 1) {
    for (uint64_t s = 0; s < N; s += S) {
      T c = 0;
      uint64_t j = s;
      // Whole bytes of the row eight counts at a time.
      for (; j < s + S && (j & 7); ++j) z[j] = c = static_cast<T>(c + ((a[j >> 3] >> (7 - (j & 7))) & 1));
      for (; j + 8 <= s + S; j += 8) {
        const uint64_t e = bit_expand_table[a[j >> 3]];
        for (unsigned k = 0; k < 8; ++k) z[j + k] = c = static_cast<T>(c + ((e >> (8 * k)) & 1));
      }
      for (; j < s + S; ++j) z[j] = c = static_cast<T>(c + ((a[j >> 3] >> (7 - (j & 7))) & 1));
    }
    return;
  }
  for (uint64_t s = 0; s < N; s += S) {
    for (uint64_t c = 0; c < m; ++c) z[s + c] = static_cast<T>((a[(s + c) >> 3] >> (7 - ((s + c) & 7))) & 1);
    for (uint64_t i = s + m; i < s + S; ++i) z[i] = static_cast<T>(z[i - m] + ((a[i >> 3] >> (7 - (i & 7))) & 1));
  }
}

}  // namespace

void bool_scan_xor(uint64_t N, uint64_t m, uint64_t S) { scan_bits<Fn::Xor>(N, m, S); }
void bool_scan_xnor(uint64_t N, uint64_t m, uint64_t S) { scan_bits<Fn::Xnor>(N, m, S); }
void bool_scan_and(uint64_t N, uint64_t m, uint64_t S) { scan_bits<Fn::And>(N, m, S); }
void bool_scan_or(uint64_t N, uint64_t m, uint64_t S) { scan_bits<Fn::Or>(N, m, S); }
void bool_scan_first(uint64_t N, uint64_t m, uint64_t S) { scan_bits<Fn::First>(N, m, S); }
void bool_scan_le(uint64_t N, uint64_t m, uint64_t S) { scan_bits<Fn::Le>(N, m, S); }

void bool_scan_count(uint64_t N, uint64_t m, uint64_t S) {
  // The narrowest type that holds the axis length, chosen before the result
  // is allocated: the counts never overflow and never outgrow their block.
  const uint64_t n = S / m;
  const uint32_t t = n <= 127 ? ET_INT8 : n <= 32767 ? ET_INT16 : n <= 2147483647u ? ET_INT32 : ET_FLOAT64;
  Ref p = slotp(SLOT_RIGHT);
  slot_set(SZ, array_alloc(t, pocket_rank(p), pocket_shape(p)));
  void* z = at<void>(pocket_data(slotp(SLOT_RESULT)));
  const uint8_t* a = bool_arg();
  switch (t) {
    case ET_INT8: return count_scan(static_cast<int8_t*>(z), a, N, m, S);
    case ET_INT16: return count_scan(static_cast<int16_t*>(z), a, N, m, S);
    case ET_INT32: return count_scan(static_cast<int32_t*>(z), a, N, m, S);
    default: return count_scan(static_cast<double*>(z), a, N, m, S);
  }
}

void bool_scan_maps(uint32_t table, uint64_t N, uint64_t m, uint64_t S) {
  // A map of {0,1} is two bits: bit 0 the image of 0, bit 1 the image of 1.
  // u[x] is v -> x f v; table bit 2x+v is x f v.
  uint8_t u[2];
  for (unsigned x = 0; x < 2; ++x) u[x] = static_cast<uint8_t>(((table >> (2 * x)) & 1) | ((table >> (2 * x + 1)) & 1) << 1);
  auto apply = [](uint8_t map, unsigned v) { return (map >> v) & 1u; };
  auto compose = [&](uint8_t outer, uint8_t inner) {
    return static_cast<uint8_t>(apply(outer, inner & 1) | apply(outer, (inner >> 1) & 1) << 1);
  };
  uint8_t* z = bool_result();
  const uint8_t* a = bool_arg();
  auto bit = [&](uint64_t i) { return static_cast<unsigned>((a[i >> 3] >> (7 - (i & 7))) & 1); };
  auto set = [&](uint64_t i) { z[i >> 3] = static_cast<uint8_t>(z[i >> 3] | 0x80 >> (i & 7)); };
  std::vector<uint8_t> prefix(m);
  for (uint64_t s = 0; s < N; s += S) {
    std::fill(prefix.begin(), prefix.end(), uint8_t{2});  // the identity map
    for (uint64_t i = s; i < s + S; ++i) {
      uint8_t& p = prefix[(i - s) % m];
      const unsigned x = bit(i);
      if (apply(p, x)) set(i);
      p = compose(p, u[x]);
    }
  }
}

uint64_t bool_find_first(uint64_t n, const uint8_t* data, int want) {
  const uint64_t skip = want ? 0 : ~0ull;
  uint64_t i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t w;
    std::memcpy(&w, data + i / 8, 8);
    if (w != skip) break;
  }
  for (; i < n; i += 8) {
    uint8_t b = data[i / 8];
    if (!want) b = static_cast<uint8_t>(~b);
    if (b) {
      const uint64_t k = i + static_cast<uint64_t>(std::countl_zero(b));
      return k < n ? k : n;
    }
  }
  return n;
}

}  // namespace tv
