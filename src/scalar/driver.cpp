// The monadic and dyadic drivers of the scalar functions: pervasion into
// nested arguments, conformability and scalar extension, the descriptor
// choice, bulk conversion of the arguments, the restart one type wider, and
// the post-checks.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "base/error.h"
#include "base/config.h"
#include "base/syserror.h"
#include "kernels/fpu.h"
#include "kernels/intmatrix.h"
#include "ws/decimal.h"
#include "scalar/pair.h"
#include "scalar/scalar.h"
#include "scalar/scalar_internal.h"
#include "struct/structural.h"
#include "threads/parallel.h"
#include "ws/accessor.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

bool (*g_nsref_scalar)(uint32_t fn, bool dyadic) = nullptr;


bool g_scalar_fast_path = true;  // declared in scalar/pair.h and scalar/scalar.h

void scalar_env_load(const ScalarFnDescriptor& d, ScalarEnv& env) {
  env = ScalarEnv{};
  if (d.tolerant) {
    env.ct = quad_ct();
    quad_dct(env.dct);
    if (quad_fr() == 1287) {
      Dec128 v;
      std::memcpy(&v, env.dct, 16);
      env.ct = dec_to_double(v);
    }
  }
  if (d.divides) env.div = quad_div();
}

KernelStatus run_kernel(ScalarKernel k, const ScalarArgs& a, bool read_fp) {
  if (!read_fp) return k(a);
  fpu_clear();
  KernelStatus s = k(a);
  // Decimal kernels put their own status among the flags.
  s.fp = static_cast<uint8_t>(s.fp | fpu_test_clear());
  return s;
}

void kernel_raise(const KernelStatus& s) { signal_error_at(s.en, s.msgno, s.oserr, s.file, s.line); }

namespace {

constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);
// Converted copies of the arguments live in these work slots while a kernel runs.
constexpr Ref SCONV[2] = {sys_slot(SLOT_WORK0), sys_slot(SLOT_WORK0 + 1)};
// Records on the frame chain while a driver walks nested arguments.
constexpr uint32_t REC_SCALAR_MONADIC = 120, REC_SCALAR_DYADIC = 121;

AccessorRec* accL() { return acc_rec(ACC_LEFT); }
AccessorRec* accR() { return acc_rec(ACC_RIGHT); }
AccessorRec* accZ() { return acc_rec(ACC_RESULT); }

void release_conversions() {
  for (Ref s : SCONV)
    if (slot_pocket(s)) slot_release(s);
}

struct ConversionGuard {
  ~ConversionGuard() { release_conversions(); }
};

// One operand of a kernel. A deferred one is an array converted block by
// block as the kernel runs (see run_blocks).
struct Operand {
  bool array = false;
  bool converted = false;
  bool deferred = false;
  alignas(16) uint8_t value[16] = {};
};

// n elements of the accessor's array converted to type t at dst: typed
// loops for the common widenings and for packing integers and doubles that
// hold only 0 and 1 into bits; every other pair goes element by element
// through the accessor, which raises the conversion errors.
template <class S, class D>
void widen(D* d, const S* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<D>(s[i]);
}
template <class D>
void widen_bits(D* d, const uint8_t* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<D>((s[i >> 3] >> (7 - (i & 7))) & 1);
}
template <class S>
void pack(uint8_t* d, const S* s, uint32_t n) {
  uint32_t bad = 0;
  for (uint32_t i = 0; i < n; i += 8) {
    uint32_t byte = 0;
    for (uint32_t k = 0; k < 8 && i + k < n; ++k) {
      S v = s[i + k];
      bad |= !(v == 0 || v == 1);
      byte |= static_cast<uint32_t>(v == 1) << (7 - k);
    }
    d[i >> 3] = static_cast<uint8_t>(byte);
  }
  if (bad) TV_SIGNAL(EN_DOMAIN, 0, "template", 827);
}

