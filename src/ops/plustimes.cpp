// X +.× Y on simple numeric arrays: one typed kernel per pair of argument
// types and accumulation type. Integer products accumulate in int32 where
// the bound on K excludes overflow, else in float64; float64 by float64
// runs the cache-blocked kernel. Rows of Y are scaled and added into the
// result row (k outer, j inner), so both stay sequential in memory and a
// zero in X skips a whole row of Y; a one-column Y takes dot products.
// Complex arguments (with real ones on either side) accumulate in complex,
// decimal by decimal under ⎕FR 1287 in decimal.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include <cstring>
#include <type_traits>

#include "base/error.h"
#include "kernels/fpu.h"
#include "kernels/gemm.h"
#include "numeric/complex.h"
#include "ws/decimal.h"
#include "ops/product.h"
#include "scalar/scalar.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

namespace {

template <class A, class B, class Z>
void plus_times_kernel(const A* x, const B* y, Z* z, uint64_t L, uint64_t K, uint64_t R) {
  if (R == 1) {
    for (uint64_t i = 0; i < L; ++i) {
      Z s = 0;
      for (uint64_t k = 0; k < K; ++k) s += static_cast<Z>(x[i * K + k]) * static_cast<Z>(y[k]);
      z[i] = s;
    }
    return;
  }
  for (uint64_t i = 0; i < L; ++i) {
    Z* __restrict zr = z + i * R;
    for (uint64_t k = 0; k < K; ++k) {
      const Z a = static_cast<Z>(x[i * K + k]);
      if (a == 0) continue;
      const B* __restrict yr = y + k * R;
      for (uint64_t j = 0; j < R; ++j) zr[j] += a * static_cast<Z>(yr[j]);
    }
  }
}

// The float64 by float64 form: the blocked kernel, or for one column the
// same chain of fused multiply-adds per item.
void plus_times_f64_f64(const double* x, const double* y, double* z, uint64_t L, uint64_t K, uint64_t R) {
  if (R > 1) {
    gemm_f64(L, K, R, x, y, z);
    return;
  }
  for (uint64_t i = 0; i < L; ++i) {
    double s = 0;
    for (uint64_t k = 0; k < K; ++k) s = __builtin_fma(x[i * K + k], y[k], s);
    z[i] = s;
  }
}

template <class A, class Z>
void by_right(uint32_t rt, const A* x, const void* y, Z* z, uint64_t L, uint64_t K, uint64_t R) {
  switch (rt) {
    case ET_INT8: return plus_times_kernel(x, static_cast<const int8_t*>(y), z, L, K, R);
    case ET_INT16: return plus_times_kernel(x, static_cast<const int16_t*>(y), z, L, K, R);
    case ET_INT32: return plus_times_kernel(x, static_cast<const int32_t*>(y), z, L, K, R);
    default: return plus_times_kernel(x, static_cast<const double*>(y), z, L, K, R);
  }
}

template <class Z>
void by_types(uint32_t lt, uint32_t rt, const void* x, const void* y, Z* z, uint64_t L, uint64_t K, uint64_t R) {
  switch (lt) {
    case ET_INT8: return by_right(rt, static_cast<const int8_t*>(x), y, z, L, K, R);
    case ET_INT16: return by_right(rt, static_cast<const int16_t*>(x), y, z, L, K, R);
    case ET_INT32: return by_right(rt, static_cast<const int32_t*>(x), y, z, L, K, R);
    default: return by_right(rt, static_cast<const double*>(x), y, z, L, K, R);
  }
}

// Largest magnitude of an element of each type, for the int32 decision.
double magnitude(uint32_t t) {
  switch (t) {
    case ET_INT8: return 128;
    case ET_INT16: return 32768;
    case ET_INT32: return 2147000000.0;
    default: return 5000000000.0;
  }
}

bool real_type(uint32_t t) { return t == ET_INT8 || t == ET_INT16 || t == ET_INT32 || t == ET_FLOAT64; }

// ---- complex and decimal accumulation ------------------------------------------

template <class T>
Cplx as_cplx(T v) {
  if constexpr (std::is_same_v<T, Cplx>) return v;
  else return {static_cast<double>(v), 0.0};
}

// The same scale-and-add order in complex arithmetic; an X item with both
// parts zero skips its row of Y.
template <class A, class B>
void plus_times_cx(const A* x, const B* y, Cplx* z, uint64_t L, uint64_t K, uint64_t R) {
  if (R == 1) {
    for (uint64_t i = 0; i < L; ++i) {
      Cplx s{0.0, 0.0};
      for (uint64_t k = 0; k < K; ++k) s = cplx_add(s, cplx_mul(as_cplx(x[i * K + k]), as_cplx(y[k])));
      z[i] = s;
    }
    return;
  }
  for (uint64_t i = 0; i < L; ++i) {
    Cplx* __restrict zr = z + i * R;
    for (uint64_t k = 0; k < K; ++k) {
      const Cplx a = as_cplx(x[i * K + k]);
      if (a.re == 0 && a.im == 0) continue;
      const B* __restrict yr = y + k * R;
      for (uint64_t j = 0; j < R; ++j) zr[j] = cplx_add(zr[j], cplx_mul(a, as_cplx(yr[j])));
    }
  }
}

template <class A>
void cx_by_right(uint32_t rt, const A* x, const void* y, Cplx* z, uint64_t L, uint64_t K, uint64_t R) {
  switch (rt) {
    case ET_INT8: return plus_times_cx(x, static_cast<const int8_t*>(y), z, L, K, R);
    case ET_INT16: return plus_times_cx(x, static_cast<const int16_t*>(y), z, L, K, R);
    case ET_INT32: return plus_times_cx(x, static_cast<const int32_t*>(y), z, L, K, R);
    case ET_FLOAT64: return plus_times_cx(x, static_cast<const double*>(y), z, L, K, R);
    default: return plus_times_cx(x, static_cast<const Cplx*>(y), z, L, K, R);
  }
}

// Every pair with a complex side (the other real or complex).
void cx_by_types(uint32_t lt, uint32_t rt, const void* x, const void* y, Cplx* z, uint64_t L, uint64_t K, uint64_t R) {
  switch (lt) {
    case ET_INT8: return cx_by_right(rt, static_cast<const int8_t*>(x), y, z, L, K, R);
    case ET_INT16: return cx_by_right(rt, static_cast<const int16_t*>(x), y, z, L, K, R);
    case ET_INT32: return cx_by_right(rt, static_cast<const int32_t*>(x), y, z, L, K, R);
    case ET_FLOAT64: return cx_by_right(rt, static_cast<const double*>(x), y, z, L, K, R);
    default: return cx_by_right(rt, static_cast<const Cplx*>(x), y, z, L, K, R);
  }
}

// Decimal by decimal; the result starts as zeros of exponent 0.
void plus_times_dec_dec(const Dec128* x, const Dec128* y, Dec128* z, uint64_t L, uint64_t K, uint64_t R) {
  const Dec128 zero = dec_from_int32(0);
  for (uint64_t i = 0; i < L * R; ++i) z[i] = zero;
  if (R == 1) {
    for (uint64_t i = 0; i < L; ++i) {
      Dec128 s = zero;
      for (uint64_t k = 0; k < K; ++k) s = dec_add(s, dec_mul(x[i * K + k], y[k]));
      z[i] = s;
    }
    return;
  }
  for (uint64_t i = 0; i < L; ++i) {
    Dec128* zr = z + i * R;
    for (uint64_t k = 0; k < K; ++k) {
      const Dec128 a = x[i * K + k];
      if (dec_is_zero(a)) continue;
      const Dec128* yr = y + k * R;
      for (uint64_t j = 0; j < R; ++j) zr[j] = dec_add(zr[j], dec_mul(a, yr[j]));
    }
  }
}

Ref new_product(uint32_t type, uint64_t n) {
  const AccessorRec* zr = acc_rec(ACC_RESULT);
  Ref z = array_alloc(type, static_cast<uint32_t>(zr->rank), reinterpret_cast<const uint32_t*>(zr->shape));
  slot_set(sys_slot(SLOT_RESULT), z);
  void* zd = at<void>(pocket_data(slotp(SLOT_RESULT)));
  std::memset(zd, 0, n * et_bytes(type));
  return slotp(SLOT_RESULT);
}

// +.× with a complex argument, or of two decimal arguments under ⎕FR 1287.
// 0 when the pair has no kernel.
int plus_times_wide(uint32_t lt, uint32_t rt, uint64_t L, uint64_t K, uint64_t R) {
  const bool cx = lt == ET_CMPX || rt == ET_CMPX;
  if (cx && !(lt == ET_CMPX || real_type(lt))) return 0;
  if (cx && !(rt == ET_CMPX || real_type(rt))) return 0;
  if (!cx && !(lt == ET_DECF_DPD && rt == ET_DECF_DPD && quad_fr() == 1287)) return 0;
  const uint64_t n = L * R;
  new_product(cx ? ET_CMPX : ET_DECF_DPD, n);
  const void* x = at<void>(pocket_data(slotp(SLOT_LEFT)));
  const void* y = at<void>(pocket_data(slotp(SLOT_RIGHT)));
  void* zd = at<void>(pocket_data(slotp(SLOT_RESULT)));
  if (cx) {
    fpu_clear();
    cx_by_types(lt, rt, x, y, static_cast<Cplx*>(zd), L, K, R);
    check_fp_domain(fpu_test_clear());
    // A result whose imaginary parts are all zero is real.
    pocket_squeeze(slotp(SLOT_RESULT));
  } else {
    dec_status_clear();
    plus_times_dec_dec(static_cast<const Dec128*>(x), static_cast<const Dec128*>(y), static_cast<Dec128*>(zd), L, K, R);
    check_dec_domain(dec_status_take());
  }
  return 1;
}

}  // namespace

