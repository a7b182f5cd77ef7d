// The arithmetic the matrix-algebra routines are written over: one set of
// overloads for each working type (double, complex, decimal), so that each
// routine is written once as a template. Real quantities (magnitudes, row
// scales, tolerances) have their own type: double for the double and complex
// instances, decimal for the decimal one.
#pragma once
#include <cmath>

#include "numeric/complex.h"
#include "ws/decimal.h"

namespace tv {

// A decimal working value: Dec128 with the operators the templates use.
// Faults accumulate in the thread's decimal status (dec_status_take).
struct Dec {
  Dec128 v;
};
inline Dec operator+(Dec a, Dec b) { return {dec_add(a.v, b.v)}; }
inline Dec operator-(Dec a, Dec b) { return {dec_sub(a.v, b.v)}; }
inline Dec operator*(Dec a, Dec b) { return {dec_mul(a.v, b.v)}; }
inline Dec operator/(Dec a, Dec b) { return {dec_div(a.v, b.v)}; }
inline Dec operator-(Dec a) { return {dec_neg(a.v)}; }
inline bool operator<(Dec a, Dec b) { return dec_lt(a.v, b.v); }
inline bool operator>(Dec a, Dec b) { return dec_gt(a.v, b.v); }
inline bool operator<=(Dec a, Dec b) { return dec_le(a.v, b.v); }
inline bool operator>=(Dec a, Dec b) { return dec_ge(a.v, b.v); }
inline bool operator==(Dec a, Dec b) { return dec_eq(a.v, b.v); }
inline bool operator!=(Dec a, Dec b) { return !dec_eq(a.v, b.v); }

template <class T> struct RealOf { using type = T; };
template <> struct RealOf<Cplx> { using type = double; };
template <class T> using real_t = typename RealOf<T>::type;

// Constants of a real type.
template <class R> R real_const(double x);
template <> inline double real_const<double>(double x) { return x; }
template <> inline Dec real_const<Dec>(double x) { return {dec_from_double(x)}; }
template <class R> R real_max();
template <> inline double real_max<double>() { return 1.7976931348623157e308; }
template <> inline Dec real_max<Dec>() { return {dec_from_string("9.999999999999999999999999999999999E+6144")}; }
template <class R> R real_eps();
template <> inline double real_eps<double>() { return 2.220446049250313e-16; }
template <> inline Dec real_eps<Dec>() { return {dec_from_string("1E-33")}; }

// Real functions.
inline double rabs(double x) { return std::fabs(x); }
inline Dec rabs(Dec x) { return {dec_abs(x.v)}; }
inline double rsqrt(double x) { return std::sqrt(x); }
inline Dec rsqrt(Dec x) { return {dec_sqrt(x.v)}; }
template <class R> R rmax(R a, R b) { return a < b ? b : a; }
template <class R> R rmin(R a, R b) { return b < a ? b : a; }
inline double rhypot(double a, double b) { return std::hypot(a, b); }
Dec rhypot(Dec a, Dec b);
inline double to_double(double x) { return x; }
inline double to_double(Dec x) { return dec_to_double(x.v); }

// Working-type operations.
inline double add(double a, double b) { return a + b; }
inline Cplx add(Cplx a, Cplx b) { return cplx_add(a, b); }
inline Dec add(Dec a, Dec b) { return a + b; }
inline double sub(double a, double b) { return a - b; }
inline Cplx sub(Cplx a, Cplx b) { return cplx_sub(a, b); }
inline Dec sub(Dec a, Dec b) { return a - b; }
inline double mul(double a, double b) { return a * b; }
inline Cplx mul(Cplx a, Cplx b) { return cplx_mul(a, b); }
inline Dec mul(Dec a, Dec b) { return a * b; }
inline double div(double a, double b, KernelStatus&) { return a / b; }
inline Cplx div(Cplx a, Cplx b, KernelStatus& s) { return cplx_div(a, b, s); }
inline Dec div(Dec a, Dec b, KernelStatus&) { return a / b; }
inline double neg(double a) { return -a; }
inline Cplx neg(Cplx a) { return cplx_neg(a); }
inline Dec neg(Dec a) { return -a; }
inline double conj(double a) { return a; }
inline Cplx conj(Cplx a) { return cplx_conj(a); }
inline Dec conj(Dec a) { return a; }
inline double mag(double x, KernelStatus&) { return std::fabs(x); }
inline double mag(Cplx x, KernelStatus& s) { return cplx_magnitude(x, s); }
inline Dec mag(Dec x, KernelStatus&) { return rabs(x); }
inline bool is_zero(double x) { return x == 0; }
inline bool is_zero(Cplx x) { return x.re == 0 && x.im == 0; }
inline bool is_zero(Dec x) { return dec_is_zero(x.v); }
// Negative: the real part for complex values.
inline bool is_neg(double x) { return x < 0; }
inline bool is_neg(Cplx x) { return x.re < 0; }
inline bool is_neg(Dec x) { return dec_is_negative(x.v); }
// A real value of the working type.
template <class T> T from_real(real_t<T> r);
template <> inline double from_real<double>(double r) { return r; }
template <> inline Cplx from_real<Cplx>(double r) { return {r, 0}; }
template <> inline Dec from_real<Dec>(Dec r) { return r; }
template <class T> T zero_of() { return T{}; }
template <> inline Dec zero_of<Dec>() { return {dec_zero()}; }
template <class T> T one_of() { return from_real<T>(1); }
template <> inline Dec one_of<Dec>() { return {dec_from_int32(1)}; }

}  // namespace tv
