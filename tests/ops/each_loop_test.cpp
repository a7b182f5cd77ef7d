// Each with a dfn operand keeps the dfn's frame on the SI between items and
// starts the dfn again on the next items. Whatever fails meanwhile (WS FULL
// at any allocation) must leave what the same failure leaves when the dfn
// returns to each after every item: the same report, SI, ⎕DM, ⎕EN and ⎕LC,
// and a sound workspace. The engine without the item-loop service returns
// after every item, so the two are run side by side.
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

std::string utf8_of(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

class EachLoopTest : public EngineLinesTest {
 protected:
  std::vector<std::string> shows(const std::vector<std::u32string>& lines) {
    engine_lines_shown().clear();
    run(lines);
    return engine_lines_shown();
  }
  // What the line shows with its k-th allocation failing, then what the
  // session shows of the state it left; `through` tells whether the line
  // needed fewer allocations.
  std::vector<std::string> failing_at(const std::u32string& line, int k, bool kept, bool& through) {
    ws_clear_init();
    shows({U"A←1000000+⍳6 ⋄ B←⌽A ⋄ C←(1 2)(3 4 5)'ab'(6 7)"});
    g_services.item_loop_step = kept ? saved_.item_loop_step : nullptr;
    g_debug_fail_after = k;
    std::vector<std::string> got = shows({line});
    through = g_debug_fail_after > 0;
    g_debug_fail_after = 0;
    depth_ = shows({U"⍴⎕SI"});
    for (const auto& l : shows({U"⎕EN", U"⎕DM", U"⎕SI", U"⎕LC", U"⍴A"})) got.push_back(l);
    for (const auto& l : shows({U"→", U"⎕SI", U"+/{⍵+1}¨A"})) got.push_back(l);
    g_services.item_loop_step = saved_.item_loop_step;
    return got;
  }
  std::vector<std::string> depth_;  // ⍴⎕SI after the failing line
};

TEST_F(EachLoopTest, ServiceIsInstalled) { ASSERT_NE(nullptr, saved_.item_loop_step); }

TEST_F(EachLoopTest, EveryFailedAllocationShowsWhatAReturnAfterEachItemShows) {
  // Results gathered simple, widened, turned nested; ⍺ from a vector and
  // from a scalar; names the dfn localises; a guard; a dfn inside.
  const std::vector<std::u32string> lines = {
      U"Z←{⍵+1000}¨A",
      U"Z←A{⍺+⍵×1000}¨B",
      U"Z←{⍵=1000003:2.5 ⋄ ⍵}¨A",
      U"Z←{⍵=1000003:⍵ ⍵ ⋄ ⍵+1}¨A",
      U"Z←5{x←⍺×⍵ ⋄ x+1}¨A",
      U"Z←{0::⍬ ⋄ ⍵,⍵}¨C",
      U"Z←{⍵{⍺,⍵}¨⍵}¨C",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(utf8_of(line));
    bool through = false;
    int between = 0;  // failures that left no dfn on the SI
    for (int k = 1; k <= 300 && !through; ++k) {
      SCOPED_TRACE("failing allocation " + std::to_string(k));
      bool through_returning = false;
      const auto want = failing_at(line, k, false, through_returning);
      const auto got = failing_at(line, k, true, through);
      EXPECT_EQ(want, got);
      EXPECT_EQ(through_returning, through);
      if (!through && depth_ == std::vector<std::string>{"0"}) ++between;
    }
    EXPECT_TRUE(through);
    EXPECT_GT(between, 0) << "no failure fell between items";
  }
}

TEST_F(EachLoopTest, MovingBlocksGiveTheSameResults) {
  const std::vector<std::u32string> lines = {
      U"{⍵+1000}¨A", U"A{⍺+⍵×1000}¨B", U"{⍵=1000003:2.5 ⋄ ⍵}¨A", U"{⍵=1000003:⍵ ⍵ ⋄ ⍵+1}¨A",
      U"5{x←⍺×⍵ ⋄ x+1}¨A", U"{⍵{⍺,⍵}¨⍵}¨C", U"{⍺←÷ ⋄ ⍺ ⍵}¨1 2 4",
  };
  shows({U"A←1000000+⍳6 ⋄ B←⌽A ⋄ C←(1 2)(3 4 5)'ab'(6 7)"});
  std::vector<std::vector<std::string>> want;
  for (const auto& l : lines) want.push_back(shows({l}));
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(want[i], shows({lines[i]})) << utf8_of(lines[i]);
  g_debug_flags = 0;
}

}  // namespace
}  // namespace tv::test
