// The decimal elementary functions and the hyperbolic CORDIC against
// references computed at 60 digits with the decimal library's own exp, ln
// and square root, and 60-digit Taylor series for the circular functions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

// Measures the decimal functions in units of the 34th significant digit. D reads an argument as a
// Dec128 and W carries it into a 60-digit Wide; the reference is worked out in Wide, through the
// library's exp, ln and square root or through taylor, and ulps turns the gap into a double to
// hold against a bound. Rounding at 60 digits leaves about 26 spare digits for cancellation. The
// define has to precede decNumber.h, whose number struct takes its storage size from it.
#define DECNUMDIGITS 60
#include <decNumber.h>

#include "numeric/dec_elem.h"

namespace tv {
namespace {

// A type of its own lets the operators below be overloaded and return by value; the digits are
// stored inline, so a copy is complete.
struct Wide {
  decNumber n;
};

decContext& wctx() {
  // One context per thread, because the library writes status flags into it as it works.
  static thread_local decContext c = [] {
    decContext k;
    // This call fills the whole context, so the settings below must follow it. With traps at 0 a
    // condition only sets a status flag instead of raising a signal, and the exponent range takes
    // in 1E-6176 to 9.99E+6144.
    decContextDefault(&k, DEC_INIT_BASE);
    k.digits = 60;
    k.emax = 9999;
    k.emin = -9999;
    k.traps = 0;
    return k;
  }();
  return c;
}

Wide W(const std::string& s) {
  Wide w;
  decNumberFromString(&w.n, s.c_str(), &wctx());
  return w;
}
// Going through the decimal text avoids binary rounding: 34 digits fit in 60 with nothing lost.
Wide W(Dec128 d) { return W(dec_to_string(d)); }
Wide W(int v) { return W(std::to_string(v)); }
#define WOP(name, fn)                   \
  Wide name(const Wide& a, const Wide& b) { \
    Wide r;                             \
    fn(&r.n, &a.n, &b.n, &wctx());      \
    return r;                           \
  }
WOP(operator+, decNumberAdd)
WOP(operator-, decNumberSubtract)
WOP(operator*, decNumberMultiply)
WOP(operator/, decNumberDivide)
Wide wexp(const Wide& a) {
  Wide r;
  decNumberExp(&r.n, &a.n, &wctx());
  return r;
}
Wide wln(const Wide& a) {
  Wide r;
  decNumberLn(&r.n, &a.n, &wctx());
  return r;
}
Wide wsqrt(const Wide& a) {
  Wide r;
  decNumberSquareRoot(&r.n, &a.n, &wctx());
  return r;
}
bool weq(const Wide& a, const Wide& b) {
  Wide r;
  decNumberCompare(&r.n, &a.n, &b.n, &wctx());
  return decNumberIsZero(&r.n);
}

// |got − want| in units of the 34th significant digit of want.
double ulps(Dec128 got, const Wide& want) {
  Wide d = W(got) - want;
  decNumberAbs(&d.n, &d.n, &wctx());
  // A zero reference has no leading digit to scale by, so only an exact zero passes; 1e9 exceeds
  // each bound used here.
  if (decNumberIsZero(&want.n)) return decNumberIsZero(&d.n) ? 0 : 1e9;
  // adj is the exponent of want's leading digit, so its 34th digit stands at adj - 33. Lowering
  // the exponent of the difference by that divides by the unit: for want = 1.5, adj is 0 and a
  // difference of 2E-33 becomes 2.
  const int adj = want.n.exponent + want.n.digits - 1;
  d.n.exponent -= adj - 33;
  // The library asks for the digit count plus 14 characters, here 74.
  char buf[80];
  decNumberToString(&d.n, buf);
  return std::stod(buf);
}

// Taylor series at 60 digits: x − x³/3! + … (sin) or 1 − x²/2! + … (cos).
Wide taylor(const Wide& x, bool sine) {
  Wide sum = sine ? x : W(1), term = sum;
  const Wide x2 = x * x;
  // Each pass multiplies by x² and divides by k(k+1): 2·3 then 4·5 for the sine, 1·2 then 3·4 for
  // the cosine. It ends once a term no longer changes the 60-digit sum. At x = 33.3 the terms
  // climb to about 2E+13 before shrinking, which costs some 14 digits and still leaves more than
  // 34.
  for (int k = sine ? 2 : 1; k < 400; k += 2) {
    term = term * x2 / W(k * (k + 1));
    // The first pass subtracts in both series: k / 2 is 1 for the sine at k = 2 and 0 for the
    // cosine at k = 1.
    const Wide next = (k / 2) % 2 == (sine ? 1 : 0) ? sum - term : sum + term;
    if (weq(next, sum)) break;
    sum = next;
  }
  return sum;
}

// Shared by the hyperbolic and circular tests. The values at and around 1 lie on the domain edges
// of arcosh and artanh, and the size stays moderate because the Taylor reference loses digits as x
// grows.
const char* kPoints[] = {"0.001", "0.0100000001", "0.3", "0.5", "0.75", "0.9", "1", "1.0000001", "2", "3.1",
                         "7.25", "-0.62", "-1.5", "-5", "12.5", "33.3"};

Dec128 D(const char* s) { return dec_from_string(s); }

TEST(DecimalCordic, FixedPointConversions) {
  // 10^37 stands for 1, so one step of Fix128 is 1E-37. It is built from two factors because no
  // 64-bit literal can hold it.
  const Fix128 one = static_cast<Fix128>(1000000000000000000ll) * 10000000000000000000ull;
  EXPECT_TRUE(dec_to_fix(D("1")) == one);
  EXPECT_TRUE(dec_to_fix(D("-2.5")) == -25 * (one / 10));
  // A tenth of a step becomes 0, and below, 1.25 steps become 1.
  EXPECT_TRUE(dec_to_fix(D("1E-38")) == 0);
  EXPECT_TRUE(dec_to_fix(D("1.5E-36")) == 15);
  EXPECT_TRUE(dec_to_fix(D("1.25E-37")) == 1);
  EXPECT_TRUE(dec_eq(D("1"), fix_to_dec(one)));
  EXPECT_EQ("1E-37", dec_to_string(fix_to_dec(1)));
  EXPECT_EQ("-1E-37", dec_to_string(fix_to_dec(-1)));
  // The largest value, 2^127 - 1, has 39 digits and must come back rounded to 34. The shift is
  // done unsigned because bit 127 is the sign bit of the signed type.
  const Fix128 top = static_cast<Fix128>((static_cast<unsigned __int128>(1) << 127) - 1);
  EXPECT_EQ("17.01411834604692317316873037158841", dec_to_string(fix_to_dec(top)));
}

TEST(DecimalCordic, KernelsAgainstTheLibrary) {
  // The longest string is ln 10 / 2 with 38 digits. D rounds it to 34, and the reference starts
  // from the rounded z too, so that rounding is not counted as an error.
  for (const char* p : {"0", "0.5", "-1.1", "1.1512925464970228420089957273421821038", "-0.0001"}) {
    const Dec128 z = D(p);
    EXPECT_LE(ulps(fix_to_dec(fix_exp_cordic(dec_to_fix(z))), wexp(W(z))), 2) << p;
    FixRegisters r;
    r.z = dec_to_fix(z);
    fix_coshsinh_cordic(r);
    const Wide e = wexp(W(z)), ie = W(1) / e;
    EXPECT_LE(ulps(fix_to_dec(r.x), (e + ie) / W(2)), 2) << p;
    // At 0 the reference is exactly 0, where ulps accepts nothing but an exact zero, so y is left
    // out there. At -0.0001 the 34th digit is 1E-37, so the bound of 2 means two fixed-point
    // steps.
    if (std::string(p) != "0") {
      EXPECT_LE(ulps(fix_to_dec(r.y), (e - ie) / W(2)), 2) << p;
    }
  }
  // ln 10 halved: atanh(9/11) = ln(20/2)/2.
  FixRegisters r;
  const Fix128 unit = static_cast<Fix128>(1000000000000000000ll) * 10000000000000000000ull;
  // Only the ratio y/x matters to the result; 11 and 9 both fit below the limit of about 17.01.
  r.x = 11 * unit;
  r.y = 9 * unit;
  fix_atanh_cordic(r);
  // The low part stands for 19 digits, so 89957273421821038 has two leading zeros that the literal
  // cannot show.
  const Fix128 want = static_cast<Fix128>(1151292546497022842ll) * 10000000000000000000ull + 89957273421821038ull;
  // The subtraction is done in integers, so the conversion to double cannot hide a difference of a
  // few steps.
  EXPECT_LE(static_cast<double>(r.z - want), 8.0);
  EXPECT_GE(static_cast<double>(r.z - want), -8.0);
}

// Within one unit of the 34th digit, CORDIC bands included.
constexpr double kHyperbolicUlps = 1;

TEST(DecimalElementary, HyperbolicAgainstExpAndLn) {
  for (const char* p : kPoints) {
    const Dec128 x = D(p);
    const Wide w = W(x), e = wexp(w), ie = W(1) / e;
    EXPECT_LE(ulps(dec_sinh(x), (e - ie) / W(2)), kHyperbolicUlps) << "sinh " << p;
    EXPECT_LE(ulps(dec_cosh(x), (e + ie) / W(2)), kHyperbolicUlps) << "cosh " << p;
    EXPECT_LE(ulps(dec_tanh(x), (e - ie) / (e + ie)), kHyperbolicUlps) << "tanh " << p;
    // For x = -5 the sum is -5 + 5.099, which cancels about two of the 60 digits.
    EXPECT_LE(ulps(dec_arsinh(x), wln(w + wsqrt(w * w + W(1)))), kHyperbolicUlps) << "arsinh " << p;
    if (std::stod(p) < 1) {
      EXPECT_TRUE(dec_is_error_marker(dec_arcosh(x))) << p;
    } else {
      EXPECT_LE(ulps(dec_arcosh(x), wln(w + wsqrt(w * w - W(1)))), kHyperbolicUlps) << "arcosh " << p;
    }
    if (std::abs(std::stod(p)) < 1) {
      EXPECT_LE(ulps(dec_artanh(x), wln((W(1) + w) / (W(1) - w)) / W(2)), kHyperbolicUlps) << "artanh " << p;
    }
  }
  // 1 - tanh 101 is about 4E-88, far below the 34th digit, so the result must be exactly 1.
  EXPECT_TRUE(dec_eq(D("1"), dec_tanh(D("101"))));
  EXPECT_TRUE(dec_eq(D("-1"), dec_tanh(D("-101"))));
  // Negative zero compares as zero too, so the sign bit is checked separately.
  EXPECT_TRUE(dec_is_zero(dec_arsinh(D("-0"))) && !dec_sign_bit(dec_arsinh(D("-0"))));
  // arsinh x is x - x³/6 + …; here the second term is about 1.7E-64, so x itself is the rounded
  // result, and the text must show no padding zeros.
  EXPECT_EQ("1E-21", dec_to_string(dec_arsinh(D("1E-21"))));
  EXPECT_EQ("-1E-21", dec_to_string(dec_arsinh(D("-1E-21"))));
  EXPECT_TRUE(dec_is_zero(dec_arcosh(D("1"))));
  for (const char* p : {"1", "-1", "1.5"}) {
    // Cleared on each pass, or the ERANGE of the previous argument would satisfy the check.
    errno = 0;
    EXPECT_TRUE(dec_is_error_marker(dec_artanh(D(p))));
    EXPECT_EQ(ERANGE, errno);
  }
}

TEST(DecimalElementary, CircularAgainstTaylorSeries) {
  for (const char* p : kPoints) {
    const Dec128 x = D(p);
    const Wide s = taylor(W(x), true), c = taylor(W(x), false);
    EXPECT_LE(ulps(dec_sin(x), s), 1) << "sin " << p;
    EXPECT_LE(ulps(dec_cos(x), c), 1) << "cos " << p;
    EXPECT_LE(ulps(dec_tan(x), s / c), 1) << "tan " << p;
  }
  // The inverses against Newton's method on the 60-digit series, from the
  // double's angle: a − (sin a − x)/cos a, a + (cos a − x)/sin a, a − (tan a − x)·cos² a.
  auto newton = [](double start, auto step) {
    // to_string keeps six decimals, so the start is off by up to 5E-7. Each step roughly squares
    // the error; near x = 0.999999, where cos a is about 0.0014, that is slower, but four steps
    // still pass the 34th digit.
    Wide a = W(std::to_string(start));
    for (int i = 0; i < 4; ++i) a = step(a);
    return a;
  };
  // These stay strictly inside ±1, where the divisors cos a and sin a are not zero; ±1 is compared
  // as text below.
  for (const char* p : {"0.001", "0.3", "-0.5", "0.7071", "0.75", "-0.9", "0.999999"}) {
    const Dec128 x = D(p);
    const Wide w = W(x);
    const double v = std::stod(p);
    const Wide as = newton(std::asin(v), [&](const Wide& a) { return a - (taylor(a, true) - w) / taylor(a, false); });
    const Wide ac = newton(std::acos(v), [&](const Wide& a) { return a + (taylor(a, false) - w) / taylor(a, true); });
    EXPECT_LE(ulps(dec_arcsin(x), as), 1) << "arcsin " << p;
    EXPECT_LE(ulps(dec_arccos(x), ac), 1) << "arccos " << p;
  }
  for (const char* p : kPoints) {
    const Dec128 x = D(p);
    const Wide w = W(x);
    const Wide at = newton(std::atan(std::stod(p)), [&](const Wide& a) {
      const Wide c = taylor(a, false);
      return a - (taylor(a, true) / c - w) * c * c;
    });
    EXPECT_LE(ulps(dec_arctan(x), at), 1) << "arctan " << p;
  }
  EXPECT_EQ("1.570796326794896619231321691639751", dec_to_string(dec_arcsin(D("1"))));
  EXPECT_EQ("-1.570796326794896619231321691639751", dec_to_string(dec_arcsin(D("-1"))));
  // The argument misses π by about 1.2E-34, which moves the cosine by under 1E-67, so -1 is the
  // correct rounding.
  EXPECT_TRUE(dec_eq(D("-1"), dec_cos(D("3.141592653589793238462643383279503"))));
  EXPECT_TRUE(dec_eq(D("1"), dec_sin(D("1.570796326794896619231321691639751"))));
  EXPECT_TRUE(dec_is_error_marker(dec_sin(D("Inf"))));
  errno = 0;
  EXPECT_TRUE(dec_is_error_marker(dec_arcsin(D("1.0000001"))));
  EXPECT_EQ(ERANGE, errno);
}

// Arguments next to a multiple of π/2 or far beyond 2π keep every digit of
// their reduction (references computed at 6500 digits).
TEST(DecimalElementary, SineAndCosineKeepTheDigitsOfTheReduction) {
  struct Case {
    const char *x, *sin, *cos;
  };
  // In the first row x is π rounded to 34 digits, and sin x equals π - x, so the answer consists
  // of digits of π beyond the 34th; reducing with a 34-digit π would give 0. The last rows need
  // thousands of digits of π for the same reason.
  const Case cases[] = {
      {"3.141592653589793238462643383279503", "-1.158028306006248941790250554076921835937E-34", "-1"},
      {"-1.570796326794896619231321691639751", "-1", "4.420985846996875529104874722961539082031E-34"},
      {"355", "-0.00003014435335948844921433028000865009959026", "-0.9999999995456589801659358416927540811238"},
      {"123456789.5", "0.9361515138157294009708164894171944315285", "-0.351596847512201400994657125557774467444"},
      {"1E+9", "0.545843449448699564244387270897514528995", "0.8378871813639023343897756435515723560596"},
      {"1E+15", "0.8582727931702358355238863908484066466002", "-0.5131937377869702522345361364231649295882"},
      {"1E+22", "-0.8522008497671888017727058937530293682618", "0.5232147853951389454975944733847094921409"},
      {"2.5E+33", "-0.5616356043832960255096051247008492165414", "0.8273847036832441914208852418754757453256"},
      {"123456789012345678901234567890.1234", "0.9240511957702273446541600742393747189867",
       "-0.3822687374029074037850347475287245734711"},
      {"3.141592653589793238462643383279503E+35", "-0.8338728661763665018619708966891544734962",
       "0.5519565590287079496594936691256612911236"},
      // A convergent of π: the reduction cancels 34 digits.
      {"2660986268060398033024932428949292", "-1.626451093928163101461999310569787710653E-34", "-1"},
      {"-7.777777777777777777777777777777777E+300", "-0.2067360099237530198450865855934517816272",
       "0.9783967611356887013852895086972812280178"},
      {"1E+6111", "0.3652748072147268499829453783405326255275", "-0.9308997342432986931781750154976593077513"},
      {"9.999999999999999999999999999999999E+6144", "0.5582907749092521238056875912416942232627",
       "-0.8296453523350967216289114223081673062574"},
  };
  for (const Case& c : cases) {
    const Dec128 x = D(c.x);
    EXPECT_LE(ulps(dec_sin(x), W(std::string(c.sin))), 1) << "sin " << c.x;
    EXPECT_LE(ulps(dec_cos(x), W(std::string(c.cos))), 1) << "cos " << c.x;
    EXPECT_LE(ulps(dec_tan(x), W(std::string(c.sin)) / W(std::string(c.cos))), 1) << "tan " << c.x;
  }
}

TEST(DecimalElementary, FactorialAndBinomial) {
  int line = 0;
  // 36! has 42 digits and ends in eight zeros, so 34 digits hold it exactly.
  EXPECT_EQ("3.719933267899012174679994481508352E+41", dec_to_string(dec_factorial(D("36"), &line)));
  EXPECT_EQ(0, line);
  // Γ(½) = √π.
  const Dec128 half = dec_factorial(D("-0.5"), &line);
  EXPECT_EQ(0, line);
  EXPECT_LE(ulps(half, wsqrt(W(std::string("3.14159265358979323846264338327950288419716939937510582097494")))), 4);
  // 2123.6! is about 1.5E+6145, just past the largest decimal128.
  dec_factorial(D("2123.6"), &line);
  EXPECT_EQ(349, line);
  dec_factorial(D("-1"), &line);
  EXPECT_EQ(351, line);
  // The lower number comes first: 4.5·3.5/2 = 7.875, and the next line is 5 over 2.
  EXPECT_TRUE(dec_eq(D("7.875"), dec_binomial(D("2"), D("4.5"), &line)));
  EXPECT_TRUE(dec_eq(D("10"), dec_binomial(D("2"), D("5"), &line)));
  EXPECT_TRUE(dec_eq(D("1"), dec_binomial(D("-1"), D("-1"), &line)));
  EXPECT_TRUE(dec_is_zero(dec_binomial(D("5"), D("3"), &line)));
  dec_binomial(D("0.5"), D("-1"), &line);
  EXPECT_EQ(464, line);
  // With a negative upper number, 200 over -2 equals 201 over 200, which is 201. The bound of 1e4
  // units still asks for about 30 matching digits.
  EXPECT_LE(ulps(dec_binomial(D("200"), D("-2"), &line), W(201)), 1e4);
}

TEST(DecimalElementary, EightThreadsGiveTheSerialResults) {
  std::vector<Dec128> xs;
  for (int i = 0; i < 64; ++i) xs.push_back(dec_from_int32(i * 37 - 1000));
  // 997 is prime and divides none of the numerators, so each quotient is a non-terminating decimal
  // that fills the 34 digits, between about -1.003 and 1.335.
  for (Dec128& x : xs) x = dec_div(x, dec_from_int32(997));
  auto run = [&](std::vector<Dec128>& out) {
    for (const Dec128& x : xs)
      for (Dec128 v : {dec_sinh(x), dec_tanh(x), dec_arsinh(x), dec_sin(x), dec_arctan(x)}) out.push_back(v);
  };
  std::vector<Dec128> serial;
  run(serial);
  std::vector<std::vector<Dec128>> par(8);
  std::vector<std::thread> ts;
  // par has its final size before the first thread starts, so the pointers stay valid, and each
  // thread appends to its own vector.
  for (auto& p : par) ts.emplace_back([&, pp = &p] { run(*pp); });
  for (auto& t : ts) t.join();
  for (auto& p : par) EXPECT_TRUE(p == serial);
}

}  // namespace
}  // namespace tv
