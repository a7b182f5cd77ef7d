// Outer product X ∘.g Y and inner product X f.g Y. A scalar primitive runs
// typed through the scalar functions' row kernels; +.× +.= +.≠ ∧.= ∨.≠ and
// the comparisons of vectors have kernels of their own; anything else goes
// through a general loop that applies the operands through the engine item
// by item, keeping its counters in its record on the SI.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include "ops/product.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/magic.h"
#include "engine/si.h"
#include "engine/state.h"
#include "base/syserror.h"
#include "kernels/intmatrix.h"
#include "ws/decimal.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "ops/reduce.h"
#include "search/context.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr uint32_t TOK_PLUS = 2, TOK_MINUS = 3, TOK_TIMES = 4, TOK_WITHOUT = 14, TOK_OR = 15, TOK_AND = 16, TOK_LT = 19,
                   TOK_EQ = 21, TOK_NE = 24, TOK_MATCH = 30, TOK_NOT_MATCH = 31, TOK_IOTA = 35, TOK_EPSILON = 44,
                   TOK_UNION = 52, TOK_INTERSECT = 53, TOK_JOT = 56;

constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

// Outer record: four references, then the state; a result of rank 1 or
// more is gathered simple while its items are simple scalars (RO_GATHER and
// the shape after it, ops/dispatch.h gathered_start).
constexpr uint32_t RO_FN = 5, RO_RESULT = 6, RO_RIGHT = 7, RO_LEFT = 8, RO_INDEX = 9, RO_COUNT = 10, RO_RCOUNT = 11,
                   RO_REQUIRED = 12, RO_GATHER = 13;
// Inner record: five references, then the state.
constexpr uint32_t RI_FN = 5, RI_RESULT = 6, RI_RIGHT = 7, RI_LEFT = 8, RI_ACC = 9, RI_CELL = 10, RI_K = 11,
                   RI_KLEN = 12, RI_R = 13, RI_COUNT = 14, RI_PHASE = 15, RI_LONE = 16, RI_REQUIRED = 17;

bool is_prim(uint32_t f) { return !is_pocket_ref(f) && f >= TOK_PLUS && f <= TOK_NE; }

// Opens the argument slots (fetching special values); a namespace
// reference becomes a nested scalar.
void open_arguments() {
  enclose_if_ref(SL);
  enclose_if_ref(SR);
  for (Ref s : {SL, SR}) {
    LocalAccessor a;
    acc_open(a.ref(), s, 0);
    slot_accessor(s) = 0;
  }
}

void set_result_shape(uint32_t rank, const uint32_t* shape, uint64_t count) {
  AccessorRec* z = acc_rec(ACC_RESULT);
  z->rank = static_cast<int32_t>(rank);
  std::memcpy(z->shape, shape, 4 * rank);
  z->count = static_cast<int32_t>(count);
}

// Whether descriptor d can run on the two types: characters go only to
// character descriptors (or the all-zero ones of = and ≠ between kinds); a
// number function of a character is left to the general loop, whose
// applications raise DOMAIN ERROR.
bool typed_fits(const ScalarFnDescriptor& d, uint32_t lt, uint32_t rt) {
  const uint32_t at_ = d.arg_type;
  const bool chars = (kElementTypes[lt].flags | kElementTypes[rt].flags) & ETF_CHAR;
  return !chars || at_ == ET_NESTED || (kElementTypes[at_].flags & ETF_CHAR);
}

bool simple_pair() {
  return pocket_kind(slotp(SLOT_LEFT)) == KIND_SIMPLE && pocket_kind(slotp(SLOT_RIGHT)) == KIND_SIMPLE;
}


// ---- rewrites into index comparisons -------------------------------------------
//
// Large ∘.≡ ∘.≢ and the row forms of ∧.= ∨.≠ (and their match forms) are
// handed to functions written in APL that turn the items or rows of both
// arguments into indices of first occurrence with one hashed ⍳ and compare
// the indices: one search over rows in place of a comparison per pair.

constexpr uint32_t PRODUCT_TEXT_ID = 28000;

enum ProductText : uint32_t {
  // Rows of X against columns of Y; +2 when Y has rank 3 or more, +1 when X has.
  PT_ROWS_EQ = 0,
  PT_ROWS_NE = 4,
  PT_COUNT_MATCH = 8,
  PT_COUNT_MISMATCH,
  // ∘.≢ ∘.≡: +1 when X is a vector, +2 for ≡, +4 when both are the same array.
  PT_OUTER = 10,
  PT_COUNT = 18,
};

