// Reduce: f/ and f⌿. A scalar primitive runs typed (the whole-array folds,
// the fast cell kernels, the Boolean kernels or the descriptor's array
// kernel over slices); anything else goes through the general loop, which
// applies the operand pairwise from the right and keeps its counters in its
// record on the SI.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include <cfloat>
#include <cstring>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "base/syserror.h"
#include "kernels/fpu.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "ops/reduce.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/constants.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "ws/walk.h"

namespace tv {

namespace {

constexpr uint32_t TOK_PLUS = 2, TOK_MINUS = 3, TOK_TIMES = 4, TOK_DIVIDE = 5, TOK_MAX = 6, TOK_MIN = 7,
                   TOK_POWER = 8, TOK_STILE = 10, TOK_BANG = 11, TOK_OR = 15, TOK_AND = 16, TOK_LT = 19,
                   TOK_LE = 20, TOK_EQ = 21, TOK_GE = 22, TOK_GT = 23, TOK_NE = 24, TOK_ROTATE = 42,
                   TOK_ROTATE_FIRST = 43, TOK_ENCODE = 46, TOK_UNION = 52, TOK_SLASH = 64, TOK_SLASH_FIRST = 65,
                   TOK_BACKSLASH = 66, TOK_BACKSLASH_FIRST = 67, TOK_LEFT_TACK = 82, TOK_RIGHT_TACK = 83;

constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

// Record of the general loop reduce and scan share: three references, then
// the state; a result of rank 1 or more is gathered simple while it can be:
// the state, then the shape (ops/dispatch.h gathered_start).
constexpr uint32_t LF_FN = 5, LF_RESULT = 6, LF_ARG = 7, LF_INDEX = 8, LF_COUNT = 9, LF_I = 10, LF_STARTED = 11,
                   LF_Q = 12, LF_N = 13, LF_OPERAND = 14, LF_REQUIRED = 15, LF_KIND = 16, LF_GATHER = 17;
constexpr uint32_t LF_WORDS = 13;

// Where result item idx's line starts in the argument, and the line position
// of its first item: a reduction's line is the whole axis (its last item
// first), a scan's item j of a line folds the items j down to 0. Item i of
// the line is at base + i×q. Along the last axis (q 1) without divisions
// where it can.
struct LineAt {
  uint64_t base;
  uint32_t top;
};
inline LineAt line_at(Ref rec, uint64_t idx) {
  const uint64_t q = W(rec, LF_Q), n = W(rec, LF_N);
  if (W(rec, LF_KIND) == static_cast<uint32_t>(LineFold::reduce))
    return {q == 1 ? idx * n : idx / q * n * q + idx % q, static_cast<uint32_t>(n - 1)};
  const uint64_t j = q == 1 ? idx % n : idx % (n * q) / q;
  return {idx - j * q, static_cast<uint32_t>(j)};
}

// Result items in ravel order, from the record's state, until every one is
// collected. after_apply: the application just made has left its result in
// the result slot.
int line_fold_loop(bool after_apply) {
  for (;;) {
    Ref rec = si_top();
    const uint32_t idx = W(rec, LF_INDEX);
    if (after_apply) {
      after_apply = false;
      const int32_t i = static_cast<int32_t>(W(rec, LF_I));  // where ⍺ came from
      slot_set(SR, slot_take(SZ));
      // A value is needed while the item has steps left, and by every step
      // of a scan (each is an item of the result).
      if (!slotp(SLOT_RIGHT)) {
        if (W(rec, LF_KIND) == static_cast<uint32_t>(LineFold::scan)) TV_SIGNAL(EN_VALUE, 22, "op", 1910);
        if (i > 0) TV_SIGNAL(EN_VALUE, 22, "op", 4361);
      }
      rec = si_top();
      W(rec, LF_I) = static_cast<uint32_t>(i - 1);
    } else if (!W(rec, LF_STARTED)) {
      if (idx >= W(rec, LF_COUNT)) break;
      // A new item starts with the first item of its line (⍵).
      const LineAt l = line_at(rec, idx);
      slot_set(SR, array_item(W(rec, LF_ARG), static_cast<uint32_t>(l.base + uint64_t{l.top} * W(rec, LF_Q))));
      rec = si_top();
      W(rec, LF_I) = l.top - 1;
      W(rec, LF_STARTED) = 1;
    }
    const int32_t i = static_cast<int32_t>(W(rec, LF_I));
    if (i < 0) {
      // The item is complete.
      Ref v = slot_take(SR);
      if (W(rec, LF_GATHER)) gathered_store(v, idx, LF_GATHER);
      else result_into_item(v, W(rec, LF_RESULT), idx);
      rec = si_top();
      W(rec, LF_INDEX) = idx + 1;
      W(rec, LF_STARTED) = 0;
      continue;
    }
    const LineAt l = line_at(rec, idx);
    slot_set(SL, array_item(W(rec, LF_ARG), static_cast<uint32_t>(l.base + static_cast<uint64_t>(i) * W(rec, LF_Q))));
    rec = si_top();
    const uint32_t f = W(rec, LF_OPERAND) ? W(rec, LF_OPERAND) : W(W(rec, LF_FN), 3);
    const Ref dfn = i > 0 ? plain_dfn(f) : 0;
    if (int rc = op_apply_code(f)) {
      // A defined operand runs in the engine; a dfn with steps left in the
      // item runs them in its own frame.
      g_eng.item_call = dfn && rc == ACT_CALL && curfn() == dfn;
      return rc;
    }
    after_apply = true;
  }
  pflag_set(FLAG_RESULT_REQUIRED, W(si_top(), LF_REQUIRED) != 0);
  if (!W(si_top(), LF_GATHER) || !gathered_finish(LF_GATHER)) op_finish(0);
  return 0;
}

template <class T, int Op>
void fold_cells(const T* a, T* z, uint64_t p, uint64_t n, uint64_t q) {
  auto f = [](T x, T acc) -> T {
    if constexpr (Op == 0) return x + acc;
    else if constexpr (Op == 1) return x * acc;
    else if constexpr (Op == 2) return x > acc ? x : acc;
    else return x < acc ? x : acc;
  };
  if (q == 1) {
    for (uint64_t b = 0; b < p; ++b) {
      const T* row = a + b * n;
      T acc = row[n - 1];
      for (uint64_t j = n - 1; j-- > 0;) acc = f(row[j], acc);
      z[b] = acc;
    }
    return;
  }
  for (uint64_t b = 0; b < p; ++b) {
    const T* blk = a + b * n * q;
    T* zc = z + b * q;
    if (n == 1) {
      std::memcpy(zc, blk, q * sizeof(T));
      continue;
    }
    const T* last = blk + (n - 1) * q;
    const T* prev = blk + (n - 2) * q;
    for (uint64_t c = 0; c < q; ++c) zc[c] = f(prev[c], last[c]);
    for (uint64_t j = n - 2; j-- > 0;) {
      const T* cell = blk + j * q;
      for (uint64_t c = 0; c < q; ++c) zc[c] = f(cell[c], zc[c]);
    }
  }
}

template <class T>
void fold_cells_by(uint32_t op, const void* a, void* z, uint64_t p, uint64_t n, uint64_t q) {
  const T* s = static_cast<const T*>(a);
  T* d = static_cast<T*>(z);
  switch (op) {
    case TOK_PLUS: return fold_cells<T, 0>(s, d, p, n, q);
    case TOK_TIMES: return fold_cells<T, 1>(s, d, p, n, q);
    case TOK_MAX: return fold_cells<T, 2>(s, d, p, n, q);
    default: return fold_cells<T, 3>(s, d, p, n, q);
  }
}

}  // namespace

int line_fold_start(LineFold kind, uint64_t count, uint64_t n, uint64_t q, uint32_t rank, const uint32_t* shape,
                    uint32_t operand) {
  uint32_t dims[15];
  std::memcpy(dims, shape, 4 * rank);
  const bool gather = kind == LineFold::reduce && rank > 0;
  LocalRoots res(1);
  if (!gather) res.set(0, array_alloc(ET_NESTED, rank, dims));
  Ref rec = frame_push_record(g_eng.op_code, LF_WORDS + (gather ? rank : 0), 3);
  W(rec, LF_FN) = curfn();
  curfn() = 0;
  if (gather) {
    gathered_start(rec, LF_GATHER, rank, dims);
  } else {
    W(rec, LF_RESULT) = res.take(0);
    W(rec, LF_GATHER) = 0;
  }
  W(rec, LF_ARG) = slot_take(SR);
  W(rec, LF_INDEX) = 0;
  W(rec, LF_COUNT) = static_cast<uint32_t>(count);
  W(rec, LF_I) = 0;
  W(rec, LF_STARTED) = 0;
  W(rec, LF_Q) = static_cast<uint32_t>(q);
  W(rec, LF_N) = static_cast<uint32_t>(n);
  W(rec, LF_OPERAND) = operand;
  W(rec, LF_KIND) = static_cast<uint32_t>(kind);
  W(rec, LF_REQUIRED) = pflag(FLAG_RESULT_REQUIRED);
  // The values of the steps before the last are used: a scan's are all
  // items of its result.
  if (kind == LineFold::scan || n > 2) pflag_set(FLAG_RESULT_REQUIRED, true);
  return line_fold_loop(false);
}

int line_fold_resume() { return line_fold_loop(true); }

bool line_fold_item_step() {
  const Ref rec = W(si_top(), 3);
  const uint32_t i = W(rec, LF_I);  // where ⍺ came from
  if (static_cast<int32_t>(i) <= 0) return false;  // the item's last step returns to the loop
  const Ref d = si_top();
  item_word_release(d + 4 * DFR_OMEGA);
  W(d, DFR_OMEGA) = slot_take(SZ);
  W(rec, LF_I) = i - 1;
  const LineAt l = line_at(rec, W(rec, LF_INDEX));
  frame_item_set(DFR_ALPHA, W(rec, LF_ARG), static_cast<uint32_t>(l.base + uint64_t{i - 1} * W(rec, LF_Q)));
  return true;
}

bool is_ns_value(Ref p) {
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_RECORD) return false;
  uint32_t tw = type_word(p) & 0xFFFF;
  return tw == 0x50F5 || tw == 0x58D5;
}

