// Bracket indexing, squad, choose, reach and pick.
//
// Every rectangular selection goes through one worker: the indices are
// checked (and converted to int32 where they are not int8, int16 or int32),
// reduced to a Selection (index_kernels.h) and walked once, to gather the
// elements, to store values in place (A[I]←B of A's type into an unshared A),
// or to list the 1-based positions that an assignment merges into.
#include "struct/index.h"

#include <cmath>
#include <cstring>

#include "engine/chain.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/ns.h"
#include "engine/selassi.h"
#include "engine/si.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "struct/assign.h"
#include "struct/index_kernels.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/arena.h"
#include "ws/symtab.h"
#include "ws/bitcopy.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/util.h"

namespace tv {

void (*g_mapped_write_check)(Ref array) = nullptr;
bool (*g_mapped_writable)(Ref array) = nullptr;

namespace index_detail {
void GatherBits::run(int64_t p, uint32_t n) {
  bits_copy(out + (at >> 3), static_cast<uint32_t>(at & 7), src + (p >> 3), static_cast<uint32_t>(p & 7), n);
  at += n;
}
}  // namespace index_detail

using namespace index_detail;

namespace {

constexpr uint32_t REC_INDEX_LIST = 7;  // the indices of A[I;J;…] held by the bracket

[[noreturn]] void fail(int en, int line) { TV_SIGNAL(en, 0, "index", line); }

// A number that is whole (DOMAIN ERROR otherwise); magnitudes beyond every
// axis come back as such, never wrapped.
int64_t whole(double x) {
  if (std::isnan(x)) fail(EN_DOMAIN, 661);
  if (std::fabs(x) >= 9e15) {
    if (x != std::nearbyint(x)) fail(EN_DOMAIN, 661);
    return x < 0 ? -(int64_t{1} << 53) : int64_t{1} << 53;
  }
  return acc_float_to_int64(nullptr, x);
}

// Element i of a simple index array as a whole number.
int64_t index_value(Ref p, uint32_t i) {
  Ref d = pocket_data(p);
  switch (pocket_etype(p)) {
    case ET_BOOLEAN: return at<uint8_t>(d)[i >> 3] >> (7 - (i & 7)) & 1;
    case ET_INT8: return at<int8_t>(d)[i];
    case ET_INT16: return at<int16_t>(d)[i];
    case ET_INT32: return at<int32_t>(d)[i];
    case ET_INT64: return at<int64_t>(d)[i];
    case ET_FLOAT64: return whole(at<double>(d)[i]);
    case ET_CMPX: {
      const double* c = at<double>(d) + 2 * static_cast<size_t>(i);
      return whole(acc_real_part(nullptr, c[0], c[1]));
    }
    case ET_DECF_DPD: return acc_dec_to_int64(nullptr, at<char>(d) + 16 * static_cast<size_t>(i));
    case ET_RATS: fail(EN_NONCE, 662);
    default: fail(EN_DOMAIN, 661);
  }
}

// Element-type mask helpers.
constexpr uint32_t bit(uint32_t t) { return 1u << t; }
constexpr uint32_t kSmallInts = bit(ET_BOOLEAN) | bit(ET_INT8) | bit(ET_INT16) | bit(ET_INT32);

// Check the index in `slot` for an axis of length n. One value: *single is
// set to its 0-based position. Several: the descriptor is filled (the index
// is converted to int32 in its slot when it is not int8, int16 or int32).
void prepare_index(Ref slot, uint32_t n, int io, Desc* d, bool* single, int64_t* value) {
  Ref p = W(slot, 0);
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_SIMPLE) fail(EN_DOMAIN, 1493);
  uint32_t c = pocket_count(p);
  uint32_t t = pocket_etype(p);
  if (c == 1) {
    int64_t v = index_value(p, 0) - io;
    if (v < 0 || v >= static_cast<int64_t>(n)) fail(EN_INDEX, 1517);
    *single = true;
    *value = v;
    return;
  }
  *single = false;
  d->count = c;
  d->origin = io;
  d->slot = slot;
  if (c == 0) {
    d->kind = 0;
    return;
  }
  int64_t lo = io, hi = static_cast<int64_t>(n) - 1 + io;
  auto check = [&](auto* x) {
    // Branch-free, so that the loop runs on vector registers.
    if (n == 0) fail(EN_INDEX, io ? 497 : 506);
    uint32_t span = static_cast<uint32_t>(hi - lo);
    uint32_t base = static_cast<uint32_t>(lo);
    uint32_t bad = 0;
    for (uint32_t i = 0; i < c; ++i) bad |= static_cast<uint32_t>(static_cast<int32_t>(x[i])) - base > span;
    if (bad) fail(EN_INDEX, io ? 497 : 506);
  };
  switch (t) {
    case ET_INT8: check(pocket_data_as<int8_t>(p)); d->kind = t; return;
    case ET_INT16: check(pocket_data_as<int16_t>(p)); d->kind = t; return;
    case ET_INT32: check(pocket_data_as<int32_t>(p)); d->kind = t; return;
    default: break;
  }
  if (kElementTypes[t].flags & ETF_CHAR) fail(EN_DOMAIN, 661);
  if (t == ET_RATS) fail(EN_NONCE, 662);
  if (n > 0x7FFFFFFFu) fail(EN_LIMIT, 663);
  // Held while it is filled: a value that is not whole signals from
  // index_value, and the error's own records are allocated before the
  // converted copy would be let go.
  LocalRoots h(1);
  h.set(0, pocket_alloc(ET_INT32, 1, c));
  Ref q = h.get(0);
  W(q, 2) |= POCKET_FIXED;
  p = W(slot, 0);
  int32_t* out = pocket_data_as<int32_t>(q);
  for (uint32_t i = 0; i < c; ++i) {
    int64_t v = index_value(p, i);
    if (v < lo || v > hi) fail(EN_INDEX, 624);
    out[i] = static_cast<int32_t>(v);
  }
  slot_set(slot, h.take(0));
  d->kind = ET_INT32;
}

// Reduce A[I;J;…] to a Selection. idx[k] is the slot of the index of axis k,
// 0 for an elided one.
void build_selection(Ref a_slot, const Ref* idx, uint32_t n, int io, Selection& s) {
  Ref a = W(a_slot, 0);
  uint32_t r = pocket_rank(a);
  if (n != r) fail(EN_RANK, n > r ? 1485 : 1571);
  uint32_t len[15];
  std::memcpy(len, pocket_shape(a), 4 * r);
  int64_t st[15];
  int64_t m = 1;
  for (uint32_t i = r; i-- > 0;) {
    st[i] = m;
    m *= len[i];
  }
  for (uint32_t i = 0; i < r; ++i) {
    Ref ix = idx[i] ? W(idx[i], 0) : 0;
    if (!ix) {
      if (s.rank == 15) TV_SIGNAL(EN_LIMIT, 46, "index", 1540);
      s.shape[s.rank++] = len[i];
      s.count *= len[i];
      if (len[i] == 1) continue;
      Desc* prev = s.nd ? &s.d[s.nd - 1] : nullptr;
      if (prev && prev->kind == 0 && prev->stride == static_cast<int64_t>(len[i]) * st[i]) {
        prev->count *= len[i];
        prev->stride = st[i];
      } else {
        s.d[s.nd++] = Desc{0, 0, len[i], st[i], 0};
      }
      continue;
    }
    if (!is_pocket_ref(ix) || pocket_kind(ix) != KIND_SIMPLE) fail(EN_DOMAIN, 1493);
    uint32_t ir = pocket_rank(ix);
    if (s.rank + ir > 15) TV_SIGNAL(EN_LIMIT, 46, "index", 1497);
    std::memcpy(s.shape + s.rank, pocket_shape(ix), 4 * ir);
    s.rank += ir;
    s.count *= pocket_count(ix);
    bool single = false;
    int64_t v = 0;
    Desc d{};
    prepare_index(idx[i], len[i], io, &d, &single, &v);
    if (single) {
      s.offset += v * st[i];
    } else {
      d.stride = st[i];
      s.d[s.nd++] = d;
    }
  }
}

// The prototype item of an empty selection from the nested array a.
Ref nested_prototype(Ref a) {
  Ref rs = sys_slot(SLOT_RIGHT), res = sys_slot(SLOT_RESULT);
  LentSlots lent(rs, res);
  pocket_ref(a);
  slot_set(rs, a);
  prototype_of();
  Ref proto = slot_pocket(res);
  slot_pocket(res) = 0;
  lent.give_back();
  return proto;
}

template <class Op>
void walk_op(const Selection& s, Op op) {
  walk(s, op);
}

// Gather the selection from the array in a_slot into a new array.
Ref gather(Ref a_slot, const Selection& s) {
  Ref a = W(a_slot, 0);
  uint32_t t = pocket_etype(a);
  if (t == ET_RATS) fail(EN_NONCE, 1600);
  if (s.rank == 0) {
    // One element: the item itself (a simple scalar stays simple).
    Ref it = array_item(a, static_cast<uint32_t>(s.offset));
    if (pocket_kind(W(a_slot, 0)) != KIND_NESTED || (is_array(it) && pocket_kind(it) == KIND_SIMPLE && pocket_rank(it) == 0))
      return it;
    LocalRoots h(1);
    h.set(0, it);
    Ref z = pocket_alloc(ET_NESTED, 0, 1);
    W(z, 3) = h.take(0);
    return z;
  }
  LocalRoots z(1);
  z.set(0, array_alloc(t, s.rank, s.shape));
  a = W(a_slot, 0);
  Ref src = pocket_data(a), dst = pocket_data(z.get(0));
  switch (t) {
    case ET_BOOLEAN: walk_op(s, GatherBits{at<uint8_t>(src), at<uint8_t>(dst)}); break;
    case ET_CHAR8: case ET_INT8: case ET_WCHAR8:
      walk_op(s, Gather<uint8_t>{at<uint8_t>(src), at<uint8_t>(dst)});
      break;
    case ET_INT16: case ET_WCHAR16: walk_op(s, Gather<uint16_t>{at<uint16_t>(src), at<uint16_t>(dst)}); break;
    case ET_INT32: case ET_WCHAR32: case ET_NESTED:
      walk_op(s, Gather<uint32_t>{at<uint32_t>(src), at<uint32_t>(dst)});
      break;
    case ET_FLOAT64: case ET_INT64: walk_op(s, Gather<uint64_t>{at<uint64_t>(src), at<uint64_t>(dst)}); break;
    default: walk_op(s, Gather<E16>{at<E16>(src), at<E16>(dst)}); break;
  }
  if (t == ET_NESTED) {
    Ref zp = z.get(0);
    uint32_t n = pocket_count(zp);
    Ref* items = pocket_data_as<Ref>(zp);
    for (uint32_t i = 0; i < n; ++i) pocket_ref(items[i]);
    if (n == 0) {
      Ref proto = nested_prototype(W(a_slot, 0));  // allocates: z's pocket moves
      W(pocket_data(z.get(0)), 0) = proto;
    }
  }
  return z.take(0);
}

// The 1-based positions of the selection (an int32 array of its shape).
Ref positions(Ref a_slot, const Selection& s) {
  if (pocket_count(W(a_slot, 0)) > 0x7FFFFFFFu) TV_SIGNAL(EN_LIMIT, 0, "index", 1610);
  Ref z = s.rank ? array_alloc(ET_INT32, s.rank, s.shape) : pocket_alloc(ET_INT32, 0, 1);
  W(z, 2) |= POCKET_FIXED;
  walk_op(s, Positions{pocket_data_as<int32_t>(z)});
  return z;
}

// Whether the array of type t holds the scalar value v unchanged.
bool holds_scalar(uint32_t t, Ref v) {
  uint32_t vt = pocket_etype(v);
  if (t == vt || t == ET_NESTED) return true;
  if (t == ET_BOOLEAN) return is_shared01(v);
  static constexpr uint32_t kHolds[] = {
      0, 0, bit(ET_BOOLEAN), bit(ET_BOOLEAN) | bit(ET_INT8), kSmallInts & ~bit(ET_INT32), kSmallInts,
  };
  return t <= ET_FLOAT64 && (kHolds[t] & bit(vt));
}

// Store the value in v_slot at the selection in place (the array in a_slot is
// unshared and has been checked). A scalar of a narrower type is converted.
void scatter(Ref a_slot, Ref v_slot, const Selection& s) {
  Ref a = W(a_slot, 0), v = W(v_slot, 0);
  uint32_t t = pocket_etype(a);
  bool single = pocket_count(v) == 1;
  alignas(16) uint8_t one[16] = {};
  const void* src = pocket_data(v) ? at<void>(pocket_data(v)) : nullptr;
  Ref item = 0;
  if (t == ET_NESTED) {
    item = pocket_kind(v) == KIND_NESTED ? 0 : v;  // a simple scalar is the item itself
    if (item) src = &item;
  } else if (pocket_etype(v) != t) {
    int64_t x = index_value(v, 0);
    switch (t) {
      case ET_BOOLEAN: one[0] = x ? 0x80 : 0; break;
      case ET_INT8: one[0] = static_cast<uint8_t>(x); break;
      case ET_INT16: { int16_t y = static_cast<int16_t>(x); std::memcpy(one, &y, 2); break; }
      case ET_INT32: { int32_t y = static_cast<int32_t>(x); std::memcpy(one, &y, 4); break; }
      default: { double y = static_cast<double>(x); std::memcpy(one, &y, 8); break; }
    }
    src = one;
  }
  Ref dst = pocket_data(a);
  switch (t) {
    case ET_BOOLEAN: walk_op(s, ScatterBits{at<uint8_t>(dst), static_cast<const uint8_t*>(src), single}); break;
    case ET_CHAR8: case ET_INT8: case ET_WCHAR8:
      walk_op(s, Scatter<uint8_t>{at<uint8_t>(dst), static_cast<const uint8_t*>(src), single});
      break;
    case ET_INT16: case ET_WCHAR16:
      walk_op(s, Scatter<uint16_t>{at<uint16_t>(dst), static_cast<const uint16_t*>(src), single});
      break;
    case ET_INT32: case ET_WCHAR32:
      walk_op(s, Scatter<uint32_t>{at<uint32_t>(dst), static_cast<const uint32_t*>(src), single});
      break;
    case ET_NESTED: walk_op(s, ScatterRefs{at<Ref>(dst), static_cast<const Ref*>(src), single}); break;
    case ET_FLOAT64: case ET_INT64:
      walk_op(s, Scatter<uint64_t>{at<uint64_t>(dst), static_cast<const uint64_t*>(src), single});
      break;
    default: walk_op(s, Scatter<E16>{at<E16>(dst), static_cast<const E16*>(src), single}); break;
  }
}

// Whether A[I]←V can store V now: an array V of A's type (or a scalar A's
// type holds) whose shape agrees with the selection's (LENGTH ERROR when not).
bool direct_store_ok(Ref a, Ref v, const Selection& s) {
  if (!is_array(v)) return false;
  uint32_t t = pocket_etype(a);
  if (t == ET_RATS || (type_word(a) & POCKET_MAPPED)) return false;
  if (pocket_count(v) == 1 && pocket_rank(v) == 0) return holds_scalar(t, v);
  if (pocket_etype(v) != t) return false;
  if (pocket_count(v) == 1) return true;
  // Shapes agree once axes of length 1 are ignored on both sides.
  uint32_t vr = pocket_rank(v);
  const uint32_t* vs = pocket_shape(v);
  uint32_t i = s.rank, j = vr;
  for (;;) {
    while (i && s.shape[i - 1] == 1) --i;
    while (j && vs[j - 1] == 1) --j;
    if (!i || !j) break;
    if (s.shape[i - 1] != vs[j - 1]) fail(EN_LENGTH, 1386);
    --i, --j;
  }
  if (i || j) fail(EN_LENGTH, 1393);
  return true;
}

// Choose or reach indexing of the array in a_slot by the nested index in
// i_slot; `assign`: positions instead of values (simple for choose, nested
// paths for reach).
Ref choose_reach(Ref a_slot, Ref i_slot, bool assign, int io);

}  // namespace

