// Scan over the scalar functions and element types, the packed-bit scans in
// every layout, the result types of Boolean counts, the roads a comparison
// scan takes, overflow, and the general loop.
#include <random>

#include "ops/op_support.h"
#include "ops/scan.h"

namespace tv::test {
namespace {

class ScanTest : public OperatorTest {
 protected:
  Val scan(uint32_t fn, Ref arg, int axis = -1, bool first = false) {
    return derive(first ? FC_SCAN_FIRST : FC_SCAN, fn, 0, 0, arg, axis);
  }
};

// The scan by definition: item j of a line is x[0] f (x[1] f (... f x[j])).
std::vector<double> scan_by_definition(uint32_t f, const std::vector<double>& x, const std::vector<uint32_t>& shape,
                                  uint32_t k) {
  uint64_t q = 1, n = shape[k];
  for (uint32_t i = k + 1; i < shape.size(); ++i) q *= shape[i];
  std::vector<double> z(x.size());
  for (uint64_t e = 0; e < x.size(); ++e) {
    const uint64_t j = e / q % n;
    double acc = x[e];
    for (uint64_t i = j; i-- > 0;) acc = apply(f, x[e - (j - i) * q], acc);
    z[e] = acc;
  }
  return z;
}

uint64_t count_of(const std::vector<uint32_t>& shape) {
  uint64_t n = 1;
  for (uint32_t s : shape) n *= s;
  return n;
}

TEST_F(ScanTest, EveryScalarFunctionAndTypeAgreesWithTheDefinition) {
  std::mt19937 rng(11);
  struct Case {
    uint32_t fn;
    std::vector<uint32_t> types;
    int lo, hi;
  };
  const std::vector<uint32_t> nums = {ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64};
  const std::vector<uint32_t> all = {ET_BOOLEAN, ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64};
  const std::vector<Case> cases = {
      {PLUS, nums, -50, 50}, {MINUS, nums, -50, 50}, {TIMES, nums, -2, 2}, {MAX, nums, -99, 99},
      {MIN, nums, -99, 99},  {STILE, {ET_INT8, ET_INT16, ET_INT32}, 1, 9},
      // Comparisons: values of 0 and 1 squeeze to bits; others go item by item.
      {LT, all, 0, 1},       {LE, all, 0, 1},    {EQ, all, 0, 1},   {GE, all, 0, 1},   {GT, all, 0, 1},
      {NE, all, 0, 1},       {NOR, all, 0, 1},   {NAND, all, 0, 1}, {OR, all, 0, 1},   {AND, all, 0, 1},
      {LT, nums, -2, 2},     {EQ, nums, -1, 1},  {NE, nums, -2, 2},
      {PLUS, {ET_BOOLEAN}, 0, 1}, {MINUS, {ET_BOOLEAN}, 0, 1}, {TIMES, {ET_BOOLEAN}, 0, 1},
      {MAX, {ET_BOOLEAN}, 0, 1},  {MIN, {ET_BOOLEAN}, 0, 1},
  };
  const std::vector<std::vector<uint32_t>> shapes = {{9}, {2}, {3, 5}, {4, 1, 3}, {2, 3, 4}, {1, 12}};
  for (const Case& c : cases)
    for (uint32_t t : c.types)
      for (const auto& shape : shapes)
        for (uint32_t k = 0; k < shape.size(); ++k) {
          std::vector<double> x(count_of(shape));
          for (double& v : x) v = std::uniform_int_distribution<int>(c.lo, c.hi)(rng);
          if (t == ET_FLOAT64 && c.hi > 1)
            for (double& v : x) v += 0.25;
          const std::vector<double> want = scan_by_definition(c.fn, x, shape, k);
          Val got = scan(c.fn, shaped(t, x, shape), static_cast<int>(k));
          EXPECT_EQ(shape, got.shape) << c.fn << " type " << t;
          ASSERT_EQ(want.size(), got.num.size()) << c.fn << " type " << t;
          for (size_t i = 0; i < want.size(); ++i)
            EXPECT_DOUBLE_EQ(want[i], got.num[i]) << "fn " << c.fn << " type " << t << " axis " << k << " item " << i;
        }
}

TEST_F(ScanTest, PackedBitScansAgreeWithTheDefinitionInEveryLayout) {
  std::mt19937 rng(3);
  // (shape, axis): short rows with 256 or more rows and with fewer; rows of
  // whole bytes; one row of any length; long rows that start at any bit;
  // columns whose rows are whole bytes and columns that are not.
  const std::vector<std::pair<std::vector<uint32_t>, uint32_t>> layouts = {
      {{300, 3}, 1},  {{100, 3}, 1},  {{260, 5}, 1}, {{40, 7}, 1},  {{300, 2}, 1}, {{270, 8}, 1}, {{6, 16}, 1},
      {{1, 200}, 1},  {{77}, 0},      {{9, 13}, 1},  {{5, 71}, 1},  {{10, 16}, 0}, {{7, 64}, 0},  {{5, 13}, 0},
      {{3, 7, 9}, 1}, {{9, 2, 8}, 0}, {{4, 5, 3}, 1}, {{3, 130}, 0}};
  for (uint32_t fn : {NE, EQ, AND, OR, LT, LE, GE, GT, NOR, NAND, PLUS, TIMES, MIN, MAX})
    for (const auto& [shape, k] : layouts) {
      const uint64_t n = count_of(shape);
      std::vector<double> x(n);
      // Runs of equal bits so that the deciding bits fall anywhere.
      const uint32_t density = rng() % 4;
      for (double& v : x) v = density == 0 ? rng() & 1 : (rng() % 16 != 0) == (density & 1);
      const std::vector<double> want = scan_by_definition(fn, x, shape, k);
      Ref a = shaped(ET_BOOLEAN, x, shape);
      // The bits after the last element are not significant.
      if (n % 8) pocket_data_as<uint8_t>(a)[n / 8] |= static_cast<uint8_t>(0xFF >> (n % 8));
      Val got = scan(fn, a, static_cast<int>(k));
      if (fn != PLUS) {
        EXPECT_EQ(ET_BOOLEAN, got.type) << fn;
      }
      ASSERT_EQ(want.size(), got.num.size());
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(want[i], got.num[i]) << "fn " << fn << " shape " << shape[0] << "x" << shape.back() << " axis " << k
                                       << " item " << i;
    }
}

TEST_F(ScanTest, BooleanCountsTakeTheNarrowestType) {
  struct Case {
    uint32_t n;
    uint32_t type;
  };
  for (Case c : {Case{127, ET_INT8}, Case{128, ET_INT16}, Case{40000, ET_INT32}}) {
    Val v = scan(PLUS, make_array(ET_BOOLEAN, std::vector<double>(c.n, 1)));
    EXPECT_EQ(c.type, v.type) << c.n;
    EXPECT_EQ(c.n, v.num.back());
    // Along the first axis of a two-column matrix too.
    Val w = scan(PLUS, shaped(ET_BOOLEAN, std::vector<double>(2 * c.n, 1), {c.n, 2}), 0);
    EXPECT_EQ(c.type, w.type) << c.n;
    EXPECT_EQ(c.n, w.num.back());
  }
}

TEST_F(ScanTest, ComparisonScansAreTypedOnlyOnBooleans) {
  // 0 1 1 held as int32 squeezes to bits: the packed road, a Boolean result.
  Val a = scan(LT, make_array(ET_INT32, {0, 1, 1}));
  EXPECT_EQ(ET_BOOLEAN, a.type);
  EXPECT_EQ((std::vector<double>{0, 1, 0}), a.num);
  // 3 1 2 does not: item by item, 3 (3<1) (3<(1<2)).
  Val b = scan(LT, make_array(ET_INT32, {3, 1, 2}));
  EXPECT_NE(ET_BOOLEAN, b.type);
  EXPECT_EQ((std::vector<double>{3, 0, 0}), b.num);
}

TEST_F(ScanTest, ArgumentsWithNothingToCombineComeBackUnchanged) {
  // +\⍬, +\5, and a one-column matrix along its last axis: the argument
  // itself, with an operand that would fail if it were called.
  for (Ref a : {make_array(ET_INT8, {}), make_scalar(ET_INT32, 5), shaped(ET_INT32, {4, 5, 6}, {3, 1})}) {
    LocalRoots keep(1);
    keep.set(0, a);
    pocket_ref(a);
    Val v = scan(RHO, a);
    EXPECT_EQ(keep.get(0), v.pocket);
  }
}

TEST_F(ScanTest, FloatSumsFoldLeftToRightAndOverflowRestarts) {
  Val f = scan(PLUS, make_array(ET_FLOAT64, {1, 1e16, -1e16}));
  EXPECT_EQ((std::vector<double>{1, 1e16, 0}), f.num);  // the last item is +/ of the vector
  Val i = scan(PLUS, make_array(ET_INT32, {2147483647, 1, -5}));
  EXPECT_EQ(ET_FLOAT64, i.type);
  EXPECT_EQ((std::vector<double>{2147483647, 2147483648.0, 2147483643.0}), i.num);
  Val m = scan(TIMES, shaped(ET_INT32, {65536, 7, 65536, 7}, {2, 2}), 0);
  EXPECT_EQ(ET_FLOAT64, m.type);
  EXPECT_EQ((std::vector<double>{65536, 7, 4294967296.0, 49}), m.num);
  Val s = scan(PLUS, make_array(ET_INT8, {100, 100, 100}));
  EXPECT_EQ(ET_INT32, s.type);
  EXPECT_EQ(300, s.num[2]);
  EXPECT_EQ(EN_DOMAIN, derive_error(FC_SCAN, PLUS, 0, 0, make_array(ET_FLOAT64, {1e308, 1e308})));
}

// Long int32 sums run in blocks: a block whose items could leave the range
// is summed again with a check, a sum that leaves it restarts in float64,
// and integer sums in float64 stay the left-to-right fold past 2^53.
class LongScanTest : public ScanTest {
 protected:
  uint64_t maxws() const override { return 160ull << 20; }
};

TEST_F(LongScanTest, Int32SumsAreCheckedBlockByBlock) {
  auto fold = [](const std::vector<double>& x) {
    std::vector<double> z(x.size());
    double a = 0;
    for (size_t i = 0; i < x.size(); ++i) z[i] = a += x[i];
    return z;
  };
  std::mt19937 rng(5);
  std::vector<double> small(10001), cancel(6003), over(7005), mixed(10007);
  for (double& v : small) v = std::uniform_int_distribution<int>(-99, 99)(rng);
  for (double& v : mixed) v = std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(rng);
  for (size_t i = 0; i < cancel.size(); ++i) cancel[i] = i % 2 ? -2000000000.0 : 2000000000.0;
  for (size_t i = 0; i < over.size(); ++i) over[i] = i < 5000 ? 1 : 1000000000.0;
  for (const auto* x : {&small, &cancel, &over, &mixed}) {
    Val z = scan(PLUS, make_array(ET_INT32, *x));
    EXPECT_EQ(x == &over || x == &mixed ? ET_FLOAT64 : ET_INT32, z.type);
    EXPECT_EQ(fold(*x), z.num);
  }
  // Past 2^53 the float64 sums round at every step.
  std::vector<double> big(4200000 + 37, 2147483647.0);
  big[1] = -1;
  Val b = scan(PLUS, make_array(ET_INT32, big));
  EXPECT_EQ(ET_FLOAT64, b.type);
  EXPECT_TRUE(b.num == fold(big));
}

TEST_F(ScanTest, BadArguments) {
  // +\'abc' fails before + is called.
  AplError e{};
  try {
    scan(PLUS, make_array(ET_WCHAR8, {97, 98, 99}));
  } catch (const AplError& x) {
    e = x;
  }
  EXPECT_EQ(EN_DOMAIN, e.en);
  EXPECT_EQ(1816, e.line);
  EXPECT_EQ(EN_SYNTAX, derive_error(FC_SCAN, PLUS, 0, make_array(ET_INT8, {1, 2}), make_array(ET_INT8, {3, 4})));
  EXPECT_EQ(EN_INDEX, derive_error(FC_SCAN, PLUS, 0, 0, shaped(ET_INT8, {1, 2, 3, 4}, {2, 2}), 2));
}

TEST_F(ScanTest, TheGeneralLoopCollectsItemsAndSurvivesMovingBlocks) {
  // ,\ of a nested vector, and -\ of a matrix along both axes by items.
  for (uint32_t flags : {0u, 0x20u}) {
    stress_ = 0;
    LocalRoots a(3);
    a.set(0, make_array(ET_INT8, {1}));
    a.set(1, make_array(ET_INT8, {2, 3}));
    a.set(2, make_scalar(ET_INT8, 4));
    Ref nested = make_nested({a.take(0), a.take(1), a.take(2)});
    stress_ = flags;
    Val v = scan(CATENATE, nested);
    ASSERT_EQ(ET_NESTED, v.type);
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), v.items[2].num);
    std::vector<double> x = {1, 2, 3, 4, 5, 6};
    Val t = scan(MINUS, shaped(ET_INT32, x, {2, 3}), 0, true);
    EXPECT_EQ(scan_by_definition(MINUS, x, {2, 3}, 0), t.num);
    // = of characters goes item by item: 'a' ('a'='b') 'c' ('c'='d').
    Val e = scan(EQ, shaped(ET_WCHAR8, {97, 98, 99, 100}, {2, 2}));
    ASSERT_EQ(ET_NESTED, e.type);
    EXPECT_EQ((std::vector<double>{0}), e.items[3].num);
  }
  stress_ = 0;
}

TEST_F(ScanTest, FindFirstBit) {
  std::vector<uint8_t> zeros(9, 0);  // 70 bits in 9 bytes
  EXPECT_EQ(70u, bool_find_first(70, zeros.data(), 1));
  std::vector<uint8_t> ones(9, 0xFF);
  ones[8] = 0x7F;  // 64 ones, then 0
  EXPECT_EQ(64u, bool_find_first(72, ones.data(), 0));
  EXPECT_EQ(0u, bool_find_first(72, ones.data(), 1));
  EXPECT_EQ(3u, bool_find_first(3, zeros.data(), 1));
}

}  // namespace
}  // namespace tv::test
