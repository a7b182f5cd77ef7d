// Match against a recursive reference on random nested values; values nested
// a million levels deep compared, measured and enlisted without machine-stack
// depth; value-range scans.
#include <functional>
#include <random>

#include "struct/struct_fixture.h"
#include "struct/valuerange.h"
#include "ws/pockutil.h"

namespace tv::test {
namespace {

using V = std::vector<int64_t>;

// Random nested values: simple leaves of Boolean, int8, int32 or character
// data (equal values in different types), nested arrays of up to 3 items.
class NestedValues {
 public:
  explicit NestedValues(uint32_t seed) : rng_(seed) {}
  // A value with its shape of items and leaf values drawn from the seed;
  // `type_seed` varies only the element types chosen for equal values.
  Ref make(uint32_t depth, std::mt19937& types) {
    uint32_t kind = rng_() % 4;
    if (depth == 0 || kind == 0) return leaf(types);
    uint32_t n = rng_() % 4;
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_NESTED, 1, n));
    std::memset(at<uint32_t>(pocket_data(r.get(0))), 0, 4ull * (n ? n : 1));
    for (uint32_t i = 0; i < (n ? n : 1); ++i) {
      Ref it = make(depth - 1, types);
      W(pocket_data(r.get(0)), i) = it;
    }
    return r.take(0);
  }

 private:
  Ref leaf(std::mt19937& types) {
    uint32_t n = rng_() % 4;
    bool chars = rng_() % 4 == 0;
    std::vector<int32_t> v(n);
    for (auto& x : v) x = static_cast<int32_t>(rng_() % 2);
    if (chars) {
      std::string s;
      for (int32_t x : v) s += static_cast<char>('a' + x);
      return cvec(s);
    }
    switch (types() % 3) {
      case 0: {
        std::vector<int> b(v.begin(), v.end());
        return bvec(b);
      }
      case 1: {
        Ref p = pocket_alloc(ET_INT8, 1, n);
        for (uint32_t i = 0; i < n; ++i) pocket_data_as<int8_t>(p)[i] = static_cast<int8_t>(v[i]);
        return p;
      }
      default: return ivec(v);
    }
  }
  std::mt19937 rng_;
};

// The reference: the definition of match, recursively.
bool ref_match(Ref a, Ref b) {
  if (pocket_rank(a) != pocket_rank(b) || shape(a) != shape(b)) return false;
  bool na = pocket_kind(a) == KIND_NESTED, nb = pocket_kind(b) == KIND_NESTED;
  if (na != nb) return false;
  uint32_t n = pocket_count(a);
  if (na) {
    for (uint32_t i = 0; i < (n ? n : 1); ++i)
      if (!ref_match(W(pocket_data(a), i), W(pocket_data(b), i))) return false;
    return true;
  }
  bool ca = kElementTypes[pocket_etype(a)].flags & ETF_CHAR, cb = kElementTypes[pocket_etype(b)].flags & ETF_CHAR;
  return ca == cb && elems(a) == elems(b);
}

class MatchTest : public StructTest {};

TEST_F(MatchTest, EqualsTheRecursiveReference) {
  int matched = 0;
  for (uint32_t seed = 0; seed < 400; ++seed) {
    LocalRoots k(2);
    std::mt19937 ta(seed * 7 + 1), tb(seed * 7 + 2);
    // The same structure and values in other types, or a different value.
    k.set(0, NestedValues(seed).make(4, ta));
    k.set(1, NestedValues(seed % 3 ? seed : seed + 1).make(4, tb));
    Ref a = k.get(0), b = k.get(1);
    bool want = ref_match(a, b);
    matched += want;
    ASSERT_EQ(want ? 1 : 0, match_arrays(a, b)) << "seed " << seed;
    ASSERT_EQ(want ? 1 : 0, match_arrays(b, a)) << "seed " << seed;
    set_left((pocket_ref(a), a));
    set_right((pocket_ref(b), b));
    call(prim_not_match);
    EXPECT_EQ(want ? shared_zero() : shared_one(), result());
  }
  EXPECT_GT(matched, 100);  // both answers are exercised
  EXPECT_LT(matched, 400);
}

