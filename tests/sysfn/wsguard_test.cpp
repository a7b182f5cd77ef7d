#include "sysfn/wsguard.h"

#include <gtest/gtest.h>

#include "support/engine_lines.h"

namespace tv {
namespace {

bool holds(std::u16string* names) {
  if (names) *names = u"#.a\n";
  return true;
}

class GuardTest : public test::EngineLinesTest {
 protected:
  void TearDown() override {
    // The conditions are global, so each slot is emptied again after every test.
    for (uint32_t s = 0; s < WSG_SLOTS; ++s) ws_guard_set_test(s, nullptr);
    EngineLinesTest::TearDown();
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
  // Skipping the windows slot lets the threads condition through, hence 440 instead of 434.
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

TEST_F(GuardTest, ASessionNameReferringIntoTheRootIsListedWithItsPath) {
  // q counts because # sits inside its array; own.y is not listed since it refers only within ⎕SE.
  run({U"ns←⎕NS '' ⋄ ⎕SE.r←ns ⋄ ⎕SE.q←1 (2 #) ⋄ ⎕SE.own←⎕SE.⎕NS '' ⋄ ⎕SE.own.x←# ⋄ ⎕SE.own.y←⎕SE.own"});
  std::u16string names;
  EXPECT_EQ(ws_guard_check(WSG_MASK_CLEAR, &names), 442);
  EXPECT_EQ(names, u"⎕SE.q\n⎕SE.r\n⎕SE.own.x\n");
  EXPECT_EQ(ws_guard_check(WSG_MASK_LOAD), 442);
  run({U"⎕EX '⎕SE.q' '⎕SE.r' '⎕SE.own.x'"});
  EXPECT_EQ(ws_guard_check(WSG_MASK_CLEAR, &names), 0);
  // The names from the earlier failure must be gone as well.
  EXPECT_EQ(names, u"");
}

}  // namespace
}  // namespace tv
