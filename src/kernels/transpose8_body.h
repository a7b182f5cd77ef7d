// Shared body of the 8-byte transpose kernels: blocks of kBlock × kBlock
// items, each cut into N × N tiles moved by Tile(dst, ds, src, ss);
// the items past the last whole tile of a row or column go one by one.
// Included inside a variant's namespace.

constexpr uint64_t kBlock = 16;

inline void edge(uint64_t* d, uint64_t ds, const uint64_t* s, uint64_t ss, uint64_t i0, uint64_t i1, uint64_t j0,
                 uint64_t j1) {
  for (uint64_t i = i0; i < i1; ++i)
    for (uint64_t j = j0; j < j1; ++j) d[j * ds + i] = s[i * ss + j];
}

template <uint64_t N, void (*Tile)(uint64_t*, uint64_t, const uint64_t*, uint64_t)>
void tiled(uint64_t* d, uint64_t ds, const uint64_t* s, uint64_t ss, uint64_t rows, uint64_t cols) {
  const uint64_t r8 = rows - rows % N, c8 = cols - cols % N;
  for (uint64_t ib = 0; ib < r8; ib += kBlock) {
    const uint64_t ie = ib + kBlock < r8 ? ib + kBlock : r8;
    for (uint64_t jb = 0; jb < c8; jb += kBlock) {
      const uint64_t je = jb + kBlock < c8 ? jb + kBlock : c8;
      for (uint64_t i = ib; i < ie; i += N)
        for (uint64_t j = jb; j < je; j += N) Tile(d + j * ds + i, ds, s + i * ss + j, ss);
    }
    edge(d, ds, s, ss, ib, ie, c8, cols);
  }
  edge(d, ds, s, ss, r8, rows, 0, cols);
}