TEST_F(MatchTest, TypesOfValues) {
  // Mixed widths compared in one pass; Boolean past its length ignored.
  LocalRoots k(2);
  k.set(0, bvec({1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1}));
  k.set(1, bvec({1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1}));
  pocket_data_as<uint8_t>(k.get(1))[1] |= 0x07;
  EXPECT_EQ(1, match_arrays(k.get(0), k.get(1)));
  k.set(1, ivec({1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1}));
  EXPECT_EQ(1, match_arrays(k.get(0), k.get(1)));
  // Mix and enlist choose float for float items.
  set_right(nvec({ivec({1, 2}), scalar_float(3.5)}));
  call(prim_enlist);
  EXPECT_EQ(ET_FLOAT64, pocket_etype(result()));
  Ref f = pocket_alloc(ET_FLOAT64, 1, 2);
  pocket_data_as<double>(f)[0] = 3.5;
  pocket_data_as<double>(f)[1] = 4;
  set_right(nvec({ivec({1, 2}), f}));
  call(prim_mix);
  EXPECT_EQ(ET_FLOAT64, pocket_etype(result()));
  // ∊'ab'(1 2) is a nested vector of four simple scalars.
  set_right(nvec({cvec("ab"), ivec({1, 2})}));
  call(prim_enlist);
  EXPECT_EQ(ET_NESTED, pocket_etype(result()));
  EXPECT_EQ(4u, pocket_count(result()));
}

// A list and a function value that hold nested arrays answer "equal so far":
// the items of those arrays are still compared.
TEST_F(MatchTest, HoldersOfNestedPartsCompareTheirItems) {
  auto holders = [](int32_t last) {
    LocalRoots h(3);
    h.set(0, nvec({ivec({1}), ivec({2, last})}));
    h.set(1, getspace(5));
    W(h.get(1), 1) = 1;
    W(h.get(1), 2) = 2u << 4 | KIND_LIST;
    for (uint32_t w = 3; w <= 4; ++w) {
      pocket_ref(h.get(0));
      W(h.get(1), w) = h.get(0);
    }
    h.set(2, fn_pocket_new(56));
    pocket_ref(h.get(1));
    W(h.get(2), 3) = h.get(1);
    W(h.get(2), 5) = h.take(0);
    return std::make_pair(h.take(1), h.take(2));
  };
  LocalRoots k(6);
  auto [l1, f1] = holders(3);
  k.set(0, l1);
  k.set(1, f1);
  auto [l2, f2] = holders(3);
  k.set(2, l2);
  k.set(3, f2);
  auto [l3, f3] = holders(4);
  k.set(4, l3);
  k.set(5, f3);
  EXPECT_EQ(1, match_arrays(k.get(0), k.get(2)));
  EXPECT_EQ(1, match_arrays(k.get(1), k.get(3)));
  EXPECT_EQ(0, match_arrays(k.get(0), k.get(4)));
  EXPECT_EQ(0, match_arrays(k.get(1), k.get(5)));
}

// A chain nested `levels` deep: (((x 0) 0) ... 0).
Ref chain(uint32_t levels, int32_t x) {
  LocalRoots r(1);
  r.set(0, iscalar(x));
  for (uint32_t i = 0; i < levels; ++i) {
    Ref z = pocket_alloc(ET_NESTED, 1, 2);
    W(pocket_data(z), 0) = r.take(0);
    W(pocket_data(z), 1) = shared_zero();
    pocket_ref(shared_zero());
    r.set(0, z);
  }
  return r.take(0);
}

// The workspace is reserved by the first test of a process: run alone, as
// ctest runs every test.
class DeepTest : public StructTest {
 protected:
  uint64_t maxws() const override { return 256ull << 20; }
};

