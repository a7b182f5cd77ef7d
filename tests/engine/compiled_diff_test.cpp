// Dfns compiled to bytecode give what the interpreter gives: the same
// values and types, the same errors reported at the same place, the same
// ⎕EN, ⎕DM and stack; also while every allocation moves every block. Each
// table runs with compilation off, on, and on with moving blocks.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "engine/execbc.h"
#include "engine/dfn.h"
#include "fndef/bytecode.h"
#include "fndef/compile.h"
#include "ws/pocket.h"
#include "ws/symtab.h"
#include "sysfn/sysvars.h"
#include "ws/roots.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

class CompiledDiffTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    bc_forget_skips();  // a damaged vector's run may leave some
    g_services.report_error = [](int en, bool) {
      engine_lines_shown().push_back("ERROR " + std::to_string(en) + " at " + std::to_string(g_eng.error_pos));
    };
  }
  std::vector<std::string> shown(std::vector<std::u32string> lines, bool compiled, bool moving) {
    // Dfns are compiled as they are made (option 4), defined functions as
    // ⎕FX fixes them (option 1).
    lines.insert(lines.begin(), compiled ? U"⍬⍴400⌶5" : U"⍬⍴400⌶0");
    bool dummy = true;
    std::vector<std::string> out = shown_with({&dummy}, lines, true, moving);
    out.erase(out.begin());  // the old option value differs from run to run
    return out;
  }
  // Each case's value, its types and shape, ⎕EN ⎕DM and the stack, after
  // the lines given.
  static std::vector<std::u32string> outcomes(std::vector<std::u32string> lines,
                                              std::initializer_list<const char32_t*> cases) {
    for (const std::u32string c : cases)
      lines.insert(lines.end(), {U"z←" + c, U"z (⎕DR¨z) (⍴z)", U"⎕EN ⎕DM", U"⎕LC", U"→"});
    return lines;
  }
  // Runs the lines three ways; the calls run compiled must reach `floor`.
  void same_all_ways(const std::vector<std::u32string>& lines, uint64_t floor) {
    const std::vector<std::string> slow = shown(lines, false, false);
    const uint64_t before = g_bc_calls;
    EXPECT_EQ(slow, shown(lines, true, false));
    EXPECT_GE(g_bc_calls - before, floor);
    EXPECT_EQ(slow, shown(lines, true, true));
  }
};

TEST_F(CompiledDiffTest, ValuesTypesAndErrors) {
  same_all_ways(with_outcome({
                    // integer edges, floats, overflow to DOMAIN ERROR
                    U"{⍵+1}2147483647", U"{⍵-1}¯2147483648", U"{⍵×⍵}46341", U"{⍵×⍵}1E200", U"{⍵÷0}1",
                    U"{⍵÷0}0", U"{-⍵}¯2147483648", U"{⌊⍵}2.5", U"{|⍵}¯3", U"{*⍵}1000", U"{⍟⍵}0", U"{!⍵}5",
                    U"{○⍵}1", U"{⍵*0.5}¯1", U"{~⍵}2", U"{~⍵}1 0",
                    // vectors, characters, mixed and nested arguments, length and rank
                    U"{⍵+1}1 2 3", U"{⍺+⍵}/1 2 3", U"1 2{⍺+⍵}1 2 3", U"(2 2⍴1){⍺×⍵}1 2", U"{⍵='a'}'abc'",
                    U"{⍵+1}'a'", U"{⍵+1}(1 2)(3 4)", U"{⍵+⍵}⍬", U"{⍵+⍬}1", U"{⍵+0 1}2",
                    // ⍺ absent or present, locals, parentheses, guards
                    U"{⍺+⍵}3", U"5{⍺-⍵}3", U"{x←⍵×2 ⋄ x+1}4", U"{x←⍵ ⋄ x←x+1 ⋄ x×x}3", U"{(⍵+1)×⍵-2}5",
                    U"{1+y←⍵×2}3", U"{⍵>0:1 ⋄ ⍵<0:¯1 ⋄ 0}¨¯2 0 2", U"{⍵:1 ⋄ 0}2", U"{⍵:1 ⋄ 0}0.5",
                    U"{⍵:1 ⋄ 0}1 1", U"{x←⍵ ⋄ x>1:x ⋄ y←x+1 ⋄ y}¨0 5", U"{⍵:÷0 ⋄ 1}1", U"{(⍵=0):'z' ⋄ ⍵}0",
                    U"3{⍺>⍵:⍺-⍵ ⋄ ⍵-⍺}5", U"{⍵+1}¨⍳5", U"{⍵×2}¨1 2 'a'",
                    // under other settings
                    U"{⎕CT←0 ⋄ 1}0", U"{⍵=1}1.00000000000001", U"{⍵+0.1}0.2",
                }),
                30);
}

// Strands of values: names (one item each), constants (a vector constant
// joins as its items), values in parentheses and indexed, ⍺ absent, and
// strands as a function's arguments.
// The lines the compiler refuses, told without compiling the function.
TEST_F(CompiledDiffTest, RefusedLinesAreToldWithoutCompiling) {
  run({U"⎕FX 'r←g x' 'r←x+1' 'r←⍎''2''' 'r←r+⍎''1'''", U"⎕FX 'r←h x' 'r←x+1'", U"d←{⍵+1}"});
  std::vector<CompileRefusal> g = function_refusals(U"g");
  ASSERT_EQ(2u, g.size());
  EXPECT_EQ(2u, g[0].line);
  EXPECT_EQ(3u, g[1].line);
  EXPECT_EQ(U"Execute", g[0].text) << "why";
  for (const char32_t* name : {U"h", U"d"}) {
    EXPECT_TRUE(function_refusals(name).empty()) << "the compiler takes it";
    EXPECT_FALSE(function_compiled(name)) << "asking compiled nothing";
  }
  EXPECT_TRUE(function_refusals(U"nosuch").empty());
  EXPECT_TRUE(function_refusals(U"r").empty());
}

TEST_F(CompiledDiffTest, ValueStrands) {
  same_all_ways(with_outcome({
                    U"{⍵ 1}2", U"{a←⍵ ⋄ a 2 3(a+1)}1 2", U"{⍺ ⍵}3", U"1{⍺ ⍵}2", U"{'ab' ⍵}1", U"{(⍵ 1)+1}2",
                    U"{x←1 2 ⋄ x[1] x}0", U"{⍬ ⍵}1", U"{1 2 3+⍵ ⍵}1", U"{(1 2)(3 4)}0", U"{⍵ ⍵ ⍵}'a'",
                    U"{1 2 ⍵ 3 4}5", U"{⍵ ⍵=⍵ 1}1", U"{(a b)←⍵ ⍵ ⋄ a b}7", U"{⍵ 1.5 ¯2}2147483647",
                }),
                10);
}

// ⊣ and ⊢ apply nothing: the value kept, the other argument still worked
// out (its assignments made, its errors met).
TEST_F(CompiledDiffTest, TacksKeepAnArgument) {
  same_all_ways(with_outcome({
                    U"{⊢⍵}3", U"{⊣⍵}'ab'", U"1{⍺⊣⍵}2", U"1{⍺⊢⍵}2", U"{x←⍵ ⋄ (x←x+1)⊢x×2}5", U"{x←⍵ ⋄ x⊣x←x+1}5",
                    U"{+⊢⍵-1}4", U"{1 2⊢⍵ 3}4", U"{(÷⍵)⊢1}0", U"{⊢x←⍵}6", U"{2×⍵⊣⍵÷0}1", U"{⊢⍳⍵}3",
                }),
                9);
  for (const char32_t* f : {U"t←{⊢⍵}", U"t←{⍺⊣⍵+1}"}) {
    engine_lines_shown().clear();
    run({f, U"⍴2(400⌶)'t'"});
    EXPECT_EQ("0 4", engine_lines_shown().back()) << std::u32string(f).size();
  }
}

// A dfn that ends on an assignment returns that value, shy: the session
// shows it only where a function or parenthesis takes it.
TEST_F(CompiledDiffTest, ALastAssignmentIsTheShyResult) {
  same_all_ways({U"f←{x←⍵×2}", U"f 3", U"⊢f 3", U"1+f 3", U"(f 3)", U"z←f 4", U"z", U"{x←⍵ ⋄ y←x+1}3",
                 U"{x←⍵ ⋄ x+←1}3", U"⊢{x←⍵ ⋄ x+←1}3", U"⊢{x←⍵ ⋄ x[1]←9}1 2", U"⊢{(a b)←⍵}1 2", U"2{x←⍺+⍵}3",
                 U"⊢2{x←⍺+⍵}3", U"⊢{⍺←1 ⋄ x←⍺+⍵}2", U"{x←⍵ ⋄ ⍵=0:1}0", U"{x←⍵ ⋄ ⍵=0:1}1", U"{x←⍵ ⋄ x←÷x}0",
                 U"⎕EN", U"→", U"⊢{x←⍵ ⋄ ⋄ }5", U"g←{x←⍵ ⋄ f x}", U"g 5", U"⊢g 5", U"{(f ⍵)}2",
                 U"{⍵>3:∇⍵-1 ⋄ x←⍵}9", U"{⍵>3:(∇⍵-1) ⋄ x←⍵}9", U"{⍵>3:1+∇⍵-1 ⋄ x←⍵}9"},
                8);
}