void convert(void* dst, uint32_t t, AccessorRec* a, uint32_t n) {
  const uint32_t st = static_cast<uint32_t>(a->type);
  const void* src = at<void>(a->data);
  auto s8 = static_cast<const int8_t*>(src);
  auto s16 = static_cast<const int16_t*>(src);
  auto s32 = static_cast<const int32_t*>(src);
  auto bits = static_cast<const uint8_t*>(src);
  switch (t) {
    case ET_BOOLEAN:
      switch (st) {
        case ET_INT8: return pack(static_cast<uint8_t*>(dst), s8, n);
        case ET_INT16: return pack(static_cast<uint8_t*>(dst), s16, n);
        case ET_INT32: return pack(static_cast<uint8_t*>(dst), s32, n);
        case ET_FLOAT64: return pack(static_cast<uint8_t*>(dst), static_cast<const double*>(src), n);
        default: break;
      }
      break;
    case ET_INT16:
      if (st == ET_BOOLEAN) return widen_bits(static_cast<int16_t*>(dst), bits, n);
      if (st == ET_INT8) return widen(static_cast<int16_t*>(dst), s8, n);
      break;
    case ET_INT32:
      if (st == ET_BOOLEAN) return widen_bits(static_cast<int32_t*>(dst), bits, n);
      if (st == ET_INT8) return widen(static_cast<int32_t*>(dst), s8, n);
      if (st == ET_INT16) return widen(static_cast<int32_t*>(dst), s16, n);
      break;
    case ET_FLOAT64:
      if (st == ET_BOOLEAN) return widen_bits(static_cast<double*>(dst), bits, n);
      if (st == ET_INT8) return widen(static_cast<double*>(dst), s8, n);
      if (st == ET_INT16) return widen(static_cast<double*>(dst), s16, n);
      if (st == ET_INT32) return widen(static_cast<double*>(dst), s32, n);
      break;
    case ET_INT8:
      if (st == ET_BOOLEAN) return widen_bits(static_cast<int8_t*>(dst), bits, n);
      break;
    case ET_WCHAR16:
      if (st == ET_CHAR8 || st == ET_WCHAR8) return widen(static_cast<uint16_t*>(dst), static_cast<const uint8_t*>(src), n);
      break;
    case ET_WCHAR32:
      if (st == ET_CHAR8 || st == ET_WCHAR8) return widen(static_cast<uint32_t*>(dst), static_cast<const uint8_t*>(src), n);
      if (st == ET_WCHAR16) return widen(static_cast<uint32_t*>(dst), static_cast<const uint16_t*>(src), n);
      break;
    default: break;
  }
  // Element by element through the accessor (its reading routine converts
  // and checks). Nothing here allocates.
  uint8_t* d = static_cast<uint8_t*>(dst);
  if (t == ET_BOOLEAN) {
    std::memset(d, 0, (static_cast<size_t>(n) + 7) >> 3);
    for (uint32_t i = 0; i < n; ++i) {
      acc_next(a);
      if (a->value[0] & 0xFF) d[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
    }
    return;
  }
  const uint32_t bytes = kElementTypes[t].bytes;
  for (uint32_t i = 0; i < n; ++i) {
    acc_next(a);
    std::memcpy(d + static_cast<size_t>(i) * bytes, a->value, bytes);
  }
}

// A conversion that only widens numbers (it cannot fail) and has a typed
// loop in convert.
bool plain_widening(uint32_t from, uint32_t to) {
  switch (to) {
    case ET_INT16: return from == ET_BOOLEAN || from == ET_INT8;
    case ET_INT32: return from >= ET_BOOLEAN && from <= ET_INT16;
    case ET_FLOAT64: return from >= ET_BOOLEAN && from <= ET_INT32;
    default: return false;
  }
}

// Prepares an argument for a kernel of argument type t: a one-element
// argument is read into op.value; an array of another type is converted in
// bulk into a work slot, or, when `defer` allows and the conversion only
// widens, left to be converted block by block as the kernel runs.
void prepare(Operand& op, Ref acc, Ref slot, uint32_t t, int32_t errinfo, uint32_t which, bool defer = false) {
  AccessorRec* a = acc_rec(acc);
  uint32_t n = static_cast<uint32_t>(a->count);
  op = Operand{};
  if (n == 0) return;
  if (n == 1) {
    acc_want(acc, slot, static_cast<int32_t>(t), errinfo);
    a = acc_rec(acc);
    std::memcpy(op.value, a->value, 16);
    if (t == ET_BOOLEAN) op.value[0] = (a->value[0] & 0xFF) ? 0xFF : 0x00;
    return;
  }
  op.array = true;
  if (static_cast<uint32_t>(a->type) == t) return;
  const Ref p = slot_pocket(slot);
  if (defer && plain_widening(static_cast<uint32_t>(a->type), t) && is_pocket_ref(p) &&
      pocket_kind(p) == KIND_SIMPLE && pocket_etype(p) == static_cast<uint32_t>(a->type)) {
    op.deferred = true;
    acc_want(acc, slot, static_cast<int32_t>(t), errinfo);
    return;
  }
  data_bytes(t, n);
  op.converted = true;
  slot_set(SCONV[which], pocket_alloc(t, 1, n));
  acc_want(acc, slot, static_cast<int32_t>(t), errinfo);
  convert(at<void>(pocket_data(slot_pocket(SCONV[which]))), t, acc_rec(acc), n);
}

const void* operand_data(const Operand& op, Ref slot, uint32_t which) {
  if (!op.array || op.deferred) return op.value;
  return at<void>(pocket_data(slot_pocket(op.converted ? SCONV[which] : slot)));
}

// Where element `off` of data of type t starts (off a multiple of 8).
inline size_t element_offset(uint32_t t, uint32_t off) {
  return t == ET_BOOLEAN ? off >> 3 : static_cast<size_t>(off) * kElementTypes[t].bytes;
}

// Elements [off, off + n) of the simple array in a slot widened to type t
// at dst.
void convert_block(void* dst, uint32_t t, Ref slot, uint32_t off, uint32_t n) {
  const Ref p = slot_pocket(slot);
  const uint32_t st = pocket_etype(p);
  const uint8_t* src = at<uint8_t>(pocket_data(p)) + element_offset(st, off);
  auto widen_to = [&](auto* d) {
    switch (st) {
      case ET_BOOLEAN: return widen_bits(d, src, n);
      case ET_INT8: return widen(d, reinterpret_cast<const int8_t*>(src), n);
      case ET_INT16: return widen(d, reinterpret_cast<const int16_t*>(src), n);
      default: return widen(d, reinterpret_cast<const int32_t*>(src), n);
    }
  };
  switch (t) {
    case ET_INT16: return widen_to(static_cast<int16_t*>(dst));
    case ET_INT32: return widen_to(static_cast<int32_t*>(dst));
    default: return widen_to(static_cast<double*>(dst));
  }
}

// Elements per block when an operand is widened as the kernel runs: the
// blocks stay in the first-level cache, and no copy the size of the
// argument is made.
constexpr uint32_t kConvertBlock = 1024;

// The kernel run block by block over a call with a deferred operand; the
// status of the first block that faults, or of the whole with the flags of
// every block.
KernelStatus run_blocks(const ScalarFnDescriptor& d, const ScalarArgs& a, const Operand& lo, const Operand& ro) {
  alignas(64) uint8_t lbuf[kConvertBlock * 8], rbuf[kConvertBlock * 8];
  const uint32_t t = d.arg_type;
  uint8_t fp = 0;
  for (uint32_t off = 0; off < a.count; off += kConvertBlock) {
    const uint32_t m = a.count - off < kConvertBlock ? a.count - off : kConvertBlock;
    ScalarArgs b = a;
    b.count = m;
    b.result = static_cast<uint8_t*>(a.result) + element_offset(d.result_type, off);
    if (lo.deferred) {
      convert_block(lbuf, t, SL, off, m);
      b.left = lbuf;
    } else if (lo.array) {
      b.left = static_cast<const uint8_t*>(a.left) + element_offset(t, off);
    }
    if (ro.deferred) {
      convert_block(rbuf, t, SR, off, m);
      b.right = rbuf;
    } else if (ro.array) {
      b.right = static_cast<const uint8_t*>(a.right) + element_offset(t, off);
    }
    KernelStatus st = run_kernel(d.kernel, b, d.check != nullptr);
    if (st.fault != KernelFault::none) {
      st.at += off;
      return st;
    }
    fp = static_cast<uint8_t>(fp | st.fp);
  }
  KernelStatus st;
  st.fp = fp;
  return st;
}

// A kernel call, split over worker threads when both operands are long
// arrays and the descriptor's kernel may be split.
KernelStatus run_call(const ScalarFnDescriptor& d, const ScalarArgs& a) {
  const bool fp = d.check != nullptr;
  if (d.split && a.left_array && a.right_array && g_max_threads > 1 &&
      a.count >= static_cast<uint32_t>(d.split == SPLIT_COSTLY ? g_min_parallel : g_min_parallel_simple)) {
    auto bits = [](uint32_t t) { return static_cast<uint8_t>(1u << kElementTypes[t].log2_bits); };
    const ParallelTask t{d.kernel, a, bits(d.arg_type), bits(d.arg_type), bits(d.result_type), fp};
    return parallel_run(t, g_max_threads);
  }
  return run_kernel(d.kernel, a, fp);
}

// Runs descriptor d; the result accessor holds the result's rank, count and
// shape. False when the call must be rerun with the next descriptor (the
// result slot is then empty).
bool run_descriptor(const ScalarFnDescriptor& d, bool dyadic) {
  ConversionGuard guard;
  ScalarEnv env;
  scalar_env_load(d, env);
  AccessorRec* z = accZ();
  const uint32_t n = static_cast<uint32_t>(z->count);
  const uint32_t rank = static_cast<uint32_t>(z->rank);
  uint32_t shape[15];
  std::memcpy(shape, z->shape, 4 * rank);
  Operand lo, ro;
  // The all-zero kernels of nested argument type read nothing. A long call
  // that would not be split over threads widens its arguments block by block.
  if (n != 0 && d.arg_type != ET_NESTED) {
    const bool split = d.split && dyadic && accL()->count > 1 && accR()->count > 1 && g_max_threads > 1 &&
                       n >= static_cast<uint32_t>(d.split == SPLIT_COSTLY ? g_min_parallel : g_min_parallel_simple);
    const bool defer = n > kConvertBlock && !split;
    if (dyadic) prepare(lo, ACC_LEFT, SL, d.arg_type, 0, 0, defer);
    prepare(ro, ACC_RIGHT, SR, d.arg_type, dyadic ? 0 : d.errinfo, 1, defer);
  }
  const bool boolean = d.result_type == ET_BOOLEAN;
  if (rank == 0 && boolean && dyadic) {
    // A scalar Boolean: one of the shared scalars, nothing allocated.
    uint8_t byte = 0;
    ScalarArgs a{operand_data(lo, SL, 0), operand_data(ro, SR, 1), &byte, 1, false, false, &env};
    const KernelStatus st = d.kernel(a);
    if (st.fault == KernelFault::error) kernel_raise(st);
    if (st.fault == KernelFault::wider) return false;
    uint8_t bit = static_cast<uint8_t>((byte >> 7) ^ (d.negate ? 1 : 0)) & 1;
    Ref s = bit ? shared_one() : shared_zero();
    pocket_ref(s);
    slot_set(SZ, s);
    return true;
  }
  data_bytes(d.result_type, n);
  slot_set(SZ, array_alloc(d.result_type, rank, shape));
  if (n == 0) return true;
  ScalarArgs a{dyadic ? operand_data(lo, SL, 0) : nullptr, operand_data(ro, SR, 1),
               at<void>(pocket_data(slot_pocket(SZ))), n, lo.array, ro.array, &env};
  if (!dyadic) a.right_array = true;
  const KernelStatus st = lo.deferred || ro.deferred ? run_blocks(d, a, lo, ro) : run_call(d, a);
  if (st.fault == KernelFault::error) {
    slot_release(SZ);
    kernel_raise(st);
  }
  if (st.fault == KernelFault::none) {
    if (d.negate) result_bits_not(a.result, n);
    if (!d.check || !d.check(st.fp)) return true;
  }
  slot_release(SZ);
  return false;
}

uint32_t wider_type(uint32_t lt, uint32_t rt) {
  return kElementTypes[lt].promotion > kElementTypes[rt].promotion ? lt : rt;
}

// The simple case of a dyadic call: both accessors open and conformed.
void dyadic_simple(uint32_t fn) {
  ScalarFnTables t = scalar_tables();
  const ScalarFnRow& row = t.dyadic_rows[fn];
  if (row.last_desc == 0 && fn != 0) TV_SIGNAL(EN_NONCE, 0, "arith", 150);
  int di = -1;
  if (row.precheck) {
    int r = row.precheck(fn);
    if (r == 1) return;
    if (r > 1) di = row.last_desc - r;
    acc_open(ACC_LEFT, SL, 0);
    acc_open(ACC_RIGHT, SR, 0);
  }
  if (di < 0)
    di = row.type_map[wider_type(static_cast<uint32_t>(accL()->type), static_cast<uint32_t>(accR()->type))];
  while (!run_descriptor(t.dyadic[di], true)) {
    // Only a descriptor with a wider successor may give up.
    if (!t.dyadic[di].overflow_retry) syserror(4101);
    ++di;
  }
}

void monadic_simple(uint32_t fn) {
  ScalarFnTables t = scalar_tables();
  const ScalarFnRow& row = t.monadic_rows[fn];
  if (row.last_desc == 0 && fn != 0) TV_SIGNAL(EN_NONCE, 0, "arith", 151);
  int di = -1;
  if (row.precheck) {
    int r = row.precheck(fn);
    if (r == 1) return;
    if (r > 1) di = row.last_desc - r;
    acc_open(ACC_RIGHT, SR, 0);
  }
  AccessorRec* a = accR();
  AccessorRec* z = accZ();
  z->count = a->count;
  z->rank = a->rank;
  std::memcpy(z->shape, a->shape, 4 * static_cast<uint32_t>(a->rank));
  if (di < 0) di = row.type_map[a->type];
  while (!run_descriptor(t.monadic[di], false)) {
    if (!t.monadic[di].overflow_retry) syserror(4102);
    ++di;
  }
}


Ref take_slot(Ref s) {
  Ref p = slot_pocket(s);
  slot_pocket(s) = 0;
  slot_interior(s) = 0;
  slot_accessor(s) = 0;
  return p;
}

// Frame words: 5 left, 6 right, 7 result (references); 8 index, 9 item
// count, 10 the function code to restore.
enum : uint32_t { FW_LEFT = 5, FW_RIGHT = 6, FW_RESULT = 7, FW_INDEX = 8, FW_COUNT = 9, FW_FN = 10 };

void fetch_items(Ref f, bool dyadic) {
  uint32_t i = W(f, FW_INDEX);
  if (dyadic) {
    Ref it = array_item(W(f, FW_LEFT), i);
    slot_set(SL, it);
    f = sysw(SW_SI_TOP);
  }
  Ref it = array_item(W(f, FW_RIGHT), i);
  slot_set(SR, it);
}

// Opens a walk over nested arguments (already moved from nothing: they are
// still in their slots). The result accessor holds the conformed shape.
void walk_open(uint32_t& fn, bool dyadic) {
  AccessorRec* z = accZ();
  uint32_t n = static_cast<uint32_t>(z->count);
  uint32_t rank = static_cast<uint32_t>(z->rank);
  uint32_t shape[15];
  std::memcpy(shape, z->shape, 4 * rank);
  Ref f = frame_push_record(dyadic ? REC_SCALAR_DYADIC : REC_SCALAR_MONADIC, 6, 3);
  if (dyadic) W(f, FW_LEFT) = take_slot(SL);
  W(f, FW_RIGHT) = take_slot(SR);
  Ref r = array_alloc(ET_NESTED, rank, shape);
  std::memset(at<uint32_t>(pocket_data(r)), 0, 4ull * (n ? n : 1));
  f = sysw(SW_SI_TOP);
  W(f, FW_RESULT) = r;
  W(f, FW_INDEX) = 0;
  W(f, FW_FN) = fn;
  if (n == 0) {
    // The prototype of an empty result comes from the prototype function,
    // except for conjugate, which keeps its own.
    W(f, FW_COUNT) = 1;
    if (!(fn == 2 && !dyadic)) fn = 0;
  } else {
    W(f, FW_COUNT) = n;
  }
  fetch_items(f, dyadic);
}

constexpr uint32_t TW_NSREF = 0x50F5, TW_NAMESPACE = 0x58D5;
bool is_nsref(Ref s) {
  Ref p = slot_pocket(s);
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_RECORD) return false;
  uint32_t tw = type_word(p) & 0xFFFF;
  return tw == TW_NSREF || tw == TW_NAMESPACE;
}

