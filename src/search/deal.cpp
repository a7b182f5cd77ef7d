// Deal (dyadic ?): ⍺ distinct integers from ⎕IO to ⎕IO+⍵−1 in the order
// drawn. A partial deal remembers the values drawn in a hash set sized by
// ⍺ alone; a full deal shuffles ⍳⍵ in place.
#include <cstring>
#include <vector>

#include "base/error.h"
#include "ws/decimal.h"
#include "scalar/random.h"
#include "search/search.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/pockutil.h"

namespace tv {

namespace {

constexpr int MSG_LEFT_NEGATIVE = 18, MSG_LEFT_ABOVE_RIGHT = 19, MSG_RIGHT_NEGATIVE = 27, MSG_OUT_OF_RANGE = 73;

// Accepts one element of whatever rank; an empty or longer argument is a length error.
int64_t single_int(uint32_t slot) {
  LocalAccessor a;
  acc_open_want(a.ref(), sys_slot(slot), ET_INT64);
  if (a->count != 1) TV_SIGNAL(EN_LENGTH, 0, "deal", 1);
  acc_next(a.ref());
  const int64_t v = acc_int64(a.operator->());
  slot_accessor(sys_slot(slot)) = 0;
  return v;
}

// The type follows ⍵, not the values drawn, and must hold ⍵ itself under origin 1: 2147483647
// still fits int32, while 2147483648 takes float64.
uint32_t result_type(int64_t n) {
  return n < (int64_t{1} << 31) ? ET_INT32 : n < (int64_t{1} << 53) ? ET_FLOAT64 : ET_DECF_DPD;
}

void store(uint32_t t, Ref data, uint64_t i, int64_t v) {
  switch (t) {
    case ET_INT32: at<int32_t>(data)[i] = static_cast<int32_t>(v); return;
    case ET_FLOAT64: at<double>(data)[i] = static_cast<double>(v); return;
    default: {
      const Dec128 d = dec_from_int64(v);
      std::memcpy(at<uint8_t>(data) + 16 * i, &d, 16);
    }
  }
}

void swap_items(uint32_t t, Ref data, uint64_t i, uint64_t j) {
  const uint32_t b = kElementTypes[t].bytes;
  // Sixteen bytes hold the widest of the result types, the decimal.
  uint8_t tmp[16];
  uint8_t* d = at<uint8_t>(data);
  std::memcpy(tmp, d + b * i, b);
  std::memcpy(d + b * i, d + b * j, b);
  std::memcpy(d + b * j, tmp, b);
}

// Zero is handled apart because __builtin_clzll is undefined for it.
uint32_t bit_length(uint64_t v) { return v ? 64 - static_cast<uint32_t>(__builtin_clzll(v)) : 0; }

void deal_shuffle(Ref z, uint32_t t, uint64_t n) {
  const int io = g_rand.io;
  for (uint64_t i = 0; i < n; ++i) store(t, pocket_data(z), i, static_cast<int64_t>(i) + io);
  // The rolls below are offsets, so they must start at 0 whatever ⎕IO is; the values already
  // stored carry the origin.
  g_rand.io = 0;
  for (uint64_t i = 0; i + 1 < n; ++i) {
    // Picks from the items not yet fixed: with n = 5 and i = 2 the roll is 0 to 2, so j is 2 to 4.
    const uint64_t j = i + static_cast<uint64_t>(roll_one(static_cast<int64_t>(n - i)));
    if (j != i) swap_items(t, pocket_data(z), i, j);
  }
  g_rand.io = io;
}

// The hash set has 2^b slots.
uint32_t set_bits(uint64_t count) { return bit_length(count + count / 8 + 3); }

void deal_partial(Ref z, uint32_t t, uint64_t count, int64_t n) {
  // A count of 8 gives 8 + 1 + 3 = 12, so 4 bits and 16 slots; there are always more slots than
  // values.
  const uint32_t b = set_bits(count);
  const uint64_t mask = (uint64_t{1} << b) - 1;
  std::vector<int64_t> set(mask + 1, -1);
  // k advances only when a value is new; a repeat is drawn again. This ends because count is below
  // n here.
  for (uint64_t k = 0; k < count;) {
    const int64_t v = roll_one(n);
    const uint32_t low = static_cast<uint32_t>(v);
    uint64_t h = 0;
    // Adds the low word shifted by successive multiples of b: for b = 4 and v = 53, 53 + 3 = 56,
    // which masks to slot 8.
    for (uint32_t s = 0; s < 32 && (low >> s); s += b) h += low >> s;
    uint64_t slot = h & mask;
    bool seen = false;
    for (uint64_t i = 1; set[slot] != -1; ++i) {
      if (set[slot] == v) {
        seen = true;
        break;
      }
      // Growing steps of 1, 2, 3 reach every slot of a power-of-two table, so a free one is found.
      slot = (slot + i) & mask;
    }
    if (seen) continue;
    set[slot] = v;
    store(t, pocket_data(z), k++, v);
  }
}

}  // namespace

int prim_deal() {
  const int64_t count = single_int(SLOT_LEFT);
  const int64_t n = single_int(SLOT_RIGHT);
  if (n < 0) TV_SIGNAL(EN_DOMAIN, MSG_RIGHT_NEGATIVE, "deal", 2);
  if (count < 0) TV_SIGNAL(EN_DOMAIN, MSG_LEFT_NEGATIVE, "deal", 2);
  if (count >= 2147483647) TV_SIGNAL(EN_LIMIT, MSG_OUT_OF_RANGE, "deal", 3);
  if (count > n) TV_SIGNAL(EN_DOMAIN, MSG_LEFT_ABOVE_RIGHT, "deal", 4);
  // Only a partial deal needs the hash set, so a full deal escapes this limit.
  if (count < n && set_bits(static_cast<uint64_t>(count)) > 31) TV_SIGNAL(EN_LIMIT, 0, "deal", 5);
  if (count > 0) {
    if (const int msg = roll_check(n)) TV_SIGNAL(EN_DOMAIN, msg, "deal", 6);
  }
  const uint32_t t = result_type(n);
  slot_set(sys_slot(SLOT_RESULT), pocket_alloc(t, 1, static_cast<uint32_t>(count)));
  Ref z = slotp(SLOT_RESULT);
  // This also takes 0?0, where the shuffle does nothing.
  if (count == n) deal_shuffle(z, t, static_cast<uint64_t>(n));
  else deal_partial(z, t, static_cast<uint64_t>(count), n);
  rand_check_os();
  return 0;
}


}  // namespace tv
