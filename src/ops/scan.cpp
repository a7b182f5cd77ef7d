// Scan: f\ and f⍀. Item j of a line is x[0] f (x[1] f (... f x[j])). A
// scalar primitive runs typed: + × ⌈ ⌊ in one left-to-right pass over the
// data (int32 sums and products restart in float64 on overflow), Boolean
// arguments through the packed-bit scans, other associative functions a
// slice at a time through their descriptor, and the rest from the right
// over whole runs of the line. Anything else goes through the general loop,
// which applies the operand through the engine item by item, keeping its
// counters in its record on the SI.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include "ops/scan.h"

#include <climits>
#include <cstring>
#include <type_traits>
#include <vector>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "base/syserror.h"
#include "kernels/fpu.h"
#include "kernels/prefix.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "ops/reduce.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

constexpr uint32_t TOK_PLUS = 2, TOK_TIMES = 4, TOK_MAX = 6, TOK_MIN = 7, TOK_OR = 15, TOK_AND = 16, TOK_NOR = 17,
                   TOK_LT = 19, TOK_LE = 20, TOK_EQ = 21, TOK_NE = 24;

constexpr Ref SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

// ---- typed scans over the data ---------------------------------------------

// Running sums and products: int32 results accumulate in 64 bits and give up
// (restart one type wider) when one does not fit; float64 results are the
// left-to-right fold, an overflow left in the status for the check.
// True when an int32 sum or product did not fit.
template <class S, class Z, bool Times>
bool arith_lines(const S* x, Z* z, uint64_t N, uint64_t n, uint64_t q) {
  using Acc = std::conditional_t<std::is_same_v<Z, double>, double, int64_t>;
  uint64_t bad = 0;
  if constexpr (!Times && std::is_integral_v<S> && std::is_same_v<Z, double>) {
    // Integer items summed into float64: while no sum can pass 2^53 every
    // step of the fold is exact, so the sums are kept in 64-bit integers
    // (a one-cycle add) and the fold in doubles takes over only beyond.
    if (q == 1) {
      // int32 items: the vector kernel while the sums stay below 2^51.
      constexpr int64_t kExact = int64_t{1} << 53, kFast = int64_t{1} << 51, kStep = int64_t{1} << 31;
      for (uint64_t s = 0; s < N; s += n) {
        int64_t acc = 0;
        uint64_t j = s;
        while (j < s + n) {
          const uint64_t e = j + 4096 < s + n ? j + 4096 : s + n;
          const int64_t mag = acc < 0 ? -acc : acc;
          if (mag > kExact - 4096 * kStep) break;
          if constexpr (std::is_same_v<S, int32_t>) {
            if (mag <= kFast - 4096 * kStep) {
              acc = prefix_sum_i32_f64(x + j, z + j, static_cast<uint32_t>(e - j), acc);
              j = e;
              continue;
            }
          }
          for (; j < e; ++j) z[j] = static_cast<double>(acc += x[j]);
        }
        double f = static_cast<double>(acc);
        for (; j < s + n; ++j) z[j] = f += static_cast<double>(x[j]);
      }
      return false;
    }
  }
  if (q == 1) {
    for (uint64_t s = 0; s < N; s += n) {
      Acc acc = static_cast<Acc>(x[s]);
      z[s] = static_cast<Z>(acc);
      for (uint64_t j = s + 1; j < s + n; ++j) {
        if constexpr (Times) acc = static_cast<Acc>(static_cast<Z>(acc)) * static_cast<Acc>(x[j]);
        else acc += static_cast<Acc>(x[j]);
        z[j] = static_cast<Z>(acc);
        if constexpr (!std::is_same_v<Z, double>) bad |= static_cast<uint64_t>(acc != static_cast<Z>(acc));
      }
    }
  } else {
    const uint64_t nq = n * q;
    for (uint64_t s = 0; s < N; s += nq) {
      for (uint64_t c = s; c < s + q; ++c) z[c] = static_cast<Z>(x[c]);
      for (uint64_t i = s + q; i < s + nq; ++i) {
        Acc v;
        if constexpr (Times) v = static_cast<Acc>(z[i - q]) * static_cast<Acc>(x[i]);
        else v = static_cast<Acc>(z[i - q]) + static_cast<Acc>(x[i]);
        z[i] = static_cast<Z>(v);
        if constexpr (!std::is_same_v<Z, double>) bad |= static_cast<uint64_t>(v != static_cast<Z>(v));
      }
    }
  }
  return bad != 0;
}