// A namespace reference on either side: = and ≠ compare identities (a
// reference never equals a number or a character); every other function is
// DOMAIN ERROR. Returns true when the result is in place.
bool nsref_dyadic(uint32_t fn) {
  const bool lref = is_nsref(SL), rref = is_nsref(SR);
  if (!lref && !rref) return false;
  if (g_nsref_scalar && g_nsref_scalar(fn, true)) return true;
  if (fn != 21 && fn != 24 && fn != 0) TV_SIGNAL(EN_DOMAIN, 0, "arith", 166);
  if (lref && rref) {
    bool same = slot_pocket(SL) == slot_pocket(SR);
    Ref s = (same == (fn == 21)) ? shared_one() : shared_zero();
    pocket_ref(s);
    slot_set(SZ, s);
    return true;
  }
  Ref other = lref ? SR : SL;
  Ref p = slot_pocket(other);
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_SIMPLE) TV_SIGNAL(EN_NONCE, 0, "arith", 167);
  AccessorRec* z = accZ();
  z->count = static_cast<int32_t>(pocket_count(p));
  z->rank = static_cast<int32_t>(pocket_rank(p));
  std::memcpy(z->shape, pocket_shape(p), 4 * pocket_rank(p));
  fill_boolean(fn == 24);
  return true;
}

