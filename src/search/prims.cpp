// The set primitives: they check their arguments, name the table side and
// the key side, prepare the result and run one search each.
#include <cstring>
#include <type_traits>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "ops/fnvalue.h"
#include "scalar/random.h"
#include "search/context.h"
#include "search/wordcell.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/arena.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

namespace {

enum : int { TOK_WITHOUT = 14, TOK_IOTA = 35, TOK_DEAL = 38, TOK_EPSILON = 44, TOK_UNION = 52, TOK_INTERSECT = 53 };

// ⎕NULL as an argument: the nested scalar holding it (it matches only
// another null item).
void null_to_scalar(Ref slot) {
  Ref z = pocket_alloc(ET_NESTED, 0, 1);
  W(z, 3) = W(slot, 0);
  W(slot, 0) = z;
}

// The argument in the slot as an array (a special value fetched first, a
// namespace reference held as the nested scalar of it); anything else is
// DOMAIN ERROR.
void need_array(Ref slot) {
  Ref p = slot_pocket(slot);
  if (is_null_value(p)) {
    null_to_scalar(slot);
    return;
  }
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_SPECIAL) {
    special_force(slot);
    p = slot_pocket(slot);
  }
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_RECORD) {
    ref_to_scalar(slot);
    p = slot_pocket(slot);
  }
  if (!is_array(p)) TV_SIGNAL(EN_DOMAIN, 0, "search", 10);
}

SearchSide side_of(Ref slot) {
  Ref p = slot_pocket(slot);
  return {slot, pocket_etype(p), pocket_count(p)};
}

// The result of ⍳: the narrowest integer type that holds every answer.
uint32_t index_type(uint64_t table_items, int io) {
  uint64_t top = table_items + static_cast<uint64_t>(io);
  return top <= 127 ? ET_INT8 : top <= 32767 ? ET_INT16 : top <= 2147483647u ? ET_INT32 : ET_FLOAT64;
}

// Room for the positions of the kept keys.
void keep_room(SearchContext& c) { c.work.set(1, pocket_alloc_fixed(ET_INT32, 1, c.keys.items ? c.keys.items : 1)); }

bool simple_copy_type(uint32_t t) {
  return t == ET_BOOLEAN || t == ET_INT8 || t == ET_INT16 || t == ET_INT32 || t == ET_FLOAT64 || t == ET_CHAR8 ||
         t == ET_WCHAR8 || t == ET_WCHAR16 || t == ET_WCHAR32;
}

double read_one(uint32_t t, Ref d, uint64_t i) {
  switch (t) {
    case ET_BOOLEAN: return at<uint8_t>(d)[i >> 3] >> (7 - (i & 7)) & 1;
    case ET_INT8: return at<int8_t>(d)[i];
    case ET_INT16: return at<int16_t>(d)[i];
    case ET_INT32: return at<int32_t>(d)[i];
    case ET_FLOAT64: return at<double>(d)[i];
    case ET_WCHAR16: return at<uint16_t>(d)[i];
    case ET_WCHAR32: return at<uint32_t>(d)[i];
    default: return at<uint8_t>(d)[i];
  }
}

