// Shared body of the compress kernels for Boolean data: 64 mask bits at a
// time, the selected bits extracted by EXTRACT(word, mask) and counted by
// COUNT(mask), appended through a 64-bit accumulator. Included inside a
// variant's namespace.

// k bits (at most 64) from bit `pos` of p, most significant first, in the
// low k bits of the answer; reads only the bytes holding those bits.
inline uint64_t read_bits(const uint8_t* p, uint64_t pos, unsigned k) {
  if (k == 0) return 0;
  const uint64_t first = pos >> 3, last = (pos + k - 1) >> 3;
  const unsigned o = pos & 7;
  uint64_t w;
  if (last - first >= 7) {
    std::memcpy(&w, p + first, 8);
    w = __builtin_bswap64(w);
    if (o) w = (w << o) | (p[first + 8] >> (8 - o));
  } else {
    w = 0;
    for (uint64_t b = first; b <= last; ++b) w |= static_cast<uint64_t>(p[b]) << (56 - 8 * (b - first));
    w <<= o;
  }
  return k == 64 ? w : w >> (64 - k);
}

struct BitWriter {
  uint8_t* d;
  uint64_t acc = 0;   // pending bits, left-aligned
  unsigned n = 0;     // their number (below 64)
  uint64_t total = 0;
  void put(uint64_t v, unsigned k) {  // the low k bits of v
    if (k == 0) return;
    total += k;
    if (n + k < 64) {
      acc |= v << (64 - n - k);
      n += k;
      return;
    }
    const unsigned spill = n + k - 64;
    acc |= v >> spill;
    const uint64_t be = __builtin_bswap64(acc);
    std::memcpy(d, &be, 8);
    d += 8;
    acc = spill ? v << (64 - spill) : 0;
    n = spill;
  }
  void finish() {
    for (unsigned b = 0; b < (n + 7) / 8; ++b) *d++ = static_cast<uint8_t>(acc >> (56 - 8 * b));
  }
};

inline uint64_t bit_rows_body(uint8_t* dst, const uint8_t* src, const uint8_t* mask, uint64_t rows, uint64_t m) {
  BitWriter w{dst};
  for (uint64_t r = 0; r < rows; ++r) {
    const uint64_t base = r * m;
    for (uint64_t j = 0; j < m; j += 64) {
      const unsigned k = m - j < 64 ? static_cast<unsigned>(m - j) : 64;
      uint64_t mk = read_bits(mask, j, k);
      if (!mk) continue;
      const uint64_t v = read_bits(src, base + j, k);
      w.put(EXTRACT(v, mk), static_cast<unsigned>(COUNT(mk)));
    }
  }
  w.finish();
  return w.total;
}
