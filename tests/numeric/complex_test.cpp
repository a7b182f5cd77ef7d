// Complex element operations against std::complex<long double> at random
// points: each result within a few units in the last place of the reference,
// measured against the larger of its parts (the parts share one scale) and at
// least against 1: near a zero of a circle function a part cancels, and its
// error is then counted in units of the arguments' scale.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>

#include "numeric/complex.h"

namespace tv::test {
namespace {

using L = std::complex<long double>;

L wide(Cplx z) { return {z.re, z.im}; }

// |got − want| within ulps units of 2⁻⁵² × max(|want.re|, |want.im|).
::testing::AssertionResult near(Cplx got, L want, double ulps) {
  const long double scale = std::fmax(1.0L, std::fmax(std::fabs(want.real()), std::fabs(want.imag())));
  const long double err = std::fmax(std::fabs(got.re - want.real()), std::fabs(got.im - want.imag()));
  if (err <= ulps * 2.220446049250313e-16L * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.re << "J" << got.im << " want " << double(want.real())
                                       << "J" << double(want.imag()) << " error " << double(err / scale) << " relative";
}

TEST(ComplexReference, RandomPoints) {
  std::mt19937_64 g(11);
  std::uniform_real_distribution<double> d(-4, 4);
  struct Op {
    const char* name;
    std::function<Cplx(Cplx, Cplx, KernelStatus&)> ours;
    std::function<L(L, L)> ref;
    double ulps;
  };
  const Op ops[] = {
      {"×", [](Cplx a, Cplx b, KernelStatus&) { return cplx_mul(a, b); }, [](L a, L b) { return a * b; }, 4},
      {"÷", [](Cplx a, Cplx b, KernelStatus& s) { return cplx_div(a, b, s); }, [](L a, L b) { return a / b; }, 4},
      {"*", [](Cplx a, Cplx, KernelStatus& s) { return cplx_exp(a, s); }, [](L a, L) { return std::exp(a); }, 8},
      {"⍟", [](Cplx a, Cplx, KernelStatus& s) { return cplx_log(a, s); }, [](L a, L) { return std::log(a); }, 8},
      {"a*b", [](Cplx a, Cplx b, KernelStatus& s) { return cplx_pow(a, b, s); },
       [](L a, L b) { return std::exp(b * std::log(a)); }, 64},
      {"1○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(1, a, s); }, [](L a, L) { return std::sin(a); }, 8},
      {"2○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(2, a, s); }, [](L a, L) { return std::cos(a); }, 8},
      {"3○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(3, a, s); }, [](L a, L) { return std::tan(a); }, 16},
      {"5○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(5, a, s); }, [](L a, L) { return std::sinh(a); }, 8},
      {"6○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(6, a, s); }, [](L a, L) { return std::cosh(a); }, 8},
      {"7○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(7, a, s); }, [](L a, L) { return std::tanh(a); }, 16},
      {"¯1○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(-1, a, s); }, [](L a, L) { return std::asin(a); }, 64},
      {"¯3○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(-3, a, s); }, [](L a, L) { return std::atan(a); }, 64},
      {"¯5○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(-5, a, s); }, [](L a, L) { return std::asinh(a); }, 64},
  };
  for (const Op& op : ops) {
    for (int i = 0; i < 2000; ++i) {
      const Cplx a{d(g), d(g)}, b{d(g), d(g)};
      KernelStatus s;
      const Cplx got = op.ours(a, b, s);
      ASSERT_EQ(s.fault, KernelFault::none) << op.name;
      EXPECT_TRUE(near(got, op.ref(wide(a), wide(b)), op.ulps)) << op.name << " of " << a.re << "J" << a.im << ", "
                                                                << b.re << "J" << b.im;
    }
  }
}

}  // namespace
}  // namespace tv::test
