// Pre-checks of the scalar functions: answers known without a kernel (the
// same array on both sides, the shared scalars 0 and 1, Boolean arguments of
// functions that leave them unchanged), and the steering of the driver to a
// particular descriptor.
#include <algorithm>
#include <cstring>
#include <limits>

#include "base/error.h"
#include "scalar/scalar.h"
#include "scalar/scalar_internal.h"
#include "ws/accessor.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

Ref lp() { return slot_pocket(SL); }
Ref rp() { return slot_pocket(SR); }
bool is_simple(Ref p) { return is_pocket_ref(p) && pocket_kind(p) == KIND_SIMPLE; }
bool is_char_type(uint32_t t) { return kElementTypes[t].flags & ETF_CHAR; }

// The argument in slot s is the result (one more reference).
int result_is(Ref s) {
  Ref p = slot_pocket(s);
  pocket_ref(p);
  slot_set(SZ, p);
  return 1;
}

bool is_shared(Ref p, int v) { return p == (v ? shared_one() : shared_zero()); }

int shared_result(bool v) {
  Ref s = v ? shared_one() : shared_zero();
  pocket_ref(s);
  slot_set(SZ, s);
  return 1;
}

// X+1 and X-1 changed in place in the left array, when nothing else holds it
// (a copy would cost more than the kernel writing a new result). Gives up
// (returning false, the array as it was) when an integer would wrap. The
// array is stepped a block at a time, each block first looked over for the
// one value that would wrap, so that both loops run vectorised.
template <class T>
bool step_block(T* d, uint32_t n, T edge, T step) {
  unsigned wraps = 0;
  for (uint32_t i = 0; i < n; ++i) wraps |= d[i] == edge;
  if (wraps) return false;
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<T>(d[i] + step);
  return true;
}

template <class T>
bool step_in_place(T* d, uint32_t n, int delta) {
  constexpr uint32_t kBlock = 2048;  // whole blocks: a count the compiler knows
  const T edge = delta > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  const T step = static_cast<T>(delta);
  for (uint32_t at = 0; at < n; at += kBlock) {
    const bool ok = n - at >= kBlock ? step_block(d + at, kBlock, edge, step) : step_block(d + at, n - at, edge, step);
    if (!ok) {
      for (uint32_t k = 0; k < at; ++k) d[k] = static_cast<T>(d[k] - step);
      return false;
    }
  }
  return true;
}

bool plus_one_in_place(int delta) {
  Ref p = lp();
  if (!is_simple(p) || W(p, 1) > 1 || (type_word(p) & POCKET_MAPPED)) return false;
  uint32_t t = pocket_etype(p);
  if (t != ET_INT8 && t != ET_INT16 && t != ET_INT32 && !(t == ET_FLOAT64 && quad_fr() != 1287)) return false;
  uint32_t n = pocket_count(p);
  bool ok;
  switch (t) {
    case ET_INT8: ok = step_in_place(pocket_data_as<int8_t>(p), n, delta); break;
    case ET_INT16: ok = step_in_place(pocket_data_as<int16_t>(p), n, delta); break;
    case ET_INT32: ok = step_in_place(pocket_data_as<int32_t>(p), n, delta); break;
    default: {
      double* d = pocket_data_as<double>(p);
      for (uint32_t i = 0; i < n; ++i) d[i] += delta;
      ok = true;
    }
  }
  if (!ok) return false;
  W(p, 2) &= ~POCKET_SQUEEZED;
  result_is(SL);
  return true;
}

void swap_arguments() {
  uint32_t a[3], b[3];
  std::memcpy(a, wp(SL), 12);
  std::memcpy(b, wp(SR), 12);
  std::memcpy(wp(SL), b, 12);
  std::memcpy(wp(SR), a, 12);
  slot_accessor(SL) = slot_accessor(SR) = 0;
  acc_open(ACC_LEFT, SL, 0);
  acc_open(ACC_RIGHT, SR, 0);
}

