/*
 * Runs the scalar drivers on small typed arrays and checks values, element types, shapes, pocket
 * identity and signalled errors. A broad sweep builds its arguments with sample and compares the
 * results with a plain double model, ref_dyadic, and a type model, expected_type; the other tests
 * use literal cases for edges the sweep avoids. Calls take over one reference per argument, so a
 * pocket that is used again, or a shared scalar, first gets an extra pocket_ref. Comparison
 * tolerance, division mode, number format and the fast-path flag are state outside the calls, and
 * tests set them before the calls they affect.
 */
#include <cmath>
#include <random>

#include "kernels/intmatrix.h"
#include "scalar/scalar.h"
#include "scalar_support.h"

namespace tv::test {
namespace {

// The numeric order matters: the sweep tests for PLUS to TIMES as a range, and expected_type
// treats everything from LT up as a comparison. The same codes go to the monadic driver, where
// they select other functions: MIN rounds down and TIMES gives the sign.
enum Fn : uint32_t {
  PLUS = 2, MINUS = 3, TIMES = 4, DIVIDE = 5, MAX = 6, MIN = 7, RESIDUE = 10, NOT = 14, OR = 15, AND = 16,
  NOR = 17, NAND = 18, LT = 19, LE = 20, EQ = 21, GE = 22, GT = 23, NE = 24,
};

// Comparisons here are exact, without tolerance, so arguments must be equal or clearly apart.
// Codes without a case, RESIDUE among them, fall into the not-equal default and must not be
// passed.
double ref_dyadic(uint32_t fn, double a, double b) {
  switch (fn) {
    case PLUS: return a + b;
    case MINUS: return a - b;
    case TIMES: return a * b;
    case DIVIDE: return a / b;
    case MAX: return std::max(a, b);
    case MIN: return std::min(a, b);
    case OR: return (a != 0) | (b != 0);
    case AND: return (a != 0) & (b != 0);
    case NOR: return !((a != 0) | (b != 0));
    case NAND: return !((a != 0) & (b != 0));
    case LT: return a < b;
    case LE: return a <= b;
    case EQ: return a == b;
    case GE: return a >= b;
    case GT: return a > b;
    default: return a != b;
  }
}

const uint32_t kTypes[] = {ET_BOOLEAN, ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64};

// Values a type holds (Booleans for the Boolean functions everywhere).
std::vector<double> sample(uint32_t type, uint32_t n, uint32_t seed, bool boolean) {
  std::vector<double> v(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Since 7 and 11 share no factor, any 11 consecutive elements take each k from 0 to 10 once;
    // seed 1 starts 3, 10, 6.
    uint32_t k = (i * 7 + seed * 3) % 11;
    // Booleans take the low bit of k and so include zeros. Floats run from -5.5 to 4.5 in steps of
    // 1 and integers from -5 to 5 with 6 in place of 0, so only Boolean divisors can be zero.
    if (boolean || type == ET_BOOLEAN) v[i] = k & 1;
    else if (type == ET_FLOAT64) v[i] = static_cast<double>(k) - 5.5;
    else v[i] = k == 5 ? 6 : static_cast<double>(k) - 5;  // never 0: a safe divisor
  }
  return v;
}

// The result type of the descriptor path (no fast path) for a pair of types.
uint32_t expected_type(uint32_t fn, uint32_t w, bool fast) {
  // w is the wider argument type. DIVIDE is not modelled here, because its type depends on the
  // quotients; the caller replaces the answer.
  if (fn >= LT || fn == NOR || fn == NAND || ((fn == OR || fn == AND) && w == ET_BOOLEAN)) return ET_BOOLEAN;
  if (fn == OR || fn == AND) return ET_BOOLEAN;  // Boolean values in every type
  switch (fn) {
    case PLUS: case MINUS: case TIMES:
      if (fn == TIMES && w == ET_BOOLEAN) return ET_BOOLEAN;
      if (w == ET_FLOAT64) return ET_FLOAT64;
      if (fast && w != ET_BOOLEAN) return w;  // attempt 0 keeps the wider type
      // Without the fast path, sums and products are given room in advance: two int8 arguments
      // yield int16, and int16 yields int32. An int32 result stays int32 while the values fit, as
      // the small samples do.
      return w == ET_BOOLEAN || w == ET_INT8 ? ET_INT16 : ET_INT32;
    default: return w;  // ⌈ ⌊
  }
}

// Crosses functions, type pairs, lengths and both path settings. Lengths 1 and 9 check that a
// one-element argument extends on either side, and 13 leaves a Boolean result with a partly used
// last byte.
TEST_F(ScalarTest, EveryPairOfTypesForEachFunction) {
  const uint32_t fns[] = {PLUS, MINUS, TIMES, DIVIDE, MAX, MIN, OR, AND, NOR, NAND, LT, LE, EQ, GE, GT, NE};
  for (bool fast : {false, true}) {
    g_scalar_fast_path = fast;
    for (uint32_t fn : fns)
      for (uint32_t lt : kTypes)
        for (uint32_t rt : kTypes)
          for (auto [ln, rn] : {std::pair{5u, 5u}, {13u, 13u}, {1u, 9u}, {9u, 1u}}) {
            bool boolean = fn == OR || fn == AND || fn == NOR || fn == NAND;
            if (fn == DIVIDE && rt == ET_BOOLEAN) continue;  // zero divisors
            // ∨ and ∧ of integers are GCD and LCM, computed elsewhere.
            if ((fn == OR || fn == AND) && (lt != ET_BOOLEAN || rt != ET_BOOLEAN)) continue;
            auto a = sample(lt, ln, 1, boolean), b = sample(rt, rn, 2, boolean);
            uint32_t n = std::max(ln, rn);
            std::vector<double> ref(n);
            bool integral = true;
            for (uint32_t i = 0; i < n; ++i) {
              // A one-element argument supplies its element 0 for every i, which models scalar
              // extension.
              ref[i] = ref_dyadic(fn, a[ln == 1 ? 0 : i], b[rn == 1 ? 0 : i]);
              // Turns false as soon as one result has a fraction; only the DIVIDE type check uses
              // it.
              integral &= ref[i] == std::floor(ref[i]);
            }
            Val v = dyadic(fn, make_array(lt, a), make_array(rt, b));
            SCOPED_TRACE(testing::Message() << "fn " << fn << " types " << lt << "," << rt << " n " << ln << ","
                                            << rn << " fast " << fast);
            uint32_t w = kElementTypes[lt].promotion > kElementTypes[rt].promotion ? lt : rt;
            bool fast_pair = fast && lt >= ET_INT8 && rt >= ET_INT8 && fn >= PLUS && fn <= TIMES;
            uint32_t want = expected_type(fn, w, fast_pair);
            // Two equal types below int32 multiply into the next type up, so int8 × int8 gives
            // int16, while int8 × int16 stays int16. Adding 1 relies on ET_INT8, ET_INT16 and
            // ET_INT32 being consecutive codes.
            if (fast_pair && fn == TIMES && lt == rt && lt < ET_INT32) want = lt + 1;
            // Integer division gives int32 only if every quotient is whole; a single fraction
            // turns the whole result into float64.
            if (fn == DIVIDE) want = integral && lt != ET_FLOAT64 && rt != ET_FLOAT64 ? ET_INT32 : ET_FLOAT64;
            ASSERT_EQ(want, v.type);
            ASSERT_EQ(ref, v.num);
          }
  }
}

// Each case leaves the range of the type first tried: 65536 × 65536 is 4294967296, above
// 2147483647, so the result must be float64, while -32768 - 1 still fits int32. All expected
// values are exact in a double, so plain equality will do.
TEST_F(ScalarTest, IntegerOverflowWidensOnBothPaths) {
  struct Case { uint32_t fn, lt; double a; uint32_t rt; double b; uint32_t type; double want; };
  const Case cases[] = {
      {PLUS, ET_INT32, 2147483647, ET_INT8, 1, ET_FLOAT64, 2147483648.0},
      {TIMES, ET_INT32, -2147483648.0, ET_INT8, -1, ET_FLOAT64, 2147483648.0},
      {MINUS, ET_INT16, -32768, ET_INT8, 1, ET_INT32, -32769},
      {MINUS, ET_INT32, -2147483648.0, ET_INT8, 1, ET_FLOAT64, -2147483649.0},
      {TIMES, ET_INT32, 65536, ET_INT32, 65536, ET_FLOAT64, 4294967296.0},
      {PLUS, ET_INT8, 127, ET_INT8, 1, ET_INT16, 128},
  };
  for (bool fast : {false, true})
    for (const Case& c : cases)
      for (uint32_t n : {1u, 3u, 17u}) {
        g_scalar_fast_path = fast;
        SCOPED_TRACE(testing::Message() << "fn " << c.fn << " n " << n << " fast " << fast);
        std::vector<double> a(n, 1), b(n, 1);
        a[n - 1] = c.a;  // the overflow comes last, after results already stored
        b[n - 1] = c.b;
        Val v = dyadic(c.fn, make_array(c.lt, a), make_array(c.rt, b));
        EXPECT_EQ(c.type, v.type);
        EXPECT_EQ(c.want, v.num[n - 1]);
        // With several elements, element 0 is 1 fn 1, computed before the overflow; it must still
        // read correctly in the wider result. With one element, element 0 is the overflowing one.
        if (n > 1) {
          EXPECT_EQ(ref_dyadic(c.fn, 1, 1), v.num[0]);
        }
      }
}

// The tolerance is relative. With 1e-14, 1 and 1+1e-15 count as equal, so LT and NE give 0, while
// 1.0000000000001 is 1e-13 away and stays larger. Next to 0 nothing but 0 is equal, hence 0
// against 1e-300 gives 0. A setting of 0 makes the comparison exact.
TEST_F(ScalarTest, ToleranceFollowsQuadCT) {
  struct Case { uint32_t fn; double a, b, ct, want; };
  const Case cases[] = {
      {EQ, 1, 1 + 1e-15, 1e-14, 1}, {EQ, 1, 1 + 1e-15, 0, 0},       {EQ, 0, 1e-300, 1e-14, 0},
      {EQ, -1, 1, 1e-14, 0},        {LE, 1.000000000000001, 1, 1e-14, 1}, {LE, 1.0000000000001, 1, 1e-14, 0},
      {LT, 1, 1 + 1e-15, 1e-14, 0}, {NE, 1, 1 + 1e-15, 1e-14, 0},   {GE, 1, 1 + 1e-15, 1e-14, 1},
      {GT, 1 + 1e-15, 1, 0, 1},
  };
  for (const Case& c : cases)
    for (uint32_t n : {1u, 12u}) {
      set_ct(c.ct);
      Val v = dyadic(c.fn, make_array(ET_FLOAT64, std::vector<double>(n, c.a)), make_scalar(ET_FLOAT64, c.b));
      EXPECT_EQ(std::vector<double>(n, c.want), v.num) << "fn " << c.fn << " " << c.a << " " << c.b << " ct " << c.ct;
    }
}

// The first half runs with the default ⎕DIV of 0, where 0÷0 is 1 and another number over 0 is a
// DOMAIN ERROR with message number 1.
TEST_F(ScalarTest, DivisionHonoursQuadDIV) {
  int msg = -1;
  EXPECT_EQ(1, dyadic(DIVIDE, make_scalar(ET_INT8, 0), make_scalar(ET_INT8, 0)).num[0]);
  EXPECT_EQ(EN_DOMAIN, dyadic_error(DIVIDE, make_scalar(ET_INT8, 5), make_scalar(ET_INT8, 0), &msg));
  EXPECT_EQ(1, msg);
  EXPECT_EQ(EN_DOMAIN, dyadic_error(DIVIDE, make_array(ET_FLOAT64, {1, 2, 3}), make_array(ET_INT8, {1, 0, 1}), &msg));
  EXPECT_EQ(1, msg);
  EXPECT_EQ(EN_DOMAIN, dyadic_error(DIVIDE, make_scalar(ET_FLOAT64, 1e300), make_scalar(ET_FLOAT64, 1e-300)));
  EXPECT_EQ(EN_DOMAIN, dyadic_error(DIVIDE, make_scalar(ET_FLOAT64, 1e308), make_scalar(ET_FLOAT64, 0.1)));
  // The dividend is not exactly 0, yet it gets the 0÷0 answer.
  EXPECT_EQ(1, dyadic(DIVIDE, make_scalar(ET_FLOAT64, 1e-20), make_scalar(ET_INT8, 0)).num[0]);
  EXPECT_EQ(EN_DOMAIN, monadic_error(DIVIDE, make_scalar(ET_INT8, 0)));
  Val q = dyadic(DIVIDE, make_scalar(ET_INT32, 6), make_scalar(ET_INT32, 3));
  EXPECT_EQ(ET_INT32, q.type);
  EXPECT_EQ(2, q.num[0]);
  q = dyadic(DIVIDE, make_scalar(ET_INT32, 7), make_scalar(ET_INT32, 2));
  EXPECT_EQ(ET_FLOAT64, q.type);
  EXPECT_EQ(3.5, q.num[0]);
  // The quotient is whole, but 2147483648 is one more than int32 can hold, so it is returned as
  // float64.
  q = dyadic(DIVIDE, make_scalar(ET_INT32, -2147483648.0), make_scalar(ET_INT32, -1));
  EXPECT_EQ(ET_FLOAT64, q.type);
  EXPECT_EQ(2147483648.0, q.num[0]);
  EXPECT_EQ(0.5, monadic(DIVIDE, make_scalar(ET_INT8, 2)).num[0]);

  // From here a zero divisor gives 0 for every dividend, 0÷0 included.
  set_div(1);
  EXPECT_EQ(0, dyadic(DIVIDE, make_scalar(ET_INT8, 0), make_scalar(ET_INT8, 0)).num[0]);
  EXPECT_EQ(0, dyadic(DIVIDE, make_scalar(ET_INT8, 5), make_scalar(ET_INT8, 0)).num[0]);
  EXPECT_EQ((std::vector<double>{1, 0, 3}),
            dyadic(DIVIDE, make_array(ET_FLOAT64, {1, 2, 3}), make_array(ET_INT8, {1, 0, 1})).num);
  EXPECT_EQ((std::vector<double>{1, 0, 3.5, 0, 0, 0, 0, 0, 0}),
            dyadic(DIVIDE, make_array(ET_INT32, {1, 2, 7, 0, 0, 0, 0, 0, 0}),
                   make_array(ET_INT32, {1, 0, 2, 0, 0, 0, 0, 0, 0})).num);
  // The divisor 1e-300 gets the zero-divisor answer. The next call overflows with an ordinary
  // divisor, since 1e309 exceeds the largest double, and stays an error under both settings.
  EXPECT_EQ(0, dyadic(DIVIDE, make_scalar(ET_FLOAT64, 1e300), make_scalar(ET_FLOAT64, 1e-300)).num[0]);
  EXPECT_EQ(EN_DOMAIN, dyadic_error(DIVIDE, make_scalar(ET_FLOAT64, 1e308), make_scalar(ET_FLOAT64, 0.1)));
  EXPECT_EQ(0, monadic(DIVIDE, make_scalar(ET_INT8, 0)).num[0]);
}

// Unequal ranks give RANK ERROR even if the element counts match, as with 2 by 3 against six
// elements. Equal ranks with different lengths give LENGTH ERROR, and an empty vector does not
// extend to two elements.
TEST_F(ScalarTest, NonConformingShapes) {
  auto mat = [](uint32_t r, uint32_t c) {
    Ref p = matrix_alloc(ET_INT8, r, c);
    std::memset(at<char>(pocket_data(p)), 0, r * c);
    return p;
  };
  EXPECT_EQ(EN_LENGTH, dyadic_error(PLUS, mat(2, 3), mat(3, 2)));
  EXPECT_EQ(EN_RANK, dyadic_error(PLUS, mat(2, 3), make_array(ET_INT8, {1, 2, 3, 4, 5, 6})));
  EXPECT_EQ(EN_LENGTH, dyadic_error(EQ, make_array(ET_INT8, {}), make_array(ET_INT8, {1, 2})));
  EXPECT_EQ(EN_LENGTH, dyadic_error(LT, make_array(ET_FLOAT64, {1, 2, 3}), make_array(ET_INT32, {1, 2})));
  // A one-element array extends to any shape; its rank does not matter.
  Ref one = matrix_alloc(ET_INT8, 1, 1);
  at<int8_t>(pocket_data(one))[0] = 10;
  Val v = dyadic(PLUS, make_array(ET_INT8, {1, 2, 3}), one);
  EXPECT_EQ((std::vector<uint32_t>{3}), v.shape);
  EXPECT_EQ((std::vector<double>{11, 12, 13}), v.num);
  Val e = dyadic(PLUS, make_array(ET_INT8, {}), make_array(ET_INT8, {}));
  EXPECT_EQ((std::vector<uint32_t>{0}), e.shape);
}

TEST_F(ScalarTest, CharactersCompareOnlyForEquality) {
  EXPECT_EQ(EN_DOMAIN, dyadic_error(PLUS, make_array(ET_INT8, {1, 2, 3}), make_scalar(ET_CHAR8, 'a')));
  EXPECT_EQ(EN_DOMAIN, dyadic_error(LT, make_scalar(ET_CHAR8, 'a'), make_scalar(ET_CHAR8, 'b')));
  EXPECT_EQ(EN_DOMAIN, dyadic_error(AND, make_scalar(ET_CHAR8, 'a'), make_scalar(ET_INT8, 1)));
  EXPECT_EQ(EN_DOMAIN, monadic_error(MINUS, make_scalar(ET_WCHAR16, 'a')));
  // 97 is the code of 'a', yet a character never equals a number, so the types must be considered
  // before the raw values.
  EXPECT_EQ(0, dyadic(EQ, make_scalar(ET_CHAR8, 'a'), make_scalar(ET_INT8, 97)).num[0]);
  EXPECT_EQ(1, dyadic(NE, make_scalar(ET_CHAR8, 'a'), make_scalar(ET_INT8, 97)).num[0]);
  // Nine elements make the Boolean result spill into a second byte; the mismatch is the last bit
  // of the first.
  EXPECT_EQ((std::vector<double>{1, 1, 1, 1, 1, 1, 1, 0, 1}),
            dyadic(EQ, make_array(ET_CHAR8, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}),
                   make_array(ET_WCHAR16, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'x', 'i'})).num);
  // 0x10000 has 0 in its low 16 bits, so cutting it down to a narrower character type would
  // wrongly make it equal to 0.
  EXPECT_EQ((std::vector<double>{1, 0}),
            dyadic(NE, make_array(ET_WCHAR32, {0x10000, 'a'}), make_array(ET_WCHAR8, {0, 'a'})).num);
}

