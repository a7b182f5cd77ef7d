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

// Results of at least this many items (32 MB) stream past the cache.
constexpr uint64_t kStreamItems = 1u << 22;

// tiled<N, Cached>, or for a large result whose rows are whole lines apart
// tiled<N, Streamed> (stores that bypass the cache, one whole line per tile
// row) and then Fence: the first few source rows go one by one so that
// every tile row of the result starts a line.
template <uint64_t N, void (*Cached)(uint64_t*, uint64_t, const uint64_t*, uint64_t),
          void (*Streamed)(uint64_t*, uint64_t, const uint64_t*, uint64_t), void (*Fence)()>
void tiled_streaming(uint64_t* d, uint64_t ds, const uint64_t* s, uint64_t ss, uint64_t rows, uint64_t cols) {
  const uint64_t lead = (8 - (reinterpret_cast<uintptr_t>(d) / 8) % 8) % 8;
  if (ds % 8 != 0 || reinterpret_cast<uintptr_t>(d) % 8 != 0 || rows * cols < kStreamItems || rows < lead) {
    tiled<N, Cached>(d, ds, s, ss, rows, cols);
    return;
  }
  edge(d, ds, s, ss, 0, lead, 0, cols);
  tiled<N, Streamed>(d + lead, ds, s + lead * ss, ss, rows - lead, cols);
  Fence();
}
