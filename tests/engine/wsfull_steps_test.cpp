// WS FULL at every allocation in turn: each line of a few representative
// scripts runs again and again, the 1st, 2nd, 3rd … of its allocations
// failing, until it runs through. Every run must show the line's own result
// or report WS FULL, leave the workspace consistent, and the lines after it
// (which read the variables set before it) must still show what they show.
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

// The first line sets the variables; every later line reads them only.
const std::vector<std::vector<std::u32string>> kScripts = {
    {U"A←⍳20 ⋄ B←'text' ⋄ C←(1 2)(3 4 5) ⋄ M←3 4⍴⍳12", U"A+1", U"+/A", U"×/⍬", U"⌽B", U"C,⊂B",
     U"2 3↑M", U"⍉M", U"M[2;]", U"+/¨C", U"A[3 1]"},
    {U"F←{⍺×⍵} ⋄ G←{⍵=0:0 ⋄ 1+∇⍵-1} ⋄ A←1 2 3", U"2 F A", U"G 5", U"{⍵+1}¨A", U"F/A", U"¯2 F/A",
     U"{0::'caught' ⋄ ÷⍵}0", U"(+/A)÷⍴A"},
    {U"⎕FX 'Z←DBL X' 'Z←X+X' ⋄ A←2 3", U"DBL A", U"DBL¨A", U"N←A ⋄ N[1]←7 ⋄ N", U"N←A ⋄ N[1 1]+←1 ⋄ N"},
};

constexpr int kMaxSteps = 400;  // allocations failed in turn, at most, per line

class WsFullStepsTest : public EngineLinesTest {
 protected:
  std::vector<std::string> shows(const std::u32string& line) {
    engine_lines_shown().clear();
    run({line});
    return engine_lines_shown();
  }
  // Lines before `upto` run in a clear workspace.
  void prepare(const std::vector<std::u32string>& script, size_t upto) {
    ws_clear_init();
    for (size_t j = 0; j < upto; ++j) shows(script[j]);
  }
};

std::string utf8_of(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

TEST_F(WsFullStepsTest, EveryFailedAllocationReportsWsFullAndTheSessionGoesOn) {
  const std::vector<std::string> ws_full{"ERROR 1"};
  for (const auto& script : kScripts) {
    std::vector<std::vector<std::string>> want;
    prepare(script, 0);
    for (const auto& l : script) want.push_back(shows(l));
    for (size_t i = 1; i < script.size(); ++i) {
      SCOPED_TRACE(utf8_of(script[i]));
      bool through = false;
      for (int k = 1; k <= kMaxSteps && !through; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        prepare(script, i);
        g_debug_fail_after = k;
        std::vector<std::string> got;
        try {
          got = shows(script[i]);
        } catch (const SysErrorTrap& e) {
          ADD_FAILURE() << "system error " << e.number;
          g_debug_fail_after = 0;
          return;
        }
        through = g_debug_fail_after > 0;  // the line needed fewer allocations
        g_debug_fail_after = 0;
        if (got != want[i] && got != ws_full) {
          ADD_FAILURE() << "shown: " << (got.empty() ? std::string("nothing") : got[0]);
          break;
        }
        // Leave what the failure suspended, then the next lines as before.
        shows(U"→");
        for (size_t j = i + 1; j < script.size(); ++j) EXPECT_EQ(want[j], shows(script[j])) << utf8_of(script[j]);
      }
      EXPECT_TRUE(through) << "still failing after " << kMaxSteps << " allocations";
    }
  }
}

}  // namespace
}  // namespace tv::test
