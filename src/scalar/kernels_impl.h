// Typed loops shared by the scalar kernels. Every kernel is one loop over
// contiguous data of fixed types; the compiler vectorises the plain ones.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "scalar/scalar.h"

namespace tv::sk {

// Elementwise: z[i] = op(l[i], r[i]) with one-element sides broadcast.
template <class L, class R, class Z, class Op>
inline void ew(const ScalarArgs& a, Op op) {
  const L* __restrict l = static_cast<const L*>(a.left);
  const R* __restrict r = static_cast<const R*>(a.right);
  Z* __restrict z = static_cast<Z*>(a.result);
  const uint32_t n = a.count;
  if (a.left_array && a.right_array) {
    for (uint32_t i = 0; i < n; ++i) z[i] = op(l[i], r[i]);
  } else if (a.right_array) {
    const L v = l[0];
    for (uint32_t i = 0; i < n; ++i) z[i] = op(v, r[i]);
  } else if (a.left_array) {
    const R v = r[0];
    for (uint32_t i = 0; i < n; ++i) z[i] = op(l[i], v);
  } else {
    for (uint32_t i = 0; i < n; ++i) z[i] = op(l[0], r[0]);
  }
}

// Elementwise with an operation that may fail: op(x, y, status) sets the
// status and the loop stops at that element (operations that call the
// mathematical library; the loop does not vectorise anyway).
template <class L, class R, class Z, class Op>
inline KernelStatus ew_checked(const ScalarArgs& a, Op op) {
  const L* l = static_cast<const L*>(a.left);
  const R* r = static_cast<const R*>(a.right);
  Z* z = static_cast<Z*>(a.result);
  KernelStatus s;
  for (uint32_t i = 0; i < a.count; ++i) {
    z[i] = op(l[a.left_array ? i : 0], r[a.right_array ? i : 0], s);
    if (s.fault != KernelFault::none) {
      s.at = i;
      return s;
    }
  }
  return s;
}

// Monadic form: the argument is the right operand (always an array).
template <class R, class Z, class Op>
inline KernelStatus mono_checked(const ScalarArgs& a, Op op) {
  const R* r = static_cast<const R*>(a.right);
  Z* z = static_cast<Z*>(a.result);
  KernelStatus s;
  for (uint32_t i = 0; i < a.count; ++i) {
    z[i] = op(r[i], s);
    if (s.fault != KernelFault::none) {
      s.at = i;
      return s;
    }
  }
  return s;
}

// Boolean result of a predicate, 8 elements to a byte, first element in the
// most significant bit; the last byte's unused bits are zero. The predicate
// runs over blocks of 64 into bytes of 0 or 1 (a loop the compiler
// vectorises), and each 8 such bytes become one byte by one multiplication.
template <class T, class P>
inline void ewb(const ScalarArgs& a, P pred) {
  const T* __restrict l = static_cast<const T*>(a.left);
  const T* __restrict r = static_cast<const T*>(a.right);
  uint8_t* __restrict z = static_cast<uint8_t*>(a.result);
  const uint32_t n = a.count;
  alignas(16) uint8_t b[64];
  for (uint32_t i = 0; i < n; i += 64) {
    const uint32_t m = n - i < 64 ? n - i : 64;
    if (m < 64) std::memset(b, 0, sizeof b);
    if (a.left_array && a.right_array) {
      for (uint32_t k = 0; k < m; ++k) b[k] = pred(l[i + k], r[i + k]);
    } else if (a.right_array) {
      const T x = l[0];
      for (uint32_t k = 0; k < m; ++k) b[k] = pred(x, r[i + k]);
    } else if (a.left_array) {
      const T y = r[0];
      for (uint32_t k = 0; k < m; ++k) b[k] = pred(l[i + k], y);
    } else {
      for (uint32_t k = 0; k < m; ++k) b[k] = pred(l[0], r[0]);
    }
    for (uint32_t k = 0; k < (m + 7) / 8; ++k) {
      uint64_t v;
      std::memcpy(&v, b + 8 * k, 8);
      z[(i >> 3) + k] = static_cast<uint8_t>((v * 0x8040201008040201ull) >> 56);
    }
  }
}

// Bitwise op over packed Booleans, a word of 64 bits at a time. A one-element
// side is a byte 0x00 or 0xFF (all its bits the one value).
template <class Op>
inline void bitop(const ScalarArgs& a, Op op) {
  const uint8_t* l = static_cast<const uint8_t*>(a.left);
  const uint8_t* r = static_cast<const uint8_t*>(a.right);
  uint8_t* z = static_cast<uint8_t*>(a.result);
  const size_t bytes = (static_cast<size_t>(a.count) + 7) >> 3;
  const uint64_t lb = a.left_array ? 0 : (l[0] ? ~0ull : 0);
  const uint64_t rb = a.right_array ? 0 : (r[0] ? ~0ull : 0);
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t x = lb, y = rb, w;
    if (a.left_array) std::memcpy(&x, l + i, 8);
    if (a.right_array) std::memcpy(&y, r + i, 8);
    w = op(x, y);
    std::memcpy(z + i, &w, 8);
  }
  for (; i < bytes; ++i) {
    uint64_t x = a.left_array ? l[i] : lb & 0xFF, y = a.right_array ? r[i] : rb & 0xFF;
    z[i] = static_cast<uint8_t>(op(x, y));
  }
}

// Tolerant equality of doubles: exact, or of one strict sign with
// |x-y| <= ct x max(|x|,|y|).
// Written without branches on the data so that it vectorises; where ct x max
// underflows to 0 the quotient form decides.
inline bool teq(double x, double y, double ct) {
  double ax = std::fabs(x), ay = std::fabs(y);
  double L = ax > ay ? ax : ay, S = ax > ay ? ay : ax;
  double t = ct * L;
  bool same = ((x > 0) & (y > 0)) | ((x < 0) & (y < 0));
  bool close = (L - S <= t) | ((t == 0) & (L != 0) & (1 - S / L <= ct));
  return (x == y) | (same & close & (ct != 0));
}

}  // namespace tv::sk
