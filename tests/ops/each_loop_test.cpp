// Each, reduce, scan and the outer product with a dfn operand keep the dfn's
// frame on the SI between items (steps) and start the dfn again on the next
// items. Whatever fails meanwhile (WS FULL
// at any allocation) must leave what the same failure leaves when the dfn
// returns to each after every item: the same report, SI, ⎕DM, ⎕EN and ⎕LC,
// and a sound workspace. The engine without the item-loop service returns
// after every item, so the two are run side by side.
#include <algorithm>
#include <set>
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
    shows({U"A←1000000+⍳6 ⋄ B←⌽A ⋄ C←(1 2)(3 4 5)'ab'(6 7) ⋄ F←0.5+⍳6"});
    g_services.item_loop_step = kept ? saved_.item_loop_step : nullptr;
    g_debug_fail_after = k;
    std::vector<std::string> got = shows({line});
    through = g_debug_fail_after > 0;
    g_debug_fail_after = 0;
    depth_ = shows({U"⍴⎕SI"});
    for (const auto& l : shows({U"⎕EN", U"⎕DM", U"⎕SI", U"⎕LC", U"⍴A", U"⍵"})) got.push_back(l);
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
      U"Z←{⍺+⍵×2}/A",
      U"Z←{⍺-⍵}⌿2 3⍴A",
      U"Z←{x←⍺ ⋄ x,⍵}/A",
      U"Z←{⍵>3000000:⍵ ⋄ ⍺+⍵}/A",
      U"Z←{⍵×2}¨F",
      U"Z←{⍺-⍵}/F",
      U"Z←{⍺+⍵}/3 2⍴A",
      U"Z←{⍺=1000003:'a' ⋄ ⍺+⍵}/3 2⍴A",
      U"Z←(3↑A)∘.{⍺+⍵×2}B",
      U"Z←(3↑A)∘.{⍺=1000002:'a' ⋄ ⍺-⍵}2↑B",
      U"Z←{⍺+⍵×2}\\A",
      U"Z←{⍺=1000003:'a' ⋄ ⍺,⍵}⍀3 2⍴A",
  };
  // The loop makes fewer allocations than the returns, so the k-th failing
  // allocation is not the same step in both: every state a failure leaves
  // (with the item the dfn stopped on, when it stopped) must be one that a
  // failure of the returns leaves, and the other way round, but for a
  // failure inside the dfn on an item whose value the loop takes as a
  // number (no pocket made, nothing to fail).
  int between = 0, inside = 0;  // failures of the loop that left no dfn, or one
  for (const auto& line : lines) {
    SCOPED_TRACE(utf8_of(line));
    std::set<std::vector<std::string>> outcomes[2];
    for (int kept = 0; kept < 2; ++kept) {
      bool through = false;
      for (int k = 1; k <= 300 && !through; ++k) {
        auto got = failing_at(line, k, kept, through);
        if (through) continue;
        outcomes[kept].insert(got);
        if (kept) ++(depth_ == std::vector<std::string>{"0"} ? between : inside);
      }
      EXPECT_TRUE(through);
    }
    for (const auto& o : outcomes[1]) {
      EXPECT_TRUE(outcomes[0].count(o)) << "a state no return leaves";
    }
    for (const auto& o : outcomes[0]) {
      if (outcomes[1].count(o)) continue;
      EXPECT_NE(o.end(), std::find(o.begin(), o.end(), " {} ")) << "a return's state missed";
    }
  }
  EXPECT_GT(between, 0) << "no failure fell between items";
  EXPECT_GT(inside, 0) << "no failure fell inside a dfn";
}