uint32_t ltype() { return static_cast<uint32_t>(acc_rec(ACC_LEFT)->type); }
uint32_t rtype() { return static_cast<uint32_t>(acc_rec(ACC_RIGHT)->type); }

// 0 f x for the number 0 on the left and the one element of the right.
int zero_compare(uint32_t fn) {
  Ref p = rp();
  uint32_t t = pocket_etype(p);
  Ref d = pocket_data(p);
  double x;
  switch (t) {
    case ET_BOOLEAN: x = (*at<uint8_t>(d) >> 7) & 1; break;
    case ET_INT8: x = *at<int8_t>(d); break;
    case ET_INT16: x = *at<int16_t>(d); break;
    case ET_INT32: x = *at<int32_t>(d); break;
    case ET_FLOAT64: x = *at<double>(d); break;
    default: return 0;  // the descriptors decide (and reject what has no order)
  }
  bool v;
  switch (fn) {
    case 19: v = 0 < x; break;
    case 20: v = 0 <= x; break;
    case 21: v = 0 == x; break;
    case 22: v = 0 >= x; break;
    case 23: v = 0 > x; break;
    default: v = 0 != x; break;
  }
  return shared_result(v);
}

}  // namespace

int precheck_plus_minus(uint32_t fn) {
  if (fn == 2 && is_shared(lp(), 1) && !is_shared(rp(), 1)) swap_arguments();
  if (is_shared(rp(), 1) && plus_one_in_place(fn == 2 ? 1 : -1)) return 1;
  if (fn == 3 && !is_shared(rp(), 1) && lp() == rp() && is_simple(lp()) && !is_char_type(ltype()))
    return fill_zeros();
  return int_kernel_fast(fn);
}

int precheck_times(uint32_t fn) { return int_kernel_fast(fn); }

int precheck_max_min(uint32_t) {
  if (lp() == rp() && is_simple(lp()) && !is_char_type(ltype()) && ltype() != ET_CMPX) return result_is(SR);
  return 0;
}

// Integer exponents of a real base take the first descriptor, which powers
// by multiplication (a character argument then fails in its conversion).
int precheck_power(uint32_t) {
  if (scalar_tables().dyadic == scalar_tables_decimal().dyadic) return 0;  // decimal powers
  return ltype() <= ET_FLOAT64 && rtype() <= ET_INT32 ? 2 : 0;
}

namespace {
void squeeze_both() {
  bool same = lp() == rp();
  if (is_simple(lp()) && pocket_squeeze(lp())) {
    acc_open(ACC_LEFT, SL, 0);
    if (same) acc_open(ACC_RIGHT, SR, 0);
  }
  if (!same && is_simple(rp()) && pocket_squeeze(rp())) acc_open(ACC_RIGHT, SR, 0);
}
}  // namespace

int precheck_or(uint32_t) {
  squeeze_both();
  bool lb = ltype() == ET_BOOLEAN && is_simple(lp()), rb = rtype() == ET_BOOLEAN && is_simple(rp());
  if (is_shared(lp(), 0) && rb) return result_is(SR);
  if (is_shared(rp(), 0) && lb) return result_is(SL);
  if ((is_shared(lp(), 1) && rb) || (is_shared(rp(), 1) && lb)) return fill_ones();
  return 0;
}

int precheck_and(uint32_t) {
  squeeze_both();
  bool lb = ltype() == ET_BOOLEAN && is_simple(lp()), rb = rtype() == ET_BOOLEAN && is_simple(rp());
  if (is_shared(lp(), 1) && rb) return result_is(SR);
  if (is_shared(rp(), 1) && lb) return result_is(SL);
  if ((is_shared(lp(), 0) && rb) || (is_shared(rp(), 0) && lb)) return fill_zeros();
  return 0;
}

int precheck_compare(uint32_t fn) {
  if (lp() == rp() && is_simple(lp()) && !is_char_type(ltype())) {
    if (rtype() == ET_CMPX || rtype() == ET_DECF_DPD) return 0;
    return (fn == 20 || fn == 21 || fn == 22) ? fill_ones() : fill_zeros();
  }
  if (acc_rec(ACC_RESULT)->rank == 0 && is_shared(lp(), 0) && is_simple(rp())) return zero_compare(fn);
  return 0;
}