TEST_F(CompiledDiffTest, ErrorsInNamedDfnsLeaveTheSameStack) {
  same_all_ways({U"g←{z←⍵×⍵ ⋄ z+1}", U"g 1E200", U"⎕DM", U"⎕LC", U"→", U"k←{⍺+⍵} ⋄ m←{1 k ⍵}", U"m 'a'", U"⎕DM",
                 U"⎕LC", U"→", U"h←{⍵-1:1 ⋄ 0}", U"h 3", U"⎕DM", U"⎕LC", U"→", U"n←{⍺÷⍵}", U"n 0", U"⎕DM",
                 U"→", U"1 n 0", U"⎕DM", U"→", U"x←5", U"s←{x←⍵ ⋄ x+1}", U"s 7", U"x", U"q←{⍵<1:÷⍵ ⋄ ⍵+1}",
                 U"q¨3 2 0", U"⎕DM", U"→"},
                2);
}

// ∇ runs compiled in the same run: recursion to a depth, in tail position
// (no depth), dyadic, with an error deep down (the whole call is then
// interpreted and reports what the interpreter reports), and deeper than
// the executor keeps (interpreted).
TEST_F(CompiledDiffTest, RecursiveDfns) {
  same_all_ways(with_outcome({
                    U"{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}12", U"{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}2.5", U"{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}¨⍳8",
                    U"{⍵=0:0 ⋄ ∇⍵-1}300", U"{⍵=0:÷0 ⋄ ∇⍵-1}5", U"{⍵=0:÷0 ⋄ ∇⍵-1}2000", U"{⍵=0:'a'+1 ⋄ 1+∇⍵-1}20",
                    U"3{⍺=0:⍵ ⋄ (⍺-1)∇⍵+1}4", U"{⍺=0:⍵ ⋄ (⍺-1)∇⍵+1}4", U"{x←⍵ ⋄ ⍵=0:x ⋄ x+∇⍵-1}10",
                    U"{⍵=0:0 ⋄ 1+∇⍵-1}110", U"{⍵≤0:⍵ ⋄ ∇⍵-1 2}3", U"{⍵=0:0 ⋄ ∇ ⍵-1}'a'",
                }),
                12);
  // Each call of this one takes some 75 cells: 150 deep are more than
  // the executor keeps.
  std::u32string wide = U"wide←{⍵=0:0 ⋄ 1+∇⍵-1+0×";
  for (int k = 0; k < 70; ++k) wide += U"⍵+";
  same_all_ways({wide + U"⍵}", U"wide 150", U"wide 20", U"fib←{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}", U"fib 15", U"fib 'a'", U"⎕DM", U"⎕LC", U"→",
                 U"d←{⍵=0:÷0 ⋄ ∇⍵-1}", U"d 3", U"⎕DM", U"⎕LC", U"→"},
                1);
}

// ∇'s argument and result held as numbers between the calls: Boolean,
// small, int16, int32 and float values, an overflow, values read by
// steps that need them as arrays (shape, strands, indexing), a result
// used twice, an error deep down, and the result handed out of the run;
// a sum of returned values that turns float, a result returned through
// the run loop to a caller whose call the steps made, a returned value
// assigned and used at once.
TEST_F(CompiledDiffTest, NumbersPassedAndReturnedByRecursion) {
  std::vector<std::u32string> lines{U"1÷0", U"→"};
  for (const std::u32string c : {
           U"{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}16", U"{⍵:0 ⋄ ∇⍵=0}0", U"{⍵<100:⍵ ⋄ ∇⍵-200}40000",
           U"{⍵<¯32768:⍵ ⋄ ∇⍵-9000}1000", U"{⍵>2147483640:⍵ ⋄ ∇⍵+7}2147483600", U"{⍵<0:⍵ ⋄ ∇⍵-0.75}3",
           U"{⍵<1:⍵ ⋄ x←∇⍵-1 ⋄ x+x+1}5", U"{⍵≤0:⍵ ⋄ r←∇⍵-1 ⋄ (⍴r) r}3", U"{⍵<1:1 ⋄ (10 20 30)[∇⍵-1]}3",
           U"{⍵<1:⍵ ⍵ ⋄ ∇⍵-1}300", U"{⍵<0:'a'+⍵ ⋄ ∇⍵-1}3", U"{⍵<2:⍵ ⋄ (∇⍵-1)×∇⍵-2}20",
           U"{⍵<2:⍵×0.5 ⋄ (∇⍵-1)+∇⍵-2}12", U"{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}¨0 1 10.5",
           U"{⍵<2:⍵×1e9 ⋄ (∇⍵-1)+∇⍵-2}6", U"{⍵<1:⍵ ⍵ ⋄ x←∇⍵-1 ⋄ x}3", U"{⍵<1:⍵ ⋄ 1+x←∇⍵-1}9",
           U"{⍵<1:⍵ ⋄ x←⍵-1 ⋄ y←∇x ⋄ x+y}9", U"{⍵<1:⍵ ⋄ x←∇⍵-1 ⋄ y←⍵-1 ⋄ (∇y)+x}7",
           U"{⍵<2:,⍵ ⋄ (∇⍵-1)+∇⍵-2}7"}) {
    lines.push_back(U"z←" + c);
    lines.push_back(U"z (⎕DR¨z) (⍴z)");
    lines.push_back(U"⎕EN ⎕DM");
    lines.push_back(U"→");
  }
  same_all_ways(lines, 12);
}

// ∇ in last place taking the caller's place with numbers for arguments:
// a default ⍺, a sum that turns float, a local array let go at each call,
// tail calls under a call that is not in last place, float and vector
// arguments, an error at the end.
TEST_F(CompiledDiffTest, TailCallsOfNumbers) {
  same_all_ways(outcomes({U"1÷0", U"→"},
                         {U"{⍺←0 ⋄ ⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}1000", U"2147483000{⍺←0 ⋄ ⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}1000",
                          U"{⍺←0 ⋄ v←⍳⍵ ⋄ ⍵=0:⍺,⍴v ⋄ (⍺+⍵)∇⍵-1}50", U"{⍺←0 ⋄ ⍵=0:⍺ ⋄ ⍵=5:1+0∇⍵-1 ⋄ (⍺+⍵)∇⍵-1}10",
                          U"{⍺←0 ⋄ ⍵≤0:⍺ ⋄ (⍺+⍵)∇⍵-0.5}6", U"{⍺←0 ⋄ ⍵≤0:⍺ ⋄ (⍺+⍵)∇⍵-1}2.5",
                          U"{⍺←0 ⋄ ⍵=0:⍺÷0 ⋄ (⍺+⍵)∇⍵-1}5", U"{⍺←0 ⋄ ⍵=0:⍺ ⋄ (⍺,⍵)∇⍵-1}4",
                          U"{⍺←0 ⋄ ⍵=0:⍺ ⋄ (⍺×⍵)∇⍵-1}40", U"{⍵≤0:⍵ ⋄ ∇⍵-0.5}3", U"{⍺←1 ⋄ ⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}¨3 4.5 0"}),
                8);
}

// ∇ calls of one dfn between calls of another compiled dfn that recurses
// too (frames of both kinds interleaved), an error under both, and a
// name read where the running dfn is its own caller.
TEST_F(CompiledDiffTest, SelfCallsBetweenOtherCalls) {
  same_all_ways(outcomes({U"1÷0", U"→", U"h←{⍵<1:0 ⋄ 1+∇⍵-1}", U"e←{⍵<1:'a'+⍵ ⋄ ∇⍵-1}"},
                         {U"{⍵<1:0 ⋄ (h ⍵)+∇⍵-1}6", U"{⍵<1:h 3 ⋄ x←∇⍵-1 ⋄ x+h ⍵}5", U"{⍵<2:⍵ ⋄ (∇⍵-1)+h ∇⍵-2}9",
                          U"{⍵<1:e 2 ⋄ (h ⍵)+∇⍵-1}4", U"{⍵<1:0 ⋄ (∇⍵-1)+e ⍵}3", U"{⍵<1:0 ⋄ (h ⍵)+∇⍵-1}¨2 3.5 40"}),
                4);
}

// Bracket indexing of locals, arguments, constants and values in
// parentheses, nested, under ⎕IO 0, and out of range, of the wrong rank or
// with indices that are no integers.
TEST_F(CompiledDiffTest, Indexing) {
  same_all_ways(with_outcome({
                    U"{v←⍵×2 ⋄ v[2]+v[⍴v]}1 2 3", U"{(⍵+1)[⍵]}3 1 2", U"{(⍵+1)[⍵]}5", U"{'abc'[⍵]}2 3",
                    U"{⍵[⍵[1]]}2 3", U"{⍵[2 2⍴1]}4 5", U"{⍵[1]}2 2⍴⍳4", U"{⍵[1.5]}4 5", U"{⍵[0]}4 5",
                    U"{⍵['a']}4 5", U"{⍵[1]}(1 2)(3 4)", U"{⍵[2]}⊂1 2", U"{⎕IO←0 ⋄ 1}0", U"{⍵[0]}4 5",
                    U"{⍵[1]=0:⍵[2] ⋄ ∇(⍵[1]-1),⍵[2]+1}3 0",
                }),
                6);
  same_all_ways({U"⎕FX 'r←k v;i' 'r←0' ':For i :In ⍳⍴v' 'r←r+v[i]' ':EndFor'", U"k 10 20 30", U"k 'ab'",
                 U"⎕DM", U"⎕LC", U"→", U"⎕IO←0", U"k 10 20 30", U"⎕IO←1"},
                2);
}

