// Outer and inner products: the typed roads and the special kernels against
// the definition on random arrays, the plus-times kernel table, identities
// of empty inner axes, errors, and the one-pass comparisons of the special
// trains.
#include "ops/product.h"

#include <cmath>
#include <random>
#include <tuple>

#include "kernels/gemm.h"
#include "ops/op_support.h"

namespace tv::test {
namespace {

constexpr uint32_t JOT = 56, TRAIN_CODE = 210, IOTA_CODE = 35, EPSILON = 44;

// Runs f.g as a derived function and hands back the values read from its result. The arguments
// come as callables, so inner() decides when each one is allocated; C++ would otherwise evaluate
// both in an unspecified order before inner() could root either.
class ProductTest : public OperatorTest {
 protected:
  // Arguments are made one after the other, the first rooted while the
  // second is made (an allocation may collect what nothing holds).
  template <class A, class B>
  Val outer(uint32_t g, A l, B r) {
    return inner(JOT, g, l, r);
  }
  template <class A, class B>
  Val inner(uint32_t f, uint32_t g, A l, B r) {
    // The left argument sits in a root while r() allocates and may collect. b needs no root,
    // because derive() is the next call to run and take(0) gives the left array back at the same
    // moment.
    LocalRoots k(1);
    k.set(0, l());
    Ref b = r();
    return derive(FC_PRODUCT, f, g, k.take(0), b);
  }
  template <class A, class B>
  int derive_error(uint32_t f, uint32_t g, A l, B r) {
    return error_of([&] { inner(f, g, l, r); });
  }
};

std::vector<double> randoms(std::mt19937& rng, uint64_t n, int lo, int hi) {
  std::vector<double> x(n);
  for (double& v : x) v = std::uniform_int_distribution<int>(lo, hi)(rng);
  return x;
}

// X f.g Y by definition: x[i;0] g y[0;j] f (... f (x[i;K-1] g y[K-1;j])).
std::vector<double> inner_definition(uint32_t f, uint32_t g, const std::vector<double>& x, const std::vector<double>& y,
                                     uint64_t L, uint64_t K, uint64_t R) {
  // K must be at least 1: with an empty inner axis K - 1 would wrap, and the definition has no
  // last pair to start from. Identities of empty axes are therefore tested with fixed values.
  std::vector<double> z(L * R);
  for (uint64_t i = 0; i < L; ++i)
    for (uint64_t j = 0; j < R; ++j) {
      // The fold starts at the last pair and works towards the first, which matters when f is not
      // associative. For -.× with products 1 2 3 it gives 1-(2-3) = 2, where a fold from the left
      // would give -4. The test k-- > 0 compares before it decrements, so the body sees K-2 down
      // to 0 and is skipped for K = 1.
      double acc = apply(g, x[i * K + K - 1], y[(K - 1) * R + j]);
      for (uint64_t k = K - 1; k-- > 0;) acc = apply(f, apply(g, x[i * K + k], y[k * R + j]), acc);
      z[i * R + j] = acc;
    }
  return z;
}

TEST_F(ProductTest, OuterTypedRoadAgreesWithTheDefinition) {
  std::mt19937 rng(1);
  const std::vector<uint32_t> types = {ET_BOOLEAN, ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64};
  for (uint32_t g : {PLUS, MINUS, TIMES, MAX, MIN, LT, EQ, GE, NE, AND, NOR})
    for (uint32_t lt : types)
      for (uint32_t rt : types) {
        const bool logic = g == AND || g == NOR;
        if (logic && (lt != ET_BOOLEAN || rt != ET_BOOLEAN)) continue;
        const int lo = lt == ET_BOOLEAN || logic ? 0 : -9, hi = lt == ET_BOOLEAN || logic ? 1 : 9;
        std::vector<double> x = randoms(rng, 6, lo, hi);
        std::vector<double> y = randoms(rng, 11, rt == ET_BOOLEAN || logic ? 0 : -9, rt == ET_BOOLEAN || logic ? 1 : 9);
        Val v = outer(
            g,
            [&] {
              return shaped(lt, x, {2, 3});
            },
            [&] { return make_array(rt, y); });
        // The result shape is the left shape followed by the right one, 2 3 and 11, which makes 6
        // × 11 = 66 items. Since 11 is not a multiple of 8, rows of packed Boolean results start
        // in the middle of a byte.
        EXPECT_EQ((std::vector<uint32_t>{2, 3, 11}), v.shape);
        ASSERT_EQ(66u, v.num.size()) << g;
        for (uint64_t i = 0; i < 6; ++i)
          for (uint64_t j = 0; j < 11; ++j)
            EXPECT_EQ(apply(g, x[i], y[j]), v.num[i * 11 + j]) << g << " types " << lt << " " << rt;
      }
  // Overflow restarts: int32 products continue in float64.
  Val big = outer(
      TIMES,
      [&] {
        return make_array(ET_INT32, {2147483647, 2});
      },
      [&] {
        return make_array(ET_INT32, {2, 3});
      });
  // Just the two products of 2147483647 leave the int32 range, but an array has one element type,
  // so the products 4 and 6 come back in float64 as well.
  EXPECT_EQ(ET_FLOAT64, big.type);
  EXPECT_EQ((std::vector<double>{4294967294.0, 6442450941.0, 4, 6}), big.num);
  EXPECT_EQ(EN_DOMAIN, derive_error(
                           JOT, TIMES, [&] { return make_scalar(ET_FLOAT64, 1e200); },
                           [&] { return make_scalar(ET_FLOAT64, 1e200); }));
}

TEST_F(ProductTest, OuterShapesScalarsAndEmptyArguments) {
  Val s = outer(
      PLUS, [&] { return make_scalar(ET_INT8, 3); }, [&] { return make_scalar(ET_INT8, 4); });
  EXPECT_TRUE(s.shape.empty());
  EXPECT_EQ(7, s.num[0]);
  // (⍳0)∘.,1 2: shape 0 2, its prototype the fill of 0,1.
  Val e = outer(
      CATENATE, [&] { return make_array(ET_INT8, {}); },
      [&] {
        return make_array(ET_INT8, {1, 2});
      });
  EXPECT_EQ((std::vector<uint32_t>{0, 2}), e.shape);
  ASSERT_EQ(ET_NESTED, e.type);
  // No cell exists in a 0 by 2 result, yet a nested array keeps one item, its prototype, and
  // read_val returns it in items[0].
  ASSERT_EQ(1u, e.items.size());
  EXPECT_EQ((std::vector<double>{0, 0}), e.items[0].num);
  // The general loop, also under the moving-block mode.
  for (uint32_t flags : {0u, 0x20u}) {
    stress_ = flags;
    Val c = outer(
        CATENATE,
        [&] {
          return make_array(ET_INT8, {1, 2});
        },
        [&] {
          return make_array(ET_INT8, {3, 4, 5});
        });
    stress_ = 0;
    EXPECT_EQ((std::vector<uint32_t>{2, 3}), c.shape);
    EXPECT_EQ((std::vector<double>{2, 4}), c.items[4].num);
  }
}

TEST_F(ProductTest, InnerRoadsAgreeWithTheDefinition) {
  std::mt19937 rng(2);
  struct Case {
    uint32_t f, g;
    std::vector<uint32_t> types;
    int lo, hi;
  };
  const std::vector<uint32_t> ints = {ET_INT8, ET_INT16, ET_INT32};
  const std::vector<uint32_t> nums = {ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64};
  // The ranges keep the exact comparison valid. In the ×.+ case the sums lie between -4 and 4, so
  // a product of 16 of them reaches at most 4^16 = 4294967296, beyond int32 but exact in a double.
  // Narrow ranges also make equal pairs frequent, which = and ≠ need to give both answers.
  const std::vector<Case> cases = {
      {PLUS, TIMES, nums, -9, 9},   {PLUS, EQ, ints, -2, 2},       {PLUS, NE, ints, -2, 2},
      {AND, EQ, ints, 0, 1},        {OR, NE, ints, 0, 1},          {AND, EQ, {ET_BOOLEAN}, 0, 1},
      {OR, NE, {ET_BOOLEAN}, 0, 1}, {MINUS, TIMES, nums, -9, 9},   {MAX, MIN, nums, -9, 9},
      {PLUS, LT, nums, -3, 3},      {OR, GT, ints, -3, 3},         {AND, LE, ints, -3, 3},
      {TIMES, PLUS, ints, -2, 2},   {OR, AND, {ET_BOOLEAN}, 0, 1}, {NE, AND, {ET_BOOLEAN}, 0, 1},
  };
  // (left shape, right shape): matrices, vectors (count_compare), a
  // one-column right argument, rows against a vector, a scalar extended.
  const std::vector<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> shapes = {
      {{4, 16}, {16, 5}}, {{16}, {16}},          {{3, 16}, {16, 1}}, {{5, 16}, {16}},
      {{16}, {16, 3}},    {{2, 3, 16}, {16, 2}}, {{1}, {16, 3}},     {{4, 16}, {}}};
  for (const Case& c : cases)
    for (uint32_t lt : c.types)
      for (uint32_t rt : c.types)
        for (const auto& shape : shapes) {
          const std::vector<uint32_t>& ls = shape.first;
          const std::vector<uint32_t>& rs = shape.second;
          uint64_t ln = 1, rn = 1;
          for (uint32_t s : ls) ln *= s;
          for (uint32_t s : rs) rn *= s;
          std::vector<double> x = randoms(rng, ln, c.lo, c.hi), y = randoms(rng, rn, c.lo, c.hi);
          // One-element arguments extend along the inner axis.
          const uint64_t K = ls.empty() || ls.back() == 1 ? (rs.empty() ? 1 : rs[0]) : ls.back();
          // The inner length K comes from the left argument unless its last axis has one item or
          // is missing; then the right argument's first axis decides. For shapes 1 and 16 3 this
          // gives K = 16, L = 1 and R = 48 / 16 = 3. For 2 3 16 and 16 2 the leading axes run
          // together: L = 96 / 16 = 6.
          const uint64_t L = ln / (ls.empty() ? 1 : ls.back()), R = rs.empty() ? 1 : rn / rs[0];
          // The one-element argument is written out in full, since the reference loop reads L × K
          // and K × R items. With a scalar on the right and K = 16, ye becomes 16 copies of y[0].
          std::vector<double> xe(L * K), ye(K * R);
          for (uint64_t i = 0; i < L * K; ++i) xe[i] = ln == 1 ? x[0] : x[i];
          for (uint64_t i = 0; i < K * R; ++i) ye[i] = rn == 1 ? y[0] : y[i];
          const std::vector<double> want = inner_definition(c.f, c.g, xe, ye, L, K, R);
          Val v = inner(
              c.f, c.g, [&] { return ls.empty() ? make_scalar(lt, x[0]) : shaped(lt, x, ls); },
              [&] { return rs.empty() ? make_scalar(rt, y[0]) : shaped(rt, y, rs); });
          ASSERT_EQ(want.size(), v.num.size()) << c.f << "." << c.g;
          for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(want[i], v.num[i]) << c.f << "." << c.g << " types " << lt << " " << rt << " item " << i;
        }
}

TEST_F(ProductTest, InnerSpecialCasesAndErrors) {
  // An empty inner axis: identities; 2+.×3 4 5 extends the scalar.
  Val z = inner(
      PLUS, TIMES,
      [&] {
        return shaped(ET_INT8, {}, {2, 0});
      },
      [&] {
        return shaped(ET_INT8, {}, {0, 3});
      });
  // Shapes 2 0 and 0 3 leave a 2 by 3 result. There is no pair to multiply, so its six items are
  // the identity of +, which is 0.
  EXPECT_EQ((std::vector<double>(6, 0)), z.num);
  Val o = inner(
      AND, EQ,
      [&] {
        return shaped(ET_INT8, {}, {2, 0});
      },
      [&] {
        return shaped(ET_INT8, {}, {0, 3});
      });
  EXPECT_EQ((std::vector<double>(6, 1)), o.num);
  EXPECT_EQ(24, inner(
                    PLUS, TIMES, [&] { return make_scalar(ET_INT8, 2); },
                    [&] {
                      return make_array(ET_INT8, {3, 4, 5});
                    })
                    .num[0]);
  // (1 1⍴'a')∧.='abcde' is ,0; character rows against a vector, and ∨.≠.
  Val a = inner(
      AND, EQ,
      [&] {
        return shaped(ET_WCHAR8, {97}, {1, 1});
      },
      [&] {
        return make_array(ET_WCHAR8, {97, 98, 99, 100, 101});
      });
  // The single column of the left argument is stretched to length 5. One match out of five is not
  // enough for ∧, and the one row leaves a vector of length 1 instead of a scalar.
  EXPECT_EQ((std::vector<uint32_t>{1}), a.shape);
  EXPECT_EQ((std::vector<double>{0}), a.num);
  const std::vector<double> m = {97, 98, 99, 100, 101, 102, 97, 98, 99};
  EXPECT_EQ((std::vector<double>{1, 0, 1}), inner(
                                                AND, EQ,
                                                [&] {
                                                  return shaped(ET_WCHAR8, m, {3, 3});
                                                },
                                                [&] {
                                                  return make_array(ET_WCHAR8, {97, 98, 99});
                                                })
                                                .num);
  EXPECT_EQ((std::vector<double>{0, 1, 0}), inner(
                                                OR, NE,
                                                [&] {
                                                  return shaped(ET_WCHAR8, m, {3, 3});
                                                },
                                                [&] {
                                                  return make_array(ET_WCHAR8, {97, 98, 99});
                                                })
                                                .num);
  // int16 +.= int8 counts are int32; 1 2 3+.=1 5 3 is 2.
  EXPECT_EQ(ET_INT32, inner(
                          PLUS, EQ,
                          [&] {
                            return shaped(ET_INT16, {1, 2, 3, 4}, {2, 2});
                          },
                          [&] {
                            return shaped(ET_INT8, {1, 2, 3, 4}, {2, 2});
                          })
                          .type);
  EXPECT_EQ(2, inner(
                   PLUS, EQ,
                   [&] {
                     return make_array(ET_INT8, {1, 2, 3});
                   },
                   [&] {
                     return make_array(ET_INT8, {1, 5, 3});
                   })
                   .num[0]);
  // Lengths, ranks and overflow.
  EXPECT_EQ(EN_LENGTH, derive_error(
                           PLUS, TIMES,
                           [&] {
                             return make_array(ET_INT8, {2, 3});
                           },
                           [&] {
                             return make_array(ET_INT8, {4, 5, 6});
                           }));
  // Each shape has a single item, so the failure comes from rank alone. The outer product would
  // have rank 8 + 8 = 16; the inner product loses one axis from each side, so ranks 9 and 9 are
  // needed to reach the same 9 + 9 - 2 = 16.
  std::vector<uint32_t> ones8(8, 1), ones9(9, 1);
  EXPECT_EQ(EN_LIMIT,
            derive_error(
                JOT, TIMES, [&] { return shaped(ET_INT8, {1}, ones8); }, [&] { return shaped(ET_INT8, {1}, ones8); }));
  EXPECT_EQ(EN_LIMIT,
            derive_error(
                PLUS, TIMES, [&] { return shaped(ET_INT8, {1}, ones9); }, [&] { return shaped(ET_INT8, {1}, ones9); }));
  EXPECT_EQ(EN_DOMAIN, derive_error(
                           PLUS, TIMES,
                           [&] {
                             return make_array(ET_FLOAT64, {1e200, 1e200});
                           },
                           [&] {
                             return make_array(ET_FLOAT64, {1e200, 1e200});
                           }));
  Val big = inner(
      PLUS, TIMES,
      [&] {
        return make_array(ET_INT32, {2147483647, 1});
      },
      [&] {
        return make_array(ET_INT32, {1, 1});
      });
  EXPECT_EQ(2147483648.0, big.num[0]);
  // Nested arguments go through the general loop (also under moving blocks).
  for (uint32_t flags : {0u, 0x20u}) {
    // The nested arguments are made and rooted before the mode is switched on. The callables below
    // then just hand over what the roots hold, and the moving blocks act on the product itself.
    LocalRoots n(2);
    n.set(0, make_nested({make_array(ET_INT8, {1, 2}), make_array(ET_INT8, {3, 4})}));
    n.set(1, make_nested({make_array(ET_INT8, {5, 6}), make_array(ET_INT8, {7, 8})}));
    stress_ = flags;
    Val g = inner(
        PLUS, TIMES, [&] { return n.take(0); }, [&] { return n.take(1); });
    stress_ = 0;
    ASSERT_EQ(ET_NESTED, g.type);
    // × and + reach into the items: (1 2)×(5 6) is 5 12, (3 4)×(7 8) is 21 32, and their sum is 26
    // 44, enclosed in one item.
    EXPECT_EQ((std::vector<double>{26, 44}), g.items[0].num);
  }
}

TEST_F(ProductTest, PlusTimesKernelsAgreeWithAPlainLoop) {
  std::mt19937 rng(4);
  const std::vector<uint32_t> types = {ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64};
  for (uint32_t lt : types)
    for (uint32_t rt : types)
      for (auto lkr : {std::tuple<uint32_t, uint32_t, uint32_t>{7, 13, 9}, {130, 300, 30}, {5, 40, 1}}) {
        const uint32_t L = std::get<0>(lkr), K = std::get<1>(lkr), R = std::get<2>(lkr);
        std::vector<double> x = randoms(rng, L * K, -100, 100), y = randoms(rng, K * R, -100, 100);
        if (lt == ET_FLOAT64)
          for (double& v : x) v += 0.37;
        if (rt == ET_FLOAT64)
          for (double& v : y) v *= 1.13;
        Val v = inner(
            PLUS, TIMES,
            [&] {
              return shaped(lt, x, {L, K});
            },
            [&] {
              return shaped(rt, y, {K, R});
            });
        ASSERT_EQ(uint64_t{L} * R, v.num.size());
        for (uint32_t i = 0; i < L; ++i)
          for (uint32_t j = 0; j < R; ++j) {
            // mag adds up the sizes of the terms. Terms of both signs may cancel to a sum near 0,
            // where a tolerance relative to s would shrink to nothing although the rounding errors
            // still follow the terms.
            double s = 0, mag = 0;
            for (uint32_t k = 0; k < K; ++k) {
              s += x[i * K + k] * y[k * R + j];
              mag += std::fabs(x[i * K + k] * y[k * R + j]);
            }
            if (lt == ET_FLOAT64 || rt == ET_FLOAT64)
              EXPECT_NEAR(s, v.num[i * R + j], 1e-14 * mag);
            else
              EXPECT_EQ(s, v.num[i * R + j]) << lt << " " << rt;
          }
      }
}

TEST_F(ProductTest, PlusTimesAccumulationAndForms) {
  // int8 with K = 1000 accumulates in int32, with K = 200000 in float64;
  // both come back as integers.
  for (uint32_t K : {1000u, 200000u}) {
    // The largest int8 product is 16384. A thousand of them make 16384000, which fits int32, while
    // 200000 could reach 3276800000, which does not. The sums really formed are -128 × 127 × 1000
    // = -16256000 and -128 × 200000 = -25600000, so an int32 result can hold both.
    Val v = inner(
        PLUS, TIMES,
        [&] {
          return shaped(ET_INT8, std::vector<double>(2 * K, -128), {2, K});
        },
        [&] {
          return shaped(ET_INT8, std::vector<double>(2 * K, K == 1000 ? 127 : 1), {K, 2});
        });
    EXPECT_EQ(ET_INT32, v.type) << K;
    EXPECT_EQ(-128.0 * (K == 1000 ? 127 : 1) * K, v.num[0]);
  }
  // One column gives what the first of several columns gives, to the bit.
  std::mt19937 rng(6);
  std::vector<double> x(40 * 300), y3(300 * 3), y1(300);
  for (double& v : x) v = std::uniform_real_distribution<double>(-1, 1)(rng);
  for (double& v : y3) v = std::uniform_real_distribution<double>(-1, 1)(rng);
  for (uint32_t k = 0; k < 300; ++k) y1[k] = y3[k * 3];
  Val one = inner(
      PLUS, TIMES,
      [&] {
        return shaped(ET_FLOAT64, x, {40, 300});
      },
      [&] {
        return shaped(ET_FLOAT64, y1, {300, 1});
      });
  Val three = inner(
      PLUS, TIMES,
      [&] {
        return shaped(ET_FLOAT64, x, {40, 300});
      },
      [&] {
        return shaped(ET_FLOAT64, y3, {300, 3});
      });
  // EXPECT_EQ admits no rounding difference, so the one-column road has to round in the same way
  // as the wider one. Column 0 of row i sits at i × 3.
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(one.num[i], three.num[i * 3]) << i;
  // Every processor variant of the blocked kernel rounds alike: each item
  // is the chain of fused multiply-adds over k in order, also across
  // several blocks of k and with edge tiles both ways.
  const int best = gemm_f64_variant();
  for (auto [L, K, R] : {std::tuple<size_t, size_t, size_t>{70, 90, 50}, {13, 600, 21}}) {
    std::vector<double> a(L * K), b(K * R), chain(L * R);
    for (double& v : a) v = std::uniform_real_distribution<double>(-1, 1)(rng);
    for (double& v : b) v = std::uniform_real_distribution<double>(-1, 1)(rng);
    for (size_t i = 0; i < L; ++i)
      for (size_t j = 0; j < R; ++j) {
        double s = 0;
        // std::fma rounds once for each step. A separate multiplication and addition would round
        // twice and could differ in the last bit from the kernels, which are compared for
        // equality.
        for (size_t k = 0; k < K; ++k) s = std::fma(a[i * K + k], b[k * R + j], s);
        chain[i * R + j] = s;
      }
    for (int variant = 0; variant <= best; ++variant) {
      gemm_f64_force_variant(variant);
      // Whatever z held before is written over.
      std::vector<double> got(L * R, variant + 7.5);
      gemm_f64(L, K, R, a.data(), b.data(), got.data());
      EXPECT_EQ(chain, got) << "variant " << variant << ", K " << K;
    }
  }
  gemm_f64_force_variant(best);
  // Boolean arguments are declined (and computed elsewhere).
  slot_release(sys_slot(SLOT_RESULT));
  slot_set(sys_slot(SLOT_LEFT), shaped(ET_BOOLEAN, {1, 0, 1, 1}, {2, 2}));
  slot_set(sys_slot(SLOT_RIGHT), shaped(ET_INT8, {1, 2, 3, 4}, {2, 2}));
  // Declining means returning 0 and leaving the result slot as it was. The slot was emptied first,
  // so anything found in it could only have come from this call.
  EXPECT_EQ(0, plus_times_select(2, 2, 2));
  EXPECT_FALSE(slot_pocket(sys_slot(SLOT_RESULT)));
}

// A train (atop when right is 0) on a train frame, as the train evaluator
// holds it, with both arguments in their slots.
class TrainTest : public ProductTest {
 protected:
  // Builds the train in an order that keeps each piece held. x and y go into their slots before
  // fn_pocket_new() allocates, and the train pocket is rooted until frame_push_record() has
  // returned. Words 3 to 5 of the train are its left, middle and right parts.
  void frame(uint32_t left, uint32_t middle, uint32_t right, Ref x, Ref y) {
    slot_set(sys_slot(SLOT_LEFT), x);
    slot_set(sys_slot(SLOT_RIGHT), y);
    LocalRoots t(1);
    t.set(0, fn_pocket_new(0));
    W(t.get(0), 2) |= FN_TRAIN;
    W(t.get(0), 3) = left;
    W(t.get(0), 4) = middle;
    W(t.get(0), 5) = right;
    Ref f = frame_push_record(TRAIN_CODE, 7, 6);
    W(f, 5) = t.take(0);
  }
  // Words 3 and 5 are the two operand places: ⍳∘b puts ⍳ in the first and b in the second, while
  // f/ and ⍳⍨ fill the first and leave 0 in the second.
  Ref derived_fn(uint32_t w3, uint32_t code, uint32_t w5) {
    Ref f = fn_pocket_new(code);
    W(f, 3) = w3;
    W(f, 5) = w5;
    return f;
  }
  Ref shared(bool one) {
    Ref s = one ? shared_one() : shared_zero();
    pocket_ref(s);
    return s;
  }
  // (⍳∘b cmp) or (b ⍳⍨ cmp): the index found, or -1 when declined.
  double first_index(bool atop, bool b, uint32_t cmp, Ref x, Ref y) {
    if (atop)
      frame(derived_fn(IOTA_CODE, FC_COMPOSE, shared(b)), cmp, 0, x, y);
    else
      frame(shared(b), derived_fn(IOTA_CODE, FC_COMMUTE, 0), cmp, x, y);
    int done = train_first_index(atop ? 2 : 3);
    // -1 marks a declined call and can't be mistaken for an index, the smallest of which is 0. A
    // declined call leaves its frame to be popped here; when an error is thrown the pop is not
    // reached, so the test has to do it.
    double v = done ? read_val(slot_pocket(sys_slot(SLOT_RESULT))).num[0] : -1;
    if (!done) frame_pop();
    return v;
  }
  // (f/ cmp) or (b ∊ cmp).
  double count(uint32_t f, uint32_t cmp, Ref x, Ref y) {
    if (f == 0 || f == 1)
      frame(shared(f == 1), EPSILON, cmp, x, y);
    else
      frame(derived_fn(f, FC_REDUCE, 0), cmp, 0, x, y);
    int done = train_count_cmp(f <= 1 ? 3 : 2);
    double v = done ? read_val(slot_pocket(sys_slot(SLOT_RESULT))).num[0] : -1;
    if (!done) frame_pop();
    return v;
  }
};

TEST_F(TrainTest, FirstIndexOfAComparison) {
  for (int io : {1, 0}) {
    set_sysvar(SP_SYSVARS_C, SV_IO, make_scalar(ET_INT32, io));
    for (bool atop : {true, false}) {
      EXPECT_EQ(0 + io, first_index(atop, true, GT, make_array(ET_INT8, {3, 1, 4, 1, 5}), make_scalar(ET_INT8, 2)));
      // When no item qualifies the answer is one past the last index, here 3 + io; for the empty
      // array below that is io itself.
      EXPECT_EQ(3 + io, first_index(atop, true, GT, make_array(ET_INT8, {1, 2, 1}), make_scalar(ET_INT8, 2)));
      EXPECT_EQ(io, first_index(atop, true, EQ, make_array(ET_INT8, {}), make_scalar(ET_INT8, 2)));
      // (0 ⍳⍨ =): the first mismatch, eight bytes at a time, also in the
      // last partial step.
      EXPECT_EQ(10 + io, first_index(atop, false, EQ, make_array(ET_INT16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}),
                                     make_array(ET_INT16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})));
      EXPECT_EQ(2 + io, first_index(atop, true, NE, make_array(ET_WCHAR8, {97, 97, 98}), make_scalar(ET_WCHAR16, 97)));
    }
  }
  set_sysvar(SP_SYSVARS_C, SV_IO, make_scalar(ET_INT32, 1));
  // Tolerant equality with a float side.
  for (auto [ct, want] : {std::pair<double, double>{1e-14, 1}, {0, 3}}) {
    set_ct(ct);
    // With tolerance 1e-14 the first item, 1e-15 away from 1, counts as equal and the index is 1.
    // With 0 neither 1.000000000000001 = 1 nor 2.5 = 3 holds, which gives 2 + 1 = 3.
    EXPECT_EQ(want, first_index(true, true, EQ, make_array(ET_FLOAT64, {1.000000000000001, 2.5}),
                                make_array(ET_INT8, {1, 3})));
  }
  set_ct(1e-14);
  // Lengths and ranks fail even for types that are then declined.
  EXPECT_EQ(EN_LENGTH, error_of([&] {
              first_index(true, true, EQ, make_array(ET_INT64, {1, 2}), make_array(ET_INT64, {1, 2, 3}));
            }));
  frame_pop();
  EXPECT_EQ(EN_RANK, error_of([&] { first_index(true, true, EQ, make_scalar(ET_CMPX, 1), make_scalar(ET_CMPX, 1)); }));
  frame_pop();
  // b must be the shared Boolean scalar itself.
  Ref b = make_scalar(ET_FLOAT64, 1);
  frame(derived_fn(IOTA_CODE, FC_COMPOSE, b), GT, 0, make_array(ET_INT8, {3, 1}), make_scalar(ET_INT8, 2));
  // 3 > 2 holds, so a match exists, but b is a separate float scalar that merely equals 1 and the
  // call has to decline. It goes round first_index(), hence the frame_pop() that follows.
  EXPECT_EQ(0, train_first_index(2));
  frame_pop();
}

