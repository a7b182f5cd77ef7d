// Whole lines through the tokeniser and the engine: after each run the
// workspace must be consistent, with every count matching the references
// found (nothing leaked, nothing freed twice), also when every allocation
// moves every block.
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "support/engine_lines.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

class LinesTest : public EngineLinesTest {
 protected:
  void run_table(bool moving);
};

// Each line with what it shows: display lines, "ERROR n" for a report.
struct Line {
  std::u32string text;
  std::vector<std::string> shown;
};

const std::vector<Line> kLines = {
    {U"{⍵=0:1 ⋄ ⍵×∇⍵-1}5", {"120"}},
    {U"Fac←{⍵≤1:1 ⋄ ⍵×∇⍵-1} ⋄ Fac 6", {"720"}},
    {U"{⍵=0:⍵ ⋄ ∇⍵-1}1000", {"0"}},
    {U"{A←⍵ ⋄ A×2}7", {"14"}},
    {U"{⍺←10 ⋄ ⍺+⍵}1", {"11"}},
    {U"{(⍵×2)+1}¨1 2 3", {"3 5 7"}},
    {U"{{⍵×⍵}¨⍵}¨(1 2)(3 4)", {" 1 4  9 16 "}},
    {U"Twice←{⍺⍺ ⍺⍺ ⍵} ⋄ (-Twice) 5", {"5"}},
    {U"(0∘<) {(⍺⍺ ⍵)∧⍵⍵ ⍵} (<∘10) 5", {"1"}},
    {U"⍎'1+2'", {"3"}},
    {U"+/¨(1 2)(3 4 5)", {"3 12"}},
    {U"+/[1]2 3⍴⍳6", {"5 7 9"}},
    {U"{1+'a'}¨1 2", {"ERROR 11"}},
    {U"{1+'a'}0", {"ERROR 11"}},
    {U"{⍵+1}¨1 2", {"2 3"}},
    {U"1+'a'", {"ERROR 11"}},
    {U"X Y←1 2 ⋄ X+Y", {"3"}},
    {U"⎕FX 'Z←(F OP G) B' 'Z←(F B) G B' ⋄ - OP × ¨ 1 2", {"OP", "¯1 ¯4"}},
    {U"⎕FX 'Z←A (F TWICE) B' 'Z←A F A F B' ⋄ (+TWICE)/1 2 3", {"TWICE", "9"}},
    {U"⎕FX 'Z←(F BAD) B' 'Z←F B÷0' ⋄ ÷BAD 0 1", {"BAD", "ERROR 11"}},
    {U"{0::'caught' ⋄ ÷⍵}0", {"caught"}},
    {U"{5::'length' ⋄ 11::⎕EN ⋄ {÷⍵}⍵}0", {"11"}},
    {U"S←{0::⍵ ⋄ ⍵=50:÷0 ⋄ S ⍵+1} ⋄ S 1", {"50"}},
    {U"{0::÷0 ⋄ ÷⍵}0", {"ERROR 11"}},
    {U"Pow←{⍺=0:⍵ ⋄ (⍺-1)(⍺⍺ ∇∇)⍺⍺ ⍵} ⋄ 3 (×∘2) Pow 1", {"8"}},
    {U"⎕FX 'Z←G X' 'F←{' '⍵+1' '}' 'Z←F X' ⋄ G 1", {"G", "2"}},
    {U"⎕FX 'D←{' 'A←⍵' 'A÷0' '}' ⋄ D 4", {"D", "ERROR 11"}},
    {U"Map←{R←'map' ⋄ ⍺⍺¨⍵} ⋄ {R←10 ⋄ {R←R+⍵ ⋄ R} Map ⍳3}0", {"ERROR 11"}},
    // Records of finished calls serve later calls only of the same dfn.
    {U"f←{⍵+1} ⋄ g←{⍵×10} ⋄ (f 1),(g 2),(f 3),{⍵-1}4", {"2 20 4 3"}},
    {U"Op←{⍺⍺ ⍵} ⋄ (-Op 1),(÷Op 4),(-Op 2)", {"¯1 0.25 ¯2"}},
    {U"2 {⍺+⍵}¨ {⍵×⍵}¨ 1 2 3", {"3 6 11"}},
    {U"{⍵=0:0 ⋄ 1+∇⍵-1}100", {"100"}},
    {U"{⍵=3:÷0 ⋄ ⍵}¨⍳5", {"ERROR 11"}},
    {U"{⍵+1}¨⍳3", {"2 3 4"}},
    // Assignments that replace values shared with other names, and names
    // erased and assigned again (the target symbol's counts).
    {U"A←1 2 ⋄ A←A,3 ⋄ B←A ⋄ A←0 ⋄ B,A", {"1 2 3 0"}},
    {U"Q←5 ⋄ Q←⎕EX 'Q' ⋄ Q←Q+1 ⋄ Q", {"2"}},
};