template <class T, bool Max>
void extreme_lines(const T* x, T* z, uint64_t N, uint64_t n, uint64_t q) {
  auto pick = [](T a, T b) { return Max ? (b > a ? b : a) : (b < a ? b : a); };
  if (q == 1) {
    for (uint64_t s = 0; s < N; s += n) {
      T best = x[s];
      z[s] = best;
      for (uint64_t j = s + 1; j < s + n; ++j) z[j] = best = pick(best, x[j]);
    }
    return;
  }
  const uint64_t nq = n * q;
  for (uint64_t s = 0; s < N; s += nq) {
    for (uint64_t c = s; c < s + q; ++c) z[c] = x[c];
    for (uint64_t i = s + q; i < s + nq; ++i) z[i] = pick(z[i - q], x[i]);
  }
}

// The smallest and largest of n items, and 0.
template <class S>
void range_of(const S* x, uint64_t n, int32_t& lo, int32_t& hi) {
  S l = 0, h = 0;
  for (uint64_t k = 0; k < n; ++k) {
    l = x[k] < l ? x[k] : l;
    h = x[k] > h ? x[k] : h;
  }
  lo = l;
  hi = h;
}

// Running int32 sums of lines: a block whose sums cannot leave the int32
// range (judged from its smallest and largest items) stands as computed; any
// other block is checked item by item and gives up at once when a sum does
// not fit (true). int32 items are summed and measured in one pass (the
// sums wrap; a block found unsafe is summed again).
template <class S>
bool plus_lines(const S* x, int32_t* z, uint64_t N, uint64_t n) {
  constexpr uint64_t B = 2048;
  for (uint64_t s = 0; s < N; s += n) {
    int64_t acc = 0;
    for (uint64_t j = s; j < s + n; j += B) {
      const uint64_t e = j + B < s + n ? j + B : s + n;
      const int64_t m = static_cast<int64_t>(e - j);
      int32_t lo, hi, last = 0;
      if constexpr (std::is_same_v<S, int32_t>) {
        last = prefix_sum_i32(x + j, z + j, static_cast<uint32_t>(m), static_cast<int32_t>(acc), lo, hi);
      } else {
        range_of(x + j, e - j, lo, hi);
      }
      if (acc + m * hi <= INT32_MAX && acc + m * lo >= INT32_MIN) {
        if constexpr (std::is_same_v<S, int32_t>) {
          acc = last;
        } else {
          int32_t a = static_cast<int32_t>(acc);
          for (uint64_t k = j; k < e; ++k) z[k] = a += static_cast<int32_t>(x[k]);
          acc = a;
        }
        continue;
      }
      for (uint64_t k = j; k < e; ++k) {
        acc += x[k];
        if (acc != static_cast<int32_t>(acc)) return true;
        z[k] = static_cast<int32_t>(acc);
      }
    }
  }
  return false;
}

template <class S, class Z>
bool arith_by(uint32_t fn, const void* x, void* z, uint64_t N, uint64_t n, uint64_t q) {
  if constexpr (std::is_same_v<Z, int32_t>) {
    if (fn == TOK_PLUS && q == 1) return plus_lines(static_cast<const S*>(x), static_cast<int32_t*>(z), N, n);
  }
  if (fn == TOK_TIMES) return arith_lines<S, Z, true>(static_cast<const S*>(x), static_cast<Z*>(z), N, n, q);
  return arith_lines<S, Z, false>(static_cast<const S*>(x), static_cast<Z*>(z), N, n, q);
}

