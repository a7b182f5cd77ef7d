// Matrix algebra written once over the working types of matnum.h.
#include "numeric/matalg.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace tv {

// Eliminates, factors and decomposes dense row-major matrices in buffers that the caller owns,
// mostly overwriting the input. Elimination, LU and determinant use row operations with pivoting;
// QR and the singular value decomposition use plane rotations, where rot_make finds a rotation,
// rot_apply turns the matrix and a matching update of the factor keeps the product unchanged. The
// eigenvalue routine runs matalg_qr once per shifted step, and matalg_svd leaves its bidiagonal
// matrix to Svd::sweeps. Arithmetic faults collect in the KernelStatus, which callers must check
// as well as the bool, since elimination and LU return true when they stop on one.
Dec rhypot(Dec a, Dec b) {
  a = rabs(a);
  b = rabs(b);
  const Dec m = rmax(a, b);
  // Zero would give 0/0 below and an infinity Inf/Inf. Otherwise dividing by the larger value
  // keeps both squares at most 1, so they can't overflow: 3 and 4 become 0.75 and 1, the root is
  // 1.25, and times 4 that is 5.
  if (is_zero(m) || !dec_is_finite(m.v)) return m;
  const Dec x = a / m, y = b / m;
  return m * rsqrt(x * x + y * y);
}

namespace {

// The constants of elimination in a real type.
template <class R>
struct ElimConst {
  R maxv = real_max<R>();
  R floor = real_const<R>(1) / real_max<R>();  // scale floor, 1/MAX
  R ratio = real_const<R>(1e-14);              // pivot-ratio limit
  R eps = real_eps<R>();
  // Smallest acceptable ratio of the smallest pivot to the largest when solving; below it the
  // system counts as singular.
  R pivot_limit = real_const<R>(100) * real_eps<R>();
  R zero = real_const<R>(0);
  R one = real_const<R>(1);
};
// c is the number of columns, which is the row stride. The index is widened before the
// multiplication so that it doesn't wrap at 32 bits.
template <class T>
T& at2(T* w, uint32_t c, uint32_t i, uint32_t j) {
  return w[size_t(i) * c + j];
}

// Lower-triangular shortcut: true when the system was solved (or reduced)
// here; false, with w untouched, when the general elimination must run.
template <class T>
bool lower_triangular(T* w, uint32_t r, uint32_t c, bool solve, const ElimConst<real_t<T>>& K, KernelStatus& st) {
  using R = real_t<T>;
  if (r == 0) return true;
  // Only the first r columns must be triangular; the rest are right sides and may hold anything.
  // The caller has to make sure that c is at least r.
  for (uint32_t i = 0; i < r; ++i)
    for (uint32_t j = i + 1; j < r; ++j)
      if (!is_zero(w[size_t(i) * c + j])) return false;
  R dmin = K.maxv, dmax = K.zero;
  for (uint32_t i = 0; i < r; ++i) {
    const T d = w[size_t(i) * c + i];
    if (is_zero(d)) return false;
    const R m = mag(d, st);
    // True here means stopped, not solved: the caller finds the fault in st.
    if (st.fault != KernelFault::none) return true;
    dmin = rmin(dmin, m);
    dmax = rmax(dmax, m);
  }
  // A badly graded diagonal is left to the general elimination, which can exchange rows and makes
  // the final decision about singularity.
  if (solve && dmin < dmax * K.pivot_limit) return false;
  for (uint32_t i = 0; i < r; ++i) {
    T* row = w + size_t(i) * c;
    const T d = row[i];
    // Each row is divided by its diagonal element, which then counts as 1 and isn't rewritten
    // because nothing reads it again. For rows 2 0 | 4 and 3 6 | 12 the right sides become 2 and 2
    // and the multiplier 0.5; the forward pass below then yields 2 and 2 − 0.5×2 = 1.
    for (uint32_t j = 0; j < i; ++j) row[j] = div(row[j], d, st);
    for (uint32_t j = r; j < c; ++j) row[j] = div(row[j], d, st);
  }
  for (uint32_t i = 0; i < r; ++i) {
    const T* ri = w + size_t(i) * c;
    for (uint32_t j = r; j < c; ++j) {
      const T x = ri[j];
      if (is_zero(x)) continue;
      for (uint32_t u = i + 1; u < r; ++u) {
        T* ru = w + size_t(u) * c;
        ru[j] = sub(ru[j], mul(ru[i], x));
      }
    }
  }
  // With a nonzero diagonal the reduced form of the square part is the identity, so it can be
  // written down directly beside the transformed columns.
  if (!solve) {
    for (uint32_t i = 0; i < r; ++i)
      for (uint32_t j = 0; j < r; ++j) w[size_t(i) * c + j] = i == j ? one_of<T>() : zero_of<T>();
    return true;
  }
  const uint32_t k = c - r;
  // Packs the right sides into an r×k matrix at the front of w. The target index is below its
  // source and both rise, so no element is overwritten before it has been read.
  for (uint32_t i = 0; i < r; ++i)
    for (uint32_t j = 0; j < k; ++j) w[size_t(i) * k + j] = w[size_t(i) * c + r + j];
  return true;
}

// Rotations in reflector form with c = x/h and s = y/h. Applied to a pair
// of rows (or, for a right rotation, of columns) of the matrix being reduced:
// (c̄x + s̄y, sx − cy); applied to the columns of the accumulating left factor:
// (cx + sy, s̄x − c̄y). For real values both are (cx + sy, sx − cy).
template <class T>
inline void rot_apply(T c, T s, T& x, T& y) {
  // Both old values are needed for both results, so they are copied before x is overwritten.
  const T a = x, b = y;
  x = add(mul(conj(c), a), mul(conj(s), b));
  y = sub(mul(s, a), mul(c, b));
}
template <class T>
inline void rot_accumulate(T c, T s, T& x, T& y) {
  const T a = x, b = y;
  x = add(mul(c, a), mul(s, b));
  y = sub(mul(conj(s), a), mul(conj(c), b));
}

// The rotation that takes (x, y) to (h, 0); false when y is zero.
template <class T>
bool rot_make(T x, T y, T& c, T& s, T& h, KernelStatus& st) {
  // On false c, s and h stay unset and the caller must skip the rotation. Otherwise h is real and
  // positive: (3, 4) gives h = 5, c = 0.6, s = 0.8, and rot_apply then yields 0.6×3 + 0.8×4 = 5
  // and 0.8×3 − 0.6×4 = 0.
  if (is_zero(y)) return false;
  const real_t<T> hr = rhypot(mag(x, st), mag(y, st));
  h = from_real<T>(hr);
  c = div(x, h, st);
  s = div(y, h, st);
  return true;
}

template <class T>
void set_identity(T* a, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) a[size_t(i) * n + j] = i == j ? one_of<T>() : zero_of<T>();
}

}  // namespace