Ref (*g_target_special)(Ref sym) = nullptr;

Ref target_value(Ref sym) {
  if (is_special(sym)) {
    // A target that is no name (a selection of a class property): what its
    // owner gives; target_store hands the changed value back.
    LocalRoots r(1);
    r.hold(0, sym);
    special_force_slot(r.slot(0));
    if (!is_array(r.get(0))) fail(EN_NONCE, 238);
    return r.take(0);
  }
  uint32_t cls = name_class(sym);
  if (cls == NC_SYSVAR) {
    if (!g_services.sysvar_value || !g_services.sysvar_value((type_word(sym) >> 4) & 0x3F)) fail(EN_VALUE, 235);
    // The variable keeps its value until the changed one passes its checks.
    Ref res = sys_slot(SLOT_RESULT);
    if (W(slot_pocket(res), 1) > 1) pocket_unshare(res);
    Ref v = slot_pocket(res);
    slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
    return v;
  }
  if (cls == NC_ALIAS) fail(EN_NONCE, 236);
  if (cls != NC_VARIABLE && cls != NC_NONE) fail(EN_SYNTAX, 209);
  Ref v = W(sym, 5);
  if (!is_pocket_ref(v)) fail(EN_VALUE, 235);
  if (is_special(v) && g_target_special) {
    if (Ref got = g_target_special(sym)) return got;
    v = W(sym, 5);
  }
  pocket_ref(v);
  if (is_special(v)) {
    // Changed as the value its owner gives now; written back by target_store.
    LocalRoots r(1);
    r.set(0, v);
    special_force_slot(r.slot(0));
    if (!is_array(r.get(0))) fail(EN_NONCE, 237);
    return r.take(0);
  }
  if (!is_array(v)) {
    pocket_release(v);
    fail(EN_NONCE, 237);  // namespaces as targets
  }
  if (type_word(sym) & SYM_WATCHED) {
    // Changed on a copy: the trigger of the name sees the old value too.
    LocalRoots r(1);
    r.set(0, v);
    pocket_unshare(r.slot(0));
    return r.take(0);
  }
  return v;
}