template <class T>
void extreme_by(uint32_t fn, const void* x, void* z, uint64_t N, uint64_t n, uint64_t q) {
  if (fn == TOK_MAX) extreme_lines<T, true>(static_cast<const T*>(x), static_cast<T*>(z), N, n, q);
  else extreme_lines<T, false>(static_cast<const T*>(x), static_cast<T*>(z), N, n, q);
}

// + × ⌈ ⌊ straight over the argument's data: DIRECT_NONE when the pair of
// function and types has no loop here, DIRECT_WIDER when an int32 result
// did not fit.
enum { DIRECT_NONE, DIRECT_DONE, DIRECT_WIDER };
int direct_scan(uint32_t fn, uint32_t et, uint32_t wt, const void* x, void* z, uint64_t N, uint64_t n,
                 uint64_t q) {
  if (fn == TOK_PLUS || fn == TOK_TIMES) {
    if (wt == ET_INT32) {
      switch (et) {
        case ET_INT8: return arith_by<int8_t, int32_t>(fn, x, z, N, n, q) ? DIRECT_WIDER : DIRECT_DONE;
        case ET_INT16: return arith_by<int16_t, int32_t>(fn, x, z, N, n, q) ? DIRECT_WIDER : DIRECT_DONE;
        case ET_INT32: return arith_by<int32_t, int32_t>(fn, x, z, N, n, q) ? DIRECT_WIDER : DIRECT_DONE;
        default: return DIRECT_NONE;
      }
    }
    if (wt == ET_FLOAT64) {
      switch (et) {
        case ET_INT8: return arith_by<int8_t, double>(fn, x, z, N, n, q) ? DIRECT_WIDER : DIRECT_DONE;
        case ET_INT16: return arith_by<int16_t, double>(fn, x, z, N, n, q) ? DIRECT_WIDER : DIRECT_DONE;
        case ET_INT32: return arith_by<int32_t, double>(fn, x, z, N, n, q) ? DIRECT_WIDER : DIRECT_DONE;
        case ET_FLOAT64: return arith_by<double, double>(fn, x, z, N, n, q) ? DIRECT_WIDER : DIRECT_DONE;
        default: return DIRECT_NONE;
      }
    }
    return DIRECT_NONE;
  }
  if ((fn == TOK_MAX || fn == TOK_MIN) && et == wt) {
    switch (et) {
      case ET_INT8: extreme_by<int8_t>(fn, x, z, N, n, q); return DIRECT_DONE;
      case ET_INT16: extreme_by<int16_t>(fn, x, z, N, n, q); return DIRECT_DONE;
      case ET_INT32: extreme_by<int32_t>(fn, x, z, N, n, q); return DIRECT_DONE;
      case ET_FLOAT64: extreme_by<double>(fn, x, z, N, n, q); return DIRECT_DONE;
      default: return DIRECT_NONE;
    }
  }
  return DIRECT_NONE;
}

// Through the descriptor's array kernel on data already in its type at z
// (a copy at xs). Linear: row j of each block is row j-1 f row j. Otherwise
// from the right: for i from n-2 down to 0 every later item j of the line
// becomes x[i] f item j, so item j has met x[j-1] ... x[0] in that order.
// The status of every call together (the floating flags of all, the first
// fault).
KernelStatus descriptor_scan(const ScalarFnDescriptor& d, bool linear, const uint8_t* xs, uint8_t* z, uint64_t N,
                             uint64_t n, uint64_t q) {
  const uint32_t b = et_bytes(d.arg_type);
  const uint64_t nq = n * q;
  std::vector<uint8_t> tmp((linear || q > 1 ? q : n) * b + 16);
  ScalarEnv env;
  scalar_env_load(d, env);
  KernelStatus all;
  auto run = [&](const void* l, bool la, uint8_t* r, uint64_t count) {
    ScalarArgs a{l, r, tmp.data(), static_cast<uint32_t>(count), la, true, &env};
    all = kernel_status_merge(all, run_kernel(d.kernel, a, d.check != nullptr));
    std::memcpy(r, tmp.data(), count * b);
    return all.fault == KernelFault::none;
  };
  for (uint64_t s = 0; s < N; s += nq) {
    if (linear) {
      for (uint64_t j = 1; j < n; ++j)
        if (!run(z + (s + (j - 1) * q) * b, true, z + (s + j * q) * b, q)) return all;
      continue;
    }
    for (uint64_t i = n - 1; i-- > 0;) {
      if (q == 1) {
        if (!run(xs + (s + i) * b, false, z + (s + i + 1) * b, n - i - 1)) return all;
        continue;
      }
      for (uint64_t j = i + 1; j < n; ++j)
        if (!run(xs + (s + i * q) * b, true, z + (s + j * q) * b, q)) return all;
    }
  }
  return all;
}