uint32_t operand_unwrap(uint32_t f) {
  while (is_pocket_ref(f) && pocket_kind(f) == KIND_FUNCTION && !(type_word(f) & FN_TRAIN) &&
         (W(f, 4) == FC_HOLDER || W(f, 4) == FC_QUALIFIED))
    f = W(f, 3);
  return f;
}

Ref slot_take(Ref s) {
  Ref p = slot_pocket(s);
  slot_pocket(s) = slot_interior(s) = slot_accessor(s) = 0;
  return p;
}

const ScalarFnDescriptor* scalar_descriptor_pick(uint32_t fn, uint32_t lt, uint32_t rt, int exact,
                                                 uint32_t attempt) {
  if (lt == ET_NESTED || rt == ET_NESTED || fn > 24 || fn == 0) return nullptr;
  const ScalarFnTables t = scalar_tables_current();
  const ScalarFnRow& row = t.dyadic_rows[fn];
  if (row.last_desc == 0) return nullptr;
  const int last = row.last_desc;
  int di = -1;
  if (row.op_precheck) {
    int v = row.op_precheck(fn, lt, rt);
    if (v == 1) return nullptr;
    if (v) di = last - v;
  }
  if (di < 0) {
    const uint32_t wide = kElementTypes[lt].promotion > kElementTypes[rt].promotion ? lt : rt;
    const int d = row.type_map[wide];
    di = d;
    if (!exact)
      for (int i = last; i > d; --i)
        if (t.dyadic[i].fill == 2) {
          di = i;
          break;
        }
  }
  for (uint32_t a = 0; a < attempt; ++a) {
    ++di;
    while (di < last && t.dyadic[di].arg_type != t.dyadic[di].result_type) ++di;
  }
  if (di > last) syserror(6110);
  return t.dyadic[di].array_kernel ? &t.dyadic[di] : nullptr;
}