// Defined functions: header locals, labels, → to labels and computed,
// :If :Else :While :Repeat :Until :For :Return, assignments inside
// expressions; called right, wrongly and with values that fail in the
// middle of a loop (the report, ⎕LC and the stack are the interpreter's).
TEST_F(CompiledDiffTest, DefinedFunctions) {
  std::vector<std::u32string> lines{
      U"1÷0", U"→",
      U"⎕FX 'r←sum n;i' 'r←0 ⋄ i←1' 'l:r←r+i' '→l×⍳n≥i←i+1'",
      U"⎕FX 'r←fs v;i' 'r←0' ':For i :In v' 'r←r+i' ':EndFor'",
      U"⎕FX 'r←a wh b' 'r←0' ':While b>0' ':If 2|b' 'r←r+a' ':Else' 'r←r-1' ':EndIf' 'b←b-1' ':EndWhile'",
      U"⎕FX 'r←rp n' 'r←0' ':Repeat' 'r←r+1' ':Until r≥n'",
      U"⎕FX 'r←br n' '→neg×⍳n<0' 'r←''pos'' ⋄ →0' 'neg:r←''neg'''",
      U"⎕FX 'r←go n' '→n' 'r←1' 'r←2' 'r←3'",
      U"⎕FX 'r←nr n' '→0'",
      U"⎕FX 'r←ret n' 'r←n' ':If n>0' ':Return' ':End' 'r←-n'",
      U"⎕FX 'r←nest n;i;j' 'r←0' ':For i :In ⍳n' ':For j :In ⍳i' 'r←r+i×j' ':EndFor' ':EndFor'",
      U"⎕FX 'r←forever n' 'r←n' ':While 1' 'r←r+1' ':If r>n+5' ':Return' ':EndIf' ':EndWhile'",
      U"⎕FX 'r←glob n' 'r←n+gg'",
      U"gg←10",
      U"⎕PP←17",
  };
  const std::vector<std::u32string> calls{
      U"sum 10", U"sum 0", U"sum 2.5", U"sum 'a'", U"sum 1 2", U"fs ⍳10", U"fs ⍬", U"fs 2 2⍴⍳4", U"fs (1 2)(3 4)",
      U"fs 'ab'", U"fs 1 'a' 2", U"3 wh 5", U"3 wh 0", U"'a' wh 3", U"wh 3", U"1 fs 2", U"rp 5", U"rp 0",
      U"rp 1.5", U"rp 1 2", U"br 3", U"br ¯3", U"go 2", U"go 4", U"go 0", U"go ¯1", U"go 2.5", U"go 'a'",
      U"go 3 2", U"go ⍬", U"nr 1", U"ret 3", U"ret ¯3", U"nest 4", U"nest 0", U"forever 2", U"glob 1"};
  for (const std::u32string& c : calls) {
    lines.push_back(U"z←" + c);
    lines.push_back(U"z (⎕DR z) (⍴z)");
    lines.push_back(U"⎕EN ⎕DM");
    lines.push_back(U"⎕LC");
    lines.push_back(U"→");
    lines.push_back(U"z←⍬");
  }
  same_all_ways(lines, 15);
}

// Niladic defined functions compile and run inside compiled calls (where
// the interpreter calls one, it runs interpreted): results, errors in them
// and the stack the same as interpreted.
TEST_F(CompiledDiffTest, NiladicFunctions) {
  std::vector<std::u32string> lines{U"⎕FX 'r←g' 'r←42'", U"⎕FX 'r←c' 'r←⍳3'", U"⎕FX 'r←e' 'r←÷0'",
                                    U"⎕FX 'r←f n' 'r←n+g×2'", U"⎕FX 'r←u n' 'r←n+e'", U"⎕FX 'r←w n' 'r←c[n],g'",
                                    U"h←{⍵,c+g}"};
  const std::vector<std::u32string> out = with_outcome({U"f 1", U"g", U"h 2", U"h¨1 2", U"u 1", U"w 2", U"w 4"});
  lines.insert(lines.end(), out.begin(), out.end());
  same_all_ways(lines, 3);
  run({U"⍬⍴400⌶0", U"2(400⌶)'g'", U"⍴2(400⌶)'f'"});
  EXPECT_EQ("0 4", engine_lines_shown().back());
}

// A name a compiled function calls as a function that holds a value, or
// nothing, when the call comes: SYNTAX ERROR (message 432) where the
// compiled function was called (a compiled caller of it suspended there);
// holding a function again, it runs.
TEST_F(CompiledDiffTest, ChangedNameclassOfACalledName) {
  run({U"⍬⍴400⌶1", U"⎕FX 'r←t n' 'r←n+1'", U"⎕FX 'r←k n' 'r←n×t n'", U"⎕FX 'r←o n' 'r←1+k n'", U"o 3",
       U"⎕EX 't'", U"t←5"});
  ASSERT_EQ("13", engine_lines_shown().back());
  engine_lines_shown().clear();
  run({U"k 3", U"⎕EN", U"⎕EX 't'", U"k 3", U"⎕EN", U"o 3", U"⎕LC", U"→", U"⎕FX 'r←t n' 'r←n+2'", U"o 3",
       U"⍬⍴400⌶0"});
  const std::vector<std::string> expect{"ERROR 2 at 33", "2", "ERROR 2 at 33", "2", "ERROR 2 at 31", "1", "t", "16"};
  EXPECT_EQ(expect, std::vector<std::string>(engine_lines_shown().begin(), engine_lines_shown().end() - 1));
}

// Steps that update a local's scalar where it stands (r←r+i, a :For
// item, →label×⍳condition): a value another name or array also holds keeps
// its own, sums pass from int16 to int32 to float64 and to zero, and a
// label's branch follows ⎕IO and conditions that are no Boolean.
TEST_F(CompiledDiffTest, ScalarStepsInPlace) {
  std::vector<std::u32string> lines{
      U"1÷0", U"→",
      U"⎕FX 'r←sum n;i' 'r←0 ⋄ i←1' 'l:r←r+i' '→l×⍳n≥i←i+1'",
      U"⎕FX 'r←big n;i' 'r←2147483000 ⋄ i←1' 'l:r←r+i' '→l×⍳n≥i←i+1'",
      U"⎕FX 'r←fs v;i' 'r←0' ':For i :In v' 'r←r+i' ':EndFor'",
      U"⎕FX 'r←alias n;i;a' 'r←1000 ⋄ a←r' ':For i :In ⍳n' 'r←r+i' ':EndFor' 'r←r,a'",
      U"⎕FX 'r←held v;i' 'r←⍬' ':For i :In v' 'r←r,⊂(⊂''x''),i' ':EndFor'",
      U"⎕FX 'r←snap n;i;s' 'r←30000 ⋄ s←⍬' ':For i :In ⍳n' 's←s,⊂(⊂''x''),r' 'r←r+i×1000' ':EndFor' 'r←s,r'",
      U"⎕FX 'r←inc n' 'r←n' ':While r<n+3' 'r←r+1' ':EndWhile' 'r←r,n'",
      U"⎕FX 'r←real n;i' 'r←0.5' ':For i :In ⍳n' 'r←r+i×0.25' 'r←r-1.5' ':EndFor'",
      U"⎕FX 'r←down n' 'r←1.5' ':While r>¯1' 'r←r-0.5' ':EndWhile'",
      U"⎕FX 'r←cnt n;i' 'r←0 ⋄ i←0' 'l:r←r+1 ⋄ i←i+1' '→l×⍳n×i<3'",
      U"⎕FX 'r←cmp n;i' 'r←0 ⋄ i←30000' ':While i<n' 'i←i+1000 ⋄ r←r+i>40000' ':EndWhile' 'r←r,i'",
      U"⎕FX 'r←mix v;i;s' 's←0 ⋄ r←⍬' ':For i :In v' 's←s+i' 'r←r,(s÷2),i×0.5' ':EndFor'",
      U"⎕PP←17",
  };
  const std::vector<std::u32string> calls{
      U"sum 300", U"big 100", U"⎕IO←0 ⋄ sum 10", U"fs 300 40000 ¯5 300 2147483647 1", U"fs 1000 2000 ¯30000",
      U"alias 300", U"held 1000 70000 ¯200", U"snap 4", U"x←40000 ⋄ (inc x),x", U"x←32766 ⋄ (inc x),x",
      U"real 20", U"down 0", U"cnt 1", U"cnt 2", U"cnt 0", U"cnt ¯1", U"cnt 0.5", U"cmp 50000",
      U"mix 1000 40000 ¯3 2147483647", U"{x←⍵+1000 ⋄ ⍵=0:x ⋄ x+∇⍵-1}5", U"{x←⍵×0.5 ⋄ ⍵<1:x ⋄ x-∇⍵-1}30"};
  for (const std::u32string& c : calls) {
    lines.push_back(U"z←" + c);
    lines.push_back(U"z (⎕DR¨z) (⍴z)");
    lines.push_back(U"⎕EN ⎕DM");
    lines.push_back(U"→");
    lines.push_back(U"z←⍬ ⋄ ⎕IO←1");
  }
  same_all_ways(lines, 15);
}

