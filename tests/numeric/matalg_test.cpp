// Matrix algebra: each factorisation rebuilds its argument, on random
// float, complex and decimal matrices, checked by plain products here.
#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

#include "numeric/matalg.h"

namespace tv::test {
namespace {

using C = std::complex<double>;

// Each element type is brought to complex double, so one product and one distance serve the real,
// complex and decimal runs. Decimal results are thus judged at double precision.
C as_c(double x) { return {x, 0}; }
C as_c(Cplx x) { return {x.re, x.im}; }
C as_c(Dec x) { return {to_double(x), 0}; }

// Left without a body, so an element type lacking its own version below does not link.
template <class T> T make(std::mt19937_64& g);
template <> double make<double>(std::mt19937_64& g) { return std::uniform_real_distribution<double>(-5, 5)(g); }
template <> Cplx make<Cplx>(std::mt19937_64& g) { return {make<double>(g), make<double>(g)}; }
// Whole numbers from -99 to 99 are exact in decimal, so the argument itself carries no rounding.
template <> Dec make<Dec>(std::mt19937_64& g) {
  return {dec_from_int32(static_cast<int32_t>(std::uniform_int_distribution<int>(-99, 99)(g)))};
}

template <class T>
std::vector<C> to_c(const std::vector<T>& v) {
  std::vector<C> r;
  for (const T& x : v) r.push_back(as_c(x));
  return r;
}

// x (r×k) +.× y (k×c), with y conjugate-transposed (y c×k) when ct.
std::vector<C> mul(const std::vector<C>& x, const std::vector<C>& y, size_t r, size_t k, size_t c, bool ct = false) {
  // The entries start at zero and are accumulated. With ct set, row j of y is read, conjugated, as
  // column j of its conjugate transpose, so no transposed copy is built.
  std::vector<C> z(r * c);
  for (size_t i = 0; i < r; ++i)
    for (size_t j = 0; j < c; ++j)
      for (size_t t = 0; t < k; ++t) z[i * c + j] += x[i * k + t] * (ct ? std::conj(y[j * k + t]) : y[t * c + j]);
  return z;
}

// The largest single difference, not a sum. The loop runs over a, so b must be at least as long.
double dist(const std::vector<C>& a, const std::vector<C>& b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

template <class T>
class MatAlg : public ::testing::Test {};
using Types = ::testing::Types<double, Cplx, Dec>;
TYPED_TEST_SUITE(MatAlg, Types);

TYPED_TEST(MatAlg, FactorisationsRebuildTheirArgument) {
  using T = TypeParam;
  // A fixed seed makes a failure repeatable; the trace below names the shape and repetition.
  std::mt19937_64 g(7);
  struct Shape {
    uint32_t m, n;
  };
  // Square, tall and one wide shape, 3x5, which the QR step leaves out.
  const Shape shapes[] = {{1, 1}, {2, 2}, {3, 3}, {4, 2}, {5, 5}, {7, 4}, {8, 8}, {3, 5}};
  for (auto [m, n] : shapes) {
    for (int rep = 0; rep < 4; ++rep) {
      SCOPED_TRACE(testing::Message() << m << "x" << n << " #" << rep);
      std::vector<T> a(size_t(m) * n);
      for (T& x : a) x = make<T>(g);
      const std::vector<C> ac = to_c(a);
      // The allowance grows with the shape: 3e-9 for 1x1 and 1.7e-8 for 8x8.
      const double tol = 1e-9 * (1 + m + n);
      KernelStatus st;
      // P+.×A = L+.×U, and L'+.×U = A without the P.
      {
        // The kernels work in place, so u starts as a copy of a, which the later steps need
        // unchanged.
        std::vector<T> l(size_t(m) * m), u = a;
        std::vector<uint8_t> p(size_t(m) * m);
        ASSERT_TRUE(matalg_lu(l.data(), u.data(), p.data(), m, n, st));
        std::vector<C> pc(p.begin(), p.end());
        EXPECT_LT(dist(mul(pc, ac, m, m, n), mul(to_c(l), to_c(u), m, m, n)), tol);
        std::vector<T> l2(size_t(m) * m), u2 = a;
        // Without a place for P no rows can be exchanged, so a zero pivot may make the call return
        // false; that is allowed here, and only a success is checked.
        if (matalg_lu(l2.data(), u2.data(), nullptr, m, n, st)) {
          EXPECT_LT(dist(ac, mul(to_c(l2), to_c(u2), m, m, n)), tol);
        }
      }
      // Q+.×R = A, R upper triangular.
      if (m >= n) {
        std::vector<T> q(size_t(m) * m), r = a;
        matalg_qr(q.data(), r.data(), m, n, false, st);
        EXPECT_LT(dist(ac, mul(to_c(q), to_c(r), m, m, n)), tol);
        // Entries below the diagonal must be stored as exact zeros, not as small remainders.
        for (uint32_t i = 0; i < m; ++i)
          for (uint32_t j = 0; j < std::min(i, n); ++j) EXPECT_EQ(std::abs(as_c(r[size_t(i) * n + j])), 0);
      }
      // U+.×S+.×V* = A, S diagonal.
      {
        std::vector<T> u(size_t(m) * m), s = a, v(size_t(n) * n);
        EXPECT_TRUE(matalg_svd(u.data(), s.data(), v.data(), m, n, st));
        // v holds V itself, so the second product conjugates and transposes it through ct.
        const std::vector<C> us = mul(to_c(u), to_c(s), m, m, n);
        EXPECT_LT(dist(ac, mul(us, to_c(v), m, n, n, true)), tol);
        for (uint32_t i = 0; i < m; ++i)
          for (uint32_t j = 0; j < n; ++j)
            if (i != j) {
              EXPECT_LT(std::abs(as_c(s[size_t(i) * n + j])), tol);
            }
      }
      // What follows, the determinant, inverse and eigenvectors, exists only for square matrices.
      if (m != n) continue;
      // The determinant is the product of the LU pivots, signed by P.
      {
        std::vector<T> w = a;
        const C det = as_c(matalg_det(w.data(), n, st));
        std::vector<T> l(size_t(n) * n), u = a;
        std::vector<uint8_t> p(size_t(n) * n);
        ASSERT_TRUE(matalg_lu(l.data(), u.data(), p.data(), n, n, st));
        C prod = 1;
        for (uint32_t i = 0; i < n; ++i) prod *= as_c(u[size_t(i) * n + i]);
        std::vector<uint32_t> perm(n);
        // perm[i] is the column of the 1 in row i of P.
        for (uint32_t i = 0; i < n; ++i)
          for (uint32_t j = 0; j < n; ++j)
            if (p[size_t(i) * n + j]) perm[i] = j;
        int sign = 1;
        // Each pair out of order flips the sign: 1 0 2 has one such pair and gives -1, while 1 2 0
        // has two and gives +1.
        for (uint32_t i = 0; i < n; ++i)
          for (uint32_t j = i + 1; j < n; ++j)
            if (perm[i] > perm[j]) sign = -sign;
        // Determinants can be large, so the bound scales with the value.
        EXPECT_LT(std::abs(det - double(sign) * prod), tol * (1 + std::abs(det)));
      }
      // A+.×(⌹A) is the identity.
      {
        // Each of the n rows holds the matrix followed by n columns of right side; passing no
        // right side asks for the inverse.
        std::vector<T> w(size_t(n) * 2 * n);
        std::vector<real_t<T>> sc(n);
        matalg_setup_system<T>(a.data(), nullptr, n, n, n, w.data());
        ASSERT_TRUE(matalg_eliminate(w.data(), n, 2 * n, sc.data(), true, st));
        // After elimination the solution is packed at the front, n by n, so the tail is cut off
        // before comparing.
        w.resize(size_t(n) * n);
        std::vector<C> id(size_t(n) * n);
        for (uint32_t i = 0; i < n; ++i) id[size_t(i) * n + i] = 1;
        EXPECT_LT(dist(id, mul(ac, to_c(w), n, n, n)), tol);
      }
      // A+.×v = λ×v for each eigenpair.
      {
        // Complex storage even for real input, since a real matrix can have complex eigenvalues.
        // The call turns e from the matrix into one with the eigenvalues on its diagonal, and
        // column j of vec belongs to entry j.
        std::vector<Cplx> e(size_t(n) * n), vec(size_t(n) * n);
        for (size_t i = 0; i < e.size(); ++i) {
          const C z = ac[i];
          e[i] = {z.real(), z.imag()};
        }
        EXPECT_TRUE(matalg_eigen(vec.data(), e.data(), n, st));
        const std::vector<C> vc = to_c(vec), av = mul(ac, vc, n, n, n);
        for (uint32_t j = 0; j < n; ++j) {
          const C lambda = as_c(e[size_t(j) * n + j]);
          for (uint32_t i = 0; i < n; ++i)
            EXPECT_LT(std::abs(av[size_t(i) * n + j] - lambda * vc[size_t(i) * n + j]), 1e-7 * (1 + std::abs(lambda)));
        }
      }
      // One status went through the factorisation calls for this matrix, so an LU refused without
      // P must leave it at none as well.
      EXPECT_EQ(st.fault, KernelFault::none);
    }
  }
}

// The least-squares solution of a tall system meets the normal equations.
TEST(MatAlgSolve, TallSystemByLeastSquares) {
  // The rows (1,1), (1,2), (1,3) with right side 1, 2, 2 give normal equations 3x + 6y = 5 and 6x
  // + 14y = 11, hence x = 2/3 and y = 1/2.
  const double b[] = {1, 1, 1, 2, 1, 3}, a[] = {1, 2, 2};
  // The work area is 2 by 2 + 1, sized by the unknowns and not by the three equations.
  std::vector<double> w(2 * 3), s(2);
  matalg_setup_system(b, a, 3, 2, 1, w.data());
  KernelStatus st;
  ASSERT_TRUE(matalg_eliminate(w.data(), 2, 3, s.data(), true, st));
  EXPECT_NEAR(w[0], 2.0 / 3, 1e-12);
  EXPECT_NEAR(w[1], 0.5, 1e-12);
}

}  // namespace
}  // namespace tv::test