namespace {

// The identity while a nested identity item is built (moves with compaction).
const LocalRoots* g_identity = nullptr;

// A simple array in the prototype item becomes an array of its shape whose
// items are all the identity, and is not walked further; nested arrays are
// copied before the walk changes their items; anything else stays.
uint64_t identity_leaf(Ref slot, uint32_t, uint64_t mask, uint32_t) {
  Ref p = W(slot, 0);
  if (!is_pocket_ref(p)) return mask;
  if (pocket_kind(p) == KIND_NESTED) {
    pocket_unshare(slot);
    return mask;
  }
  if (pocket_kind(p) != KIND_SIMPLE) return mask;
  uint32_t rank = pocket_rank(p), shape[15];
  std::memcpy(shape, pocket_shape(p), 4 * rank);
  Ref id = g_identity->get(0);
  pocket_ref(id);
  slot_set(SR, id);
  reshape_to(rank, shape);
  slot_set(slot, slot_take(sys_slot(SLOT_RESULT)));
  return mask & ~(1ull << KIND_NESTED);  // (∪'s identity makes it nested: not entered)
}

uint32_t identity_post(Ref, uint32_t, uint64_t, uint32_t) { return 0; }

}  // namespace

void reduce_identity(uint32_t operand) {
  AccessorRec* z = acc_rec(ACC_RESULT);
  const uint32_t rank = static_cast<uint32_t>(z->rank), count = static_cast<uint32_t>(z->count);
  uint32_t shape[15];
  std::memcpy(shape, z->shape, 4 * rank);
  if (count == 0) {
    // No items: an empty array of the reduced shape with the argument's
    // prototype.
    reshape_to(rank, shape);
    op_finish(1);
    return;
  }
  operand = operand_unwrap(operand);
  const bool dec = quad_fr() == 1287;
  Ref id;
  switch (is_pocket_ref(operand) ? 0xFFFFFFFFu : operand) {
    case TOK_PLUS: case TOK_MINUS: case TOK_STILE: case TOK_OR: case TOK_LT: case TOK_GT: case TOK_NE:
    case TOK_ROTATE: case TOK_ROTATE_FIRST: case TOK_ENCODE:
      id = shared_zero();
      pocket_ref(id);
      break;
    case TOK_TIMES: case TOK_DIVIDE: case TOK_POWER: case TOK_BANG: case TOK_AND: case TOK_LE: case TOK_EQ:
    case TOK_GE: case TOK_SLASH: case TOK_SLASH_FIRST: case TOK_BACKSLASH: case TOK_BACKSLASH_FIRST:
      id = shared_one();
      pocket_ref(id);
      break;
    case TOK_MAX:
      id = dec ? scalar_dec128(0xCFF3FCFF, 0xF3FCFF3F, 0xFCFF3FCF, 0xF7FFCFF3) : scalar_float(-DBL_MAX);
      break;
    case TOK_MIN:
      id = dec ? scalar_dec128(0xCFF3FCFF, 0xF3FCFF3F, 0xFCFF3FCF, 0x77FFCFF3) : scalar_float(DBL_MAX);
      break;
    case TOK_UNION: {
      id = pocket_alloc(ET_NESTED, 0, 1);
      Ref e = shared_empty_num();
      pocket_ref(e);
      W(pocket_data(id), 0) = e;
      break;
    }
    default:
      TV_SIGNAL(EN_DOMAIN, 0, "op", 4621);
  }
  LocalRoots keep(2);
  keep.set(0, id);
  if (pocket_kind(slotp(SLOT_RIGHT)) == KIND_NESTED) {
    // A nested argument: every result item is its prototype item with each
    // simple array in it made of the identity (+/ of enclosed pairs is the
    // enclosed pair 0 0).
    Ref item = W(pocket_data(slotp(SLOT_RIGHT)), 0);
    keep.hold(1, item);
    const LocalRoots* outer = g_identity;
    g_identity = &keep;
    try {
      pocket_traverse(identity_leaf, identity_post, {keep.slot(1), 1ull << KIND_NESTED, 0});
    } catch (...) {
      g_identity = outer;
      throw;
    }
    g_identity = outer;
    Ref s = keep.get(1);
    if (pocket_kind(s) != KIND_SIMPLE || pocket_rank(s) != 0) {
      Ref e = pocket_alloc(ET_NESTED, 0, 1);
      W(pocket_data(e), 0) = keep.take(1);
      keep.set(1, e);
    }
    keep.set(0, keep.take(1));
  }
  slot_set(SR, keep.take(0));
  reshape_to(rank, shape);
  op_finish(1);
}