// With solve set, w holds r coefficient columns followed by right sides; the solution is left
// packed at the front, and false means singular. Without it, w becomes its reduced row echelon
// form, and a column lacking a usable pivot is passed over instead of failing. s is working space
// for r row scales.
template <class T>
bool matalg_eliminate(T* w, uint32_t r, uint32_t c, real_t<T>* s, bool solve, KernelStatus& st) {
  using R = real_t<T>;
  const ElimConst<R> K;
  auto W = [&](uint32_t i, uint32_t j) -> T& { return w[size_t(i) * c + j]; };
  // When solving, the right sides are kept out of the row scales, so their size has no influence
  // on the choice of pivots.
  const uint32_t p = solve ? r : c;
  if (c >= r && lower_triangular(w, r, c, solve, K, st)) return true;
  // Row scales: the Euclidean norm of each row's first p elements.
  R smax = K.zero;
  for (uint32_t i = 0; i < r; ++i) {
    R m = K.zero;
    for (uint32_t j = 0; j < p; ++j) m = rmax(m, mag(W(i, j), st));
    if (st.fault != KernelFault::none) return true;
    s[i] = m;
    smax = rmax(smax, m);
  }
  // Below this bound each of the p squares is under MAX/p², so their sum can't overflow and the
  // plain norm will do.
  const bool large = p != 0 && smax >= rsqrt(K.maxv) / real_const<R>(p);
  for (uint32_t i = 0; i < r; ++i) {
    if (large) {
      // A row of zeros has no scale: it keeps the floor without dividing by 0.
      R sum = K.zero;
      if (s[i] != K.zero)
        for (uint32_t j = 0; j < p; ++j) {
          const R q = mag(W(i, j), st) / s[i];
          sum = sum + q * q;
        }
      // In the large case s holds the square root of the norm, because the norm itself might
      // exceed the range. For magnitudes 3 and 4 the sum is 0.5625 + 1, its root 1.25, and s
      // becomes the root of 4×1.25 = 5.
      s[i] = s[i] != K.zero ? rsqrt(s[i]) * rsqrt(rsqrt(sum)) : K.zero;
      s[i] = rmax(s[i], rsqrt(K.floor));
    } else {
      R sum = K.zero;
      for (uint32_t j = 0; j < p; ++j) {
        const R q = mag(W(i, j), st);
        sum = sum + q * q;
      }
      // The floor keeps a row of zeros from causing a division by zero when its elements are
      // scaled.
      s[i] = rmax(rsqrt(sum), K.floor);
    }
  }
  // Measures an element against the norm of its row, so that multiplying a whole row by a constant
  // doesn't change the pivot order. For large rows the division is done twice because s is then a
  // square root.
  auto scaled = [&](uint32_t i, uint32_t col) {
    const R m = mag(W(i, col), st);
    return large ? m / s[i] / s[i] : m / s[i];
  };
  R pmin = K.maxv, pmax = K.zero;
  uint32_t t = 0, col = 0;
  // When solving, t and col advance together, since a rejected pivot ends the routine. In
  // reduction col can run ahead of t.
  while (t < r && col < c) {
    uint32_t q = t;
    R best = scaled(t, col);
    for (uint32_t i = t + 1; i < r; ++i) {
      const R v = scaled(i, col);
      if (v > best) best = v, q = i;
    }
    // What is left of a dependent column after cancellation is rarely an exact zero, so the
    // candidate is compared with the rows already done. A best of 1e-17 under an element of 0.5
    // has the ratio 2e-17 and is rejected.
    R above = K.zero;
    for (uint32_t i = 0; i < t; ++i) above = rmax(above, scaled(i, col));
    if (st.fault != KernelFault::none) return true;
    if (solve) {
      if (best == K.zero || (above != K.zero && best / above < K.ratio)) return false;
    } else {
      bool accept = best != K.zero && (above == K.zero || best / above >= K.ratio);
      if (accept) {
        // Reduction repeats the comparison on unscaled magnitudes, with eps as its limit, because
        // the row scales alone could make a rounding remnant look large.
        const R piv = mag(W(q, col), st);
        R amax = K.zero;
        for (uint32_t i = 0; i < t; ++i) amax = rmax(amax, mag(W(i, col), st));
        accept = piv != K.zero && (amax == K.zero || piv / amax >= K.eps);
      }
      if (!accept) {
        // Row t stays available and is tried again with the next column.
        ++col;
        continue;
      }
    }
    if (q != t) {
      for (uint32_t j = col; j < c; ++j) std::swap(W(q, j), W(t, j));
      // The scales belong to the rows and must move with them, or later pivots would be measured
      // against the wrong norm.
      std::swap(s[q], s[t]);
    }
    const T pivot = W(t, col);
    const R pm = mag(pivot, st);
    if (solve) {
      // Pivots are recorded before the row is divided by them, as afterwards they would all be 1.
      pmin = rmin(pmin, pm);
      pmax = rmax(pmax, pm);
    }
    // Dividing the row by its pivot shrinks or grows its norm by the same factor, hence the root
    // of pm where s is a root. The norm can't be below 1 because the row now contains a 1.
    s[t] = rmax(large ? s[t] / rsqrt(pm) : s[t] / pm, K.one);
    for (uint32_t j = col; j < c; ++j) W(t, j) = div(W(t, j), pivot, st);
    if (st.fault != KernelFault::none) return true;
    // Stored exactly, because a complex number divided by itself may round to something slightly
    // off 1.
    W(t, col) = one_of<T>();
    const T* rt = &W(t, 0);
    // Solving clears only the rows below and leaves the upper part to back substitution; reduction
    // clears above as well. When solving, the eliminated elements themselves are not zeroed, since
    // no later step reads them.
    for (uint32_t u = solve ? t + 1 : 0; u < r; ++u) {
      if (u == t) continue;
      T* ru = &W(u, 0);
      const T f = ru[col];
      if (is_zero(f)) continue;
      for (uint32_t j = solve ? col + 1 : col; j < c; ++j) ru[j] = sub(ru[j], mul(rt[j], f));
    }
    ++t;
    ++col;
  }
  if (!solve) return true;
  // Individually acceptable pivots may still be too far apart in size, and the system is then
  // reported as singular before back substitution.
  if (pmin < pmax * K.pivot_limit) return false;
  // Works upwards from the last row. The pivots are 1, so W(tt, j) is already final when it is
  // reached: for rows 1 0.5 | 4 and 0 1 | 2 the first right side becomes 4 − 0.5×2 = 3.
  for (uint32_t tt = r; tt-- > 0;) {
    for (uint32_t j = r; j < c; ++j) {
      const T x = W(tt, j);
      if (is_zero(x)) continue;
      for (uint32_t i = tt; i-- > 0;) W(i, j) = sub(W(i, j), mul(W(i, tt), x));
    }
  }
  const uint32_t k = c - r;
  for (uint32_t i = 0; i < r; ++i)
    for (uint32_t j = 0; j < k; ++j) w[size_t(i) * k + j] = W(i, r + j);
  return true;
}

