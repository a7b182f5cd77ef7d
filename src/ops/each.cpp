// Each: the operand applied to every item (pairs of items, a one-element side
// extended), the results collected into a nested array. The state lives in
// the record on the SI, so the loop can continue at the same item when the
// engine resumes it.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/selassi.h"
#include "engine/si.h"
#include "engine/state.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "ops/product.h"
#include "ops/reduce.h"
#include "ops/scan.h"
#include "scalar/pair.h"
#include "struct/index.h"
#include "struct/items.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Record words.
constexpr uint32_t EW_FN = 5, EW_RESULT = 6, EW_RIGHT = 7, EW_LEFT = 8, EW_INDEX = 9, EW_COUNT = 10,
                   EW_STATE = 11, EW_GATHER = 12;
// EW_STATE of a function array: an item gave a value that is not shy.
constexpr uint32_t EW_SHOWN = 0x10;
constexpr uint32_t TOK_FORMAT = 48;

// While every item result so far is a simple numeric scalar, the results go
// straight into a simple array (made at the first result, one type wider
// whenever a wider one arrives); the first other result turns it into the
// nested array the items would have made. The flags of EW_GATHER:
constexpr uint32_t GATHER_SIMPLE = 1, GATHER_SQUEEZED = 2;

// The each record: on top of the SI, or right under the dfn its item loop
// drives (engine/dfn.h).
Ref each_record() {
  const Ref top = si_top();
  return is_dfn_record(top) ? W(top, 3) : top;
}

// The element type a result is gathered as (0: it cannot be): the shared
// zero and one count as Boolean, as when a nested array is made simple.
uint32_t gather_type(Ref v) {
  if (!is_pocket_ref(v)) return 0;
  uint32_t t = type_word(v);
  if (tw_kind(t) != KIND_SIMPLE || tw_rank(t) != 0) return 0;
  if (v == sysw(SW_ZERO) || v == sysw(SW_ONE)) return ET_BOOLEAN;
  uint32_t et = tw_etype(t);
  return et >= ET_BOOLEAN && et <= ET_FLOAT64 ? et : 0;
}

struct Num {
  int64_t i = 0;
  double x = 0;
  bool is_float = false;
};

Num num_at(Ref d, uint32_t t, uint32_t i) {
  Num n;
  switch (t) {
    case ET_BOOLEAN: n.i = (at<uint8_t>(d)[i >> 3] >> (7 - (i & 7))) & 1; break;
    case ET_INT8: n.i = at<int8_t>(d)[i]; break;
    case ET_INT16: n.i = at<int16_t>(d)[i]; break;
    case ET_INT32: n.i = at<int32_t>(d)[i]; break;
    default: n.x = at<double>(d)[i]; n.is_float = true; break;
  }
  return n;
}

void num_put(Ref d, uint32_t t, uint32_t i, const Num& n) {
  switch (t) {
    case ET_BOOLEAN: {
      uint8_t& b = at<uint8_t>(d)[i >> 3];
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (i & 7));
      b = n.i ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
      break;
    }
    case ET_INT8: at<int8_t>(d)[i] = static_cast<int8_t>(n.i); break;
    case ET_INT16: at<int16_t>(d)[i] = static_cast<int16_t>(n.i); break;
    case ET_INT32: at<int32_t>(d)[i] = static_cast<int32_t>(n.i); break;
    default: at<double>(d)[i] = n.is_float ? n.x : static_cast<double>(n.i); break;
  }
}

// Result i of the each whose record is on top, a gatherable scalar (the
// reference is taken over).
void gather_put(Ref v, uint32_t vt, uint32_t i, uint32_t g) {
  const bool squeezed = type_word(v) & POCKET_SQUEEZED;
  const Num n = num_at(pocket_data(v), pocket_etype(v), 0);
  pocket_release(v);
  Ref rec = each_record();
  if (!squeezed) W(rec, g) &= ~GATHER_SQUEEZED;
  Ref z = W(rec, EW_RESULT);
  uint32_t zt = z ? pocket_etype(z) : 0;
  if (vt > zt) {
    // The first result, or a wider one: the results so far move into an
    // array of the wider type.
    uint32_t shape[15], rank;
    if (z) {
      rank = pocket_rank(z);
      std::memcpy(shape, pocket_shape(z), 4 * rank);
    } else {
      rank = W(rec, g) >> 8;
      std::memcpy(shape, wp(rec) + g + 1, 4 * rank);
    }
    Ref w = array_alloc(vt, rank, shape);
    rec = each_record();
    z = W(rec, EW_RESULT);
    if (z) {
      Ref zd = pocket_data(z), wd = pocket_data(w);
      for (uint32_t j = 0; j < i; ++j) num_put(wd, vt, j, num_at(zd, zt, j));
    }
    W(rec, EW_RESULT) = w;
    pocket_release(z);
    z = w;
    zt = vt;
  }
  num_put(pocket_data(z), zt, i, n);
}

// The results before item i become the items of a nested array, which
// takes the place of the simple one.
void gather_to_nested(uint32_t i, uint32_t g) {
  Ref rec = each_record();
  W(rec, g) &= ~GATHER_SIMPLE;
  uint32_t shape[15];
  const uint32_t rank = W(rec, g) >> 8;
  std::memcpy(shape, wp(rec) + g + 1, 4 * rank);
  LocalRoots keep(1);
  keep.set(0, array_alloc(ET_NESTED, rank, shape));
  uint32_t n = pocket_count(keep.get(0));
  std::memset(at<uint32_t>(pocket_data(keep.get(0))), 0, 4ull * n);
  for (uint32_t j = 0; j < i; ++j) {
    Ref it = array_item(W(each_record(), EW_RESULT), j);
    W(pocket_data(keep.get(0)), j) = it;
  }
  rec = each_record();
  Ref old = W(rec, EW_RESULT);
  W(rec, EW_RESULT) = keep.take(0);
  pocket_release(old);
}


