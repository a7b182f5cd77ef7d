// The row loop shared by the vector variants of reverse_rows. The including
// file defines, before including this, in its own namespace:
//   kBytes                   register width in bytes
//   Vec                      the register type
//   load(p), store(p, v), stream(p, v)   unaligned load, unaligned store,
//                            aligned store past the cache
//   flip<W>(v)               v with its W-byte items in reverse order
// and `kStreamBytes`, the result size from which stores go past the cache.

// Single items go by memcpy: a block of 8 bytes may be two 4-byte items on
// a 4-byte boundary.
template <class T>
inline void tail(T* d, const T* s, uint64_t from, uint64_t to, uint64_t m) {
  for (uint64_t i = from; i < to; ++i) std::memcpy(d + i, s + (m - 1 - i), sizeof(T));
}

template <class T, bool Stream>
inline void row(T* d, const T* s, uint64_t m) {
  constexpr uint64_t L = kBytes / sizeof(T);
  uint64_t i = 0;
  if constexpr (Stream) {
    // Items up to the first whole line of the result go one by one.
    while (i < m && reinterpret_cast<uintptr_t>(d + i) % kBytes != 0) {
      std::memcpy(d + i, s + (m - 1 - i), sizeof(T));
      ++i;
    }
  }
  for (; i + L <= m; i += L) {
    Vec v = flip<sizeof(T)>(load(s + (m - i - L)));
    if constexpr (Stream) stream(d + i, v);
    else store(d + i, v);
  }
  tail(d, s, i, m, m);
}

template <class T>
inline void rows_of(void* dst, const void* src, uint64_t rows, uint64_t m) {
  T* d = static_cast<T*>(dst);
  const T* s = static_cast<const T*>(src);
  constexpr uint64_t L = kBytes / sizeof(T);
  if (m < L) {
    for (uint64_t j = 0; j < rows; ++j, d += m, s += m) tail(d, s, 0, m, m);
    return;
  }
  // Items of width T are aligned to T in the workspace; streaming needs
  // that to reach a whole line by single items.
  const bool big = rows * m * sizeof(T) >= kStreamBytes && reinterpret_cast<uintptr_t>(d) % sizeof(T) == 0;
  if (big) {
    for (uint64_t j = 0; j < rows; ++j, d += m, s += m) row<T, true>(d, s, m);
    fence();
  } else {
    for (uint64_t j = 0; j < rows; ++j, d += m, s += m) row<T, false>(d, s, m);
  }
}

inline void reverse_by_width(void* d, const void* s, uint64_t rows, uint64_t m, unsigned width) {
  switch (width) {
    case 1: rows_of<uint8_t>(d, s, rows, m); break;
    case 2: rows_of<uint16_t>(d, s, rows, m); break;
    case 4: rows_of<uint32_t>(d, s, rows, m); break;
    default: rows_of<uint64_t>(d, s, rows, m); break;
  }
}
