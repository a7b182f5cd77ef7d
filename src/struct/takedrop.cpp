// Take and drop. One worker does both: per axis it finds the kept span in the
// argument and its place in the result, then copies the kept block run by run,
// the unchanged trailing axes merged into one contiguous run. Overtaken
// positions hold the argument's fill item.
#include <cstring>

#include "base/error.h"
#include "ops/fnvalue.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/arena.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

// Fill n elements of type t at element di of dst with the fill of a simple
// array: zero, or blank for characters.
void fill_simple(Ref dst, uint64_t di, uint64_t n, uint32_t t) {
  if (t == ET_BOOLEAN) {
    // Clear bit by bit at the edges, bytes in between.
    uint8_t* d = at<uint8_t>(dst);
    while (n && (di & 7)) {
      d[di >> 3] &= static_cast<uint8_t>(~(0x80u >> (di & 7)));
      ++di, --n;
    }
    std::memset(d + (di >> 3), 0, n >> 3);
    di += n & ~7ull;
    n &= 7;
    while (n) {
      d[di >> 3] &= static_cast<uint8_t>(~(0x80u >> (di & 7)));
      ++di, --n;
    }
    return;
  }
  uint32_t b = et_bytes(t);
  char* d = at<char>(dst) + di * b;
  if (!(kElementTypes[t].flags & ETF_CHAR)) {
    std::memset(d, 0, n * b);
    return;
  }
  for (uint64_t i = 0; i < n; ++i) {
    switch (b) {
      case 1: d[i] = ' '; break;
      case 2: reinterpret_cast<uint16_t*>(d)[i] = ' '; break;
      default: reinterpret_cast<uint32_t*>(d)[i] = ' '; break;
    }
  }
}

namespace {

int take_drop_worker(int drop, uint32_t mask, const uint32_t* lengths, uint32_t neg, bool extend, int mode) {
  Ref rs = sys_slot(SLOT_RIGHT);
  {
    LocalAccessor a;
    acc_open(a.ref(), rs, 0);
    slot_accessor(rs) = 0;
  }
  Ref p = slot_pocket(rs);
  if (!is_array(p)) TV_SIGNAL(EN_DOMAIN, 0, "mixed", 1470);
  uint32_t r = pocket_rank(p);
  uint32_t R = r;
  if (mask >> r) {
    if (r == 0 && extend) R = 32 - __builtin_clz(mask);
    else TV_SIGNAL(EN_RANK, 0, "mixed", 1472);
  }
  if (drop) neg ^= mask;  // dropping from the front keeps the end
  uint32_t m[15], res[15], keep[15], astart[15], rstart[15];
  bool overtaken = false, unchanged = true;
  for (uint32_t a = 0; a < R; ++a) {
    m[a] = a < r ? W(p, 3 + a) : 1;
    if (!(mask >> a & 1)) {
      res[a] = m[a];
    } else if (!drop) {
      res[a] = lengths[a];
    } else {
      res[a] = lengths[a] > m[a] ? 0 : m[a] - lengths[a];
    }
    keep[a] = res[a] < m[a] ? res[a] : m[a];
    overtaken |= res[a] > m[a];
    bool from_end = mask >> a & 1 && neg >> a & 1;
    astart[a] = from_end ? m[a] - keep[a] : 0;
    rstart[a] = from_end ? res[a] - keep[a] : 0;
    unchanged &= res[a] == m[a];
  }
  if (unchanged && R == r) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return 0;
  }
  // The shared scalars 0 and 1 are int8 pockets that count as Boolean.
  bool shared01 = is_shared01(p);
  bool shared_one_bit = p == shared_one();
  uint32_t t = shared01 ? ET_BOOLEAN : pocket_etype(p);
  uint32_t n = shape_count(R, res);
  Ref res_slot = sys_slot(SLOT_RESULT);
  bool nested = t == ET_NESTED;
  int markers = 0;
  LocalRoots proto(1);
  if (nested && (overtaken || n == 0)) {
    // The fill item: the argument's prototype (the argument stays in its slot).
    LocalRoots hold(1);
    hold.set(0, slot_pocket(res_slot));
    slot_pocket(res_slot) = slot_interior(res_slot) = slot_accessor(res_slot) = 0;
    markers = prototype_of();
    proto.set(0, slot_pocket(res_slot));
    slot_pocket(res_slot) = 0;
    slot_set(res_slot, hold.take(0));
  }
  slot_set(res_slot, array_alloc(t, R, res));
  p = slotp(SLOT_RIGHT);
  Ref z = slot_pocket(res_slot);
  if (n == 0) {
    if (nested) {
      Ref f = proto.take(0);
      W(pocket_data(z), 0) = f;
    }
  } else {
    if (overtaken && !nested) fill_simple(pocket_data(z), 0, n, t);
    // Runs: trailing axes kept whole merge with the last axis that is cut.
    int d = static_cast<int>(R) - 1;
    uint64_t run = 1;
    while (d >= 0 && keep[d] == m[d] && keep[d] == res[d]) run *= m[d--];
    if (d >= 0) run *= keep[d];
    uint64_t astride[15], rstride[15];
    uint64_t as = 1, zs = 1;
    for (int a = static_cast<int>(R) - 1; a >= 0; --a) {
      astride[a] = as;
      rstride[a] = zs;
      as *= m[a];
      zs *= res[a];
    }
    uint64_t base_a = 0, base_z = 0;
    for (uint32_t a = 0; a < R; ++a) {
      base_a += astart[a] * astride[a];
      base_z += rstart[a] * rstride[a];
    }
    bool empty_keep = false;
    for (uint32_t a = 0; a < R; ++a) empty_keep |= keep[a] == 0;
    if (r == 0) {
      // An extended scalar: its one element goes to the kept corner.
      if (!empty_keep && shared01) {
        uint8_t* zb = at<uint8_t>(pocket_data(z)) + (base_z >> 3);
        uint8_t bit = static_cast<uint8_t>(0x80u >> (base_z & 7));
        *zb = static_cast<uint8_t>(shared_one_bit ? (*zb | bit) : (*zb & ~bit));
      } else if (!empty_keep) {
        elems_copy(pocket_data(z), base_z, pocket_data(p), 0, 1, t);
      }
    } else if (!empty_keep && run) {
      uint32_t idx[15] = {};
      Ref zd = pocket_data(z), pd = pocket_data(p);
      for (;;) {
        uint64_t oa = base_a, oz = base_z;
        for (int a = 0; a < d; ++a) {
          oa += idx[a] * astride[a];
          oz += idx[a] * rstride[a];
        }
        elems_copy(zd, oz, pd, oa, run, t);
        int a = d - 1;
        for (; a >= 0; --a) {
          if (++idx[a] < keep[a]) break;
          idx[a] = 0;
        }
        if (a < 0) break;
      }
    }
    if (nested && overtaken) {
      uint32_t* w = at<uint32_t>(pocket_data(z));
      Ref f = proto.get(0);
      for (uint32_t i = 0; i < n; ++i)
        if (!w[i]) {
          w[i] = f;
          pocket_ref(f);
        }
    }
  }
  proto.release();
  int rc = prototype_complete(markers, mode);
  if (nested) nested_to_simple(res_slot);
  return rc < 0 ? 1 : 0;
}

