// The random generators called directly, roll and ⎕RL through the
// interpreter, and the generator selection of I-beam 16807.
#include <random>
#include <string>
#include <vector>

#include "scalar/random.h"
#include "scalar_support.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

// Checks the random generators at two levels. The RandomGenerators tests set the global g_rand by
// hand, each from a fresh RandomState, and call the draw functions directly against known values,
// the standard library's 64-bit Twister or a uniformity test. The RollLines tests go through the
// interpreter and the system slots to check replay by ⎕RL, generator selection and the storage of
// results. The state is shared, so a draw shifts the draws after it until the generator is seeded
// again.
TEST(RandomGenerators, LehmerStepsFromTheSeed) {
  g_rand = RandomState{};
  g_rand.lehmer = 16807;
  // 16807×16807 is 282475249, still below the modulus 2147483647, so the first step needs no
  // reduction.
  EXPECT_EQ(282475249u, lehmer_next());
  g_rand.lehmer = 16807;
  EXPECT_DOUBLE_EQ(282475249.0 / 2147483647.0, lehmer_real());
  // The integer draw scales the seed: always below the bound.
  g_rand.lehmer = 2147483646;
  // 2147483646 is ¯1 modulo 2147483647, so the next seed is 2147466840. Scaled by 10 over the
  // modulus that is 9.9999, which truncates to 9.
  EXPECT_EQ(9, lehmer_int(10));
}

TEST(RandomGenerators, TwisterReadsTheSeededWordsBeforeItsFirstTwist) {
  for (uint64_t s : {1ull, 5489ull, 42ull, 0x123456789ull}) {
    g_rand = RandomState{};
    mt_seed(s);
    std::mt19937_64 ref(s);
    // The standard engine twists before its first output, while mt_next hands out the 312 seeded
    // words first. Dropping those lines the two sequences up.
    for (int i = 0; i < 312; ++i) mt_next();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(ref(), mt_next()) << "seed " << s << " draw " << 313 + i;
  }
  // Never seeded: seeds itself with 5489 first.
  g_rand = RandomState{};
  const uint64_t first = mt_next();
  mt_seed(5489);
  EXPECT_EQ(first, mt_next());
}

TEST(RandomGenerators, IntegerDrawsMaskAndReject) {
  g_rand = RandomState{};
  mt_seed(7);
  EXPECT_EQ(0, mt_int(1));
  EXPECT_EQ(1u, g_rand.mt_index) << "a bound of 1 still takes one output";
  mt_seed(7);
  const uint64_t raw = mt_next();
  mt_seed(7);
  // A bound of 2*62 keeps the low 62 bits, and each such value is below the bound, so nothing is
  // rejected and one output is enough.
  EXPECT_EQ(static_cast<int64_t>(raw & ((1ull << 62) - 1)), mt_int(int64_t{1} << 62));
  EXPECT_EQ(1u, g_rand.mt_index);
}

TEST(RandomGenerators, RollBitsFillsWholeBytesThenTheTopOfTheNext) {
  for (int gen = 0; gen <= 2; ++gen) {
    g_rand = RandomState{};
    g_rand.generator = gen;
    mt_seed(3);
    uint8_t buf[3] = {0xAA, 0xAA, 0xAA};
    roll_bits(buf, 13);
    // 13 bits fill byte 0 and the top five of byte 1; the mask 0x07 covers the three left over.
    // The filler 0xAA has one of those bits set, so a byte that was not cleared shows up.
    EXPECT_EQ(0, buf[1] & 0x07) << "bits after the 13th are clear, generator " << gen;
    EXPECT_EQ(0xAA, buf[2]) << "nothing written past the second byte";
  }
  // Generator 0: bit 30 of each next seed, most significant bit first.
  g_rand = RandomState{};
  g_rand.lehmer = 16807;
  RandomState copy = g_rand;
  uint32_t want = 0;
  for (int i = 0; i < 8; ++i) want |= ((lehmer_next() >> 30) & 1) << (7 - i);
  // Puts the seed back so that roll_bits takes the same eight steps the expected byte was built
  // from.
  g_rand = copy;
  uint8_t b[2] = {};
  roll_bits(b, 8);
  EXPECT_EQ(want, b[0]);
}

TEST(RandomGenerators, DrawsOfTenAreUniform) {
  for (int gen = 0; gen <= 2; ++gen) {
    g_rand = RandomState{};
    g_rand.generator = gen;
    g_rand.lehmer = 16807;
    mt_seed(16807);
    std::vector<int> count(10);
    constexpr int N = 1000000;
    for (int i = 0; i < N; ++i) {
      const int64_t x = rand_int(10);
      ASSERT_TRUE(x >= 0 && x < 10);
      ++count[static_cast<size_t>(x)];
    }
    // A source that failed would make the counts meaningless, so this stops the test before they
    // are judged.
    ASSERT_EQ(0, g_rand.os_error);
    double chi = 0;
    // Each digit is expected 100000 times; one that is off by 1000 adds 1000²÷100000 = 10 to the
    // sum.
    for (int c : count) chi += (c - N / 10.0) * (c - N / 10.0) / (N / 10.0);
    // 9 degrees of freedom: 37.7 is exceeded once in 100000 fair runs.
    EXPECT_LT(chi, 37.7) << "generator " << gen;
  }
}

TEST(RandomGenerators, RollBounds) {
  g_rand = RandomState{};
  g_rand.generator = 0;
  EXPECT_EQ(17, roll_check(0));
  EXPECT_EQ(17, roll_check(-3));
  // The limit belongs to generator 0, whose seeds stay below 2147483647; generator 1 accepts the
  // same bound below.
  EXPECT_EQ(20, roll_check(2147483648LL));
  EXPECT_EQ(0, roll_check(2147483647LL));
  g_rand.generator = 1;
  EXPECT_EQ(0, roll_check(2147483648LL));
}