TEST_F(ScalarTest, NoInfinityOrNaNIsStored) {
  for (bool fast : {false, true}) {
    g_scalar_fast_path = fast;
    EXPECT_EQ(EN_DOMAIN, dyadic_error(TIMES, make_scalar(ET_FLOAT64, 1e308), make_scalar(ET_INT8, 10)));
    EXPECT_EQ(EN_DOMAIN, dyadic_error(PLUS, make_array(ET_FLOAT64, std::vector<double>(12, 1e308)),
                                      make_scalar(ET_FLOAT64, 1e308)));
    // Only the first element overflows, to -2e308; one such element is enough to reject the whole
    // call.
    EXPECT_EQ(EN_DOMAIN, dyadic_error(MINUS, make_scalar(ET_FLOAT64, -1e308), make_array(ET_FLOAT64, {1e308, 1})));
  }
  // The flag raised by an intermediate that stays finite is no error.
  Val v = dyadic(TIMES, make_scalar(ET_FLOAT64, 1e-300), make_scalar(ET_FLOAT64, 1e-300));
  // The true product 1e-600 is below the smallest double and becomes 0, which is an accepted
  // result.
  EXPECT_EQ(0, v.num[0]);
}

TEST_F(ScalarTest, ComparisonOfScalarsReturnsSharedScalars) {
  Val v = dyadic(LT, make_scalar(ET_INT32, 3), make_scalar(ET_FLOAT64, 4.5));
  EXPECT_EQ(shared_one(), v.pocket);
  v = dyadic(NE, make_scalar(ET_INT16, 3), make_scalar(ET_INT8, 3));
  EXPECT_EQ(shared_zero(), v.pocket);
  // Self comparison and 0 against a scalar answer without a kernel.
  Ref x = make_array(ET_FLOAT64, {1.5, -2, 3});
  pocket_ref(x);
  EXPECT_EQ((std::vector<double>{1, 1, 1}), dyadic(GE, x, x).num);
  pocket_ref(x);
  pocket_ref(x);
  EXPECT_EQ((std::vector<double>{0, 0, 0}), dyadic(MINUS, x, x).num);
  pocket_ref(shared_zero());
  // The shortcut for a shared zero must still check types: ordering against a character is an
  // error, while equality simply gives 0.
  EXPECT_EQ(EN_DOMAIN, dyadic_error(LT, shared_zero(), make_scalar(ET_CHAR8, 'a')));
  pocket_ref(shared_zero());
  EXPECT_EQ(0, dyadic(EQ, shared_zero(), make_scalar(ET_CHAR8, 'a')).num[0]);
}

