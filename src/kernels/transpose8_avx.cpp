// AVX 8-byte transpose: 8 × 8 tiles, each four 4 × 4 tiles whose pairs of
// rows are interleaved by unpack and whose 128-bit halves are exchanged.
// A result row of a tile is one 64-byte line, written whole (two stores
// side by side), so that large results can stream past the cache as the
// AVX-512 form does.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#pragma GCC target("avx")
#endif
#include <immintrin.h>

#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#endif

namespace tv::transpose8_avx {

namespace {

// The four result rows of a 4 × 4 tile of a (rows ss apart).
struct Quad {
  __m256d r[4];
};

inline Quad quad(const double* a, uint64_t ss) {
  const __m256d r0 = _mm256_loadu_pd(a), r1 = _mm256_loadu_pd(a + ss), r2 = _mm256_loadu_pd(a + 2 * ss),
                r3 = _mm256_loadu_pd(a + 3 * ss);
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  return {{_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
           _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)}};
}

// Stream: the stores bypass the cache (each tile row of the result is one
// aligned line), for results larger than the cache.
template <bool Stream>
inline void tile(uint64_t* d, uint64_t ds, const uint64_t* s, uint64_t ss) {
  const double* a = reinterpret_cast<const double*>(s);
  double* z = reinterpret_cast<double*>(d);
  auto put = [](double* p, __m256d v) {
    if constexpr (Stream) _mm256_stream_pd(p, v);
    else _mm256_storeu_pd(p, v);
  };
  for (uint64_t h = 0; h < 8; h += 4) {  // result rows h .. h+3: source columns h .. h+3
    const Quad lo = quad(a + h, ss), hi = quad(a + 4 * ss + h, ss);
    for (int k = 0; k < 4; ++k) {
      put(z + (h + k) * ds, lo.r[k]);
      put(z + (h + k) * ds + 4, hi.r[k]);
    }
  }
}

inline void fence() { _mm_sfence(); }

}  // namespace

#include "kernels/transpose8_body.h"

void transpose(uint64_t* d, uint64_t ds, const uint64_t* s, uint64_t ss, uint64_t rows, uint64_t cols) {
  tiled_streaming<8, tile<false>, tile<true>, fence>(d, ds, s, ss, rows, cols);
}

}  // namespace tv::transpose8_avx

#if defined(__clang__)
#pragma clang attribute pop
#endif