// Loops whose scalar steps, jumps and :For items run as typed kernels,
// at their edges: sums that stay int16 or cross into float (+ - × each
// way), a counter that turns float in the middle of the loop, tolerant
// comparisons of floats, ⎕IO 0, empty and int16/int32 ranges, :Leave and
// :Continue between items, and the label branch taken or not.
TEST_F(CompiledDiffTest, LoopKernelsAtTheEdges) {
  std::vector<std::u32string> lines{
      U"1÷0", U"→",
      U"⎕FX 'r←sum n;i' 'r←0 ⋄ i←1' 'l:r←r+i' '→l×⍳n≥i←i+1'",
      U"⎕FX 'r←pw n;i' 'r←1 ⋄ i←0' 'l:r←r×¯3' '→l×⍳n>i←i+1'",
      U"⎕FX 'r←dn n;i' 'r←¯2147483000 ⋄ i←0' 'l:r←r-100' '→l×⍳n>i←i+1'",
      U"⎕FX 'r←ty n;i' 'r←0 ⋄ i←1' 'l:r←r+i' ':If i=n÷2' 'i←i+0.5' ':EndIf' '→l×⍳n≥i←i+1'",
      U"⎕FX 'r←tol n' 'r←0' ':While r<n' 'r←r+0.1' ':EndWhile'",
      U"⎕FX 'r←wc n;i' 'r←0 ⋄ i←200' ':While i<n' 'i←i+1' 'r←r+i≥250' ':EndWhile' 'r←r,i'",
      U"⎕FX 'r←fs v;i' 'r←0' ':For i :In v' 'r←r+i' ':EndFor'",
      U"⎕FX 'r←fi n;i' 'r←0' ':For i :In ⍳n' 'r←r+i×2' ':EndFor' 'r←r,i'",
      U"⎕FX 'r←lc n;i' 'r←0' ':For i :In 1000+⍳n' ':If i=1003' ':Continue' ':EndIf' ':If i=1006' ':Leave' "
      U"':EndIf' 'r←r+i' ':EndFor' 'r←r,i'",
      U"⎕PP←17",
  };
  const std::vector<std::u32string> calls{
      U"sum 20", U"sum 200", U"sum 0", U"⎕IO←0 ⋄ sum 300", U"pw 19", U"pw 21", U"dn 3", U"dn 10",
      U"ty 300", U"ty 7", U"tol 1", U"tol 2.5", U"wc 300", U"fs ⍬", U"fs ¯200+⍳400", U"fs 2147483000+⍳1000",
      U"fs 30000 40000 ¯32768 ¯32769 128 ¯129", U"fi 300", U"fi 0", U"⎕IO←0 ⋄ fi 300", U"lc 10", U"lc 4"};
  for (const std::u32string& c : calls) {
    lines.push_back(U"z←" + c);
    lines.push_back(U"z (⎕DR¨z) (⍴z)");
    lines.push_back(U"⎕EN ⎕DM");
    lines.push_back(U"→");
    lines.push_back(U"z←⍬ ⋄ ⎕IO←1");
  }
  same_all_ways(lines, 20);
}

// Each over a dfn of one scalar step between ⍵ and a constant, which runs
// over the whole argument at once when compiled: the item types it must
// gather as the calls give them (the shared 0 and 1 as Boolean, the int16
// of a route that starts there, an overflow to float), each side of the
// constant, all three integer widths and Booleans at their edges, floats
// and the values it leaves to the calls (a zero, an overflow, tolerant
// comparisons, decimal floats, empty, scalar and nested arguments, a left
// argument, other functions and bodies).
TEST_F(CompiledDiffTest, EachOfOneScalarStep) {
  std::vector<std::u32string> lines = with_outcome({
      U"{⍵+1}¨⍳10", U"{⍵+1}¨⍳200", U"{⍵-1}¨1 2", U"{1-⍵}¨0 1", U"{⍵×0}¨⍳5", U"{0×⍵}¨⍳5", U"{⍵+0}¨⍳3",
      U"{⍵-295}¨300 301", U"{300-⍵}¨299 298", U"{⍵-40000}¨40001 40100", U"{⍵+1}¨2147483647 1",
      U"{⍵×65536}¨1 40000", U"{¯2147483648-⍵}¨¯1 1", U"{⍵-1}¨¯2147483647 0", U"{⍵+1}¨1 0 1",
      U"{⍵×2}¨1 0 1=1", U"{⍵+1}¨¯128 127", U"{⍵-1}¨¯128 127", U"{⍵×¯1}¨¯32768 32767", U"{⍵+0}¨¯32769 32768",
      U"{⍵×¯1}¨¯2147483647 2147483647", U"{⍵+1}¨2 3⍴⍳6", U"{⍵+1}¨,5", U"{⍵+1}¨⍳100000",
      U"{⍵<3}¨⍳5", U"{3<⍵}¨⍳5", U"{⍵≤3}¨⍳5", U"{⍵=3}¨⍳5", U"{⍵≥3}¨⍳5", U"{3>⍵}¨⍳5", U"{⍵≠3}¨⍳5",
      U"{⍵>0}¨⍳5", U"{⍵<0}¨⍳5", U"{⍵=1}¨1 0 1", U"{40000>⍵}¨39999 40000 ¯70000",
      U"{⍵+0.5}¨1 2 3", U"{⍵×0.5}¨2 4", U"{0.5-⍵}¨¯0.5 2", U"{⍵+1}¨1.5 2.5", U"{1-⍵}¨1.5 ¯0.5",
      U"{⍵-1}¨1.5 1", U"{0.5-⍵}¨0.5 1", U"{⍵×0}¨1.5 2", U"{⍵×1E300}¨1E10 1", U"{⍵×1E¯300}¨1E¯10 1",
      U"{⍵<1.5}¨1 2", U"{⍵=1}¨1.00000000000001 2", U"{⍵+1}¨⍬", U"{⍵+1}¨0 3⍴0", U"{⍵+1}¨5",
      U"{⍵+1}¨(1 2)(3 4)", U"{⍵+1}¨'ab'", U"{⍵+1}¨1 'a'", U"1 2{⍵+1}¨3 4", U"{⍵⌈3}¨⍳5", U"{⍵÷2}¨⍳4",
      U"{⍵>2:⍵ ⋄ ⍵+1}¨⍳5", U"{⍵+⍵}¨⍳5", U"{⍵+1 2}¨⍳2", U"⎕IO←0 ⋄ {⍵+1}¨⍳3",
  });
  lines.insert(lines.end(), {U"⎕FR←1287", U"z←{⍵+0.5}¨1 2", U"z (⎕DR z)", U"z←{⍵+1}¨⍳3", U"z (⎕DR z)", U"⎕FR←645",
                             U"g←2", U"z←{⍵+g}¨⍳3", U"z (⎕DR z)", U"h←{⍵×3}", U"z←h¨⍳4", U"z (⎕DR z)",
                             U"z←(h¨⍳4),{⍵-2}¨⍳2", U"z (⎕DR z)", U"⎕IO←1"});
  same_all_ways(lines, 100000);
}

// :ElseIf, :AndIf and :OrIf chains (conditions evaluated only as far as
// needed), :Leave and :Continue in each kind of loop, nested; with
// conditions that are no Boolean and errors in the middle of a chain.
TEST_F(CompiledDiffTest, ElseIfChainsLeaveAndContinue) {
  std::vector<std::u32string> lines{
      U"1÷0", U"→",
      U"⎕FX 'r←ei n' ':If n=1' 'r←''one''' ':ElseIf n=2' 'r←''two''' ':ElseIf 3=n' 'r←''three''' ':Else' "
      U"'r←''many''' ':EndIf'",
      U"⎕FX 'r←ai n' 'r←0' ':If n>0' ':AndIf n<10' ':AndIf 0=2|n' 'r←1' ':ElseIf n>100' ':OrIf n=¯5' ':OrIf "
      U"÷n+6' 'r←2' ':EndIf'",
      U"⎕FX 'r←oe n' 'r←0' ':If n=1' ':OrIf n=2' ':EndIf' ':If n=3' ':OrIf n=4' ':Else' 'r←1' ':End'",
      U"⎕FX 'r←lc n;i' 'r←0' ':For i :In ⍳n' ':If i=3' ':Continue' ':EndIf' ':If i=6' ':Leave' ':EndIf' "
      U"'r←r+i' ':EndFor'",
      U"⎕FX 'r←lw n' 'r←0' ':While 1' 'n←n-1' ':If n<0' ':Leave' ':ElseIf 2|n' ':Continue' ':EndIf' 'r←r+n' "
      U"':EndWhile'",
      U"⎕FX 'r←lr n' 'r←0' ':Repeat' 'n←n-1' ':If 2|n' ':Continue' ':EndIf' ':If n<3' ':Leave' ':EndIf' "
      U"'r←r+n' ':Until n<0'",
      U"⎕FX 'r←le n;i;j' 'r←0' ':For i :In ⍳n' ':For j :In ⍳n' ':If j>i' ':Leave' ':EndIf' 'r←r+1' ':EndFor' "
      U"':Repeat' ':Leave' ':EndRepeat' ':EndFor'",
  };
  const std::vector<std::u32string> calls{
      U"ei¨1 2 3 4", U"ei 'a'", U"ei 1 2", U"ai¨2 3 50 500 ¯5 ¯6", U"ai ¯6", U"ai 0.5", U"ai 12",
      U"oe¨1 2 3 4 5", U"oe 'x'", U"lc 10", U"lc 2", U"lc 'ab'", U"lw 10", U"lw 0", U"lw 2.5", U"lr 10",
      U"lr 0", U"le 4", U"le 0"};
  for (const std::u32string& c : calls) {
    lines.push_back(U"z←" + c);
    lines.push_back(U"z (⎕DR z) (⍴z)");
    lines.push_back(U"⎕EN ⎕DM");
    lines.push_back(U"⎕LC");
    lines.push_back(U"→");
    lines.push_back(U"z←⍬");
  }
  same_all_ways(lines, 20);
  for (const std::u32string f : {U"ei", U"ai", U"oe", U"lc", U"lw", U"lr", U"le"}) {
    SCOPED_TRACE(std::string(f.begin(), f.end()));
    engine_lines_shown().clear();
    run(std::vector<std::u32string>(lines.begin() + 2, lines.begin() + 9));
    engine_lines_shown().clear();
    run({U"⍴2(400⌶)'" + f + U"'"});
    EXPECT_EQ("0 4", engine_lines_shown().at(0));
  }
}

