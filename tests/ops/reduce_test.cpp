// Reduce over the scalar functions and element types, the Boolean kernels,
// the identities of empty axes, the axis forms, the combination order the
// results keep, and the dyadic scalar functions with an axis.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>

#include "engine/engine.h"
#include "engine/si.h"
#include "engine/state.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "ops/reduce.h"
#include "ops/op_support.h"
#include "scalar/scalar_support.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/pockutil.h"

namespace tv::test {
namespace {

// Calls reduction the way the dispatcher expects it: argument and axis wait in system slots, the
// derived function in curfn, and the answer stays in SLOT_RESULT after its values are read, which
// is why the tests release that slot between calls.
class ReduceTest : public OperatorTest {
 protected:
  // f/ (first = false) or f⌿ of the array (taken over); axis -1: none given.
  Val reduce(uint32_t operand, Ref arg, bool first = false, int axis = -1) {
    release_word(SYSBLOCK + 4 * SW_CURFN);  // left by an earlier failed call
    // axis counts from 0 in these tests while the slot expects origin 1, so axis 0 is stored as 1.
    if (axis >= 0) slot_set(axis_slot(), make_scalar(ET_INT32, axis + 1));
    slot_set(sys_slot(SLOT_RIGHT), arg);
    uint32_t code = first ? FC_REDUCE_FIRST : FC_REDUCE;
    Ref fn = fn_pocket_new(code);
    W(fn, 3) = operand;
    curfn() = fn;
    try {
      op_dispatch(0, code);
    } catch (const AplError& e) {
      // An error nobody asked for is reported with its number and place and then thrown on, so the
      // test stops there; reduce_error() sets expect_error_ to keep the report quiet.
      if (!expect_error_) ADD_FAILURE() << "fn " << operand << " signalled " << e.en << " at " << e.file << " " << e.line;
      throw;
    }
    Val v = read_val(slot_pocket(sys_slot(SLOT_RESULT)));
    return v;
  }
  int reduce_error(uint32_t operand, Ref arg, bool first = false, int axis = -1) {
    expect_error_ = true;
    int en = error_of([&] { reduce(operand, arg, first, axis); });
    expect_error_ = false;
    return en;
  }
  bool expect_error_ = false;
};

// The reduction by definition: each item x[0] f (x[1] f (... x[n-1])).
std::vector<double> by_definition(uint32_t f, const std::vector<double>& x, const std::vector<uint32_t>& shape,
                                  uint32_t k) {
  // p counts the combinations of axes before k and q those after it, so neighbours along k lie q
  // items apart. For shape 2 3 4 and k = 1, p = 2, n = 3 and q = 4; the line b = 1, c = 2 reads
  // items 14, 18 and 22.
  uint64_t p = 1, q = 1, n = shape[k];
  for (uint32_t i = 0; i < k; ++i) p *= shape[i];
  for (uint32_t i = k + 1; i < shape.size(); ++i) q *= shape[i];
  std::vector<double> z;
  for (uint64_t b = 0; b < p; ++b)
    for (uint64_t c = 0; c < q; ++c) {
      // The fold begins with the last item, so the axis needs at least one; for n = 0 the index
      // would wrap.
      double acc = x[b * n * q + (n - 1) * q + c];
      for (uint64_t j = n - 1; j-- > 0;) acc = apply(f, x[b * n * q + j * q + c], acc);
      z.push_back(acc);
    }
  return z;
}

TEST_F(ReduceTest, EveryScalarFunctionAndTypeAgreesWithTheDefinition) {
  std::mt19937 rng(5);
  struct Case {
    uint32_t fn;
    std::vector<uint32_t> types;
    int lo, hi;
  };
  const std::vector<uint32_t> ints = {ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64};
  // The ranges keep the data where the definition is exact or at least defined. Products of up to
  // seven items from -3 to 3 stay within 2187, and ÷ and | draw from 1 to 9, so no step divides by
  // 0 or takes a residue by 0.
  const std::vector<Case> cases = {
      {PLUS, ints, -50, 50},  {MINUS, ints, -50, 50}, {TIMES, ints, -3, 3}, {DIVIDE, {ET_INT32, ET_FLOAT64}, 1, 9},
      {MAX, ints, -99, 99},   {MIN, ints, -99, 99},   {STILE, {ET_INT8, ET_INT16, ET_INT32}, 1, 9},
      {LT, ints, -2, 2},      {LE, ints, -2, 2},      {EQ, ints, -1, 1},    {GE, ints, -2, 2},
      {GT, ints, -2, 2},      {NE, ints, -1, 1},
  };
  const std::vector<std::vector<uint32_t>> shapes = {{7}, {2}, {3, 5}, {4, 1, 3}, {2, 3, 4}};
  for (const Case& c : cases)
    for (uint32_t t : c.types)
      for (const auto& shape : shapes)
        for (uint32_t k = 0; k < shape.size(); ++k) {
          uint32_t n = 1;
          for (uint32_t s : shape) n *= s;
          std::vector<double> x(n);
          for (double& v : x) v = std::uniform_int_distribution<int>(c.lo, c.hi)(rng);
          // Floats get a fraction, except for = and ≠: after the first step these compare an item
          // with 0 or 1, and an item ending in .25 could never be equal to that.
          if (t == ET_FLOAT64 && c.fn != EQ && c.fn != NE)
            for (double& v : x) v += 0.25;
          std::vector<double> want = by_definition(c.fn, x, shape, k);
          Val got = reduce(c.fn, shaped(t, x, shape), false, static_cast<int>(k));
          std::vector<uint32_t> zs = shape;
          zs.erase(zs.begin() + k);
          EXPECT_EQ(zs, got.shape) << c.fn << " type " << t;
          ASSERT_EQ(want.size(), got.num.size()) << c.fn << " type " << t;
          for (size_t i = 0; i < want.size(); ++i)
            EXPECT_DOUBLE_EQ(want[i], got.num[i]) << "fn " << c.fn << " type " << t << " axis " << k << " item " << i;
          slot_release(sys_slot(SLOT_RESULT));
        }
}

TEST_F(ReduceTest, BooleanKernelsAgreeWithTheDefinitionInEveryLayout) {
  std::mt19937 rng(9);
  // Each pair is a shape and the axis to reduce. The lines run along packed bits or across them,
  // begin on byte boundaries or inside a byte, and have lengths from 3 to 300 items.
  const std::vector<std::pair<std::vector<uint32_t>, uint32_t>> layouts = {
      {{13}, 0},     {{5, 3}, 1},   {{3, 20}, 1},  {{2, 64}, 1}, {{10, 16}, 0}, {{10, 5}, 0},
      {{3, 7, 9}, 1}, {{9, 2, 8}, 0}, {{300, 3}, 0}, {{2, 3, 5}, 2}, {{1, 200}, 1}};
  for (uint32_t fn : {NE, EQ, AND, OR, PLUS, TIMES, MIN, MAX})
    for (const auto& [shape, k] : layouts) {
      uint32_t n = 1;
      for (uint32_t s : shape) n *= s;
      std::vector<double> x(n);
      for (double& v : x) v = rng() & 1;
      std::vector<double> want = by_definition(fn, x, shape, k);
      // The last byte then gets ones in its unused places: 13 bits leave 13 % 8 = 5 used, and 0xFF
      // >> 5 = 0x07 sets the low three. A kernel that reads whole bytes has to mask them, or its
      // answers would differ from the definition.
      Ref a = shaped(ET_BOOLEAN, x, shape);
      // The bits after the last element are not significant.
      if (n % 8) pocket_data_as<uint8_t>(a)[n / 8] |= static_cast<uint8_t>(0xFF >> (n % 8));
      Val got = reduce(fn, a, false, static_cast<int>(k));
      // + counts the ones and so needs int32; the other functions give 0 or 1 on Booleans and keep
      // the packed type.
      EXPECT_EQ(fn == PLUS ? ET_INT32 : ET_BOOLEAN, got.type) << fn;
      ASSERT_EQ(want.size(), got.num.size());
      for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(want[i], got.num[i]) << "fn " << fn << " shape " << shape[0] << " axis " << k << " item " << i;
      slot_release(sys_slot(SLOT_RESULT));
    }
  // Counts flushed on the way: +⌿ of 3000 × 3 ones.
  Val v = reduce(PLUS, shaped(ET_BOOLEAN, std::vector<double>(9000, 1), {3000, 3}), true);
  EXPECT_EQ((std::vector<double>{3000, 3000, 3000}), v.num);
}

TEST_F(ReduceTest, CombinationOrderAndResultTypes) {
  // A float vector is summed in index order; matrix rows from the right.
  EXPECT_EQ(0.0, reduce(PLUS, make_array(ET_FLOAT64, {1, 1e16, -1e16})).num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  // The same three numbers tell the order. Index order gives (1 + 1e16) - 1e16 = 0, as doubles
  // near 1e16 are 2 apart and lose the 1. From the right, 1e16 - 1e16 is 0 first and adding 1
  // gives 1. The 1 by 3 matrix further down gives 0, so a single row is summed like a vector.
  Val rows = reduce(PLUS, shaped(ET_FLOAT64, {1, 1e16, -1e16, 1, 1e16, -1e16}, {2, 3}));
  EXPECT_EQ((std::vector<double>{1, 1}), rows.num);
  slot_release(sys_slot(SLOT_RESULT));
  Val one = reduce(PLUS, shaped(ET_FLOAT64, {1, 1e16, -1e16}, {1, 3}));
  EXPECT_EQ((std::vector<uint32_t>{1}), one.shape);
  EXPECT_EQ(0.0, one.num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  EXPECT_EQ(-2, reduce(MINUS, make_array(ET_INT32, {1, 2, 3, 4})).num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  // Overflow: int32 sums and differences continue in float64.
  Val big = reduce(PLUS, make_array(ET_INT32, {2147483647, 1}));
  EXPECT_EQ(ET_FLOAT64, big.type);
  EXPECT_EQ(2147483648.0, big.num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  Val big_rows = reduce(PLUS, shaped(ET_INT32, {2147483647, 1, 1, 2}, {2, 2}));
  EXPECT_EQ((std::vector<double>{2147483648.0, 3}), big_rows.num);
  slot_release(sys_slot(SLOT_RESULT));
  Val diff = reduce(MINUS, make_array(ET_INT32, {-2147483647, 5, -5}));
  EXPECT_EQ(-2147483657.0, diff.num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  // int8 sums exact in int32, Booleans counted, products in float64.
  Val s8 = reduce(PLUS, make_array(ET_INT8, std::vector<double>(70000, 127)));
  EXPECT_EQ(ET_INT32, s8.type);
  EXPECT_EQ(127.0 * 70000, s8.num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  Val cnt = reduce(PLUS, make_array(ET_BOOLEAN, {1, 0, 1, 1}));
  EXPECT_EQ(ET_INT32, cnt.type);
  EXPECT_EQ(3, cnt.num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  Val prod = reduce(TIMES, make_array(ET_INT32, {1, 2, 3}));
  EXPECT_EQ(ET_FLOAT64, prod.type);
  EXPECT_EQ(6, prod.num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  // From the right 1e200 × 1e-300 = 1e-100 and then 1e200 × 1e-100 = 1e100. Multiplying from the
  // left would pass the largest double at the first step.
  EXPECT_DOUBLE_EQ(1e100, reduce(TIMES, make_array(ET_FLOAT64, {1e200, 1e200, 1e-300})).num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  EXPECT_EQ(ET_INT16, reduce(MAX, shaped(ET_INT16, {1, 900, -3, 4}, {2, 2})).type);
  slot_release(sys_slot(SLOT_RESULT));
  EXPECT_EQ(EN_DOMAIN, reduce_error(PLUS, make_array(ET_FLOAT64, {1e308, 1e308})));
  EXPECT_EQ(EN_DOMAIN, reduce_error(PLUS, shaped(ET_FLOAT64, {1e308, 1e308, 1, 1}, {2, 2})));
}

TEST_F(ReduceTest, EmptyAxesGiveIdentities) {
  struct Case {
    uint32_t fn;
    double id;
  };
  // For ⌈ and ⌊ the ends of the double range stand in for minus and plus infinity, even though the
  // argument is int8. The functions tried after this loop have no identity and signal DOMAIN.
  for (Case c : std::vector<Case>{{PLUS, 0}, {MINUS, 0}, {TIMES, 1}, {DIVIDE, 1}, {MAX, -DBL_MAX}, {MIN, DBL_MAX},
                                  {STILE, 0}, {OR, 0}, {AND, 1}, {LT, 0}, {LE, 1}, {EQ, 1}, {GE, 1}, {GT, 0},
                                  {NE, 0}}) {
    Val v = reduce(c.fn, make_array(ET_INT8, {}));
    EXPECT_TRUE(v.shape.empty()) << c.fn;
    ASSERT_EQ(1u, v.num.size());
    EXPECT_EQ(c.id, v.num[0]) << c.fn;
    slot_release(sys_slot(SLOT_RESULT));
  }
  for (uint32_t fn : {NOR, NAND, LOG, CIRCLE, RHO})
    EXPECT_EQ(EN_DOMAIN, reduce_error(fn, make_array(ET_INT8, {}))) << fn;
  // ∪/⍬ is ⊂⍬; +/'' is 0.
  Val u = reduce(UNION, make_array(ET_INT8, {}));
  ASSERT_EQ(ET_NESTED, u.type);
  EXPECT_TRUE(u.items[0].num.empty());
  slot_release(sys_slot(SLOT_RESULT));
  EXPECT_EQ(0, reduce(PLUS, make_array(ET_WCHAR8, {})).num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  // Shapes: +/0 3⍴0, +⌿0 3⍴0, +/2 0⍴0, +/0 0⍴''.
  Val a = reduce(PLUS, shaped(ET_INT8, {}, {0, 3}));
  // Reducing drops the last axis, of length 3, and keeps the one of length 0, so no identity is
  // needed. With ⌿ the empty axis goes instead and three zeros remain.
  EXPECT_EQ((std::vector<uint32_t>{0}), a.shape);
  slot_release(sys_slot(SLOT_RESULT));
  Val b = reduce(PLUS, shaped(ET_INT8, {}, {0, 3}), true);
  EXPECT_EQ((std::vector<double>{0, 0, 0}), b.num);
  slot_release(sys_slot(SLOT_RESULT));
  Val c = reduce(MAX, shaped(ET_FLOAT64, {}, {2, 0}));
  EXPECT_EQ((std::vector<double>{-DBL_MAX, -DBL_MAX}), c.num);
  slot_release(sys_slot(SLOT_RESULT));
  Val d = reduce(PLUS, shaped(ET_WCHAR8, {}, {0, 0}));
  EXPECT_EQ((std::vector<uint32_t>{0}), d.shape);
  EXPECT_TRUE(kElementTypes[d.type].flags & ETF_CHAR);
}

TEST_F(ReduceTest, ScalarsOneItemAxesAndTheGeneralLoop) {
  // A scalar and a one-element axis come back without calling the operand
  // (⍴ would fail on them as a dyadic function: DOMAIN/RANK otherwise).
  EXPECT_EQ(5, reduce(RHO, make_scalar(ET_INT32, 5)).num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  Val one = reduce(RHO, make_array(ET_INT32, {5}));
  EXPECT_TRUE(one.shape.empty());
  EXPECT_EQ(5, one.num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  // ,/ of three vectors: one enclosed vector; =/'aab' by the general loop.
  Val cat = reduce(CATENATE, make_nested({make_array(ET_INT32, {1}), make_array(ET_INT32, {2, 3}),
                                          make_array(ET_INT32, {4})}));
  ASSERT_EQ(ET_NESTED, cat.type);
  EXPECT_TRUE(cat.shape.empty());
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), cat.items[0].num);
  slot_release(sys_slot(SLOT_RESULT));
  // = is applied from the right, so the character 'a' meets the number from 'a'='b', which is 0,
  // and the two are unequal.
  EXPECT_EQ(0, reduce(EQ, make_array(ET_WCHAR8, {'a', 'a', 'b'})).num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  // Nested numbers: +/(1 2)(3 4)(5 6) pervades.
  Val nest = reduce(PLUS, make_nested({make_array(ET_INT32, {1, 2}), make_array(ET_INT32, {3, 4}),
                                       make_array(ET_INT32, {5, 6})}));
  ASSERT_EQ(ET_NESTED, nest.type);
  EXPECT_EQ((std::vector<double>{9, 12}), nest.items[0].num);
}

TEST_F(ReduceTest, AxisForms) {
  const std::vector<double> x = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ((std::vector<double>{5, 7, 9}), reduce(PLUS, shaped(ET_INT32, x, {2, 3}), false, 0).num);
  slot_release(sys_slot(SLOT_RESULT));
  // A given axis outranks the form of the operator: ⌿ would take the first axis, but axis 1 yields
  // the row sums 6 and 15.
  EXPECT_EQ((std::vector<double>{6, 15}), reduce(PLUS, shaped(ET_INT32, x, {2, 3}), true, 1).num);
  slot_release(sys_slot(SLOT_RESULT));
  EXPECT_EQ((std::vector<double>{5, 7, 9}), reduce(PLUS, shaped(ET_INT32, x, {2, 3}), true).num);
  slot_release(sys_slot(SLOT_RESULT));
  // Axis errors: rank, length, range (a scalar has no axis).
  slot_set(axis_slot(), shaped(ET_INT32, {1}, {1, 1}));
  EXPECT_EQ(EN_RANK, reduce_error(PLUS, make_array(ET_INT32, {1, 2})));
  slot_release(axis_slot());
  slot_set(axis_slot(), make_array(ET_INT32, {1, 1}));
  EXPECT_EQ(EN_LENGTH, reduce_error(PLUS, make_array(ET_INT32, {1, 2})));
  slot_release(axis_slot());
  EXPECT_EQ(EN_INDEX, reduce_error(PLUS, make_array(ET_INT32, {1, 2}), false, 1));
  slot_release(axis_slot());
  EXPECT_EQ(EN_INDEX, reduce_error(PLUS, make_scalar(ET_INT32, 3), false, 0));
}

TEST_F(ReduceTest, NoStalePointersWhenBlocksMove) {
  LocalRoots a(4);
  a.set(0, shaped(ET_INT16, {1, -2, 3, 4, -5, 6}, {2, 3}));
  a.set(1, make_array(ET_INT32, {1}));
  a.set(2, make_array(ET_FLOAT64, {2.5}));
  // The nested array takes over the items from roots 1 and 2, which frees both for reuse. The
  // arguments are complete before the debug flag is set, so the blocks move while reduce() runs
  // and not while the test is still building its data.
  a.set(1, make_nested({a.take(1), a.take(2)}));
  a.set(2, make_array(ET_WCHAR8, {'a', 'b', 'c'}));
  a.set(3, shaped(ET_INT8, {}, {3, 0}));
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  // 1-(-2-3) = 6 and 4-(-5-6) = 15; a pointer kept across a move could read other data.
  EXPECT_EQ((std::vector<double>{6, 15}), reduce(MINUS, a.take(0)).num);
  slot_release(sys_slot(SLOT_RESULT));
  Val cat = reduce(CATENATE, a.take(1));
  EXPECT_EQ((std::vector<double>{1, 2.5}), cat.items[0].num);
  slot_release(sys_slot(SLOT_RESULT));
  EXPECT_EQ(0, reduce(EQ, a.take(2)).num[0]);  // 'a'=('b'='c')
  slot_release(sys_slot(SLOT_RESULT));
  EXPECT_EQ(3u, reduce(MAX, a.take(3)).num.size());
}

// A f[K] B through the driver's axis entry.
class AxisTest : public ReduceTest {
 protected:
  Val with_axis(uint32_t fn, Ref l, Ref r, std::vector<double> axes) {
    slot_set(axis_slot(), make_array(ET_INT32, axes));
    slot_set(sys_slot(SLOT_LEFT), l);
    slot_set(sys_slot(SLOT_RIGHT), r);
    // scalar_dyadic() finds the plain function code in curfn, not a function pocket as in
    // reduce(), and the word is cleared after the call. The axes go in as given, counted from 1.
    curfn() = fn;
    scalar_dyadic();
    curfn() = 0;
    return read_val(slot_pocket(sys_slot(SLOT_RESULT)));
  }
};

TEST_F(AxisTest, LowerRankSpreadsAlongTheAxes) {
  const std::vector<double> x = {1, 2, 3, 4, 5, 6};
  // Axis 1 matches 10 20 with the two rows, so row 0 gains 10 and row 1 gains 20. The next call
  // swaps the sides, and the one after it uses axis 2, where 10 20 30 fits the columns.
  EXPECT_EQ((std::vector<double>{11, 12, 13, 24, 25, 26}),
            with_axis(PLUS, shaped(ET_INT32, x, {2, 3}), make_array(ET_INT32, {10, 20}), {1}).num);
  slot_release(sys_slot(SLOT_RESULT));
  EXPECT_EQ((std::vector<double>{11, 12, 13, 24, 25, 26}),
            with_axis(PLUS, make_array(ET_INT32, {10, 20}), shaped(ET_INT32, x, {2, 3}), {1}).num);
  slot_release(sys_slot(SLOT_RESULT));
  EXPECT_EQ((std::vector<double>{11, 22, 33, 14, 25, 36}),
            with_axis(PLUS, shaped(ET_INT32, x, {2, 3}), make_array(ET_INT32, {10, 20, 30}), {2}).num);
  slot_release(sys_slot(SLOT_RESULT));
  // Rank 3 against rank 2 along axes 1 and 3 (not trailing): a transpose.
  std::vector<double> h(24), lo(8);
  for (int i = 0; i < 24; ++i) h[i] = i;
  for (int i = 0; i < 8; ++i) lo[i] = 100 * i;
  LocalRoots args(3);
  args.set(0, shaped(ET_INT32, h, {2, 3, 4}));
  args.set(1, shaped(ET_INT32, lo, {2, 4}));
  args.set(2, make_array(ET_INT32, {1, 3}));
  slot_set(axis_slot(), args.take(2));
  slot_set(sys_slot(SLOT_LEFT), args.take(0));
  slot_set(sys_slot(SLOT_RIGHT), args.take(1));
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  curfn() = MINUS;
  scalar_dyadic();
  curfn() = 0;
  Val v = read_val(slot_pocket(sys_slot(SLOT_RESULT)));
  // The lower-rank side has no index b, so its items repeat along the middle axis. For a = 1, b =
  // 2, c = 3 the result is h[23] - lo[7] = 23 - 700 = -677.
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 3; ++b)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(h[a * 12 + b * 4 + c] - lo[a * 4 + c], v.num[a * 12 + b * 4 + c]);
  g_debug_flags = 0;
  slot_release(sys_slot(SLOT_RESULT));
  // One axis is named, but a scalar has none to match it. In the next check the vector of 3 meets
  // axis 1, whose length is 2.
  EXPECT_EQ(EN_RANK, error_of([&] { with_axis(PLUS, make_scalar(ET_INT32, 5), shaped(ET_INT32, x, {2, 3}), {1}); }));
  EXPECT_EQ(EN_LENGTH,
            error_of([&] { with_axis(PLUS, shaped(ET_INT32, x, {2, 3}), make_array(ET_INT32, {1, 2, 3}), {1}); }));
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

// n f/ X and n f⌿ X through the dispatcher.
class NwiseTest : public ReduceTest {
 protected:
  // A number in the left slot turns the same reduce() call into the windowed form. The scalar n is
  // allocated while the argument is held by its slot.
  Val nwise(int n, uint32_t operand, Ref arg, bool first = false, int axis = -1) {
    // The argument waits in its slot while n is allocated.
    Ref r = sys_slot(SLOT_RIGHT);
    slot_set(r, arg);
    slot_set(sys_slot(SLOT_LEFT), make_scalar(ET_INT32, n));
    arg = slot_pocket(r);
    // Clearing the three words by hand takes the array back without giving up its reference.
    // slot_release() would drop it, and reduce() is about to store the same array in this slot
    // again.
    slot_pocket(r) = slot_interior(r) = slot_accessor(r) = 0;
    return reduce(operand, arg, first, axis);
  }
  int nwise_error(Ref left, uint32_t operand, Ref arg) {
    slot_set(sys_slot(SLOT_LEFT), left);
    return reduce_error(operand, arg);
  }
};

TEST_F(NwiseTest, WindowsAgreeWithTheDefinitionBothWays) {
  // Every window by definition, for positive (x[i] f ... f x[i+w-1]) and
  // negative (reversed) sizes, on a non-commutative function and an integer
  // type that must widen.
  const std::vector<double> x = {7, -3, 100, 2, 9, -50, 4};
  // Size 7 is the whole vector and 8 is one more, for which the loop below makes no window and an
  // empty result is expected.
  for (uint32_t fn : {MINUS, DIVIDE, MAX, TIMES, LT})
    for (int n : {1, 2, 3, 7, 8, -1, -2, -3, -7, -8}) {
      const int w = n < 0 ? -n : n;
      std::vector<double> want;
      // There are 7 - w + 1 windows. A negative size reverses each before the fold, so for -2 the
      // pair 7 -3 becomes -3 - 7 = -10.
      for (int i = 0; i + w <= static_cast<int>(x.size()); ++i) {
        std::vector<double> win(x.begin() + i, x.begin() + i + w);
        if (n < 0) std::reverse(win.begin(), win.end());
        want.push_back(by_definition(fn, win, {static_cast<uint32_t>(w)}, 0)[0]);
      }
      Val v = nwise(n, fn, make_array(ET_INT8, x));
      EXPECT_EQ((std::vector<uint32_t>{static_cast<uint32_t>(want.size())}), v.shape) << fn << " " << n;
      ASSERT_EQ(want.size(), v.num.size()) << fn << " " << n;
      for (size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(want[i], v.num[i]) << fn << " " << n << " " << i;
      slot_release(sys_slot(SLOT_RESULT));
    }
}

TEST_F(NwiseTest, AxesZeroWindowsAndErrors) {
  const std::vector<double> m = {1, 2, 3, 4, 5, 6, 7, 8};  // 4 2⍴⍳8
  // 3+⌿ of a 4 by 2 matrix; 2+/ along the last axis; 2-/[1] along the first.
  Val a = nwise(3, PLUS, shaped(ET_INT32, m, {4, 2}), true);
  EXPECT_EQ((std::vector<uint32_t>{2, 2}), a.shape);
  // Column by column: 1+3+5 = 9 and 3+5+7 = 15, 2+4+6 = 12 and 4+6+8 = 18, with 4 - 3 + 1 = 2
  // rows.
  EXPECT_EQ((std::vector<double>{9, 12, 15, 18}), a.num);
  slot_release(sys_slot(SLOT_RESULT));
  Val b = nwise(2, MINUS, shaped(ET_INT32, m, {2, 4}));
  EXPECT_EQ((std::vector<double>{-1, -1, -1, -1, -1, -1}), b.num);
  slot_release(sys_slot(SLOT_RESULT));
  Val c = nwise(-2, MINUS, shaped(ET_INT32, m, {4, 2}), false, 0);
  EXPECT_EQ((std::vector<uint32_t>{3, 2}), c.shape);
  EXPECT_EQ((std::vector<double>{2, 2, 2, 2, 2, 2}), c.num);
  slot_release(sys_slot(SLOT_RESULT));
  // Zero: one more identity than items along the axis; ×/ of an empty
  // vector gives ,1; an axis one too short gives an empty result.
  Val z = nwise(0, MAX, shaped(ET_INT32, m, {4, 2}), true);
  // The count of windows is length - size + 1 here as well: 4 - 0 + 1 = 5 rows, each item the
  // identity of ⌈. An empty vector gives 0 - 0 + 1 = 1 item.
  EXPECT_EQ((std::vector<uint32_t>{5, 2}), z.shape);
  EXPECT_EQ(std::vector<double>(10, -DBL_MAX), z.num);
  slot_release(sys_slot(SLOT_RESULT));
  Val one = nwise(0, TIMES, make_array(ET_INT8, {}));
  EXPECT_EQ((std::vector<uint32_t>{1}), one.shape);
  EXPECT_EQ(1, one.num[0]);
  slot_release(sys_slot(SLOT_RESULT));
  // A window one longer than the axis gives 3 - 4 + 1 = 0 items, which is still legal; size 5,
  // tested further down, gives LENGTH for either sign.
  EXPECT_EQ((std::vector<uint32_t>{0}), nwise(4, PLUS, make_array(ET_INT8, {1, 2, 3})).shape);
  slot_release(sys_slot(SLOT_RESULT));
  // A one-element left argument of any rank; anything else is refused.
  slot_set(sys_slot(SLOT_LEFT), shaped(ET_INT32, {2}, {1, 1}));
  EXPECT_EQ((std::vector<double>{3, 5}), reduce(PLUS, make_array(ET_INT8, {1, 2, 3})).num);
  slot_release(sys_slot(SLOT_RESULT));
  EXPECT_EQ(EN_LENGTH, nwise_error(make_array(ET_INT32, {1, 2}), PLUS, make_array(ET_INT8, {1, 2, 3})));
  EXPECT_EQ(EN_LENGTH, nwise_error(make_array(ET_INT32, {}), PLUS, make_array(ET_INT8, {1, 2, 3})));
  EXPECT_EQ(EN_LENGTH, nwise_error(make_scalar(ET_INT32, 5), PLUS, make_array(ET_INT8, {1, 2, 3})));
  EXPECT_EQ(EN_LENGTH, nwise_error(make_scalar(ET_INT32, -5), PLUS, make_array(ET_INT8, {1, 2, 3})));
  EXPECT_EQ(EN_DOMAIN, nwise_error(make_scalar(ET_FLOAT64, 2.5), PLUS, make_array(ET_INT8, {1, 2, 3})));
  EXPECT_EQ(EN_RANK, nwise_error(make_scalar(ET_INT32, 2), PLUS, make_scalar(ET_INT32, 5)));
  EXPECT_EQ(EN_DOMAIN, nwise_error(make_scalar(ET_INT32, 0), LOG, make_array(ET_INT8, {1, 2})));
}

TEST_F(NwiseTest, OtherFunctionsApplyItemByItem) {
  // 2,/'abcd' is 'ab' 'bc' 'cd'; ¯2,/ reverses each pair; 1,/ calls nothing.
  Val v = nwise(2, CATENATE, make_array(ET_WCHAR8, {'a', 'b', 'c', 'd'}));
  ASSERT_EQ(ET_NESTED, v.type);
  ASSERT_EQ(3u, v.items.size());
  EXPECT_EQ((std::vector<double>{'b', 'c'}), v.items[1].num);
  slot_release(sys_slot(SLOT_RESULT));
  Val r = nwise(-3, CATENATE, make_array(ET_INT32, {1, 2, 3, 4}));
  ASSERT_EQ(2u, r.items.size());
  EXPECT_EQ((std::vector<double>{4, 3, 2}), r.items[1].num);
  slot_release(sys_slot(SLOT_RESULT));
  EXPECT_EQ((std::vector<double>{1, 2}), nwise(1, RHO, make_array(ET_INT32, {1, 2})).num);
  slot_release(sys_slot(SLOT_RESULT));
  // Empty windows of a non-scalar function: an empty nested-free result.
  EXPECT_EQ((std::vector<uint32_t>{0}), nwise(4, CATENATE, make_array(ET_INT32, {1, 2, 3})).shape);
}

TEST_F(NwiseTest, NoStalePointersWhenBlocksMove) {
  LocalRoots a(2);
  a.set(0, shaped(ET_INT16, {1, -2, 3, 4, -5, 6}, {2, 3}));
  a.set(1, make_array(ET_WCHAR8, {'a', 'b', 'c'}));
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  // With -2 the lower row comes first: 4-1 = 3, -5-(-2) = -3 and 6-3 = 3.
  EXPECT_EQ((std::vector<double>{3, -3, 3}), nwise(-2, MINUS, a.take(0), true).num);
  slot_release(sys_slot(SLOT_RESULT));
  Val c = nwise(2, CATENATE, a.take(1));
  EXPECT_EQ((std::vector<double>{'b', 'c'}), c.items[1].num);
}

}  // namespace
}  // namespace tv::test