int plus_times_select(uint32_t L, uint32_t K, uint32_t R) {
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  const uint32_t lt = pocket_etype(l), rt = pocket_etype(r);
  if (L == 0 || R == 0 || pocket_count(l) <= 1 || pocket_count(r) <= 1) return 0;
  // Boolean and int64 arguments take the next road.
  if (!real_type(lt) || !real_type(rt)) return plus_times_wide(lt, rt, L, K, R);
  const bool ints = lt != ET_FLOAT64 && rt != ET_FLOAT64;
  const bool narrow = lt == ET_INT8 || rt == ET_INT8;
  const bool int_acc = narrow && static_cast<double>(K) * magnitude(lt) * magnitude(rt) <= 2147483647.0;
  if (!int_acc && quad_fr() == 1287) return 0;
  const AccessorRec* zr = acc_rec(ACC_RESULT);
  Ref z = array_alloc(int_acc ? ET_INT32 : ET_FLOAT64, static_cast<uint32_t>(zr->rank),
                      reinterpret_cast<const uint32_t*>(zr->shape));
  slot_set(sys_slot(SLOT_RESULT), z);
  void* zd = at<void>(pocket_data(slotp(SLOT_RESULT)));
  const uint64_t n = static_cast<uint64_t>(L) * R;
  // The blocked kernel writes every item; the others add into zeros.
  const bool blocked = lt == ET_FLOAT64 && rt == ET_FLOAT64 && R > 1;
  if (!blocked) std::memset(zd, 0, n * (int_acc ? 4 : 8));
  const void* x = at<void>(pocket_data(slotp(SLOT_LEFT)));
  const void* y = at<void>(pocket_data(slotp(SLOT_RIGHT)));
  if (int_acc) {
    by_types(lt, rt, x, y, static_cast<int32_t*>(zd), L, K, R);
  } else {
    fpu_clear();
    if (lt == ET_FLOAT64 && rt == ET_FLOAT64)
      plus_times_f64_f64(static_cast<const double*>(x), static_cast<const double*>(y), static_cast<double*>(zd), L, K, R);
    else
      by_types(lt, rt, x, y, static_cast<double*>(zd), L, K, R);
    check_fp_domain(fpu_test_clear());
  }
  if (ints) pocket_squeeze(slotp(SLOT_RESULT));
  return 1;
}

int plus_times_variant() { return gemm_f64_variant(); }
void plus_times_force_variant(int v) { gemm_f64_force_variant(v ? 2 : 0); }

}  // namespace tv