// Lines whose items, results and ⍺ ⍵ the loop writes in place or gathers
// simple: the values and their types as the return after each item gives
// them, with ⍵ or ⍺ still held elsewhere (by the result) when the next item
// comes.
TEST_F(EachLoopTest, ValuesAndTypesAreThoseOfAReturnAfterEachItem) {
  const std::vector<std::u32string> lines = {
      U"{⍵ ⍵}¨1000000+⍳3", U"(1000+⍳3){⍺ ⍵}¨2000+⍳3", U"{⍵}¨1000 2000 40000 ¯40000 5 0 1",
      U"⎕DR¨{⍵}¨1000 2000 40000 ¯5", U"⎕DR {⍵}¨1000 2000", U"⎕DR {⍵}¨1000 2000 40000", U"⎕DR {⍵×2}¨1000 2000",
      U"⎕DR {⍵-⍵}¨1000 2000", U"{⍵+0.5}¨1000 2000", U"⎕DR {⍵=1001:0.5 ⋄ ⍵}¨1000+⍳3",
      U"{⍵=1002:'x' ⋄ ⍵}¨1000+⍳3", U"5{⍺+⍵}¨1000 2000", U"1000 2000{⍺+⍵}¨5", U"{G←⍵ ⋄ ⍵}¨1000 2000 ⋄ G",
      U"{⍵{⍺+⍵}¨1000 2000}¨3000 4000", U"⎕DR {⍵+2147483000}¨1000 2000", U"{⍵=1000001:'ab' ⋄ ⍵}¨1000000+⍳3",
      U"(1000000+⍳3){⍵=1:'ab' ⋄ ⍺}¨⍳3", U"{⍺-⍵}/1000000+⍳5", U"{⍺-⍵}⌿3 2⍴1000 ¯2000 3 40000 5 6",
      U"{⍺,⍵}/1000000+⍳4", U"{⍺ ⍵}/1000000+⍳4", U"⎕DR {⍺×⍵}/1000 2000 3", U"{⍵}/1000000+⍳3", U"{⍺}/1000000+⍳3",
      U"{⍵+1}¨0.5+⍳3", U"{⍵=1.5:'ab' ⋄ ⍵}¨0.5+⍳3", U"(0.5+⍳3){⍵=1:'ab' ⋄ ⍺}¨⍳3", U"{⍺-⍵}/0.25×⍳5",
      U"⎕DR {⍵}¨0.5 1.5", U"⎕DR {⍵=1.5:2 ⋄ ⍵}¨0.5 1.5 2.5", U"⎕DR {⍵=2000:0.5 ⋄ ⍵}¨1000 2000 3000",
      U"{⍵}¨0.5 1000 2.5", U"{⍺ ⍵}/0.5 1.5 2.5", U"{⍺+⍵}/3 2⍴1000000+⍳6", U"{⍺=1000003:'a' ⋄ ⍺+⍵}/3 2⍴1000000+⍳6",
      U"(1000000+⍳3)∘.{⍺ ⍵}2000000+⍳2", U"(0.5+⍳2)∘.{⍺ ⍵}1000+⍳2", U"(1000+⍳3)∘.{⍺=1001:'ab' ⋄ ⍺}⍳2",
      U"5∘.{⍺+⍵}1000 2000", U"1000 2000∘.{⍺+⍵}5", U"⎕DR (1000+⍳3)∘.{⍺×⍵}1000+⍳2",
      U"{⍺-⍵}\\1000000+⍳5", U"{⍺ ⍵}\\1000000+⍳3", U"{⍺-⍵}⍀3 2⍴1000000+⍳6", U"{⍺-⍵}\\0.5+⍳4",
      // ⍺ kept from item to item: a left argument of one item, a row of
      // the outer product.
      U"(⊂1000 2000){⍺,⍵}¨3000 4000", U"(1 1⍴7000){⍺-⍵}¨2 2⍴1000 2000 3000 4000", U"(⊂'ab'){⍺}¨1 2 3",
      U"(1000+⍳3)∘.{⍺-⍵}2000+⍳4", U"(2 2⍴1000+⍳4)∘.{⍺×⍵}1 2", U"(1000+⍳3)∘.{⍺}⍳2", U"(0.5+⍳2)∘.{⍺+⍵}1000+⍳3",
      // Int32 results whose values the loop takes as numbers: int32, int16
      // and int8 values after the first, a value outside int32 last.
      U"{⍵+1}¨1000000+⍳4", U"⎕DR {⍵×100}¨1000 2 300 4", U"{⍵×100}¨1000 2 300 4", U"{⍵-70000}¨1000+⍳3",
      U"+/{⍵×2}¨⍳1000", U"{⍵×1000}¨1000 2000 3000000", U"{⍵=3:⍵ ⋄ ⍵×70000}¨⍳4",
      // The same with the next ⍺ and ⍵ written in place, or not: both
      // sides int32, ⍺ of one item, small items among large ones, a
      // defaulted ⍺, an int16 argument, a last value past int32.
      U"(1000000+⍳5){⍺-⍵}¨2000000+⍳5", U"(1000000 5 2000000 ¯7){⍺+⍵}¨3000000+⍳4", U"(1000000+⍳4){⍺+⍵}¨7 3000000 8 9",
      U"5{⍺×⍵}¨1000000+⍳4", U"(⊂5){⍺×⍵}¨1000000+⍳4", U"{⍵+1}¨1000 5 2000 ¯7 3000", U"{⍺←7 ⋄ ⍺+⍵}¨1000000+⍳4",
      U"⎕DR {⍵+1}¨1000 2000 3000", U"{⍵×⍵}¨1000 2000 3000 100000", U"1000 2000{⍺+⍵}¨3000 4000",
      // The statement valued again item after item until a value is no
      // int16 or int32 number (int8, past int32) or an item is small.
      U"{⍵-1000000}¨3000000 2000000 1000005 1000001 999999 ¯5000000 7000000",
      U"{⍵×1000}¨1000 2000 3000000 4000 5000", U"{2147483000+⍵}¨1000 ¯1000 647 648 1000",
      U"{1000000+⍵⌈1000}¨5000 2000 ¯3 4000", U"{⍵+⍵-1}¨1000 2000 1 3000 ¯1073741824 ¯1073741825",
      U"{⍵×1000}¨1000 2000 3000 4000 3000000 5000 6000 7 8000 9000", U"⎕DR¨{⍵×3}¨1000 2000 3000 5 4000 50000 ¯3 6000",
      // Int16 values into an int16 result, until an int32 one widens it.
      U"⎕DR {⍵+1}¨1000 2000 3000 4000", U"{⍵×10}¨1000 2000 3000 4000 5000 6000", U"⎕DR {⍵×10}¨1000 2000 3000 4000 5000",
      U"{⍵-1000}¨1200 1300 ¯1000 1005 1400 ¯31000 ¯32000 1500", U"(1000+⍳4){⍺+⍵}¨2000+⍳4",
  };
  for (const auto& line : lines) {
    g_services.item_loop_step = nullptr;
    const auto want = shows({line});
    g_services.item_loop_step = saved_.item_loop_step;
    EXPECT_EQ(want, shows({line})) << utf8_of(line);
  }
}

TEST_F(EachLoopTest, MovingBlocksGiveTheSameResults) {
  const std::vector<std::u32string> lines = {
      U"{⍵+1000}¨A", U"A{⍺+⍵×1000}¨B", U"{⍵=1000003:2.5 ⋄ ⍵}¨A", U"{⍵=1000003:⍵ ⍵ ⋄ ⍵+1}¨A",
      U"5{x←⍺×⍵ ⋄ x+1}¨A", U"{⍵{⍺,⍵}¨⍵}¨C", U"{⍺←÷ ⋄ ⍺ ⍵}¨1 2 4", U"{⍺ ⍵}/A", U"{⍺-⍵}⌿2 3⍴A", U"A∘.{⍺-⍵}B",
      U"{⍺-⍵}\\A", U"A{⍺-⍵}¨B", U"{⍵+1}¨A", U"+/{⍵×2}¨A",
      U"{⍺+⍵}/3 2⍴A", U"{⍺=1000003:'a' ⋄ ⍺+⍵}/3 2⍴A", U"⎕DR {⍺÷⍵}/3 2⍴A",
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
