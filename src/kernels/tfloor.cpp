// GCC 12 warns inside its own AVX-512 headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include "kernels/tfloor.h"

#include <immintrin.h>

#include <cmath>
#include "platform/cpu.h"

namespace tv {

namespace {

constexpr double kWhole = 4503599627370496.0;  // 2^52: from here on every float64 is whole

// Yields b when either argument is NaN, as the vector max instructions do, so the scalar and
// vector paths agree.
inline double larger(double a, double b) { return a > b ? a : b; }

// Rounds v + add down for a negative dir, otherwise up, but accepts the nearest whole number r
// when x misses it by no more than tol. Rounding down with ct = 1e-6, x = 2.9999999 gives r = 3
// and a gap of 1e-7 within 3e-6, so 3; x = 2.9 misses by 0.1 and gives 2.
inline double one_item(double v, double add, double ct, int dir) {
  const double x = v + add;
  if (ct == 0) return dir < 0 ? std::floor(x) : std::ceil(x);
  const double a = std::fabs(x);
  // Adding 2^52 pushes the fraction out of the significand, so the sum rounds to a whole number,
  // ties to even in the default rounding mode: 2.5 becomes 2. This needs strict floating-point
  // evaluation, since algebraic simplification would cancel it. NaN fails the comparison and
  // passes through as x.
  const double r = a < kWhole ? std::copysign((a + kWhole) - kWhole, x) : x;
  // The tolerance is relative to the larger magnitude, but never below ct itself, so values near
  // zero still get some slack.
  const double tol = ct * larger(larger(std::fabs(r), a), 1.0);
  // Adding 0.0 turns a negative zero into plain zero: x = -1e-12 rounds to r = -0.0 and, if within
  // tolerance, returns 0.0.
  if (dir < 0) return x >= r ? r : r - x <= tol ? r + 0.0 : r - 1;
  return x <= r ? r : x - r <= tol ? r + 0.0 : r + 1;
}

// NaN fails both comparisons and so counts as not fitting.
inline bool fits_i32(double v) { return v >= -2147483648.0 && v <= 2147483647.0; }

void plain_f64(double* z, const double* x, uint64_t n, double add, double ct, int dir) {
  for (uint64_t i = 0; i < n; ++i) z[i] = one_item(x[i], add, ct, dir);
}
// An item that does not fit is stored as 0 and the loop goes on, so all n results are written even
// when the answer is false. An empty input returns true.
bool plain_i32(int32_t* z, const double* x, uint64_t n, double add, double ct, int dir) {
  bool fits = true;
  for (uint64_t i = 0; i < n; ++i) {
    const double v = one_item(x[i], add, ct, dir);
    const bool in = fits_i32(v);
    fits &= in;
    z[i] = in ? static_cast<int32_t>(v) : 0;
  }
  return fits;
}

// Four-lane form of one_item: both outcomes are computed for each lane and blends pick one. exact
// must be true when ct is 0, which selects the plain floor or ceiling.
__attribute__((target("avx2"))) inline __m256d lanes(__m256d v, __m256d add, __m256d ct, int dir, bool exact) {
  const __m256d sign = _mm256_set1_pd(-0.0), one = _mm256_set1_pd(1.0);
  const __m256d x = _mm256_add_pd(v, add);
  if (exact) return dir < 0 ? _mm256_floor_pd(x) : _mm256_ceil_pd(x);
  const __m256d a = _mm256_andnot_pd(sign, x);
  // Rounds to nearest with ties to even, matching the 2^52 addition in one_item.
  const __m256d r = _mm256_round_pd(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d tol = _mm256_mul_pd(ct, _mm256_max_pd(_mm256_max_pd(_mm256_andnot_pd(sign, r), a), one));
  const __m256d zeroed = _mm256_add_pd(r, _mm256_setzero_pd());
  if (dir < 0) {
    const __m256d down = _mm256_blendv_pd(_mm256_sub_pd(r, one), zeroed,
                                          _mm256_cmp_pd(_mm256_sub_pd(r, x), tol, _CMP_LE_OQ));
    // This blend comes last so that x >= r overrides the tolerance result, keeping the order of
    // the tests in one_item.
    return _mm256_blendv_pd(down, r, _mm256_cmp_pd(x, r, _CMP_GE_OQ));
  }
  const __m256d up = _mm256_blendv_pd(_mm256_add_pd(r, one), zeroed,
                                      _mm256_cmp_pd(_mm256_sub_pd(x, r), tol, _CMP_LE_OQ));
  return _mm256_blendv_pd(up, r, _mm256_cmp_pd(x, r, _CMP_LE_OQ));
}

__attribute__((target("avx2"))) void avx2_f64(double* z, const double* x, uint64_t n, double add, double ct,
                                               int dir) {
  const __m256d va = _mm256_set1_pd(add), vc = _mm256_set1_pd(ct);
  uint64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(z + i, lanes(_mm256_loadu_pd(x + i), va, vc, dir, ct == 0));
  // The remaining zero to three items take the scalar path, which must round exactly as lanes
  // does, or a result would depend on its position in the array.
  plain_f64(z + i, x + i, n - i, add, ct, dir);
}

__attribute__((target("avx2"))) bool avx2_i32(int32_t* z, const double* x, uint64_t n, double add, double ct,
                                               int dir) {
  const __m256d va = _mm256_set1_pd(add), vc = _mm256_set1_pd(ct);
  const __m256d lo = _mm256_set1_pd(-2147483648.0), hi = _mm256_set1_pd(2147483647.0);
  __m256d out = _mm256_setzero_pd();
  uint64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d v = lanes(_mm256_loadu_pd(x + i), va, vc, dir, ct == 0);
    const __m256d in = _mm256_and_pd(_mm256_cmp_pd(v, lo, _CMP_GE_OQ), _mm256_cmp_pd(v, hi, _CMP_LE_OQ));
    // Gathers the lanes that failed the range test; one bad lane anywhere leaves its bits set to
    // the end.
    out = _mm256_or_pd(out, _mm256_xor_pd(in, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))));
    // Clearing the lanes out of range before converting makes them 0, as in plain_i32; converted
    // directly, they would become the instruction's minimum-integer value.
    const __m128i k = _mm256_cvttpd_epi32(_mm256_and_pd(v, in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(z + i), k);
  }
  const bool fits = _mm256_movemask_pd(out) == 0;
  // plain_i32 stands on the left of && so that the tail is written even when an earlier lane did
  // not fit. Swapping the operands would skip it.
  return plain_i32(z + i, x + i, n - i, add, ct, dir) && fits;
}

// Eight lanes: the same steps with mask registers.
__attribute__((target("avx512f"))) bool avx512_i32(int32_t* z, const double* x, uint64_t n, double add, double ct,
                                                    int dir) {
  const __m512d va = _mm512_set1_pd(add), vc = _mm512_set1_pd(ct), one = _mm512_set1_pd(1.0);
  const __m512d lo = _mm512_set1_pd(-2147483648.0), hi = _mm512_set1_pd(2147483647.0);
  __mmask8 out = 0;
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512d v = _mm512_add_pd(_mm512_loadu_pd(x + i), va);
    if (ct == 0) {
      const __m512d res = dir < 0 ? _mm512_roundscale_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)
                                  : _mm512_roundscale_pd(v, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
      const __mmask8 in = _mm512_cmp_pd_mask(res, lo, _CMP_GE_OQ) & _mm512_cmp_pd_mask(res, hi, _CMP_LE_OQ);
      // ~in is computed as an int, so the cast cuts it back to the eight lane bits.
      out |= static_cast<__mmask8>(~in);
      // The zeroing mask gives 0 for each lane out of range, so no separate clearing step is
      // needed before the conversion.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(z + i), _mm512_maskz_cvttpd_epi32(in, res));
      continue;
    }
    const __m512d a = _mm512_abs_pd(v);
    const __m512d r = _mm512_roundscale_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512d tol = _mm512_mul_pd(vc, _mm512_max_pd(_mm512_max_pd(_mm512_abs_pd(r), a), one));
    const __m512d zeroed = _mm512_add_pd(r, _mm512_setzero_pd());
    __m512d res;
    if (dir < 0) {
      // A set mask bit takes the last operand, so lanes within tolerance get zeroed and the others
      // r - 1.
      const __m512d down = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(_mm512_sub_pd(r, v), tol, _CMP_LE_OQ),
                                                _mm512_sub_pd(r, one), zeroed);
      res = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, r, _CMP_GE_OQ), down, r);
    } else {
      const __m512d up = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(_mm512_sub_pd(v, r), tol, _CMP_LE_OQ),
                                              _mm512_add_pd(r, one), zeroed);
      res = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, r, _CMP_LE_OQ), up, r);
    }
    const __mmask8 in = _mm512_cmp_pd_mask(res, lo, _CMP_GE_OQ) & _mm512_cmp_pd_mask(res, hi, _CMP_LE_OQ);
    out |= static_cast<__mmask8>(~in);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(z + i), _mm512_maskz_cvttpd_epi32(in, res));
  }
  return plain_i32(z + i, x + i, n - i, add, ct, dir) && out == 0;
}