// ORDER ProductText
constexpr MagicSource kProductTexts[PT_COUNT] = {
    {PRODUCT_TEXT_ID + 0, "inner←{((≢⍺)↑i)∘.=(≢⍺)↓i←⍺⍳⍺⍪⍉⍵}"},
    {PRODUCT_TEXT_ID + 1, "inner←{(t⍳⍺)∘.=t⍳⍉⍵          ⊣ t←((×/¯1↓⍴⍺),¯1↑⍴⍺)⍴⍺}"},
    {PRODUCT_TEXT_ID + 2, "inner←{(⍺⍳⍺)∘.=⍺⍳(¯1⌽⍳⍴⍴⍵)⍉⍵}"},
    {PRODUCT_TEXT_ID + 3, "inner←{(t⍳⍺)∘.=t⍳(¯1⌽⍳⍴⍴⍵)⍉⍵ ⊣ t←((×/¯1↓⍴⍺),¯1↑⍴⍺)⍴⍺}"},
    {PRODUCT_TEXT_ID + 4, "inner←{((≢⍺)↑i)∘.≠(≢⍺)↓i←⍺⍳⍺⍪⍉⍵}"},
    {PRODUCT_TEXT_ID + 5, "inner←{(t⍳⍺)∘.≠t⍳⍉⍵          ⊣ t←((×/¯1↓⍴⍺),¯1↑⍴⍺)⍴⍺}"},
    {PRODUCT_TEXT_ID + 6, "inner←{(⍺⍳⍺)∘.≠⍺⍳(¯1⌽⍳⍴⍴⍵)⍉⍵}"},
    {PRODUCT_TEXT_ID + 7, "inner←{(t⍳⍺)∘.≠t⍳(¯1⌽⍳⍴⍴⍵)⍉⍵ ⊣ t←((×/¯1↓⍴⍺),¯1↑⍴⍺)⍴⍺}"},
    {PRODUCT_TEXT_ID + 8, "inner←{(t⍳⍺)+.=t⍳⍵ ⊣ t←,⍺}"},
    {PRODUCT_TEXT_ID + 9, "inner←{(t⍳⍺)+.≠t⍳⍵ ⊣ t←,⍺}"},
    {PRODUCT_TEXT_ID + 10, "outer←{((,⍺)⍳⍺)∘.≠((,⍺)⍳⍵)}"},
    {PRODUCT_TEXT_ID + 11, "outer←{(  ⍺ ⍳⍺)∘.≠(  ⍺ ⍳⍵)}"},
    {PRODUCT_TEXT_ID + 12, "outer←{((,⍺)⍳⍺)∘.=((,⍺)⍳⍵)}"},
    {PRODUCT_TEXT_ID + 13, "outer←{(  ⍺ ⍳⍺)∘.=(  ⍺ ⍳⍵)}"},
    {PRODUCT_TEXT_ID + 14, "outer←{∘.≠⍨(,⍵)⍳⍵}"},
    {PRODUCT_TEXT_ID + 15, "outer←{∘.≠⍨  ⍵ ⍳⍵}"},
    {PRODUCT_TEXT_ID + 16, "outer←{∘.=⍨(,⍵)⍳⍵}"},
    {PRODUCT_TEXT_ID + 17, "outer←{∘.=⍨  ⍵ ⍳⍵}"},
};

// Whether comparisons are exact: ⎕CT is 0 and so is ⎕DCT, which the search
// and the decimal comparisons use. (With either tolerance set, equality is
// not transitive and indices of first occurrence could join items that a
// comparison of each pair keeps apart.)
bool tolerance_zero() {
  return quad_ct() == 0 && dec_is_zero(quad_dct_dec());
}

// Element types compared with a tolerance (or, as int64 against float64,
// not through one exact image).
bool inexact_type(uint32_t t) {
  return t == ET_FLOAT64 || t == ET_NESTED || t == ET_CMPX || t == ET_RATS || t == ET_DECF_DPD || t == ET_INT64;
}

bool items_exact(Ref a) {
  if (pocket_kind(a) == KIND_SIMPLE) return !inexact_type(pocket_etype(a));
  const uint32_t n = pocket_count(a);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t w = W(pocket_data(a), i);
    if (!is_pocket_ref(w)) continue;
    if (pocket_kind(w) != KIND_SIMPLE || inexact_type(pocket_etype(w))) return false;
  }
  return true;
}

// Whether a rewrite gives the values of the comparisons it replaces: the
// comparisons are exact, or no item of either argument is of a type that is
// compared with a tolerance.
bool rewrite_tolerance_ok() {
  if (tolerance_zero()) return true;
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  return items_exact(l) && (r == l || items_exact(r));
}

// ∧.= ∧.≡ (ne: ∨.≠ ∨.≢) handed to its index comparison.
int inner_rows_rewrite(bool ne) {
  const uint32_t k = (ne ? PT_ROWS_NE : PT_ROWS_EQ) + (pocket_rank(slotp(SLOT_RIGHT)) >= 3 ? 2 : 0) +
                     (pocket_rank(slotp(SLOT_LEFT)) >= 3 ? 1 : 0);
  return magic_fn_run(kProductTexts[k]);
}

