// Running int32 sums: eight lanes at a time with AVX2 (the sums inside a
// register by two shifted adds per 128-bit half and one across the halves,
// the last sum carried to the next register), else a plain loop.
#pragma GCC optimize("O3")
#include "kernels/prefix.h"

#include <immintrin.h>

namespace tv {

namespace {

int32_t prefix_plain(const int32_t* x, int32_t* z, uint32_t m, int32_t a, int32_t& lo, int32_t& hi) {
  uint32_t s = static_cast<uint32_t>(a);
  int32_t l = 0, h = 0;
  for (uint32_t k = 0; k < m; ++k) {
    const int32_t v = x[k];
    l = v < l ? v : l;
    h = v > h ? v : h;
    s += static_cast<uint32_t>(v);
    z[k] = static_cast<int32_t>(s);
  }
  lo = l;
  hi = h;
  return static_cast<int32_t>(s);
}

__attribute__((target("avx2"))) int32_t prefix_avx2(const int32_t* x, int32_t* z, uint32_t m, int32_t a,
                                                    int32_t& lo, int32_t& hi) {
  __m256i carry = _mm256_set1_epi32(a), vlo = _mm256_setzero_si256(), vhi = _mm256_setzero_si256();
  const __m256i last = _mm256_set1_epi32(7);
  uint32_t k = 0;
  for (; k + 8 <= m; k += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
    vlo = _mm256_min_epi32(vlo, v);
    vhi = _mm256_max_epi32(vhi, v);
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    const __m256i low_total = _mm256_shuffle_epi32(v, 0xFF);
    v = _mm256_add_epi32(v, _mm256_permute2x128_si256(low_total, low_total, 0x08));
    v = _mm256_add_epi32(v, carry);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(z + k), v);
    carry = _mm256_permutevar8x32_epi32(v, last);
  }
  alignas(32) int32_t l8[8], h8[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(l8), vlo);
  _mm256_store_si256(reinterpret_cast<__m256i*>(h8), vhi);
  int32_t tl, th;
  const int32_t s = prefix_plain(x + k, z + k, m - k, _mm256_cvtsi256_si32(carry), tl, th);
  for (int i = 0; i < 8; ++i) {
    tl = l8[i] < tl ? l8[i] : tl;
    th = h8[i] > th ? h8[i] : th;
  }
  lo = tl;
  hi = th;
  return s;
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
const bool g_avx2 = has_avx2();

}  // namespace

int32_t prefix_sum_i32(const int32_t* x, int32_t* z, uint32_t m, int32_t a, int32_t& lo, int32_t& hi) {
  return g_avx2 ? prefix_avx2(x, z, m, a, lo, hi) : prefix_plain(x, z, m, a, lo, hi);
}

}  // namespace tv
