/*
 * Computes the least and greatest element of a typed vector in one pass, and CRC-32C hashes, with
 * the instructions picked from the processor's features. A scan goes from maxmin_vector, which
 * turns the global switch and the detected features into a path, to maxmin_vector_on, which checks
 * the path and branches on the element type. From there minmax_int picks a kernel that fits both
 * path and length, and store copies the two results out. Hashing consults the same switch and
 * features but has only two routes, the crc32 instruction or a table.
 */
#include "kernels/maxmin.h"

// GCC 12 sees the AVX-512 intrinsics' own locals as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#include <cstring>

#include "base/error.h"
#include "platform/cpu.h"

namespace tv {

namespace {

struct Features {
  bool sse41, sse42, avx2, avx512f, avx512bw;
};
Features detect() {
  return {platform::cpu_has(platform::Cpu::SSE41) != 0, platform::cpu_has(platform::Cpu::SSE42) != 0,
          platform::cpu_has(platform::Cpu::AVX2) != 0, platform::cpu_has(platform::Cpu::AVX512F) != 0,
          platform::cpu_has(platform::Cpu::AVX512BW) != 0};
}
// Filled during static initialisation. Before that the fields are zero, hence false, so an earlier
// call would take the plain, SSE2 or table route and still get the same result.
const Features kCpu = detect();
bool g_enabled = true;

// Reads d[0] unconditionally, so n must be at least 1. It serves float64, vectors too short for a
// register kernel, and runs with the processor kernels switched off.
template <class T>
void minmax_plain(uint32_t n, const T* d, T& lo, T& hi) {
  lo = d[0];
  hi = d[0];
  uint32_t i = 1;
  // Element 0 is already in lo and hi, so blocks of four start at 1. With n = 10 they cover 1 to 4
  // and 5 to 8, and the loop after this one takes element 9.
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

// One pass over blocks of a register's width, four registers a step into
// four pairs of registers (with two the loop's own count and branch held the
// step to fewer than four vector operations a cycle);
// the block that does not fill a register is read again as the last full
// register (its elements counted twice, which a minimum or maximum does not
// mind). n is at least two registers' worth.
#define TV_MINMAX_VEC(NAME, T, V, LOAD, STORE, MIN, MAX, ATTR)                             \
  ATTR void NAME(uint32_t n, const T* d, T& lo, T& hi) {                                  \
    constexpr uint32_t L = sizeof(V) / sizeof(T);                                         \
    V lo0 = LOAD(reinterpret_cast<const V*>(d)), hi0 = lo0, lo1 = lo0, hi1 = lo0;         \
    V lo2 = lo0, hi2 = lo0, lo3 = lo0, hi3 = lo0;                                         \
    uint32_t i = L;                                                                       \
    for (; i + 4 * L <= n; i += 4 * L) {                                                  \
      const V a = LOAD(reinterpret_cast<const V*>(d + i));                                \
      const V b = LOAD(reinterpret_cast<const V*>(d + i + L));                            \
      const V c = LOAD(reinterpret_cast<const V*>(d + i + 2 * L));                        \
      const V e = LOAD(reinterpret_cast<const V*>(d + i + 3 * L));                        \
      lo0 = MIN(lo0, a);                                                                  \
      hi0 = MAX(hi0, a);                                                                  \
      lo1 = MIN(lo1, b);                                                                  \
      hi1 = MAX(hi1, b);                                                                  \
      lo2 = MIN(lo2, c);                                                                  \
      hi2 = MAX(hi2, c);                                                                  \
      lo3 = MIN(lo3, e);                                                                  \
      hi3 = MAX(hi3, e);                                                                  \
    }                                                                                     \
    lo0 = MIN(lo0, lo2);                                                                  \
    hi0 = MAX(hi0, hi2);                                                                  \
    lo1 = MIN(lo1, lo3);                                                                  \
    hi1 = MAX(hi1, hi3);                                                                  \
    for (; i + L <= n; i += L) {                                                          \
      const V a = LOAD(reinterpret_cast<const V*>(d + i));                                \
      lo0 = MIN(lo0, a);                                                                  \
      hi0 = MAX(hi0, a);                                                                  \
    }                                                                                     \
    if (i < n) {                                                                          \
      const V a = LOAD(reinterpret_cast<const V*>(d + n - L));                            \
      lo0 = MIN(lo0, a);                                                                  \
      hi0 = MAX(hi0, a);                                                                  \
    }                                                                                     \
    lo0 = MIN(lo0, lo1);                                                                  \
    hi0 = MAX(hi0, hi1);                                                                  \
    alignas(64) T a[L], b[L];                                                             \
    STORE(reinterpret_cast<V*>(a), lo0);                                                  \
    STORE(reinterpret_cast<V*>(b), hi0);                                                  \
    lo = a[0];                                                                            \
    hi = b[0];                                                                            \
    for (uint32_t k = 1; k < L; ++k) {                                                    \
      if (a[k] < lo) lo = a[k];                                                           \
      if (b[k] > hi) hi = b[k];                                                           \
    }                                                                                     \
  }

// A target attribute lets one function use instructions the rest of the file is not compiled for.
// Such a function may run only after kCpu has confirmed the feature, which is why the kernels are
// reached through a checked path.
#define TV_SSE41 __attribute__((target("sse4.1")))
#define TV_AVX2 __attribute__((target("avx2")))
#define TV_AVX512F __attribute__((target("avx512f")))
// The 8-bit and 16-bit minimum and maximum on 512-bit registers belong to AVX512BW; the 32-bit
// ones need AVX512F alone.
#define TV_AVX512BW __attribute__((target("avx512f,avx512bw")))
#define TV_L128 _mm_loadu_si128
// The aligned stores are valid because they write only to the kernel's own 64-byte aligned arrays;
// input is read with unaligned loads.
#define TV_S128 _mm_store_si128
#define TV_L256 _mm256_loadu_si256
#define TV_S256 _mm256_store_si256
#define TV_L512(p) _mm512_loadu_si512(static_cast<const void*>(p))
#define TV_S512(p, v) _mm512_store_si512(static_cast<void*>(p), v)
// The 16-bit SSE kernel has an empty attribute because its operations are SSE2, part of the x86-64
// baseline, while signed 8-bit and 32-bit ones came with SSE4.1. Example for int32 in 128 bits,
// four lanes, n = 11: elements 0 to 3 seed the registers, the four-register loop does not run, the
// single loop takes 4 to 7, and the last load reads 7 to 10, seeing element 7 twice.
TV_MINMAX_VEC(minmax_i8_sse41, int8_t, __m128i, TV_L128, TV_S128, _mm_min_epi8, _mm_max_epi8, TV_SSE41)
TV_MINMAX_VEC(minmax_i16_sse2, int16_t, __m128i, TV_L128, TV_S128, _mm_min_epi16, _mm_max_epi16, )
TV_MINMAX_VEC(minmax_i32_sse41, int32_t, __m128i, TV_L128, TV_S128, _mm_min_epi32, _mm_max_epi32, TV_SSE41)
TV_MINMAX_VEC(minmax_i8_avx2, int8_t, __m256i, TV_L256, TV_S256, _mm256_min_epi8, _mm256_max_epi8, TV_AVX2)
TV_MINMAX_VEC(minmax_i16_avx2, int16_t, __m256i, TV_L256, TV_S256, _mm256_min_epi16, _mm256_max_epi16, TV_AVX2)
TV_MINMAX_VEC(minmax_i32_avx2, int32_t, __m256i, TV_L256, TV_S256, _mm256_min_epi32, _mm256_max_epi32, TV_AVX2)
TV_MINMAX_VEC(minmax_i8_avx512, int8_t, __m512i, TV_L512, TV_S512, _mm512_min_epi8, _mm512_max_epi8, TV_AVX512BW)
TV_MINMAX_VEC(minmax_i16_avx512, int16_t, __m512i, TV_L512, TV_S512, _mm512_min_epi16, _mm512_max_epi16, TV_AVX512BW)
TV_MINMAX_VEC(minmax_i32_avx512, int32_t, __m512i, TV_L512, TV_S512, _mm512_min_epi32, _mm512_max_epi32, TV_AVX512F)
#undef TV_MINMAX_VEC

// The widest path the processor offers for elements of the given byte width.
int best_path(uint32_t width) {
  // The feature tested must match the target attribute of the kernel for this width, or minmax_int
  // could run an instruction the processor lacks.
  if (width == 4 ? kCpu.avx512f : kCpu.avx512bw) return MAXMIN_AVX512;
  if (kCpu.avx2) return MAXMIN_AVX2;
  if (width == 2 || kCpu.sse41) return MAXMIN_SSE;
  return MAXMIN_PLAIN;
}

// Runs the integer path asked for; a vector path needs two registers' worth.
template <class T>
void minmax_int(int path, uint32_t n, const T* d, T& lo, T& hi) {
  using Fn = void (*)(uint32_t, const T*, T&, T&);
  // All three pointers are set for the element size at compile time, so the length tests below are
  // shared by every integer type.
  Fn sse, avx2, avx512;
  if constexpr (sizeof(T) == 1) {
    sse = minmax_i8_sse41, avx2 = minmax_i8_avx2, avx512 = minmax_i8_avx512;
  } else if constexpr (sizeof(T) == 2) {
    sse = minmax_i16_sse2, avx2 = minmax_i16_avx2, avx512 = minmax_i16_avx512;
  } else {
    sse = minmax_i32_sse41, avx2 = minmax_i32_avx2, avx512 = minmax_i32_avx512;
  }
  // Each threshold is two registers in bytes, and a short vector drops to the next narrower
  // kernel. On the AVX-512 path 40 int16 items are 80 bytes and use AVX2, 20 items are 40 bytes
  // and use SSE, and 15 items are 30 bytes and use the plain loop.
  const uint32_t bytes = n * static_cast<uint32_t>(sizeof(T));
  if (path >= MAXMIN_AVX512 && bytes >= 128) return avx512(n, d, lo, hi);
  if (path >= MAXMIN_AVX2 && bytes >= 64) return avx2(n, d, lo, hi);
  if (path >= MAXMIN_SSE && bytes >= 32) return sse(n, d, lo, hi);
  minmax_plain(n, d, lo, hi);
}

// Copies bytes instead of assigning through a cast pointer, so the outputs need no particular
// alignment.
template <class T>
void store(void* lo_out, void* hi_out, T lo, T hi) {
  std::memcpy(lo_out, &lo, sizeof(T));
  std::memcpy(hi_out, &hi, sizeof(T));
}

// The table of the reflected Castagnoli polynomial.
struct CrcTable {
  // Entry i is what eight single-bit steps make of the byte i, which lets crc32c_table consume a
  // whole byte per lookup.
  uint32_t t[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // For i = 0x80 seven shifts bring the set bit down to bit 0, and the eighth shifts it out
      // and XORs in the polynomial, giving 0x82F63B78.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0x82F63B78u : 0);
      t[i] = c;
    }
  }
};

uint32_t crc32c_table(uint32_t h, size_t n, const uint8_t* p) {
  // Built on the first call, so a process that always has the instruction never pays for the
  // table.
  static const CrcTable table;
  for (size_t i = 0; i < n; ++i) h = (h >> 8) ^ table.t[(h ^ p[i]) & 0xFF];
  return h;
}

__attribute__((target("sse4.2"))) uint32_t crc32c_sse42(uint32_t h, size_t n, const uint8_t* p) {
  size_t i = 0;
  // Taking four bytes at once equals four single-byte steps, since x86 loads the lowest address
  // into the low byte, which the CRC consumes first. The memcpy permits any alignment.
  for (; i + 4 <= n; i += 4) {
    uint32_t w;
    std::memcpy(&w, p + i, 4);
    h = _mm_crc32_u32(h, w);
  }
  // At most three bytes remain, so one 2-byte and one 1-byte step finish the job: n = 7 is taken
  // as 4 + 2 + 1.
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

// Affects maxmin_vector and crc32c_hash here, and reverse_rows elsewhere. maxmin_vector_on ignores
// it and obeys the path it is given.
void processor_kernels_enable(bool on) { g_enabled = on; }
bool processor_kernels_enabled() { return g_enabled; }

bool maxmin_vector_on(int path, uint32_t t, uint32_t n, const void* data, void* min, void* max) {
  // Only integer types are checked: float64 has no vector path, and an unknown type must get
  // through to the error in the default case.
  if (t >= 2 && t <= 4 && path > best_path(t == 2 ? 1 : t == 3 ? 2 : 4)) return false;
  switch (t) {
    case 2: {
      int8_t lo, hi;
      minmax_int(path, n, static_cast<const int8_t*>(data), lo, hi);
      store(min, max, lo, hi);
      return true;
    }
    case 3: {
      int16_t lo, hi;
      minmax_int(path, n, static_cast<const int16_t*>(data), lo, hi);
      store(min, max, lo, hi);
      return true;
    }
    case 4: {
      int32_t lo, hi;
      minmax_int(path, n, static_cast<const int32_t*>(data), lo, hi);
      store(min, max, lo, hi);
      return true;
    }
    case 5: {
      double lo, hi;
      minmax_plain(n, static_cast<const double*>(data), lo, hi);
      store(min, max, lo, hi);
      return true;
    }
    default: TV_SIGNAL(EN_INTERNAL, 0, "maxmin", 185);
  }
}

void maxmin_vector(uint32_t t, uint32_t n, const void* data, void* min, void* max) {
  const uint32_t width = t == 2 ? 1 : t == 3 ? 2 : 4;
  // The result can be ignored: the path is either plain or the best one for this very width, so it
  // is never refused. For float64 the width computed here has no effect.
  maxmin_vector_on(g_enabled ? best_path(width) : MAXMIN_PLAIN, t, n, data, min, max);
}

uint32_t crc32c_hash(uint32_t h, size_t n, const void* data) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Both routes return the raw register, so a buffer may be hashed in pieces by passing each
  // result as the next h.
  return g_enabled && kCpu.sse42 ? crc32c_sse42(h, n, p) : crc32c_table(h, n, p);
}

}  // namespace tv