// The truth table of a Boolean descriptor (bit 2x+y is x f y).
uint32_t truth_table(const ScalarFnDescriptor& d) {
  const uint8_t l = 0x30, r = 0x50;  // x: 0 0 1 1, y: 0 1 0 1
  uint8_t z[8] = {};
  const ScalarEnv env;
  ScalarArgs a{&l, &r, z, 4, true, true, &env};
  (void)d.kernel(a);  // Boolean kernels do not fail
  uint32_t t = 0;
  for (uint32_t k = 0; k < 4; ++k) t |= ((z[0] >> (7 - k)) & 1u) << k;
  return d.negate ? t ^ 0xF : t;
}

// Boolean argument: the packed-bit scans. False when the function has no
// Boolean form (its values are not all Boolean).
bool boolean_scan(uint32_t fn, const ScalarFnDescriptor& d, uint64_t N, uint64_t n, uint64_t q) {
  const uint64_t S = n * q;
  switch (fn) {
    case TOK_PLUS: bool_scan_count(N, q, S); return true;
    case TOK_OR: case TOK_MAX: bool_scan_or(N, q, S); return true;
    case TOK_AND: case TOK_TIMES: case TOK_MIN: bool_scan_and(N, q, S); return true;
    case TOK_LT: bool_scan_first(N, q, S); return true;
    case TOK_LE: bool_scan_le(N, q, S); return true;
    case TOK_EQ: bool_scan_xnor(N, q, S); return true;
    case TOK_NE: bool_scan_xor(N, q, S); return true;
    default: break;
  }
  if (d.arg_type != ET_BOOLEAN || d.result_type != ET_BOOLEAN) return false;
  bool_scan_maps(truth_table(d), N, q, S);
  return true;
}

// False (nothing in the result slot) when the scan must be rerun with the
// next descriptor.
bool numeric_scan(uint32_t fn, const ScalarFnDescriptor& d, uint64_t N, uint64_t n, uint64_t q) {
  Ref p = slotp(SLOT_RIGHT);
  const uint32_t et = pocket_etype(p), wt = d.arg_type;
  slot_set(SZ, array_alloc(wt, pocket_rank(p), pocket_shape(p)));
  acc_rec(ACC_RESULT)->count = static_cast<int32_t>(N);
  const void* x = at<void>(pocket_data(slotp(SLOT_RIGHT)));
  void* z = at<void>(pocket_data(slotp(SLOT_RESULT)));
  if (d.check) fpu_clear();
  KernelStatus st;
  const int direct = direct_scan(fn, et, wt, x, z, N, n, q);
  if (direct == DIRECT_WIDER) st = kernel_wider();
  if (d.check) st.fp = static_cast<uint8_t>(fpu_test_clear());
  if (direct == DIRECT_NONE) {
    const bool linear = fn == TOK_PLUS || fn == TOK_TIMES || fn == TOK_MAX || fn == TOK_MIN || fn == TOK_OR ||
                        fn == TOK_AND;
    if (kElementTypes[wt].bytes == 0 || wt == ET_NESTED) syserror(6113);
    scalar_convert(et, x, wt, z, static_cast<uint32_t>(N));
    std::vector<uint8_t> xs;
    if (!linear) xs.assign(static_cast<const uint8_t*>(z), static_cast<const uint8_t*>(z) + N * et_bytes(wt));
    st = descriptor_scan(d, linear, xs.data(), static_cast<uint8_t*>(z), N, n, q);
  }
  if (st.fault == KernelFault::none && (!d.check || !d.check(st.fp))) return true;
  slot_release(SZ);
  if (st.fault == KernelFault::error) kernel_raise(st);
  return false;
}

