// Whole lines through the tokeniser and the engine: after each run the
// workspace must be consistent, with every count matching the references
// found (nothing leaked, nothing freed twice), also when every allocation
// moves every block.
#include <string>
#include <vector>

#include "support/engine_lines.h"

namespace tv::test {
namespace {

using LinesTest = EngineLinesTest;

const std::vector<std::u32string> kLines = {
    U"{⍵=0:1 ⋄ ⍵×∇⍵-1}5",
    U"Fac←{⍵≤1:1 ⋄ ⍵×∇⍵-1} ⋄ Fac 6",
    U"{⍵=0:⍵ ⋄ ∇⍵-1}1000",
    U"{A←⍵ ⋄ A×2}7",
    U"{⍺←10 ⋄ ⍺+⍵}1",
    U"{(⍵×2)+1}¨1 2 3",
    U"{{⍵×⍵}¨⍵}¨(1 2)(3 4)",
    U"Twice←{⍺⍺ ⍺⍺ ⍵} ⋄ (-Twice) 5",
    U"(0∘<) {(⍺⍺ ⍵)∧⍵⍵ ⍵} (<∘10) 5",
    U"⍎'1+2'",
    U"+/¨(1 2)(3 4 5)",
    U"+/[1]2 3⍴⍳6",
    U"{1+'a'}¨1 2",
    U"{1+'a'}0",
    U"{⍵+1}¨1 2",
    U"1+'a'",
    U"X Y←1 2 ⋄ X+Y",
    U"⎕FX 'Z←(F OP G) B' 'Z←(F B) G B' ⋄ - OP × ¨ 1 2",
    U"⎕FX 'Z←A (F TWICE) B' 'Z←A F A F B' ⋄ (+TWICE)/1 2 3",
    U"⎕FX 'Z←(F BAD) B' 'Z←F B÷0' ⋄ ÷BAD 0 1",
    U"{0::'caught' ⋄ ÷⍵}0",
    U"{5::'length' ⋄ 11::⎕EN ⋄ {÷⍵}⍵}0",
    U"S←{0::⍵ ⋄ ⍵=50:÷0 ⋄ S ⍵+1} ⋄ S 1",
    U"{0::÷0 ⋄ ÷⍵}0",
    U"Pow←{⍺=0:⍵ ⋄ (⍺-1)(⍺⍺ ∇∇)⍺⍺ ⍵} ⋄ 3 (×∘2) Pow 1",
    U"⎕FX 'Z←G X' 'F←{' '⍵+1' '}' 'Z←F X' ⋄ G 1",
    U"⎕FX 'D←{' 'A←⍵' 'A÷0' '}' ⋄ D 4",
    U"Map←{R←'map' ⋄ ⍺⍺¨⍵} ⋄ {R←10 ⋄ {R←R+⍵ ⋄ R} Map ⍳3}0",
};

TEST_F(LinesTest, LinesLeaveTheWorkspaceConsistent) {
  for (const auto& l : kLines) {
    SCOPED_TRACE(std::string(l.begin(), l.end()).size());
    run({l});
  }
}

// Found by fuzzing: an error in ⎕FX's argument, then a line whose string is
// not closed.
TEST_F(LinesTest, AnErrorAfterAFixLeavesTheSiSound) {
  run({U"⎕FX 'F X' 'X' !4.5", U" ''X+1'", U"1+1"});
}

// A dfn left suspended, seen from the session, resumed at a line, and left.
TEST_F(LinesTest, ASuspendedDfnIsResumedAndLeft) {
  run({U"⎕FX 'D←{' 'A←⍵' 'A÷B' '}'", U"D 4", U"⍵+A", U"B←2", U"→2", U"D 3", U"→0", U"D 1", U"→"});
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  run({U"D 4", U"⍵+A", U"→2", U"D 3", U"→0", U"E←{÷⍵}", U"E 0", U"→"});
  g_debug_flags = 0;
}

TEST_F(LinesTest, LinesUnderTheMovingBlockStress) {
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  for (const auto& l : kLines) {
    if (l.find(U"1000") != std::u32string::npos) continue;
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(l.data()), 0) + std::to_string(&l - kLines.data()));
    try {
      run({l});
    } catch (const SysErrorTrap& t) {
      ADD_FAILURE() << "system error " << t.number;
      ws_clear_init();
    }
  }
  g_debug_flags = 0;
}

}  // namespace
}  // namespace tv::test