// Fills w, n rows of n + k elements, with the coefficients and right sides that matalg_eliminate
// expects. A null a stands for the m×m identity, so k must then be m.
template <class T>
void matalg_setup_system(const T* b, const T* a, uint32_t m, uint32_t n, uint32_t k, T* w) {
  const uint32_t c = n + k;
  if (m == n) {
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t j = 0; j < n; ++j) w[size_t(i) * c + j] = b[size_t(i) * n + j];
      for (uint32_t j = 0; j < k; ++j)
        w[size_t(i) * c + n + j] = a ? a[size_t(i) * k + j] : (i == j ? one_of<T>() : zero_of<T>());
    }
    return;
  }
  // The normal equations B'B X = B'A (conjugate transposes for complex).
  for (uint32_t col = 0; col < n; ++col) {
    for (uint32_t j = col; j < n; ++j) {
      T sum = zero_of<T>();
      for (uint32_t i = 0; i < m; ++i) sum = add(sum, mul(conj(b[size_t(i) * n + col]), b[size_t(i) * n + j]));
      w[size_t(col) * c + j] = sum;
      // B'B equals its own conjugate transpose, so only the upper half is summed and the lower
      // half mirrored.
      w[size_t(j) * c + col] = conj(sum);
    }
    for (uint32_t j = 0; j < k; ++j) {
      if (a) {
        T sum = zero_of<T>();
        for (uint32_t i = 0; i < m; ++i) sum = add(sum, mul(conj(b[size_t(i) * n + col]), a[size_t(i) * k + j]));
        w[size_t(col) * c + n + j] = sum;
      } else {
        // B' times the identity is B' itself, so no sum is needed.
        w[size_t(col) * c + n + j] = conj(b[size_t(j) * n + col]);
      }
    }
  }
}

// Leaves U in a and the unit lower triangular factor in l, which has room for r×r. With p given,
// rows are exchanged for the largest pivot at every step and p receives the permutation, so that
// P+.×A is L+.×U. Without p, rows are exchanged only where the diagonal is zero. False means that
// a column has no usable pivot.
template <class T>
bool matalg_lu(T* l, T* a, uint8_t* p, uint32_t r, uint32_t c, KernelStatus& st) {
  using R = real_t<T>;
  const R zero = real_const<R>(0);
  std::vector<R> s(r, zero);
  std::vector<uint32_t> perm(r);
  std::iota(perm.begin(), perm.end(), 0u);
  for (size_t i = 0; i < size_t(r) * r; ++i) l[i] = zero_of<T>();
  if (p)
    for (uint32_t i = 0; i < r; ++i)
      for (uint32_t j = 0; j < c; ++j) s[i] = rmax(s[i], mag(at2(a, c, i, j), st));
  const uint32_t steps = std::min(r, c);
  for (uint32_t t = 0; t < steps; ++t) {
    if (p || is_zero(at2(a, c, t, t))) {
      uint32_t q = t;
      R mx = mag(at2(a, c, t, t), st);
      for (uint32_t i = t + 1; i < r; ++i) {
        const R v = mag(at2(a, c, i, t), st);
        if (v > mx) mx = v, q = i;
      }
      if (st.fault != KernelFault::none) return true;
      // The scales are filled only when p is given, so the quotient must stay behind the test of
      // p.
      if (mx == zero || (p && mx / s[t] == zero)) return false;
      if (q != t) {
        for (uint32_t j = t; j < c; ++j) std::swap(at2(a, c, q, j), at2(a, c, t, j));
        // Multipliers already stored in L belong to their rows and have to follow the exchange.
        for (uint32_t j = 0; j < t; ++j) std::swap(at2(l, r, q, j), at2(l, r, t, j));
        std::swap(perm[q], perm[t]);
        // The scale of row t isn't read again after this step, so only that of the displaced row
        // is kept.
        s[q] = s[t];
      }
    }
    const T d = at2(a, c, t, t);
    for (uint32_t u = t + 1; u < r; ++u) {
      const T f = div(at2(a, c, u, t), d, st);
      if (!is_zero(f)) {
        at2(a, c, u, t) = zero_of<T>();
        for (uint32_t j = t + 1; j < c; ++j) at2(a, c, u, j) = sub(at2(a, c, u, j), mul(at2(a, c, t, j), f));
      }
      at2(l, r, u, t) = f;
    }
    at2(l, r, t, t) = one_of<T>();
    for (uint32_t j = t + 1; j < r; ++j) at2(l, r, t, j) = zero_of<T>();
  }
  // For a tall matrix the columns of L beyond c have no pivots; ones on their diagonal complete it
  // to a square, invertible factor.
  for (uint32_t t = c; t < r; ++t)
    for (uint32_t j = c; j < r; ++j) at2(l, r, t, j) = t == j ? one_of<T>() : zero_of<T>();
  if (p) {
    // perm[i] is the original row that ended up at i. After one exchange in a 2×2 matrix perm is 1
    // 0 and p is 0 1 over 1 0.
    for (uint32_t i = 0; i < r; ++i)
      for (uint32_t j = 0; j < r; ++j) p[size_t(i) * r + j] = perm[i] == j;
    return true;
  }
  // Row i of L goes to row perm[i]: then L+.×U is A whatever the exchanges.
  std::vector<T> lt(l, l + size_t(r) * r);
  for (uint32_t i = 0; i < r; ++i)
    std::copy_n(lt.data() + size_t(i) * r, r, l + size_t(perm[i]) * r);
  return true;
}