class RollLines : public EngineLinesTest {
 protected:
  std::vector<std::string> lines(std::vector<std::u32string> in) {
    // The shown lines pile up across runs, so they are cleared first and the caller gets only the
    // output of its own input.
    engine_lines_shown().clear();
    run(std::move(in));
    return engine_lines_shown();
  }
};

TEST_F(RollLines, RlReplaysAndErrorsLeaveItAlone) {
  // A kept copy does not change when the generator advances; assigning it
  // back replays the same rolls.
  auto out = lines({U"X←⎕RL", U"A←?1000⍴1000", U"Y←⎕RL", U"X≡⎕RL", U"⎕RL←X", U"A≡?1000⍴1000",
                    U"Y≡⎕RL", U"?5 ¯1", U"Y≡⎕RL", U"?1.5", U"Y≡⎕RL"});
  // Assignments show nothing, so seven of the eleven lines give output. In ?5 ¯1 the valid 5 comes
  // first, yet ⎕RL must still match Y afterwards: a failing roll may not leave the generator
  // advanced.
  EXPECT_EQ((std::vector<std::string>{"0", "1", "1", "ERROR 11", "1", "ERROR 11", "1"}), out);
}

TEST_F(RollLines, GeneratorSelectionKeepsEachState) {
  slot_set(sys_slot(SLOT_RIGHT), make_scalar(ET_INT8, 0));
  ibeam_rng();
  // The result is the generator that was selected before the call, not the new one.
  EXPECT_EQ(1, int_item(slot_pocket(sys_slot(SLOT_RESULT)), 0)) << "a clear workspace uses the Twister";
  slot_release(sys_slot(SLOT_RESULT));
  auto out = lines({U"⎕RL←42", U"⎕RL", U"?10", U"⎕RL"});
  // 42×16807 is 705894, the new seed. Scaled to 10 it truncates to 0, which ?10 shows as 1.
  EXPECT_EQ((std::vector<std::string>{"42", "1", "705894"}), out) << "Lehmer from 42";
  // Switch to the Twister and back: the Lehmer seed resumes.
  slot_set(sys_slot(SLOT_RIGHT), make_scalar(ET_INT8, 1));
  ibeam_rng();
  EXPECT_EQ(0, int_item(slot_pocket(sys_slot(SLOT_RESULT)), 0));
  slot_release(sys_slot(SLOT_RESULT));
  slot_set(sys_slot(SLOT_RIGHT), make_scalar(ET_INT8, 0));
  ibeam_rng();
  slot_release(sys_slot(SLOT_RESULT));
  slot_release(sys_slot(SLOT_RIGHT));
  out = lines({U"⎕RL"});
  EXPECT_EQ((std::vector<std::string>{"705894"}), out);
  // Bad selections.
  for (double g : {3.0, -1.0, 0.5}) {
    slot_set(sys_slot(SLOT_RIGHT), make_scalar(ET_FLOAT64, g));
    EXPECT_EQ(EN_DOMAIN, error_of([] { ibeam_rng(); })) << g;
    slot_release(sys_slot(SLOT_RIGHT));
  }
  slot_set(sys_slot(SLOT_RIGHT), make_array(ET_INT8, {1, 1}));
  EXPECT_EQ(EN_LENGTH, error_of([] { ibeam_rng(); }));
  slot_set(sys_slot(SLOT_LEFT), make_scalar(ET_INT8, 1));
  slot_set(sys_slot(SLOT_RIGHT), make_scalar(ET_INT8, 1));
  // The right argument is a valid selection here, so the error comes from the left argument alone.
  EXPECT_EQ(EN_SYNTAX, error_of([] { ibeam_rng(); }));
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
}

// Roll of a Boolean argument: ones give ones, stored in the type ⎕DR
// reports; a 0 among them draws a real.
TEST_F(RollLines, RollOfABooleanIsStoredAsDrReportsIt) {
  const std::pair<std::vector<double>, uint32_t> cases[] = {
      {std::vector<double>(16, 1), ET_BOOLEAN}, {{1}, ET_BOOLEAN}, {{0, 1}, ET_FLOAT64}};
  for (const auto& [arg, type] : cases) {
    slot_set(sys_slot(SLOT_RIGHT), make_array(ET_BOOLEAN, arg, arg.size() == 1));
    try {
      prim_roll();
    } catch (const AplError& e) {
      FAIL() << "signalled " << e.en << " at " << e.file << " " << e.line;
    }
    slot_release(sys_slot(SLOT_RIGHT));
    const Ref z = slot_pocket(sys_slot(SLOT_RESULT));
    EXPECT_EQ(type, pocket_etype(z)) << arg.size();
    EXPECT_EQ(arg.size(), pocket_count(z));
    // Only the ones have a known result; a 0 draws a real that cannot be predicted.
    for (uint32_t i = 0; i < arg.size(); ++i)
      if (arg[i] == 1) {
        // Booleans are packed with the first element in the top bit: element 9 is in byte 1,
        // shifted down by 6.
        const double v = pocket_etype(z) == ET_BOOLEAN ? (pocket_data_as<uint8_t>(z)[i >> 3] >> (7 - (i & 7))) & 1
                                                       : pocket_data_as<double>(z)[i];
        EXPECT_EQ(1, v) << i;
      }
    slot_release(sys_slot(SLOT_RESULT));
  }
  EXPECT_EQ((std::vector<std::string>{"11", "645"}), lines({U"⎕DR ?16⍴1", U"⎕DR ?0 1"}));
}

}  // namespace
}  // namespace tv::test