// +.≡ +.≢ ∧.≡ ∨.≢ of nested arrays of more than one row and column. 0 to
// decline, else the engine's action code that runs the rewrite.
int inner_match_rewrite(uint64_t L, uint64_t R, uint32_t f, uint32_t g) {
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  if (L <= 1 || R <= 1 || pocket_kind(l) != KIND_NESTED || pocket_kind(r) != KIND_NESTED) return 0;
  if (pocket_rank(l) < 2 || pocket_rank(r) < 2 || !rewrite_tolerance_ok()) return 0;
  if (f == TOK_PLUS) return magic_fn_run(kProductTexts[g == TOK_MATCH ? PT_COUNT_MATCH : PT_COUNT_MISMATCH]);
  if (f == TOK_AND && g == TOK_MATCH) return inner_rows_rewrite(false);
  if (f == TOK_OR && g == TOK_NOT_MATCH) return inner_rows_rewrite(true);
  return 0;
}

// ∘.≡ ∘.≢ of nested arrays of more than ten items each.
int outer_match_rewrite(bool match) {
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  if (pocket_kind(l) != KIND_NESTED || pocket_kind(r) != KIND_NESTED) return 0;
  if (pocket_count(l) <= 10 || pocket_count(r) <= 10 || !rewrite_tolerance_ok()) return 0;
  const uint32_t k = PT_OUTER + (pocket_rank(l) == 1 ? 1 : 0) + (match ? 2 : 0) + (l == r ? 4 : 0);
  return magic_fn_run(kProductTexts[k]);
}

// ---- outer product -----------------------------------------------------------

int outer_loop(bool after_apply) {
  for (;;) {
    Ref rec = si_top();
    uint32_t idx = W(rec, RO_INDEX);
    if (after_apply) {
      after_apply = false;
      Ref v = slot_take(SZ);
      if (W(rec, RO_GATHER)) gathered_store(v, idx, RO_GATHER);
      else if (v) result_into_item(v, W(rec, RO_RESULT), idx);
      rec = si_top();
      W(rec, RO_INDEX) = ++idx;
    }
    if (idx >= W(rec, RO_COUNT)) break;
    const uint32_t rc = W(rec, RO_RCOUNT);
    slot_set(SL, array_item(W(rec, RO_LEFT), idx / rc));
    rec = si_top();
    slot_set(SR, array_item(W(rec, RO_RIGHT), idx % rc));
    rec = si_top();
    const uint32_t g = W(W(rec, RO_FN), 5);
    const Ref dfn = idx + 1 < W(rec, RO_COUNT) ? plain_dfn(g) : 0;
    if (int act = op_apply_code(g)) {
      // A defined operand runs in the engine; a dfn with items after this
      // one runs them in its own frame.
      g_eng.item_call = dfn && act == ACT_CALL && curfn() == dfn;
      return act;
    }
    after_apply = true;
  }
  pflag_set(FLAG_RESULT_REQUIRED, W(si_top(), RO_REQUIRED) != 0);
  if (!W(si_top(), RO_GATHER) || !gathered_finish(RO_GATHER)) op_finish(0);
  return 0;
}

int64_t largest_magnitude(const int32_t* d, uint64_t n) {
  int64_t m = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const int64_t v = d[i] < 0 ? -static_cast<int64_t>(d[i]) : d[i];
    m = v > m ? v : m;
  }
  return m;
}

// The rows of an int32 outer product known to fit; with AVX2 where the
// processor has it (the baseline has no 32-bit lane multiply).
__attribute__((target_clones("avx2", "default"))) void outer_int32_rows(uint32_t g, const int32_t* x, uint64_t lc,
                                                                        const int32_t* __restrict y, uint64_t rc,
                                                                        int32_t* __restrict z) {
  for (uint64_t i = 0; i < lc; ++i, z += rc) {
    const int32_t v = x[i];
    switch (g) {
      case TOK_PLUS: for (uint64_t j = 0; j < rc; ++j) z[j] = v + y[j]; break;
      case TOK_MINUS: for (uint64_t j = 0; j < rc; ++j) z[j] = v - y[j]; break;
      default: for (uint64_t j = 0; j < rc; ++j) z[j] = v * y[j]; break;
    }
  }
}

// int32 + - × whose every result fits int32 (judged from the largest
// magnitudes of the two sides): plain loops without overflow tests.
bool outer_int32_unchecked(uint32_t g, uint64_t lc, uint64_t rc, uint32_t rank, const uint32_t* shape) {
  const int64_t a = largest_magnitude(at<int32_t>(pocket_data(slotp(SLOT_LEFT))), lc);
  const int64_t b = largest_magnitude(at<int32_t>(pocket_data(slotp(SLOT_RIGHT))), rc);
  if ((g == TOK_TIMES ? a * b : a + b) > INT32_MAX) return false;
  slot_set(SZ, array_alloc(ET_INT32, rank, shape));
  outer_int32_rows(g, at<int32_t>(pocket_data(slotp(SLOT_LEFT))), lc, at<int32_t>(pocket_data(slotp(SLOT_RIGHT))),
                   rc, at<int32_t>(pocket_data(slotp(SLOT_RESULT))));
  return true;
}

