// Word hash walks with AVX2: the eight slots from a word's own slot are
// tested at once, for the word and for an empty slot, and the first of
// either ends the walk. The length of a walk decides no branch, so lookups
// of keys whose walks differ keep overlapping; a walk longer than eight
// slots, or one that would read past the last slot, goes on a slot at a time.
#include "kernels/wordhash.h"

#include "kernels/maxmin.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include "platform/cpu.h"

namespace tv {

namespace {

constexpr uint64_t AHEAD = 32;  // words whose slots are fetched ahead

inline int32_t word_at(const uint8_t* d, uint64_t j) {
  int32_t v;
  std::memcpy(&v, d + 4 * j, 4);
  return v;
}

// Fetches the two lines the eight slots from h may lie in.
inline void fetch(const int32_t* slots, uint64_t mask, uint64_t h, bool write) {
  if (write) {
    __builtin_prefetch(slots + 2 * h, 1);
    __builtin_prefetch(slots + 2 * std::min(h + 7, mask), 1);
  } else {
    __builtin_prefetch(slots + 2 * h);
    __builtin_prefetch(slots + 2 * std::min(h + 7, mask));
  }
}

// The eight slots from s: bit 2k set when slot k ends a walk for v (holds v
// or is empty), bit 2k in *empty when slot k is empty.
__attribute__((target("avx2"))) inline uint32_t stops(const int32_t* s, int32_t v, uint32_t* empty) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8));
  const __m256i vv = _mm256_set1_epi32(v);
  const uint32_t eq = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, vv)))) |
                      static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(b, vv)))) << 8;
  const uint32_t neg = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(a))) |
                       static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(b))) << 8;
  // The sign of a position lane (odd) marks an empty slot.
  *empty = neg >> 1 & 0x5555u;
  return (eq | neg >> 1) & 0x5555u;
}

__attribute__((target("avx2"))) void build_avx2(int32_t* slots, uint64_t m, uint32_t shift, const uint8_t* x,
                                                uint64_t n, int32_t* first, int32_t io) {
  const uint64_t mask = m - 1;
  for (uint64_t i = 0; i < std::min(AHEAD, n); ++i) fetch(slots, mask, word_hash_slot(word_at(x, i), shift), true);
  for (uint64_t i = 0; i < n; ++i) {
    if (i + AHEAD < n) fetch(slots, mask, word_hash_slot(word_at(x, i + AHEAD), shift), true);
    const int32_t v = word_at(x, i);
    uint64_t h = word_hash_slot(v, shift);
    int32_t at = static_cast<int32_t>(i);
    if (h + 8 <= m) {
      uint32_t empty;
      const uint32_t s = stops(slots + 2 * h, v, &empty);
      if (s) {
        const uint32_t k = static_cast<uint32_t>(__builtin_ctz(s));
        int32_t* slot = slots + 2 * (h + k / 2);
        if (empty >> k & 1) {
          slot[0] = v;
          slot[1] = at;
        } else {
          at = slot[1];
        }
        if (first) first[i] = at + io;
        continue;
      }
      h = (h + 8) & mask;
    }
    for (;; h = (h + 1) & mask) {
      int32_t* slot = slots + 2 * h;
      if (slot[1] < 0) {
        slot[0] = v;
        slot[1] = at;
        break;
      }
      if (slot[0] == v) {
        at = slot[1];
        break;
      }
    }
    if (first) first[i] = at + io;
  }
}

__attribute__((target("avx2"))) void index_avx2(const int32_t* slots, uint64_t m, uint32_t shift, const uint8_t* y,
                                                uint64_t p, int32_t io, int32_t miss, int32_t* out) {
  const uint64_t mask = m - 1;
  for (uint64_t j = 0; j < std::min(AHEAD, p); ++j) fetch(slots, mask, word_hash_slot(word_at(y, j), shift), false);
  for (uint64_t j = 0; j < p; ++j) {
    if (j + AHEAD < p) fetch(slots, mask, word_hash_slot(word_at(y, j + AHEAD), shift), false);
    const int32_t v = word_at(y, j);
    uint64_t h = word_hash_slot(v, shift);
    if (h + 8 <= m) {
      uint32_t empty;
      const uint32_t s = stops(slots + 2 * h, v, &empty);
      if (s) {
        const uint32_t k = static_cast<uint32_t>(__builtin_ctz(s));
        const int32_t at = slots[2 * (h + k / 2) + 1];
        out[j] = empty >> k & 1 ? miss : at + io;
        continue;
      }
      h = (h + 8) & mask;
    }
    int32_t found = miss;
    for (; slots[2 * h + 1] >= 0; h = (h + 1) & mask)
      if (slots[2 * h] == v) {
        found = slots[2 * h + 1] + io;
        break;
      }
    out[j] = found;
  }
}

bool has_avx2() {
  return platform::cpu_has(platform::Cpu::AVX2) != 0;
}
const bool g_avx2 = has_avx2();

}  // namespace

bool wordhash_build(int32_t* slots, uint64_t m, uint32_t shift, const uint8_t* x, uint64_t n, int32_t* first,
                    int32_t io) {
  if (!g_avx2 || !processor_kernels_enabled()) return false;
  build_avx2(slots, m, shift, x, n, first, io);
  return true;
}

bool wordhash_index(const int32_t* slots, uint64_t m, uint32_t shift, const uint8_t* y, uint64_t p, int32_t io,
                    int32_t miss, int32_t* out) {
  if (!g_avx2 || !processor_kernels_enabled()) return false;
  index_avx2(slots, m, shift, y, p, io, miss, out);
  return true;
}

}  // namespace tv