const bool g_avx2 = [] {
  return platform::cpu_has(platform::Cpu::AVX2) != 0;
}();
const bool g_avx512 = platform::cpu_has(platform::Cpu::AVX512F) != 0;

}  // namespace

// Float64 results use at most the AVX2 path, even where the int32 form would use AVX-512.
void tolerant_round_f64(double* z, const double* x, uint64_t n, double add, double ct, int dir) {
  if (g_avx2) avx2_f64(z, x, n, add, ct, dir);
  else plain_f64(z, x, n, add, ct, dir);
}

bool tolerant_round_i32(int32_t* z, const double* x, uint64_t n, double add, double ct, int dir) {
  if (g_avx512) return avx512_i32(z, x, n, add, ct, dir);
  return g_avx2 ? avx2_i32(z, x, n, add, ct, dir) : plain_i32(z, x, n, add, ct, dir);
}

bool tolerant_round_i32_by(int path, int32_t* z, const double* x, uint64_t n, double add, double ct, int dir,
                           bool* fits) {
  // Returns before touching z or *fits when the processor lacks the requested path. A path other
  // than 1 or 2 runs the plain loop.
  if ((path == 1 && !g_avx2) || (path == 2 && !g_avx512)) return false;
  *fits = path == 2   ? avx512_i32(z, x, n, add, ct, dir)
          : path == 1 ? avx2_i32(z, x, n, add, ct, dir)
                      : plain_i32(z, x, n, add, ct, dir);
  return true;
}

}  // namespace tv