// + - × of numbers: the kernel matrix of the scalar functions, one row of
// the result per left item, straight from the arguments' data; an integer
// row that does not fit reruns the whole product one type wider.
bool outer_arith(uint32_t g, uint64_t lc, uint64_t rc) {
  if (g != TOK_PLUS && g != TOK_MINUS && g != TOK_TIMES) return false;
  if (!simple_pair() || quad_fr() == 1287 || lc == 0 || rc == 0) return false;
  const uint32_t lt = pocket_etype(slotp(SLOT_LEFT)), rt = pocket_etype(slotp(SLOT_RIGHT));
  if (lt < ET_INT8 || lt > ET_FLOAT64 || rt < ET_INT8 || rt > ET_FLOAT64) return false;
  const AccessorRec* zr = acc_rec(ACC_RESULT);
  uint32_t shape[15];
  const uint32_t rank = static_cast<uint32_t>(zr->rank);
  std::memcpy(shape, zr->shape, 4 * rank);
  if (lt == ET_INT32 && rt == ET_INT32 && outer_int32_unchecked(g, lc, rc, rank, shape)) return true;
  for (uint32_t attempt = 0; attempt < 2; ++attempt) {
    const IntKernelCell c = int_kernel_lookup(g, FORM_SV, attempt, lt, rt);
    if (!c.kernel) continue;
    slot_set(SZ, array_alloc(c.result_type, rank, shape));
    const char* x = at<char>(pocket_data(slotp(SLOT_LEFT)));
    const void* y = at<void>(pocket_data(slotp(SLOT_RIGHT)));
    char* z = at<char>(pocket_data(slotp(SLOT_RESULT)));
    const uint32_t lb = et_bytes(lt), zb = et_bytes(c.result_type);
    uint32_t bad = 0;
    for (uint64_t i = 0; i < lc && !bad; ++i)
      bad = c.kernel(static_cast<uint32_t>(rc), x + i * lb, y, z + i * rc * zb);
    if (!bad) return true;
    slot_release(SZ);
  }
  TV_SIGNAL(EN_DOMAIN, 0, "arith_su", 399);  // a float product out of range
}

// ∘.⍳ ∘.∊ ∘.∪ ∘.∩ ∘.~: the primitive called directly for every pair, with
// a prepared search of the fixed item (⍺'s items for ⍳, ⍵'s for the others)
// as the current function, so that the table built for that item on its
// first call serves the rest of its calls.
uint32_t prepared_code(uint32_t g) {
  switch (g) {
    case TOK_IOTA: return PREPARED_INDEX;
    case TOK_EPSILON: return PREPARED_MEMBER;
    case TOK_UNION: return PREPARED_UNION;
    case TOK_INTERSECT: return PREPARED_INTERSECT;
    case TOK_WITHOUT: return PREPARED_WITHOUT;
    default: return 0;
  }
}

bool outer_search(uint32_t g, uint32_t rank, const uint32_t* shape, uint64_t lc, uint64_t rc) {
  const uint32_t code = prepared_code(g);
  if (!code || lc == 0 || rc == 0) return false;
  LocalRoots k(4);  // 0 result, 1 left, 2 right, 3 the prepared search
  k.set(0, array_alloc(ET_NESTED, rank, shape));
  std::memset(at<uint32_t>(pocket_data(k.get(0))), 0, 4 * lc * rc);
  k.set(1, slot_take(SL));
  k.set(2, slot_take(SR));
  k.set(3, fn_pocket_new(code));
  const bool left_fixed = g == TOK_IOTA;
  const uint64_t outer = left_fixed ? lc : rc, inner = left_fixed ? rc : lc;
  LocalRoots hold(1);
  hold.set(0, curfn());
  curfn() = 0;
  for (uint64_t a = 0; a < outer; ++a) {
    W(k.get(3), 3) = array_item(k.get(left_fixed ? 1 : 2), static_cast<uint32_t>(a));
    for (uint64_t b = 0; b < inner; ++b) {
      Ref fixed = W(k.get(3), 3);
      pocket_ref(fixed);
      slot_set(left_fixed ? SL : SR, fixed);
      slot_set(left_fixed ? SR : SL, array_item(k.get(left_fixed ? 2 : 1), static_cast<uint32_t>(b)));
      pocket_ref(k.get(3));
      curfn() = k.get(3);
      const int rc_ = g_prim_dyadic[g]();
      release_word(SYSBLOCK + 4 * SW_CURFN);
      if (rc_) syserror(6121);
      slot_release(SL);
      slot_release(SR);
      const uint64_t idx = left_fixed ? a * rc + b : b * rc + a;
      result_into_item(slot_take(SZ), k.get(0), static_cast<uint32_t>(idx));
    }
    Ref fn = k.get(3);
    for (uint32_t w : {3u, 5u}) {
      Ref p = W(fn, w);
      W(fn, w) = 0;
      if (p) pocket_release(p);
    }
    W(fn, 2) &= ~0xFF00u;
  }
  curfn() = hold.take(0);
  slot_set(SZ, k.take(0));
  nested_to_simple(SZ);
  return true;
}