// ⍺← in dfns (given or not, once), strand assignment (a scalar spread,
// a vector split, a length or rank that fails, nested items), :Select with
// :Case, :CaseList and :Else (numbers under ⎕CT, texts, no clause taken),
// and shy results, called as a value and alone.
TEST_F(CompiledDiffTest, AlphaDefaultStrandsSelectAndShyResults) {
  std::vector<std::u32string> lines{
      U"1÷0", U"→",
      U"ad←{⍺←10 ⋄ ⍺+⍵}", U"ag←{⍺←⍵×2 ⋄ x←⍺ ⋄ x-⍵}",
      U"st←{(a b)←⍵ ⋄ a-b}", U"sv←{x←(a b c)←⍵ ⋄ (⍴x),a+b×c}",
      U"⎕FX 'r←tf w;a;b' '(a b)←w' 'r←b a'",
      U"⎕FX 'r←sel w' ':Select w' ':Case 1' 'r←''one''' ':Case ''ab''' 'r←''text''' ':CaseList 2 3 (4 5)' "
      U"'r←''list''' ':CaseList ⊂''xy''' 'r←''xy''' ':Else' 'r←''else''' ':EndSelect'",
      U"⎕FX 'r←sn w' 'r←0' ':Select w+1' ':Case 2' 'r←2' ':Case 3' 'r←3' ':End' 'r←r,w'",
      U"⎕FX 'r←sl w;i' 'r←0' ':For i :In w' ':Select i' ':Case 3' ':Leave' ':CaseList 1 2' 'r←r+i' ':EndSelect' "
      U"':EndFor'",
      U"⎕FX '{r}←shy w' 'r←w+1'",
  };
  const std::vector<std::u32string> calls{
      U"ad 1", U"5 ad 1", U"ad¨1 2", U"ag 3", U"2 ag 3", U"ad 'a'", U"st 5 3", U"st 5", U"st ⊂1 2", U"st 1 2 3",
      U"st 2 1⍴1 2", U"st 1⍴1", U"st 'ab'", U"st (1 2)(3 4)", U"sv 1 2 3", U"sv 4", U"sv 1 2", U"tf 1 2",
      U"tf 'x'", U"tf ⍬", U"sel¨1 2 3 4 5", U"sel 'ab'", U"sel 'xy'", U"sel 1.00000000000001", U"sel 4 5",
      U"sel ⊂4 5", U"sel 1 2", U"sn 1", U"sn 2", U"sn 7", U"sn 'a'", U"sl 1 2 3 4", U"sl ⍬", U"shy 1",
      U"1+shy 1", U"shy 'a'"};
  for (const std::u32string& c : calls) {
    lines.push_back(U"z←" + c);
    lines.push_back(U"z (⎕DR z) (⍴z)");
    lines.push_back(U"⎕EN ⎕DM");
    lines.push_back(U"⎕LC");
    lines.push_back(U"→");
    lines.push_back(U"z←⍬");
  }
  lines.push_back(U"shy 5");
  lines.push_back(U"⎕←shy 6");
  same_all_ways(lines, 30);
  for (const std::u32string f : {U"ad", U"ag", U"st", U"sv", U"tf", U"sel", U"sn", U"sl", U"shy"}) {
    SCOPED_TRACE(std::string(f.begin(), f.end()));
    engine_lines_shown().clear();
    run(std::vector<std::u32string>(lines.begin() + 2, lines.begin() + 12));
    engine_lines_shown().clear();
    run({U"⍴2(400⌶)'" + f + U"'"});
    EXPECT_EQ("0 4", engine_lines_shown().at(0));
  }
  engine_lines_shown().clear();
  run({U"f←{⍺←0 ⋄ ⍺←1 ⋄ ⍺+⍵}", U"2(400⌶)'f'", U"⎕FX 'r←sb w' ':Select w' ':Case 1' '→0' ':EndSelect' 'r←1'",
       U"⍴2(400⌶)'sb'"});
  ASSERT_EQ(3u, engine_lines_shown().size());
  EXPECT_NE(std::string::npos, engine_lines_shown()[0].find("2 0 0  Invalid alpha assignment"));
  EXPECT_EQ("0 4", engine_lines_shown()[2]) << "→ in a function with :Select compiles";
}

// System variables localised in a header or assigned in a dfn: read,
// assigned, refused values (the error leaves the outer value), recursion,
// and the outer values after every call.
TEST_F(CompiledDiffTest, LocalisedSystemVariables) {
  std::vector<std::u32string> lines{
      U"1÷0", U"→", U"⎕PP←10",
      U"⎕FX 'r←io w;⎕IO' '⎕IO←0' 'r←⍳w'", U"⎕FX 'r←bad w;⎕IO;⎕CT' '⎕CT←0 ⋄ ⎕IO←w' 'r←(⍳3),⎕IO'",
      U"⎕FX 'r←ct w;⎕CT' '⎕CT←w' 'r←1=1+1E¯13'", U"⎕FX 'r←keep w;⎕IO' 'r←⎕IO,⍳w'",
      U"d←{⎕IO←0 ⋄ ⍳⍵}", U"e←{⎕IO←⍵ ⋄ ⍳3}", U"rec←{⎕IO←0 ⋄ ⍵=0:⍳2 ⋄ ∇⍵-1}", U"ml←{⎕ML←⍵ ⋄ ⎕ML+⎕IO}",
      U"pp←{⎕PP←⍵ ⋄ ⍕○1}", U"rd←{⎕IO ⎕CT+⍵}",
  };
  const std::vector<std::u32string> calls{U"io 3", U"bad 0", U"bad 2", U"bad 'a'", U"ct 0", U"ct 1E¯12",
                                          U"ct ¯1", U"keep 2", U"d 3", U"e 0", U"e¨0 1", U"e 5", U"rec 3",
                                          U"ml 3", U"ml 9", U"pp 3", U"pp 0", U"rd 1"};
  for (const std::u32string& c : calls) {
    lines.push_back(U"z←" + c);
    lines.push_back(U"z (⎕DR z) ⎕IO ⎕CT ⎕ML ⎕PP");
    lines.push_back(U"⎕EN ⎕DM");
    lines.push_back(U"⎕LC");
    lines.push_back(U"→");
    lines.push_back(U"z←⍬");
  }
  lines.push_back(U"⎕IO←0");
  lines.push_back(U"keep 2");
  lines.push_back(U"⎕IO←1");
  same_all_ways(lines, 12);
  engine_lines_shown().clear();
  run({U"⎕FX 'r←g w' '⎕IO←0' 'r←w'", U"2(400⌶)'g'", U"⍴2(400⌶)'io'"});
  ASSERT_EQ(3u, engine_lines_shown().size());
  EXPECT_NE(std::string::npos, engine_lines_shown()[1].find("Non-local assignment to system variable: ⎕IO"));
  EXPECT_EQ("0 4", engine_lines_shown()[2]);
}

// A compiled call whose localised system variable has no cell when it
// returns (its space's block is gone meanwhile: here the block is taken away
// as the call asks for its own) lets go of the value it saved, as every cell
// above the top must be empty; it is not left held until the run ends. The
// caller, returning in the same run, finds the block back and counts the
// value's holders.
namespace saved_sysvar {
Ref g_block = 0, g_value = 0;
int g_step = 0;
uint32_t g_at_return = 0, g_holders = 0;
void (*g_unshare)() = nullptr;
void unshare() {
  g_unshare();
  if (g_step == 2) {  // the callee returns (1: its assignment)
    g_at_return = ref_count(g_value);
    g_block = sysptr(SP_SYSVARS_C);
    sysptr(SP_SYSVARS_C) = 0;
  } else if (g_step == 3) {  // the caller returns
    sysptr(SP_SYSVARS_C) = g_block;
    g_holders = ref_count(g_value);
  }
  if (g_step) ++g_step;
}
}  // namespace saved_sysvar

TEST_F(CompiledDiffTest, ASavedSystemVariableWithoutItsCellIsLetGo) {
  namespace s = saved_sysvar;
  run({U"⍬⍴400⌶5", U"⎕PP←13", U"⎕FX 'r←inner w;⎕PP' '⎕PP←3' 'r←w'", U"⎕FX 'r←outer w;⎕PP' 'r←inner w'"});
  LocalRoots hold(1);
  hold.set(0, sysvar_get(SYSVAR_PP));
  s::g_value = hold.get(0);
  s::g_unshare = g_sysvar_owners.ns_unshare;
  g_sysvar_owners.ns_unshare = s::unshare;
  s::g_step = 1;
  const uint64_t before = g_bc_calls;
  engine_lines_shown().clear();
  run({U"outer 5"});
  g_sysvar_owners.ns_unshare = s::g_unshare;
  EXPECT_EQ(4, s::g_step);
  EXPECT_EQ(1u, g_bc_calls - before);  // one compiled run for both calls
  // The callee's saved copy is gone when its caller returns.
  EXPECT_EQ(s::g_at_return - 1, s::g_holders);
  EXPECT_EQ(std::vector<std::string>{"5"}, engine_lines_shown());
  s::g_step = 0;
  run({U"⎕PP=13"});
  EXPECT_EQ("1", engine_lines_shown().back());
}