// Conformability of two sides given by rank, shape and count: the
// one-element side extends; else the ranks and lengths must agree. Returns
// the result's rank and shape.
struct Extent {
  uint32_t rank;
  const uint32_t* shape;
  uint64_t count;
};
Extent extent_of(Ref p) { return {pocket_rank(p), pocket_shape(p), pocket_count(p)}; }

uint32_t conform(const Extent& l, const Extent& r, uint32_t* shape) {
  const Extent* src = &r;
  if (r.count == 1 && l.count != 1) src = &l;
  else if (l.count == 1 && r.count != 1) src = &r;  // the one element extends
  else if (l.count != 1 || r.count != 1) {
    if (l.rank != r.rank) TV_SIGNAL(EN_RANK, 0, "arith", 94);
    for (uint32_t i = 0; i < l.rank; ++i)
      if (l.shape[i] != r.shape[i]) TV_SIGNAL(EN_LENGTH, 0, "arith", 96);
  } else if (l.rank > r.rank) {
    src = &l;
  }
  uint32_t rank = src->rank;
  std::memmove(shape, src->shape, 4 * rank);
  return rank;
}

uint32_t each_conform(Ref l, Ref r, uint32_t* shape) { return conform(extent_of(l), extent_of(r), shape); }

// The function applied to item i: each's operand, or function i of a
// function array.
uint32_t item_function(Ref rec, uint32_t i) {
  Ref fv = W(rec, EW_FN);
  if (frame_code(rec) != FC_FN_ARRAY) return W(fv, 3);
  Ref fns = W(fv, 3);
  return W(pocket_data(fns), pocket_count(fns) == 1 ? 0 : i);
}

// Items i and on: apply, collect, finish. `after_apply` continues with the
// result of the application just made.
// Item i's result v (taken over), where it is not an integer or float64
// scalar for a result of its type: gathered simple while it can be, else
// stored in the nested result.
[[gnu::noinline]] void store_item_general(Ref v, uint32_t i, uint32_t g) {
  if (W(each_record(), g) & GATHER_SIMPLE) {
    if (uint32_t vt = gather_type(v)) {
      gather_put(v, vt, i, g);
      return;
    }
    LocalRoots keep(1);
    keep.set(0, v);
    gather_to_nested(i, g);
    v = keep.take(0);
  }
  if (v) result_into_item(v, W(each_record(), EW_RESULT), i);
}

}  // namespace

void gathered_store(Ref v, uint32_t i, uint32_t g) {
  const Ref rec = each_record();
  const Ref z = W(rec, EW_RESULT);
  if ((W(rec, g) & GATHER_SIMPLE) && z && is_pocket_ref(v) && (type_word(v) & 0xFF) == KIND_SIMPLE) {
    // Most often: a simple scalar no wider than the result so far, written
    // in place (the shared zero and one as Booleans).
    const uint32_t tv = type_word(v), et = tw_etype(tv), zt = pocket_etype(z);
    const Ref zd = pocket_data(z);
    bool done = true;
    if (v == sysw(SW_ZERO) || v == sysw(SW_ONE)) {
      const uint32_t b = v == sysw(SW_ONE);
      switch (zt) {
        case ET_BOOLEAN: {
          uint8_t& byte = at<uint8_t>(zd)[i >> 3];
          const uint8_t bit = static_cast<uint8_t>(0x80 >> (i & 7));
          byte = b ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
          break;
        }
        case ET_INT8: at<int8_t>(zd)[i] = static_cast<int8_t>(b); break;
        case ET_INT16: at<int16_t>(zd)[i] = static_cast<int16_t>(b); break;
        case ET_INT32: at<int32_t>(zd)[i] = static_cast<int32_t>(b); break;
        case ET_FLOAT64: at<double>(zd)[i] = b; break;
        default: done = false; break;
      }
    } else if (et >= ET_INT8 && et <= ET_INT32 && zt >= et && zt <= ET_FLOAT64) {
      const int32_t x = pair_detail::int_value(W(v, 3), et);
      switch (zt) {
        case ET_INT8: at<int8_t>(zd)[i] = static_cast<int8_t>(x); break;
        case ET_INT16: at<int16_t>(zd)[i] = static_cast<int16_t>(x); break;
        case ET_INT32: at<int32_t>(zd)[i] = x; break;
        default: at<double>(zd)[i] = x; break;
      }
    } else if (et == ET_FLOAT64 && zt == ET_FLOAT64) {
      std::memcpy(at<double>(zd) + i, at<double>(pocket_data(v)), sizeof(double));
    } else {
      done = false;
    }
    if (done) {
      if (!(tv & POCKET_SQUEEZED)) W(rec, g) &= ~GATHER_SQUEEZED;
      // A result only the item held goes straight back to its size's list.
      if (W(v, 1) != 1 || !free_list_release(v)) pair_detail::release_ref(v);
      return;
    }
  }
  store_item_general(v, i, g);
}

void gathered_start(Ref rec, uint32_t g, uint32_t rank, const uint32_t* shape) {
  W(rec, EW_RESULT) = 0;
  W(rec, g) = rank << 8 | GATHER_SIMPLE | GATHER_SQUEEZED;
  std::memcpy(wp(rec) + g + 1, shape, 4 * rank);
}

bool gathered_finish(uint32_t g) {
  const Ref rec = si_top();
  if (!(W(rec, g) & GATHER_SIMPLE)) return false;
  const Ref z = W(rec, EW_RESULT);
  W(rec, EW_RESULT) = 0;
  if (W(rec, g) & GATHER_SQUEEZED) W(z, 2) |= POCKET_SQUEEZED;
  slot_set(sys_slot(SLOT_RESULT), z);
  frame_pop();
  return true;
}

