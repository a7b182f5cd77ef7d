// AVX-512 8-byte transpose: 8 × 8 tiles in three stages, pairs of rows
// interleaved by unpack, then 128-bit lanes gathered twice by lane shuffles.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#pragma GCC target("avx512f")
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#endif

namespace tv::transpose8_avx512 {

namespace {

// Stream: the stores bypass the cache (each row of the tile is one whole
// aligned line of the result), for results larger than the cache.
template <bool Stream>
inline void tile(uint64_t* d, uint64_t ds, const uint64_t* s, uint64_t ss) {
  const double* a = reinterpret_cast<const double*>(s);
  double* z = reinterpret_cast<double*>(d);
  __m512d r[8], t[8], u[8];
  for (int k = 0; k < 8; ++k) r[k] = _mm512_loadu_pd(a + k * ss);
  for (int k = 0; k < 8; k += 2) {
    t[k] = _mm512_unpacklo_pd(r[k], r[k + 1]);      // columns 0 2 4 6 of the pair
    t[k + 1] = _mm512_unpackhi_pd(r[k], r[k + 1]);  // columns 1 3 5 7
  }
  // u[0] and u[4]: columns 0 and 4 of rows 0-3 and 4-7; u[1], u[5]: 2 and 6;
  // u[2], u[6]: 1 and 5; u[3], u[7]: 3 and 7.
  for (int h = 0; h < 8; h += 4) {
    u[h] = _mm512_shuffle_f64x2(t[h], t[h + 2], 0x88);
    u[h + 1] = _mm512_shuffle_f64x2(t[h], t[h + 2], 0xDD);
    u[h + 2] = _mm512_shuffle_f64x2(t[h + 1], t[h + 3], 0x88);
    u[h + 3] = _mm512_shuffle_f64x2(t[h + 1], t[h + 3], 0xDD);
  }
  auto put = [](double* p, __m512d v) {
    if constexpr (Stream) _mm512_stream_pd(p, v);
    else _mm512_storeu_pd(p, v);
  };
  put(z, _mm512_shuffle_f64x2(u[0], u[4], 0x88));
  put(z + 4 * ds, _mm512_shuffle_f64x2(u[0], u[4], 0xDD));
  put(z + 2 * ds, _mm512_shuffle_f64x2(u[1], u[5], 0x88));
  put(z + 6 * ds, _mm512_shuffle_f64x2(u[1], u[5], 0xDD));
  put(z + ds, _mm512_shuffle_f64x2(u[2], u[6], 0x88));
  put(z + 5 * ds, _mm512_shuffle_f64x2(u[2], u[6], 0xDD));
  put(z + 3 * ds, _mm512_shuffle_f64x2(u[3], u[7], 0x88));
  put(z + 7 * ds, _mm512_shuffle_f64x2(u[3], u[7], 0xDD));
}

inline void fence() { _mm_sfence(); }

}  // namespace

#include "kernels/transpose8_body.h"

void transpose(uint64_t* d, uint64_t ds, const uint64_t* s, uint64_t ss, uint64_t rows, uint64_t cols) {
  tiled_streaming<8, tile<false>, tile<true>, fence>(d, ds, s, ss, rows, cols);
}

}  // namespace tv::transpose8_avx512

#if defined(__clang__)
#pragma clang attribute pop
#endif
