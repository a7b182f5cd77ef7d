#include <cmath>
#include <random>

#include "kernels/intmatrix.h"
#include "scalar/scalar.h"
#include "scalar_support.h"

namespace tv::test {
namespace {

constexpr uint32_t PLUS = 2, MINUS = 3, TIMES = 4, EQ = 21, NE = 24, LE = 20, GE = 22, LT = 19;

// 1 2+(1 2)(3 4) is (2 3)(5 6); scalar items pervade to any depth.
void check_pervasion(ScalarTest* t, Val (ScalarTest::*dy)(uint32_t, Ref, Ref)) {
  Ref l = make_array(ET_INT8, {1, 2});
  Ref r = make_nested({make_array(ET_INT8, {1, 2}), make_nested({make_array(ET_INT32, {3}), make_scalar(ET_FLOAT64, 4.5)})});
  Val v = (t->*dy)(PLUS, l, r);
  ASSERT_EQ(ET_NESTED, v.type);
  ASSERT_EQ(2u, v.items.size());
  EXPECT_EQ((std::vector<double>{2, 3}), v.items[0].num);
  ASSERT_EQ(ET_NESTED, v.items[1].type);
  EXPECT_EQ((std::vector<double>{5}), v.items[1].items[0].num);
  EXPECT_EQ((std::vector<double>{6.5}), v.items[1].items[1].num);
}

class PervasionTest : public ScalarTest {
 public:
  using ScalarTest::dyadic;
  using ScalarTest::monadic;
};

TEST_F(PervasionTest, NestedArgumentsPervade) { check_pervasion(this, &PervasionTest::dyadic); }

TEST_F(PervasionTest, NestedWalkUnderMovingBlocks) {
  // Arguments are built first and held in local roots: from here on every
  // allocation moves every block.
  LocalRoots r(11);
  r.set(0, make_array(ET_INT8, {1, 2}));
  r.set(1, make_nested({make_array(ET_INT8, {1, 2}), make_nested({make_array(ET_INT32, {3}), make_scalar(ET_FLOAT64, 4.5)})}));
  r.set(2, make_nested({make_array(ET_INT8, {-128, 1}), make_scalar(ET_FLOAT64, 2.5)}));
  r.set(3, make_nested({make_scalar(ET_INT8, 1), make_scalar(ET_CHAR8, 'a')}));
  r.set(4, make_nested({make_scalar(ET_INT8, 1), make_scalar(ET_INT8, 97)}));
  r.set(5, make_nested({make_array(ET_INT32, {2147483647, 1, 1, 1, 1, 1, 1, 1, 1}), make_scalar(ET_INT8, 1)}));
  r.set(6, make_scalar(ET_INT32, 1));
  r.set(7, make_nested({make_array(ET_INT8, {1, 2}), make_scalar(ET_INT8, 1)}));
  r.set(8, make_nested({make_array(ET_INT8, {1, 2, 3}), make_scalar(ET_INT8, 1)}));
  r.set(9, make_array(ET_FLOAT64, {0.5, 1000.25}));
  r.set(10, make_nested({make_array(ET_INT32, {2, 4}), make_scalar(ET_INT32, 100000)}));
  g_debug_flags = 0x20;
  // Items of a simple float vector become scalars against a nested argument.
  Val f = dyadic(TIMES, r.take(9), r.take(10));
  EXPECT_EQ((std::vector<double>{1, 2}), f.items[0].num);
  EXPECT_EQ((std::vector<double>{100025000}), f.items[1].num);
  g_debug_countdown = 0;
  Val v = dyadic(PLUS, r.take(0), r.take(1));
  ASSERT_EQ(2u, v.items.size());
  EXPECT_EQ((std::vector<double>{2, 3}), v.items[0].num);
  EXPECT_EQ((std::vector<double>{5}), v.items[1].items[0].num);
  EXPECT_EQ((std::vector<double>{6.5}), v.items[1].items[1].num);
  Val m = monadic(MINUS, r.take(2));
  ASSERT_EQ(ET_NESTED, m.type);
  EXPECT_EQ(ET_INT16, m.items[0].type);
  EXPECT_EQ((std::vector<double>{128, -1}), m.items[0].num);
  EXPECT_EQ((std::vector<double>{-2.5}), m.items[1].num);
  // = on nested items of different kinds gives a simple Boolean result.
  Val e = dyadic(EQ, r.take(3), r.take(4));
  EXPECT_EQ(ET_BOOLEAN, e.type);
  EXPECT_EQ((std::vector<double>{1, 0}), e.num);
  // An overflow restart inside an item.
  Val o = dyadic(PLUS, r.take(5), r.take(6));
  EXPECT_EQ(ET_FLOAT64, o.items[0].type);
  EXPECT_EQ(2147483648.0, o.items[0].num[0]);
  // An error inside the walk leaves no frame behind.
  auto frames = [] {
    uint32_t k = 0;
    for (Ref f = sysw(SW_SI_TOP); is_pocket_ref(f); f = W(f, 3)) ++k;
    return k;
  };
  uint32_t before = frames();
  EXPECT_EQ(EN_LENGTH, dyadic_error(PLUS, r.take(7), r.take(8)));
  EXPECT_EQ(before, frames());
}

TEST_F(PervasionTest, EmptyNestedResultHasPrototype) {
  // −0⍴⊂1 2: an empty nested result whose prototype is 0 0.
  Ref e = pocket_alloc(ET_NESTED, 1, 0);
  W(e, 3) = 0;
  W(pocket_data(e), 0) = make_array(ET_INT8, {1, 2});
  Val v = monadic(MINUS, e);
  ASSERT_EQ(ET_NESTED, v.type);
  EXPECT_EQ((std::vector<uint32_t>{0}), v.shape);
  ASSERT_EQ(1u, v.items.size());
  EXPECT_EQ((std::vector<double>{0, 0}), v.items[0].num);
}

// The fast path of + − × and the descriptor path agree on every value, on
// random arrays of every pair of served types and on every length around
// the vector block sizes.
TEST_F(PervasionTest, FastPathMatchesDescriptorPath) {
  std::mt19937 rng(7);
  const uint32_t types[] = {ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64};
  auto draw = [&](uint32_t t) -> double {
    switch (t) {
      case ET_INT8: return static_cast<int8_t>(rng());
      case ET_INT16: return static_cast<int16_t>(rng() % 3 ? rng() % 200 : rng());
      case ET_INT32: return static_cast<int32_t>(rng() % 3 ? rng() % 70000 : rng());
      default: return static_cast<double>(static_cast<int32_t>(rng())) / 7.0;
    }
  };
  for (int variant : {0, 1}) {
    int_kernel_force_variant(variant);
    for (uint32_t fn : {PLUS, MINUS, TIMES})
      for (uint32_t lt : types)
        for (uint32_t rt : types)
          for (uint32_t n : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 33u})
            for (int form = 0; form < 3; ++form) {
              uint32_t ln = form == 0 ? 1 : n, rn = form == 1 ? 1 : n;
              std::vector<double> a(ln), b(rn);
              for (double& x : a) x = draw(lt);
              for (double& x : b) x = draw(rt);
              Val fast, slow;
              g_scalar_fast_path = true;
              fast = dyadic(fn, make_array(lt, a), make_array(rt, b));
              g_scalar_fast_path = false;
              slow = dyadic(fn, make_array(lt, a), make_array(rt, b));
              ASSERT_EQ(slow.num, fast.num) << fn << " " << lt << " " << rt << " n " << n << " form " << form;
              ASSERT_EQ(slow.shape, fast.shape);
            }
  }
  int_kernel_force_variant(1);
}

// The short cuts of the pre-checks (X+1 and X−1 in place, X−X, X⌈X,
// self-comparison, 0 and 1 against Booleans, 0 compared with a scalar) give
// what the general path gives when the same values come in other pockets.
TEST_F(PervasionTest, ShortCutsAgreeWithTheGeneralPath) {
  const std::vector<double> ints = {0, 1, -5, 127, -128, 3, 100, 7, 1, 0};
  const std::vector<double> bits = {1, 0, 0, 1, 1, 1, 0, 1, 0};
  auto same_pocket = [&](uint32_t fn, uint32_t type, const std::vector<double>& x) {
    Ref p = make_array(type, x);
    pocket_ref(p);
    return dyadic(fn, p, p);
  };
  for (uint32_t type : {ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64}) {
    for (uint32_t fn : {MINUS, 6u, 7u, LT, LE, EQ, GE, 23u, NE}) {
      g_scalar_fast_path = true;
      Val quick = same_pocket(fn, type, ints);
      g_scalar_fast_path = false;
      Val general = dyadic(fn, make_array(type, ints), make_array(type, ints));
      EXPECT_EQ(general.num, quick.num) << fn << " type " << type;
      EXPECT_EQ(general.shape, quick.shape);
    }
    for (uint32_t fn : {PLUS, MINUS}) {
      pocket_ref(shared_one());
      g_scalar_fast_path = true;
      Val quick = dyadic(fn, make_array(type, ints), shared_one());
      g_scalar_fast_path = false;
      Val general = dyadic(fn, make_array(type, ints), make_scalar(ET_INT32, 1));
      EXPECT_EQ(general.num, quick.num) << fn << " type " << type;
    }
    for (uint32_t fn : {LT, LE, EQ, GE, 23u, NE})
      for (double x : {-3.0, 0.0, 1.0}) {
        pocket_ref(shared_zero());
        Val quick = dyadic(fn, shared_zero(), make_scalar(type, x));
        Val general = dyadic(fn, make_scalar(ET_INT32, 0), make_scalar(type, x));
        EXPECT_EQ(general.num, quick.num) << fn << " " << x;
      }
  }
  for (uint32_t fn : {15u, 16u})
    for (bool one : {false, true}) {
      Ref s = one ? shared_one() : shared_zero();
      pocket_ref(s);
      Val quick = dyadic(fn, s, make_array(ET_BOOLEAN, bits));
      Val general = dyadic(fn, make_array(ET_BOOLEAN, std::vector<double>(bits.size(), one)), make_array(ET_BOOLEAN, bits));
      EXPECT_EQ(general.num, quick.num) << fn << " " << one;
    }
}

// The packed int32 comparisons against the element-by-element rule, on all
// pairs of small values and every length around the 16-lane blocks.
TEST_F(PervasionTest, PackedComparisonsMatchTheElementRule) {
  for (uint32_t fn : {LT, LE, EQ, GE, 23u, NE})
    for (uint32_t n : {2u, 9u, 16u, 17u, 31u, 40u})
      for (int form = 0; form < 3; ++form) {
        uint32_t ln = form == 0 ? 1 : n, rn = form == 1 ? 1 : n;
        std::vector<double> a(ln), b(rn);
        for (uint32_t i = 0; i < ln; ++i) a[i] = static_cast<double>(i % 5) - 2 + (i % 7 == 3 ? -2147483646.0 : 0);
        for (uint32_t i = 0; i < rn; ++i) b[i] = static_cast<double>((i * 3) % 5) - 2;
        Val v = dyadic(fn, make_array(ET_INT32, a), make_array(ET_INT32, b));
        for (uint32_t i = 0; i < n; ++i) {
          double x = a[ln == 1 ? 0 : i], y = b[rn == 1 ? 0 : i];
          bool want = fn == LT ? x < y : fn == LE ? x <= y : fn == EQ ? x == y : fn == GE ? x >= y : fn == 23 ? x > y : x != y;
          ASSERT_EQ(want, v.num[i] != 0) << fn << " n " << n << " at " << i;
        }
      }
}

// The packed tolerant comparisons of doubles against tolerant_eq, element by
// element, on values at and around the tolerance, of both signs, zeros and
// tiny magnitudes where ⎕CT x max underflows.
TEST_F(PervasionTest, TolerantComparisonsMatchTolerantEq) {
  std::mt19937 rng(3);
  const double bases[] = {1, -1, 0, 1e-310, -1e-310, 5e-324, 123.456, -2.5e300};
  for (double ct : {1e-14, 0.0, 1e-10})
    for (uint32_t fn : {LE, EQ, GE, NE})
      for (uint32_t n : {1u, 7u, 8u, 9u, 23u}) {
        set_ct(ct);
        std::vector<double> a(n), b(n);
        for (uint32_t i = 0; i < n; ++i) {
          double base = bases[rng() % 8];
          a[i] = base;
          double scale = std::ldexp(1.0, -static_cast<int>(rng() % 60));
          b[i] = rng() % 4 == 0 ? base : base + base * scale * (rng() % 2 ? 1 : -1);
        }
        Val v = dyadic(fn, make_array(ET_FLOAT64, a), make_array(ET_FLOAT64, b));
        for (uint32_t i = 0; i < n; ++i) {
          bool eq = tolerant_eq(a[i], b[i], ct);
          bool want = fn == LE ? (a[i] <= b[i] || eq) : fn == GE ? (a[i] >= b[i] || eq) : fn == EQ ? eq : !eq;
          ASSERT_EQ(want, v.num.at(i) != 0) << fn << " " << a[i] << " " << b[i] << " ct " << ct;
        }
      }
}

}  // namespace
}  // namespace tv::test
