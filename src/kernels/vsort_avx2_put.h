// The split's stores of the AVX2 sorts, shared by the int32 and int64
// forms. The including file defines, in its own namespace, T, V, kLanes,
// store(p, v) and kSplitOrder (for each lane mask, the 32-bit source lane of
// each 32-bit result lane in 4-bit fields: the selected items first, then
// the others); see vsort_body.h for what put and put_part do.
// (No include guard: included once per form, inside its namespace.)

inline void put(V v, unsigned m, T*& lw, T*& rw) {
  const V idx = _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(kSplitOrder[m])),
                                  _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
  const V w = _mm256_permutevar8x32_epi32(v, idx);
  const unsigned c = static_cast<unsigned>(__builtin_popcount(m));
  store(lw, w);
  store(rw - kLanes, w);
  lw += c;
  rw -= kLanes - c;
}

// Lane by lane without a branch: each item is written at both ends and
// the end it belongs to moves past it.
inline void put_part(V v, unsigned m, unsigned k, T*& lw, T*& rw) {
  alignas(32) T x[kLanes];
  store(x, v);
  for (unsigned i = 0; i < k; ++i) {
    const unsigned left = (m >> i) & 1;
    *lw = x[i];
    rw[-1] = x[i];
    lw += left;
    rw -= 1 - left;
  }
}