void write_one(uint32_t t, Ref d, uint64_t i, double v) {
  switch (t) {
    case ET_BOOLEAN:
      if (v != 0) at<uint8_t>(d)[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
      return;
    case ET_INT8: at<int8_t>(d)[i] = static_cast<int8_t>(v); return;
    case ET_INT16: at<int16_t>(d)[i] = static_cast<int16_t>(v); return;
    case ET_INT32: at<int32_t>(d)[i] = static_cast<int32_t>(v); return;
    case ET_FLOAT64: at<double>(d)[i] = v; return;
    case ET_WCHAR16: at<uint16_t>(d)[i] = static_cast<uint16_t>(v); return;
    case ET_WCHAR32: at<uint32_t>(d)[i] = static_cast<uint32_t>(v); return;
    default: at<uint8_t>(d)[i] = static_cast<uint8_t>(v); return;
  }
}

// One element of simple numeric data as the widest kinds hold it.
struct Wide {
  double re = 0, im = 0;
  int64_t i = 0;
  bool integral = false, decimal = false;
  Dec128 dec{};
};

Wide read_wide(uint32_t t, Ref d, uint64_t i) {
  Wide w;
  switch (t) {
    case ET_CMPX:
      w.re = at<double>(d)[2 * i];
      w.im = at<double>(d)[2 * i + 1];
      return w;
    case ET_DECF_DPD:
      std::memcpy(&w.dec, at<char>(d) + 16 * i, 16);
      w.decimal = true;
      return w;
    case ET_INT64:
      w.i = at<int64_t>(d)[i];
      w.integral = true;
      return w;
    case ET_FLOAT64: w.re = at<double>(d)[i]; return w;
    default:
      w.i = static_cast<int64_t>(read_one(t, d, i));
      w.integral = true;
      return w;
  }
}

void write_wide(uint32_t t, Ref d, uint64_t i, const Wide& w) {
  double re = w.decimal ? dec_to_double(w.dec) : w.integral ? static_cast<double>(w.i) : w.re;
  switch (t) {
    case ET_CMPX:
      at<double>(d)[2 * i] = re;
      at<double>(d)[2 * i + 1] = w.im;
      return;
    case ET_DECF_DPD: {
      Dec128 v = w.decimal ? w.dec : w.integral ? dec_from_int64(w.i) : dec_from_double(re);
      std::memcpy(at<char>(d) + 16 * i, &v, 16);
      return;
    }
    case ET_INT64: at<int64_t>(d)[i] = w.i; return;
    default: at<double>(d)[i] = re; return;
  }
}

// Simple numeric sources of which one is complex, decimal or 64-bit: the
// result in the widest of their types.
bool wide_numeric_result(SearchContext& c, Ref first, uint32_t nf, uint32_t tf, uint32_t m) {
  uint32_t types[2] = {nf ? tf : ET_BOOLEAN, c.kept ? c.keys.type : ET_BOOLEAN};
  bool any_wide = false, any_float = false;
  for (uint32_t t : types) {
    if (!(kElementTypes[t].flags & ETF_NUMERIC) || t == ET_RATS) return false;
    any_wide |= t == ET_CMPX || t == ET_DECF_DPD || t == ET_INT64;
    any_float |= t == ET_FLOAT64;
  }
  if (!any_wide) return false;
  auto has = [&](uint32_t t) { return types[0] == t || types[1] == t; };
  uint32_t t = has(ET_CMPX) ? ET_CMPX : has(ET_DECF_DPD) ? ET_DECF_DPD : any_float ? ET_FLOAT64 : ET_INT64;
  Ref res = sys_slot(SLOT_RESULT);
  slot_set(res, pocket_alloc(t, 1, m));
  Ref d = pocket_data(slot_pocket(res));
  for (uint32_t k = 0; k < nf; ++k) write_wide(t, d, k, read_wide(tf, pocket_data(slot_pocket(first)), k));
  const int32_t* pos = pocket_data_as<int32_t>(c.work.get(1));
  for (uint32_t k = 0; k < c.kept; ++k) {
    Wide w = read_wide(c.keys.type, c.keys.data(), static_cast<uint64_t>(pos[k]));
    w.re += 0.0;  // a kept ¯0, or a ¯0 part, is written as 0
    w.im += 0.0;
    if (w.decimal && dec_is_zero(w.dec)) w.dec = dec_abs(w.dec);
    write_wide(t, d, nf + k, w);
  }
  return true;
}

// The vector of the ∪ ∩ ~ unique result: all of `first` (⍺ of ∪; 0 for the
// others) followed by the kept keys. An empty result is ⍺ (⍵ for unique)
// reshaped to length 0, so that it has that argument's prototype.
void build_result(SearchContext& c, Ref first) {
  uint32_t nf = first ? pocket_count(slot_pocket(first)) : 0;
  uint32_t tf = first ? pocket_etype(slot_pocket(first)) : 0;
  uint32_t m = nf + c.kept;
  Ref res = sys_slot(SLOT_RESULT);
  if (m == 0) {
    Ref proto = slot_pocket(c.op == HOP_UNIQUE ? c.keys.slot : sys_slot(SLOT_LEFT));
    pocket_ref(proto);
    slot_set(sys_slot(SLOT_RIGHT), proto);
    uint32_t zero = 0;
    reshape_to(1, &zero);
    return;
  }
  uint32_t bits = (nf ? 1u << tf : 0) | (c.kept ? 1u << c.keys.type : 0);
  uint32_t t = type_common(bits);
  bool simple = (!nf || simple_copy_type(tf)) && (!c.kept || simple_copy_type(c.keys.type)) && t != ET_NESTED;
  if (simple) {
    slot_set(res, pocket_alloc(t, 1, m));
    Ref d = pocket_data(slot_pocket(res));
    if (t == ET_BOOLEAN) std::memset(at<uint8_t>(d), 0, (m + 7) / 8);
    if (nf) {
      Ref s = pocket_data(slot_pocket(first));
      for (uint32_t k = 0; k < nf; ++k) write_one(t, d, k, read_one(tf, s, k));
    }
    Ref s = c.keys.data();
    const int32_t* pos = pocket_data_as<int32_t>(c.work.get(1));
    // A kept zero is written as 0, whatever its sign (+ 0.0 turns ¯0 into 0).
    for (uint32_t k = 0; k < c.kept; ++k)
      write_one(t, d, nf + k, read_one(c.keys.type, s, static_cast<uint64_t>(pos[k])) + 0.0);
    return;
  }
  if (wide_numeric_result(c, first, nf, tf, m)) return;
  // Items of mixed or nested types: a nested vector, made simple again where
  // every item is a simple scalar (of a type that narrows without loss).
  slot_set(res, pocket_alloc(ET_NESTED, 1, m));
  std::memset(at<uint32_t>(pocket_data(slot_pocket(res))), 0, 4ull * m);
  for (uint32_t k = 0; k < m; ++k) {
    Ref item = k < nf ? array_item(slot_pocket(first), k)
                      : array_item(c.keys.pocket(), static_cast<uint32_t>(pocket_data_as<int32_t>(c.work.get(1))[k - nf]));
    W(pocket_data(slot_pocket(res)), k) = item;
  }
  // Complex and decimal items are kept whole, unless the two meet (a decimal
  // would become a double).
  Ref z = slot_pocket(res);
  bool cmpx = false, dec = false;
  for (uint32_t k = 0; k < m; ++k) {
    Ref it = W(pocket_data(z), k);
    if (!is_pocket_ref(it) || !kind_is_array(pocket_kind(it))) continue;
    const uint32_t t = pocket_etype(it);
    cmpx |= t == ET_CMPX;
    dec |= t == ET_DECF_DPD;
    if (!simple_copy_type(t) && t != ET_NESTED && t != ET_CMPX && t != ET_DECF_DPD) return;
  }
  if (cmpx && dec) return;
  nested_to_simple(res);
}

// ⍺ ∪ ∩ ~ ⍵ and the rank each allows.
int set_function(HashOp op) {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  need_array(ls);
  need_array(rs);
  if (pocket_rank(slot_pocket(ls)) > 1 || (op != HOP_WITHOUT && pocket_rank(slot_pocket(rs)) > 1))
    TV_SIGNAL(EN_RANK, 0, "search", 20);
  SearchContext c(op);
  // ∪ enters ⍺ and looks up ⍵; ∩ and ~ enter ⍵ and look up ⍺.
  c.table = side_of(op == HOP_UNION ? ls : rs);
  c.keys = side_of(op == HOP_UNION ? rs : ls);
  search_setup(c);
  prepared_check(c, op == HOP_UNION ? PREPARED_UNION : op == HOP_INTERSECT ? PREPARED_INTERSECT : PREPARED_WITHOUT);
  // int32 vectors with enough keys to pay for the range scan: word cells.
  if (c.keys.items > 10 && wordcell_set(c)) {
    set_last_strategy(c.strategy);
    return 0;
  }
  keep_room(c);
  hashed_search(c);
  build_result(c, op == HOP_UNION ? ls : 0);
  return 0;
}

// ⍺⍳⍵ with ⍺ of rank 2 or more: its major cells are the items, and the
// cells of ⍵ of the same shape the keys.
int index_of_cells() {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  Ref a = slot_pocket(ls), b = slot_pocket(rs);
  uint32_t ra = pocket_rank(a), rb = pocket_rank(b);
  uint32_t cell = 1;
  for (uint32_t k = 1; k < ra; ++k) {
    if (W(a, 3 + k) != W(b, 3 + rb - ra + k)) TV_SIGNAL(EN_LENGTH, 0, "search", 31);
    cell *= W(a, 3 + k);
  }
  uint32_t lead = rb - (ra - 1);
  uint32_t shape[15];
  uint32_t keys = 1;
  for (uint32_t k = 0; k < lead; ++k) keys *= shape[k] = W(b, 3 + k);
  SearchContext c(HOP_INDEX);
  c.cell_length = cell;
  c.io = quad_io();
  c.table = {ls, pocket_etype(a), W(a, 3)};
  c.keys = {rs, pocket_etype(b), keys};
  search_setup(c);
  slot_set(sys_slot(SLOT_RESULT), array_alloc(index_type(c.table.items, c.io), lead, shape));
  hashed_search(c);
  return 0;
}

}  // namespace

