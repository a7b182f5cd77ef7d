// ⌹'s elimination on a 300×300 float64 matrix against a plain elimination
// with partial pivoting on the same matrix, and the element costs of decimal
// addition and complex multiplication. Every benchmark checks its result.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "numeric/matalg.h"

namespace {

using namespace tv;

// Both inverse benchmarks share this size, so each works on 300 rows of 600 columns.
constexpr uint32_t N = 300;

// The generator starts from the same seed on each call, so the two inverse benchmarks get
// identical matrices and their times compare like with like.
std::vector<double> random_matrix(uint32_t n) {
  std::mt19937_64 g(3);
  std::uniform_real_distribution<double> d(-1, 1);
  std::vector<double> a(size_t(n) * n);
  for (double& x : a) x = d(g);
  return a;
}

// max |A+.×X − I| over a sample of rows.
double residual(const std::vector<double>& a, const double* x, uint32_t n) {
  double worst = 0;
  // A step of 37 takes rows 0, 37, … 296, nine of the 300, so the check costs 810,000
  // multiplications instead of 27 million.
  for (uint32_t i = 0; i < n; i += 37)
    for (uint32_t j = 0; j < n; ++j) {
      double s = 0;
      for (uint32_t k = 0; k < n; ++k) s += a[size_t(i) * n + k] * x[size_t(k) * n + j];
      worst = std::fmax(worst, std::fabs(s - (i == j)));
    }
  return worst;
}

void BM_MatrixInverse(benchmark::State& st) {
  const std::vector<double> a = random_matrix(N);
  std::vector<double> w(size_t(N) * 2 * N), s(N);
  for (auto _ : st) {
    KernelStatus ks;
    // The system is set up again inside the timed loop because the elimination works in place: a
    // second pass would otherwise start from an already reduced w.
    matalg_setup_system<double>(a.data(), nullptr, N, N, N, w.data());
    if (!matalg_eliminate(w.data(), N, 2 * N, s.data(), true, ks)) st.SkipWithError("singular");
    benchmark::DoNotOptimize(w.data());
  }
  // The inverse is read as N×N doubles packed from the start of w, with a row stride of N, not 2 ×
  // N.
  if (residual(a, w.data(), N) > 1e-9) st.SkipWithError("wrong inverse");
}
BENCHMARK(BM_MatrixInverse)->Unit(benchmark::kMillisecond);

// Gauss-Jordan with partial pivoting on [A | I], written plainly.
void BM_PlainGaussJordan(benchmark::State& st) {
  const std::vector<double> a = random_matrix(N);
  const uint32_t c = 2 * N;
  std::vector<double> w(size_t(N) * c), x(size_t(N) * N);
  for (auto _ : st) {
    // Rebuilds [A | I] for each pass. Column j ≥ N holds 1 only where j − N equals the row.
    for (uint32_t i = 0; i < N; ++i)
      for (uint32_t j = 0; j < c; ++j) w[size_t(i) * c + j] = j < N ? a[size_t(i) * N + j] : (j - N == i);
    for (uint32_t t = 0; t < N; ++t) {
      // p ends as the row, from t down, with the largest magnitude in column t; on a tie the
      // earlier row stays.
      uint32_t p = t;
      for (uint32_t i = t + 1; i < N; ++i)
        if (std::fabs(w[size_t(i) * c + t]) > std::fabs(w[size_t(p) * c + t])) p = i;
      if (p != t)
        for (uint32_t j = 0; j < c; ++j) std::swap(w[size_t(p) * c + j], w[size_t(t) * c + j]);
      double* rt = &w[size_t(t) * c];
      // Taken before the scaling, whose first step overwrites rt[t] with 1.
      const double inv = 1 / rt[t];
      for (uint32_t j = t; j < c; ++j) rt[j] *= inv;
      // Rows above the pivot are cleared as well as those below, so no back-substitution is needed
      // and the right half ends as the inverse.
      for (uint32_t u = 0; u < N; ++u) {
        if (u == t) continue;
        double* ru = &w[size_t(u) * c];
        // f must be copied first, since the step j = t below sets ru[t] to zero.
        const double f = ru[t];
        if (f == 0) continue;
        for (uint32_t j = t; j < c; ++j) ru[j] -= f * rt[j];
      }
    }
    for (uint32_t i = 0; i < N; ++i)
      for (uint32_t j = 0; j < N; ++j) x[size_t(i) * N + j] = w[size_t(i) * c + N + j];
    benchmark::DoNotOptimize(x.data());
  }
  if (residual(a, x.data(), N) > 1e-9) st.SkipWithError("wrong inverse");
}
BENCHMARK(BM_PlainGaussJordan)->Unit(benchmark::kMillisecond);

constexpr uint32_t COUNT = 1000000;

void BM_DecimalAdd(benchmark::State& st) {
  std::vector<Dec128> x(COUNT), y(COUNT), z(COUNT);
  for (uint32_t i = 0; i < COUNT; ++i) {
    x[i] = dec_from_int32(static_cast<int32_t>(i));
    y[i] = dec_from_string("0.125");
  }
  for (auto _ : st) {
    for (uint32_t i = 0; i < COUNT; ++i) z[i] = dec_add(x[i], y[i]);
    benchmark::DoNotOptimize(z.data());
  }
  // Element 7 is 7 + 0.125.
  if (dec_to_string(z[7]) != "7.125") st.SkipWithError("wrong sum");
  st.SetItemsProcessed(int64_t(st.iterations()) * COUNT);
}
BENCHMARK(BM_DecimalAdd)->Unit(benchmark::kMillisecond);

void BM_ComplexMultiply(benchmark::State& st) {
  std::vector<Cplx> x(COUNT), y(COUNT), z(COUNT);
  for (uint32_t i = 0; i < COUNT; ++i) {
    x[i] = {double(i), 1};
    y[i] = {0.5, -2};
  }
  for (auto _ : st) {
    for (uint32_t i = 0; i < COUNT; ++i) z[i] = cplx_mul(x[i], y[i]);
    benchmark::DoNotOptimize(z.data());
  }
  // (3 + 1i) × (0.5 − 2i) has real part 1.5 + 2 and imaginary part −6 + 0.5. These values are
  // exact in binary, so they can be compared without a tolerance.
  if (z[3].re != 3.5 || z[3].im != -5.5) st.SkipWithError("wrong product");
  st.SetItemsProcessed(int64_t(st.iterations()) * COUNT);
}
BENCHMARK(BM_ComplexMultiply)->Unit(benchmark::kMillisecond);

}  // namespace