// Turns a into R and builds the unitary factor in q, which needs room for m×m elements even when a
// thin result is wanted. Starting from the identity, each rotation changes q and a together, so
// that q+.×a remains the original matrix.
template <class T>
void matalg_qr(T* q, T* a, uint32_t m, uint32_t n, bool thin, KernelStatus& st) {
  set_identity(q, m);
  for (uint32_t t = 0; t < n; ++t) {
    for (uint32_t u = t + 1; u < m; ++u) {
      T c, s, h;
      if (!rot_make(at2(a, n, t, t), at2(a, n, u, t), c, s, h, st)) continue;
      at2(a, n, t, t) = h;
      at2(a, n, u, t) = zero_of<T>();
      for (uint32_t j = t + 1; j < n; ++j) rot_apply(c, s, at2(a, n, t, j), at2(a, n, u, j));
      for (uint32_t i = 0; i < m; ++i) rot_accumulate(c, s, at2(q, m, i, t), at2(q, m, i, u));
    }
  }
  // Keeps the first n columns of q, packed with a stride of n. This expects n ≤ m, so that each
  // target lies at or before its source.
  if (thin)
    for (uint32_t i = 0; i < m; ++i)
      for (uint32_t j = 0; j < n; ++j) q[size_t(i) * n + j] = q[size_t(i) * m + j];
}

// Reduces a to upper triangular form, destroying it, and multiplies the diagonal. Each row
// exchange changes the sign: 0 2 over 3 4 becomes 3 4 over 0 2, the product is 6 and the result
// −6. An empty matrix gives 1.
template <class T>
T matalg_det(T* a, uint32_t n, KernelStatus& st) {
  using R = real_t<T>;
  const R zero = real_const<R>(0);
  std::vector<R> s(n, zero);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) s[i] = rmax(s[i], mag(at2(a, n, i, j), st));
  bool odd = false;
  for (uint32_t t = 0; t < n; ++t) {
    uint32_t q = t;
    R mx = mag(at2(a, n, t, t), st);
    for (uint32_t i = t + 1; i < n; ++i) {
      const R v = mag(at2(a, n, i, t), st);
      if (v > mx) mx = v, q = i;
    }
    if (mx == zero || mx / s[t] == zero) return zero_of<T>();
    if (q != t) {
      for (uint32_t j = t; j < n; ++j) std::swap(at2(a, n, q, j), at2(a, n, t, j));
      odd = !odd;
      s[q] = s[t];
    }
    const T d = at2(a, n, t, t);
    for (uint32_t u = t + 1; u < n; ++u) {
      const T f = div(at2(a, n, u, t), d, st);
      if (is_zero(f)) continue;
      at2(a, n, u, t) = zero_of<T>();
      for (uint32_t j = t + 1; j < n; ++j) at2(a, n, u, j) = sub(at2(a, n, u, j), mul(at2(a, n, t, j), f));
    }
  }
  T z = one_of<T>();
  for (uint32_t i = 0; i < n; ++i) z = mul(z, at2(a, n, i, i));
  return odd ? neg(z) : z;
}

namespace {

// The pieces of the singular value decomposition.
template <class T>
struct Svd {
  T *u, *a, *v;
  uint32_t m, n;
  // Passes still allowed, shared by the recursive calls of sweeps, so that splitting the matrix
  // can't extend the total work.
  long budget;
  KernelStatus& st;

  T& S(uint32_t i, uint32_t j) { return a[size_t(i) * n + j]; }

  // Columns j and k of a factor with rows rows and cols columns: the
  // rotation (cx + sy, cy − sx), or with its second column negated
  // (cx + sy, sx − cy). Complex: c̄ and s̄ where the conjugate form needs them.
  void turn(T* f, uint32_t rows, uint32_t cols, uint32_t j, T c, T s, bool flip) {
    for (uint32_t i = 0; i < rows; ++i) {
      T& x = f[size_t(i) * cols + j];
      T& y = f[size_t(i) * cols + j + 1];
      const T p = x, q = y;
      x = add(mul(c, p), mul(s, q));
      // The flipped form goes with a diagonal element that was negated; the factor's column has to
      // change sign with it or the product would change.
      y = flip ? sub(mul(conj(s), p), mul(conj(c), q)) : sub(mul(conj(c), q), mul(conj(s), p));
    }
  }