// Calls of other named functions run in the same run: dfns and defined
// functions, monadic and dyadic, mutual recursion, a callee that fails
// (the whole call is interpreted), one not compiled, one the name no
// longer holds (an array, another function), one called with the wrong
// number of arguments, and one with a stop on a line.
TEST_F(CompiledDiffTest, CallsOfNamedFunctions) {
  std::vector<std::u32string> lines{
      U"1÷0", U"→",
      U"sq←{⍵×⍵}", U"add←{⍺+⍵}", U"⎕FX 'r←twice w' 'r←2×w'", U"⎕FX 'r←a minus b' 'r←a-b'",
      U"f←{(sq ⍵)+1 add twice ⍵}", U"⎕FX 'r←g w' 'r←(sq w) minus twice w'",
      U"even←{⍵=0:1 ⋄ odd ⍵-1}", U"odd←{⍵=0:0 ⋄ even ⍵-1}", U"h←{1 sq ⍵}", U"k←{twice 1 minus ⍵}",
      U"m←{x←⍵ ⋄ sq x}", U"⎕FX 'r←slow w' 'r←⍎''w+1'''", U"u←{slow ⍵}",
      // a callee's name a caller has as a local: the interpreter reads the local
      U"hh←{⍵+10}", U"gg←{hh ⍵}", U"ff←{hh←2 ⋄ gg ⍵}", U"⎕FX 'r←tt w;hh' 'hh←3' 'r←gg w'",
  };
  const std::vector<std::u32string> calls{U"f 3", U"g 4", U"f 'a'", U"g 1E200", U"even 10", U"odd 7", U"even¨⍳5",
                                          U"h 2", U"k 3", U"m 5", U"u 1", U"f 1 2",
                                          U"ff 1", U"tt 1", U"gg 1"};
  for (const std::u32string& c : calls) {
    lines.push_back(U"z←" + c);
    lines.push_back(U"z (⎕DR z)");
    lines.push_back(U"⎕EN ⎕DM");
    lines.push_back(U"⎕LC");
    lines.push_back(U"→");
    lines.push_back(U"z←⍬");
  }
  for (const char32_t* l : {U"sq←5", U"z←m 2", U"⎕EN ⎕DM", U"→", U"sq←{⍵-1}", U"m 2", U"1 ⎕STOP 'twice'",
                                  U"g 2", U"→", U"⍬ ⎕STOP 'twice'", U"g 2"})
    lines.push_back(l);
  same_all_ways(lines, 12);
  for (const std::u32string f : {U"f", U"g", U"even", U"odd", U"h", U"k"}) {
    SCOPED_TRACE(std::string(f.begin(), f.end()));
    engine_lines_shown().clear();
    run({U"⍴2(400⌶)'" + f + U"'"});
    EXPECT_EQ("0 4", engine_lines_shown().at(0));
  }
}

// A dfn that calls itself by its name (made twice: the first is made
// before the name holds a function) runs in one compiled run as ∇ would,
// whole: values, an error deep down, a tail call, a second name for it,
// and the name given another function while a caller holds the first.
TEST_F(CompiledDiffTest, DfnsCallingThemselvesByName) {
  std::vector<std::u32string> lines{U"1÷0", U"→", U"N←0"};
  for (int k = 0; k < 2; ++k)
    for (const char32_t* l : {U"fib←{⍵<2:⍵ ⋄ (fib ⍵-1)+fib ⍵-2}", U"sum←{⍵=0:⍺ ⋄ (⍺+⍵)sum ⍵-1}",
                              U"down←{⍵<1:'a'+⍵ ⋄ down ⍵-1}", U"h←{⍵<1:0 ⋄ 1+h ⍵-1}"})
      lines.push_back(l);
  lines.insert(lines.end(), {U"k←h", U"other←{⍵+1000}"});
  const std::vector<std::u32string> calls{U"fib 15", U"fib 2.5", U"fib¨⍳6", U"0 sum 300", U"down 4", U"k 5",
                                          U"{h←other ⋄ k ⍵}5", U"h 3"};
  for (const std::u32string& c : calls)
    for (const std::u32string& l : std::initializer_list<std::u32string>{U"z←" + c, U"z (⎕DR z)", U"⎕EN ⎕DM", U"⎕LC", U"⎕SI", U"→"})
      lines.push_back(l);
  lines.insert(lines.end(), {U"h←other", U"k 5", U"h 5"});
  same_all_ways(lines, 8);
  // (one run for the whole recursion, not one for each call)
  const uint64_t before = g_bc_calls;
  shown({U"fib←{⍵<2:⍵ ⋄ (fib ⍵-1)+fib ⍵-2}", U"fib←{⍵<2:⍵ ⋄ (fib ⍵-1)+fib ⍵-2}", U"fib 12"}, true, false);
  EXPECT_EQ(g_bc_calls - before, 1u);
}

// A compiled dfn naming nothing but ⍺ and ⍵ that calls a function only
// the interpreter runs hands the call over at the statement making it: the
// callee's effects happen once (N counts its calls, ⎕← shows each), its
// errors leave the caller on the stack at that statement, and a callee
// calling the compiled caller again runs it compiled. A caller with names of
// its own, or one called by another compiled call, is run again
// interpreted from its start.
TEST_F(CompiledDiffTest, CallsOfInterpretedFunctionsGoOnFromTheirStatement) {
  std::vector<std::u32string> lines{
      U"1÷0", U"→", U"N←0", U"g←{N+←1 ⋄ ⎕←'g ',⍕⍵ ⋄ ⍵×10}", U"bad←{N+←1 ⋄ 'x'+⍵}",
      U"f1←{⍵≤0:0 ⋄ 1+g ⍵}", U"f2←{⍵>3:g ⍵ ⋄ ⍵+100}", U"f3←{⍵=0:'z' ⋄ (g ⍵)+g ⍵+1}", U"f4←{⍺+g ⍵}",
      U"f5←{⍵≤0:0 ⋄ 5+bad ⍵}", U"f6←{(g ⍵)>15:1 ⋄ 0}", U"f7←{x←⍵+1 ⋄ g x}", U"f8←{⍵≤0:0 ⋄ f1 ⍵}",
      // compiled → interpreted → compiled
      U"mid←{N+←1 ⋄ down ⍵-1}", U"down←{⍵≤0:0 ⋄ 1+mid ⍵}",
      U"⎕FX 'r←tf w' 'N←N+1' 'r←w+0.5'", U"f9←{⍵>1:tf ⍵ ⋄ ⍵}",
  };
  const std::vector<std::u32string> calls{U"f1 5", U"f1 0", U"f2 7", U"f2 2", U"f3 1", U"f3 0", U"2 f4 3",
                                          U"f4 3", U"f5 3", U"f6 1", U"f6 2", U"f7 2", U"f8 2", U"down 4",
                                          U"f9 3", U"f9 ¯1", U"f1 'a'", U"f1¨1 2"};
  for (const std::u32string& c : calls)
    for (const std::u32string& l : std::initializer_list<std::u32string>{U"z←" + c, U"z (⎕DR z) N", U"⎕EN ⎕DM", U"⎕LC", U"⎕SI", U"→", U"z←⍬"})
      lines.push_back(l);
  const uint64_t before = g_bc_handed_over;
  same_all_ways(lines, 4);
  EXPECT_GE(g_bc_handed_over - before, 20u);
}

// Indexed and modified assignment of locals: one index, scalar and
// vector values, types that widen, a value shared with an argument (which
// keeps its own), nested values, in a loop, and the errors of the index,
// the value's length and the array's rank.
TEST_F(CompiledDiffTest, IndexedAndModifiedAssignment) {
  std::vector<std::u32string> lines{
      U"1÷0", U"→",
      U"⎕FX 'r←ia w;x' 'x←w' 'x[2]←10' 'x[1 3]+←100' 'r←x,w'",
      U"⎕FX 'r←ib w;x;i' 'x←5⍴0' ':For i :In ⍳w' 'x[1+5|i]+←i' ':EndFor' 'r←x'",
      U"⎕FX 'r←ic w;x' 'x←w' 'x+←1' 'x×←2' 'x-←0.5' 'r←x'",
  };
  const std::vector<std::u32string> calls{
      U"ia 1 2 3", U"ia 1 2", U"ia 'abc'", U"ia 1.5 2 3", U"ia 4 5 6 7", U"ia (1 2)(3 4) 5", U"ib 12", U"ib 0",
      U"ic 3", U"ic 'a'", U"{x←⍵ ⋄ x[1]←0 ⋄ ⍵,x}1 2 3", U"{x←⍵ ⋄ x[⍳2]←⊂'ab' ⋄ x}1 2 3",
      U"{x←⍵ ⋄ x[2 2⍴1]←5 ⋄ x}1 2", U"{x←⍵ ⋄ x[1]←1 2 ⋄ x}3 4", U"{x←⍵ ⋄ x[1.5]←1 ⋄ x}1 2",
      U"{x←⍵ ⋄ x[2]←'a' ⋄ x}1 2 3", U"{x←⍵ ⋄ x[1]←1 ⋄ x}2 2⍴1", U"{x←⍵ ⋄ (x[1]←9)+x}1 2", U"{x←⍵ ⋄ x[3]←1 ⋄ x}1 2",
      U"{x←⍵ ⋄ x[1]←1 ⋄ x}5", U"{x←⍵ ⋄ x[1 1]-←1 ⋄ x}5 6", U"{x←⍵ ⋄ x+←1 ⋄ x}⍳3", U"{x←⍵ ⋄ x[2]×←2 ⋄ x}2147483647 2147483647", U"{x←⍵ ⋄ (x←9)+x}1 2",
      U"{x←⍵ ⋄ (x←9) x}1 2", U"{x←⍵ ⋄ x[x←1]}3 4",
      // phrases the tokeniser marks as idioms
      U"{x←⍵ ⋄ x,←0 ⋄ x}1 2", U"{x←⍵ ⋄ x,←'a' ⋄ x}1 2", U"{⊃⌽⍵}3 4", U"{0=⍴⍵}⍬", U"{↑⍴⍵}2 3⍴1", U"{⍬⍴⍵}4 5",
      U"{⍵⍳⍵}'abca'", U"{⊃⍴⍵}1 2 3"};
  for (const std::u32string& c : calls) {
    lines.push_back(U"z←" + c);
    lines.push_back(U"z (⎕DR z) (⍴z)");
    lines.push_back(U"⎕EN ⎕DM");
    lines.push_back(U"⎕LC");
    lines.push_back(U"→");
    lines.push_back(U"z←⍬");
  }
  same_all_ways(lines, 12);
  for (const std::u32string f : {U"ia", U"ib", U"ic"}) {
    SCOPED_TRACE(std::string(f.begin(), f.end()));
    engine_lines_shown().clear();
    run(std::vector<std::u32string>(lines.begin() + 2, lines.begin() + 5));
    engine_lines_shown().clear();
    run({U"⍴2(400⌶)'" + f + U"'"});
    EXPECT_EQ("0 4", engine_lines_shown().at(0));
  }
}

