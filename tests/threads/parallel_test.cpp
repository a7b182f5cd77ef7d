// Scalar kernels split over worker threads: the split itself, and the same
// results, errors and restarts whether a call runs on one thread or on
// several, for arrays on each side of the thresholds.
#include <cmath>
#include <vector>

#include "base/config.h"
#include "host/startup.h"
#include "scalar/scalar_support.h"
#include "threads/parallel.h"

namespace tv::test {
namespace {

// Runs scalar functions on one thread and on several and requires equal results, and checks the
// arithmetic of the split by itself. The numbers here are the function codes handed to dyadic().
// The fixture lowers the parallel thresholds so that moderate arrays cross them, and puts the
// global settings back afterwards. Its same_on() is the common path: it builds the arguments, runs
// with one thread, builds them again, runs with many, then compares type and elements.
constexpr uint32_t PLUS = 2, TIMES = 4, DIVIDE = 5, MAX = 6, POWER = 8, LESS = 19, EQUAL = 21;

class ParallelTest : public ScalarTest {
 protected:
  void SetUp() override {
    ScalarTest::SetUp();
    // These are process-wide settings, so they are saved before they are changed; g_max_threads is
    // saved too because same_on() and the tests overwrite it.
    saved_[0] = g_max_threads;
    saved_[1] = g_min_parallel;
    saved_[2] = g_min_parallel_simple;
    g_min_parallel = 1000;
    g_min_parallel_simple = 2000;
  }
  void TearDown() override {
    g_max_threads = saved_[0];
    g_min_parallel = saved_[1];
    g_min_parallel_simple = saved_[2];
    ScalarTest::TearDown();
  }
  // fn on the same arguments with one thread and with `threads`.
  template <class Make>
  void same_on(uint32_t fn, Make make, int threads = 8) {
    // Leaves g_max_threads at the larger count on return; TearDown restores it. The arguments are
    // built anew for the second run, so it does not depend on what the first did with its own.
    g_max_threads = 1;
    auto [l1, r1] = make();
    Val one = dyadic(fn, l1, r1);
    g_max_threads = threads;
    auto [l2, r2] = make();
    Val many = dyadic(fn, l2, r2);
    EXPECT_EQ(one.type, many.type) << "fn " << fn;
    ASSERT_EQ(one.num.size(), many.num.size());
    // Elements must match exactly, without tolerance. NaN needs its own test because it does not
    // equal itself.
    for (size_t i = 0; i < one.num.size(); ++i)
      ASSERT_TRUE(one.num[i] == many.num[i] || (std::isnan(one.num[i]) && std::isnan(many.num[i])))
          << "fn " << fn << " element " << i;
  }
  int saved_[3];
};

std::vector<double> ramp(uint32_t n, double from, double step) {
  std::vector<double> v(n);
  // Computed from i rather than by repeated adding, so rounding errors do not build up along the
  // array.
  for (uint32_t i = 0; i < n; ++i) v[i] = from + step * i;
  return v;
}

TEST(ParallelSplit, SharesAlignToSixtyFourBitsOfTheNarrowestOperand) {
  std::vector<uint8_t> l(100000 / 8), r(100000 / 8), z(100000 / 8);
  ScalarEnv env;
  ParallelTask t{nullptr, {l.data(), r.data(), z.data(), 100000, true, true, &env}, 1, 1, 1, false};
  ParallelShare s[4];
  parallel_split(t, 4, s);
  for (int i = 1; i < 4; ++i) {
    // A quarter of 100000 is 25000, rounded down to a multiple of 64: 390 × 64 = 24960. Shares are
    // laid out backwards: share 3 starts at 0, share 2 at 24960 and share 1 at 49920.
    EXPECT_EQ(24960u, s[i].args.count);
    EXPECT_EQ(24960u * static_cast<uint32_t>(3 - i), s[i].first);
    EXPECT_EQ(z.data() + s[i].first / 8, s[i].args.result);
  }
  // Share 0 takes the tail with the remainder: 100000 - 74880 = 25120.
  EXPECT_EQ(25120u, s[0].args.count);
  EXPECT_EQ(74880u, s[0].first);
  // float64 left, Boolean result: the Boolean result sets the alignment.
  std::vector<double> d(1000);
  ParallelTask u{nullptr, {d.data(), d.data(), z.data(), 1000, true, false, &env}, 64, 64, 1, false};
  parallel_split(u, 3, s);
  // A third of 1000 is 333, rounded down to 320; share 0 gets 1000 - 640 = 360.
  EXPECT_EQ(320u, s[1].args.count);
  EXPECT_EQ(d.data() + 320, s[1].args.left);
  EXPECT_EQ(d.data(), s[1].args.right) << "a one-element operand stays where it is";
  EXPECT_EQ(360u, s[0].args.count);
}

TEST_F(ParallelTest, SameResultsOnOneThreadAndOnMany) {
  // Sizes just below, at and above the two thresholds of 1000 and 2000, and one large enough for
  // real shares.
  for (uint32_t n : {999u, 1000u, 1001u, 1999u, 2000u, 2001u, 100000u}) {
    SCOPED_TRACE(n);
    auto f64 = [n] {
      return std::pair{make_array(ET_FLOAT64, ramp(n, -3.25, 0.5)), make_array(ET_FLOAT64, ramp(n, 7.3, -0.25))};
    };
    // The right ramp steps over zero without touching it, since 1000 is no multiple of 7, so
    // DIVIDE meets no zero divisor. At 100000 elements the products of TIMES leave the int32
    // range.
    auto i32 = [n] {
      return std::pair{make_array(ET_INT32, ramp(n, -50000, 3)), make_array(ET_INT32, ramp(n, 1000, -7))};
    };
    for (uint32_t fn : {PLUS, TIMES, DIVIDE, MAX, LESS, EQUAL}) {
      same_on(fn, f64);
      same_on(fn, i32);
    }
    // The left side stays positive, from 0.5 to about 1.5, so the negative and fractional powers
    // have real results.
    same_on(POWER, [n] {
      return std::pair{make_array(ET_FLOAT64, ramp(n, 0.5, 1e-5)), make_array(ET_FLOAT64, ramp(n, -2, 1e-4))};
    });
    same_on(10, [n] {  // residue
      return std::pair{make_array(ET_FLOAT64, ramp(n, 0.3, 0.01)), make_array(ET_FLOAT64, ramp(n, -9, 0.07))};
    });
  }
}

TEST_F(ParallelTest, OverflowInTheLastShareRestartsInFloat) {
  const uint32_t n = 100000;
  auto make = [] {
    std::vector<double> l(n, 1), r(n, 2);
    // Only the final sum, 2147483647 + 2, exceeds int32. The shares before it succeed as integers,
    // yet the whole result must come out as float64.
    l[n - 1] = 2147483647;
    return std::pair{make_array(ET_INT32, l), make_array(ET_INT32, r)};
  };
  g_max_threads = 4;
  auto [l, r] = make();
  Val v = dyadic(PLUS, l, r);
  EXPECT_EQ(ET_FLOAT64, v.type);
  EXPECT_EQ(2147483649.0, v.num[n - 1]);
  EXPECT_EQ(3.0, v.num[0]);
  same_on(PLUS, make, 4);
}

TEST_F(ParallelTest, CarefulDivisionWithAZeroInOneShare) {
  const uint32_t n = 100000;
  auto make = [] {
    std::vector<double> l(n, 3), r(n, 2);
    r[n / 8] = 0;  // in a worker's share
    return std::pair{make_array(ET_FLOAT64, l), make_array(ET_FLOAT64, r)};
  };
  g_max_threads = 8;
  auto [l, r] = make();
  EXPECT_EQ(EN_DOMAIN, dyadic_error(DIVIDE, l, r));
  // With this setting 3÷0 gives 0 instead of an error. It must stay in force for same_on() below,
  // which needs a result to compare.
  set_div(1);
  auto [l2, r2] = make();
  Val v = dyadic(DIVIDE, l2, r2);
  EXPECT_EQ(0.0, v.num[n / 8]);
  EXPECT_EQ(1.5, v.num[n / 8 + 1]);
  same_on(DIVIDE, make);
}

TEST_F(ParallelTest, AWorkersOverflowReachesThePostCheck) {
  const uint32_t n = 100000;
  auto make = [](uint32_t at) {
    std::vector<double> l(n, 1.5), r(n, 2);
    // The product 1e600 is beyond the double range of about 1.8e308; the other elements give a
    // harmless 3.
    l[at] = 1e300;
    r[at] = 1e300;
    return std::pair{make_array(ET_FLOAT64, l), make_array(ET_FLOAT64, r)};
  };
  g_max_threads = 8;
  // One position near the start, one in the middle and one at the very end, so that different
  // shares meet the overflow.
  for (uint32_t at : {5u, n / 2, n - 1}) {
    auto [l, r] = make(at);
    EXPECT_EQ(EN_DOMAIN, dyadic_error(TIMES, l, r)) << at;
  }
}

TEST_F(ParallelTest, IbeamsSetTheThreadCountAndThreshold) {
  g_max_threads = 3;
  slot_set(sys_slot(SLOT_RIGHT), make_scalar(ET_INT8, 5));
  ibeam_max_threads();
  // The result is the previous setting, 3, while the new one, 5, is already in force.
  EXPECT_EQ(3, int_item(slot_pocket(sys_slot(SLOT_RESULT)), 0));
  EXPECT_EQ(5, g_max_threads);
  clear();
  slot_set(sys_slot(SLOT_RIGHT), make_array(ET_INT8, {}));
  ibeam_max_threads();
  // An empty argument only asks: it yields a number of at least 1 and leaves the setting at 5.
  EXPECT_LE(1, int_item(slot_pocket(sys_slot(SLOT_RESULT)), 0));
  EXPECT_EQ(5, g_max_threads);
  clear();
  slot_set(sys_slot(SLOT_RIGHT), make_scalar(ET_INT8, 0));
  EXPECT_EQ(EN_DOMAIN, error_of([] { ibeam_max_threads(); }));
  clear();
  slot_set(sys_slot(SLOT_RIGHT), make_scalar(ET_FLOAT64, 1.5));
  EXPECT_EQ(EN_DOMAIN, error_of([] { ibeam_min_parallel(); }));
  clear();
  slot_set(sys_slot(SLOT_RIGHT), make_scalar(ET_INT32, 50000));
  ibeam_min_parallel();
  EXPECT_EQ(1000, int_item(slot_pocket(sys_slot(SLOT_RESULT)), 0));
  EXPECT_EQ(50000, g_min_parallel);
  clear();
}

}  // namespace
}  // namespace tv::test