Ref placeholder_new(Ref target, Ref value) {
  LocalRoots h(2);
  h.hold(0, target);
  h.hold(1, value);
  Ref p = getspace(PH_WORDS);
  std::memset(wp(p) + 1, 0, 4 * (PH_WORDS - 1));
  W(p, 1) = 1;
  W(p, 2) = KIND_SELECTIVE;
  W(p, PH_TARGET) = h.take(0);
  W(p, PH_VALUE) = h.take(1);
  return p;
}

Ref index_array_for(Ref value) {
  bool arr = is_array(value);
  uint32_t n = arr ? pocket_count(value) : 1;
  if (n > 0x7FFFFFFFu) TV_SIGNAL(EN_LIMIT, 0, "index", 1620);
  Ref z = arr && pocket_rank(value) ? array_alloc(ET_INT32, pocket_rank(value), pocket_shape(value))
                                    : pocket_alloc(ET_INT32, arr ? 0 : 1, 1);
  W(z, 2) |= POCKET_FIXED;
  if (!arr) W(z, 3) = 1;
  int32_t* d = pocket_data_as<int32_t>(z);
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<int32_t>(i + 1);
  return z;
}

// ---------------------------------------------------------------- brackets

bool (*g_index_object)(int use) = nullptr;

void prim_bracket_index(int use) {
  if (g_index_object) {
    Ref a = slot_pocket(sys_slot(SLOT_LEFT));
    uint32_t k = is_pocket_ref(a) ? tw_kind(type_word(a)) : 0;
    if ((k == KIND_SYMBOL || k == KIND_SPECIAL || k == KIND_RECORD) && g_index_object(use)) return;
  }
  int io = quad_io();
  LocalRoots r(17);  // 0 the array, 1.. the indices, 16 the target symbol
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  r.set(0, slot_pocket(ls));
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  Ref spec = slot_pocket(rs);
  uint32_t n = 1;
  if (is_pocket_ref(spec) && pocket_kind(spec) == KIND_RECORD && type_word(spec) == record_type_word(SI_RECORD, REC_INDEX_LIST)) {
    n = W(spec, 4);
    for (uint32_t k = 0; k < n; ++k) {
      Ref ix = W(spec, 5 + k);
      r.hold(1 + k, ix);
    }
    slot_release(rs);
  } else {
    r.set(1, spec);
    slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
  }
  if (!r.get(0)) fail(EN_SYNTAX, 166);
  Ref a = r.get(0);
  bool target = tw_kind(type_word(a)) == KIND_SYMBOL;
  LocalRoots qual(1);  // the namespace of a system variable named through it
  if (tw_kind(type_word(a)) == KIND_RECORD && tw_record_code(type_word(a)) == REC_QUALIFIED_TARGET &&
      is_pocket_ref(W(a, 5)) && ns_of_ref(W(a, 5)) && is_pocket_ref(W(a, 6)) &&
      tw_kind(type_word(W(a, 6))) == KIND_SYMBOL && name_class(W(a, 6)) == NC_SYSVAR) {
    // A system variable of another namespace as the target (n.⎕AVU[1]←…):
    // its value there; the assignment takes the placeholder there too.
    pocket_ref(W(a, 5));
    qual.set(0, W(a, 5));
    pocket_ref(W(a, 6));
    r.set(16, W(a, 6));
    si_push_space_frame();
    ns_switch(ns_of_ref(qual.get(0)));
    Ref v = target_value(r.get(16));
    si_pop_space_frame();
    r.set(0, v);
    target = true;
  } else if (target) {
    r.set(16, r.take(0));
    r.set(0, target_value(r.get(16)));
  } else if (is_placeholder(a)) {
    fail(EN_SYNTAX, 209);
  } else if (pocket_kind(a) == KIND_SPECIAL) {
    special_force(r.slot(0));
  } else if (!is_array(a)) {
    fail(EN_DOMAIN, 173);
  }
  Ref first = r.get(1);
  Ref z;
  if (is_pocket_ref(first) && pocket_kind(first) == KIND_NESTED) {
    if (n > 1) fail(EN_SYNTAX, 381);
    z = choose_reach(r.slot(0), r.slot(1), target, io);
  } else {
    Ref idx[15] = {};
    if (n > 15) fail(EN_RANK, 1485);
    for (uint32_t k = 0; k < n; ++k) idx[k] = r.get(1 + k) ? r.slot(1 + k) : 0;
    Selection s;
    build_selection(r.slot(0), idx, n, io, s);
    if (!target) {
      z = gather(r.slot(0), s);
    } else if (use == BR_ASSIGN && s.count && !qual.get(0) && !(type_word(r.get(16)) & SYM_WATCHED) &&
               direct_store_ok(r.get(0), W(si_top(), CF_RIGHT), s)) {
      // (A watched name takes a new value: its trigger sees the old one.)
      // The name, this slot and nothing else: store where it lies.
      Ref t = r.get(0);
      if (W(t, 1) > 2) pocket_unshare(r.slot(0));
      mapped_write_check(r.get(0));
      W(r.get(0), 2) &= ~POCKET_SQUEEZED;
      LocalRoots v(1);
      Ref value = W(si_top(), CF_RIGHT);
      v.hold(0, value);
      scatter(r.slot(0), v.slot(0), s);
      if (pocket_kind(r.get(0)) == KIND_NESTED) nested_to_simple(r.slot(0));
      Ref ph = placeholder_new(r.get(16), r.get(0));
      W(ph, 2) |= PH_STORED;
      W(ph, PH_INDEX) = r.get(0);
      pocket_ref(r.get(0));
      slot_set(sys_slot(SLOT_RESULT), ph);
      return;
    } else {
      z = positions(r.slot(0), s);
    }
  }
  if (target) {
    LocalRoots h(1);
    h.set(0, z);
    Ref ph = placeholder_new(r.get(16), r.get(0));
    W(ph, PH_INDEX) = h.take(0);
    z = ph;
    if (qual.get(0)) {
      h.set(0, ph);
      Ref rec = record_new(REC_QUALIFIED_TARGET, 2, 2);
      W(rec, 5) = qual.take(0);
      W(rec, 6) = h.take(0);
      z = rec;
    }
  } else if (is_pocket_ref(z) && pocket_kind(z) == KIND_NESTED) {
    LocalRoots h(1);
    h.set(0, z);
    nested_to_simple(h.slot(0));
    z = h.take(0);
  }
  slot_set(sys_slot(SLOT_RESULT), z);
}

