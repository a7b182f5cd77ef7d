// The kernels of the scalar functions on raw data, and the two table sets
// (⎕FR 645 and ⎕FR 1287) that name them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "base/error.h"
#include "kernels/fpu.h"
#include "kernels/i32.h"
#include "kernels/tfloor.h"
#include "ops/reduce.h"
#include "scalar/kernels_impl.h"
#include "scalar/scalar.h"
#include "scalar/scalar_internal.h"
#include "ws/util.h"

namespace tv {

using namespace sk;

namespace {

// ---- arithmetic whose element operations live in other layers ----------

KernelStatus k_nonce(const ScalarArgs&) { return kernel_error(EN_NONCE, 0, "arith", 900); }

// ---- + - x ---------------------------------------------------------------

struct Add { template <class T> T operator()(T a, T b) const { return a + b; } };
struct Sub { template <class T> T operator()(T a, T b) const { return a - b; } };
struct Mul { template <class T> T operator()(T a, T b) const { return a * b; } };

// Both arguments are converted to Z before Op runs, so the wider type carries the result. The
// largest int8 product, ¯128×¯128 = 16384, fits int16, and ¯32768×¯32768 = 1073741824 fits int32.
// From int32 to double sums and differences are exact, while products beyond 2*53 may round.
template <class A, class Z, class Op>
KernelStatus k_wide(const ScalarArgs& a) {
  ew<A, A, Z>(a, [](A x, A y) { return Op()(static_cast<Z>(x), static_cast<Z>(y)); });
  return {};
}

// The int32 forms: an overflow anywhere sends the call one type wider.
KernelStatus overflowed(bool bad) { return bad ? kernel_wider() : KernelStatus{}; }
// With two single arguments the operation runs once and its result is copied count times. Both
// first elements are read before count is looked at, so each argument must hold an element even
// when count is 0, and an overflow is then reported too.
KernelStatus fill_ss(bool (*f)(int32_t, int32_t, int32_t*), const ScalarArgs& a) {
  const int32_t x = static_cast<const int32_t*>(a.left)[0], y = static_cast<const int32_t*>(a.right)[0];
  int32_t w = 0;
  if (f(x, y, &w)) return kernel_wider();
  int32_t* z = static_cast<int32_t*>(a.result);
  for (uint32_t i = 0; i < a.count; ++i) z[i] = w;
  return {};
}
// The vector helpers return true on overflow, which overflowed() turns into a request for the next
// descriptor. That one adds in double: 2147483647+1 comes out as 2147483648.
KernelStatus k_add_i32(const ScalarArgs& a) {
  auto l = static_cast<const int32_t*>(a.left), r = static_cast<const int32_t*>(a.right);
  auto z = static_cast<int32_t*>(a.result);
  if (a.left_array && a.right_array) return overflowed(add_i32_vv(a.count, l, r, z));
  if (a.right_array) return overflowed(add_i32_sv(a.count, l[0], r, z));
  // Addition commutes, so the array-scalar case reuses the scalar-vector helper with the arguments
  // swapped.
  if (a.left_array) return overflowed(add_i32_sv(a.count, r[0], l, z));
  return fill_ss(add_i32_ss, a);
}
KernelStatus k_sub_i32(const ScalarArgs& a) {
  auto l = static_cast<const int32_t*>(a.left), r = static_cast<const int32_t*>(a.right);
  auto z = static_cast<int32_t*>(a.result);
  if (a.left_array && a.right_array) return overflowed(sub_i32_vv(a.count, l, r, z));
  if (a.right_array) return overflowed(sub_i32_sv(a.count, l[0], r, z));
  // Subtraction does not commute, so this case needs its own helper; swapping the arguments as
  // addition does would give the negated result.
  if (a.left_array) return overflowed(sub_i32_vs(a.count, l, r[0], z));
  return fill_ss(sub_i32_ss, a);
}
KernelStatus k_mul_i32(const ScalarArgs& a) {
  auto l = static_cast<const int32_t*>(a.left), r = static_cast<const int32_t*>(a.right);
  auto z = static_cast<int32_t*>(a.result);
  if (a.left_array && a.right_array) return overflowed(mul_i32_vv(a.count, l, r, z));
  if (a.right_array) return overflowed(mul_i32_sv(a.count, l[0], r, z));
  if (a.left_array) return overflowed(mul_i32_sv(a.count, r[0], l, z));
  return fill_ss(mul_i32_ss, a);
}

// ---- Boolean functions -----------------------------------------------------

template <class Op>
KernelStatus k_bits(const ScalarArgs& a) {
  bitop(a, Op());
  return {};
}
struct BitOr { uint64_t operator()(uint64_t x, uint64_t y) const { return x | y; } };
struct BitAnd { uint64_t operator()(uint64_t x, uint64_t y) const { return x & y; } };
struct BitXor { uint64_t operator()(uint64_t x, uint64_t y) const { return x ^ y; } };
struct BitEq { uint64_t operator()(uint64_t x, uint64_t y) const { return ~(x ^ y); } };
// On bits x≤y fails only for x=1, y=0, and ~x | y is 0 exactly there. The operators work on 64
// pairs at a time, so they must stay purely bitwise.
struct BitLe { uint64_t operator()(uint64_t x, uint64_t y) const { return ~x | y; } };
struct BitGe { uint64_t operator()(uint64_t x, uint64_t y) const { return x | ~y; } };
constexpr ScalarKernel k_or = k_bits<BitOr>, k_and = k_bits<BitAnd>, k_xor = k_bits<BitXor>,
                       k_eq_bool = k_bits<BitEq>, k_le_bool = k_bits<BitLe>, k_ge_bool = k_bits<BitGe>;
// Prototype and the comparison of arguments of different kinds: all zeros.
KernelStatus k_zero_bits(const ScalarArgs& a) {
  // Results are packed eight to a byte and rounded up: 9 elements clear 2 bytes. Widening count to
  // size_t first keeps the +7 from wrapping for counts near the uint32 limit.
  std::memset(a.result, 0, (static_cast<size_t>(a.count) + 7) >> 3);
  return {};
}

// ---- comparisons -----------------------------------------------------------

template <class T> KernelStatus k_le(const ScalarArgs& a) { ewb<T>(a, [](T x, T y) { return x <= y; }); return {}; }
template <class T> KernelStatus k_ge(const ScalarArgs& a) { ewb<T>(a, [](T x, T y) { return x >= y; }); return {}; }
template <class T> KernelStatus k_eq(const ScalarArgs& a) { ewb<T>(a, [](T x, T y) { return x == y; }); return {}; }
template <int Op>
KernelStatus k_cmp_i32(const ScalarArgs& a) {
  cmp_i32_bits(Op, a.count, static_cast<const int32_t*>(a.left), a.left_array,
               static_cast<const int32_t*>(a.right), a.right_array, static_cast<uint8_t*>(a.result));
  return {};
}
// The Op numbers select ≤, ≥ and = in that order, for int32 here and for float64 below. There are
// no kernels for <, > and ≠ on these types: the table takes the opposite comparison and adds flag
// N.
constexpr ScalarKernel k_le_i32 = k_cmp_i32<0>, k_ge_i32 = k_cmp_i32<1>, k_eq_i32 = k_cmp_i32<2>;
template <int Op>
KernelStatus k_cmp_f64(const ScalarArgs& a) {
  cmp_f64_bits(Op, a.count, static_cast<const double*>(a.left), a.left_array,
               static_cast<const double*>(a.right), a.right_array, a.env->ct,
               static_cast<uint8_t*>(a.result));
  return {};
}
constexpr ScalarKernel k_le_f64 = k_cmp_f64<0>, k_ge_f64 = k_cmp_f64<1>, k_eq_f64 = k_cmp_f64<2>;

// ---- maximum and minimum ---------------------------------------------------

template <class T> KernelStatus k_max(const ScalarArgs& a) { ew<T, T, T>(a, [](T x, T y) { return x > y ? x : y; }); return {}; }
template <class T> KernelStatus k_min(const ScalarArgs& a) { ew<T, T, T>(a, [](T x, T y) { return x < y ? x : y; }); return {}; }

// ---- integer residue -------------------------------------------------------

template <class T>
KernelStatus k_residue(const ScalarArgs& a) {
  ew<T, T, T>(a, [](T m, T b) -> T {
    // The answer for ¯1 must be given before the % below, because INT32_MIN % ¯1 overflows. The
    // zero modulus is likewise taken out before it could divide.
    if (m == 1 || m == -1) return 0;
    if (m == 0) return b;
    T d = static_cast<T>(b % m);
    // An exact multiple has to leave here, or the sign test below would add m to it: 5 with ¯10
    // would give 5 instead of 0.
    if (d == 0) return 0;
    // C++ gives the remainder the sign of b, while the residue takes the sign of m. So m=5, b=¯3
    // has d=¯3 and yields 5+¯3 = 2, and m=¯5, b=3 yields ¯2. The signs differ whenever m is added,
    // so the sum cannot overflow.
    return static_cast<T>((m < 0) != (b < 0) ? m + d : d);
  });
  return {};
}

// ---- division ----------------------------------------------------------------

constexpr double ZERO_BOUND = 1e-14;

// Exact quotients only: a remainder (or INT_MIN÷¯1) reruns in float64.
KernelStatus k_div_i32(const ScalarArgs& a) {
  const int32_t* l = static_cast<const int32_t*>(a.left);
  const int32_t* r = static_cast<const int32_t*>(a.right);
  int32_t* z = static_cast<int32_t*>(a.result);
  const int32_t div = a.env->div;
  for (uint32_t i = 0; i < a.count; ++i) {
    int32_t x = a.left_array ? l[i] : l[0], y = a.right_array ? r[i] : r[0];
    if (y == 0) {
      // A nonzero div setting turns every zero divide into 0, including 0÷0. Otherwise 0÷0 is 1,
      // and any other dividend ends the call with an error that carries the element's index.
      if (div) z[i] = 0;
      else if (x == 0) z[i] = 1;
      else return kernel_error(EN_DOMAIN, 1, "arith_su", 652, i);
      continue;
    }
    // The INT32_MIN÷¯1 test comes first so that short-circuiting keeps x % y from overflowing. 6÷3
    // stays here as 2, but 7÷2 has remainder 1 and sends the call to the float64 descriptor, even
    // if earlier elements divided exactly.
    if ((y == -1 && x == INT32_MIN) || x % y) return kernel_wider(i);
    z[i] = x / y;
  }
  return {};
}

// First attempt: divide blindly; check_fp_restart reruns the call with the
// careful kernel when the flags show a zero divide, invalid or overflow.
KernelStatus k_div_f64(const ScalarArgs& a) {
  ew<double, double, double>(a, [](double x, double y) { return x / y; });
  return {};
}

// The zero-divisor rule for a quotient x÷y that is not finite. Only a
// divisor that is 0 says "Divide by zero": any other is an overflow
// (1E308÷1E¯10, ÷4.9E¯324).
double zero_divisor_rule(double x, double y, int32_t div, bool reciprocal, KernelStatus& s) {
  // A divisor clearly away from zero can only have overflowed, so the div setting and the 0÷0 rule
  // do not apply to it.
  if (std::fabs(y) > ZERO_BOUND) {
    s = kernel_error(EN_DOMAIN, 0, "arith_su", 3346);
    return 0;
  }
  // The division has already raised floating flags. They are cleared because 0 or 1 may now be
  // returned as a valid result, and the descriptor's later check would otherwise see a fault.
  fpu_clear();
  if (div) return 0;
  // A dividend within the bound counts as 0 here, so 0÷0 gives 1. The reciprocal form skips this,
  // its dividend being the constant 1.
  if (!reciprocal && std::fabs(x) <= ZERO_BOUND) return 1;
  s = kernel_error(EN_DOMAIN, y == 0 ? 1 : 0, "arith_su", 3354);
  return 0;
}

KernelStatus k_div_f64_careful(const ScalarArgs& a) {
  const int32_t div = a.env->div;
  return ew_checked<double, double, double>(a, [div](double x, double y, KernelStatus& s) {
    const double q = x / y;
    // Only a quotient that is not finite reaches the rule. 1÷1E¯20 is 1E20 and is kept, although
    // its divisor lies below ZERO_BOUND.
    return std::isfinite(q) ? q : zero_divisor_rule(x, y, div, false, s);
  });
}

// ---- monadic kernels (argument in right) ------------------------------------

template <class T>
KernelStatus k_neg(const ScalarArgs& a) {
  const T* r = static_cast<const T*>(a.right);
  T* z = static_cast<T*>(a.result);
  uint32_t bad = 0;
  for (uint32_t i = 0; i < a.count; ++i) {
    // The one value without a negative in T is its minimum: negating ¯128 gives 128, which does
    // not fit int8. It is noted in bad and the loop runs on without a branch; the result is then
    // given up as a whole and the call moves to the next wider type.
    bad |= r[i] == std::numeric_limits<T>::min();
    z[i] = static_cast<T>(-static_cast<int32_t>(r[i]));
  }
  return overflowed(bad);
}
template <class T>
KernelStatus k_abs(const ScalarArgs& a) {
  const T* r = static_cast<const T*>(a.right);
  T* z = static_cast<T*>(a.result);
  uint32_t bad = 0;
  for (uint32_t i = 0; i < a.count; ++i) {
    bad |= r[i] == std::numeric_limits<T>::min();
    int32_t v = r[i];
    z[i] = static_cast<T>(v < 0 ? -v : v);
  }
  return overflowed(bad);
}
KernelStatus k_neg_i32(const ScalarArgs& a) {
  const int32_t* r = static_cast<const int32_t*>(a.right);
  int32_t* z = static_cast<int32_t*>(a.result);
  uint32_t bad = 0;
  for (uint32_t i = 0; i < a.count; ++i) {
    bad |= r[i] == INT32_MIN;
    // Negating in unsigned arithmetic is defined for every input, whereas -INT32_MIN is not. That
    // value maps to itself and is caught by bad; the rerun in the float descriptor then gives
    // 2147483648.
    z[i] = static_cast<int32_t>(0u - static_cast<uint32_t>(r[i]));
  }
  return overflowed(bad);
}
KernelStatus k_abs_i32(const ScalarArgs& a) {
  const int32_t* r = static_cast<const int32_t*>(a.right);
  int32_t* z = static_cast<int32_t*>(a.result);
  uint32_t bad = 0;
  for (uint32_t i = 0; i < a.count; ++i) {
    bad |= r[i] == INT32_MIN;
    uint32_t u = static_cast<uint32_t>(r[i]);
    z[i] = static_cast<int32_t>(r[i] < 0 ? 0u - u : u);
  }
  return overflowed(bad);
}
// For element functions that cannot fail by themselves. The status is always good, so an overflow,
// possible in k_pi_f64, shows up only through the floating flags that its descriptor's check
// reads.
template <class F>
KernelStatus mono(const ScalarArgs& a, F f) {
  const double* r = static_cast<const double*>(a.right);
  double* z = static_cast<double*>(a.result);
  for (uint32_t i = 0; i < a.count; ++i) z[i] = f(r[i]);
  return {};
}
KernelStatus k_neg_f64(const ScalarArgs& a) { return mono(a, [](double x) { return -x; }); }
KernelStatus k_abs_f64(const ScalarArgs& a) { return mono(a, [](double x) { return std::fabs(x); }); }
KernelStatus k_pi_f64(const ScalarArgs& a) { return mono(a, [](double x) { return x * M_PI; }); }
template <class T>
KernelStatus k_signum(const ScalarArgs& a) {
  const T* r = static_cast<const T*>(a.right);
  int8_t* z = static_cast<int8_t*>(a.result);
  // The two comparisons yield 1, 0 or ¯1 without a branch. The test against zero is exact, and the
  // result is int8 whatever T is.
  for (uint32_t i = 0; i < a.count; ++i) z[i] = static_cast<int8_t>((r[i] > 0) - (r[i] < 0));
  return {};
}
KernelStatus k_recip_f64(const ScalarArgs& a) {
  const int32_t div = a.env->div;
  // Passing true for reciprocal leaves two outcomes for ÷0: 0 when div is set, a domain error
  // otherwise.
  return mono_checked<double, double>(a, [div](double y, KernelStatus& s) {
    const double q = 1.0 / y;
    return std::isfinite(q) ? q : zero_divisor_rule(1.0, y, div, true, s);
  });
}
KernelStatus k_not(const ScalarArgs& a) {
  const uint8_t* r = static_cast<const uint8_t*>(a.right);
  uint8_t* z = static_cast<uint8_t*>(a.result);
  size_t bytes = (static_cast<size_t>(a.count) + 7) >> 3;
  // Whole bytes are complemented, including the unused bits after the last element: three zero
  // bits come out as a byte of all ones. Readers of the result must go by count.
  for (size_t i = 0; i < bytes; ++i) z[i] = static_cast<uint8_t>(~r[i]);
  return {};
}

// Tolerant floor, ceiling and the fused ⌊0.5+ (⎕CT from the environment):
// the vector kernels of kernels/tfloor.h. Dir -1 floor, +1 ceiling; Half
// adds 0.5 first.
template <int Dir, bool Half>
KernelStatus k_int_of(const ScalarArgs& a) {
  // The helper returns true when every rounded value fits int32, the reverse of the arithmetic
  // helpers, hence the negation. On a misfit such as ⌊3E9 the call moves on to k_float_of.
  const bool fits = tolerant_round_i32(static_cast<int32_t*>(a.result), static_cast<const double*>(a.right), a.count,
                                       Half ? 0.5 : 0.0, a.env->ct, Dir);
  return overflowed(!fits);
}
template <int Dir, bool Half>
KernelStatus k_float_of(const ScalarArgs& a) {
  tolerant_round_f64(static_cast<double*>(a.result), static_cast<const double*>(a.right), a.count, Half ? 0.5 : 0.0,
                     a.env->ct, Dir);
  return {};
}

// ---- table building ---------------------------------------------------------

enum : uint32_t { A = 1, R = 2, T = 4, N = 8, F0 = 16, F2 = 32, V = 64 };
constexpr uint8_t B = ET_BOOLEAN, I8 = ET_INT8, I16 = ET_INT16, I32 = ET_INT32, F64 = ET_FLOAT64,
                  NS = ET_NESTED, C8 = ET_WCHAR8, C16 = ET_WCHAR16, C32 = ET_WCHAR32,
                  CX = ET_CMPX, DEC = ET_DECF_DPD, I64 = ET_INT64;

// One entry of a function's run of descriptors. The order within a run matters: a kernel that asks
// for a wider type is followed by the entry that takes over, so the entries go from narrow to wide
// types.
struct D {
  ScalarKernel k;
  uint8_t arg, res;
  uint32_t flags;
  ScalarCheck check = nullptr;
  int32_t errinfo = 0;
};

// Two-array calls of these dyadic functions go parallel when long: the
// arithmetic, maximum, minimum and comparisons from their own threshold, the
// functions that cost more per element from g_min_parallel.
uint8_t split_of(uint32_t fn) {
  // Functions 17 and 18 need no case, as their only descriptors take Boolean arguments and row()
  // gives those no split.
  switch (fn) {
    case 2: case 3: case 4: case 6: case 7: case 19: case 20: case 21: case 22: case 23: case 24:
      return SPLIT_PLAIN;
    case 5: case 8: case 9: case 10: case 11: case 12: case 15: case 16:
      return SPLIT_COSTLY;
    default:
      return 0;
  }
}

// Appends the runs of all functions one after another to a single descriptor array, n_ being the
// next free slot. A row stores neither where its run starts nor how long it is, so the order of
// the row() calls and the length of each run are part of the layout. The caller must supply an
// array large enough: count() can be compared only after the writes.
class Builder {
 public:
  Builder(ScalarFnDescriptor* d, ScalarFnRow* rows) : d_(d), rows_(rows) {}
  [[gnu::cold]] void row(uint32_t fn, uint8_t identity, std::initializer_list<D> run, ScalarPrecheck pre = nullptr,
           ScalarOpPrecheck op = nullptr) {
    ScalarFnRow& r = rows_[fn];
    // Resetting the row also drops its reduction kernels, so those have to be installed after the
    // build.
    r = ScalarFnRow{};
    r.precheck = pre;
    r.op_precheck = op;
    r.last_desc = run.size() ? 1 : 0;
    bool first = true;
    for (const D& x : run) {
      ScalarFnDescriptor& o = d_[n_++];
      o = ScalarFnDescriptor{};
      o.kernel = x.k;
      o.array_kernel = (x.flags & A) ? x.k : nullptr;
      o.check = x.check;
      o.arg_type = x.arg;
      o.result_type = x.res;
      o.identity = identity;
      o.negate = (x.flags & N) ? 1 : 0;
      // F0 wins over F2, and with neither flag the fill field is 1.
      o.fill = (x.flags & F0) ? 0 : (x.flags & F2) ? 2 : 1;
      o.tolerant = (x.flags & T) ? 1 : 0;
      o.overflow_retry = (x.flags & R) ? 1 : 0;
      o.divides = (x.flags & V) ? 1 : 0;
      o.code_byte = first ? 0 : 1;
      o.errinfo = x.errinfo;
      // Only dyadic runs can split. Entries with Boolean arguments stay at 0 even in a function
      // that split_of lists.
      o.split = dyadic_ && x.k != k_nonce && x.arg != B ? split_of(fn) : 0;
      first = false;
    }
  }
  void empty(uint32_t fn, ScalarOpPrecheck op = nullptr) { row(fn, 0, {}, nullptr, op); }
  // Has to be called before the first row(), which reads the setting as it writes each entry.
  void set_dyadic(bool d) { dyadic_ = d; }
  uint32_t count() const { return n_; }