// Bytecode a workspace file brings is checked against what the compiler
// makes of the function: one whose jump was changed is dropped and the
// function interpreted; sound ones are kept.
TEST_F(CompiledDiffTest, TamperedBytecodeIsDropped) {
  run({U"⍬⍴400⌶1", U"⎕FX 'r←f n;i' 'r←0 ⋄ i←1' 'l:r←r+i' '→l×⍳n≥i←i+1'", U"⎕FX 'r←g n' 'r←n+1'"});
  auto code = [](const char16_t* name) -> Ref {
    const Ref node = symtab_find_text(name, 1);
    return node ? bc_code_of(W(node, 5)) : 0;
  };
  ASSERT_NE(0u, code(u"f"));
  ASSERT_NE(0u, code(u"g"));
  EXPECT_EQ(0u, bc_verify_all());
  // Line 3's entry in the line table now points at line 1's code.
  uint32_t* w = pocket_data_as<uint32_t>(code(u"f"));
  ASSERT_EQ(uint32_t{BC_LINES}, bc_op(w[4]));
  w[5 + 3] = w[5 + 1];
  EXPECT_EQ(1u, bc_verify_all());
  EXPECT_EQ(0u, code(u"f"));
  EXPECT_NE(0u, code(u"g"));
  engine_lines_shown().clear();
  run({U"f 10", U"⍬⍴400⌶0"});
  EXPECT_EQ("55", engine_lines_shown().at(0));
}

// Bytecode is not trusted. Words of compiled functions changed at random
// are found by the check a loaded workspace gets (the function is then
// interpreted); run unchecked, each call either stops the executor (the
// interpreter runs it) or gives some value, an error or an interrupt, and
// the workspace stays sound.
TEST_F(CompiledDiffTest, DamagedBytecodeIsRefusedOrRunsSafely) {
  const std::vector<std::u32string> fix{
      U"⍬⍴400⌶5",
      U"⎕FX 'r←f n;i' 'r←0 ⋄ i←1' 'l:r←r+i' '→l×⍳n≥i←i+1'",
      U"⎕FX 'r←g v;i' 'r←0' ':For i :In v' 'r←r+i×2' ':EndFor'",
      U"⎕FX 'r←a h b' 'r←0' ':While b>0' ':If 2|b' 'r←r+a' ':Else' 'r←r-1' ':EndIf' 'b←b-1' ':EndWhile'",
      U"fib←{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}",
      U"k←{x←⍵[1]×2 ⋄ x>5:x-1 ⋄ x+⍺}"};
  const std::vector<std::u32string> calls{U"f 10", U"g 1 2 300", U"3 h 5", U"fib 7", U"k 4 5", U"2 k 1",
                                          U"f 'a'", U"g ⍬", U"fib 1.5", U"⍬⍴400⌶0"};
  const std::u16string names[] = {u"f", u"g", u"h", u"fib", u"k"};
  auto code = [](const std::u16string& name) -> Ref {
    const Ref node = symtab_find_text(name.data(), static_cast<uint32_t>(name.size()));
    Ref fn = node ? W(node, 5) : 0;
    if (is_pocket_ref(fn) && !is_dfn_record(fn) && tw_kind(type_word(fn)) != KIND_DEFFN) fn = W(fn, 3);  // a dfn's value
    return is_pocket_ref(fn) ? bc_code_of(fn) : 0;
  };
  std::mt19937 rng(122);
  uint32_t refused = 0, damaged = 0;
  for (int round = 0; round < 120; ++round) {
    run(fix);
    bool changed[std::size(names)] = {};
    for (size_t f = 0; f < std::size(names); ++f) {
      const Ref vec = code(names[f]);
      ASSERT_NE(0u, vec) << std::string(names[f].begin(), names[f].end());
      uint32_t* w = pocket_data_as<uint32_t>(vec);
      const uint32_t n = pocket_count(vec);
      for (uint32_t m = 1 + rng() % 3; m > 0; --m) {
        const uint32_t i = rng() % n, old = w[i];
        switch (rng() % 5) {
          case 0: w[i] ^= 1u << (rng() % 32); break;  // one bit
          case 1: w[i] = rng(); break;
          case 2: w[i] = w[rng() % n]; break;  // another word of the vector
          case 3: w[i] = (w[i] & 0xFF) | (rng() % 64) << 8; break;  // another operand or target
          default: w[i] = (w[i] & ~31u) | rng() % 32; break;  // another opcode
        }
        changed[f] |= w[i] != old;
      }
      damaged += changed[f];
    }
    if (round % 2 == 0) {
      bc_verify_all();
      for (size_t f = 0; f < std::size(names); ++f)
        if (changed[f]) {
          EXPECT_EQ(0u, code(names[f])) << round;
          ++refused;
        }
    }
    run(calls);
  }
  EXPECT_GT(refused, 100u);
  EXPECT_GT(damaged, 200u);
}

