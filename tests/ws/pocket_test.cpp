// Block sizes, alignment and release of pockets.
#include <cstring>
#include <vector>

#include "ws/decimal.h"
#include "support/ws_fixture.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::test {
namespace {

using PocketTest = WsTest;

// A block is three header words, one word for each dimension, then the data rounded up to whole
// words. 33 booleans take 3 + 1 + 2 = 6 words. An empty nested vector still keeps one item, so it
// takes 3 + 1 + 1 = 5.
TEST_F(PocketTest, BlockSizesOfEdgeCases) {
  struct Case {
    uint32_t type, rank, n, words;
  } cases[] = {
      {ET_BOOLEAN, 1, 0, 4},  {ET_BOOLEAN, 1, 33, 6}, {ET_NESTED, 1, 0, 5},
      {ET_NESTED, 0, 1, 4},   {ET_FLOAT64, 0, 1, 5},  {ET_INT8, 1, 5, 6},
      {ET_DECF_DPD, 1, 2, 12}, {ET_FLOAT64, 1, 1u << 29, (1u << 30) + 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.words, pocket_words(c.type, c.rank, c.n)) << c.type << " " << c.n;
  // 2^30 doubles need 2^31 data words, and one double fewer still passes 2^31 once the four words
  // before the data are added.
  EXPECT_EQ(EN_LIMIT, error_of([] { pocket_words(ET_FLOAT64, 1, 1u << 30); }));
  EXPECT_EQ(EN_LIMIT, error_of([] { pocket_words(ET_FLOAT64, 1, (1u << 30) - 1); }));
}

TEST_F(PocketTest, DataIsAlignedForItsType) {
  // Allocate odd-sized pockets between aligned ones so positions vary.
  for (int i = 0; i < 50; ++i) {
    LocalRoots r(3);
    r.set(0, pocket_alloc(ET_INT8, 1, static_cast<uint32_t>(i)));
    r.set(1, pocket_alloc(ET_FLOAT64, 0, 1));
    // Rank 0, 1 or 2 puts the data 12, 16 or 20 bytes into the block, so no single block alignment
    // would suit all three.
    r.set(2, pocket_alloc(ET_DECF_DPD, static_cast<uint32_t>(i % 3), 1));
    EXPECT_EQ(0u, pocket_data(r.get(1)) % 8);
    EXPECT_EQ(0u, pocket_data(r.get(2)) % 16);
  }
}

TEST_F(PocketTest, NestedReleaseAMillionLevelsDeep) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_INT32, 1, 3));
  for (int i = 0; i < 1000000; ++i) {
    Ref outer = pocket_alloc(ET_NESTED, 0, 1);
    // Data of a rank 0 pocket starts at word 3. Taking the reference out of the root moves it, so
    // storing the outer pocket in that root does not release the inner one.
    W(outer, 3) = r.take(0);
    r.set(0, outer);
  }
  uint64_t used_before = 0;
  ws_usage(&used_before, nullptr);
  r.set(0, 0);  // drops the chain: no deep recursion
  uint64_t used_after = 0;
  ws_usage(&used_after, nullptr);
  // Each level is a block of four words, 16 bytes; the innermost vector makes the total strictly
  // greater.
  EXPECT_GT(used_before - used_after, 1000000ull * 16);
}

TEST_F(PocketTest, SharedPocketSurvivesOneRelease) {
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_INT32, 1, 10));
  r.hold(1, r.get(0));
  r.set(0, 0);
  EXPECT_EQ(1u, ref_count(r.get(1)));
  EXPECT_LT(size_word(r.get(1)), 0);
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

// A nested vector of simple scalars made simple: a decimal item among
// numbers of other types makes a decimal vector of their values; a decimal
// among complex numbers a complex vector holding the decimal's value.
TEST_F(PocketTest, NestedScalarsMadeSimpleKeepDecimalValues) {
  auto dec = [](double x) {
    Dec128 d = dec_from_double(x);
    uint32_t w[4];
    std::memcpy(w, &d, 16);
    return scalar_dec128(w[0], w[1], w[2], w[3]);
  };
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 3));
  // The right side is evaluated first, so the vector's address is read from the root after an
  // allocation that may have moved it.
  W(pocket_data(r.get(0)), 0) = dec(1.5);
  W(pocket_data(r.get(0)), 1) = scalar_int32(7);
  Ref f = pocket_alloc(ET_FLOAT64, 0, 1);
  *pocket_data_as<double>(f) = 0.25;
  W(pocket_data(r.get(0)), 2) = f;
  nested_to_simple(r.slot(0));
  ASSERT_EQ(ET_DECF_DPD, pocket_etype(r.get(0)));
  const double want[] = {1.5, 7, 0.25};
  for (uint32_t i = 0; i < 3; ++i) {
    Dec128 d;
    std::memcpy(&d, pocket_data_as<char>(r.get(0)) + 16 * i, 16);
    // Exact comparison works because 1.5, 7 and 0.25 have exact binary and decimal forms.
    EXPECT_EQ(want[i], dec_to_double(d)) << i;
  }
  r.set(0, pocket_alloc(ET_NESTED, 1, 2));
  W(pocket_data(r.get(0)), 0) = dec(2.5);
  Ref c = pocket_alloc(ET_CMPX, 0, 1);
  pocket_data_as<double>(c)[0] = 1;
  pocket_data_as<double>(c)[1] = 3;
  W(pocket_data(r.get(0)), 1) = c;
  nested_to_simple(r.slot(0));
  ASSERT_EQ(ET_CMPX, pocket_etype(r.get(0)));
  const double* z = pocket_data_as<double>(r.get(0));
  // Each complex item is a real and imaginary pair, so the decimal 2.5 becomes 2.5, 0.
  EXPECT_EQ((std::vector<double>{2.5, 0, 1, 3}), std::vector<double>(z, z + 4));
}

}  // namespace
}  // namespace tv::test