bool pocket_is_nested(Ref s) {
  Ref p = slot_pocket(s);
  return is_pocket_ref(p) && pocket_kind(p) == KIND_NESTED;
}


int walk(uint32_t fn, bool dyadic) {
  // Frames this call pushed (a count, not a reference: frames move).
  uint32_t depth = 0;
  try {
    for (;;) {
      if (dyadic && nsref_dyadic(fn)) {
        // done: the result is in place
      } else if (dyadic) {
        acc_open(ACC_LEFT, SL, 0);
        acc_open(ACC_RIGHT, SR, 0);
        scalar_conform();
        if (pocket_is_nested(SL) || pocket_is_nested(SR)) {
          walk_open(fn, true);
          ++depth;
          continue;
        }
        dyadic_simple(fn);
      } else if (g_nsref_scalar && is_nsref(SR) && g_nsref_scalar(fn, false)) {
        // done: a .NET operator's result is in place
      } else {
        acc_open(ACC_RIGHT, SR, 0);
        if (pocket_is_nested(SR)) {
          AccessorRec* a = accR();
          AccessorRec* z = accZ();
          z->count = a->count;
          z->rank = a->rank;
          std::memcpy(z->shape, a->shape, 4 * static_cast<uint32_t>(a->rank));
          walk_open(fn, false);
          ++depth;
          continue;
        }
        monadic_simple(fn);
      }
      // Hand the item result to the walks it belongs to.
      for (;;) {
        if (depth == 0) return 0;
        Ref item = take_slot(SZ);
        if (dyadic) slot_release(SL);
        slot_release(SR);
        Ref f = sysw(SW_SI_TOP);
        uint32_t i = W(f, FW_INDEX);
        W(pocket_data(W(f, FW_RESULT)), i) = item;
        W(f, FW_INDEX) = ++i;
        if (i < W(f, FW_COUNT)) {
          fetch_items(f, dyadic);
          break;
        }
        fn = W(f, FW_FN);
        Ref r = W(f, FW_RESULT);
        W(f, FW_RESULT) = 0;
        // The arguments go back to their slots, as the caller handed them.
        if (dyadic) {
          slot_set(SL, W(f, FW_LEFT));
          W(f, FW_LEFT) = 0;
        }
        slot_set(SR, W(f, FW_RIGHT));
        W(f, FW_RIGHT) = 0;
        slot_set(SZ, r);
        frame_pop();
        --depth;
        if (dyadic && (fn == 21 || fn == 24)) nested_to_simple(SZ);
      }
    }
  } catch (...) {
    // The error path may already have cut the SI back past the walk's frames:
    // pop only those still on top.
    for (; depth; --depth) {
      Ref top = sysw(SW_SI_TOP);
      uint32_t t = is_pocket_ref(top) ? type_word(top) : 0;
      if (tw_kind(t) != KIND_RECORD || tw_record_class(t) != SI_RECORD ||
          (tw_record_code(t) != REC_SCALAR_MONADIC && tw_record_code(t) != REC_SCALAR_DYADIC))
        break;
      frame_pop();
    }
    throw;
  }
}

}  // namespace