int prim_member_of() {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  Ref r = slot_pocket(rs);
  if (is_pocket_ref(r) && pocket_kind(r) == KIND_SELECTIVE) TV_SIGNAL(EN_SYNTAX, 0, "search", 40);
  need_array(ls);
  need_array(rs);
  SearchContext c(HOP_MEMBER);
  c.table = side_of(rs);
  c.keys = side_of(ls);
  search_setup(c);
  prepared_check(c, PREPARED_MEMBER);
  Ref a = slot_pocket(ls);
  uint32_t rank = pocket_rank(a), shape[15];
  std::memcpy(shape, pocket_shape(a), 4ull * rank);
  slot_set(sys_slot(SLOT_RESULT), array_alloc(ET_BOOLEAN, rank, shape));
  hashed_search(c);
  return 0;
}

namespace {

// X∘⍳ applied by compose (its record on top of the SI, X now in the left
// slot): the compose value becomes a prepared index-of value of X and the
// current function, so that the table this call builds is kept in it for
// the calls that follow (F←X∘⍳ ⋄ F Y ⋄ F Z). True when it did so (the
// primitive's token, current before, comes back with unbind_compose_index).
bool prepare_compose_index(Ref ls) {
  if (curfn() != TOK_IOTA) return false;
  Ref top = si_top();
  if (!is_pocket_ref(top) || frame_class(top) != SI_RECORD || frame_code(top) != FC_COMPOSE) return false;
  Ref fn = W(top, 5);
  if (!is_pocket_ref(fn) || pocket_kind(fn) != KIND_FUNCTION || W(fn, 4) != FC_COMPOSE || W(fn, 5) != TOK_IOTA ||
      W(fn, 3) != slot_pocket(ls))
    return false;
  W(fn, 4) = PREPARED_INDEX;
  W(fn, 5) = 0;
  W(fn, 2) &= ~0xFF00u;
  pocket_ref(fn);
  curfn() = fn;
  return true;
}

void unbind_compose_index() {
  release_word(SYSBLOCK + 4 * SW_CURFN);
  curfn() = TOK_IOTA;
}

}  // namespace