int op_outer() {
  if (!slotp(SLOT_LEFT)) TV_SIGNAL(EN_SYNTAX, 23, "op", 3496);
  open_arguments();
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  const uint32_t rl = pocket_rank(l), rr = pocket_rank(r);
  if (rl + rr > 15) TV_SIGNAL(EN_LIMIT, 46, "op", 3505);
  uint32_t shape[15];
  std::memcpy(shape, pocket_shape(l), 4 * rl);
  std::memcpy(shape + rl, pocket_shape(r), 4 * rr);
  const uint64_t lc = pocket_count(l), rc = pocket_count(r);
  const uint32_t count = mul_checked(static_cast<uint32_t>(lc), static_cast<uint32_t>(rc));
  set_result_shape(rl + rr, shape, count);
  const uint32_t g = operand_unwrap(W(curfn(), 5));
  if (outer_arith(g, lc, rc)) {
    op_finish(1);
    return 0;
  }
  if (is_prim(g) && simple_pair()) {
    for (uint32_t attempt = 0;; ++attempt) {
      const uint32_t lt = pocket_etype(slotp(SLOT_LEFT)), rt = pocket_etype(slotp(SLOT_RIGHT));
      const ScalarFnDescriptor* d = scalar_descriptor_pick(g, lt, rt, 1, attempt);
      if (!d || !typed_fits(*d, lt, rt)) break;
      if (scalar_outer(d)) {
        op_finish(1);
        return 0;
      }
      if (!d->overflow_retry) syserror(6120);
    }
  }
  if (outer_search(g, rl + rr, shape, lc, rc)) {
    op_finish(1);
    return 0;
  }
  if (g == TOK_MATCH || g == TOK_NOT_MATCH)
    if (int act = outer_match_rewrite(g == TOK_MATCH)) return act;
  // The general loop. An empty result still applies g once, to the first
  // items (prototypes of empty arguments): the fill of that value is the
  // result's prototype.
  const bool gather = rl + rr >= 1 && count >= 1;
  LocalRoots res(1);
  if (!gather) res.set(0, array_alloc(ET_NESTED, rl + rr, shape));
  Ref rec = frame_push_record(FC_PRODUCT, 9 + rl + rr, 4);
  W(rec, RO_FN) = curfn();
  curfn() = 0;
  if (gather) gathered_start(rec, RO_GATHER, rl + rr, shape);
  else W(rec, RO_RESULT) = res.take(0);
  W(rec, RO_RIGHT) = slot_take(SR);
  W(rec, RO_LEFT) = slot_take(SL);
  W(rec, RO_INDEX) = 0;
  W(rec, RO_COUNT) = count ? count : 1;
  W(rec, RO_RCOUNT) = count ? static_cast<uint32_t>(rc) : 1;
  W(rec, RO_REQUIRED) = pflag(FLAG_RESULT_REQUIRED);
  return outer_loop(false);
}

// ---- inner product: special kernels -----------------------------------------

template <class A, class B, bool Ne>
void count_eq_loop(const A* x, const B* y, int32_t* z, uint64_t L, uint64_t K, uint64_t R) {
  for (uint64_t i = 0; i < L; ++i) {
    int32_t* zr = z + i * R;
    for (uint64_t k = 0; k < K; ++k) {
      const int32_t c = x[i * K + k];
      const B* yr = y + k * R;
      for (uint64_t j = 0; j < R; ++j) zr[j] += Ne ? (c != yr[j]) : (c == yr[j]);
    }
  }
}

template <class A, bool Ne>
void count_eq_right(uint32_t rt, const A* x, const void* y, int32_t* z, uint64_t L, uint64_t K, uint64_t R) {
  switch (rt) {
    case ET_INT8: return count_eq_loop<A, int8_t, Ne>(x, static_cast<const int8_t*>(y), z, L, K, R);
    case ET_INT16: return count_eq_loop<A, int16_t, Ne>(x, static_cast<const int16_t*>(y), z, L, K, R);
    default: return count_eq_loop<A, int32_t, Ne>(x, static_cast<const int32_t*>(y), z, L, K, R);
  }
}

template <bool Ne>
void count_eq_by(uint32_t lt, uint32_t rt, const void* x, const void* y, int32_t* z, uint64_t L, uint64_t K,
                 uint64_t R) {
  switch (lt) {
    case ET_INT8: return count_eq_right<int8_t, Ne>(rt, static_cast<const int8_t*>(x), y, z, L, K, R);
    case ET_INT16: return count_eq_right<int16_t, Ne>(rt, static_cast<const int16_t*>(x), y, z, L, K, R);
    default: return count_eq_right<int32_t, Ne>(rt, static_cast<const int32_t*>(x), y, z, L, K, R);
  }
}