namespace {
int small_dyadic(uint32_t fn);
int int_scalar_pair(uint32_t fn);
}  // namespace

void scalar_conform() {
  AccessorRec* l = accL();
  AccessorRec* r = accR();
  const AccessorRec* src;
  if (l->count == 1) {
    src = r->count != 1 ? r : (l->rank > r->rank ? l : r);
  } else if (r->count == 1) {
    src = l;
  } else {
    if (l->rank != r->rank) TV_SIGNAL(EN_RANK, 0, "arith", 94);
    for (int32_t k = 0; k < l->rank; ++k)
      if (l->shape[k] != r->shape[k]) TV_SIGNAL(EN_LENGTH, 0, "arith", 96);
    src = l;
  }
  AccessorRec* z = accZ();
  z->count = src->count;
  z->rank = src->rank;
  std::memcpy(z->shape, src->shape, 4 * static_cast<uint32_t>(src->rank));
}

int scalar_monadic_fn(uint32_t fn) {
  scalar_tables_current();
  return walk(fn, false);
}
int scalar_dyadic_fn(uint32_t fn) {
  // Two integer scalars need no tables (their path reads no ⎕FR).
  if (int_scalar_pair(fn)) return 0;
  scalar_tables_current();
  if (g_scalar_fast_path && small_dyadic(fn)) return 0;
  return walk(fn, true);
}
int scalar_monadic() { return scalar_monadic_fn(sysw(SW_CURFN)); }
int scalar_dyadic() {
  if (axis_given()) {
    scalar_dyadic_axis(0, nullptr);
    return 0;
  }
  return scalar_dyadic_fn(sysw(SW_CURFN));
}

// ---- tables --------------------------------------------------------------

[[gnu::cold]] void build_scalar_index(ScalarFnRow* rows, uint32_t nrows, ScalarFnDescriptor* desc, uint32_t ndesc) {
  uint32_t left = ndesc;
  for (uint32_t f = nrows; f-- > 0;) {
    ScalarFnRow& row = rows[f];
    if (row.last_desc == 0) continue;
    uint32_t L = left - 1;
    row.last_desc = static_cast<int32_t>(L);
    for (uint32_t t = 0; t < ET_COUNT; ++t) row.type_map[t] = static_cast<uint8_t>(L);
    bool fill = true;
    for (;;) {
      uint32_t i = --left;
      ScalarFnDescriptor& d = desc[i];
      const ElementTypeInfo& at = kElementTypes[d.arg_type];
      if (d.arg_type != ET_NESTED && fill) {
        for (uint32_t t = 0; t < ET_COUNT; ++t)
          if (kElementTypes[t].promotion <= at.promotion &&
              (kElementTypes[t].flags & ETF_CHAR) == (at.flags & ETF_CHAR))
            row.type_map[t] = static_cast<uint8_t>(i);
      }
      if (d.fill == 0) fill = false;
      uint8_t more = d.code_byte;
      d.code_byte = static_cast<uint8_t>(f);
      if (!more) break;
    }
  }
}

