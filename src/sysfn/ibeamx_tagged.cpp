// Experimental tagged-word probes: every item as one 64-bit word (a float
// as itself, any other item inside a NaN carrying its element type), packed
// (9010) and unpacked (9011), and a timing fill of a million words (9012).
// A word tagged nested is followed only when it names a live array of the
// workspace.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sysfn/ibeamx_util.h"
#include "ws/arena.h"
#include "ws/pockutil.h"

namespace tv::ibx {

namespace {

constexpr uint32_t NESTED_HIGH = 0xFFF00000u;

uint32_t tag_high(uint32_t et) { return et == ET_CHAR8 ? 0x7FF080EFu : 0x7FF0BEEFu + et * 0x10000u; }

// The word of item i of ⍵ (the low word's unfilled bytes are 0).
uint64_t word_of(Ref w, uint32_t et, uint64_t i) {
  Ref d = pocket_data(w);
  uint32_t low = 0;
  switch (et) {
    case ET_FLOAT64: {
      uint64_t x;
      std::memcpy(&x, at<uint8_t>(d) + 8 * i, 8);
      return x;
    }
    case ET_NESTED: return uint64_t{NESTED_HIGH} << 32 | W(d, i);
    case ET_BOOLEAN: low = static_cast<uint32_t>(int_at(w, et, i)); break;
    case ET_CHAR8: case ET_INT8: case ET_WCHAR8: low = at<uint8_t>(d)[i]; break;
    case ET_INT16: case ET_WCHAR16: low = at<uint16_t>(d)[i]; break;
    case ET_INT32: case ET_WCHAR32: low = at<uint32_t>(d)[i]; break;
    default: break;  // int64, rats, decimal: the tag alone
  }
  return uint64_t{tag_high(et)} << 32 | low;
}

// 9010: switch 1 a float64 array of the words, switch 0 (or none) their
// bits, (⍴⍵),64.
void pack(bool dyadic) {
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (dyadic && !is_switch(a)) fail(EN_DOMAIN, 800);
  if (!is_array_value(w)) fail(EN_DOMAIN, 801);
  const bool words = dyadic && a == shared_one();
  const uint32_t et = pocket_etype(w), rank = pocket_rank(w), n = pocket_count(w);
  if (et == ET_CMPX) fail(EN_NONCE, 802);
  if (!words) {
    if (rank == 15) fail(EN_RANK, 803);
    if (n > 67108863) fail(EN_LIMIT, 804);
  }
  uint32_t shape[16];
  std::memcpy(shape, pocket_shape(w), 4 * rank);
  shape[rank] = 64;
  Ref r = words ? array_alloc(ET_FLOAT64, rank, shape) : array_alloc(ET_BOOLEAN, rank + 1, shape);
  w = arg(SLOT_RIGHT);
  uint8_t* d = pocket_data_as<uint8_t>(r);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t x = word_of(w, et, i);
    std::memcpy(d + 8 * i, &x, 8);  // the bits of a word: its bytes in memory order, each from the top
  }
  result_set(r);
}

// Whether each of the sorted, distinct references names a live array
// block of the workspace.
bool all_live_arrays(const std::vector<uint32_t>& refs) {
  if (refs.empty()) return true;
  if (!g_end) return false;
  size_t k = 0;
  for (Ref b = g_start; b < g_end && size_word(b) != 0 && k < refs.size();) {
    const int32_t s = size_word(b);
    const uint32_t len = static_cast<uint32_t>(s < 0 ? -s : s);
    while (k < refs.size() && refs[k] < b) return false;  // inside the block before
    if (k < refs.size() && refs[k] == b) {
      if (s >= 0 || !kind_is_array(tw_kind(type_word(b)))) return false;
      ++k;
    }
    b += 4 * len;
  }
  return k == refs.size();
}

// 9011: the items of the words of ⍵ (a float64 array, or Boolean bits whose
// last axis is 64); the first word gives the type of all.
void unpack(bool dyadic) {
  no_left(dyadic);
  Ref w = arg(SLOT_RIGHT);
  if (!simple_of(w)) fail(EN_DOMAIN, 810);
  uint32_t rank = pocket_rank(w), n = pocket_count(w);
  if (pocket_etype(w) == ET_BOOLEAN) {
    if (rank == 0) fail(EN_RANK, 811);
    if (pocket_shape(w)[rank - 1] != 64) fail(EN_LENGTH, 812);
    n /= 64;
    --rank;
  } else if (pocket_etype(w) != ET_FLOAT64) {
    fail(EN_DOMAIN, 813);
  }
  auto word = [](Ref p, uint64_t i) {
    uint64_t x;
    std::memcpy(&x, pocket_data_as<uint8_t>(p) + 8 * i, 8);
    return x;
  };
  uint32_t et = ET_FLOAT64;
  if (n) {
    const uint64_t x = word(w, 0);
    const uint32_t hi = static_cast<uint32_t>(x >> 32);
    if ((hi & 0x7FF00000u) == 0x7FF00000u && (x & 0x000FFFFFFFFFFFFFull)) {  // a NaN
      et = hi & 0x80000000u ? ET_NESTED : (hi >> 16) & 0xF;
      if (et > 9) fail(EN_DOMAIN, 814);
    }
  }
  uint32_t shape[15];
  std::memcpy(shape, pocket_shape(w), 4 * rank);
  if (et == ET_WCHAR32)
    for (uint64_t i = 0; i < n; ++i)
      if (static_cast<uint32_t>(word(w, i)) > 0x10FFFF) fail(EN_DOMAIN, 816);
  // The words name arrays by references the collector does not see: the
  // result is allocated without the moving-block debug mode's shift, so
  // that words made from live arrays still name them in this call.
  const uint32_t flags = g_debug_flags;
  g_debug_flags &= ~0x20u;
  Ref r;
  try {
    r = array_alloc(et, rank, shape);
  } catch (...) {
    g_debug_flags = flags;
    throw;
  }
  g_debug_flags = flags;
  w = arg(SLOT_RIGHT);
  uint8_t* d = pocket_data_as<uint8_t>(r);
  if (et == ET_NESTED) {
    std::vector<uint32_t> refs(n);
    for (uint64_t i = 0; i < n; ++i) refs[i] = static_cast<uint32_t>(word(w, i));
    std::vector<uint32_t> sorted = refs;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (!all_live_arrays(sorted)) {
      for (uint64_t i = 0; i < n; ++i) W(pocket_data(r), i) = 0;
      pocket_release(r);
      fail(EN_DOMAIN, 815);
    }
    for (uint64_t i = 0; i < n; ++i) {
      W(pocket_data(r), i) = refs[i];
      pocket_ref(refs[i]);
    }
  } else if (et == ET_BOOLEAN) {
    std::memset(d, 0, (n + 7) / 8);
    for (uint64_t i = 0; i < n; ++i)
      if (word(w, i) & 1) d[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
  } else {
    const uint32_t b = kElementTypes[et].bytes;
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t x = word(w, i);
      std::memcpy(d + b * i, &x, b);
    }
  }
  result_set(r);
}

// 9012: a million floats, 3.14159 (or a tagged word when the scalar ⍵'s
// first byte is not 0), or the first million of a float vector ⍵.
void timing_fill(bool) {
  Ref w = arg(SLOT_RIGHT);
  if (!simple_of(w)) fail(EN_DOMAIN, 820);
  constexpr uint32_t N = 1000000;
  if (pocket_rank(w) != 0) {
    if (static_cast<uint64_t>(pocket_count(w)) * kElementTypes[pocket_etype(w)].bytes < 8ull * N) fail(EN_LENGTH, 822);
    if (pocket_etype(w) != ET_FLOAT64) fail(EN_DOMAIN, 821);  // floats are copied only from floats
  }
  uint32_t n = N;
  Ref r = array_alloc(ET_FLOAT64, 1, &n);
  w = arg(SLOT_RIGHT);
  uint8_t* d = pocket_data_as<uint8_t>(r);
  if (pocket_rank(w) != 0) {
    std::memcpy(d, pocket_data_as<uint8_t>(w), 8ull * N);
  } else {
    const uint64_t x = pocket_etype(w) == ET_BOOLEAN ? (int_at(w, 0) ? 0x7FF821F9F01B866Eull : 0x400921F9F01B866Eull)
                       : pocket_data_as<uint8_t>(w)[0] ? 0x7FF821F9F01B866Eull : 0x400921F9F01B866Eull;
    for (uint32_t i = 0; i < N; ++i) std::memcpy(d + 8ull * i, &x, 8);
  }
  result_set(r);
}

}  // namespace

bool tagged_kernels(int32_t n, bool dyadic) {
  switch (n) {
    case 9010: pack(dyadic); return true;
    case 9011: unpack(dyadic); return true;
    case 9012: timing_fill(dyadic); return true;
    default: return false;
  }
}

}  // namespace tv::ibx