namespace {

// ⊣ and ⊢ select: the first or the last cell along the axis of a simple
// integer array, narrowed as every selection is (pocket_squeeze: a single 0
// or 1 stays int8, more of them become Booleans), whatever the argument's
// squeeze state.
int reduce_tack_cells(uint32_t k, uint32_t operand) {
  if (operand != TOK_LEFT_TACK && operand != TOK_RIGHT_TACK) return 0;
  const Ref p = slotp(SLOT_RIGHT);
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_SIMPLE) return 0;
  const uint32_t r = pocket_rank(p), t = pocket_etype(p);
  if (r < 2 || t < ET_BOOLEAN || t > ET_INT32 || pocket_count(p) == 0) return 0;
  const uint64_t n = W(p, 3 + k);
  if (n < 2) return 0;  // one item: the items as they are
  uint64_t outer = 1, inner = 1;
  for (uint32_t i = 0; i < k; ++i) outer *= W(p, 3 + i);
  for (uint32_t i = k + 1; i < r; ++i) inner *= W(p, 3 + i);
  uint32_t shape[15], m = 0;
  for (uint32_t i = 0; i < r; ++i)
    if (i != k) shape[m++] = W(p, 3 + i);
  slot_set(SZ, array_alloc(t, r - 1, shape));
  const Ref a = slotp(SLOT_RIGHT), z = slotp(SLOT_RESULT);
  const uint64_t from = operand == TOK_LEFT_TACK ? 0 : n - 1;
  if (inner == 1)
    elems_gather(pocket_data(z), 0, pocket_data(a), from, outer, n, t);
  else
    for (uint64_t b = 0; b < outer; ++b)
      elems_copy(pocket_data(z), b * inner, pocket_data(a), (b * n + from) * inner, inner, t);
  pocket_squeeze(z);
  op_finish(1);
  return 1;
}

}  // namespace