TEST_F(TrainTest, CountAnyAndAllOfAComparison) {
  auto x = [] { return make_array(ET_INT8, {1, 5, 2, 8}); };
  auto three = [] { return make_scalar(ET_INT16, 3); };
  EXPECT_EQ(2, count(PLUS, GT, x(), three()));
  EXPECT_EQ(1, count(OR, GT, x(), three()));
  EXPECT_EQ(0, count(AND, GT, x(), three()));
  EXPECT_EQ(1, count(1, GT, x(), three()));
  EXPECT_EQ(1, count(0, GT, x(), three()));
  // Empty arguments.
  auto none = [] { return make_array(ET_INT8, {}); };
  EXPECT_EQ(0, count(PLUS, LT, none(), none()));
  EXPECT_EQ(0, count(OR, LT, none(), none()));
  EXPECT_EQ(1, count(AND, LT, none(), none()));
  EXPECT_EQ(0, count(1, LT, none(), none()));
  EXPECT_EQ(0, count(0, LT, none(), none()));
  // Characters, equal runs word by word, and declined types.
  EXPECT_EQ(2, count(PLUS, EQ, make_array(ET_WCHAR8, {97, 98, 99}), make_array(ET_WCHAR8, {97, 98, 100})));
  EXPECT_EQ(1, count(AND, NE, make_array(ET_WCHAR8, {97, 98, 99}), make_array(ET_WCHAR8, {120, 121, 122})));
  // 37 items are no whole number of eight-byte steps in either type: int8 leaves five bytes over
  // and int32 leaves four of its 148. The second call compares the run with a scalar.
  std::vector<double> run(37, 7);
  EXPECT_EQ(1, count(AND, EQ, make_array(ET_INT32, run), make_array(ET_INT32, run)));
  EXPECT_EQ(1, count(AND, EQ, make_array(ET_INT8, run), make_scalar(ET_INT8, 7)));
  EXPECT_EQ(-1, count(PLUS, EQ, make_array(ET_FLOAT64, {1, 2}), make_array(ET_FLOAT64, {1, 2})));
  EXPECT_EQ(EN_LENGTH, error_of([&] {
              count(PLUS, EQ, make_array(ET_FLOAT64, {1, 2}), make_array(ET_FLOAT64, {1, 2, 3}));
            }));
  frame_pop();
}