namespace {

// Item i's result (taken from the result slot) goes into the result of the
// each record.
void store_item(uint32_t i) {
  const Ref res = sys_slot(SLOT_RESULT);
  const Ref v = slot_pocket(res);
  slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
  gathered_store(v, i, EW_GATHER);
}

bool is_instance_prototype(Ref item) {
  return is_pocket_ref(item) && pocket_kind(item) == KIND_SPECIAL && tw_special_subtype(type_word(item)) == 16;
}

}  // namespace

bool item_into(Ref s, Ref a, uint32_t i) {
  constexpr uint32_t kInt16 = array_type_word(ET_INT16, 0) | POCKET_SQUEEZED;
  constexpr uint32_t kInt32 = array_type_word(ET_INT32, 0) | POCKET_SQUEEZED;
  constexpr uint32_t kFloat = array_type_word(ET_FLOAT64, 0);
  if (!is_pocket_ref(s) || W(s, 1) != 1) return false;
  const uint32_t ts = W(s, 2);
  if (ts != kInt16 && ts != kInt32 && ts != kFloat) return false;
  const uint32_t ta = type_word(a);
  // An array of one item extends: its item is made as array_item makes it.
  if (tw_kind(ta) != KIND_SIMPLE || (tw_rank(ta) == 1 ? W(a, 3) : pocket_count(a)) <= 1) return false;
  if (ts == kFloat) {
    if (tw_etype(ta) != ET_FLOAT64) return false;
    std::memcpy(at<double>(pocket_data(s)), at<double>(pocket_data(a)) + i, sizeof(double));
    return true;
  }
  int32_t v;
  switch (tw_etype(ta)) {
    case ET_INT16: v = at<int16_t>(pocket_data(a))[i]; break;
    case ET_INT32: v = at<int32_t>(pocket_data(a))[i]; break;
    default: return false;
  }
  if ((v >= -128 && v <= 127) || (v >= g_cache_lo && v <= g_cache_hi)) return false;
  const bool narrow = v >= -32768 && v <= 32767;
  W(s, 2) = narrow ? kInt16 : kInt32;
  W(s, 3) = narrow ? static_cast<uint16_t>(v) : static_cast<uint32_t>(v);
  return true;
}

Ref plain_dfn(uint32_t fn) {
  while (is_pocket_ref(fn) && pocket_kind(fn) == KIND_FUNCTION && W(fn, 4) == 0 && !(type_word(fn) & FN_TRAIN))
    fn = W(fn, 3);
  return is_dfn_record(fn) ? fn : 0;
}

namespace {

// The element type and squeezed mark that gathered_store gathers the
// scalar scalar_int(v) as (the cached scalars, the shared zero and one
// as Booleans), found without making it.
uint32_t int_gather_type(int32_t v, bool& squeezed) {
  const Ref cache = sysw(SW_INT_CACHE);
  Ref s = 0;
  if (is_pocket_ref(cache) && v >= g_cache_lo && v <= g_cache_hi) s = W(cache, 4 + static_cast<uint32_t>(v - g_cache_lo));
  if (!is_pocket_ref(s) && (v == 0 || v == 1)) s = sysw(SW_ZERO + static_cast<uint32_t>(v));
  if (is_pocket_ref(s)) {
    squeezed = type_word(s) & POCKET_SQUEEZED;
    return gather_type(s);
  }
  squeezed = true;
  return v >= -128 && v <= 127 ? ET_INT8 : v >= -32768 && v <= 32767 ? ET_INT16 : ET_INT32;
}

// Each of an external function whose calls the extern layer makes all at
// once (a ⎕NA function of an integer on a simple integer array): the
// results gathered as the items' scalars would be, the record's result
// made; false, nothing called, where the items go one by one.
bool each_external_items(Ref rec) {
  uint32_t fn = item_function(rec, 0);
  while (is_pocket_ref(fn) && pocket_kind(fn) == KIND_FUNCTION && W(fn, 4) == 0 && !(type_word(fn) & FN_TRAIN))
    fn = W(fn, 3);
  if (!g_services.extfn_int_map || !is_pocket_ref(fn) || pocket_kind(fn) != KIND_EXTFN || W(rec, EW_LEFT) ||
      W(rec, EW_RESULT) || !(W(rec, EW_GATHER) & GATHER_SIMPLE) || W(rec, EW_COUNT) == 0)
    return false;
  LocalRoots z(2);
  z.set(0, g_services.extfn_int_map(fn, W(rec, EW_RIGHT)));
  if (!z.get(0)) return false;
  const uint32_t n = pocket_count(z.get(0));
  uint32_t zt = 0;
  bool all_squeezed = true;
  for (uint32_t i = 0; i < n; ++i) {
    bool squeezed;
    zt = std::max(zt, int_gather_type(at<int32_t>(pocket_data(z.get(0)))[i], squeezed));
    all_squeezed &= squeezed;
  }
  if (zt != ET_INT32) {
    z.set(1, array_alloc(zt, pocket_rank(z.get(0)), pocket_shape(z.get(0))));
    const Ref from = pocket_data(z.get(0)), to = pocket_data(z.get(1));
    for (uint32_t i = 0; i < n; ++i) num_put(to, zt, i, num_at(from, ET_INT32, i));
    z.set(0, z.take(1));
  }
  rec = si_top();
  if (!all_squeezed) W(rec, EW_GATHER) &= ~GATHER_SQUEEZED;
  W(rec, EW_RESULT) = z.take(0);
  W(rec, EW_INDEX) = n;
  return true;
}

int each_loop(bool after_apply) {
  // A function array's value is shy where every item that gave a value
  // gave a shy one (a system function's, a defined function's declared
  // shy): the item says so in the shy flag, cleared before it runs.
  const bool fn_array = frame_code(si_top()) == FC_FN_ARRAY;
  const bool resumed = after_apply;
  for (;;) {
    Ref rec = si_top();
    uint32_t i = W(rec, EW_INDEX), n = W(rec, EW_COUNT);
    if (!after_apply && i == 0 && !fn_array && each_external_items(rec)) break;
    if (after_apply) {
      if (fn_array && !pflag(FLAG_SHY) && slotp(SLOT_RESULT)) W(rec, EW_STATE) |= EW_SHOWN;
      store_item(i);
      rec = si_top();
      W(rec, EW_INDEX) = ++i;
      if (i >= n) break;
    }
    after_apply = true;
    if (W(rec, EW_LEFT)) slot_set(sys_slot(SLOT_LEFT), array_item(W(rec, EW_LEFT), i));
    rec = si_top();
    slot_set(sys_slot(SLOT_RIGHT), array_item(W(rec, EW_RIGHT), i));
    rec = si_top();
    if (is_instance_prototype(slotp(SLOT_RIGHT)))
      TV_SIGNAL(EN_NONCE, 0, "op", 950);  // instance prototypes come with classes
    W(rec, EW_STATE) = 1 | (W(rec, EW_STATE) & EW_SHOWN);
    if (fn_array) pflag_set(FLAG_SHY, false);
    const uint32_t fn = item_function(rec, i);
    if (g_services.extfn_item && !W(rec, EW_LEFT) && is_pocket_ref(fn) && pocket_kind(fn) == KIND_EXTFN &&
        g_services.extfn_item(fn))
      continue;
    const Ref dfn = frame_code(rec) == FC_EACH && i + 1 < n ? plain_dfn(fn) : 0;
    if (int rc = op_apply_code(fn)) {
      // A dfn with items after this one runs them in its own frame.
      g_eng.item_call = dfn && rc == ACT_CALL && curfn() == dfn;
      return rc;
    }
  }
  const bool shy = fn_array && !(W(si_top(), EW_STATE) & EW_SHOWN);
  if (!gathered_finish(EW_GATHER)) op_finish(0);
  if (fn_array) {
    pflag_set(FLAG_SHY, shy);
    if (resumed) g_eng.result_shy = shy;
  }
  return 0;
}

}  // namespace

