// The portable int32 sort and the choice between variants.
#include "kernels/vsort.h"

#include <algorithm>
#include <cstring>

#include "kernels/maxmin.h"
#include "platform/cpu.h"

namespace tv {

namespace vsort_avx2 {
void sort(int32_t* dst, const int32_t* src, uint64_t n, int depth);
}
namespace vsort_avx512 {
void sort(int32_t* dst, const int32_t* src, uint64_t n, int depth);
}

namespace vsort64_avx2 {
void sort(int64_t* dst, const int64_t* src, uint64_t n, int depth);
}
namespace vsort64_avx512 {
void sort(int64_t* dst, const int64_t* src, uint64_t n, int depth);
}

namespace {

int detect() {
  if (platform::cpu_has(platform::Cpu::AVX512F) && platform::cpu_has(platform::Cpu::AVX512VL)) return 2;
  return platform::cpu_has(platform::Cpu::AVX2) ? 1 : 0;
}
const int g_detected = detect();
// Must stay below g_detected, since initialisation follows the order in the file. The int32 and
// int64 sorts share this limit.
int g_best = g_detected;

}  // namespace

int vsort_variant() { return g_best; }

// The smaller of the two: on a processor with AVX2 alone a limit of 2 gives 1. It is taken against
// g_detected and not g_best, so a later call can raise the limit again.
void vsort_limit(int path) { g_best = path < g_detected ? path : g_detected; }

bool vsort_int32_by(int path, int32_t* dst, const int32_t* src, uint64_t n, int depth) {
  // Tested against the limit, not the processor: after vsort_limit(1) path 2 is refused even where
  // AVX-512 is present.
  if (path > g_best) return false;
  if (path == 2) {
    vsort_avx512::sort(dst, src, n, depth);
  } else if (path == 1) {
    vsort_avx2::sort(dst, src, n, depth);
  } else {
    // memcpy may not be given overlapping ranges, nor null pointers even when n is 0, hence both
    // tests. The depth plays no part on this path.
    if (src != dst && n) std::memcpy(dst, src, n * sizeof(int32_t));
    std::sort(dst, dst + n);
  }
  return true;
}

void vsort_int32(int32_t* dst, const int32_t* src, uint64_t n) {
  vsort_int32_by(processor_kernels_enabled() ? g_best : 0, dst, src, n, -1);
}

bool vsort_int64_by(int path, int64_t* dst, const int64_t* src, uint64_t n, int depth) {
  if (path > g_best) return false;
  if (path == 2) {
    vsort64_avx512::sort(dst, src, n, depth);
  } else if (path == 1) {
    vsort64_avx2::sort(dst, src, n, depth);
  } else {
    // std::sort works in place, so a separate source is first copied whole and stays unchanged.
    if (src != dst && n) std::memcpy(dst, src, n * sizeof(int64_t));
    std::sort(dst, dst + n);
  }
  return true;
}

void vsort_int64(int64_t* dst, const int64_t* src, uint64_t n) {
  vsort_int64_by(processor_kernels_enabled() ? g_best : 0, dst, src, n, -1);
}

}  // namespace tv