namespace {

const ScalarFnTables* binary_set() {
  static const ScalarFnTables t = scalar_tables_binary();
  return &t;
}
const ScalarFnTables* decimal_set() {
  static const ScalarFnTables t = scalar_tables_decimal();
  return &t;
}

// ---- the small-value path ---------------------------------------------------
//
// Two simple numeric arguments that are scalars or short vectors go straight
// to the descriptor's kernel: no accessors, no conversion pockets, the
// operands converted on the stack, a scalar result from the shared scalars.
// Anything unusual (an error, a floating-point flag, a narrowing conversion,
// a disagreement of shapes) leaves the arguments as they were for the
// general path, which then does exactly what it always does.

constexpr uint32_t kSmallMax = 8;

struct SmallArg {
  uint32_t type, rank, n;
  alignas(8) uint8_t raw[8 * kSmallMax];
};

// A copy of at most 8 * kSmallMax bytes: a scalar's 1, 2, 4 or 8 bytes by
// one move (a copy of a length the compiler cannot see becomes a string
// move, which takes tens of cycles to start).
inline void copy_small(void* d, const void* s, uint32_t bytes) {
  switch (bytes) {
    case 1: std::memcpy(d, s, 1); break;
    case 2: std::memcpy(d, s, 2); break;
    case 4: std::memcpy(d, s, 4); break;
    case 8: std::memcpy(d, s, 8); break;
    default: std::memcpy(d, s, bytes); break;
  }
}

// A simple numeric scalar or vector of at most kSmallMax elements.
bool small_arg(Ref p, SmallArg& a) {
  if (!is_pocket_ref(p)) return false;
  const uint32_t tw = type_word(p);
  if (tw_kind(tw) != KIND_SIMPLE || tw_rank(tw) > 1) return false;
  a.type = tw_etype(tw);
  if (a.type < ET_BOOLEAN || a.type > ET_FLOAT64) return false;
  a.rank = tw_rank(tw);
  a.n = a.rank ? W(p, 3) : 1;
  if (a.n == 0 || a.n > kSmallMax) return false;
  const uint32_t bytes = a.type == ET_BOOLEAN ? (a.n + 7) / 8 : a.n * kElementTypes[a.type].bytes;
  copy_small(a.raw, at<void>(pocket_data(p)), bytes);
  return true;
}

template <class T>
double small_get(const uint8_t* raw, uint32_t i) {
  T v;
  std::memcpy(&v, raw + sizeof(T) * i, sizeof(T));
  return static_cast<double>(v);
}

double small_value(const SmallArg& a, uint32_t i) {
  switch (a.type) {
    case ET_BOOLEAN: return (a.raw[i >> 3] >> (7 - (i & 7))) & 1;
    case ET_INT8: return small_get<int8_t>(a.raw, i);
    case ET_INT16: return small_get<int16_t>(a.raw, i);
    case ET_INT32: return small_get<int32_t>(a.raw, i);
    default: return small_get<double>(a.raw, i);
  }
}

// The operand of a kernel of argument type t, as prepare() makes it: one
// element as a single value (a Boolean one as a byte of 0 or all ones),
// more as an array. False for a conversion to a narrower type.
bool small_operand(const SmallArg& a, uint32_t t, uint8_t* out) {
  if (t == a.type) {
    if (a.n == 1 && t == ET_BOOLEAN) {
      out[0] = (a.raw[0] & 0x80) ? 0xFF : 0x00;
      return true;
    }
    copy_small(out, a.raw, t == ET_BOOLEAN ? (a.n + 7) / 8 : a.n * kElementTypes[t].bytes);
    return true;
  }
  if (t < a.type || t > ET_FLOAT64 || t == ET_BOOLEAN) return false;
  for (uint32_t i = 0; i < a.n; ++i) {
    const double v = small_value(a, i);
    switch (t) {
      case ET_INT8: { int8_t x = static_cast<int8_t>(v); std::memcpy(out + i, &x, 1); break; }
      case ET_INT16: { int16_t x = static_cast<int16_t>(v); std::memcpy(out + 2 * i, &x, 2); break; }
      case ET_INT32: { int32_t x = static_cast<int32_t>(v); std::memcpy(out + 4 * i, &x, 4); break; }
      default: std::memcpy(out + 8 * i, &v, 8); break;
    }
  }
  return true;
}

// The result of a small call into the result slot, of the type the general
// path gives it: a Boolean scalar is a shared one, an int8 scalar comes from
// the small-integer cache (whose scalars are int8).
int small_result(uint32_t rt, uint32_t rank, uint32_t n, const uint8_t* z) {
  Ref v;
  if (rank == 0) {
    switch (rt) {
      case ET_BOOLEAN: v = (z[0] & 0x80) ? shared_one() : shared_zero(); pocket_ref(v); break;
      case ET_INT8: v = scalar_int(static_cast<int8_t>(z[0])); break;
      case ET_INT16: case ET_INT32: case ET_FLOAT64:
        v = pocket_alloc(rt, 0, 1);
        W(v, 3) = 0;  // the data word's unused half
        copy_small(at<void>(pocket_data(v)), z, kElementTypes[rt].bytes);
        break;
      default: return 0;
    }
  } else {
    if (rt < ET_BOOLEAN || rt > ET_FLOAT64) return 0;
    v = pocket_alloc(rt, 1, n);
    std::memcpy(at<void>(pocket_data(v)), z, rt == ET_BOOLEAN ? (n + 7) / 8 : n * kElementTypes[rt].bytes);
  }
  slot_set(SZ, v);
  return 1;
}

// The function codes whose prechecks only shortcut what their kernels give.
constexpr bool small_fn(uint32_t fn) {
  return (fn >= 2 && fn <= 7) || fn == 10 || (fn >= 15 && fn <= 24);
}

// Two simple integer scalars (Boolean to int32) under + - × or a
// comparison: the result straight from their values (scalar/pair.h). 1
// when the result is in the result slot.
int int_scalar_pair(uint32_t fn) {
  pair_detail::Outcome r;
  if (!pair_detail::int_pair(fn, slot_pocket(SL), slot_pocket(SR), r)) return 0;
  if (r.shared) {
    slot_set(SZ, r.shared);
    return 1;
  }
  const Ref rp = slot_pocket(SR);
  Ref z;
  if (W(rp, 1) == 1 && tw_etype(type_word(rp)) >= ET_INT16) {
    z = rp;
    ++W(z, 1);
    W(z, 2) = array_type_word(r.zt, 0);
    W(z, 3) = r.word;
  } else {
    z = pair_detail::int_pocket_cold(r.zt, r.word);
  }
  slot_set(SZ, z);
  return 1;
}

}  // namespace

// + - × of two integer scalars: the value is found once in 64 bits, then
// given the type the kernels would give it. The types those kernels and
// descriptors would try in turn, widening on overflow, are worked out once
// per function and pair of argument types by following them without
// running them; a route through a real result or a check ends the list,
// and such a call is left to the kernels. The kernel variants share their
// cells' result types, so one table serves them all.
namespace pair_detail {

uint32_t g_int_routes[3][ET_INT32 + 1][ET_INT32 + 1];

[[gnu::noinline, gnu::cold]] uint32_t make_int_route(uint32_t fn, uint32_t lt, uint32_t rt) {
  uint32_t types[3] = {}, k = 0;
  if (lt >= ET_INT8 && rt >= ET_INT8) {
    for (uint32_t attempt = 0; attempt < 2; ++attempt) {
      const IntKernelCell c = int_kernel_lookup(fn, FORM_VV, attempt, lt, rt);
      if (!c.kernel) continue;
      if (c.result_type < ET_INT8 || c.result_type > ET_INT32) break;
      types[k++] = c.result_type;
    }
  } else {
    const ScalarFnTables& t = *binary_set();
    const ScalarFnRow& row = t.dyadic_rows[fn];
    if (row.last_desc != 0)
      for (int di = row.type_map[wider_type(lt, rt)]; k < 3; ++di) {
        const ScalarFnDescriptor& d = t.dyadic[di];
        if (d.arg_type < ET_INT8 || d.arg_type > ET_INT32 || d.result_type < ET_INT8 || d.result_type > ET_INT32 ||
            d.negate || d.check)
          break;
        types[k++] = d.result_type;
        if (!d.overflow_retry) break;
      }
  }
  // By the narrowest type that holds the value: the first of the route at
  // least as wide (the route's types widen one after another).
  uint32_t route = 1u << 31;
  for (uint32_t need = ET_INT8; need <= ET_INT32; ++need)
    for (uint32_t i = 0; i < k; ++i)
      if (types[i] >= need) {
        route |= types[i] << (8 * (need - ET_INT8));
        break;
      }
  g_int_routes[fn - 2][lt][rt] = route;
  return route;
}

[[gnu::noinline, gnu::cold]] Ref scalar_int_cold(int32_t v) { return scalar_int(v); }

[[gnu::noinline]] Ref int_pocket_cold(uint32_t zt, uint32_t word) {
  Ref z = slot_pocket(SL);
  if (W(z, 1) == 1 && tw_etype(type_word(z)) >= ET_INT16) {
    ++W(z, 1);
  } else if (const Ref b = free_list_pop(4)) {
    z = b;  // an integer scalar's four words, straight from their list
    W(z, 1) = 1;
  } else {
    z = pocket_alloc(zt, 0, 1);
  }
  W(z, 2) = array_type_word(zt, 0);
  W(z, 3) = word;
  return z;
}

[[gnu::noinline]] void release_cold(Ref p) { pocket_release(p); }

}  // namespace pair_detail