int precheck_equal(uint32_t fn) {
  if (is_char_type(ltype()) != is_char_type(rtype())) return 6;
  return precheck_compare(fn);
}

int kinds_differ(uint32_t, uint32_t lt, uint32_t rt) {
  return is_char_type(lt) != is_char_type(rt) ? 6 : 0;
}

int op_precheck_none(uint32_t, uint32_t, uint32_t) { return 1; }

// 2|X of an integer array of 8 or more elements: the low bit of each
// element, as a Boolean array.
int precheck_residue(uint32_t) {
  Ref l = lp(), r = rp();
  if (!is_simple(l) || pocket_rank(l) != 0 || pocket_etype(l) != ET_INT8 || *pocket_data_as<int8_t>(l) != 2)
    return 0;
  if (!is_simple(r) || pocket_count(r) < 8) return 0;
  const uint32_t t = pocket_etype(r);
  if (t != ET_INT8 && t != ET_INT16 && t != ET_INT32) return 0;
  uint32_t shape[15];
  const uint32_t rank = pocket_rank(r), n = pocket_count(r);
  std::memcpy(shape, pocket_shape(r), 4 * rank);
  slot_set(SZ, array_alloc(ET_BOOLEAN, rank, shape));
  r = rp();
  uint8_t* z = pocket_data_as<uint8_t>(slot_pocket(SZ));
  auto low_bits = [&](auto* x) {
    for (uint32_t i = 0; i < n; i += 8) {
      uint32_t byte = 0;
      for (uint32_t k = 0; k < 8 && i + k < n; ++k) byte |= (static_cast<uint32_t>(x[i + k]) & 1) << (7 - k);
      z[i >> 3] = static_cast<uint8_t>(byte);
    }
  };
  if (t == ET_INT8) low_bits(pocket_data_as<int8_t>(r));
  else if (t == ET_INT16) low_bits(pocket_data_as<int16_t>(r));
  else low_bits(pocket_data_as<int32_t>(r));
  return 1;
}

int precheck_conjugate(uint32_t) {
  Ref p = rp();
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_NESTED) return 0;
  if (is_simple(p) && pocket_etype(p) == ET_CMPX) return 0;
  return result_is(SR);
}

int precheck_boolean_identity(uint32_t) {
  if (is_simple(rp()) && pocket_etype(rp()) == ET_BOOLEAN) return result_is(SR);
  return 0;
}

int precheck_integer_identity(uint32_t) {
  if (is_simple(rp()) && kElementTypes[pocket_etype(rp())].flags == ETF_NUMERIC) return result_is(SR);
  return 0;
}

int precheck_not(uint32_t) {
  Ref p = rp();
  if (is_shared(p, 0)) return shared_result(true);
  if (is_shared(p, 1)) return shared_result(false);
  if (is_simple(p) && pocket_rank(p) >= 1) {
    uint32_t t = pocket_etype(p);
    if ((t == ET_INT8 || t == ET_INT16 || t == ET_INT32) && pocket_squeeze(p)) acc_open(ACC_RIGHT, SR, 0);
  }
  p = rp();
  if (!is_simple(p) || pocket_etype(p) != ET_BOOLEAN) return 0;
  // A Boolean argument is complemented in its own copy, which becomes the
  // result (the padding bits are not significant).
  pocket_unshare(SR);
  p = rp();
  uint8_t* d = pocket_data_as<uint8_t>(p);
  for (uint32_t i = 0, n = (pocket_count(p) + 7) / 8; i < n; ++i) d[i] = static_cast<uint8_t>(~d[i]);
  slot_accessor(SR) = 0;
  slot_set(SZ, p);
  slot_pocket(SR) = 0;
  slot_interior(SR) = 0;
  return 1;
}

}  // namespace tv