bool small_int(uint32_t t) { return t == ET_INT8 || t == ET_INT16 || t == ET_INT32; }

// +.= and +.≠ of small integers: int32 counts, Y walked row by row.
int inner_count_eq(uint64_t L, uint64_t K, uint64_t R, uint32_t g) {
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  const uint32_t lt = pocket_etype(l), rt = pocket_etype(r);
  if (K > 2147483647u || pocket_count(l) <= 1 || pocket_count(r) <= 1 || !small_int(lt) || !small_int(rt)) return 0;
  const AccessorRec* zr = acc_rec(ACC_RESULT);
  Ref z = array_alloc(ET_INT32, static_cast<uint32_t>(zr->rank), reinterpret_cast<const uint32_t*>(zr->shape));
  slot_set(SZ, z);
  int32_t* zd = at<int32_t>(pocket_data(slotp(SLOT_RESULT)));
  std::memset(zd, 0, L * R * 4);
  const void* x = at<void>(pocket_data(slotp(SLOT_LEFT)));
  const void* y = at<void>(pocket_data(slotp(SLOT_RIGHT)));
  if (g == TOK_NE) count_eq_by<true>(lt, rt, x, y, zd, L, K, R);
  else count_eq_by<false>(lt, rt, x, y, zd, L, K, R);
  return 1;
}