int reduce_fast_cells(uint32_t k, uint32_t operand) {
  if (operand != TOK_PLUS && operand != TOK_TIMES && operand != TOK_MAX && operand != TOK_MIN) return 0;
  Ref p = slotp(SLOT_RIGHT);
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_SIMPLE) return 0;
  const uint32_t r = pocket_rank(p);
  if (r < 2) return 0;
  const uint32_t t = pocket_etype(p);
  const bool binary = quad_fr() != 1287;
  const bool arith = operand == TOK_PLUS || operand == TOK_TIMES;
  if (!(t == ET_FLOAT64 && binary) && (arith || (t != ET_INT8 && t != ET_INT16 && t != ET_INT32))) return 0;
  const uint64_t n = W(p, 3 + k);
  uint64_t outer = 1, inner = 1;
  for (uint32_t i = 0; i < k; ++i) outer *= W(p, 3 + i);
  for (uint32_t i = k + 1; i < r; ++i) inner *= W(p, 3 + i);
  if (n == 0 || (outer <= 1 && inner <= 1)) return 0;
  uint32_t shape[15], m = 0;
  for (uint32_t i = 0; i < r; ++i)
    if (i != k) shape[m++] = W(p, 3 + i);
  slot_set(SZ, array_alloc(t, r - 1, shape));
  const void* a = at<void>(pocket_data(slotp(SLOT_RIGHT)));
  void* z = at<void>(pocket_data(slotp(SLOT_RESULT)));
  if (arith) fpu_clear();
  switch (t) {
    case ET_INT8: fold_cells_by<int8_t>(operand, a, z, outer, n, inner); break;
    case ET_INT16: fold_cells_by<int16_t>(operand, a, z, outer, n, inner); break;
    case ET_INT32: fold_cells_by<int32_t>(operand, a, z, outer, n, inner); break;
    default: fold_cells_by<double>(operand, a, z, outer, n, inner); break;
  }
  if (arith) check_fp_domain(fpu_test_clear());
  op_finish(1);
  return 1;
}

