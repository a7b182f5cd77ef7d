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
  // Tolerances about twice the largest error seen over 20000 points; a*b and
  // a⍟b carry the conditioning of the logarithm (|b ln a|, 1/|ln a|), and
  // ¯5○ the cancellation of ln(z + √(1+z²)) for a negative real part.
  const Op ops[] = {
      {"×", [](Cplx a, Cplx b, KernelStatus&) { return cplx_mul(a, b); }, [](L a, L b) { return a * b; }, 2},
      {"÷", [](Cplx a, Cplx b, KernelStatus& s) { return cplx_div(a, b, s); }, [](L a, L b) { return a / b; }, 3},
      {"*", [](Cplx a, Cplx, KernelStatus& s) { return cplx_exp(a, s); }, [](L a, L) { return std::exp(a); }, 3},
      {"⍟", [](Cplx a, Cplx, KernelStatus& s) { return cplx_log(a, s); }, [](L a, L) { return std::log(a); }, 2},
      {"a*b", [](Cplx a, Cplx b, KernelStatus& s) { return cplx_pow(a, b, s); },
       [](L a, L b) { return std::exp(b * std::log(a)); }, 28},
      {"a*0.5", [](Cplx a, Cplx, KernelStatus& s) { return cplx_pow(a, {0.5, 0}, s); },
       [](L a, L) { return std::sqrt(a); }, 3},
      {"a⍟b", [](Cplx a, Cplx b, KernelStatus& s) { return cplx_log_base(a, b, s); },
       [](L a, L b) { return std::log(b) / std::log(a); }, 33},
      {"0○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(0, a, s); }, [](L a, L) { return std::sqrt(1.0L - a * a); }, 4},
      {"1○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(1, a, s); }, [](L a, L) { return std::sin(a); }, 3},
      {"2○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(2, a, s); }, [](L a, L) { return std::cos(a); }, 3},
      {"3○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(3, a, s); }, [](L a, L) { return std::tan(a); }, 5},
      {"4○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(4, a, s); }, [](L a, L) { return std::sqrt(1.0L + a * a); }, 4},
      {"5○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(5, a, s); }, [](L a, L) { return std::sinh(a); }, 3},
      {"6○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(6, a, s); }, [](L a, L) { return std::cosh(a); }, 3},
      {"7○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(7, a, s); }, [](L a, L) { return std::tanh(a); }, 5},
      {"8○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(8, a, s); }, [](L a, L) { return std::sqrt(-1.0L - a * a); }, 4},
      {"¯1○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(-1, a, s); }, [](L a, L) { return std::asin(a); }, 4},
      {"¯2○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(-2, a, s); }, [](L a, L) { return std::acos(a); }, 4},
      {"¯3○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(-3, a, s); }, [](L a, L) { return std::atan(a); }, 4},
      {"¯4○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(-4, a, s); },
       [](L a, L) { return (a + 1.0L) * std::sqrt((a - 1.0L) / (a + 1.0L)); }, 4},
      {"¯5○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(-5, a, s); }, [](L a, L) { return std::asinh(a); }, 60},
      {"¯6○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(-6, a, s); }, [](L a, L) { return std::acosh(a); }, 3},
      {"¯7○", [](Cplx a, Cplx, KernelStatus& s) { return cplx_circle(-7, a, s); }, [](L a, L) { return std::atanh(a); }, 5},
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

// Near zero each part keeps its own digits: the sine of 1E¯10J1E¯10 is not
// 1E¯10J1.00000008E¯10. Each part within a few units of itself.
TEST(ComplexReference, SmallArgumentsPartByPart) {
  std::mt19937_64 g(5);
  std::uniform_real_distribution<double> digits(-12, 0), sign(-1, 1);
  auto pick = [&] { return std::copysign(std::pow(10.0, digits(g)), sign(g)); };
  struct Op {
    int k;
    L (*ref)(L);
  };
  const Op ops[] = {{1, [](L a) { return std::sin(a); }},  {2, [](L a) { return std::cos(a); }},
                    {3, [](L a) { return std::tan(a); }},  {5, [](L a) { return std::sinh(a); }},
                    {6, [](L a) { return std::cosh(a); }}, {7, [](L a) { return std::tanh(a); }}};
  for (const Op& op : ops) {
    for (int i = 0; i < 2000; ++i) {
      const Cplx a{pick(), pick()};
      KernelStatus s;
      const Cplx got = cplx_circle(op.k, a, s);
      const L want = op.ref(wide(a));
      const long double ulp = 2.220446049250313e-16L;
      EXPECT_LE(std::fabs(got.re - want.real()), 8 * ulp * std::fabs(want.real())) << op.k << "○" << a.re << "J" << a.im;
      EXPECT_LE(std::fabs(got.im - want.imag()), 8 * ulp * std::fabs(want.imag())) << op.k << "○" << a.re << "J" << a.im;
    }
  }
}

}  // namespace
}  // namespace tv::test