  // The trailing 2×2 block at p−1, p in closed form.
  void two_by_two(uint32_t p) {
    const T a0 = S(p - 1, p - 1), b = S(p - 1, p), d = S(p, p);
    if (is_zero(b)) return;
    const T two = add(one_of<T>(), one_of<T>());
    const T four = add(two, two);
    const T dab = sub(sub(d, a0), b), bd = add(b, d);
    // t is a root of K·t² + f·t − b·d = 0, and the left rotation is (t, 1 − t) scaled to unit
    // length; e gives the right one likewise. For 1 1 over 0 1, f = 1, K = 1, g = 5 and t = 0.618;
    // then e = 0.382 and the new diagonal is 1.618 and 0.618.
    const T f = sub(add(mul(d, bd), mul(b, dab)), mul(a0, sub(a0, b)));
    const T K = sub(neg(mul(dab, bd)), mul(a0, sub(bd, a0)));
    T g = add(mul(f, f), mul(mul(mul(four, K), b), d));
    const T half = div(one_of<T>(), two, st);
    // Rounding can push a discriminant of zero slightly negative, and its root would then be a
    // NaN.
    if (is_neg(g) && mag(g, st) < real_const<real_t<T>>(1e-14)) g = zero_of<T>();
    T root;
    if constexpr (std::is_same_v<T, Cplx>) root = {std::sqrt(g.re), 0};
    else root = from_real<T>(rsqrt(g));
    const T t = mul(div(sub(root, f), K, st), half);
    const T one = one_of<T>();
    const T uu = from_real<T>(rhypot(mag(t, st), mag(sub(one, t), st)));
    const T cl = div(t, uu, st), sl = div(sub(one, t), uu, st);
    const T e = div(neg(mul(a0, t)), sub(mul(t, dab), d), st);
    const T ww = from_real<T>(rhypot(mag(e, st), mag(sub(one, e), st)));
    const T cr = div(e, ww, st), sr = div(sub(one, e), ww, st);
    S(p - 1, p - 1) = add(mul(sr, add(mul(b, cl), mul(d, sl))), mul(cr, mul(a0, cl)));
    S(p - 1, p) = zero_of<T>();
    S(p, p) = add(neg(mul(cr, sub(mul(b, sl), mul(d, cl)))), mul(sr, mul(a0, sl)));
    for (uint32_t i = 0; i < m; ++i) {
      T& x = u[size_t(i) * m + p - 1];
      T& y = u[size_t(i) * m + p];
      const T px = x, py = y;
      x = add(mul(cl, px), mul(sl, py));
      y = sub(mul(sl, px), mul(cl, py));
    }
    for (uint32_t i = 0; i < n; ++i) {
      T& x = v[size_t(i) * n + p - 1];
      T& y = v[size_t(i) * n + p];
      const T px = x, py = y;
      x = add(mul(cr, px), mul(sr, py));
      y = sub(mul(sr, px), mul(cr, py));
    }
  }

  // A complex 2×2 block [a b; 0 d] at p−1, p made real by unit phases:
  // it equals diag(1, p1)+.×[|a| |b|; 0 |d|]+.×diag(q0, q1), the phases
  // going into the factors, so that the closed form's real rotations apply.
  void real_block(uint32_t p) {
    const Cplx a0 = S(p - 1, p - 1), b = S(p - 1, p), d = S(p, p);
    if (is_zero(b)) return;
    auto phase = [&](Cplx z) {
      const double m = cplx_magnitude(z, st);
      // Zero has no direction, so it gets the phase 1 rather than 0/0.
      return m == 0 ? Cplx{1, 0} : Cplx{z.re / m, z.im / m};
    };
    // Making b real multiplies the whole of column p by a phase, so p1 takes that phase back out
    // of the second row: p1·|d|·q1 is d again.
    const Cplx q0 = phase(a0), q1 = phase(b), p1 = cplx_mul(phase(d), cplx_conj(q1));
    S(p - 1, p - 1) = {cplx_magnitude(a0, st), 0};
    S(p - 1, p) = {cplx_magnitude(b, st), 0};
    S(p, p) = {cplx_magnitude(d, st), 0};
    for (uint32_t i = 0; i < m; ++i) u[size_t(i) * m + p] = cplx_mul(u[size_t(i) * m + p], p1);
    for (uint32_t i = 0; i < n; ++i) {
      // The right phases are conjugated because the matrix is multiplied by the conjugate
      // transpose of v.
      v[size_t(i) * n + p - 1] = cplx_mul(v[size_t(i) * n + p - 1], cplx_conj(q0));
      v[size_t(i) * n + p] = cplx_mul(v[size_t(i) * n + p], cplx_conj(q1));
    }
  }

  // |x|+|y| − |x| exactly zero: y is negligible beside x.
  bool negligible(T x, T y) {
    const real_t<T> ax = mag(x, st);
    return (ax + mag(y, st)) - ax == real_const<real_t<T>>(0);
  }

  // A negative new diagonal element (real part for complex) is negated.
  bool fix_sign(T& d) {
    if (!is_neg(d)) return false;
    d = neg(d);
    return true;
  }

  // Diagonalises the block that starts at lo. The right pass uses columns up to cend and the left
  // pass rows up to hi; both limits shrink as the ends are finished. Returns false when the budget
  // runs out first.
  bool sweeps(uint32_t lo, uint32_t hi, uint32_t cend) {
    while (budget-- > 0) {
      // The closed form's two transformations are unitary only for real
      // values: a complex 2×2 block goes on through the passes.
      if (hi - lo == 1 && hi == cend && hi > lo) {
        // two_by_two takes its square root from the real part alone, so a complex block has to be
        // made real beforehand.
        if constexpr (std::is_same_v<T, Cplx>) real_block(hi);
        two_by_two(hi);
        return true;
      }
      if (cend <= lo) return true;
      // Right pass: the superdiagonal goes below the diagonal.
      bool below = false;
      for (uint32_t k = lo; k < cend; ++k) {
        T c, s, h;
        if (!rot_make(S(k, k), S(k, k + 1), c, s, h, st)) continue;
        S(k, k) = h;
        S(k, k + 1) = zero_of<T>();
        bool flip = false;
        if (k < hi) {
          // Combining columns k and k+1 clears the superdiagonal but brings part of the next
          // diagonal element below the diagonal, where the left pass will pick it up.
          S(k + 1, k) = add(mul(conj(c), S(k + 1, k)), mul(conj(s), S(k + 1, k + 1)));
          if (!is_zero(S(k + 1, k))) below = true;
          S(k + 1, k + 1) = mul(c, S(k + 1, k + 1));
          flip = fix_sign(S(k + 1, k + 1));
        } else {
          // There is no further row to disturb here, so the last superdiagonal element is gone for
          // good and the range loses a column. A 2×3 matrix, starting with hi = 1 and cend = 2,
          // gets here at k = 1.
          --cend;
        }
        turn(v, n, n, k, conj(c), conj(s), flip);
      }
      // With nothing moved below the diagonal the block is already diagonal.
      if (!below) return true;
      if (hi <= lo) return true;
      // Left pass: back above the diagonal, testing what is left there.
      bool busy = false;
      for (uint32_t k = lo; k < hi; ++k) {
        T c, s, h;
        if (!rot_make(S(k, k), S(k + 1, k), c, s, h, st)) continue;
        S(k, k) = h;
        S(k + 1, k) = zero_of<T>();
        if (k < cend) {
          S(k, k + 1) = add(mul(conj(s), S(k + 1, k + 1)), mul(conj(c), S(k, k + 1)));
          S(k + 1, k + 1) = mul(c, S(k + 1, k + 1));
          turn(u, m, m, k, c, s, fix_sign(S(k + 1, k + 1)));
          // The element must be negligible beside both of its diagonal neighbours before it is
          // dropped, as a small neighbour could still be affected by it.
          if (negligible(S(k + 1, k + 1), S(k, k + 1)) && negligible(S(k, k), S(k, k + 1))) {
            S(k, k + 1) = zero_of<T>();
            if (k == lo) {
              ++lo;
            } else if (k == hi) {
              hi = cend = hi - 1;
            } else {
              // A zero in the middle splits the matrix: the leading part up to k is finished by
              // recursion, then this call goes on with the part from k + 1.
              if (!sweeps(0, k, k)) return false;
              lo = k + 1;
            }
          } else {
            busy = true;
          }
        } else {
          --hi;
          turn(u, m, m, k, c, s, true);
        }
      }
      if (!busy) return true;
    }
    return false;
  }
};

// Records of a norm and an index, largest norm first.
template <class R>
std::vector<uint32_t> order_desc(const std::vector<R>& norm) {
  std::vector<uint32_t> idx(norm.size());
  std::iota(idx.begin(), idx.end(), 0u);
  std::stable_sort(idx.begin(), idx.end(), [&](uint32_t x, uint32_t y) { return norm[y] < norm[x]; });
  return idx;
}

}  // namespace