// ∧.= of rows against a vector of the same type: the rows' byte images
// compared with the vector's. ∨.≠ complements it.
int inner_eq_rows(uint64_t K, bool complement) {
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  const uint32_t t = pocket_etype(l), rl = pocket_rank(l);
  if (pocket_etype(r) != t || rl < 1 || W(l, 3 + rl - 1) != K || pocket_rank(r) != 1 || W(r, 3) != K) return 0;
  const bool bytes_ok = (kElementTypes[t].flags & ETF_CHAR) || small_int(t) || (t == ET_BOOLEAN && K % 8 == 0);
  if (!bytes_ok) return 0;
  const uint64_t rowb = t == ET_BOOLEAN ? K / 8 : K * et_bytes(t);
  const uint64_t rows = K ? pocket_count(l) / K : 0;
  Ref z = array_alloc(ET_BOOLEAN, rl - 1, pocket_shape(l));
  slot_set(SZ, z);
  uint8_t* zd = at<uint8_t>(pocket_data(slotp(SLOT_RESULT)));
  std::memset(zd, 0, (rows + 7) / 8);
  const uint8_t* x = at<uint8_t>(pocket_data(slotp(SLOT_LEFT)));
  const uint8_t* y = at<uint8_t>(pocket_data(slotp(SLOT_RIGHT)));
  for (uint64_t i = 0; i < rows; ++i)
    if ((std::memcmp(x + i * rowb, y, rowb) == 0) != complement) zd[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
  return 1;
}

// Whether ∧.= ∨.≠ of these matrices pays for the index comparison: more
// rows and columns than a threshold that grows with the bytes of a row.
bool rows_rewrite_pays(uint64_t L, uint64_t K, uint64_t R) {
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  if (L <= 1 || R <= 1 || pocket_rank(l) < 2 || pocket_rank(r) < 2) return false;
  const uint32_t lt = pocket_etype(l), rt = pocket_etype(r);
  auto narrow = [](uint32_t t) { return t == ET_BOOLEAN || small_int(t) || (kElementTypes[t].flags & ETF_CHAR); };
  if (!tolerance_zero() && !(narrow(lt) && narrow(rt))) return false;
  auto bytes = [](uint32_t t) -> uint64_t { return t == ET_BOOLEAN ? 0 : et_bytes(t); };
  const uint64_t s = K * std::max(bytes(lt), bytes(rt));
  const uint64_t t = s % 4 ? 4 * s + 43 : (6 * s) / 10 + 46;
  return std::min(L, R) >= t;
}

// ∧.= of a matrix of one-byte items with a vector or matrix of the same
// type (no extended argument): row i against column j, stopping at the
// first difference.
int inner_rows_eq_bytes(uint64_t L, uint64_t K, uint64_t R, bool complement) {
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  const uint32_t t = pocket_etype(l);
  if (pocket_etype(r) != t || (t != ET_CHAR8 && t != ET_INT8 && t != ET_WCHAR8)) return 0;
  if (pocket_rank(l) != 2 || pocket_rank(r) < 1 || pocket_rank(r) > 2) return 0;
  if (W(l, 4) != K || W(r, 3) != K) return 0;
  const AccessorRec* zr = acc_rec(ACC_RESULT);
  Ref z = array_alloc(ET_BOOLEAN, static_cast<uint32_t>(zr->rank), reinterpret_cast<const uint32_t*>(zr->shape));
  slot_set(SZ, z);
  uint8_t* zd = at<uint8_t>(pocket_data(slotp(SLOT_RESULT)));
  std::memset(zd, 0, (L * R + 7) / 8);
  const uint8_t* x = at<uint8_t>(pocket_data(slotp(SLOT_LEFT)));
  const uint8_t* y = at<uint8_t>(pocket_data(slotp(SLOT_RIGHT)));
  for (uint64_t i = 0; i < L; ++i)
    for (uint64_t j = 0; j < R; ++j) {
      uint64_t k = 0;
      while (k < K && x[i * K + k] == y[k * R + j]) ++k;
      if ((k == K) != complement) {
        const uint64_t e = i * R + j;
        zd[e >> 3] |= static_cast<uint8_t>(0x80 >> (e & 7));
      }
    }
  return 1;
}

// ---- inner product: the general loop -----------------------------------------

int inner_loop(bool after_apply) {
  for (;;) {
    Ref rec = si_top();
    if (after_apply) {
      after_apply = false;
      Ref v = slot_take(SZ);
      if (!v) TV_SIGNAL(EN_VALUE, 22, "op", 4361);
      if (W(rec, RI_PHASE) == 0 && W(rec, RI_ACC)) {
        // g's value f the accumulator.
        slot_set(SL, v);
        rec = si_top();
        Ref acc = W(rec, RI_ACC);
        W(rec, RI_ACC) = 0;
        slot_set(SR, acc);
        rec = si_top();
        W(rec, RI_PHASE) = 1;
        if (int act = op_apply_code(W(W(rec, RI_FN), 3))) return act;
        after_apply = true;
        continue;
      }
      W(rec, RI_ACC) = v;
      W(rec, RI_PHASE) = 0;
      W(rec, RI_K) -= 1;
    }
    const uint32_t cell = W(rec, RI_CELL);
    const int32_t k = static_cast<int32_t>(W(rec, RI_K));
    if (k < 0) {
      Ref acc = W(rec, RI_ACC);
      W(rec, RI_ACC) = 0;
      result_into_item(acc, W(rec, RI_RESULT), cell);
      rec = si_top();
      W(rec, RI_CELL) = cell + 1;
      W(rec, RI_K) = W(rec, RI_KLEN) - 1;
      if (cell + 1 >= W(rec, RI_COUNT)) break;
      continue;
    }
    const uint32_t R = W(rec, RI_R), K = W(rec, RI_KLEN), lone = W(rec, RI_LONE);
    const uint32_t i = cell / R, j = cell % R;
    slot_set(SL, array_item(W(rec, RI_LEFT), lone & 1 ? 0 : i * K + static_cast<uint32_t>(k)));
    rec = si_top();
    slot_set(SR, array_item(W(rec, RI_RIGHT), lone & 2 ? 0 : static_cast<uint32_t>(k) * R + j));
    rec = si_top();
    if (int act = op_apply_code(W(W(rec, RI_FN), 5))) return act;
    after_apply = true;
  }
  pflag_set(FLAG_RESULT_REQUIRED, W(si_top(), RI_REQUIRED) != 0);
  op_finish(0);
  return 0;
}

int op_inner() {
  if (!slotp(SLOT_LEFT)) TV_SIGNAL(EN_SYNTAX, 23, "op", 3695);
  open_arguments();
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  const uint32_t rl = pocket_rank(l), rr = pocket_rank(r);
  const uint64_t ln = pocket_count(l), rn = pocket_count(r);
  const uint64_t KL = rl ? W(l, 3 + rl - 1) : 1, KR = rr ? W(r, 3) : 1;
  uint64_t K;
  if (KL == KR) K = KL;
  else if (ln == 1) K = KR;
  else if (rn == 1) K = KL;
  else TV_SIGNAL(EN_LENGTH, 0, "op", 3704);
  const uint32_t zr = (rl ? rl - 1 : 0) + (rr ? rr - 1 : 0);
  if (zr > 15) TV_SIGNAL(EN_LIMIT, 46, "op", 3708);
  uint32_t shape[16];
  uint64_t L = 1, R = 1;
  for (uint32_t a = 0; a + 1 < rl; ++a) L *= (shape[a] = W(l, 3 + a));
  for (uint32_t a = 1; a < rr; ++a) R *= (shape[(rl ? rl - 1 : 0) + a - 1] = W(r, 3 + a));
  const uint32_t count = mul_checked(static_cast<uint32_t>(L), static_cast<uint32_t>(R));
  set_result_shape(zr, shape, count);
  const uint32_t f = operand_unwrap(W(curfn(), 3)), g = operand_unwrap(W(curfn(), 5));
  const bool nested = pocket_kind(l) == KIND_NESTED || pocket_kind(r) == KIND_NESTED;
  if (K == 0 && !nested) {
    reduce_identity(f);
    return 0;
  }
  if ((f == TOK_PLUS || f == TOK_AND || f == TOK_OR) && (g == TOK_MATCH || g == TOK_NOT_MATCH))
    if (int act = inner_match_rewrite(L, R, f, g)) return act;
  if (is_prim(f) && is_prim(g) && simple_pair()) {
    const uint32_t lt = pocket_etype(l), rt = pocket_etype(r);
    int done = 0;
    if (f == TOK_PLUS && g == TOK_TIMES) done = plus_times_select(static_cast<uint32_t>(L), static_cast<uint32_t>(K),
                                                                  static_cast<uint32_t>(R));
    else if (f == TOK_PLUS && (g == TOK_EQ || g == TOK_NE)) done = inner_count_eq(L, K, R, g);
    else if ((f == TOK_AND && g == TOK_EQ) || (f == TOK_OR && g == TOK_NE)) {
      const bool ne = g == TOK_NE;
      done = inner_eq_rows(K, ne);
      if (!done && rows_rewrite_pays(L, K, R)) return inner_rows_rewrite(ne);
      if (!done && KL == K && KR == K) done = inner_rows_eq_bytes(L, K, R, ne);
    }
    if (!done && rl <= 1 && rr <= 1 && lt != ET_FLOAT64 && rt != ET_FLOAT64 &&
        (f == TOK_PLUS || f == TOK_OR || f == TOK_AND) && g >= TOK_LT && g <= TOK_NE)
      done = count_compare(f, g);
    if (done) {
      op_finish(1);
      return 0;
    }
    const ScalarFnDescriptor* gd = scalar_descriptor_pick(g, lt, rt, 1);
    if (gd && typed_fits(*gd, lt, rt)) {
      const ScalarFnDescriptor* fd = scalar_descriptor_pick(f, gd->result_type, gd->result_type, 0);
      if (fd && scalar_inner(fd, gd)) {
        op_finish(1);
        return 0;
      }
    }
  }
  // The general loop. An empty result, or an empty argument, applies g to
  // the first items (prototypes of empty arguments) without f.
  if (count == 0 || ln == 0 || rn == 0) {
    K = 1;
    R = count ? count : 1;
  }
  LocalRoots res(1);
  res.set(0, array_alloc(ET_NESTED, zr, shape));
  Ref rec = frame_push_record(FC_PRODUCT, 13, 5);
  W(rec, RI_FN) = curfn();
  curfn() = 0;
  W(rec, RI_RESULT) = res.take(0);
  W(rec, RI_RIGHT) = slot_take(SR);
  W(rec, RI_LEFT) = slot_take(SL);
  W(rec, RI_CELL) = 0;
  W(rec, RI_K) = static_cast<uint32_t>(K - 1);
  W(rec, RI_KLEN) = static_cast<uint32_t>(K);
  W(rec, RI_R) = static_cast<uint32_t>(R);
  W(rec, RI_COUNT) = count ? count : 1;
  W(rec, RI_PHASE) = 0;
  W(rec, RI_LONE) = (ln <= 1 ? 1u : 0u) | (rn <= 1 ? 2u : 0u);
  W(rec, RI_REQUIRED) = pflag(FLAG_RESULT_REQUIRED);
  pflag_set(FLAG_RESULT_REQUIRED, true);
  return inner_loop(false);
}

}  // namespace