namespace {

// Item i's result in the result slot, an integer scalar, written into an
// int32 result as gathered_store writes it (its most common case, inline);
// false, nothing done, for anything else.
[[gnu::always_inline]] inline bool int32_result_into(Ref rec, uint32_t i) {
  const Ref res = sys_slot(SLOT_RESULT);
  const Ref v = slot_pocket(res), z = W(rec, EW_RESULT);
  if (!z || !is_pocket_ref(v) || !(W(rec, EW_GATHER) & GATHER_SIMPLE)) return false;
  const uint32_t tv = type_word(v), et = tw_etype(tv);
  if ((tv & 0xFF) != KIND_SIMPLE || et < ET_INT8 || et > ET_INT32 || tw_etype(type_word(z)) != ET_INT32) return false;
  slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
  at<int32_t>(pocket_data(z))[i] = pair_detail::int_value(W(v, 3), et);
  if (!(tv & POCKET_SQUEEZED)) W(rec, EW_GATHER) &= ~GATHER_SQUEEZED;
  if (W(v, 1) != 1 || !free_list_release(v)) pair_detail::release_ref(v);
  return true;
}

}  // namespace

bool each_item_step() {
  // The dfn is on top, each's record right under it.
  Ref rec = W(si_top(), 3);
  if (W(rec, EW_STATE) != 1) return false;
  uint32_t i = W(rec, EW_INDEX);
  if (i + 1 >= W(rec, EW_COUNT)) return false;  // the last item returns to the loop
  if (const uint32_t t = std::exchange(g_eng.item_value_type, 0)) {
    // The value as a number (item_value_takes said the result is int32).
    at<int32_t>(pocket_data(W(rec, EW_RESULT)))[i] = g_eng.item_value;
    W(rec, EW_GATHER) &= ~GATHER_SQUEEZED;  // as a new int16 or int32 scalar (type t) would
  } else if (!int32_result_into(rec, i)) {
    store_item(i);  // may move every block
  }
  Ref d = si_top();
  rec = W(d, 3);
  W(rec, EW_INDEX) = ++i;
  // The next items become ⍺ and ⍵ of the dfn; a left argument of one item
  // gives every item the same ⍺, which the dfn holds already.
  if (!W(rec, EW_LEFT)) {
    release_word(d + 4 * DFR_ALPHA);
  } else if (pocket_count(W(rec, EW_LEFT)) == 1 && W(d, DFR_ALPHA)) {
  } else if (frame_item_set(DFR_ALPHA, W(rec, EW_LEFT), i)) {
    rec = W(si_top(), 3);
  }
  const Ref w = frame_item_set(DFR_OMEGA, W(rec, EW_RIGHT), i);
  if (w && is_instance_prototype(w)) TV_SIGNAL(EN_NONCE, 0, "op", 950);
  return true;
}

bool item_value_takes() {
  const Ref rec = W(si_top(), 3);
  if (frame_class(rec) != SI_RECORD || frame_code(rec) != FC_EACH || W(rec, EW_STATE) != 1 ||
      W(rec, EW_INDEX) + 1 >= W(rec, EW_COUNT))
    return false;
  const Ref z = W(rec, EW_RESULT);
  return z && (W(rec, EW_GATHER) & GATHER_SIMPLE) && pocket_etype(z) == ET_INT32;
}