TEST_F(TrainTest, FirstDifferenceReadsNothingPastTheLastItem) {
  // Exactly n items on the heap: a read past them is caught by the
  // address sanitizer.
  for (uint64_t n = 0; n < 20; ++n) {
    // The first argument of the helpers is the number of items to compare and the next two are the
    // lengths of the sides, where 1 means that a single item is used throughout. Without a
    // difference the answer is n.
    std::vector<uint8_t> a(n, 5), b(n, 5);
    EXPECT_EQ(n, first_diff_bytes(n, n, n, a.data(), b.data()));
    EXPECT_EQ(n, first_diff_bytes(n, n, 1, a.data(), b.data() + (n ? 0 : 0)));
    std::vector<uint16_t> h(n, 9), k(n, 9);
    // The lone difference is in the last item, so the tail must be examined and not just the full
    // steps; at n = 0 there is nothing to differ and the answer is 0.
    if (n) k[n - 1] = 1;
    EXPECT_EQ(n ? n - 1 : 0, first_diff_halves(n, n, n, h.data(), k.data()));
    std::vector<uint32_t> w(n, 3);
    const uint32_t three = 3;
    EXPECT_EQ(n, first_diff_words(n, n, 1, w.data(), &three));
    EXPECT_TRUE(all_equal_words(n, 1, n, &three, w.data()));
  }
}

}  // namespace
}  // namespace tv::test
