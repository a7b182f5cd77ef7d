// Index generator.
#include <cstring>

#include "base/error.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

// Generates indices for monadic ⍳ from the lengths in the right slot, leaving the answer in the
// result slot. One length gives a simple integer vector, several give a nested array of index
// vectors, and an empty argument gives what the configured mode selects. Values start at ⎕IO.
int g_iota_empty_mode = -1;  // read from the configuration at first use

namespace {
// A negative value means not read yet; once set, the mode is kept for later calls.
int iota_mode() {
  if (g_iota_empty_mode < 0) g_iota_empty_mode = static_cast<int>(config_int_bounded("TARVOK_5977", 1, 0, 2));
  return g_iota_empty_mode;
}
}  // namespace

namespace {

// Casts without a range check, so the caller must choose a T that holds the last value, origin + n
// - 1.
template <class T>
void fill_run(T* d, uint32_t n, int32_t origin) {
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<T>(origin + static_cast<int32_t>(i));
}

}  // namespace

int prim_iota() {
  Ref rs = sys_slot(SLOT_RIGHT);
  Ref p = slot_pocket(rs);
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "mixed", 644);
  uint32_t rank = pocket_rank(p);
  if (rank >= 2) TV_SIGNAL(EN_RANK, 0, "mixed", 655);
  // Checked before the list is read, because v, len and idx have room for 15 lengths or little
  // more.
  if (rank == 1 && W(p, 3) > 15) TV_SIGNAL(EN_LIMIT, 46, "mixed", 651);
  int64_t v[16];
  uint32_t count;
  const uint32_t et = pocket_etype(p);
  if (rank == 0 && et == ET_BOOLEAN) {
    // ⍳ of a condition (→l×⍳c): read in place.
    v[0] = *at<uint8_t>(pocket_data(p)) >> 7;
    count = 1;
  } else if (rank == 0 && et == ET_INT8 && *at<int8_t>(pocket_data(p)) >= 0) {
    v[0] = *at<int8_t>(pocket_data(p));
    count = 1;
  } else {
    // Also takes a negative int8 scalar, which the quick case above turns away.
    count = read_int_list(rs, ACC_NATURAL, v, 15, 0, nullptr);
  }
  int32_t io = quad_io();
  Ref res = sys_slot(SLOT_RESULT);
  if (count == 0) {
    // Mode 0 gives the origin as a scalar, 2 signals DOMAIN ERROR, and any other value gives the
    // enclosed empty vector.
    switch (iota_mode()) {
      case 0: result_set_ref(io ? shared_one() : shared_zero()); return 0;
      case 2: TV_SIGNAL(EN_DOMAIN, 50, "mixed", 668);
      default: slot_set(res, shared_enclosed_empty(false)); return 0;
    }
  }
  if (count == 1) {
    uint32_t n = static_cast<uint32_t>(v[0]);
    if (n == 0) {
      result_set_ref(shared_empty_num());
      return 0;
    }
    if (n == 1 && (io == 0 || io == 1)) {
      // ⍳1 (as in →l×⍳c): the shared one-item vector of the origin.
      Ref list = sysptr(SP_CONST_LIST);
      // Entry 5 exists only when the list has more than five; otherwise the general path below
      // builds the vector.
      if (is_pocket_ref(list) && tw_list_count(type_word(list)) > 5) {
        result_set_ref(shared_constant(io ? 5 : 4));
        return 0;
      }
    }
    // The largest value decides the width: with origin 1, ⍳127 ends at 127 and fits int8, while
    // ⍳128 ends at 128 and needs int16.
    int64_t top = static_cast<int64_t>(n) - 1 + io;
    uint32_t t = top <= 127 ? ET_INT8 : top <= 32767 ? ET_INT16 : ET_INT32;
    slot_set(res, pocket_alloc(t, 1, n));
    Ref z = pocket_data(slot_pocket(res));
    switch (t) {
      case ET_INT8: fill_run(at<int8_t>(z), n, io); break;
      case ET_INT16: fill_run(at<int16_t>(z), n, io); break;
      default: fill_run(at<int32_t>(z), n, io); break;
    }
    W(slot_pocket(res), 2) |= POCKET_SQUEEZED;
    return 0;
  }
  // Several lengths: the array of index vectors, odometer order (last axis
  // fastest). An empty result gets one item, the zero vector, as prototype.
  uint32_t len[15];
  bool empty = false;
  for (uint32_t i = 0; i < count; ++i) {
    len[i] = static_cast<uint32_t>(v[i]);
    empty |= len[i] == 0;
  }
  slot_set(res, array_alloc(ET_NESTED, count, len));
  // With any zero length the loop runs once, to write the prototype.
  uint32_t n = empty ? 1 : pocket_count(slot_pocket(res));
  int32_t origin = empty ? 0 : io;
  int32_t idx[15];
  for (uint32_t a = 0; a < count; ++a) idx[a] = 0;
  Ref work = sys_slot(SLOT_WORK0);
  for (uint32_t k = 0; k < n; ++k) {
    slot_set(work, pocket_alloc(ET_INT32, 1, count));
    int32_t* d = pocket_data_as<int32_t>(slot_pocket(work));
    for (uint32_t a = 0; a < count; ++a) d[a] = origin + idx[a];
    Ref item = slot_pocket(work);
    // The reference moves from the work slot to the result; left here, it would be released by the
    // next slot_set.
    slot_pocket(work) = 0;
    W(pocket_data(slot_pocket(res)), k) = item;
    // Steps the last axis and carries leftwards: for lengths 2 3, idx 0 2 becomes 0 3, wraps to 0
    // 0 and carries to 1 0.
    for (int a = static_cast<int>(count) - 1; a >= 0; --a) {
      if (++idx[a] < static_cast<int32_t>(empty ? 1 : len[a])) break;
      idx[a] = 0;
    }
  }
  slot_release(work);
  return 0;
}

}  // namespace tv