namespace {

// The 0-based linear offset in a (of rank r) of the multi-index held by the
// simple array v (a scalar counts as one value); -1 when v is not an index
// vector for a (nested, of rank above 1, or of another length); INDEX ERROR
// for a value out of range (an out-of-range value reads as 0 when lenient).
int64_t multi_index(Ref a, Ref v, int io, bool lenient) {
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || pocket_rank(v) > 1) return -1;
  uint32_t r = is_array(a) ? pocket_rank(a) : 0;
  if (pocket_count(v) != r) return -1;
  int64_t off = 0;
  for (uint32_t k = 0; k < r; ++k) {
    uint32_t len = W(a, 3 + k);
    int64_t x = index_value(v, k) - io;
    if (x < 0 || x >= static_cast<int64_t>(len)) {
      if (!lenient) fail(EN_INDEX, 2136);
      x = 0;
    }
    off = off * len + x;
  }
  return off;
}

// Is each running its operand on prototypes? The each record lies under the
// frames of the operand it runs (a dfn, a defined function, their pending
// calls and statements); any other record ends the search.
bool lenient_picks() {
  for (Ref f = si_top(); f && !si_is_floor(f); f = frame_link(f)) {
    if (in_empty_each(f)) return true;
    uint32_t c = frame_class(f);
    if (c == SI_PENDING || c == SI_LOCAL || c == SI_DIAMOND || is_dfn_frame(f)) continue;
    if (c == SI_FUNCTION && frame_code(f) == FN_RUNNING) continue;
    return false;
  }
  return false;
}