int index_prepared() {
  if (slotp(SLOT_LEFT)) TV_SIGNAL(EN_SYNTAX, 24, "op", 3183);  // as X∘⍳ called with a left argument
  Ref x = W(curfn(), 3);
  pocket_ref(x);
  slot_set(sys_slot(SLOT_LEFT), x);
  prim_index_of();
  slot_release(sys_slot(SLOT_LEFT));
  return 0;
}

int prim_index_of() {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  need_array(ls);
  need_array(rs);
  Ref a = slot_pocket(ls), b = slot_pocket(rs);
  uint32_t ra = pocket_rank(a), rb = pocket_rank(b);
  if (ra == 0 || ra > rb + 1) TV_SIGNAL(EN_RANK, 0, "search", 30);
  if (ra > 1) return index_of_cells();
  int io = quad_io();
  // A Boolean vector and the scalar 0 or 1: the first such bit.
  if (pocket_etype(a) == ET_BOOLEAN && is_shared01(b)) {
    uint32_t n = W(a, 3), want = b == shared_one(), i = 0;
    const uint8_t* d = pocket_data_as<uint8_t>(a);
    uint8_t skip = want ? 0x00 : 0xFF;
    while (i + 8 <= n && d[i >> 3] == skip) i += 8;
    while (i < n && (d[i >> 3] >> (7 - (i & 7)) & 1) != want) ++i;
    slot_set(sys_slot(SLOT_RESULT), scalar_int(static_cast<int32_t>(i) + io));
    return 0;
  }
  SearchContext c(HOP_INDEX);
  c.io = io;
  c.table = side_of(ls);
  c.keys = side_of(rs);
  search_setup(c);
  const bool bound = prepare_compose_index(ls);
  prepared_check(c, PREPARED_INDEX);
  uint32_t shape[15];
  std::memcpy(shape, pocket_shape(b), 4ull * rb);
  slot_set(sys_slot(SLOT_RESULT), array_alloc(index_type(c.table.items, io), rb, shape));
  hashed_search(c);
  if (bound) unbind_compose_index();
  return 0;
}