void take_drop(int drop, int mode) {
  int64_t v[16];
  uint32_t rank = 0;
  uint32_t count = read_int_list(sys_slot(SLOT_LEFT), ACC_INT_BOUNDED, v, 15, 0, &rank);
  if (rank > 1) TV_SIGNAL(EN_RANK, 0, "mixed", 1579);
  uint32_t axes[15];
  bool extend;
  if (axis_given()) {
    uint32_t k = read_axis_spec(axes, 15);
    if (k != count) TV_SIGNAL(EN_LENGTH, 0, "mixed", 1585);
    extend = false;
  } else {
    if (count > 15) TV_SIGNAL(EN_LIMIT, 46, "mixed", 1592);
    for (uint32_t i = 0; i < count; ++i) axes[i] = i;
    extend = true;
  }
  uint32_t mask = 0, neg = 0, len[15] = {};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t a = axes[i];
    if (mask >> a & 1) TV_SIGNAL(EN_INDEX, 39, "mixed", 1604);
    mask |= 1u << a;
    len[a] = static_cast<uint32_t>(v[i] < 0 ? -v[i] : v[i]);
    if (v[i] < 0) neg |= 1u << a;
  }
  take_drop_worker(drop, mask, len, neg, extend, mode);
}

}  // namespace

int take_drop_prim(int drop) {
  take_drop(drop, MODE_PRIMITIVE);
  return 0;
}

void take_drop_internal(int drop) { take_drop(drop, MODE_INTERNAL); }

void take_drop_kernel(int drop, uint32_t axis_mask_bits, const uint32_t* lengths, uint32_t neg_mask) {
  // The caller gives a length for each axis in the mask only.
  uint32_t len[15] = {};
  for (uint32_t i = 0; i < 15; ++i)
    if (axis_mask_bits >> i & 1) len[i] = lengths[i];
  take_drop_worker(drop, axis_mask_bits, len, neg_mask, false, MODE_INTERNAL);
}

}  // namespace tv