TEST_F(ScalarTest, PlusOneInPlaceKeepsSharedArgumentsAndWraps) {
  Ref x = make_array(ET_INT8, {1, 127, 3});
  pocket_ref(x);  // a variable holds it too
  pocket_ref(shared_one());
  Val v = dyadic(PLUS, x, shared_one());
  EXPECT_EQ(ET_INT16, v.type);
  EXPECT_EQ((std::vector<double>{2, 128, 4}), v.num);
  // The extra reference taken above keeps x alive after the call, so its old values can be
  // checked; the second call below uses up that reference.
  EXPECT_EQ((std::vector<double>{1, 127, 3}), read_val(x).num);
  pocket_ref(shared_one());
  v = dyadic(PLUS, shared_one(), x);  // 1+X as X+1
  EXPECT_EQ((std::vector<double>{2, 128, 4}), v.num);
  pocket_ref(shared_one());
  v = dyadic(MINUS, make_array(ET_INT32, {5, -2147483648.0}), shared_one());
  EXPECT_EQ(ET_FLOAT64, v.type);
  EXPECT_EQ((std::vector<double>{4, -2147483649.0}), v.num);
}

// An argument nothing else holds is stepped in its own pocket, block by
// block; a value that would wrap anywhere in a long array (even after whole
// blocks were stepped) gives the wider result of the general path instead.
TEST_F(ScalarTest, PlusOneInPlaceOnLongArrays) {
  struct Case {
    uint32_t type, fn;
    double edge;
    int at;  // where the edge value sits (-1: nowhere)
    uint32_t result;
  };
  const Case cases[] = {
      {ET_INT8, PLUS, 127, 4100, ET_INT16},          {ET_INT16, MINUS, -32768, 2047, ET_INT32},
      {ET_INT32, PLUS, 2147483647.0, 6999, ET_FLOAT64}, {ET_INT32, MINUS, -2147483648.0, 0, ET_FLOAT64},
      {ET_INT32, PLUS, 0, -1, ET_INT32},             {ET_INT16, MINUS, 0, -1, ET_INT16},
  };
  for (const Case& c : cases) {
    std::vector<double> x(7000), want(7000);
    // Fills the array with -50 to 49, which can be stepped by 1 in every type used, so only the
    // edge value can overflow.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i % 100) - 50;
    if (c.at >= 0) x[static_cast<size_t>(c.at)] = c.edge;
    for (size_t i = 0; i < x.size(); ++i) want[i] = x[i] + (c.fn == PLUS ? 1 : -1);
    // No extra reference is taken, so the slot is the sole holder, which stepping in place
    // requires.
    Ref p = make_array(c.type, x);
    pocket_ref(shared_one());
    Val v = dyadic(c.fn, p, shared_one());
    EXPECT_EQ(c.result, v.type) << c.type << " at " << c.at;
    EXPECT_EQ(want, v.num) << c.type << " at " << c.at;
    if (c.at < 0) {
      EXPECT_EQ(p, v.pocket);  // no copy made
    }
  }
}

