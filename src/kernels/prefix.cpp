// Running int32 sums: eight lanes at a time with AVX2 (the sums inside a
// register by two shifted adds per 128-bit half and one across the halves,
// the last sum carried to the next register), else a plain loop.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include "kernels/prefix.h"

#include <immintrin.h>
#include "platform/cpu.h"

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

int64_t prefix_f64_plain(const int32_t* x, double* z, uint32_t m, int64_t a) {
  for (uint32_t k = 0; k < m; ++k) z[k] = static_cast<double>(a += x[k]);
  return a;
}

// Four 64-bit sums per register: two shifted adds within it; two registers
// per step, so that the sum carried from step to step costs one add. A sum
// below 2^51 in magnitude becomes a double exactly by adding it to the bits
// of 1.5 * 2^52 and subtracting that number.
__attribute__((target("avx2"))) inline __m256i lane_sums(__m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  v = _mm256_add_epi64(v, _mm256_blend_epi32(_mm256_permute4x64_epi64(v, 0x90), zero, 0x03));
  return _mm256_add_epi64(v, _mm256_blend_epi32(_mm256_permute4x64_epi64(v, 0x40), zero, 0x0F));
}

__attribute__((target("avx2"))) int64_t prefix_f64_avx2(const int32_t* x, double* z, uint32_t m, int64_t a) {
  const __m256i magic = _mm256_set1_epi64x(0x4338000000000000);
  const __m256d magic_d = _mm256_castsi256_pd(magic);
  __m256i carry = _mm256_set1_epi64x(a);
  uint32_t k = 0;
  for (; k + 8 <= m; k += 8) {
    const __m256i p = lane_sums(_mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k))));
    const __m256i q = lane_sums(_mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k + 4))));
    const __m256i pt = _mm256_permute4x64_epi64(p, 0xFF), qt = _mm256_permute4x64_epi64(q, 0xFF);
    const __m256i u = _mm256_add_epi64(p, carry), v = _mm256_add_epi64(q, _mm256_add_epi64(carry, pt));
    carry = _mm256_add_epi64(carry, _mm256_add_epi64(pt, qt));
    _mm256_storeu_pd(z + k, _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(u, magic)), magic_d));
    _mm256_storeu_pd(z + k + 4, _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(v, magic)), magic_d));
  }
  return prefix_f64_plain(x + k, z + k, m - k, _mm256_extract_epi64(carry, 0));
}

bool has_avx2() {
  return platform::cpu_has(platform::Cpu::AVX2) != 0;
}
const bool g_avx2 = has_avx2();

}  // namespace

int32_t prefix_sum_i32(const int32_t* x, int32_t* z, uint32_t m, int32_t a, int32_t& lo, int32_t& hi) {
  return g_avx2 ? prefix_avx2(x, z, m, a, lo, hi) : prefix_plain(x, z, m, a, lo, hi);
}

int64_t prefix_sum_i32_f64(const int32_t* x, double* z, uint32_t m, int64_t a) {
  return g_avx2 ? prefix_f64_avx2(x, z, m, a) : prefix_f64_plain(x, z, m, a);
}

}  // namespace tv