// On return the diagonal of a holds the singular values, in the order in which the passes leave
// them, and u and v the factors. u needs m×m and v n×n elements. False means that the passes did
// not converge.
template <class T>
bool matalg_svd(T* u, T* a, T* v, uint32_t m, uint32_t n, KernelStatus& st) {
  using R = real_t<T>;
  for (size_t i = 0; i < size_t(m) * m; ++i) u[i] = zero_of<T>();
  for (size_t i = 0; i < size_t(n) * n; ++i) v[i] = zero_of<T>();
  // Rows, then columns, in order of their norms, largest first.
  {
    std::vector<R> norm(m, real_const<R>(0));
    for (uint32_t i = 0; i < m; ++i)
      for (uint32_t j = 0; j < n; ++j) norm[i] = rhypot(norm[i], mag(at2(a, n, i, j), st));
    const std::vector<uint32_t> idx = order_desc(norm);
    std::vector<T> old(a, a + size_t(m) * n);
    for (uint32_t i = 0; i < m; ++i) {
      std::copy_n(old.data() + size_t(idx[i]) * n, n, a + size_t(i) * n);
      // Records the row exchange in u so that u+.×a is still the original: norms 1 5 give the
      // order 1 0 and ones at (1, 0) and (0, 1).
      at2(u, m, idx[i], i) = one_of<T>();
    }
  }
  {
    std::vector<R> norm(n, real_const<R>(0));
    for (uint32_t i = 0; i < m; ++i)
      for (uint32_t j = 0; j < n; ++j) norm[j] = rhypot(norm[j], mag(at2(a, n, i, j), st));
    const std::vector<uint32_t> idx = order_desc(norm);
    std::vector<T> old(a, a + size_t(m) * n);
    for (uint32_t i = 0; i < m; ++i)
      for (uint32_t j = 0; j < n; ++j) at2(a, n, i, j) = old[size_t(i) * n + idx[j]];
    for (uint32_t j = 0; j < n; ++j) at2(v, n, idx[j], j) = one_of<T>();
  }
  // Bidiagonal form by rotations from the left and the right.
  const uint32_t mn = std::min(m, n);
  // k counts from 1: each round clears column k−1 below the diagonal, then row k−1 to the right of
  // the superdiagonal. The right rotations start at column k and so leave the zeros just made in
  // column k−1 alone.
  for (uint32_t k = 1; k <= mn; ++k) {
    for (uint32_t r = k; r < m; ++r) {
      T c, s, h;
      if (!rot_make(at2(a, n, k - 1, k - 1), at2(a, n, r, k - 1), c, s, h, st)) continue;
      at2(a, n, k - 1, k - 1) = h;
      at2(a, n, r, k - 1) = zero_of<T>();
      for (uint32_t j = k; j < n; ++j) rot_apply(c, s, at2(a, n, k - 1, j), at2(a, n, r, j));
      for (uint32_t i = 0; i < m; ++i) rot_accumulate(c, s, at2(u, m, i, k - 1), at2(u, m, i, r));
    }
    if (k + 1 < n) {
      for (uint32_t col = k + 1; col < n; ++col) {
        T c, s, h;
        if (!rot_make(at2(a, n, k - 1, k), at2(a, n, k - 1, col), c, s, h, st)) continue;
        at2(a, n, k - 1, k) = h;
        at2(a, n, k - 1, col) = zero_of<T>();
        for (uint32_t i = k; i < m; ++i) rot_apply(c, s, at2(a, n, i, k), at2(a, n, i, col));
        for (uint32_t i = 0; i < n; ++i) rot_apply(c, s, at2(v, n, i, k), at2(v, n, i, col));
      }
    }
  }
  // Must precede the limits below, where m − 1 or n − 1 would wrap around for an empty matrix.
  if (m == 0 || n == 0) return true;
  Svd<T> d{u, a, v, m, n, 30L * (mn + 10), st};
  return d.sweeps(0, std::min(m - 1, n), std::min(m, n - 1));
}

namespace {

inline double cabs(Cplx z) { return std::hypot(z.re, z.im); }

// a := x +.× y for n×n matrices (a distinct from both).
void product(Cplx* a, const Cplx* x, const Cplx* y, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    Cplx* row = a + size_t(i) * n;
    for (uint32_t j = 0; j < n; ++j) row[j] = {0, 0};
    for (uint32_t k = 0; k < n; ++k) {
      const Cplx f = x[size_t(i) * n + k];
      if (f.re == 0 && f.im == 0) continue;
      const Cplx* yr = y + size_t(k) * n;
      for (uint32_t j = 0; j < n; ++j) row[j] = cplx_add(row[j], cplx_mul(f, yr[j]));
    }
  }
}