namespace {

// A float64 scalar with a float64 or int8 to int32 scalar under + - ×:
// the value the kernels give, in a new float64 scalar. 0 (nothing done)
// where the value is not a normal finite number: the general path decides a
// zero's sign, an overflow's error and what a subnormal becomes.
int float_scalar_pair(uint32_t fn, Ref lp, Ref rp) {
  if (fn < 2 || fn > 4 || !is_pocket_ref(lp) || !is_pocket_ref(rp)) return 0;
  const uint32_t lw = type_word(lp), rw = type_word(rp);
  if ((lw & 0xFF) != KIND_SIMPLE || (rw & 0xFF) != KIND_SIMPLE) return 0;  // simple scalars
  const uint32_t lt = tw_etype(lw), rt = tw_etype(rw);
  if ((lt != ET_FLOAT64 && rt != ET_FLOAT64) || lt < ET_INT8 || lt > ET_FLOAT64 || rt < ET_INT8 || rt > ET_FLOAT64)
    return 0;
  auto value = [](Ref p, uint32_t t) -> double {
    if (t != ET_FLOAT64) return pair_detail::int_value(W(p, 3), t);
    double x;
    std::memcpy(&x, at<double>(pocket_data(p)), sizeof x);
    return x;
  };
  const double a = value(lp, lt), b = value(rp, rt);
  const double z = fn == 2 ? a + b : fn == 3 ? a - b : a * b;
  if (!(std::fabs(z) >= DBL_MIN && std::fabs(z) <= DBL_MAX)) return 0;
  const Ref v = pocket_alloc(ET_FLOAT64, 0, 1);
  std::memcpy(at<double>(pocket_data(v)), &z, sizeof z);
  slot_set(SZ, v);
  return 1;
}

// 1 when the result is in the result slot, 0 when the general path must run.
int small_dyadic(uint32_t fn) {
  if (!small_fn(fn) || g_eng.active_fr == 1287) return 0;
  const Ref lp = slot_pocket(SL), rp = slot_pocket(SR);
  if (float_scalar_pair(fn, lp, rp)) return 1;
  SmallArg l, r;
  if (!small_arg(lp, l) || !small_arg(rp, r)) return 0;
  // Conformability as scalar_conform decides it; a disagreement is the
  // general path's error.
  const SmallArg* src;
  if (l.n == 1) src = r.n != 1 ? &r : (l.rank > r.rank ? &l : &r);
  else if (r.n == 1) src = &l;
  else if (l.rank == r.rank && l.n == r.n) src = &l;
  else return 0;
  const uint32_t n = src->n, rank = src->rank;
  // ∨ and ∧ of numbers squeeze their arguments first (GCD and LCM then run
  // on the narrowest types): only Boolean ones come here.
  if ((fn == 15 || fn == 16) && (l.type != ET_BOOLEAN || r.type != ET_BOOLEAN)) return 0;
  if (fn <= 4 && l.type >= ET_INT8 && r.type >= ET_INT8) {
    // + - × of integers and reals: the kernels of the fast array path, so
    // that the result has the type that path gives it.
    const uint32_t form = l.n == 1 && r.n != 1 ? FORM_SV : r.n == 1 && l.n != 1 ? FORM_VS : FORM_VV;
    for (uint32_t attempt = 0; attempt < 2; ++attempt) {
      const IntKernelCell c = int_kernel_lookup(fn, form, attempt, l.type, r.type);
      if (!c.kernel) continue;
      alignas(16) uint8_t z[8 * kSmallMax] = {};
      if (c.kernel(n, l.raw, r.raw, z) == 0) return small_result(c.result_type, rank, n, z);
    }
    return 0;
  }
  const ScalarFnTables& t = scalar_tables();
  const ScalarFnRow& row = t.dyadic_rows[fn];
  if (row.last_desc == 0) return 0;
  int di = row.type_map[wider_type(l.type, r.type)];
  for (;;) {
    const ScalarFnDescriptor& d = t.dyadic[di];
    if (d.arg_type < ET_BOOLEAN || d.arg_type > ET_FLOAT64) return 0;
    alignas(16) uint8_t lo[8 * kSmallMax], ro[8 * kSmallMax];
    if (!small_operand(l, d.arg_type, lo) || !small_operand(r, d.arg_type, ro)) return 0;
    ScalarEnv env;
    scalar_env_load(d, env);
    alignas(16) uint8_t z[8 * kSmallMax] = {};
    const ScalarArgs a{lo, ro, z, n, l.n > 1, r.n > 1, &env};
    const KernelStatus st = run_kernel(d.kernel, a, d.check != nullptr);
    if (st.fault == KernelFault::wider) {
      if (!d.overflow_retry) return 0;
      ++di;
      continue;
    }
    if (st.fault != KernelFault::none || (d.check && st.fp)) return 0;
    if (d.negate) result_bits_not(z, n);
    return small_result(d.result_type, rank, n, z);
  }
}

}  // namespace

const ScalarFnTables& scalar_tables_current() {
  const int32_t fr = quad_fr();
  if (fr != g_eng.active_fr) set_fr_tables(fr);
  return scalar_tables();
}

void set_fr_tables(int32_t fr) {
  g_eng.active_fr = fr;
  if (fr == 645) g_eng.fr_tables = binary_set();
  else if (fr == 1287) g_eng.fr_tables = decimal_set();
}

[[gnu::cold]] void scalar_tables_init() {
  static bool indexed = false;
  if (!indexed) {
    if (!scalar_tables_fill()) TV_SIGNAL(EN_INTERNAL, 0, "arith", 1);
    for (ScalarFnTables t : {scalar_tables_binary(), scalar_tables_decimal()}) {
      build_scalar_index(t.dyadic_rows, DYADIC_ROWS, t.dyadic, scalar_desc_count(t.dyadic));
      build_scalar_index(t.monadic_rows, MONADIC_ROWS, t.monadic, scalar_desc_count(t.monadic));
    }
    indexed = true;
    g_eng.fr_tables = binary_set();
  }
  fpu_clear();
  for (int c = 2; c <= 12; ++c) g_prim_dyadic[c] = scalar_dyadic;
  for (int c = 15; c <= 24; ++c) g_prim_dyadic[c] = scalar_dyadic;
  for (int c = 2; c <= 12; ++c) g_prim_monadic[c] = scalar_monadic;
  g_prim_monadic[14] = scalar_monadic;
  g_prim_dyadic[45] = prim_decode;
  g_prim_dyadic[46] = prim_encode;
}