namespace {

// The step of each_number_step that finds the record, its result, ⍺ and ⍵
// fit (for item i of the record under the dfn d).
[[gnu::noinline]] int number_step_first(Ref d, Ref rec, uint32_t i, uint32_t t, int32_t v) {
  if (frame_class(rec) != SI_RECORD || frame_code(rec) != FC_EACH || W(rec, EW_STATE) != 1) return 0;
  const Ref z = W(rec, EW_RESULT), l = W(rec, EW_LEFT);
  if (i + 1 >= W(rec, EW_COUNT) || !z || !(W(rec, EW_GATHER) & GATHER_SIMPLE)) return 0;
  // An int16 value goes into an int16 or int32 result, an int32 one into
  // an int32 result, as gathered_store writes them.
  const uint32_t zt = pocket_etype(z);
  if (zt != ET_INT32 && (zt != ET_INT16 || t != ET_INT16)) return 0;
  // ⍺ stays (none, or a left argument of one item the dfn holds already),
  // or takes the next item in place, as each_item_step gives them.
  const bool alpha_stays = l ? pocket_count(l) == 1 && W(d, DFR_ALPHA) : !W(d, DFR_ALPHA);
  if (!alpha_stays && (!l || !int32_item_fits(W(d, DFR_ALPHA), l, i + 1))) return 0;
  if (!int32_item_into(W(d, DFR_OMEGA), W(rec, EW_RIGHT), i + 1)) return 0;
  if (!alpha_stays) int32_item_put(W(d, DFR_ALPHA), l, i + 1);
  if (zt == ET_INT32) at<int32_t>(pocket_data(z))[i] = v;
  else at<int16_t>(pocket_data(z))[i] = static_cast<int16_t>(v);
  W(rec, EW_GATHER) &= ~GATHER_SQUEEZED;  // as a new int16 or int32 scalar would
  W(rec, EW_INDEX) = i + 1;
  return zt == ET_INT32 && !l ? NUMBER_STEP_INT32 : NUMBER_STEP_OTHER;
}

}  // namespace

int each_number_step(uint32_t t, int32_t v, int again) {
  const Ref d = si_top(), rec = W(d, 3);
  const uint32_t i = W(rec, EW_INDEX);
  if (again != NUMBER_STEP_INT32) return number_step_first(d, rec, i, t, v);
  // The step before found this each, its int32 result gathered simple, no
  // ⍺, and ⍵ an int16 or int32 scalar only the dfn holds, from an int32
  // vector: only the item decides.
  const Ref r = W(rec, EW_RIGHT);
  if (i + 1 >= W(rec, EW_COUNT) || !int32_item_value_fits(r, i + 1)) return 0;
  int32_item_put(W(d, DFR_OMEGA), r, i + 1);
  at<int32_t>(pocket_data(W(rec, EW_RESULT)))[i] = v;
  W(rec, EW_GATHER) &= ~GATHER_SQUEEZED;
  W(rec, EW_INDEX) = i + 1;
  return NUMBER_STEP_INT32;
}

bool item_loop_step() {
  const Ref rec = W(si_top(), 3);
  if (frame_class(rec) != SI_RECORD) return false;
  switch (frame_code(rec)) {
    case FC_EACH: return each_item_step();
    case FC_REDUCE:
    case FC_REDUCE_FIRST: return reduce_item_step();
    case FC_PRODUCT: return product_item_step();
    case FC_SCAN:
    case FC_SCAN_FIRST: return line_fold_item_step();
    default: return false;
  }
}

bool in_empty_each(uint32_t record) {
  return is_pocket_ref(record) && pocket_kind(record) == KIND_RECORD && tw_record_code(type_word(record)) == FC_EACH &&
         tw_record_class(type_word(record)) == SI_RECORD && W(record, EW_COUNT) == 0;
}