TEST_F(ScalarTest, BooleanFunctions) {
  // Read in pairs, the two vectors cover all four combinations: 0 0, 1 0, 0 1 and 1 1.
  const std::vector<double> a = {0, 1, 0, 1}, b = {0, 0, 1, 1};
  EXPECT_EQ((std::vector<double>{1, 0, 0, 0}), dyadic(NOR, make_array(ET_BOOLEAN, a), make_array(ET_BOOLEAN, b)).num);
  EXPECT_EQ((std::vector<double>{1, 1, 1, 0}), dyadic(NAND, make_array(ET_BOOLEAN, a), make_array(ET_BOOLEAN, b)).num);
  EXPECT_EQ((std::vector<double>{0, 1, 1, 0}), dyadic(NE, make_array(ET_BOOLEAN, a), make_array(ET_BOOLEAN, b)).num);
  // Integer arguments holding 0 and 1 are Boolean; anything else is not.
  EXPECT_EQ(EN_DOMAIN, dyadic_error(NOR, make_array(ET_INT8, {0, 1, 2, 0, 1, 0, 1, 0, 1}), make_scalar(ET_INT8, 1)));
  EXPECT_EQ(EN_DOMAIN, dyadic_error(NOR, make_array(ET_FLOAT64, {0, 0.5}), make_scalar(ET_INT8, 1)));
  // 0∨B is B's own pocket, 1∧B too.
  Ref bits = make_array(ET_BOOLEAN, {1, 0, 1});
  // Both identity checks below use up one reference to bits, so it needs two.
  pocket_ref(bits);
  pocket_ref(shared_zero());
  EXPECT_EQ(bits, dyadic(OR, shared_zero(), bits).pocket);
  pocket_ref(shared_one());
  EXPECT_EQ(bits, dyadic(AND, bits, shared_one()).pocket);
  // A 13-element result ends in a byte whose last three bits are 0.
  Val v = dyadic(LT, make_array(ET_INT32, std::vector<double>(13, 0)), make_scalar(ET_INT32, 1));
  EXPECT_EQ(std::vector<double>(13, 1), v.num);
}