// Reach one step down from the value in cur (a slot): the item at the
// multi-index v. Returns its 1-based linear position.
uint32_t reach_step(Ref cur, Ref v, int io, bool simple_path) {
  Ref a = W(cur, 0);
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE) fail(EN_DOMAIN, 1932);
  if (!is_array(a)) {
    // A namespace reference or other non-array: only the empty step.
    if (pocket_count(v) != 0) fail(EN_RANK, 1907);
    return 1;
  }
  if (simple_path && pocket_rank(a) != 1) fail(EN_RANK, 2003);
  int64_t off = multi_index(a, v, io, lenient_picks());
  if (off < 0) fail(EN_RANK, pocket_rank(v) > 1 ? 2036 : 1907);
  if (pocket_count(a) == 0 && !lenient_picks()) fail(EN_INDEX, 2014);
  slot_set(cur, array_item(a, static_cast<uint32_t>(off)));
  return static_cast<uint32_t>(off + 1);
}

Ref choose_reach(Ref a_slot, Ref i_slot, bool assign, int io) {
  Ref a = W(a_slot, 0), ix = W(i_slot, 0);
  uint32_t n = pocket_count(ix);
  uint32_t ar = pocket_rank(a);
  // Choose when every item is an index vector for A, else reach.
  bool choose = true;
  Ref items = pocket_data(ix);
  if (n == 0) {
    Ref proto = W(items, 0);
    if (!is_pocket_ref(proto) || pocket_kind(proto) == KIND_NESTED || pocket_rank(proto) > 1) choose = false;
    else if (pocket_count(proto) != ar) choose = false;
  }
  for (uint32_t i = 0; i < n && choose; ++i) {
    Ref v = W(items, i);
    if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || pocket_rank(v) > 1 || pocket_count(v) != ar) choose = false;
  }
  if (choose) {
    LocalRoots h(1);
    h.set(0, pocket_rank(ix) ? array_alloc(ET_INT32, pocket_rank(ix), pocket_shape(ix)) : pocket_alloc(ET_INT32, 0, 1));
    W(h.get(0), 2) |= POCKET_FIXED;
    bool lenient = lenient_picks() || n == 0;
    for (uint32_t i = 0; i < n; ++i) {
      int64_t off = multi_index(W(a_slot, 0), W(pocket_data(W(i_slot, 0)), i), io, lenient);
      pocket_data_as<int32_t>(h.get(0))[i] = static_cast<int32_t>(off + 1);
    }
    if (assign) return h.take(0);
    // Gather by position.
    Selection s;
    s.rank = pocket_rank(W(i_slot, 0));  // ix moved with the allocations above
    std::memcpy(s.shape, pocket_shape(W(i_slot, 0)), 4 * s.rank);
    s.count = n;
    s.nd = 1;
    s.d[0] = Desc{ET_INT32, h.slot(0), n, 1, 1};
    if (s.rank == 0) {
      s.nd = 0;
      s.offset = pocket_data_as<int32_t>(h.get(0))[0] - 1;
    }
    return gather(a_slot, s);
  }
  // Reach: each item is a path of steps.
  LocalRoots z(3);  // 0 the result, 1 the walk's current value, 2 the positions of one path
  z.set(0, pocket_rank(ix) ? array_alloc(ET_NESTED, pocket_rank(ix), pocket_shape(ix)) : pocket_alloc(ET_NESTED, 0, 1));
  for (uint32_t i = 0; i < n; ++i) {
    Ref path = W(pocket_data(W(i_slot, 0)), i);
    if (is_pocket_ref(path) && pocket_rank(path) > 1) fail(EN_RANK, 1925);
    uint32_t steps = is_array(path) ? pocket_count(path) : 1;
    pocket_ref(W(a_slot, 0));
    z.set(1, W(a_slot, 0));
    if (assign) {
      z.set(2, vector_alloc_fixed(ET_INT32, steps));
    }
    for (uint32_t k = 0; k < steps; ++k) {
      Ref p = W(pocket_data(W(i_slot, 0)), i);
      LocalRoots st(1);
      if (is_array(p)) {
        st.set(0, array_item(p, k));
      } else {
        st.hold(0, p);
      }
      uint32_t pos = reach_step(z.slot(1), st.get(0), io, false);
      if (assign) pocket_data_as<int32_t>(z.get(2))[k] = static_cast<int32_t>(pos);
    }
    Ref item = assign ? z.take(2) : z.take(1);
    W(pocket_data(z.get(0)), i) = item;
  }
  if (n == 0) {
    // An empty result with a prototype item.
    Ref proto = assign ? vector_alloc_fixed(ET_INT32, 0) : nested_prototype(W(a_slot, 0));
    W(pocket_data(z.get(0)), 0) = proto;
  }
  return z.take(0);
}

}  // namespace