namespace {

// Opens the argument slots (a namespace reference is enclosed first) and
// conforms them; the shape of the application in rank, shape.
uint32_t open_arguments(uint32_t* shape) {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  enclose_if_ref(rs);
  {
    LocalAccessor a;
    acc_open(a.ref(), rs, 0);  // fetches special values
    slot_accessor(rs) = 0;
  }
  if (slot_pocket(ls)) {
    Ref l = slot_pocket(ls);
    if (is_pocket_ref(l) && pocket_kind(l) == KIND_SELECTIVE) TV_SIGNAL(EN_DOMAIN, 0, "op", 1096);
    enclose_if_ref(ls);
    LocalAccessor a;
    acc_open(a.ref(), ls, 0);
    slot_accessor(ls) = 0;
    return each_conform(slot_pocket(ls), slot_pocket(rs), shape);
  }
  Ref r = slot_pocket(rs);
  std::memcpy(shape, pocket_shape(r), 4 * pocket_rank(r));
  return pocket_rank(r);
}

// Pushes the record of code `code` for an application of the given shape,
// moves the current function and the arguments into it and runs the items.
int start_items(uint32_t code, uint32_t rank, const uint32_t* shape) {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  uint64_t count = 1;
  for (uint32_t k = 0; k < rank; ++k) count *= shape[k];
  // Results of a vector or an array are gathered simple while they can be;
  // the record keeps the shape for the array made at the first result.
  const bool gather = rank >= 1 && count >= 1 && count <= 0xFFFFFFFFull;
  LocalRoots z(1);
  if (!gather) z.set(0, array_alloc(ET_NESTED, rank, shape));
  uint32_t n = gather ? static_cast<uint32_t>(count) : pocket_count(z.get(0));
  Ref rec = frame_push_record(code, 8 + rank, 4);
  W(rec, EW_FN) = curfn();
  curfn() = 0;
  W(rec, EW_RESULT) = z.take(0);
  if (gather) gathered_start(rec, EW_GATHER, rank, shape);
  else W(rec, EW_GATHER) = 0;
  W(rec, EW_RIGHT) = slot_pocket(rs);
  slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
  W(rec, EW_LEFT) = slot_pocket(ls);
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  W(rec, EW_INDEX) = 0;
  W(rec, EW_COUNT) = n;
  return each_loop(false);
}


// The selective path, (f¨A)←B: f is applied to a placeholder for each item
// of the selection's current value, and what it selects there becomes the
// item's paths from the target. Record words besides EW_FN, EW_RESULT (the
// paths gathered), EW_RIGHT (the placeholder given to each), EW_LEFT,
// EW_COUNT and EW_STATE (2):
constexpr uint32_t ES_ITEM = 9;    // the placeholder of the item being selected (a reference)
constexpr uint32_t ES_INDEX = 12;  // the item

// The paths from the target that one item's selection stands for: `ph` the
// item's placeholder after f, `r` what f gave. A placeholder is its own path
// (f picked, or took the item whole), or its paths (f enlisted); positions
// select within the item's current value (or among its paths).
Ref selective_item_paths(Ref ph, Ref r) {
  LocalRoots h(3);
  h.hold(0, ph);
  h.hold(1, r);
  if (is_placeholder(r)) {
    if (type_word(r) & PH_PATHS) {
      Ref x = W(r, PH_INDEX);
      pocket_ref(x);
      return x;
    }
    Ref path = W(r, PH_PATH);
    if (!path) return vector_alloc_fixed(ET_INT32, 0);
    pocket_ref(path);
    return path;
  }
  if (!is_pocket_ref(r) || pocket_kind(r) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "selassi", 1100);
  uint32_t n = pocket_count(r), t = pocket_etype(r);
  std::vector<int32_t> q(n);
  for (uint32_t i = 0; i < n; ++i) {
    switch (t) {
      case ET_BOOLEAN: q[i] = (pocket_data_as<uint8_t>(r)[i >> 3] >> (7 - (i & 7))) & 1; break;
      case ET_INT8: q[i] = pocket_data_as<int8_t>(r)[i]; break;
      case ET_INT16: q[i] = pocket_data_as<int16_t>(r)[i]; break;
      case ET_INT32: q[i] = pocket_data_as<int32_t>(r)[i]; break;
      default: TV_SIGNAL(EN_DOMAIN, 0, "selassi", 1101);
    }
  }
  bool among_paths = type_word(ph) & PH_PATHS;
  uint32_t limit = among_paths ? pocket_count(W(ph, PH_INDEX)) : 0xFFFFFFFFu;
  for (int32_t x : q)
    if (x < 0 || static_cast<uint32_t>(x) > limit) TV_SIGNAL(EN_INDEX, 0, "selassi", 1102);
  h.set(2, pocket_rank(r) ? array_alloc(ET_NESTED, pocket_rank(r), pocket_shape(r)) : pocket_alloc(ET_NESTED, 0, 1));
  if (n == 0) W(pocket_data(h.get(2)), 0) = vector_alloc_fixed(ET_INT32, 0);  // the prototype
  for (uint32_t i = 0; i < n; ++i) {
    Ref v;
    if (among_paths && q[i]) {
      v = W(pocket_data(W(h.get(0), PH_INDEX)), q[i] - 1);
      pocket_ref(v);
    } else {
      // The item's path, then the position (0: a fill, which stores nothing).
      Ref prefix = among_paths ? 0 : W(h.get(0), PH_PATH);
      uint32_t m = prefix ? pocket_count(prefix) : 0;
      v = vector_alloc_fixed(ET_INT32, m + 1);
      prefix = among_paths ? 0 : W(h.get(0), PH_PATH);
      if (m) std::memcpy(pocket_data_as<int32_t>(v), pocket_data_as<int32_t>(prefix), 4ull * m);
      pocket_data_as<int32_t>(v)[m] = q[i];
    }
    W(pocket_data(h.get(2)), i) = v;
  }
  return h.take(2);
}

// The source of the items an each over a selective target runs on, from the
// placeholder given to it: no positions yet (the current value's items, the
// path so far and the item's position), positions that a selection chose
// among them (0 a fill), or paths from the target (∊ found them; a path
// through a fill holds a 0).
bool ph_positions(Ref ph) { return W(ph, PH_INDEX) && !(type_word(ph) & PH_PATHS); }

// Position i of a simple integer array.
int32_t position_at(Ref a, uint32_t i) {
  switch (pocket_etype(a)) {
    case ET_BOOLEAN: return (pocket_data_as<uint8_t>(a)[i >> 3] >> (7 - (i & 7))) & 1;
    case ET_INT8: return pocket_data_as<int8_t>(a)[i];
    case ET_INT16: return pocket_data_as<int16_t>(a)[i];
    default: return pocket_data_as<int32_t>(a)[i];
  }
}

// The fill item of the placeholder's current value (what a fill position stands for).
Ref fill_item(Ref ph) {
  Ref rs = sys_slot(SLOT_RIGHT);
  LocalRoots keep(1);
  keep.set(0, slot_pocket(rs));
  slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
  pocket_ref(W(ph, PH_VALUE));
  slot_set(rs, W(ph, PH_VALUE));
  Ref proto = argument_prototype();
  slot_set(rs, keep.take(0));
  return proto;
}

// Item i of the each's placeholder (the record's EW_RIGHT): its value into
// `value`, its path from the target into `path`. Returns true when the item
// stands for several paths (an each before this one selected within it):
// `path` then holds them, and `value` the each's own current value.
bool each_selective_item(uint32_t i, Ref value, Ref path) {
  Ref ph = W(si_top(), EW_RIGHT);
  if (type_word(ph) & PH_PATHS) {
    Ref p = W(pocket_data(W(ph, PH_INDEX)), i);
    pocket_ref(p);
    slot_set(path, p);
    ph = W(si_top(), EW_RIGHT);
    if (pocket_kind(p) == KIND_NESTED) {
      pocket_ref(W(ph, PH_VALUE));
      slot_set(value, W(ph, PH_VALUE));
      return true;
    }
    bool fill = false;
    for (uint32_t k = 0, m = pocket_count(p); k < m; ++k) fill |= pocket_data_as<int32_t>(p)[k] == 0;
    if (fill) {
      slot_set(value, fill_item(ph));
      return false;
    }
    // The path goes on from the value the picks so far reached.
    uint32_t m = W(ph, PH_PATH) ? pocket_count(W(ph, PH_PATH)) : 0, d = pocket_count(p);
    LocalRoots t(2);
    t.set(1, vector_alloc_fixed(ET_INT32, d - m));
    ph = W(si_top(), EW_RIGHT);
    std::memcpy(pocket_data_as<int32_t>(t.get(1)), pocket_data_as<int32_t>(W(path, 0)) + m, 4ull * (d - m));
    pocket_ref(W(ph, PH_VALUE));
    t.set(0, W(ph, PH_VALUE));
    slot_set(value, item_at_path(t.slot(0), t.slot(1)));
    return false;
  }
  int32_t q = ph_positions(ph) ? position_at(W(ph, PH_INDEX), i) : static_cast<int32_t>(i + 1);
  if (q == 0) slot_set(value, fill_item(ph));
  else slot_set(value, array_item(W(W(si_top(), EW_RIGHT), PH_VALUE), static_cast<uint32_t>(q - 1)));
  Ref prefix = W(W(si_top(), EW_RIGHT), PH_PATH);
  uint32_t m = prefix ? pocket_count(prefix) : 0;
  Ref p = vector_alloc_fixed(ET_INT32, m + 1);
  slot_set(path, p);
  prefix = W(W(si_top(), EW_RIGHT), PH_PATH);
  if (m) std::memcpy(pocket_data_as<int32_t>(p), pocket_data_as<int32_t>(prefix), 4ull * m);
  pocket_data_as<int32_t>(p)[m] = q;
  return false;
}

// Positions that a selection in the target chose among the paths ∊ found
// become the paths chosen (0, a fill: a path through a fill).
void choose_paths(Ref ph_slot, Ref pos_slot) {
  Ref pos = W(pos_slot, 0);
  uint32_t n = pocket_count(pos);
  LocalRoots z(1);
  z.set(0, pocket_rank(pos) ? array_alloc(ET_NESTED, pocket_rank(pos), pocket_shape(pos))
                            : pocket_alloc(ET_NESTED, 0, 1));
  for (uint32_t i = 0; i < n; ++i) {
    int32_t q = position_at(W(pos_slot, 0), i);
    Ref paths = W(W(ph_slot, 0), PH_INDEX);
    if (q < 0 || static_cast<uint32_t>(q) > pocket_count(paths)) TV_SIGNAL(EN_INDEX, 0, "selassi", 1102);
    Ref v;
    if (q == 0) {
      v = vector_alloc_fixed(ET_INT32, 1);
      pocket_data_as<int32_t>(v)[0] = 0;
    } else {
      v = W(pocket_data(paths), q - 1);
      pocket_ref(v);
    }
    W(pocket_data(z.get(0)), i) = v;
  }
  Ref ph = W(ph_slot, 0);
  release_word(ph + 4 * PH_INDEX);
  W(ph, PH_INDEX) = z.take(0);
}

// Items i and on of the selective path; `after_apply` takes f's result for
// item i first.
int each_selective_loop(bool after_apply) {
  for (;;) {
    Ref rec = si_top();
    uint32_t i = W(rec, ES_INDEX), n = W(rec, EW_COUNT);
    if (after_apply) {
      LocalRoots keep(1);
      Ref res = sys_slot(SLOT_RESULT);
      keep.set(0, slot_pocket(res));
      slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
      if (!keep.get(0)) TV_SIGNAL(EN_VALUE, 22, "op", 946);
      Ref paths = selective_item_paths(W(si_top(), ES_ITEM), keep.get(0));
      rec = si_top();
      W(pocket_data(W(rec, EW_RESULT)), i) = paths;
      release_word(rec + 4 * ES_ITEM);
      W(rec, ES_INDEX) = ++i;
      if (i >= n) break;
    }
    after_apply = true;
    if (W(rec, EW_LEFT)) {
      Ref l = W(rec, EW_LEFT);
      slot_set(sys_slot(SLOT_LEFT), array_item(l, pocket_count(l) == 1 ? 0 : i));
    }
    // A placeholder for item i: the item's value and its path from the target.
    LocalRoots h(2);
    bool several = each_selective_item(i, h.slot(0), h.slot(1));
    Ref item_ph = placeholder_new(W(W(si_top(), EW_RIGHT), PH_TARGET), h.get(0));
    if (several) {
      // The item's paths, from the value and path the each itself stands at.
      W(item_ph, PH_INDEX) = h.take(1);
      W(item_ph, 2) |= PH_PATHS;
      Ref prefix = W(W(si_top(), EW_RIGHT), PH_PATH);
      if (prefix) pocket_ref(prefix);
      W(item_ph, PH_PATH) = prefix;
    } else {
      W(item_ph, PH_PATH) = h.take(1);
    }
    rec = si_top();
    W(rec, ES_ITEM) = item_ph;
    pocket_ref(item_ph);
    slot_set(sys_slot(SLOT_RIGHT), item_ph);
    if (int rc = op_apply_code(W(W(rec, EW_FN), 3))) return rc;
  }
  // The placeholder given to each stands for the paths of every item.
  Ref rec = si_top();
  Ref ph = W(rec, EW_RIGHT);
  release_word(ph + 4 * PH_INDEX);
  W(ph, PH_INDEX) = W(rec, EW_RESULT);
  W(rec, EW_RESULT) = 0;
  W(ph, 2) |= PH_PATHS;
  pocket_ref(ph);
  slot_set(sys_slot(SLOT_RESULT), ph);
  frame_pop();
  return 0;
}

int each_selective_start() {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  Ref ph = slot_pocket(rs);
  if (is_placeholder(ph) && W(ph, PH_INDEX) && !(type_word(ph) & PH_PATHS)) TV_SIGNAL(EN_NONCE, 0, "op", 945);
  if (!is_placeholder(ph)) {
    // Positions a selection chose: the each runs on the items at them.
    LocalRoots pos(1);
    pos.set(0, slot_pocket(rs));
    slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
    Ref frame_ph = W(si_top(), CF_PLACEHOLDER);
    pocket_ref(frame_ph);
    slot_set(rs, frame_ph);
    ph = slot_pocket(rs);
    if (type_word(ph) & PH_PATHS) {
      choose_paths(rs, pos.slot(0));
      pos.set(0, 0);
    }
    ph = slot_pocket(rs);
    uint32_t limit = is_array(W(ph, PH_VALUE)) ? pocket_count(W(ph, PH_VALUE)) : 1;
    for (uint32_t i = 0, n = pos.get(0) ? pocket_count(pos.get(0)) : 0; i < n; ++i) {
      int32_t q = position_at(pos.get(0), i);
      if (q < 0 || static_cast<uint32_t>(q) > limit) TV_SIGNAL(EN_INDEX, 0, "selassi", 1102);
    }
    if (pos.get(0)) {
      release_word(ph + 4 * PH_INDEX);
      W(ph, PH_INDEX) = pos.take(0);
    }
  }
  ph = slot_pocket(rs);
  Ref src = W(ph, PH_INDEX) ? W(ph, PH_INDEX) : W(ph, PH_VALUE);
  uint32_t rank = 0, shape[15];
  uint64_t n = 1;
  if (is_array(src)) {
    rank = pocket_rank(src);
    std::memcpy(shape, pocket_shape(src), 4 * rank);
    n = pocket_count(src);
  }
  if (n == 0) TV_SIGNAL(EN_NONCE, 0, "op", 944);
  if (slot_pocket(ls)) {
    enclose_if_ref(ls);
    Ref l = slot_pocket(ls);
    if (!is_array(l)) TV_SIGNAL(EN_DOMAIN, 0, "op", 1096);
    rank = conform(extent_of(l), Extent{rank, shape, n}, shape);
    if (pocket_count(l) != 1 && pocket_count(l) != n) TV_SIGNAL(EN_LENGTH, 0, "arith", 96);
  }
  LocalRoots z(1);
  z.set(0, rank ? array_alloc(ET_NESTED, rank, shape) : pocket_alloc(ET_NESTED, 0, 1));
  Ref rec = frame_push_record(FC_EACH, 8, 5);
  W(rec, EW_FN) = curfn();
  curfn() = 0;
  W(rec, EW_RESULT) = z.take(0);
  W(rec, EW_RIGHT) = slot_pocket(rs);
  slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
  W(rec, EW_LEFT) = slot_pocket(ls);
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  W(rec, EW_COUNT) = static_cast<uint32_t>(n);
  W(rec, EW_STATE) = 2;
  return each_selective_loop(false);
}

// Whether the right argument is the positions that a selection in a
// selective target chose (the each stands at the target's own level).
bool selected_positions(Ref r) {
  Ref top = si_top();
  if (frame_class(top) != SI_PENDING || frame_code(top) != 1 || !is_placeholder(W(top, CF_PLACEHOLDER))) return false;
  if (!is_pocket_ref(r) || pocket_kind(r) != KIND_SIMPLE) return false;
  uint32_t t = pocket_etype(r);
  return t == ET_BOOLEAN || t == ET_INT8 || t == ET_INT16 || t == ET_INT32;
}

}  // namespace

