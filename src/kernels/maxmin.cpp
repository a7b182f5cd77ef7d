#include "kernels/maxmin.h"

#include <immintrin.h>

#include <cstring>

#include "engine/error.h"

namespace tv {

namespace {

struct Features {
  bool sse41, sse42;
};
Features detect() {
  __builtin_cpu_init();
  return {__builtin_cpu_supports("sse4.1") != 0, __builtin_cpu_supports("sse4.2") != 0};
}
const Features kCpu = detect();
bool g_enabled = true;

template <class T>
void minmax_plain(uint32_t n, const T* d, T& lo, T& hi) {
  lo = d[0];
  hi = d[0];
  uint32_t i = 1;
  for (; i + 4 <= n; i += 4) {
    for (uint32_t k = 0; k < 4; ++k) {
      const T v = d[i + k];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  for (; i < n; ++i) {
    const T v = d[i];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
}

// One pass over 16-byte blocks with two pairs of registers; the block that
// does not fill a register is read again as the last 16 bytes (its
// elements counted twice, which a minimum or maximum does not mind).
#define TV_MINMAX_SSE(NAME, T, MIN, MAX, ATTR)                                            \
  ATTR void NAME(uint32_t n, const T* d, T& lo, T& hi) {                                  \
    constexpr uint32_t L = 16 / sizeof(T);                                                \
    const __m128i* p = reinterpret_cast<const __m128i*>(d);                               \
    __m128i lo0 = _mm_loadu_si128(p), hi0 = lo0, lo1 = lo0, hi1 = lo0;                    \
    uint32_t i = L;                                                                       \
    for (; i + 2 * L <= n; i += 2 * L) {                                                  \
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));         \
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + L));     \
      lo0 = MIN(lo0, a);                                                                  \
      hi0 = MAX(hi0, a);                                                                  \
      lo1 = MIN(lo1, b);                                                                  \
      hi1 = MAX(hi1, b);                                                                  \
    }                                                                                     \
    for (; i + L <= n; i += L) {                                                          \
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));         \
      lo0 = MIN(lo0, a);                                                                  \
      hi0 = MAX(hi0, a);                                                                  \
    }                                                                                     \
    if (i < n) {                                                                          \
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + n - L));     \
      lo0 = MIN(lo0, a);                                                                  \
      hi0 = MAX(hi0, a);                                                                  \
    }                                                                                     \
    lo0 = MIN(lo0, lo1);                                                                  \
    hi0 = MAX(hi0, hi1);                                                                  \
    alignas(16) T a[L], b[L];                                                             \
    _mm_store_si128(reinterpret_cast<__m128i*>(a), lo0);                                  \
    _mm_store_si128(reinterpret_cast<__m128i*>(b), hi0);                                  \
    lo = a[0];                                                                            \
    hi = b[0];                                                                            \
    for (uint32_t k = 1; k < L; ++k) {                                                    \
      if (a[k] < lo) lo = a[k];                                                           \
      if (b[k] > hi) hi = b[k];                                                           \
    }                                                                                     \
  }

#define TV_SSE41 __attribute__((target("sse4.1")))
TV_MINMAX_SSE(minmax_i8_sse41, int8_t, _mm_min_epi8, _mm_max_epi8, TV_SSE41)
TV_MINMAX_SSE(minmax_i16_sse2, int16_t, _mm_min_epi16, _mm_max_epi16, )
TV_MINMAX_SSE(minmax_i32_sse41, int32_t, _mm_min_epi32, _mm_max_epi32, TV_SSE41)
#undef TV_MINMAX_SSE

template <class T>
void store(void* lo_out, void* hi_out, T lo, T hi) {
  std::memcpy(lo_out, &lo, sizeof(T));
  std::memcpy(hi_out, &hi, sizeof(T));
}

// The table of the reflected Castagnoli polynomial.
struct CrcTable {
  uint32_t t[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0x82F63B78u : 0);
      t[i] = c;
    }
  }
};

uint32_t crc32c_table(uint32_t h, size_t n, const uint8_t* p) {
  static const CrcTable table;
  for (size_t i = 0; i < n; ++i) h = (h >> 8) ^ table.t[(h ^ p[i]) & 0xFF];
  return h;
}

__attribute__((target("sse4.2"))) uint32_t crc32c_sse42(uint32_t h, size_t n, const uint8_t* p) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t w;
    std::memcpy(&w, p + i, 4);
    h = _mm_crc32_u32(h, w);
  }
  if (i + 2 <= n) {
    uint16_t w;
    std::memcpy(&w, p + i, 2);
    h = _mm_crc32_u16(h, w);
    i += 2;
  }
  if (i < n) h = _mm_crc32_u8(h, p[i]);
  return h;
}

}  // namespace

void processor_kernels_enable(bool on) { g_enabled = on; }
bool processor_kernels_enabled() { return g_enabled; }

void maxmin_vector(uint32_t t, uint32_t n, const void* data, void* min, void* max) {
  const bool sse41 = g_enabled && kCpu.sse41 && n >= 16;
  switch (t) {
    case 2: {
      int8_t lo, hi;
      auto d = static_cast<const int8_t*>(data);
      sse41 ? minmax_i8_sse41(n, d, lo, hi) : minmax_plain(n, d, lo, hi);
      return store(min, max, lo, hi);
    }
    case 3: {
      int16_t lo, hi;
      auto d = static_cast<const int16_t*>(data);
      g_enabled && n >= 16 ? minmax_i16_sse2(n, d, lo, hi) : minmax_plain(n, d, lo, hi);
      return store(min, max, lo, hi);
    }
    case 4: {
      int32_t lo, hi;
      auto d = static_cast<const int32_t*>(data);
      sse41 ? minmax_i32_sse41(n, d, lo, hi) : minmax_plain(n, d, lo, hi);
      return store(min, max, lo, hi);
    }
    case 5: {
      double lo, hi;
      minmax_plain(n, static_cast<const double*>(data), lo, hi);
      return store(min, max, lo, hi);
    }
    default: TV_SIGNAL(EN_INTERNAL, 0, "maxmin", 185);
  }
}

uint32_t crc32c_hash(uint32_t h, size_t n, const void* data) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return g_enabled && kCpu.sse42 ? crc32c_sse42(h, n, p) : crc32c_table(h, n, p);
}

}  // namespace tv
