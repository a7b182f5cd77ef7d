// Elimination with scaled partial pivoting, over double and complex.
#include "numeric/matalg.h"

#include <cfloat>
#include <cmath>
#include <utility>

namespace tv {

namespace {

constexpr double MAXV = DBL_MAX;
constexpr double SCALE_FLOOR = 5.562684646268003e-309;  // 1/MAX
constexpr double RATIO_LIMIT = 1e-14;
constexpr double EPS = 2.220446049250313e-16;
constexpr double PIVOT_LIMIT = 2.220446049250313e-14;   // 100×EPS

inline double mag(double x, KernelStatus&) { return std::fabs(x); }
inline double mag(Cplx x, KernelStatus& s) { return cplx_magnitude(x, s); }
inline bool is_zero(double x) { return x == 0; }
inline bool is_zero(Cplx x) { return x.re == 0 && x.im == 0; }
inline double mul(double a, double b) { return a * b; }
inline Cplx mul(Cplx a, Cplx b) { return cplx_mul(a, b); }
inline double sub(double a, double b) { return a - b; }
inline Cplx sub(Cplx a, Cplx b) { return cplx_sub(a, b); }
inline double add(double a, double b) { return a + b; }
inline Cplx add(Cplx a, Cplx b) { return cplx_add(a, b); }
inline double conj(double a) { return a; }
inline Cplx conj(Cplx a) { return cplx_conj(a); }
inline double div(double a, double b, KernelStatus&) { return a / b; }
inline Cplx div(Cplx a, Cplx b, KernelStatus& s) { return cplx_div(a, b, s); }
template <class T> T zero_of() { return T{}; }
template <class T> T one_of();
template <> double one_of<double>() { return 1; }
template <> Cplx one_of<Cplx>() { return {1, 0}; }

// Lower-triangular shortcut: true when the system was solved (or reduced)
// here; false, with w untouched, when the general elimination must run.
template <class T>
bool lower_triangular(T* w, uint32_t r, uint32_t c, bool solve, KernelStatus& st) {
  if (r == 0) return true;
  for (uint32_t i = 0; i < r; ++i)
    for (uint32_t j = i + 1; j < r; ++j)
      if (!is_zero(w[size_t(i) * c + j])) return false;
  double dmin = INFINITY, dmax = 0;
  for (uint32_t i = 0; i < r; ++i) {
    const T d = w[size_t(i) * c + i];
    if (is_zero(d)) return false;
    const double m = mag(d, st);
    if (st.fault != KernelFault::none) return true;
    dmin = std::fmin(dmin, m);
    dmax = std::fmax(dmax, m);
  }
  if (solve && dmin < dmax * PIVOT_LIMIT) return false;
  for (uint32_t i = 0; i < r; ++i) {
    T* row = w + size_t(i) * c;
    const T d = row[i];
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
  if (!solve) {
    for (uint32_t i = 0; i < r; ++i)
      for (uint32_t j = 0; j < r; ++j) w[size_t(i) * c + j] = i == j ? one_of<T>() : zero_of<T>();
    return true;
  }
  const uint32_t k = c - r;
  for (uint32_t i = 0; i < r; ++i)
    for (uint32_t j = 0; j < k; ++j) w[size_t(i) * k + j] = w[size_t(i) * c + r + j];
  return true;
}

}  // namespace

template <class T>
bool matalg_eliminate(T* w, uint32_t r, uint32_t c, double* s, bool solve, KernelStatus& st) {
  auto W = [&](uint32_t i, uint32_t j) -> T& { return w[size_t(i) * c + j]; };
  const uint32_t p = solve ? r : c;
  if (c >= r && lower_triangular(w, r, c, solve, st)) return true;
  // Row scales: the Euclidean norm of each row's first p elements.
  double smax = 0;
  for (uint32_t i = 0; i < r; ++i) {
    double m = 0;
    for (uint32_t j = 0; j < p; ++j) m = std::fmax(m, mag(W(i, j), st));
    if (st.fault != KernelFault::none) return true;
    s[i] = m;
    smax = std::fmax(smax, m);
  }
  const bool large = p != 0 && smax >= std::sqrt(MAXV) / p;
  for (uint32_t i = 0; i < r; ++i) {
    if (large) {
      // A row of zeros has no scale: it keeps the floor without dividing by 0.
      double sum = 0;
      if (s[i] != 0)
        for (uint32_t j = 0; j < p; ++j) {
          const double q = mag(W(i, j), st) / s[i];
          sum += q * q;
        }
      s[i] = s[i] != 0 ? std::sqrt(s[i]) * std::sqrt(std::sqrt(sum)) : 0;
      s[i] = std::fmax(s[i], std::sqrt(SCALE_FLOOR));
    } else {
      double sum = 0;
      for (uint32_t j = 0; j < p; ++j) {
        const double q = mag(W(i, j), st);
        sum += q * q;
      }
      s[i] = std::fmax(std::sqrt(sum), SCALE_FLOOR);
    }
  }
  auto scaled = [&](uint32_t i, uint32_t col) {
    const double m = mag(W(i, col), st);
    return large ? m / s[i] / s[i] : m / s[i];
  };
  double pmin = INFINITY, pmax = 0;
  uint32_t t = 0, col = 0;
  while (t < r && col < c) {
    uint32_t q = t;
    double best = -1;
    for (uint32_t i = t; i < r; ++i) {
      const double v = scaled(i, col);
      if (v > best) best = v, q = i;
    }
    double above = 0;
    for (uint32_t i = 0; i < t; ++i) above = std::fmax(above, scaled(i, col));
    if (st.fault != KernelFault::none) return true;
    if (solve) {
      if (best == 0 || (above != 0 && best / above < RATIO_LIMIT)) return false;
    } else {
      bool accept = best != 0 && (above == 0 || best / above >= RATIO_LIMIT);
      if (accept) {
        const double piv = mag(W(q, col), st);
        double amax = 0;
        for (uint32_t i = 0; i < t; ++i) amax = std::fmax(amax, mag(W(i, col), st));
        accept = piv != 0 && (amax == 0 || piv / amax >= EPS);
      }
      if (!accept) {
        ++col;
        continue;
      }
    }
    if (q != t) {
      for (uint32_t j = col; j < c; ++j) std::swap(W(q, j), W(t, j));
      std::swap(s[q], s[t]);
    }
    const T pivot = W(t, col);
    const double pm = mag(pivot, st);
    if (solve) {
      pmin = std::fmin(pmin, pm);
      pmax = std::fmax(pmax, pm);
    }
    s[t] = std::fmax(large ? s[t] / std::sqrt(pm) : s[t] / pm, 1.0);
    for (uint32_t j = col; j < c; ++j) W(t, j) = div(W(t, j), pivot, st);
    if (st.fault != KernelFault::none) return true;
    W(t, col) = one_of<T>();
    const T* rt = &W(t, 0);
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
  if (pmin < pmax * PIVOT_LIMIT) return false;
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
      w[size_t(j) * c + col] = conj(sum);
    }
    for (uint32_t j = 0; j < k; ++j) {
      if (a) {
        T sum = zero_of<T>();
        for (uint32_t i = 0; i < m; ++i) sum = add(sum, mul(conj(b[size_t(i) * n + col]), a[size_t(i) * k + j]));
        w[size_t(col) * c + n + j] = sum;
      } else {
        w[size_t(col) * c + n + j] = conj(b[size_t(j) * n + col]);
      }
    }
  }
}

template bool matalg_eliminate<double>(double*, uint32_t, uint32_t, double*, bool, KernelStatus&);
template bool matalg_eliminate<Cplx>(Cplx*, uint32_t, uint32_t, double*, bool, KernelStatus&);
template void matalg_setup_system<double>(const double*, const double*, uint32_t, uint32_t, uint32_t, double*);
template void matalg_setup_system<Cplx>(const Cplx*, const Cplx*, uint32_t, uint32_t, uint32_t, Cplx*);

}  // namespace tv