// ---- helpers ---------------------------------------------------------------

void acc_want_both(int32_t kind) {
  if (accZ()->count == 0) return;
  acc_want(ACC_LEFT, SL, kind, 0);
  acc_want(ACC_RIGHT, SR, kind, 0);
}

uint32_t data_bytes(uint32_t type, uint32_t count) {
  const uint64_t b = type == ET_BOOLEAN ? (static_cast<uint64_t>(count) + 7) >> 3
                                        : static_cast<uint64_t>(count) * kElementTypes[type].bytes;
  if (b > 0xFFFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "arith", 506);
  return static_cast<uint32_t>(b);
}

void result_bits_not(void* data, uint32_t count) {
  uint32_t* w = static_cast<uint32_t*>(data);
  for (uint32_t i = 0, n = (count + 31) / 32; i < n; ++i) w[i] = ~w[i];
}

int fill_boolean(int v) {
  AccessorRec* z = accZ();
  if (z->rank == 0) {
    Ref s = v ? shared_one() : shared_zero();
    pocket_ref(s);
    slot_set(SZ, s);
    return 1;
  }
  z->type = ET_BOOLEAN;
  z->kind = ET_BOOLEAN;
  acc_result_alloc();
  z = accZ();
  std::memset(at<void>(z->data), v ? 0xFF : 0x00, (static_cast<size_t>(z->count) + 7) >> 3);
  slot_accessor(SZ) = 0;
  return 1;
}

// ---- fast path of + - x ------------------------------------------------------

int int_kernel_fast(uint32_t fn) {
  if (!g_scalar_fast_path) return 0;
  const bool dec = quad_fr() == 1287;
  Ref lp = slot_pocket(SL), rp = slot_pocket(SR);
  if (pocket_kind(lp) != KIND_SIMPLE || pocket_kind(rp) != KIND_SIMPLE) return 0;
  uint32_t lt = pocket_etype(lp), rt = pocket_etype(rp);
  if (lt < ET_INT8 || lt > ET_FLOAT64 || rt < ET_INT8 || rt > ET_FLOAT64) return 0;
  uint32_t ln = pocket_count(lp), rn = pocket_count(rp);
  uint32_t form;
  Ref src;
  if (ln == 1 && rn != 1) form = FORM_SV, src = rp;
  else if (rn == 1 && ln != 1) form = FORM_VS, src = lp;
  else form = FORM_VV, src = pocket_rank(lp) >= pocket_rank(rp) ? lp : rp;
  // Long two-array calls go to the descriptor path, which splits them.
  if (form == FORM_VV && g_max_threads > 1 && ln >= static_cast<uint32_t>(g_min_parallel_simple)) return 0;
  const bool from_left = src == lp;
  for (uint32_t attempt = 0; attempt < 2; ++attempt) {
    IntKernelCell c = int_kernel_lookup(fn, form, attempt, lt, rt);
    if (c.result_type == ET_FLOAT64 && dec) {
      if (slot_pocket(SZ)) slot_release(SZ);
      return 0;
    }
    if (!c.kernel) continue;
    Ref s = from_left ? slot_pocket(SL) : slot_pocket(SR);
    uint32_t rank = pocket_rank(s);
    uint32_t shape[15];
    std::memcpy(shape, pocket_shape(s), 4 * rank);
    slot_set(SZ, array_alloc(c.result_type, rank, shape));
    Ref z = slot_pocket(SZ);
    uint32_t n = pocket_count(z);
    if (c.kernel(n, at<void>(pocket_data(slot_pocket(SL))), at<void>(pocket_data(slot_pocket(SR))),
                 at<void>(pocket_data(z))) == 0)
      return 1;
    slot_release(SZ);
  }
  TV_SIGNAL(EN_DOMAIN, 0, "arith_su", 399);
}

// ---- checks ------------------------------------------------------------------

void check_finite_doubles(uint32_t count, const double* d) {
  for (uint32_t i = 0; i < count; ++i)
    if (!std::isfinite(d[i])) TV_SIGNAL(EN_DOMAIN, 0, "arith_su", 4151);
}

void check_finite_decimals(uint32_t count, const void* d) {
  const Dec128* p = static_cast<const Dec128*>(d);
  for (uint32_t i = 0; i < count; ++i)
    if (!dec_is_finite(p[i])) TV_SIGNAL(EN_DOMAIN, 0, "arith_su", 4160);
}

void check_finite_array(Ref p, uint32_t count) {
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_SIMPLE) return;
  switch (pocket_etype(p)) {
    case ET_FLOAT64: check_finite_doubles(count, at<double>(pocket_data(p))); break;
    case ET_CMPX: check_finite_doubles(2 * count, at<double>(pocket_data(p))); break;
    case ET_DECF_DPD: check_finite_decimals(count, at<void>(pocket_data(p))); break;
    default: break;
  }
}

namespace {
void scan_result() { check_finite_array(slot_pocket(SZ), static_cast<uint32_t>(accZ()->count)); }
}  // namespace

bool check_fp_domain(uint32_t fp) {
  if (fp) TV_SIGNAL(EN_DOMAIN, 0, "nans", 11);
  return false;
}
bool check_fp_restart(uint32_t fp) { return fp != 0; }
bool check_fp_finite(uint32_t fp) {
  if (fp) scan_result();
  return false;
}
bool check_fp_finite_squeeze(uint32_t fp) {
  check_fp_finite(fp);
  pocket_squeeze(slot_pocket(SZ));
  return false;
}
// The decimal kernels report the decimal status among the flags.
bool check_dec_restart(uint32_t fp) { return fp != 0; }
bool check_dec_domain(uint32_t fp) {
  if (fp) TV_SIGNAL(EN_DOMAIN, 0, "nans", 49);
  return false;
}
bool check_dec_finite(uint32_t fp) {
  if (fp) scan_result();
  return false;
}
bool check_dec_finite_always(uint32_t) {
  scan_result();
  return false;
}
bool check_dec_finite_squeeze(uint32_t) {
  scan_result();
  pocket_squeeze(slot_pocket(SZ));
  return false;
}

}  // namespace tv