int op_product() {
  if (g_eng.op_stage) {
    // The record tells the two loops apart: the outer one holds four
    // references, the inner one five.
    return W(si_top(), 4) == 4 ? outer_loop(true) : inner_loop(true);
  }
  return W(curfn(), 3) == TOK_JOT ? op_outer() : op_inner();
}

bool product_item_step() {
  Ref rec = W(si_top(), 3);
  if (W(rec, 4) != 4) return false;  // the inner product's record
  uint32_t idx = W(rec, RO_INDEX);
  if (idx + 1 >= W(rec, RO_COUNT)) return false;  // the last item returns to the loop
  if (W(rec, RO_GATHER)) {
    gathered_store(slot_take(SZ), idx, RO_GATHER);  // may move every block
    rec = W(si_top(), 3);
  } else {
    result_into_item(slot_take(SZ), W(rec, RO_RESULT), idx);
  }
  W(rec, RO_INDEX) = ++idx;
  // The next items become ⍺ and ⍵ of the dfn on top; ⍺ changes only when
  // a row of the right argument begins again.
  const uint32_t rc = W(rec, RO_RCOUNT);
  if (idx % rc != 0 && W(si_top(), DFR_ALPHA)) {
  } else {
    frame_item_set(DFR_ALPHA, W(rec, RO_LEFT), idx / rc);
  }
  frame_item_set(DFR_OMEGA, W(W(si_top(), 3), RO_RIGHT), idx % rc);
  return true;
}

int outer_direct() {
  g_eng.op_code = FC_PRODUCT;
  g_eng.op_stage = 0;
  return op_outer();
}

}  // namespace tv