int op_reduce(int axis, uint32_t operand) {
  if (g_eng.op_stage) {
    return nwise_record(si_top()) ? op_reduce_nwise(0, 0) : line_fold_resume();
  }
  if (!operand && slash_array_operand(g_eng.op_code == FC_REDUCE, 0)) return 0;
  Ref p = slotp(SLOT_RIGHT);
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_SELECTIVE) TV_SIGNAL(EN_SYNTAX, 0, "op", 1385);
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_SPECIAL) special_force(SR);
  const uint32_t k = axis < 0 ? read_single_axis(g_eng.op_code == FC_REDUCE) : static_cast<uint32_t>(axis);
  if (slotp(SLOT_LEFT)) return op_reduce_nwise(k, operand);
  if (is_ns_value(slotp(SLOT_RIGHT))) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    op_finish(1);
    return 0;
  }
  const bool explicit_operand = operand != 0;
  if (!operand) operand = W(curfn(), 3);
  const uint32_t fn = operand_unwrap(operand);
  if (reduce_fast_cells(k, fn) || reduce_tack_cells(k, fn)) return 0;
  {
    LocalAccessor a;
    acc_open(a.ref(), SR, 0);
    slot_accessor(SR) = 0;
  }
  p = slotp(SLOT_RIGHT);
  const uint32_t r = pocket_rank(p);
  if (r == 0) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    op_finish(1);
    return 0;
  }
  const uint32_t et = pocket_etype(p);
  const uint64_t n = W(p, 3 + k);
  if (pocket_kind(p) == KIND_SIMPLE && !(kElementTypes[et].flags & ETF_CHAR)) {
    if (const ScalarFnDescriptor* d = scalar_descriptor_pick(fn, et, et, n <= 2)) {
      while (!scalar_reduce_axis(d, k)) {
        // The next descriptor of the run that keeps its type.
        if (!d->overflow_retry) syserror(6111);
        do ++d;
        while (d->arg_type != d->result_type);
      }
      op_finish(1);
      return 0;
    }
  }
  // The shape of the result and the general loop's geometry.
  p = slotp(SLOT_RIGHT);
  uint64_t outer = 1, inner = 1;
  for (uint32_t i = 0; i < k; ++i) outer *= W(p, 3 + i);
  for (uint32_t i = k + 1; i < r; ++i) inner *= W(p, 3 + i);
  AccessorRec* z = acc_rec(ACC_RESULT);
  z->rank = static_cast<int32_t>(r - 1);
  for (uint32_t i = 0, m = 0; i < r; ++i)
    if (i != k) z->shape[m++] = W(p, 3 + i);
  const uint64_t count = outer * inner;
  z->count = static_cast<int32_t>(count);
  if (pocket_count(p) == 0) {
    reduce_identity(fn);
    return 0;
  }
  // An explicit immediate operand is kept in the loop's record; references
  // are reached through the derived function.
  return line_fold_start(LineFold::reduce, count, n, inner, r - 1, acc_rec(ACC_RESULT)->shape,
                         explicit_operand && !is_pocket_ref(operand) ? operand : 0);
}

bool reduce_item_step() { return !nwise_record(W(si_top(), 3)) && line_fold_item_step(); }

void reduce_direct() {
  g_eng.op_code = FC_REDUCE;
  g_eng.op_stage = 0;
  if (int rc = op_reduce(-1, 0)) engine_resume(rc);
}

}  // namespace tv