Ref gather_positions(Ref a_slot, Ref pos_slot) {
  Selection s;
  uint32_t n = pocket_count(W(pos_slot, 0));
  s.rank = 1;
  s.shape[0] = n;
  s.count = n;
  s.nd = 1;
  s.d[0] = Desc{ET_INT32, pos_slot, n, 1, 1};
  return gather(a_slot, s);
}

// ---------------------------------------------------------------- squad

int prim_squad() {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  if (!slot_pocket(ls)) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return 0;
  }
  if (is_placeholder(slot_pocket(rs))) {
    if (!g_acc_stash_target) fail(EN_NONCE, 2160);
    g_acc_stash_target(rs);
  }
  Ref a = slot_pocket(rs);
  if (is_pocket_ref(a) && pocket_kind(a) == KIND_SPECIAL) special_force(rs);
  Ref i = slot_pocket(ls);
  if (!is_array(i)) fail(EN_DOMAIN, 2170);
  if (pocket_rank(i) > 1) fail(EN_RANK, 2175);
  uint32_t m = pocket_count(i);
  a = slot_pocket(rs);
  if (!is_array(a)) {
    if (m == 0) {
      slot_move(SLOT_RESULT, SLOT_RIGHT);
      return 0;
    }
    fail(EN_DOMAIN, 2180);
  }
  uint32_t r = pocket_rank(a);
  uint32_t axes[15];
  uint32_t k = m;
  if (axis_given()) {
    k = read_axis_spec(axes, r);
    if (k != m) TV_SIGNAL(EN_LENGTH, 43, "index", 2190);
    for (uint32_t x = 0; x < k; ++x)
      for (uint32_t y = 0; y < x; ++y)
        if (axes[x] == axes[y]) TV_SIGNAL(EN_INDEX, 39, "index", 2195);
  } else {
    if (m > r) fail(EN_LENGTH, 2201);
    for (uint32_t x = 0; x < m; ++x) axes[x] = x;
  }
  if (r == 0 && m == 0) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return 0;
  }
  LocalRoots h(16);  // 0 the array, 1.. the index of each axis
  h.set(0, slot_pocket(rs));
  slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
  for (uint32_t x = 0; x < m; ++x) h.set(1 + axes[x], array_item(slot_pocket(ls), x));
  Ref idx[15] = {};
  for (uint32_t x = 0; x < r; ++x) idx[x] = h.get(1 + x) ? h.slot(1 + x) : 0;
  Selection s;
  build_selection(h.slot(0), idx, r, quad_io(), s);
  Ref z = gather(h.slot(0), s);
  slot_set(sys_slot(SLOT_RESULT), z);
  nested_to_simple(sys_slot(SLOT_RESULT));
  return 0;
}