TEST_F(DeepTest, MillionLevels) {
  constexpr uint32_t kLevels = 1000000;
  LocalRoots k(3);
  k.set(0, chain(kLevels, 1));
  k.set(1, chain(kLevels, 1));
  k.set(2, chain(kLevels, 2));
  EXPECT_EQ(1, match_arrays(k.get(0), k.get(1)));
  EXPECT_EQ(0, match_arrays(k.get(0), k.get(2)));
  set_right((pocket_ref(k.get(0)), k.get(0)));
  call(prim_depth);
  EXPECT_EQ((V{-static_cast<int64_t>(kLevels)}), elems(result()));
  set_right((pocket_ref(k.get(2)), k.get(2)));
  call(prim_enlist);
  EXPECT_EQ(kLevels + 1u, pocket_count(result()));
  EXPECT_EQ(2, elem(result(), 0));
}

class SmallWsTest : public StructTest {
 protected:
  uint64_t maxws() const override { return 4ull << 20; }
};

TEST_F(SmallWsTest, EnlistRunningOutOfSpaceLeavesCountsBalanced) {
  // ∊ of a character and a long vector: a nested result of a scalar per
  // element, which cannot fit; the workspace check of the fixture follows.
  uint32_t n = 400000;
  Ref v = pocket_alloc(ET_INT32, 1, n);
  for (uint32_t i = 0; i < n; ++i) pocket_data_as<int32_t>(v)[i] = static_cast<int32_t>(1000000 + i);
  set_right(nvec({scalar_char32('a'), v}));
  EXPECT_EQ(EN_WS_FULL, error_of([] { prim_enlist(); }));
}

TEST(ValueRange, EdgeCases) {
  int32_t mn = 99;
  uint32_t size = 99;
  const int32_t one[] = {42};
  EXPECT_EQ(1, value_range_i32(1, one, &mn, &size, 1));
  EXPECT_EQ(42, mn);
  EXPECT_EQ(1u, size);
  const int16_t s[] = {-5, 7};
  EXPECT_EQ(1, value_range_i16(2, s, &mn, &size, 20));
  EXPECT_EQ(-5, mn);
  EXPECT_EQ(13u, size);
  mn = 99, size = 99;
  EXPECT_EQ(0, value_range_i16(2, s, &mn, &size, 12));
  EXPECT_EQ(99, mn);  // nothing stored on failure
  EXPECT_EQ(99u, size);
  EXPECT_EQ(1, value_range_u16(3, nullptr, &mn, &size, 70000));  // the data is not read
  EXPECT_EQ(0, mn);
  EXPECT_EQ(65536u, size);
  EXPECT_EQ(1, value_range_i16(3, nullptr, &mn, &size, 70000));
  EXPECT_EQ(-32768, mn);
  // 250 values whose first 100 span too much: failure after the first block.
  std::vector<int32_t> wide(250, 0);
  wide[10] = 1000;
  for (size_t i = 101; i < 250; ++i) wide[i] = 0;
  mn = 99;
  EXPECT_EQ(0, value_range_i32(250, wide.data(), &mn, &size, 500));
  EXPECT_EQ(99, mn);
  std::vector<int32_t> narrow(251);
  for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<int32_t>(1000 + i % 37) - (i == 200 ? 2000 : 0);
  EXPECT_EQ(1, value_range_i32(251, narrow.data(), &mn, &size, 5000));
  EXPECT_EQ(-1000 + 200 % 37, mn);
  EXPECT_EQ(static_cast<uint32_t>(1036 - mn + 1), size);
  const uint32_t u[] = {4000000000u, 4000000010u, 4000000005u};
  EXPECT_EQ(1, value_range_u32(3, u, &mn, &size, 100));
  EXPECT_EQ(static_cast<int32_t>(4000000000u), mn);
  EXPECT_EQ(11u, size);
  const int64_t big[] = {2147483648ll, 2147483650ll};
  EXPECT_EQ(0, value_range_i64(2, big, &mn, &size, 100));
  const int64_t small[] = {-3, 5};
  EXPECT_EQ(1, value_range_i64(2, small, &mn, &size, 10));
  EXPECT_EQ(-3, mn);
  EXPECT_EQ(9u, size);
  const int64_t span[] = {-2000000000ll, 2300000000ll, 0};
  EXPECT_EQ(0, value_range_i64(3, span, &mn, &size, 0xFFFFFFFFu));
}

}  // namespace
}  // namespace tv::test
