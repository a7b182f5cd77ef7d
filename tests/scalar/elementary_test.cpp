// Power, logarithms, circle functions, factorial, binomial, tolerant
// residue, GCD and LCM on real and integer arguments.
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "ws/decimal.h"
#include "scalar/scalar.h"
#include "scalar_support.h"

namespace tv::test {
namespace {

// Runs the elementary functions on small real and integer arguments and checks type, values or
// error. Table rows go through build into scalars or arrays, then through the fixture's dyadic or
// monadic, and expect_values compares what comes back. Other tables hold calls that must fail with
// EN_DOMAIN or leave the real kernels with a complex result. The last tests cover the fused
// power-circle, long runs of integer exponents and the effect of the comparison tolerance. Tests
// that change ⎕FR or ⎕CT set it back themselves, since later calls read it.
enum Fn : uint32_t { POWER = 8, LOG = 9, RESIDUE = 10, BINOMIAL = 11, CIRCLE = 12, GCD = 15, LCM = 16 };
constexpr uint32_t I8 = ET_INT8, I16 = ET_INT16, I32 = ET_INT32, F64 = ET_FLOAT64;

struct Arg {
  uint32_t type;
  std::vector<double> v;
};
// One value becomes a scalar, not a one-element vector, so a row such as 2*10 tests scalar
// arguments. With more values the two sides pair up item by item.
Ref build(const Arg& a) { return a.v.size() == 1 ? make_scalar(a.type, a.v[0]) : make_array(a.type, a.v); }

struct DyCase {
  const char* what;
  uint32_t fn;
  Arg l, r;
  std::vector<double> want;
  uint32_t type;   // result element type
  double rel_tol;  // 0: exact
};

// A wrong type is recorded and the check goes on, but a wrong count returns at once, because the
// loop indexes both vectors by the length of want.
void expect_values(const char* what, const Val& v, const std::vector<double>& want, uint32_t type, double tol) {
  EXPECT_EQ(type, v.type) << what;
  ASSERT_EQ(want.size(), v.num.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    // The tolerance is relative, so a wanted 0 must be met exactly even in a tolerant row: tol * 0
    // leaves no room. That is the case for 11○3, whose imaginary part is 0.
    if (tol == 0) EXPECT_EQ(want[i], v.num[i]) << what << " [" << i << "]";
    else EXPECT_NEAR(want[i], v.num[i], tol * std::fabs(want[i])) << what << " [" << i << "]";
    // ¯0 compares equal to 0, so the value checks above would let it through; only the sign bit
    // tells them apart.
    EXPECT_FALSE(std::signbit(v.num[i]) && v.num[i] == 0) << what << ": negative zero at " << i;
  }
}

TEST_F(ScalarTest, DyadicElementaryResults) {
  const double e = 1e-15;
  // Residue is r-l×⌊r÷l and takes the sign of the left argument: 3|¯7 is ¯7+9 = 2, while ¯3|7 is
  // 7-9 = ¯2. Binomial with a real right argument follows the same product as with integers: 2!4.5
  // is 4.5×3.5÷2 = 7.875. The widening rows step just past the int32 maximum 2147483647, as
  // ¯2147483648∨¯2147483648 gives 2147483648 and 65536∧65537 gives 4295032832.
  const DyCase cases[] = {
      // Integer exponents multiply; the result is squeezed to the narrowest type.
      {"2*10", POWER, {I8, {2}}, {I8, {10}}, {1024}, I16, 0},
      {"¯2*3 and 0*0", POWER, {I8, {-2, 0}}, {I8, {3, 0}}, {-8, 1}, I8, 0},
      {"2*¯2", POWER, {I8, {2}}, {I8, {-2}}, {0.25}, F64, 0},
      {"10*¯400 underflows", POWER, {I8, {10}}, {I16, {-400}}, {0}, I8, 0},
      {"2*0.5", POWER, {I8, {2}}, {F64, {0.5}}, {std::sqrt(2.0)}, F64, 0},
      {"2.5*1.5", POWER, {F64, {2.5}}, {F64, {1.5}}, {std::pow(2.5, 1.5)}, F64, e},
      {"2⍟8, 10⍟0.01", LOG, {I8, {2, 10}}, {F64, {8, 0.01}}, {3, -2}, F64, e},
      {"x⍟x and x⍟1", LOG, {F64, {0, 1, 7}}, {F64, {0, 1, 1}}, {1, 1, 0}, F64, 0},
      {"0|5 1|5 ¯1|5 3|7 3|¯7 ¯3|7 ¯3|¯7", RESIDUE, {I8, {0, 1, -1, 3, 3, -3, -3}}, {I8, {5, 5, 5, 7, -7, 7, -7}},
       {5, 0, 0, 1, 2, -2, -1}, I8, 0},
      {"1|0.3, 0.1|0.3, 1E¯300|1E300", RESIDUE, {F64, {1, 0.1, 1e-300}}, {F64, {0.3, 0.3, 1e300}}, {0.3, 0, 0}, F64, 0},
      {"¯1|2.5 and 2.5|¯7", RESIDUE, {F64, {-1, 2.5}}, {F64, {2.5, -7}}, {-0.5, 0.5}, F64, 0},
      {"2!5 2!4.5 ¯1!¯1 2!¯1 5!3 ¯2!3", BINOMIAL, {F64, {2, 2, -1, 2, 5, -2}}, {F64, {5, 4.5, -1, -1, 3, 3}},
       {10, 7.875, 1, 1, 0, 0}, F64, 0},
      {"1!¯3 (negated)", BINOMIAL, {I8, {1}}, {I8, {-3}}, {-3}, F64, 0},
      {"0.5!1, 1.5!3.5", BINOMIAL, {F64, {0.5, 1.5}}, {F64, {1, 3.5}},
       {std::tgamma(2.0) / (std::tgamma(1.5) * std::tgamma(1.5)), 4.375}, F64, 1e-13},
      {"200!¯2 takes the logarithmic path", BINOMIAL, {I16, {200}}, {I8, {-2}}, {201}, F64, 1e-12},
      {"circle 0 to 12", CIRCLE, {I8, {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 12}},
       {F64, {0.6, 0.5, 0.5, 0.5, 0.75, 0.5, 0.5, 0.5, -2.5, -2.5, 3, -5, 5}},
       {0.8, std::sin(0.5), std::cos(0.5), std::tan(0.5), 1.25, std::sinh(0.5), std::cosh(0.5), std::tanh(0.5), -2.5,
        2.5, 0, M_PI, 0},
       F64, e},
      {"circle ¯1 to ¯10", CIRCLE, {I8, {-1, -2, -3, -4, -4, -4, -5, -6, -7, -9, -10}},
       {F64, {0.5, 0.5, 0.5, 2, -2, -1, 0.5, 2, 0.5, 3, 3}},
       {std::asin(0.5), std::acos(0.5), std::atan(0.5), std::sqrt(3.0), -std::sqrt(3.0), 0, std::asinh(0.5),
        std::acosh(2.0), std::atanh(0.5), 3, 3},
       F64, e},
      {"4○1E11 keeps the magnitude", CIRCLE, {I8, {4}}, {F64, {1e11}}, {1e11}, F64, 0},
      {"12∨18 ¯12∨18 0∨¯5 0∨0", GCD, {I8, {12, -12, 0, 0}}, {I8, {18, 18, -5, 0}}, {6, 6, 5, 0}, I32, 0},
      {"¯2147483648∨¯2147483648 restarts", GCD, {I32, {-2147483648.0}}, {I32, {-2147483648.0}}, {2147483648.0}, F64, 0},
      {"0∨¯2147483648 does not fit int32", GCD, {I8, {0}}, {I32, {-2147483648.0}}, {2147483648.0}, F64, 0},
      {"0.5∨0.75", GCD, {F64, {0.5}}, {F64, {0.75}}, {0.25}, F64, 0},
      {"4∧6 ¯4∧6 0∧5", LCM, {I8, {4, -4, 0}}, {I8, {6, 6, 5}}, {12, -12, 0}, I32, 0},
      {"65536∧65537 widens", LCM, {I32, {65536}}, {I32, {65537}}, {4295032832.0}, F64, 0},
      {"¯2147483648∧¯2147483648", LCM, {I32, {-2147483648.0}}, {I32, {-2147483648.0}}, {2147483648.0}, F64, 0},
      {"0.5∧0.75", LCM, {F64, {0.5}}, {F64, {0.75}}, {1.5}, F64, 0},
  };
  // An ASSERT inside expect_values leaves only that call, so the rows after a failing one still
  // run.
  for (const DyCase& c : cases) expect_values(c.what, dyadic(c.fn, build(c.l), build(c.r)), c.want, c.type, c.rel_tol);
}

TEST_F(ScalarTest, MonadicElementaryResults) {
  // There is no result type field: each row of this table is expected as a float, even for integer
  // arguments.
  struct Case {
    const char* what;
    uint32_t fn;
    Arg r;
    std::vector<double> want;
    double rel_tol;
  };
  // Factorial of x is gamma of x+1, which gives the wanted values for fractions: !¯0.5 is
  // gamma(0.5) = √π, and !¯1.5 is gamma(¯0.5) = ¯2√π. !21 is already beyond 64-bit integers, so it
  // can only be held as a float.
  const Case cases[] = {
      {"*1 is e exactly, *¯800 is 0", 8, {F64, {1, 0, -800, 2}}, {2.718281828459045, 1, 0, std::exp(2.0)}, 0},
      {"⍟", 9, {F64, {1, 10, 0.5}}, {0, std::log(10.0), std::log(0.5)}, 0},
      {"!0 !5 !21 !22", 11, {I8, {0, 5, 21, 22}}, {1, 120, 51090942171709440000.0, 1124000727777607680000.0}, 1e-15},
      {"!4.5 !¯0.5 !¯1.5", 11, {F64, {4.5, -0.5, -1.5}}, {52.34277778455352, std::sqrt(M_PI), -2 * std::sqrt(M_PI)},
       1e-14},
      {"!170.6 is finite", 11, {F64, {170.6}}, {std::tgamma(171.6)}, 1e-12},
  };
  for (const Case& c : cases) expect_values(c.what, monadic(c.fn, build(c.r)), c.want, F64, c.rel_tol);
}

// No infinity or NaN reaches a result: these fail instead.
TEST_F(ScalarTest, ElementaryDomainErrors) {
  struct Case {
    const char* what;
    uint32_t fn;
    Arg l, r;  // monadic when l is empty
  };
  // Some rows divide by zero: 0*¯1 is 1÷0, and 1⍟2 divides by the logarithm of 1. Others pass the
  // largest double, about 1.8E308: 10*400, !171 at about 1.2E309 and 1000!2000 at about 2E600. The
  // circle rows use a function number outside ¯12 to 12, or one that is not an integer.
  const Case cases[] = {
      {"0*¯1", POWER, {I8, {0}}, {I8, {-1}}},
      {"0*¯0.5", POWER, {I8, {0}}, {F64, {-0.5}}},
      {"10*400", POWER, {I8, {10}}, {I16, {400}}},
      {"1E10*1E10", POWER, {F64, {1e10}}, {F64, {1e10}}},
      {"1⍟2", LOG, {I8, {1}}, {I8, {2}}},
      {"0⍟5", LOG, {I8, {0}}, {I8, {5}}},
      {"5⍟0", LOG, {I8, {5}}, {I8, {0}}},
      {"13○1", CIRCLE, {I8, {13}}, {I8, {1}}},
      {"¯13○1", CIRCLE, {I8, {-13}}, {I8, {1}}},
      {"2.5○1", CIRCLE, {F64, {2.5}}, {I8, {1}}},
      {"0.5!¯1", BINOMIAL, {F64, {0.5}}, {I8, {-1}}},
      {"1000!2000", BINOMIAL, {I16, {1000}}, {I16, {2000}}},
      {"*800", 8, {0, {}}, {I16, {800}}},
      {"⍟0", 9, {0, {}}, {I8, {0}}},
      {"!¯1", 11, {0, {}}, {I8, {-1}}},
      {"!171", 11, {0, {}}, {I16, {171}}},
      {"!¯170.7", 11, {0, {}}, {F64, {-170.7}}},
  };
  for (const Case& c : cases) {
    // The empty left side is tested before anything is built, so its placeholder type 0 never
    // reaches make_array.
    int en = c.l.v.empty() ? monadic_error(c.fn, build(c.r)) : dyadic_error(c.fn, build(c.l), build(c.r));
    EXPECT_EQ(EN_DOMAIN, en) << c.what;
  }
}

// A real argument whose result is complex gives the call to the complex
// descriptor (which is not built yet) instead of failing or storing a NaN.
TEST_F(ScalarTest, ComplexResultsLeaveTheRealKernels) {
  struct Case {
    const char* what;
    uint32_t fn;
    Arg l, r;
  };
  // Each row leaves the real domain by a root or logarithm of a negative number, or by an inverse
  // function outside its range: 0○2 is the root of 1-4, and ¯1○2 asks for the arcsine of 2. ¯8*÷3
  // belongs here too, because the principal cube root of ¯8 is complex, not ¯2.
  const Case cases[] = {
      {"¯1*0.5", POWER, {I8, {-1}}, {F64, {0.5}}},       {"¯8*÷3", POWER, {I8, {-8}}, {F64, {1.0 / 3}}},
      {"¯2⍟8", LOG, {I8, {-2}}, {I8, {8}}},              {"¯1○2", CIRCLE, {I8, {-1}}, {I8, {2}}},
      {"0○2", CIRCLE, {I8, {0}}, {I8, {2}}},             {"¯6○0.5", CIRCLE, {I8, {-6}}, {F64, {0.5}}},
      {"8○1", CIRCLE, {I8, {8}}, {I8, {1}}},             {"¯4○0.5", CIRCLE, {I8, {-4}}, {F64, {0.5}}},
      {"⍟¯1", LOG, {0, {}}, {I8, {-1}}},
  };
  for (const Case& c : cases) {
    Val v = c.l.v.empty() ? monadic(c.fn, build(c.r)) : dyadic(c.fn, build(c.l), build(c.r));
    // Only the element type is compared; the rows state no expected value.
    EXPECT_EQ(uint32_t(ET_CMPX), v.type) << c.what;
  }
  // ¯7○1 is the logarithm of zero in complex too.
  EXPECT_EQ(EN_DOMAIN, dyadic_error(CIRCLE, build({I8, {-7}}), build({I8, {1}})));
}

// The fused *○ (function 13, reached by the idiom): e*○x is e to the πx,
// a*○b is a to the πb; complex under ⎕FR 645, decimal under ⎕FR 1287.
TEST_F(ScalarTest, FusedPowerCircle) {
  constexpr uint32_t FUSED = 13;
  const double e_pi = std::exp(M_PI), two_pi = std::pow(2.0, M_PI);
  Val v = monadic(FUSED, build({I8, {1}}));
  EXPECT_EQ(F64, v.type) << "a real result comes back real";
  EXPECT_NEAR(e_pi, v.num[0], 1e-14 * e_pi);
  v = dyadic(FUSED, build({I8, {2}}), build({I8, {1}}));
  EXPECT_NEAR(two_pi, v.num[0], 1e-14 * two_pi);
  set_fr(1287);
  // The result's element type and value, read before the slots are cleared.
  auto dec_result = [&](bool dyad) {
    if (dyad) {
      slot_set(sys_slot(SLOT_LEFT), build({I8, {2}}));
      slot_set(sys_slot(SLOT_RIGHT), build({I8, {1}}));
      scalar_dyadic_fn(FUSED);
    } else {
      slot_set(sys_slot(SLOT_RIGHT), build({I8, {1}}));
      scalar_monadic_fn(FUSED);
    }
    const Ref z = slot_pocket(sys_slot(SLOT_RESULT));
    // The pair holds plain copies, so it stays valid once clear() has emptied the slots z was read
    // from. Converting to double limits the comparison to double precision.
    const std::pair<uint32_t, double> r{pocket_etype(z), dec_to_double(*pocket_data_as<Dec128>(z))};
    clear();
    return r;
  };
  auto [type, value] = dec_result(false);
  EXPECT_EQ(uint32_t(ET_DECF_DPD), type);
  EXPECT_NEAR(e_pi, value, 1e-15 * e_pi);
  // Assigns into the variables bound above, so the checks below see the dyadic result.
  std::tie(type, value) = dec_result(true);
  EXPECT_EQ(uint32_t(ET_DECF_DPD), type);
  EXPECT_NEAR(two_pi, value, 1e-15 * two_pi);
  // Without this ⎕FR would still be 1287 when the test ends.
  set_fr(645);
}

TEST_F(ScalarTest, IntegerPowersMatchPowAcrossTheCache) {
  // Exponent runs up and down hit the cache's ±1 steps; 17 and beyond power by squaring.
  std::vector<double> ex;
  for (int k = -3; k <= 40; ++k) ex.push_back(k);
  for (int k = 40; k >= -3; --k) ex.push_back(k);
  // The repeated 17 is a step of zero, and 100 then ¯100 are jumps far larger than one, so the
  // cache cannot reach them by a single multiplication or division.
  ex.insert(ex.end(), {17, 17, 100, -100});
  // 3 has exact small powers, ¯1.5 changes sign with odd exponents, and 0.1 is not exact in
  // binary, so its rounding error grows with the exponent. A hundred roundings of about 1.1E¯16
  // still come to only 1.1E¯14, well inside the 1E¯13 allowed.
  for (double base : {3.0, -1.5, 0.1}) {
    Val v = dyadic(POWER, make_scalar(F64, base), make_array(I32, ex));
    ASSERT_EQ(ex.size(), v.num.size());
    for (size_t i = 0; i < ex.size(); ++i)
      EXPECT_NEAR(std::pow(base, ex[i]), v.num[i], 1e-13 * std::fabs(std::pow(base, ex[i]))) << base << "*" << ex[i];
  }
  // Powers of two are exact and come back as integers.
  Val v = dyadic(POWER, make_scalar(I8, 2), make_array(I8, {1, 2, 3, 17, 18, 19, 20, 30}));
  // 131072 is already too big for int16 and the largest value, 2*30 = 1073741824, fits int32, so
  // int32 is the narrowest type for the whole array.
  EXPECT_EQ(I32, v.type);
  EXPECT_EQ((std::vector<double>{2, 4, 8, 131072, 262144, 524288, 1048576, 1073741824}), v.num);
}

TEST_F(ScalarTest, ResidueGcdAndLcmFollowQuadCT) {
  // In doubles 0.3÷0.1 is 2.9999999999999996. Within ⎕CT that counts as 3, so the residue is 0.
  EXPECT_EQ(0, dyadic(RESIDUE, make_scalar(F64, 0.1), make_scalar(F64, 0.3)).num[0]);
  EXPECT_EQ(1, dyadic(GCD, make_scalar(F64, 0.1), make_scalar(F64, 0.3)).num[0] * 10);
  set_ct(0);
  // With ⎕CT 0 the quotient is floored to 2, leaving 0.3-0.2, which is 0.09999999999999998 in
  // doubles.
  EXPECT_EQ(0.09999999999999998, dyadic(RESIDUE, make_scalar(F64, 0.1), make_scalar(F64, 0.3)).num[0]);
  set_ct(1e-14);
  // Nine elements: the contiguous path with one-element operands on either side.
  Val v = dyadic(RESIDUE, make_scalar(F64, 0.25), make_array(F64, {0, 0.5, 0.75, 1.1, -0.1, 3, -3, 1e300, 7.125}));
  EXPECT_EQ(F64, v.type);
  // ¯0.1 moves up by one 0.25 to 0.15, and 1.1 loses four of them to leave 0.1. 1E300 is a whole
  // multiple of 0.25, so it leaves 0.
  const std::vector<double> want{0, 0, 0, 0.1, 0.15, 0, 0, 0, 0.125};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(want[i], v.num[i], 1e-15) << i;
  Val g = dyadic(GCD, make_array(I32, {12, 18, 100000, -7, 0, 9, 21, 1 << 30, 6}), make_scalar(I16, 30));
  // Signs are dropped and zero yields the other argument: ¯7∨30 is 1 and 0∨30 is 30. 2*30 shares
  // only one factor of 2 with 30.
  EXPECT_EQ((std::vector<double>{6, 6, 10, 1, 30, 3, 3, 2, 6}), g.num);
}

}  // namespace
}  // namespace tv::test
