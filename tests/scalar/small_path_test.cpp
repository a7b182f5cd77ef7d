// Scalars and short vectors take a path of their own through the dyadic
// driver. Random calls of every function, every pair of numeric types and
// every form (scalar, one-element vector, short vector, on either side) run
// through it and through the general path, which must agree on values,
// shapes, types and errors.
#include <cmath>
#include <random>

#include "scalar/pair.h"
#include "scalar/scalar.h"
#include "scalar_support.h"

namespace tv::test {
namespace {

const uint32_t kFns[] = {2, 3, 4, 5, 6, 7, 10, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
const uint32_t kSmallTypes[] = {ET_BOOLEAN, ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64};

// Values worth trying for a type: the edges where a result overflows, zero
// divisors, non-Boolean values for the Boolean functions, and reals that
// tie with integers within ⎕CT.
std::vector<double> pool(uint32_t type) {
  switch (type) {
    case ET_BOOLEAN: return {0, 1};
    case ET_INT8: return {0, 1, -1, 2, 3, 127, -128, 100, -100};
    case ET_INT16: return {0, 1, -1, 2, 32767, -32768, 300, -300, 255};
    case ET_INT32: return {0, 1, -1, 2, 2147483647, -2147483647 - 1, 65536, 46341, -46341, 100000};
    default:
      return {0, 1, -1, 0.5, 2.5, 1 + 1e-15, 1 - 1e-15, 3.000000000000001, -2.5, 1e300, -1e300, 2147483648.0, 1e-300};
  }
}

class SmallPathTest : public ScalarTest {
 protected:
  struct Outcome {
    int en = 0, msgno = 0;
    Val v;
  };
  // Path 0 is the general path, 1 the driver's fast paths, 2 the engine's
  // call on two scalars in the slots (the driver's where that declines).
  Outcome run(int path, uint32_t fn, uint32_t lt, const std::vector<double>& a, bool lscalar, uint32_t rt,
              const std::vector<double>& b, bool rscalar) {
    g_scalar_fast_path = path != 0;
    Outcome o;
    // int8 scalars as the engine mostly holds them: the cached ones.
    auto arg = [](uint32_t t, const std::vector<double>& v, bool scalar) {
      return scalar && t == ET_INT8 ? scalar_int(static_cast<int32_t>(v[0])) : make_array(t, v, scalar);
    };
    slot_set(sys_slot(SLOT_LEFT), arg(lt, a, lscalar));
    slot_set(sys_slot(SLOT_RIGHT), arg(rt, b, rscalar));
    try {
      if (path == 2 && scalar_pair_in_slots(fn)) {
        EXPECT_EQ(0u, slot_pocket(sys_slot(SLOT_LEFT)));
        o.v = read_val(slot_pocket(sys_slot(SLOT_RIGHT)));
      } else {
        scalar_dyadic_fn(fn);
        o.v = read_val(slot_pocket(sys_slot(SLOT_RESULT)));
      }
    } catch (const AplError& e) {
      o.en = e.en;
      o.msgno = e.msgno;
    }
    clear();
    return o;
  }
};

bool integral_type(uint32_t t) { return t >= ET_BOOLEAN && t <= ET_INT32; }

TEST_F(SmallPathTest, AgreesWithTheGeneralPath) {
  std::mt19937 rng(17);
  auto pick = [&](const std::vector<double>& p) { return p[rng() % p.size()]; };
  uint32_t calls = 0, errors = 0;
  for (double ct : {1e-14, 0.0}) {
    set_ct(ct);
    for (int div : {0, 1}) {
      set_div(div);
      set_fr(div ? 1287 : 645);  // decimal floating point where overflow turns to reals
      for (uint32_t fn : kFns)
        for (uint32_t lt : kSmallTypes)
          for (uint32_t rt : kSmallTypes)
            for (int round = 0; round < 6; ++round) {
              // Forms: 0 scalar, 1 one-element vector, 2 vector of 2 to 8.
              const int lf = static_cast<int>(rng() % 3), rf = static_cast<int>(rng() % 3);
              uint32_t n = 2 + rng() % 7;
              uint32_t ln = lf == 2 ? n : 1, rn = rf == 2 ? n : 1;
              if (lf == 2 && rf == 2 && rng() % 8 == 0) rn = n == 8 ? 7 : n + 1;  // LENGTH ERROR
              std::vector<double> a(ln), b(rn);
              for (double& x : a) x = pick(pool(lt));
              for (double& x : b) x = pick(pool(rt));
              const Outcome slow = run(0, fn, lt, a, lf == 0, rt, b, rf == 0);
              for (int path : {1, 2}) {
              const Outcome fast = run(path, fn, lt, a, lf == 0, rt, b, rf == 0);
              SCOPED_TRACE(testing::Message() << "fn " << fn << " types " << lt << "," << rt << " forms " << lf << ","
                                              << rf << " a0 " << a[0] << " b0 " << b[0] << " ct " << ct << " div " << div
                                              << " path " << path);
              ++calls;
              ASSERT_EQ(slow.en, fast.en);
              ASSERT_EQ(slow.msgno, fast.msgno);
              if (slow.en) {
                ++errors;
                continue;
              }
              ASSERT_EQ(slow.v.shape, fast.v.shape);
              ASSERT_EQ(slow.v.num.size(), fast.v.num.size());
              for (size_t i = 0; i < slow.v.num.size(); ++i) {
                const double x = slow.v.num[i], y = fast.v.num[i];
                ASSERT_TRUE(x == y || (std::isnan(x) && std::isnan(y))) << i << ": " << x << " " << y;
              }
              // + - × of two non-Boolean types take the fast array kernels
              // when fast paths are on: those keep the wider argument type.
              const bool array_kernels = fn <= 4 && lt >= ET_INT8 && rt >= ET_INT8;
              if (array_kernels)
                ASSERT_EQ(integral_type(slow.v.type), integral_type(fast.v.type));
              else
                ASSERT_EQ(slow.v.type, fast.v.type);
              }
            }
    }
  }
  set_fr(645);
  // Both kinds of outcome were tried, and every count is as it should be.
  EXPECT_GT(calls, 10000u);
  EXPECT_GT(errors, 100u);
  EXPECT_EQ(0, ws_check_trapped(0));
}

// The edges one by one: overflow of int32 into reals, tolerant ties, and
// the DOMAIN ERRORs, each through both paths.
TEST_F(SmallPathTest, EdgesAgree) {
  struct Case {
    uint32_t fn, lt;
    double a;
    uint32_t rt;
    double b;
  };
  const Case cases[] = {
      {2, ET_INT32, 2147483647, ET_INT8, 1},   {3, ET_INT32, -2147483647 - 1.0, ET_BOOLEAN, 1},
      {4, ET_INT32, 46341, ET_INT32, 46341},   {3, ET_INT8, -128, ET_INT8, 127},
      {4, ET_INT16, -32768, ET_INT16, -32768}, {21, ET_FLOAT64, 1 + 1e-15, ET_INT8, 1},
      {24, ET_FLOAT64, 1 - 1e-15, ET_BOOLEAN, 1}, {19, ET_INT8, 1, ET_FLOAT64, 1 + 1e-15},
      {22, ET_FLOAT64, 3.000000000000001, ET_INT8, 3}, {10, ET_FLOAT64, 3, ET_FLOAT64, 9.000000000000002},
      {5, ET_INT8, 1, ET_BOOLEAN, 0},           {5, ET_BOOLEAN, 0, ET_BOOLEAN, 0},
      {17, ET_INT8, 2, ET_BOOLEAN, 1},          {18, ET_FLOAT64, 0.5, ET_BOOLEAN, 1},
      {2, ET_FLOAT64, 1e308, ET_FLOAT64, 1e308}, {4, ET_FLOAT64, -1e300, ET_FLOAT64, 1e300},
      {15, ET_FLOAT64, 2.5, ET_INT8, 5},        {16, ET_INT32, 2147483647, ET_INT32, 2},
  };
  for (int div : {0, 1}) {
    set_div(div);
    for (int fr : {645, 1287}) {
      set_fr(fr);
      for (const Case& c : cases)
        for (int form = 0; form < 3; ++form) {
          const uint32_t n = form == 2 ? 3 : 1;
          std::vector<double> a(n, c.a), b(n, c.b);
          const Outcome slow = run(0, c.fn, c.lt, a, form == 0, c.rt, b, form == 0);
          for (int path : {1, 2}) {
            const Outcome fast = run(path, c.fn, c.lt, a, form == 0, c.rt, b, form == 0);
            SCOPED_TRACE(testing::Message() << "fn " << c.fn << " " << c.a << " " << c.b << " form " << form << " div "
                                            << div << " fr " << fr << " path " << path);
            EXPECT_EQ(slow.en, fast.en);
            EXPECT_EQ(slow.msgno, fast.msgno);
            EXPECT_EQ(slow.v.num, fast.v.num);
            EXPECT_EQ(slow.v.shape, fast.v.shape);
            EXPECT_EQ(slow.v.type, fast.v.type);
          }
        }
    }
  }
  set_fr(645);
}

// An int8 scalar result is the cached scalar itself, a comparison's the
// shared zero or one.
TEST_F(SmallPathTest, ScalarResultsAreSharedWhereTheyCanBe) {
  g_scalar_fast_path = true;
  auto result_of = [this](uint32_t fn, Ref l, Ref r) {
    slot_set(sys_slot(SLOT_LEFT), l);
    slot_set(sys_slot(SLOT_RIGHT), r);
    scalar_dyadic_fn(fn);
    Ref z = slot_pocket(sys_slot(SLOT_RESULT));
    pocket_ref(z);
    clear();
    pocket_release(z);  // the shared scalars stay
    return z;
  };
  Ref a = result_of(2, make_scalar(ET_INT8, 2), make_scalar(ET_INT8, 3));
  Ref b = result_of(6, make_scalar(ET_INT8, 5), make_scalar(ET_INT8, -7));
  EXPECT_EQ(a, b);
  EXPECT_EQ(ET_INT8, pocket_etype(a));
  EXPECT_EQ(5, elem_number(a, 0));
  EXPECT_EQ(shared_one(), result_of(19, make_scalar(ET_INT16, -300), make_scalar(ET_BOOLEAN, 0)));
  EXPECT_EQ(shared_zero(), result_of(21, make_scalar(ET_INT32, 100000), make_scalar(ET_INT32, 100001)));
}

// Every allocation moves every block under the moving-block mode: the
// result pocket a pair needs (both arguments held elsewhere, so neither is
// written over) comes out with the counts exact on both paths.
TEST_F(SmallPathTest, NewResultPocketsUnderMovingBlocks) {
  g_scalar_fast_path = true;
  LocalRoots r(2);
  r.set(0, make_scalar(ET_INT16, 300));
  r.set(1, make_scalar(ET_INT32, 40000));
  g_debug_flags = 0x20;
  for (int path : {1, 2})
    for (uint32_t fn : {2u, 3u, 4u}) {
      pocket_ref(r.get(0));
      pocket_ref(r.get(1));
      slot_set(sys_slot(SLOT_LEFT), r.get(0));
      slot_set(sys_slot(SLOT_RIGHT), r.get(1));
      Ref z;
      if (path == 2) {
        ASSERT_TRUE(scalar_pair_in_slots(fn));
        z = slot_pocket(sys_slot(SLOT_RIGHT));
      } else {
        scalar_dyadic_fn(fn);
        z = slot_pocket(sys_slot(SLOT_RESULT));
      }
      EXPECT_EQ(fn == 2 ? 40300.0 : fn == 3 ? -39700.0 : 12000000.0, elem_number(z, 0)) << path << " " << fn;
      EXPECT_EQ(1u, W(z, 1));
      // The engine's path let go of the slots' references; the driver's
      // leaves them to the caller.
      const uint32_t held = path == 2 ? 1 : 2;
      EXPECT_EQ(held, W(r.get(0), 1));
      EXPECT_EQ(held, W(r.get(1), 1));
      clear();
    }
  g_debug_flags = 0;
}

}  // namespace
}  // namespace tv::test
