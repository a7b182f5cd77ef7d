// WS FULL at every allocation of a class operation in turn (fixing a
// class whose fields run initialisers). Each run must give the operation's
// own result or WS FULL, leave every count in the workspace right, and
// leave the class as it was before the operation or as it is after it,
// never half made.
#include <set>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

// The class's script (C); Log records destructor runs.
const std::u32string kSetup =
    U"s←':Class C' ':Field Public F←1 2 3' '∇make' ':Access Public' ':Implements Constructor' '∇'"
    U" ⋄ s,←'∇gone' ':Implements Destructor' '#.Log,←1' '∇'"
    U" ⋄ s,←':Property Keyed K' ':Access Public' '∇r←get a;i' 'i←⊃a.Indexers' 'r←F[i]' '∇'"
    U" ⋄ s,←'∇set a;i' 'i←⊃a.Indexers' 'F[i]←a.NewValue' '∇' ':EndProperty'"
    U" ⋄ s,←':Property P' ':Access Public' '∇r←get' 'r←F' '∇' '∇set a' 'F←a.NewValue' '∇' ':EndProperty' ':EndClass'"
    U" ⋄ Log←⍬";
// The same class fixed again: F without its initial value, a new field G,
// no properties.
const std::u32string kRefix =
    U"t←':Class C' ':Field Public F←0' ':Field Public G←7 8' '∇make' ':Access Public' ':Implements Constructor' '∇'"
    U" ⋄ t,←'∇gone' ':Implements Destructor' '#.Log,←1' '∇' ':EndClass'";

// A class including a plain namespace's function, and an instance.
const std::u32string kInclude =
    U"⎕FIX ':Namespace Tools' '∇r←Twice x' ':Access Public' 'r←2×x' '∇' ':EndNamespace'"
    U" ⋄ ⎕FIX ':Class K' ':Include Tools' ':EndClass' ⋄ k←⎕NEW K";

struct Step {
  std::vector<std::u32string> before;  // run first, in a clear workspace
  std::u32string op;                   // failing at each allocation in turn
  std::u32string check;                // what it left: one of `states`
  std::set<std::string> states;        // the check before and after the operation
};

const std::vector<Step> kSteps = {
    {{kSetup}, U"⎕FIX s", U"(⎕NC'C'),{0::'none' ⋄ (⎕NEW C).F}⍬", {"9 1 2 3", "0 none"}},
    // A failed ⎕NEW names nothing, lists nothing and is never destroyed.
    {{kSetup, U"⎕FIX s"}, U"c←⎕NEW C", U"(⎕NC'c'),(≢⎕INSTANCES C),≢Log", {"0 0 0", "9 1 0"}},
    {{kSetup, U"⎕FIX s", U"c←⎕NEW C"}, U"c.K[2]←9", U"c.F", {"1 2 3", "1 9 3"}},
    {{kSetup, U"⎕FIX s", U"c←⎕NEW C"}, U"c.P←7 8", U"c.F", {"1 2 3", "7 8"}},
    // A failed refix leaves the old class whole and its instance as it was.
    {{kSetup, kRefix, U"⎕FIX s", U"c←⎕NEW C", U"c.F←4 5"},
     U"⎕FIX t",
     U"c.F,({0::0 ⋄ c.G}⍬),(⎕NEW C).F",
     {"4 5 0 1 2 3", "4 5 7 8 0"}},
    // An included namespace fixed again: the class's instance runs the old
    // function or the new one, or (a name the new one lacks) none.
    {{kInclude},
     U"⎕FIX ':Namespace Tools' '∇r←Twice x' ':Access Public' 'r←3×x' '∇' ':EndNamespace'",
     U"(k.Twice 4),Tools.Twice 4",
     {"8 8", "12 12"}},
    {{kInclude}, U"⎕FIX ':Namespace Tools' '∇r←Half x' 'r←x÷2' '∇' ':EndNamespace'", U"{0::'none' ⋄ k.Twice 4}⍬", {"8", "none"}},
    // A function new to it: the class has it or not, and its instance alike.
    {{kInclude}, U"Tools.⎕FX 'r←Half x' ':Access Public' 'r←x÷2'", U"(K.⎕NC ⊂'Half'),k.⎕NC ⊂'Half'", {"0 0", "3.1 3.1"}},
};

constexpr int kMaxSteps = 3000;  // allocations failed in turn, at most

class ClassWsFullTest : public EngineLinesTest {
 protected:
  std::vector<std::string> shows(const std::u32string& line) {
    engine_lines_shown().clear();
    run({line});
    return engine_lines_shown();
  }
  void prepare(const Step& s) {
    ws_clear_init();
    for (const auto& l : s.before) shows(l);
  }
  std::string shown_once(const std::u32string& line) {
    std::vector<std::string> got = shows(line);
    return got.size() == 1 ? got[0] : "(" + std::to_string(got.size()) + " lines)";
  }
};

std::string utf8_of(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

TEST_F(ClassWsFullTest, AFailedAllocationLeavesTheClassesAsBeforeOrAsAfter) {
  for (const Step& s : kSteps) {
    SCOPED_TRACE(utf8_of(s.op));
    prepare(s);
    std::vector<std::string> want = shows(s.op);
    std::string first = shown_once(s.check);
    ASSERT_EQ(1u, s.states.count(first)) << "the operation itself left: " << first;
    bool through = false;
    int failed = 0;
    for (int k = 1; k <= kMaxSteps && !through; ++k) {
      SCOPED_TRACE("failing allocation " + std::to_string(k));
      prepare(s);
      g_debug_fail_after = k;
      std::vector<std::string> got;
      try {
        got = shows(s.op);
      } catch (const SysErrorTrap& e) {
        g_debug_fail_after = 0;
        FAIL() << "system error " << e.number;
      }
      through = g_debug_fail_after > 0;  // the operation needed fewer allocations
      g_debug_fail_after = 0;
      if (got != want) {
        ASSERT_EQ(std::vector<std::string>{"ERROR 1"}, got);
        ++failed;
      }
      shows(U"→");
      std::string left = shown_once(s.check);
      ASSERT_EQ(1u, s.states.count(left)) << "left: " << left;
    }
    EXPECT_TRUE(through) << "still failing after " << kMaxSteps << " allocations";
    EXPECT_GT(failed, 0) << "no allocation failed";
  }
}

}  // namespace
}  // namespace tv::test
