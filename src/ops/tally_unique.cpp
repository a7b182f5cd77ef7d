// (≢∪)Y: the number of distinct items counted by element width with a
// presence table or a hash table, never building ∪Y.
#include <cstring>
#include <vector>

#include "base/error.h"
#include "engine/si.h"
#include "kernels/maxmin.h"
#include "ws/decimal.h"
#include "ops/key.h"
#include "ops/scan.h"
#include "struct/structutil.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

namespace {

enum : uint32_t { TOK_TALLY = 31, TOK_UNION = 52 };

constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

// Distinct items by open addressing over n items of type T; the table holds
// the items themselves, `empty` marking a free slot, or (index mode, when
// every value may occur) the index of each distinct item's first occurrence.
template <class T, class Key>
uint64_t count_hashed(const T* in, uint64_t n, T empty, bool index_mode, Key key) {
  const uint64_t size = hash_table_size(n), mask = size - 1;
  uint64_t count = 0;
  auto start = [](T x) -> uint32_t {
    if constexpr (sizeof(T) == 4) return static_cast<uint32_t>(x) * 0xA92D9B4Fu;
    else return static_cast<uint32_t>(x) * 0x71324149u;
  };
  if (!index_mode) {
    std::vector<T> table(size, empty);
    for (uint64_t i = 0; i < n; ++i) {
      const T v = key(in[i]);
      uint64_t s = start(v) & mask;
      while (table[s] != empty && table[s] != v) s = (s + 1) & mask;
      if (table[s] == empty) table[s] = v, ++count;
    }
    return count;
  }
  std::vector<int64_t> table(size, -1);
  for (uint64_t i = 0; i < n; ++i) {
    const T v = key(in[i]);
    uint64_t s = start(v) & mask;
    while (table[s] != -1 && key(in[table[s]]) != v) s = (s + 1) & mask;
    if (table[s] == -1) table[s] = static_cast<int64_t>(i), ++count;
  }
  return count;
}

}  // namespace

uint64_t count_distinct_u64(const uint64_t* v, uint64_t n, bool reals) {
  // Real numbers: −0 is the same item as 0.
  constexpr uint64_t kNegativeZero = uint64_t{1} << 63;
  if (reals) return count_hashed<uint64_t>(v, n, 0, true, [](uint64_t x) { return x == kNegativeZero ? 0 : x; });
  return count_hashed<uint64_t>(v, n, 0, true, [](uint64_t x) { return x; });
}

uint64_t count_distinct_u32(const uint32_t* v, uint64_t n) {
  int32_t lo, hi;
  maxmin_vector(ET_INT32, static_cast<uint32_t>(n), v, &lo, &hi);
  const uint64_t size = hash_table_size(n);
  // A byte per value below a negative minimum, else a bit per value.
  const bool bytes = lo < 0;
  const uint64_t span = bytes ? static_cast<uint64_t>(static_cast<int64_t>(hi) - lo + 1)
                              : static_cast<uint64_t>((hi >> 3) - (lo >> 3) + 1);
  if (span >= 4 * size) {
    auto same = [](int32_t x) { return x; };
    const int32_t* s = reinterpret_cast<const int32_t*>(v);
    if (lo > INT32_MIN) return count_hashed<int32_t>(s, n, INT32_MIN, false, same);
    if (hi < INT32_MAX) return count_hashed<int32_t>(s, n, INT32_MAX, false, same);
    return count_hashed<int32_t>(s, n, -1, true, same);
  }
  std::vector<uint8_t> table(span, 0);
  const int32_t* s = reinterpret_cast<const int32_t*>(v);
  if (bytes) {
    for (uint64_t i = 0; i < n; ++i) table[static_cast<uint64_t>(static_cast<int64_t>(s[i]) - lo)] = 1;
    uint64_t c = 0;
    for (uint8_t b : table) c += b;
    return c;
  }
  const int32_t base = lo >> 3;
  for (uint64_t i = 0; i < n; ++i) table[(s[i] >> 3) - base] |= static_cast<uint8_t>(0x80u >> (s[i] & 7));
  return bits_count(table.data(), 8 * span);
}

namespace {

// The tolerance ∪ compares float64 items under: ⎕CT, or ⎕DCT when ⎕FR is
// 1287.
bool exact_union() {
  if (quad_fr() != 1287) return quad_ct() == 0;
  return dec_is_zero(quad_dct_dec());
}

void tally_done(Ref value) {
  slot_set(SZ, value);
  slot_release(SL);
  slot_release(SR);
  frame_pop();
}

}  // namespace

int train_tally_unique() {
  const Ref train = W(si_top(), 5);
  if (W(train, 3) != TOK_TALLY || W(train, 4) != TOK_UNION) return 0;
  Ref y = slotp(SLOT_RIGHT);
  if (!is_pocket_ref(y) || pocket_kind(y) != KIND_SIMPLE) return 0;
  const uint32_t rank = pocket_rank(y);
  if (rank > 1) TV_SIGNAL(EN_RANK, 0, "op", 7008);
  if (rank == 0) {
    tally_done(scalar_uint(1));
    return 1;
  }
  const uint64_t n = W(y, 3);
  if (n == 0) {
    tally_done(scalar_uint(0));
    return 1;
  }
  const uint32_t t = pocket_etype(y);
  const uint8_t* d = pocket_data_as<uint8_t>(y);
  uint64_t count;
  switch (kElementTypes[t].bytes) {
    case 0: {
      // Boolean: 2 as soon as a bit differs from the first.
      const uint32_t first = d[0] >> 7;
      count = bool_find_first(n, d, static_cast<int>(!first)) < n ? 2 : 1;
      break;
    }
    case 1: {
      uint8_t seen[256] = {};
      for (uint64_t i = 0; i < n; ++i) seen[d[i]] = 1;
      count = 0;
      for (uint8_t b : seen) count += b;
      break;
    }
    case 2: {
      std::vector<uint8_t> seen(65536, 0);
      const uint16_t* h = reinterpret_cast<const uint16_t*>(d);
      for (uint64_t i = 0; i < n; ++i) seen[h[i]] = 1;
      count = 0;
      for (uint8_t b : seen) count += b;
      break;
    }
    case 4:
      count = count_distinct_u32(reinterpret_cast<const uint32_t*>(d), n);
      break;
    case 8:
      if (!exact_union()) return 0;
      count = count_distinct_u64(reinterpret_cast<const uint64_t*>(d), n, t == ET_FLOAT64);
      break;
    default:
      return 0;
  }
  tally_done(scalar_uint(static_cast<uint32_t>(count)));
  return 1;
}

}  // namespace tv