TEST_F(ScalarTest, MonadicKernels) {
  // Negating -128 gives 128, which int8 cannot hold, so the whole result widens to int16.
  Val v = monadic(MINUS, make_array(ET_INT8, {-128, 5}));
  EXPECT_EQ(ET_INT16, v.type);
  EXPECT_EQ((std::vector<double>{128, -5}), v.num);
  v = monadic(10, make_scalar(ET_INT32, -2147483648.0));
  EXPECT_EQ(ET_FLOAT64, v.type);
  EXPECT_EQ(2147483648.0, v.num[0]);
  v = monadic(TIMES, make_array(ET_FLOAT64, {-0.5, 0, 3.2}));
  EXPECT_EQ(ET_INT8, v.type);
  EXPECT_EQ((std::vector<double>{-1, 0, 1}), v.num);
  // The value lies within the tolerance of 3 and therefore rounds down to 3; with tolerance 0 it
  // drops to 2.
  EXPECT_EQ(3, monadic(MIN, make_scalar(ET_FLOAT64, 2.9999999999999996)).num[0]);
  set_ct(0);
  EXPECT_EQ(2, monadic(MIN, make_scalar(ET_FLOAT64, 2.9999999999999996)).num[0]);
  set_ct(1e-14);
  v = monadic(MIN, make_scalar(ET_FLOAT64, 2.5));
  EXPECT_EQ(ET_INT32, v.type);
  EXPECT_EQ(2, v.num[0]);
  // 3e9 is above 2147483647, so the result stays float64, whereas 2.5 rounded down comes back as
  // int32.
  v = monadic(MIN, make_scalar(ET_FLOAT64, 3e9));
  EXPECT_EQ(ET_FLOAT64, v.type);
  EXPECT_EQ(0, monadic(MAX, make_scalar(ET_FLOAT64, 1e-15)).num[0]);
  // Halves round upward, not away from zero: 2.5 gives 3 and -2.5 gives -2.
  EXPECT_EQ((std::vector<double>{3, -2}), monadic(15, make_array(ET_FLOAT64, {2.5, -2.5})).num);
  v = monadic(NOT, make_array(ET_INT8, {1, 0, 1}));
  EXPECT_EQ(ET_BOOLEAN, v.type);
  EXPECT_EQ((std::vector<double>{0, 1, 0}), v.num);
  EXPECT_EQ(EN_DOMAIN, monadic_error(NOT, make_scalar(ET_INT8, 2)));
  // ~B complements B's own copy; a variable holding B keeps its values.
  Ref b = make_array(ET_BOOLEAN, {1, 0, 0, 1, 1, 0, 1, 0, 1, 1});
  pocket_ref(b);
  EXPECT_EQ((std::vector<double>{0, 1, 1, 0, 0, 1, 0, 1, 0, 0}), monadic(NOT, b).num);
  EXPECT_EQ((std::vector<double>{1, 0, 0, 1, 1, 0, 1, 0, 1, 1}), read_val(b).num);
  pocket_release(b);
  pocket_ref(shared_zero());
  EXPECT_EQ(shared_one(), monadic(NOT, shared_zero()).pocket);
  EXPECT_NEAR(M_PI, monadic(12, make_scalar(ET_INT8, 1)).num[0], 0);
}

