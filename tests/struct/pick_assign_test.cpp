// Pick assignment, ((i j)⊃X)←v: an array only its name holds is changed in
// place at every depth of the path; one held elsewhere too is copied, so the
// other holder keeps what it saw. Also when every allocation moves every
// block.
#include <string>
#include <vector>

#include "support/engine_lines.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

class PickAssignTest : public EngineLinesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    if (GetParam()) {
      g_debug_flags |= 0x20;
      g_debug_countdown = 0;
    }
  }
  void TearDown() override {
    g_debug_flags &= ~0x20u;
    EngineLinesTest::TearDown();
  }
  static Ref value(const char16_t* name) { return W(symtab_lookup_utf16(name, symbol_find_only), 5); }
  static Ref item(Ref v, uint32_t i) { return W(pocket_data(v), i); }
  std::vector<std::string> shown(const std::u32string& line) {
    engine_lines_shown().clear();
    run({line});
    return engine_lines_shown();
  }
};

TEST_P(PickAssignTest, AnArrayOnlyItsNameHoldsChangesInPlace) {
  run({U"X←{⍵ ⍵}¨⍳3", U"V←⍳5"});
  // Under the moving-block mode nothing stays where it was: the contents
  // are checked there.
  const bool moving = GetParam();
  Ref x = value(u"X"), x2 = item(x, 1), v = value(u"V");
  run({U"((2 1)⊃X)←9", U"(3⊃V)←0"});
  if (!moving) {
    EXPECT_EQ(x, value(u"X"));
    EXPECT_EQ(x2, item(value(u"X"), 1));
    EXPECT_EQ(v, value(u"V"));
  }
  EXPECT_EQ((std::vector<std::string>{" 1 1  9 2  3 3 "}), shown(U"X"));
  EXPECT_EQ((std::vector<std::string>{"1 2 0 4 5"}), shown(U"V"));
  // A wider type, an item that nests deeper, the whole item.
  run({U"(3⊃V)←0.5", U"((1 2)⊃X)←⊂'ab'", U"(3⊃X)←'xyz'"});
  EXPECT_EQ((std::vector<std::string>{"1 2 0.5 4 5"}), shown(U"V"));
  EXPECT_EQ((std::vector<std::string>{"1"}), shown(U"X≡(1 (⊂'ab'))(9 2) 'xyz'"));
}

TEST_P(PickAssignTest, OtherHoldersKeepWhatTheySaw) {
  run({U"X←{⍵ ⍵}¨⍳3", U"Y←X", U"Z←2⊃X", U"V←⍳5", U"W←V"});
  run({U"((2 1)⊃X)←9", U"(3⊃V)←0"});
  EXPECT_EQ((std::vector<std::string>{" 1 1  9 2  3 3 "}), shown(U"X"));
  EXPECT_EQ((std::vector<std::string>{" 1 1  2 2  3 3 "}), shown(U"Y"));
  EXPECT_EQ((std::vector<std::string>{"2 2"}), shown(U"Z"));
  EXPECT_EQ((std::vector<std::string>{"1 2 3 4 5"}), shown(U"W"));
  // The outer array only its name holds, an item held elsewhere too.
  run({U"Y←0", U"Z←2⊃X", U"((2 2)⊃X)←5"});
  EXPECT_EQ((std::vector<std::string>{" 1 1  9 5  3 3 "}), shown(U"X"));
  EXPECT_EQ((std::vector<std::string>{"9 2"}), shown(U"Z"));
  // The array stored into itself: the item is the array as it was.
  run({U"V←⍳3", U"(2⊃V)←V"});
  EXPECT_EQ((std::vector<std::string>{"1  1 2 3  3"}), shown(U"V"));
}

TEST_P(PickAssignTest, AFailedPickChangesNothing) {
  run({U"X←{⍵ ⍵}¨⍳3"});
  EXPECT_EQ((std::vector<std::string>{"ERROR 3"}), shown(U"((2 9)⊃X)←1"));
  EXPECT_EQ((std::vector<std::string>{"ERROR 3"}), shown(U"((9 1)⊃X)←1"));
  EXPECT_EQ((std::vector<std::string>{"ERROR 4"}), shown(U"((2 1 1)⊃X)←1"));
  EXPECT_EQ((std::vector<std::string>{" 1 1  2 2  3 3 "}), shown(U"X"));
}

INSTANTIATE_TEST_SUITE_P(Moving, PickAssignTest, ::testing::Bool());

}  // namespace
}  // namespace tv::test