// ---------------------------------------------------------------- pick


int prim_pick() {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  int io = quad_io();
  Ref l = slot_pocket(ls);
  if (!is_array(l)) fail(EN_DOMAIN, 1980);
  if (pocket_rank(l) > 1) fail(EN_RANK, 1987);
  bool nested = pocket_kind(l) == KIND_NESTED;
  Ref ph = is_placeholder(slot_pocket(rs)) ? slot_pocket(rs) : 0;
  uint32_t n = pocket_count(l);
  LocalRoots cur(2);  // 0 the current value, 1 the path of positions
  uint32_t k0 = 0;    // steps already taken
  if (!ph && n && selassi_chose_positions(rs)) {
    // Selective assignment, positions chosen in the target's current value
    // ((2⊃1↓A)←B): the first step picks one of them, and the placeholder
    // goes on from the item there.
    cur.set(0, slot_pocket(rs));
    slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
    LocalRoots st(1);
    st.set(0, array_item(slot_pocket(ls), 0));
    if (!nested && pocket_rank(cur.get(0)) != 1) fail(EN_RANK, 2003);
    reach_step(cur.slot(0), st.get(0), io, false);
    selassi_descend(rs, cur.get(0));
    cur.set(0, 0);
    ph = slot_pocket(rs);
    k0 = 1;
  } else if (ph && n && (type_word(ph) & PH_PATHS)) {
    // Paths found before ((2⊃∊A)←B, (2⊃¨1↓¨A)←B): the first step chooses
    // one, and the placeholder goes on from the item at its end.
    cur.set(0, index_array_for(W(ph, PH_INDEX)));
    LocalRoots st(1);
    st.set(0, array_item(slot_pocket(ls), 0));
    reach_step(cur.slot(0), st.get(0), io, false);
    selassi_choose_path(rs, cur.get(0));
    cur.set(0, 0);
    ph = slot_pocket(rs);
    k0 = 1;
  }
  if (ph) {
    // Selective assignment: the picks descend into the placeholder's value
    // and are recorded in its path.
    if (W(ph, PH_INDEX)) fail(EN_SYNTAX, 2040);
    pocket_ref(W(ph, PH_VALUE));
    cur.set(0, W(ph, PH_VALUE));
  } else {
    cur.set(0, slot_pocket(rs));
    slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
  }
  if (ph) cur.set(1, vector_alloc_fixed(ET_INT32, n - k0));
  for (uint32_t k = k0; k < n; ++k) {
    Ref c = cur.get(0);
    if (is_pocket_ref(c) && pocket_kind(c) == KIND_SPECIAL) special_force(cur.slot(0));
    LocalRoots st(1);
    st.set(0, array_item(slot_pocket(ls), k));
    if (!nested && !ph) {
      Ref a = cur.get(0);
      if (!is_array(a) || pocket_rank(a) != 1) fail(EN_RANK, 2003);
    }
    uint32_t pos = reach_step(cur.slot(0), st.get(0), io, false);
    if (ph) pocket_data_as<int32_t>(cur.get(1))[k - k0] = static_cast<int32_t>(pos);
  }
  // The item picked is used: a special one (a stored error) gives its value.
  if (!ph && is_pocket_ref(cur.get(0)) && pocket_kind(cur.get(0)) == KIND_SPECIAL) special_force(cur.slot(0));
  if (ph) {
    // The placeholder now stands for the item reached.
    ph = slot_pocket(rs);
    if (Ref old = W(ph, PH_PATH)) {
      // Picks after picks: the paths join.
      LocalRoots j(1);
      uint32_t m = pocket_count(old);
      j.set(0, vector_alloc_fixed(ET_INT32, m + n - k0));
      ph = slot_pocket(rs);
      std::memcpy(pocket_data_as<int32_t>(j.get(0)), pocket_data_as<int32_t>(W(ph, PH_PATH)), 4 * m);
      std::memcpy(pocket_data_as<int32_t>(j.get(0)) + m, pocket_data_as<int32_t>(cur.get(1)), 4ull * (n - k0));
      cur.set(1, j.take(0));
      ph = slot_pocket(rs);
    }
    release_word(ph + 4 * PH_PATH);
    W(ph, PH_PATH) = cur.take(1);
    release_word(ph + 4 * PH_VALUE);
    W(ph, PH_VALUE) = cur.take(0);
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return 0;
  }
  slot_set(sys_slot(SLOT_RESULT), cur.take(0));
  return 0;
}

}  // namespace tv