// Every line shows its values and leaves every count consistent; the same
// again when every allocation moves every block.
void LinesTest::run_table(bool moving) {
  for (const auto& l : kLines) {
    if (moving && l.text.find(U"1000") != std::u32string::npos) continue;
    std::string text;
    for (char32_t c : l.text) utf8_append(text, c);
    SCOPED_TRACE(text);
    g_debug_flags = moving ? 0x20 : 0;
    g_debug_countdown = 0;
    engine_lines_shown().clear();
    try {
      run({l.text});
    } catch (const SysErrorTrap& e) {
      ADD_FAILURE() << "system error " << e.number;
      ws_clear_init();
    }
    g_debug_flags = 0;
    EXPECT_EQ(l.shown, engine_lines_shown());
  }
}

TEST_F(LinesTest, LinesShowTheirValuesAndLeaveTheWorkspaceConsistent) { run_table(false); }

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

TEST_F(LinesTest, LinesUnderTheMovingBlockStress) { run_table(true); }

// A function that runs without suspension (as an image may mark one) is not
// left suspended by an error inside it: its caller is. The error path knows
// when no such function is on the SI and then does not look for one; a call
// of one after that, however deep, is seen again.
TEST_F(LinesTest, AnErrorInAFunctionWithoutSuspensionSuspendsItsCaller) {
  run({U"⎕FX 'r←inner' 'r←÷0'", U"⎕FX 'r←mid' 'r←inner'", U"⎕FX 'r←deep n' ':If n=0' 'r←mid' ':Else' 'r←deep n-1' ':EndIf'"});
  Ref fn = W(symtab_lookup_utf16(u"inner", symbol_find_only), 5);
  ASSERT_TRUE(is_pocket_ref(fn));
  W(fn, 2) |= 1u << 20;
  engine_lines_shown().clear();
  run({U"÷0", U"deep 50", U"⊃⎕SI", U"⍴⎕SI", U"→"});
  EXPECT_EQ((std::vector<std::string>{"ERROR 11", "ERROR 11", "mid", "52"}), engine_lines_shown());
}

// A finished dfn call leaves its record for the next call, a closed
// parenthesis or bracket its frame for the next one (sixteen at most, the
// line of 20 parentheses goes past that): while they are kept their counts
// are exact, and the prompt lets them go.
TEST_F(LinesTest, KeptDfnRecordsAndCallFramesAreCountedAndGoAtThePrompt) {
  static int kept, kept_frames;
  kept = kept_frames = 0;
  g_services.show_value = [] {
    engine_lines_show_value();
    kept += sysw(SW_DFN_SPARES) != 0;
    kept_frames += sysw(SW_CALL_SPARE) != 0;
    EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
  };
  run({U"F←{⍵≤1:⍵ ⋄ (∇⍵-1)+∇⍵-2} ⋄ F 10 ⋄ +/{⍵×2}¨⍳40 ⋄ ⊢⎕EX 'F'", U"1",
       U"((((((((((((((((((((1+2)×3)-4)+5))))))))))))))))),(2 3 4)[1+(⍳2)]"});
  EXPECT_EQ(3, kept);
  EXPECT_EQ(4, kept_frames);  // not at the line "1": the prompt let them go
  EXPECT_EQ(0u, sysw(SW_DFN_SPARES));
  EXPECT_EQ(0u, sysw(SW_CALL_SPARE));
  EXPECT_EQ((std::vector<std::string>{"55", "1640", "1", "1", "10 3 4"}), engine_lines_shown());
}
// The words of the kept records and frames can come from a workspace image;
// a damaged one may name a block of another kind. Such a block is never
// taken, written or read past as a record or a frame.
TEST_F(LinesTest, KeptWordsNamingAnotherBlockAreLeftAlone) {
  static Ref planted;
  planted = 0;
  g_services.show_value = [] {
    engine_lines_show_value();
    if (planted) return;
    planted = pocket_alloc(ET_INT32, 0, 1);
    pocket_data_as<int32_t>(planted)[0] = 1234;
    pocket_ref(planted);  // one count for each word
    release_word(SYSBLOCK + 4 * SW_DFN_SPARES);
    release_word(SYSBLOCK + 4 * SW_CALL_SPARE);
    sysw(SW_DFN_SPARES) = planted;
    sysw(SW_CALL_SPARE) = planted;
  };
  run({U"0 ⋄ F←{⍵≤1:⍵ ⋄ (∇⍵-1)+∇⍵-2} ⋄ F 12 ⋄ {⍵+1}¨⍳5 ⋄ ((1+2)×3)"});
  EXPECT_EQ((std::vector<std::string>{"0", "144", "2 3 4 5 6", "9"}), engine_lines_shown());
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

}  // namespace
}  // namespace tv::test