// The typed road; false when it does not apply (nothing changed but the
// argument squeezed).
bool scan_typed(uint32_t fn, uint64_t N, uint64_t n, uint64_t q) {
  if (is_pocket_ref(fn) || fn < TOK_PLUS || fn > TOK_NE) return false;
  Ref p = slotp(SLOT_RIGHT);
  uint32_t et = pocket_etype(p);
  const ScalarFnDescriptor* d = scalar_descriptor_pick(fn, et, et, 0);
  if (!d) return false;
  if (fn >= TOK_NOR && et != ET_BOOLEAN) {
    // Comparisons scan typed only on Booleans: values that are all 0 or 1
    // are squeezed to bits first.
    if (!pocket_squeeze(slotp(SLOT_RIGHT)) || pocket_etype(slotp(SLOT_RIGHT)) != ET_BOOLEAN) return false;
    et = ET_BOOLEAN;
    d = scalar_descriptor_pick(fn, et, et, 0);
    if (!d) return false;
  }
  if (kElementTypes[et].flags & ETF_CHAR) TV_SIGNAL(EN_DOMAIN, 0, "op", 1816);
  if (et == ET_BOOLEAN && boolean_scan(fn, *d, N, n, q)) return true;
  // Partial results are fed back: the descriptor must keep its type.
  while (d->arg_type != d->result_type &&
         kElementTypes[d->arg_type].promotion < kElementTypes[d->result_type].promotion)
    ++d;
  if (d->result_type == ET_BOOLEAN || d->arg_type == ET_NESTED) return false;
  while (!numeric_scan(fn, *d, N, n, q)) {
    if (!d->overflow_retry) syserror(6112);
    do ++d;
    while (d->arg_type != d->result_type);
  }
  return true;
}

}  // namespace

int op_scan(int axis, uint32_t operand) {
  if (g_eng.op_stage) return line_fold_resume();
  if (!operand && slash_array_operand(g_eng.op_code == FC_SCAN, 1)) return 0;
  Ref p = slotp(SLOT_RIGHT);
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_SELECTIVE) TV_SIGNAL(EN_SYNTAX, 0, "op", 1771);
  if (slotp(SLOT_LEFT)) TV_SIGNAL(EN_SYNTAX, 24, "op", 1774);
  const uint32_t k = axis < 0 ? read_single_axis(g_eng.op_code == FC_SCAN) : static_cast<uint32_t>(axis);
  if (is_ns_value(slotp(SLOT_RIGHT))) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    op_finish(1);
    return 0;
  }
  const bool explicit_operand = operand != 0;
  if (!operand) operand = W(curfn(), 3);
  const uint32_t fn = operand_unwrap(operand);
  {
    LocalAccessor a;
    acc_open(a.ref(), SR, 0);  // fetches special values
    slot_accessor(SR) = 0;
  }
  p = slotp(SLOT_RIGHT);
  const uint32_t r = pocket_rank(p);
  const uint64_t N = pocket_count(p);
  const uint64_t n = r ? W(p, 3 + k) : 1;
  if (N < 2 || n == 1) {
    // Nothing to combine: the operand is not called.
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    op_finish(1);
    return 0;
  }
  uint64_t q = 1;
  for (uint32_t i = k + 1; i < r; ++i) q *= W(p, 3 + i);
  if (pocket_kind(p) == KIND_SIMPLE && scan_typed(fn, N, n, q)) {
    op_finish(1);
    return 0;
  }
  // An explicit immediate operand is kept in the loop's record; references
  // are reached through the derived function.
  p = slotp(SLOT_RIGHT);
  return line_fold_start(LineFold::scan, N, n, q, r, pocket_shape(p),
                         explicit_operand && !is_pocket_ref(operand) ? operand : 0);
}

void scan_direct() {
  g_eng.op_code = FC_SCAN;
  g_eng.op_stage = 0;
  if (int rc = op_scan(-1, 0)) engine_resume(rc);
}

}  // namespace tv