// Only types are checked for decimal results, because elem_number has no case for ET_DECF_DPD.
// Small int8 sums stay int8 under 1287, and returning to 645 makes the same overflowing sum
// float64 again.
TEST_F(ScalarTest, DecimalSetComputesInDecimal) {
  set_fr(1287);
  // int32 overflow restarts in decimal128; floats are computed in decimal128.
  EXPECT_EQ(ET_DECF_DPD, dyadic(PLUS, make_scalar(ET_INT32, 2147483647), make_scalar(ET_INT32, 1)).type);
  EXPECT_EQ(ET_DECF_DPD, dyadic(PLUS, make_scalar(ET_FLOAT64, 1.5), make_array(ET_INT8, {1, 2, 3})).type);
  Val v = dyadic(PLUS, make_array(ET_INT8, {1, 2, 3}), make_array(ET_INT8, {4, 5, 6}));
  EXPECT_EQ(ET_INT8, v.type);
  set_fr(645);
  EXPECT_EQ(ET_FLOAT64, dyadic(PLUS, make_scalar(ET_INT32, 2147483647), make_scalar(ET_INT32, 1)).type);
}

TEST_F(ScalarTest, NamespaceReferencesCompareByIdentity) {
  LocalRoots r(2);
  r.set(0, record_new(REC_NSREF, 1, 0));
  r.set(1, record_new(REC_NSREF, 1, 0));
  // Adds a reference for each use, since the call takes one over; the roots keep their own and the
  // records stay alive between calls.
  auto ref = [&](uint32_t k) {
    pocket_ref(r.get(k));
    return r.get(k);
  };
  EXPECT_EQ(shared_one(), dyadic(EQ, ref(0), ref(0)).pocket);
  EXPECT_EQ(shared_one(), dyadic(NE, ref(0), ref(1)).pocket);
  EXPECT_EQ(shared_zero(), dyadic(EQ, ref(1), ref(0)).pocket);
  // The reference behaves as a scalar: it extends over both numbers and equals neither.
  EXPECT_EQ((std::vector<double>{0, 0}), dyadic(EQ, ref(0), make_array(ET_INT32, {1, 2})).num);
  EXPECT_EQ((std::vector<double>{1}), dyadic(NE, make_array(ET_CHAR8, {'a'}), ref(1)).num);
  EXPECT_EQ(EN_DOMAIN, dyadic_error(PLUS, ref(0), make_scalar(ET_INT8, 1)));
}