// An interrupt stops a compiled endless loop; the function is suspended
// interpreted, before its first line, as an interrupt that came as the call
// began would leave it. The calls the loop made are not left to the
// interpreter afterwards (it never made them again).
// The loop calls a function, or only steps a number (the typed kernels'
// loop polls at its jumps).
TEST_F(CompiledDiffTest, InterruptStopsACompiledLoop) {
  for (const std::u32string body : {U"'r←g r'", U"'r←r+1'"}) {
    SCOPED_TRACE(std::string(body.begin(), body.end()));
    engine_lines_shown().clear();
    run({U"⍬⍴400⌶5", U"g←{⍵+1}", U"⎕FX 'r←f n' 'r←n' ':While 1' " + body + U" ':EndWhile'", U"1(400⌶)'f'"});
    ASSERT_EQ("1", engine_lines_shown().back());
    const uint64_t before = g_bc_calls;
    const int enabled = g_interrupts_enabled;
    g_interrupts_enabled = 1;
    std::vector<std::string> got;
    // The interrupt may come before the call starts when the machine delays
    // this thread: then it stops the session's line, and the run is tried
    // again with the interrupts starting later.
    for (int delay = 5; delay <= 640; delay *= 2) {
      std::atomic<bool> done{false};
      std::thread ctrl_c([&done, delay] {
        // Until the loop has stopped: the mark is taken by whoever reads it.
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        while (!done.load()) {
          g_interrupt_pending = 1;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      engine_lines_shown().clear();
      // (a budget the loop outlasts by far, so that a loaded machine's late
      // interrupt thread still stops it before the budget does)
      run({U"f 0"}, 4000000000u);
      done = true;
      ctrl_c.join();
      g_interrupt_pending = 0;
      got = engine_lines_shown();
      if (got.empty() || got[0] != "ERROR 1003 at 33") break;  // 33: the session's line, before the call
    }
    g_interrupts_enabled = enabled;
    run({U"⎕LC", U"→"});
    const std::vector<std::string> expect{"ERROR 1003 at 37", "1"};  // INTERRUPT at line 1's start
    EXPECT_EQ(expect, std::vector<std::string>(engine_lines_shown().begin(), engine_lines_shown().begin() + 2));
    EXPECT_EQ(before, g_bc_calls);  // the call never ended compiled
    run({U"g 1", U"g 2", U"⍬⍴400⌶0"});
    EXPECT_EQ(before + 2, g_bc_calls);
  }
}

// Random dfns of the compiled subset on values at the type edges: chains of
// scalar functions with parentheses, guards and local names, called on
// scalars and short vectors, through each and reduce, under ⎕IO, ⎕CT and
// ⎕FR settings.
TEST_F(CompiledDiffTest, RandomDfns) {
  static const char* const kValues[] = {"0",    "1",     "¯1",         "127",  "¯128",   "32767", "¯32768",
                                        "2147483647", "¯2147483648", "1.5", "¯0.5", "1E308", "4.9E¯324",
                                        "1E¯15", "'a'", "1J2", "(0=0)", "(1 2)", "⍬"};
  static const char* const kDyadic[] = {"+", "-", "×", "÷", "⌈", "⌊", "<", "≤", "=", "≥", ">", "≠", "|", "*", "∧", "∨"};
  static const char* const kMonadic[] = {"-", "×", "⌈", "⌊", "+", "|", "÷", "~"};
  std::mt19937 rng(59);
  auto pick = [&rng](const auto& table) { return std::string(table[rng() % std::size(table)]); };
  std::vector<std::string> locals;
  auto leaf = [&]() -> std::string {
    const uint32_t k = rng() % 6;
    if (k == 0) return "⍵";
    if (k == 1) return "⍺";
    if (k == 2 && !locals.empty()) return locals[rng() % locals.size()];
    return pick(kValues);
  };
  std::function<std::string(int)> chain = [&](int depth) {
    std::string e = leaf();
    for (uint32_t n = rng() % 4; n > 0; --n) {
      std::string left = depth < 2 && rng() % 4 == 0 ? "(" + chain(depth + 1) + ")" : leaf();
      e = left + pick(kDyadic) + (rng() % 6 ? "" : pick(kMonadic)) + e;
    }
    return e;
  };
  std::vector<std::u32string> lines{U"⎕PP←17", U"⎕PW←1000", U"1÷0", U"→", U"z←⍬"};
  for (int k = 0; k < 320; ++k) {
    locals.clear();
    std::string body;
    for (uint32_t s = rng() % 3; s > 0; --s) {
      const std::string name = "v" + std::to_string(locals.size());
      body += rng() % 2 ? name + "←" + chain(0) + " ⋄ " : chain(0) + ":" + chain(0) + " ⋄ ";
      if (body.rfind(name + "←", 0) == 0 || body.find(" " + name + "←") != std::string::npos) locals.push_back(name);
    }
    body += chain(0);
    const std::string f = "{" + body + "}";
    std::string call;
    switch (rng() % 4) {
      case 0: call = f + "¨" + pick(kValues) + " " + pick(kValues); break;
      case 1: call = f + "/" + pick(kValues) + " " + pick(kValues) + " " + pick(kValues); break;
      case 2: call = f + " " + pick(kValues); break;
      default: call = pick(kValues) + " " + f + " " + pick(kValues); break;
    }
    static const char* const kSettings[] = {"", "", "", "⎕IO←0 ⋄ ", "⎕CT←0 ⋄ ", "⎕FR←1287 ⋄ "};
    for (const std::string& l : {pick(kSettings) + "z←" + call, std::string("z (⎕DR z) (⍴z) ⎕EN ⎕DM"),
                                 std::string("⎕LC"), std::string("→"),
                                 std::string("z←⍬ ⋄ ⎕IO←1 ⋄ ⎕CT←1E¯14 ⋄ ⎕FR←645")})
      lines.push_back(utf8_decode(l.c_str()));
  }
  same_all_ways(lines, 80);
}


// Random defined functions of loops over scalars: locals stepped by + - ×
// and compared, under :For, :While, :If and → to labels, on integers at
// the type edges, floats and values no step takes (a character, a vector).
TEST_F(CompiledDiffTest, RandomLoopFunctions) {
  static const char* const kValues[] = {"0",     "1",      "¯1",         "2",           "127", "¯128", "128",
                                        "32767", "¯32768", "2147483647", "¯2147483647", "1.5", "¯0.5", "1E300",
                                        "'a'",   "(1 2)",  "(0=0)"};
  static const char* const kSteps[] = {"+", "-", "×"};
  static const char* const kTests[] = {"<", "≤", "=", "≥", ">", "≠"};
  std::mt19937 rng(1122);
  auto pick = [&rng](const auto& table) { return std::string(table[rng() % std::size(table)]); };
  static const char* const kLocals[] = {"a", "b", "n", "i"};
  auto leaf = [&] { return rng() % 2 ? pick(kLocals) : pick(kValues); };
  std::vector<std::u32string> lines{U"⎕PP←17", U"⎕PW←1000", U"1÷0", U"→", U"z←⍬"};
  for (int k = 0; k < 160; ++k) {
    auto step = [&] {
      const std::string to = rng() % 3 ? "a" : "b";
      return to + "←" + leaf() + pick(kSteps) + leaf();
    };
    auto test = [&] { return leaf() + pick(kTests) + leaf(); };
    std::string fn = "⎕FX 'r←n f" + std::to_string(k) + " m;a;b;i' 'a←" + pick(kValues) + " ⋄ b←" + pick(kValues) + "'";
    switch (rng() % 3) {
      case 0:
        // (items past the small integers, across the int16 edge too, are
        // held unboxed as they come)
        fn += std::string(" ':For i :In ") + (rng() % 2 ? "⍳m" : "32764+⍳m") + "' '" + step() + "' ':If " + test() +
              "' '" + step() + "' ':EndIf' ':EndFor'";
        break;
      case 1:
        fn += " 'i←0' ':While i<m' 'i←i+1' '" + step() + "' ':If " + test() + "' ':Leave' ':EndIf' ':EndWhile'";
        break;
      default:
        fn += " 'i←0' 'l:" + step() + "' '→e×⍳" + test() + "' '→l×⍳m>i←i+1' 'e:'";
        break;
    }
    fn += " 'r←a,b,i'";
    lines.push_back(utf8_decode(fn.c_str()));
    static const char* const kSettings[] = {"", "", "", "⎕IO←0 ⋄ ", "⎕FR←1287 ⋄ "};
    const std::string call =
        pick(kSettings) + "z←" + pick(kValues) + " f" + std::to_string(k) + " " + std::to_string(rng() % 6);
    for (const std::string& l : {call, std::string("z (⎕DR¨z) ⎕EN ⎕DM"), std::string("→"),
                                 std::string("z←⍬ ⋄ ⎕IO←1 ⋄ ⎕FR←645")})
      lines.push_back(utf8_decode(l.c_str()));
  }
  same_all_ways(lines, 60);
}

// Random defined functions of the constructs compiled besides scalar steps:
// strand and indexed assignment, :Select with :Case and :CaseList, ⎕IO and
// ⎕CT localised and assigned, calls of named dfns, on values that fit them
// and values that do not.
TEST_F(CompiledDiffTest, RandomStructuredFunctions) {
  static const char* const kValues[] = {"0",   "1",       "2",     "¯1",     "3",      "1.5",   "'a'",
                                        "⍬",   "(1 2)",   "(2 3)", "(1 2 3)", "(0 0)", "'ab'", "(⊂1 2)",
                                        "(2 2⍴1)", "((1 2)(3 4))", "¯2"};
  static const char* const kFns[] = {"+", "-", "×", "⌈", ",", "=", "≡", "⍴", "↑", "⌽"};
  static const char* const kArrays[] = {"(1 2 3)", "(1 2 3)", "'abc'", "(2 3⍴⍳6)", "(1.5 2 3)"};
  static const char* const kIndices[] = {"1", "2", "3", "(1 2)", "0", "'a'", "(⍳2)"};
  static const char* const kIo[] = {"0", "1", "1", "2"};
  static const char* const kCt[] = {"0", "1E¯10", "1"};
  std::mt19937 rng(5959);
  auto pick = [&rng](const auto& table) { return std::string(table[rng() % std::size(table)]); };
  static const char* const kLocals[] = {"a", "b", "w", "v"};
  auto leaf = [&] { return rng() % 2 ? pick(kLocals) : pick(kValues); };
  auto expr = [&] {
    std::string e = leaf();
    for (uint32_t n = rng() % 3; n > 0; --n) e = leaf() + pick(kFns) + e;
    return e;
  };
  // (niladic ni reads the caller's localised ⎕IO and ⎕CT; ne fails)
  std::vector<std::u32string> lines{U"⎕PP←17", U"⎕PW←1000", U"1÷0", U"→", U"z←⍬", U"sq←{⍵×⍵}", U"pr←{⍺,⍵}",
                                    U"⎕FX 'r←ni' 'r←⎕IO+⎕CT'", U"⎕FX 'r←ne' 'r←÷0'"};
  for (int k = 0; k < 160; ++k) {
    auto stmt = [&]() -> std::string {
      switch (rng() % 8) {
        case 0: return "(a b)←" + expr();
        case 1: return "a[" + pick(kIndices) + "]←" + expr();
        case 2: return "b" + pick(kFns) + "←" + leaf();
        case 3: return "⎕IO←" + pick(kIo);
        case 4: return "⎕CT←" + pick(kCt);
        case 5: return "a←sq " + leaf();
        case 6: return "a←" + leaf() + pick(kFns) + (rng() % 6 ? "ni" : "ne");
        default: return "b←" + leaf() + " pr " + expr();
      }
    };
    const std::vector<std::string> body{"r←v g" + std::to_string(k) + " w;a;b;⎕IO;⎕CT",
                                        "a←" + pick(kArrays) + " ⋄ b←" + pick(kValues),
                                        stmt(),
                                        ":Select " + leaf(),
                                        ":Case " + pick(kValues),
                                        stmt(),
                                        ":CaseList " + pick(kValues),
                                        stmt(),
                                        ":Else",
                                        stmt(),
                                        ":EndSelect",
                                        stmt(),
                                        "r←a b ⎕IO"};
    std::string fn = "⎕FX";
    for (const std::string& l : body) {
      fn += " '";
      for (char c : l) fn += c == '\'' ? std::string("''") : std::string(1, c);
      fn += "'";
    }
    lines.push_back(utf8_decode(fn.c_str()));
    static const char* const kSettings[] = {"", "", "⎕IO←0 ⋄ "};
    const std::string call = pick(kSettings) + "z←" + pick(kValues) + " g" + std::to_string(k) + " " + pick(kValues);
    for (const std::string& l : {call, std::string("z ⎕EN ⎕DM ⎕IO ⎕CT"), std::string("→"),
                                 std::string("z←⍬ ⋄ ⎕IO←1 ⋄ ⎕CT←1E¯14")})
      lines.push_back(utf8_decode(l.c_str()));
  }
  same_all_ways(lines, 20);
}

}  // namespace
}  // namespace tv::test