// Of the two values, the one nearer to d (the first on a tie), or the
// farther one.
Cplx pick(Cplx r1, Cplx r2, Cplx d, bool nearer) {
  const double e1 = cabs(cplx_sub(r1, d)), e2 = cabs(cplx_sub(r2, d));
  return (e1 <= e2) == nearer ? r1 : r2;
}

}  // namespace

// Reduces a to triangular form with the eigenvalues on its diagonal and, unless vectors is null,
// fills its columns with eigenvectors of length 1. acc gathers every similarity transformation so
// that the vectors can be carried back to the original basis. The result tells only whether the
// iteration converged.
bool matalg_eigen(Cplx* vectors, Cplx* a, uint32_t n, KernelStatus& st) {
  const size_t nn = size_t(n) * n;
  auto A = [&](uint32_t i, uint32_t j) -> Cplx& { return a[size_t(i) * n + j]; };
  // Balancing by a symmetric permutation, largest row-minus-column sum first.
  std::vector<double> key(n, 0);
  double mean = 0;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      const double m = cabs(A(i, j));
      key[i] += m;
      key[j] -= m;
      mean += m;
    }
  if (n) mean /= double(nn);
  const std::vector<uint32_t> idx = order_desc(key);
  std::vector<Cplx> x(a, a + nn);
  // Using the same order for rows and columns is a similarity, so the eigenvalues are unchanged.
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) A(i, j) = x[size_t(idx[i]) * n + idx[j]];
  std::vector<Cplx> acc(nn, Cplx{0, 0});
  for (uint32_t j = 0; j < n; ++j) acc[size_t(idx[j]) * n + j] = {1, 0};
  auto swap_cols = [&](Cplx* m, uint32_t p, uint32_t q) {
    for (uint32_t i = 0; i < n; ++i) std::swap(m[size_t(i) * n + p], m[size_t(i) * n + q]);
  };
  // Hessenberg form by stabilised elementary similarity transformations.
  for (uint32_t k = 1; k < n; ++k) {
    uint32_t q = k;
    double best = -1;
    for (uint32_t i = k; i < n; ++i) {
      const double v = std::fmax(std::fabs(A(i, k - 1).re), std::fabs(A(i, k - 1).im));
      if (v > best) best = v, q = i;
    }
    if (q != k) {
      for (uint32_t j = 0; j < n; ++j) std::swap(A(q, j), A(k, j));
      // Exchanging rows alone would change the eigenvalues; the matching column exchange restores
      // similarity, and acc records it.
      swap_cols(a, q, k);
      swap_cols(acc.data(), q, k);
    }
    const Cplx pivot = A(k, k - 1);
    if (pivot.re == 0 && pivot.im == 0) continue;
    for (uint32_t i = k + 1; i < n; ++i) {
      if (A(i, k - 1).re == 0 && A(i, k - 1).im == 0) continue;
      const Cplx y = cplx_div(A(i, k - 1), pivot, st);
      A(i, k - 1) = y;
      for (uint32_t j = k; j < n; ++j) A(i, j) = cplx_sub(A(i, j), cplx_mul(y, A(k, j)));
      // Subtracting y times row k from row i is paired with adding y times column i to column k,
      // the inverse operation from the right.
      for (uint32_t r = 0; r < n; ++r) A(r, k) = cplx_add(A(r, k), cplx_mul(y, A(r, i)));
      for (uint32_t r = 0; r < n; ++r) {
        Cplx* ar = acc.data() + size_t(r) * n;
        ar[k] = cplx_add(ar[k], cplx_mul(y, ar[i]));
      }
    }
  }
  // The multipliers were stored in the places they eliminated; the QR steps need real zeros there.
  for (uint32_t i = 2; i < n; ++i)
    for (uint32_t j = 0; j + 1 < i; ++j) A(i, j) = {0, 0};
  // Shifted QR steps, six to a round, a convergence test after each round.
  bool converged = true;
  if (n >= 2) {
    std::vector<Cplx> q(nn), work(nn);
    Cplx* cur = a;
    uint32_t deflated = 0, its = 0;
    converged = false;
    // Limits the iteration to 20n rounds, or 120n steps. The loop ends once n − 1 rows are
    // deflated, so the active size na is at least 2 inside it.
    for (uint32_t round = 0; round < 20 * n && !converged; ++round) {
      for (int step = 0; step < 6; ++step, ++its) {
        const uint32_t na = n - deflated;
        const Cplx aa = cur[size_t(na - 2) * n + na - 2], b = cur[size_t(na - 2) * n + na - 1];
        const Cplx c = cur[size_t(na - 1) * n + na - 2], d = cur[size_t(na - 1) * n + na - 1];
        Cplx mu{0, 0};
        // Every tenth step departs from the regular shifts to break a possible cycle. its restarts
        // after a deflation but round doesn't, so the same its can lead to a different shift.
        if (its % 10 == 9) {
          mu.re = (its / 10 + 1) * ((double(its % 7) - 3) + (double(round % 11) - 5) * 0.5) * mean *
                  9.094947017729282e-13;
        } else if (its % 60 < 20) {
          // The shift is the eigenvalue of the trailing 2×2 block nearer to its last element. For
          // 2 1 over 1 2, h is 0 and r is 1, the candidates are 1 and 3, and the tie goes to 1.
          const Cplx half{0.5, 0};
          const Cplx h = cplx_mul(cplx_sub(aa, d), half);
          const Cplx r = cplx_pow(cplx_add(cplx_mul(h, h), cplx_mul(b, c)), {0.5, 0}, st);
          const Cplx mid = cplx_mul(cplx_add(aa, d), half);
          mu = pick(cplx_sub(mid, r), cplx_add(mid, r), d, true);
        } else if (its % 60 < 40 && n >= 3 && na > 2) {
          auto C = [&](uint32_t i, uint32_t j) { return cur[size_t(i) * n + j]; };
          const uint32_t e = na - 1;
          const Cplx q1 = cplx_sub(cplx_mul(C(e - 2, e - 2), C(e - 1, e - 1)), cplx_mul(C(e - 2, e - 1), C(e - 1, e - 2)));
          const Cplx q2 = cplx_sub(cplx_mul(C(e - 1, e - 1), C(e, e)), cplx_mul(C(e - 1, e), C(e, e - 1)));
          const Cplx qq = cplx_add(q1, q2), s = cplx_mul({1.5, 0}, qq);
          const Cplx r = cplx_pow(cplx_sub(cplx_mul(s, s), cplx_mul({4, 0}, cplx_mul(qq, qq))), {0.5, 0}, st);
          mu = pick(cplx_mul(cplx_sub(s, r), {0.5, 0}), cplx_mul(cplx_add(s, r), {0.5, 0}), d, its % 80 < 40);
        }
        if (st.fault != KernelFault::none) return false;
        // With cur − μI = QR, the product RQ + μI is similar to cur, so the same μ must be added
        // back afterwards. matalg_qr leaves R in cur, which is why cur is the left operand of the
        // product.
        for (uint32_t i = 0; i < n; ++i) cur[size_t(i) * n + i] = cplx_sub(cur[size_t(i) * n + i], mu);
        matalg_qr(q.data(), cur, n, n, false, st);
        // The product can't be written over its operand, so the steps alternate between a and
        // work. An even number of steps per round is needed, because the convergence test reads a.
        Cplx* next = cur == a ? work.data() : a;
        product(next, cur, q.data(), n);
        cur = next;
        for (uint32_t i = 0; i < n; ++i) cur[size_t(i) * n + i] = cplx_add(cur[size_t(i) * n + i], mu);
        if (vectors) {
          // vectors serves as scratch space here, since acc can't be both operand and target.
          product(vectors, acc.data(), q.data(), n);
          std::copy_n(vectors, nn, acc.data());
        }
      }
      // Six steps bring the matrix back into a.
      uint32_t k = n - 1 - deflated;
      const uint32_t before = deflated;
      // Tests subdiagonal elements from the bottom up, for n = 4 first the one at (3, 2), and
      // stops at the first that still counts, because only finished trailing rows may leave the
      // active part.
      while (k-- > 0) {
        if ((cabs(A(k + 1, k + 1)) + cabs(A(k + 1, k))) - cabs(A(k + 1, k + 1)) != 0) break;
        A(k + 1, k) = {0, 0};
        ++deflated;
      }
      if (deflated != before) its = 0;
      converged = deflated >= n - 1;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    Cplx& v = A(i, i);
    if (cplx_tolerant_eq(v, {v.re, 0}, 1e-14)) v.im = 0;
  }
  if (!vectors) return converged;
  // Eigenvectors of the triangular form by back substitution.
  std::vector<Cplx> xs(nn, Cplx{0, 0});
  auto X = [&](uint32_t i, uint32_t j) -> Cplx& { return xs[size_t(i) * n + j]; };
  for (uint32_t k = 0; k < n; ++k) {
    // The last component is set to 1 and the others follow upwards. For 1 1 over 0 3 and the
    // eigenvalue 3, s is 1 and d is 2, so the vector is 0.5 1.
    X(k, k) = {1, 0};
    const Cplx tk = A(k, k);
    for (uint32_t j = k; j-- > 0;) {
      Cplx s{0, 0};
      for (uint32_t i = j + 1; i <= k; ++i) s = cplx_add(s, cplx_mul(A(j, i), X(i, k)));
      const Cplx d = cplx_sub(tk, A(j, j));
      if (cabs(d) > 1e-14 * cabs(tk)) {
        X(j, k) = cplx_div(s, d, st);
      } else if (cabs(s) < 1e-14) {
        X(j, k) = {1, 0};
      } else {
        // Here the repeated eigenvalue has no further independent vector, so column k becomes a
        // copy of column j's.
        for (uint32_t i = 0; i <= k; ++i) X(i, k) = X(i, j);
        break;
      }
    }
  }
  product(vectors, acc.data(), xs.data(), n);
  for (uint32_t j = 0; j < n; ++j) {
    double norm = 0, wm = -1;
    Cplx w{0, 0};
    for (uint32_t i = 0; i < n; ++i) {
      const Cplx z = vectors[size_t(i) * n + j];
      const double m = cabs(z);
      norm = std::hypot(norm, m);
      if (m > wm) wm = m, w = z;
    }
    if (norm == 0) continue;
    // f carries both the length and the phase of the largest component, which therefore becomes
    // real and positive: 3i and 4i have norm 5 and f = 5i, giving 0.6 and 0.8.
    const Cplx f = cplx_mul({w.re / wm, w.im / wm}, {norm, 0});
    for (uint32_t i = 0; i < n; ++i) {
      Cplx& z = vectors[size_t(i) * n + j];
      z = cplx_div(z, f, st);
      // Components of a unit vector are at most 1, so an imaginary part is judged against 1 and
      // not against its own real part.
      if (cplx_tolerant_eq({1, 0}, {1, z.im}, 1e-14)) z.im = 0;
    }
  }
  return converged;
}