 private:
  ScalarFnDescriptor* d_;
  ScalarFnRow* rows_;
  uint32_t n_ = 0;
  bool dyadic_ = false;
};

void build_dyadic(Builder& b, bool dec) {
  // The float descriptor of the binary set is a decimal one in the decimal set.
  const uint8_t FL = dec ? DEC : F64;
  // This check suits the entries whose type is FL; complex entries keep the floating-point check
  // in both sets.
  const ScalarCheck arith_chk = dec ? check_dec_domain : check_fp_domain;
  b.row(0, 0, {{k_zero_bits, NS, B, F0}});
  b.empty(1);
  if (!dec) {
    // Flag R stands only on the int32 entry because the int8 and int16 entries already widen their
    // result and cannot overflow. The int32-to-float64 entry must directly follow it as its
    // successor.
    b.row(2, 0, {{k_wide<int8_t, int16_t, Add>, I8, I16, A | F0}, {k_wide<int16_t, int32_t, Add>, I16, I32, A},
                 {k_add_i32, I32, I32, A | R | F2}, {k_wide<int32_t, double, Add>, I32, F64, A},
                 {k_wide<double, double, Add>, F64, F64, A, check_fp_domain}, {k_add_cx, CX, CX, A, check_fp_domain}},
          precheck_plus_minus);
    b.row(3, 0, {{k_wide<int8_t, int16_t, Sub>, I8, I16, A | F0}, {k_wide<int16_t, int32_t, Sub>, I16, I32, A},
                 {k_sub_i32, I32, I32, A | R | F2}, {k_wide<int32_t, double, Sub>, I32, F64, A},
                 {k_wide<double, double, Sub>, F64, F64, A, check_fp_domain}, {k_sub_cx, CX, CX, A, check_fp_domain}},
          precheck_plus_minus);
    // On Booleans multiplication is AND, so the run opens with k_and and needs no arithmetic.
    b.row(4, 1, {{k_and, B, B, A | F0}, {k_wide<int8_t, int16_t, Mul>, I8, I16, A},
                 {k_wide<int16_t, int32_t, Mul>, I16, I32, A}, {k_mul_i32, I32, I32, A | R},
                 {k_wide<int32_t, double, Mul>, I32, F64, A | F2},
                 {k_wide<double, double, Mul>, F64, F64, A, check_fp_domain}, {k_mul_cx, CX, CX, A, check_fp_domain}},
          precheck_times);
    // Four stages: exact int32 quotients, the blind float64 division, the careful one that applies
    // the zero-divisor rule, then complex. The careful entry must directly follow the blind one,
    // whose check restarts the call there.
    b.row(5, 1, {{k_div_i32, I32, I32, A | R | V | F0}, {k_div_f64, F64, F64, A | R | F2, check_fp_restart},
                 {k_div_f64_careful, F64, F64, A | V | F2, check_fp_finite}, {k_div_cx, CX, CX, A | V, check_fp_finite}});
  } else {
    // The decimal set has no int32-to-float64 entry: an int32 overflow goes straight to decimal,
    // making this run one shorter than the binary one.
    b.row(2, 0, {{k_wide<int8_t, int16_t, Add>, I8, I16, A | F0}, {k_wide<int16_t, int32_t, Add>, I16, I32, A},
                 {k_add_i32, I32, I32, A | R | F2}, {k_add_dec, DEC, DEC, A, check_dec_domain},
                 {k_add_cx, CX, CX, A, check_fp_domain}},
          precheck_plus_minus);
    b.row(3, 0, {{k_wide<int8_t, int16_t, Sub>, I8, I16, A | F0}, {k_wide<int16_t, int32_t, Sub>, I16, I32, A},
                 {k_sub_i32, I32, I32, A | R | F2}, {k_sub_dec, DEC, DEC, A, check_dec_domain},
                 {k_sub_cx, CX, CX, A, check_fp_domain}},
          precheck_plus_minus);
    b.row(4, 1, {{k_and, B, B, A | F0}, {k_wide<int8_t, int16_t, Mul>, I8, I16, A},
                 {k_wide<int16_t, int32_t, Mul>, I16, I32, A}, {k_mul_i32, I32, I32, A | R},
                 {k_mul_dec, DEC, DEC, A, check_dec_domain}, {k_mul_cx, CX, CX, A, check_fp_domain}},
          precheck_times);
    b.row(5, 1, {{k_div_i32, I32, I32, A | R | V | F0}, {k_div_dec, DEC, DEC, A | R | F2, check_dec_restart},
                 {k_div_dec_careful, DEC, DEC, A | V | F2, check_dec_finite}, {k_div_cx, CX, CX, A | V, check_fp_finite}});
  }
  b.row(6, dec ? 5 : 3, {{k_or, B, B, A | F0}, {k_max<int8_t>, I8, I8, A}, {k_max<int16_t>, I16, I16, A},
                         {k_max<int32_t>, I32, I32, A}, {dec ? k_max_dec : k_max<double>, FL, FL, A}},
        precheck_max_min);
  // Minimum of Booleans is AND, as maximum is OR. The identity argument is a code that differs
  // between the two sets, not the value itself.
  b.row(7, dec ? 4 : 2, {{k_and, B, B, A | F0}, {k_min<int8_t>, I8, I8, A}, {k_min<int16_t>, I16, I16, A},
                         {k_min<int32_t>, I32, I32, A}, {dec ? k_min_dec : k_min<double>, FL, FL, A}},
        precheck_max_min);
  // Power, logarithm, binomial and circle: the real forms are in
  // elementary.cpp, the complex and decimal ones belong to the extended numerics.
  if (!dec) {
    // k_power_int_f64 cuts the exponent to an int32, so 2.5 would count as 2; precheck_power must
    // choose it only for integral exponents. A negative base that needs a complex result moves on
    // through R.
    b.row(8, 2, {{k_power_int_f64, F64, F64, A | R | F0, check_fp_finite_squeeze},
                 {k_power_f64, F64, F64, A | R | F0, check_fp_finite_squeeze}, {k_power_cx, CX, CX, A, check_fp_domain}},
          precheck_power, op_precheck_none);
    b.row(9, 2, {{k_log_f64, F64, F64, A | R | F0}, {k_log_cx, CX, CX, A}}, nullptr, op_precheck_none);
  } else {
    // The decimal kernel is listed twice so that the run has three entries as in the binary set,
    // with the same precheck_power serving both.
    b.row(8, 2, {{k_power_dec, DEC, DEC, A | R | F0, check_dec_finite_squeeze}, {k_power_dec, DEC, DEC, A | R | F0, check_dec_finite_squeeze},
                 {k_power_cx, CX, CX, A, check_fp_domain}}, precheck_power, op_precheck_none);
    b.row(9, 2, {{k_log_dec, DEC, DEC, A | R | F0}, {k_log_cx, CX, CX, A}}, nullptr, op_precheck_none);
  }
  // Boolean residue is 1 only for modulus 0 and argument 1, which is x<y. k_ge_bool negated by N
  // gives just that: for 0 and 1, ≥ is 0 and becomes 1.
  b.row(10, 0, {{k_ge_bool, B, B, A | N | F0}, {k_residue<int8_t>, I8, I8, A}, {k_residue<int16_t>, I16, I16, A},
                {k_residue<int32_t>, I32, I32, A}, {dec ? k_residue_dec : k_residue_f64, FL, FL, A | T, arith_chk}, {k_residue_cx, CX, CX, A | T, check_fp_domain}},
        precheck_residue);
  // There is no R here: the real binomial either yields a value or reports a domain error, and
  // does not ask for the complex entry.
  b.row(11, 2, {{dec ? k_binomial_dec : k_binomial_f64, FL, FL, A | F0, arith_chk}, {k_binomial_cx, CX, CX, A, check_fp_domain}}, nullptr, op_precheck_none);
  if (!dec)
    b.row(12, 2, {{k_circle_f64, F64, F64, A | R | F0, check_fp_finite}, {k_circle_cx, CX, CX, A, check_fp_finite_squeeze}}, nullptr,
          op_precheck_none);
  else
    b.row(12, 2, {{k_circle_dec, DEC, DEC, A | R | F0, check_dec_finite_always}, {k_circle_cx, CX, CX, A, check_fp_finite_squeeze}},
          nullptr, op_precheck_none);
  if (!dec) b.row(13, 0, {{k_power_pi_cx, CX, CX, F0, check_fp_finite_squeeze}});
  else b.row(13, 0, {{k_power_pi_dec, DEC, DEC, R | F0, check_dec_finite}, {k_power_pi_cx, CX, CX, 0, check_fp_finite_squeeze}});
  b.empty(14, op_precheck_none);
  // GCD and LCM of non-Boolean numbers belong with maximum and minimum.
  b.row(15, 0, {{k_or, B, B, A | F0}, {k_gcd_i32, I32, I32, A | R}, {dec ? k_gcd_dec : k_gcd_f64, FL, FL, A | T},
                {k_gcd_cx, CX, CX, A | T}},
        precheck_or);
  // The LCM can outgrow int32 where its arguments do not: 65536 and 65537 have GCD 1 and LCM
  // 4295032832. The second int32 entry redoes such a call with a float64 result.
  b.row(16, 1, {{k_and, B, B, A | F0}, {k_lcm_i32, I32, I32, A | R}, {k_lcm_i32_f64, I32, F64, A},
                {dec ? k_lcm_dec : k_lcm_f64, FL, FL, A | T, arith_chk},
                {k_lcm_cx, CX, CX, A | T, check_fp_domain}},
        precheck_and);
  b.row(17, 255, {{k_or, B, B, A | N | F0}});
  b.row(18, 255, {{k_and, B, B, A | N | F0}});
  // Builds an ordering row. neg goes on every entry, so one set of ≥ and ≤ kernels serves all four
  // comparisons. Negating also keeps them consistent under ⎕CT: a pair that is tolerantly equal
  // satisfies ≥ and therefore fails <.
  auto order = [&](uint32_t fn, uint8_t id, ScalarKernel kb, ScalarKernel k8, ScalarKernel k16, ScalarKernel k32,
                   ScalarKernel kf, ScalarKernel kd, uint32_t neg) {
    b.row(fn, id, {{kb, B, B, A | neg | F0}, {k8, I8, B, A | neg}, {k16, I16, B, A | neg}, {k32, I32, B, A | neg},
                   {dec ? kd : kf, FL, B, A | T | neg}},
          precheck_compare);
  };
  order(19, 0, k_ge_bool, k_ge<int8_t>, k_ge<int16_t>, k_ge_i32, k_ge_f64, k_ge_dec, N);
  order(20, 1, k_le_bool, k_le<int8_t>, k_le<int16_t>, k_le_i32, k_le_f64, k_le_dec, 0);
  // Builds = or ≠. Arguments of different kinds get all zeros, which N turns into ones for ≠. The
  // Boolean entry alone omits neg, since its caller passes a kernel that is already right:
  // k_eq_bool for =, k_xor for ≠. Adding N there would invert ≠ on bits.
  auto equal = [&](uint32_t fn, uint8_t id, uint32_t neg, ScalarKernel kb) {
    b.row(fn, id, {{k_eq<uint8_t>, C8, B, A | neg | F0}, {k_eq<uint16_t>, C16, B, A | neg},
                   {k_eq<uint32_t>, C32, B, A | neg}, {k_zero_bits, NS, B, neg}, {kb, B, B, A},
                   {k_eq<int8_t>, I8, B, A | neg}, {k_eq<int16_t>, I16, B, A | neg}, {k_eq_i32, I32, B, A | neg},
                   {dec ? k_eq_dec : k_eq_f64, FL, B, A | T | neg}, {k_eq_cx, CX, B, A | T | neg}},
          precheck_equal, kinds_differ);
  };
  equal(21, 1, 0, k_eq_bool);
  order(22, 1, k_ge_bool, k_ge<int8_t>, k_ge<int16_t>, k_ge_i32, k_ge_f64, k_ge_dec, 0);
  order(23, 0, k_le_bool, k_le<int8_t>, k_le<int16_t>, k_le_i32, k_le_f64, k_le_dec, N);
  equal(24, 0, N, k_xor);
}

void build_monadic(Builder& b, bool dec) {
  const uint8_t FL = dec ? DEC : F64;
  const ScalarCheck fchk = dec ? check_dec_domain : check_fp_domain;
  b.row(0, 0, {{k_zero_bits, NS, B, F0}});
  // Roll draws from the random generators.
  // The pre-check sends Boolean arguments and integers holding a 0 to the
  // first descriptor; other types take the last.
  const ScalarKernel kroll = dec ? k_roll_dec : k_roll_float;
  b.row(1, 0, {{kroll, I64, FL, 0, nullptr, 17}, {k_roll_int<int8_t>, I8, I8, F0, nullptr, 17},
               {k_roll_int<int16_t>, I16, I16, 0, nullptr, 17}, {k_roll_int<int32_t>, I32, I32, 0, nullptr, 17},
               {kroll, I64, FL, 0, nullptr, 17}},
        precheck_roll);
  b.row(2, 0, {{k_conj_cx, CX, CX, F0}}, precheck_conjugate);
  // Each integer entry carries R because its minimum has no positive counterpart: ¯128 is redone
  // as int16, ¯32768 as int32 and INT32_MIN as FL.
  b.row(3, 0, {{k_neg<int8_t>, I8, I8, R | F0}, {k_neg<int16_t>, I16, I16, R}, {k_neg_i32, I32, I32, R},
               {dec ? k_neg_dec : k_neg_f64, FL, FL, 0}, {k_neg_cx, CX, CX, 0}});
  b.row(4, 0, {{k_signum<int32_t>, I32, I8, F0}, {dec ? k_signum_dec : k_signum<double>, FL, I8, 0}, {k_signum_cx, CX, CX, 0}},
        precheck_boolean_identity);
  b.row(5, 0, {{dec ? k_recip_dec : k_recip_f64, FL, FL, V | F0, fchk}, {k_recip_cx, CX, CX, V, check_fp_domain}});
  // The binary set first tries an int32 result and falls back to float64 when a value does not
  // fit. The decimal set has no such attempt, so its run is one entry shorter.
  auto rounding = [&](uint32_t fn, ScalarKernel ki, ScalarKernel kf, ScalarKernel kd, ScalarKernel kc) {
    if (!dec) b.row(fn, 0, {{ki, F64, I32, R | T | F0}, {kf, F64, F64, T}, {kc, CX, CX, T}}, precheck_integer_identity);
    else b.row(fn, 0, {{kd, DEC, DEC, T | F0}, {kc, CX, CX, T}}, precheck_integer_identity);
  };
  rounding(6, k_int_of<1, false>, k_float_of<1, false>, k_ceil_dec, k_ceil_cx);
  rounding(7, k_int_of<-1, false>, k_float_of<-1, false>, k_floor_dec, k_floor_cx);
  b.row(8, 0, {{dec ? k_exp_dec : k_exp_f64, FL, FL, F0, fchk}, {k_exp_cx, CX, CX, 0, check_fp_domain}});
  // R lets the logarithm of a negative number continue in the complex entry. The exponential above
  // has no need of it, as a real argument gives a real result or an overflow.
  b.row(9, 0, {{dec ? k_ln_dec : k_ln_f64, FL, FL, R | F0, fchk}, {k_ln_cx, CX, CX, 0, check_fp_domain}});
  // The magnitude of a complex number is real, so the last entry returns float64, in the decimal
  // set as well.
  b.row(10, 0, {{k_abs<int8_t>, I8, I8, R | F0}, {k_abs<int16_t>, I16, I16, R}, {k_abs_i32, I32, I32, R},
                {dec ? k_abs_dec : k_abs_f64, FL, FL, 0}, {k_mag_cx, CX, F64, 0}},
        precheck_boolean_identity);
  b.row(11, 0, {{dec ? k_factorial_dec : k_factorial_f64, FL, FL, F0, fchk}, {k_factorial_cx, CX, CX, 0, check_fp_domain}});
  b.row(12, 0, {{dec ? k_pi_dec : k_pi_f64, FL, FL, F0, fchk}, {k_pi_cx, CX, CX, 0, check_fp_domain}});
  if (!dec) b.row(13, 0, {{k_exp_pi_cx, CX, CX, F0, check_fp_finite_squeeze}});
  else b.row(13, 0, {{k_exp_pi_dec, DEC, DEC, F0, check_dec_finite}, {k_exp_pi_cx, CX, CX, 0, check_fp_finite_squeeze}});
  b.row(14, 0, {{k_not, B, B, F0}}, precheck_not);
  // The fused form is a floor after adding 0.5, so halves go up: 2.5 gives 3 and ¯2.5 gives ¯2.
  rounding(15, k_int_of<-1, true>, k_float_of<-1, true>, k_round_dec, k_round_cx);
}

// These sizes must equal the total run lengths of the builders, and they are repeated in
// scalar_desc_count and scalar_tables_fill. When a descriptor is added or removed, change all
// three; the array has to be large enough before the builder writes to it.
ScalarFnDescriptor g_bin_dy[101], g_bin_mo[41], g_dec_dy[99], g_dec_mo[39];
ScalarFnRow g_bin_dy_rows[DYADIC_ROWS], g_bin_mo_rows[MONADIC_ROWS], g_dec_dy_rows[DYADIC_ROWS],
    g_dec_mo_rows[MONADIC_ROWS];

}  // namespace

// Hands out pointers to the static arrays, whose rows and descriptors hold no kernels until
// scalar_tables_fill has run.
ScalarFnTables scalar_tables_binary() { return {g_bin_dy, g_bin_dy_rows, g_bin_mo, g_bin_mo_rows}; }
ScalarFnTables scalar_tables_decimal() { return {g_dec_dy, g_dec_dy_rows, g_dec_mo, g_dec_mo_rows}; }

uint32_t scalar_desc_count(const ScalarFnDescriptor* t) {
  // A table is recognised by its start address, so a pointer into the middle of one would not
  // match. The final return stands for g_dec_mo.
  if (t == g_bin_dy) return 101;
  if (t == g_bin_mo) return 41;
  if (t == g_dec_dy) return 99;
  return 39;
}

// Fills the stored tables; returns false when a run count differs from the
// layout the indexing expects.
bool scalar_tables_fill() {
  struct Set { ScalarFnDescriptor* d; ScalarFnRow* r; uint32_t n; bool dec; bool dy; };
  const Set sets[4] = {{g_bin_dy, g_bin_dy_rows, 101, false, true}, {g_bin_mo, g_bin_mo_rows, 41, false, false},
                       {g_dec_dy, g_dec_dy_rows, 99, true, true}, {g_dec_mo, g_dec_mo_rows, 39, true, false}};
  for (const Set& s : sets) {
    Builder b(s.d, s.r);
    b.set_dyadic(s.dy);
    if (s.dy) build_dyadic(b, s.dec);
    else build_monadic(b, s.dec);
    // Stops at the first mismatch, leaving this set without its reduction kernels and the later
    // sets unbuilt, so the tables must not be used after false.
    if (b.count() != s.n) return false;
    if (s.dy) {
      // The one-pass whole-array folds and the packed-bit reductions.
      s.r[2].reduce_kernel = reduce_all_plus;
      // Times is the only fold here that differs between the sets; the others are shared.
      s.r[4].reduce_kernel = s.dec ? reduce_all_times_dec : reduce_all_times;
      s.r[6].reduce_kernel = reduce_all_max;
      s.r[7].reduce_kernel = reduce_all_min;
      // Reducing bits with ≠ gives their parity: 1 1 1 yields 1 and 1 1 yields 0.
      s.r[24].bool_reduce_kernel = bool_reduce_xor;
      s.r[21].bool_reduce_kernel = bool_reduce_xnor;
      // Times, minimum and LCM all act as AND on bits and share one reduction, just as maximum and
      // GCD share OR below.
      for (uint32_t f : {4u, 7u, 16u}) s.r[f].bool_reduce_kernel = bool_reduce_and;
      for (uint32_t f : {6u, 15u}) s.r[f].bool_reduce_kernel = bool_reduce_or;
      // A sum over bits is the number of ones, so plus reduces packed Booleans by counting.
      s.r[2].bool_reduce_kernel = bool_reduce_count;
    }
  }
  return true;
}

}  // namespace tv