// A row's type_map turns an element type into an index in the descriptor array, and last_desc is
// the row's highest index. For PLUS, Boolean and int8 share descriptor 1, and characters map to 6,
// the last one. These numbers pin the table layout, so inserting a descriptor shifts the
// expectations after it.
TEST_F(ScalarTest, TablesIndexTheRunsAndMaps) {
  ScalarFnTables b = scalar_tables_binary();
  const ScalarFnRow& plus = b.dyadic_rows[PLUS];
  EXPECT_EQ(6, plus.last_desc);
  EXPECT_EQ(1, plus.type_map[ET_BOOLEAN]);
  EXPECT_EQ(1, plus.type_map[ET_INT8]);
  EXPECT_EQ(3, plus.type_map[ET_INT32]);
  EXPECT_EQ(5, plus.type_map[ET_FLOAT64]);
  EXPECT_EQ(5, plus.type_map[ET_DECF_DPD]);
  EXPECT_EQ(6, plus.type_map[ET_CHAR8]);
  const ScalarFnRow& eq = b.dyadic_rows[EQ];
  EXPECT_EQ(71, eq.type_map[ET_CHAR8]);
  EXPECT_EQ(72, eq.type_map[ET_WCHAR16]);
  EXPECT_EQ(79, eq.type_map[ET_INT64]);
  EXPECT_EQ(80, eq.type_map[ET_NESTED]);
  EXPECT_EQ(100, b.dyadic_rows[NE].last_desc);
  EXPECT_EQ(0, b.dyadic_rows[1].last_desc);
  // Descriptor 95 lies in the run of NE, which ends at 100, and carries that function's code.
  EXPECT_EQ(NE, b.dyadic[95].code_byte);
  const ScalarFnRow& roll = b.monadic_rows[1];
  EXPECT_EQ(2, roll.type_map[ET_BOOLEAN]);
  EXPECT_EQ(5, roll.type_map[ET_FLOAT64]);
  ScalarFnTables d = scalar_tables_decimal();
  EXPECT_EQ(16, d.dyadic_rows[TIMES].last_desc);
  // Follows the whole chain from row to map to descriptor: in the decimal set a float64 argument
  // is processed as ET_DECF_DPD.
  EXPECT_EQ(ET_DECF_DPD, d.dyadic[d.dyadic_rows[PLUS].type_map[ET_FLOAT64]].arg_type);
  EXPECT_EQ(ET_FLOAT64, d.dyadic[54].result_type);
  EXPECT_EQ(38, d.monadic_rows[15].last_desc);
}

}  // namespace
}  // namespace tv::test