int each_apply() {
  if (g_eng.op_stage) return W(si_top(), EW_STATE) == 2 ? each_selective_loop(true) : each_loop(true);
  Ref fnv = curfn();
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  Ref r = slot_pocket(rs);
  if (W(fnv, 3) == TOK_FORMAT && !slot_pocket(ls) && is_pocket_ref(r) && pocket_kind(r) == KIND_SIMPLE &&
      pocket_rank(r) == 1 && W(r, 3) > 0 && (kElementTypes[pocket_etype(r)].flags & ETF_CHAR)) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    op_finish(1);
    return 0;
  }
  if (is_placeholder(r) || selected_positions(r)) return each_selective_start();
  uint32_t shape[15];
  uint32_t rank = open_arguments(shape);
  if (each_scalar_step(rank, shape)) return 0;
  return start_items(FC_EACH, rank, shape);
}

int fn_array_apply() {
  if (g_eng.op_stage) return each_loop(true);
  Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  if (is_pocket_ref(r) && pocket_kind(r) == KIND_SELECTIVE) TV_SIGNAL(EN_DOMAIN, 0, "op", 1096);
  uint32_t shape[15];
  uint32_t rank = open_arguments(shape);
  uint64_t count = 1;
  for (uint32_t k = 0; k < rank; ++k) count *= shape[k];
  // The functions conform with the arguments as one more side.
  rank = conform(extent_of(W(curfn(), 3)), Extent{rank, shape, count}, shape);
  return start_items(FC_FN_ARRAY, rank, shape);
}

}  // namespace tv
