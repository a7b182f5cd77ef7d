#include "sysfn/wsguard.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

bool holds(std::u16string* names) {
  if (names) *names = u"#.a\n";
  return true;
}

struct GuardTest : ::testing::Test {
  void TearDown() override {
    for (uint32_t s = 0; s < WSG_SLOTS; ++s)
      if (s != WSG_MAPPED) ws_guard_set_test(s, nullptr);
  }
};

TEST_F(GuardTest, NothingHoldsInThisBuildAndAFullMaskTestsNothing) {
  EXPECT_EQ(ws_guard_check(WSG_MASK_EVERY), 0);
  ws_guard_set_test(WSG_WINDOWS, holds);
  EXPECT_EQ(ws_guard_check(0xFFFFFFFFu), 0);
}

TEST_F(GuardTest, TheFirstConditionInSlotOrderWins) {
  ws_guard_set_test(WSG_THREADS, holds);
  ws_guard_set_test(WSG_WINDOWS, holds);
  EXPECT_EQ(ws_guard_check(WSG_MASK_EVERY), 434);
  EXPECT_STREQ(ws_guard_text(434), "Windows are open");
  EXPECT_EQ(ws_guard_check(1u << WSG_WINDOWS), 440);
}

TEST_F(GuardTest, EachCallerTestsItsOwnSlots) {
  ws_guard_set_test(WSG_THREADS, holds);
  EXPECT_EQ(ws_guard_check(WSG_MASK_CLEAR), 0);
  EXPECT_EQ(ws_guard_check(WSG_MASK_LOAD), 0);
  EXPECT_EQ(ws_guard_check(WSG_MASK_SESSION_LOAD), 440);
  ws_guard_set_test(WSG_SESSION_REFS, holds);
  std::u16string names;
  EXPECT_EQ(ws_guard_check(WSG_MASK_CLEAR, &names), 442);
  EXPECT_EQ(names, u"#.a\n");
  EXPECT_EQ(ws_guard_check(WSG_MASK_QUAD_CLEAR), 442);
  EXPECT_EQ(ws_guard_check(WSG_MASK_LOAD), 442);
}

}  // namespace
}  // namespace tv