int prim_union() { return set_function(HOP_UNION); }
int prim_intersection() { return set_function(HOP_INTERSECT); }
int prim_without() { return set_function(HOP_WITHOUT); }

namespace {

// ∪ of a Boolean vector or of one- or two-byte items: a presence bit per
// possible value, the first occurrences copied straight to the result.
template <class T>
void unique_bytes(Ref rs) {
  uint32_t n = W(slot_pocket(rs), 3);
  slot_set(sys_slot(SLOT_RESULT), pocket_alloc(pocket_etype(slot_pocket(rs)), 1, n));
  Ref z = slot_pocket(sys_slot(SLOT_RESULT));
  const T* d = pocket_data_as<T>(slot_pocket(rs));
  T* out = pocket_data_as<T>(z);
  uint64_t seen[65536 / 64] = {};
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t u = static_cast<std::make_unsigned_t<T>>(d[i]);
    uint64_t bit = 1ull << (u & 63);
    out[m] = d[i];
    m += (seen[u >> 6] & bit) == 0;
    seen[u >> 6] |= bit;
  }
  vector_shrink(z, m);
}

bool unique_direct(Ref rs) {
  Ref p = slot_pocket(rs);
  switch (pocket_etype(p)) {
    case ET_BOOLEAN: {
      // The first bit, then the first bit unlike it.
      uint32_t n = W(p, 3);
      const uint8_t* d = pocket_data_as<uint8_t>(p);
      uint32_t first = d[0] >> 7, i = 1;
      while (i < n && (d[i >> 3] >> (7 - (i & 7)) & 1) == first) ++i;
      slot_set(sys_slot(SLOT_RESULT), pocket_alloc(ET_BOOLEAN, 1, i < n ? 2 : 1));
      pocket_data_as<uint8_t>(slot_pocket(sys_slot(SLOT_RESULT)))[0] =
          static_cast<uint8_t>(first << 7 | (i < n ? (first ^ 1) << 6 : 0));
      return true;
    }
    case ET_INT8: unique_bytes<int8_t>(rs); return true;
    case ET_CHAR8:
    case ET_WCHAR8: unique_bytes<uint8_t>(rs); return true;
    case ET_INT16: unique_bytes<int16_t>(rs); return true;
    case ET_WCHAR16: unique_bytes<uint16_t>(rs); return true;
    default: return false;
  }
}

}  // namespace

int prim_unique() {
  Ref rs = sys_slot(SLOT_RIGHT);
  Ref p = slot_pocket(rs);
  if (is_null_value(p)) {
    null_to_scalar(rs);
    p = slot_pocket(rs);
  } else if (is_pocket_ref(p) && pocket_kind(p) == KIND_SPECIAL) {
    special_force(rs);
    p = slot_pocket(rs);
  }
  if (!is_array(p) || pocket_rank(p) == 0) return prim_ravel();
  if (pocket_rank(p) > 1) TV_SIGNAL(EN_RANK, 0, "search", 50);
  if (W(p, 3) < 2) {
    pocket_ref(p);
    slot_set(sys_slot(SLOT_RESULT), p);
    return 0;
  }
  if (unique_direct(rs)) {
    set_last_strategy(STRATEGY_RANGE);
    return 0;
  }
  SearchContext c(HOP_UNIQUE);
  c.keys = side_of(rs);
  search_setup(c);
  if (wordcell_unique(c)) {
    set_last_strategy(c.strategy);
    return 0;
  }
  keep_room(c);
  hashed_search(c);
  build_result(c, 0);
  return 0;
}

[[gnu::cold]] void search_install() {
  search_ibeams_install();
  g_prim_dyadic[TOK_EPSILON] = prim_member_of;
  g_prim_dyadic[TOK_IOTA] = prim_index_of;
  g_prim_dyadic[TOK_UNION] = prim_union;
  g_prim_monadic[TOK_UNION] = prim_unique;
  g_prim_dyadic[TOK_INTERSECT] = prim_intersection;
  g_prim_dyadic[TOK_WITHOUT] = prim_without;
  g_prim_dyadic[TOK_DEAL] = [] {
    rand_load();
    prim_deal();
    rand_store();
    return 0;
  };
}

}  // namespace tv