// The template bodies are visible only here, so another working type needs its own instantiations
// in this list before other code can link to it.
template bool matalg_eliminate<double>(double*, uint32_t, uint32_t, double*, bool, KernelStatus&);
template bool matalg_eliminate<Cplx>(Cplx*, uint32_t, uint32_t, double*, bool, KernelStatus&);
template bool matalg_eliminate<Dec>(Dec*, uint32_t, uint32_t, Dec*, bool, KernelStatus&);
template void matalg_setup_system<double>(const double*, const double*, uint32_t, uint32_t, uint32_t, double*);
template void matalg_setup_system<Cplx>(const Cplx*, const Cplx*, uint32_t, uint32_t, uint32_t, Cplx*);
template void matalg_setup_system<Dec>(const Dec*, const Dec*, uint32_t, uint32_t, uint32_t, Dec*);
#define TV_MATALG_INSTANCES(T)                                                      \
  template bool matalg_lu<T>(T*, T*, uint8_t*, uint32_t, uint32_t, KernelStatus&);   \
  template void matalg_qr<T>(T*, T*, uint32_t, uint32_t, bool, KernelStatus&);       \
  template T matalg_det<T>(T*, uint32_t, KernelStatus&);                             \
  template bool matalg_svd<T>(T*, T*, T*, uint32_t, uint32_t, KernelStatus&);
TV_MATALG_INSTANCES(double)
TV_MATALG_INSTANCES(Cplx)
TV_MATALG_INSTANCES(Dec)
#undef TV_MATALG_INSTANCES

}  // namespace tv
