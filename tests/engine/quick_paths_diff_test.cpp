// Lines a user meets on the interpreter's quick paths (dfn statements and
// guards on scalars, runs of scalar calls on constants, the float64 small
// path, dfn calls and returns, items written in place by each, reduce and
// the outer product, X±1 in place) run with every quick path on, with them
// off, and with them on while every allocation moves every block: the
// values, their types, the errors, where they are reported (the caret),
// ⎕EN and the stack must be the same.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/fastline.h"
#include "scalar/scalar.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

class QuickPathsDiffTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    g_services.report_error = [](int en, bool) {
      engine_lines_shown().push_back("ERROR " + std::to_string(en) + " at " + std::to_string(g_eng.error_pos));
    };
  }
  void TearDown() override {
    g_fast_lines = true;
    g_scalar_fast_path = true;
    g_debug_flags = 0;
    EngineLinesTest::TearDown();
  }
  std::vector<std::string> shown(const std::vector<std::u32string>& lines, bool fast, bool moving) {
    return shown_with({&g_fast_lines, &g_scalar_fast_path}, lines, fast, moving);
  }
  void same_all_ways(const std::vector<std::u32string>& lines) {
    const std::vector<std::string> slow = shown(lines, false, false);
    EXPECT_EQ(slow, shown(lines, true, false));
    EXPECT_EQ(slow, shown(lines, true, true));
  }
};

TEST_F(QuickPathsDiffTest, ScalarEdgesTypesAndErrors) {
  const uint64_t before = g_fast_dfn_run;
  same_all_ways(with_outcome({
      // int8, int16, int32 edges and the step into float64
      U"{⍵+1}127", U"{⍵-1}¯128", U"{1+⍵}32767", U"{⍵-1}¯32768", U"{⍵+1}2147483647", U"{⍵-1}¯2147483648",
      U"{⍵×2}1073741824", U"{⍵×⍵}46341", U"{⍵×⍵}¯46341", U"{⍺-⍵}/¯2147483648 1", U"{⍵-⍵}2147483647",
      U"{⍵⌈1.5}2", U"{⍵⌊1.5}2", U"{⍵⌈¯2147483649}¯2147483648", U"2147483647{⍺+⍵-1}1",
      // floats: −0, subnormals, overflow is DOMAIN ERROR
      U"{⍵×¯1}0.0", U"{0×⍵}¯1.5", U"{⍵×0.5}4.9E¯324", U"{⍵-2.2E¯308}2.2E¯308", U"{⍵+⍵}1E308", U"{⍵×⍵}1E200",
      U"{⍵-⍵}¯1E308", U"{⍵×0}1E308", U"1E308{⍺×⍵}10", U"{⍵+0.5:1 ⋄ 0}0.5",
      // tolerant ties
      U"{⍵=1}1.000000000000001", U"{1=⍵:'eq' ⋄ 'ne'}1+1E¯15", U"{⍵≠1}1.000000000000001",
      U"{⎕CT←0 ⋄ ⍵=1}1.000000000000001", U"{⍵⌈1}1.000000000000001", U"1{⍺-⍵}1.000000000000001",
      // Boolean, character, complex and decimal arguments
      U"{⍵+0}1", U"{⍵⌈0}0=0", U"{⍵=⍵}3", U"{'a'+⍵}1", U"{⍵+'a'}1", U"{⍵<'a'}1", U"{⍵='a'}1", U"{⍺=⍵}/'ab'",
      U"{⍵+1}1J2", U"{⍵×1E308}1J2", U"{⎕FR←1287 ⋄ ⍵+0.1}0.2", U"{⎕FR←1287 ⋄ 0.3=⍵+0.1}0.2",
      // guards whose condition is not a Boolean scalar
      U"{⍵:1 ⋄ 0}2", U"{⍵-1:1 ⋄ 0}3", U"{⍵:1 ⋄ 0}'a'", U"{⍵=⍵:1 ⋄ 0}1 2", U"{⍵×1E308:1 ⋄ 0}10",
      // ⍺ defaulted, shadowed names, assignments, nested dfns, recursion
      U"{⍺←10 ⋄ ⍺-⍵}3", U"4{⍺←10 ⋄ ⍺-⍵}3", U"{x←⍵ ⋄ x+1}7", U"{x←⍵+1 ⋄ x×2}2147483647", U"{⍵+{⍵×2}⍵}3",
      U"{(⍵+1)×{⍵-1}⍵}3", U"{⍵>0:⍵×∇⍵-1 ⋄ 1}13", U"{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}2.5", U"{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}15",
      U"{x←⍵ ⋄ x+←1 ⋄ x}2147483647", U"{⍺+⍵}/⍳100000", U"{⍺×⍵}/1E200 1E200", U"{⍺-⍵}\\5⍴2147483647",
      U"{⍵+1}¨127 32767 2147483647", U"{⍵×⍵}¨1E200 2", U"1 2147483647∘.{⍺+⍵}1 ¯1", U"{1+2×3-4⌈5}0",
      U"1+2×3-2147483647", U"1E308×2+3", U"{⍵÷0}1", U"{⍺+⍵}3",
      // a dfn called at once by a chain's ∇ with a function to its left
      U"{⍵<1:⍬ ⋄ ⍵,∇⍵-1}4", U"{⍵<1:1 2 ⋄ +/∇⍵-1}1", U"{⍵≤0:⍵ ⋄ -∇⍵-1}3", U"{⍵≤0:⍵ ⋄ 2×∇⍵-1.5}3",
      U"{⍵<1:'a' ⋄ 1+∇⍵-1}3", U"{⍵<1:÷⍵ ⋄ 1+∇⍵-1}2", U"2{⍵<1:⍺ ⋄ ⍺×∇⍵-1}3", U"{0::⎕EN ⋄ ⍵<1:÷⍵ ⋄ 1+∇⍵-1}3",
      U"{⍵<1:0 ⋄ 1+∇⍵-2147483647}¯2147483648",
      // chains at a parenthesis's right end, and (∇ chain) called at once
      U"{⍵<1:0 ⋄ (1+∇⍵-1)}3", U"{⍵<1:0 ⋄ 2×(∇⍵-1)}3", U"{⍵=0:0 ⋄ (∇⍵-1)}3", U"{⍵<1:0 ⋄ (∇⍵-1)(∇⍵-1)}2",
      U"{⍵<1:÷⍵ ⋄ (∇⍵-1)}2", U"{⍵<1:'a' ⋄ 1+(∇⍵-1)}2", U"{⍵+(y←⍵+1)×y}3", U"{(y←⍵+1)}3", U"{x←(⍵-1) ⋄ x}5",
      U"{(⍺-1)+⍵}3", U"{(⍵×1E308)+1}10", U"{(2147483647+⍵)-1}1", U"{⍵<2:⍵ ⋄ (∇⍵-1)+∇⍵-2}¨⍳6",
      U"{⍵<2:⍵ ⋄ (∇⍵-1.5)+∇⍵-2}4", U"{⍺←0 ⋄ ⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}100", U"{(⍵+1)(⍵-1)}3", U"{2 (⍵+1)}3",
      U"{(⍵+'a')}1", U"{(⍵×1E308)}1E10", U"{x←(⍵+1) ⋄ x}2147483647", U"{(⍵+⍵)}1 2", U"{-(⍵-1)}2",
      U"4{⍺←÷0 ⋄ ⍺-⍵}3", U"{⍺←⊢ ⋄ ⍺ ⍵}3", U"2{⍺←1 ⋄ ⍵=0:⍺ ⋄ ⍺ ∇ ⍵-1}3", U"{⍵=1:⍺ ⋄ ⍺←5 ⋄ ⍺+⍵}2", U"3{⍵=1:⍺ ⋄ ⍺←5 ⋄ ⍺+⍵}2",
      // guards going on to statements the quick path takes and ones it leaves
      U"{⍵=0:0 ⋄ ⍵=1:1 ⋄ ⍵=2:⍵+⍵ ⋄ 3}¨0 1 2 3", U"{⍵<2:⍳⍵ ⋄ ⍵}¨1 3", U"{⍵<2:⍵ ⋄ ⍳⍵}¨1 3", U"{⍵<2:⍵ ⋄ x←⍵ ⋄ x-1}3",
      U"{⍵<2:⍵ ⋄ ⍵:⍵ ⋄ 1}2", U"{⍵>1:'a'+⍵ ⋄ ⍵}2", U"{⍺←1 ⋄ ⍺<⍵:⍺ ⋄ ⍵}3",
      // a statement that is all (chain)∇chain: a tail call, one that cannot
      // reuse its frame (a guard, each's items), values left to the token loop
      U"{⍺←0 ⋄ ⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}¨⍳5", U"{⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}/3 4", U"1{⍵=0:⍺ ⋄ (⍺÷0)∇⍵-1}3",
      U"1{⍵=0:÷0 ⋄ (⍺+⍵)∇⍵-1}3", U"1{⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-'a'}3", U"'a'{⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}3",
      U"1{0::⎕EN ⋄ ⍵=0:÷0 ⋄ (⍺+⍵)∇⍵-1}3", U"1{⍵=0:⍺ ⋄ ⍵>5:(⍺×2)∇⍵-1 ⋄ (⍺+⍵)∇⍵-1}8",
      U"2147483647{⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}3", U"1{⍵=0:⍺ ⋄ (⍺+⍵) ∇ ⍵-1}3", U"1{⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1 ⋄ 99}3",
  }));
  EXPECT_GT(g_fast_dfn_run - before, 100u);
}

TEST_F(QuickPathsDiffTest, ErrorsInNamedDfnsLeaveTheSameStack) {
  same_all_ways({U"g←{z←⍵×⍵ ⋄ z}", U"g 1E200", U"⎕DM", U"⎕LC", U"→", U"k←{⍺+⍵} ⋄ m←{1 k ⍵}", U"m 'a'", U"⎕DM",
                 U"⎕LC", U"→", U"h←{⍵-1:1 ⋄ 0}", U"h 3", U"⎕DM", U"⎕LC", U"→", U"h2←{0::⎕EN ⋄ ⍵×⍵}", U"h2 1E200",
                 U"r←{⍵<1:÷⍵ ⋄ 1+∇⍵-1}", U"r 3", U"⎕DM", U"⎕LC", U"→", U"p←{⍵<1:÷⍵ ⋄ (∇⍵-1)+1}", U"p 2",
                 U"⎕DM", U"⎕LC", U"→",
                 U"x←5", U"s←{x←⍵ ⋄ x+1}", U"s 7", U"x", U"X←2147483647 ⋄ X+←1 ⋄ X (⎕DR X)",
                 U"X←¯2147483648 ⋄ X-←1 ⋄ X (⎕DR X)"});
}

// A dfn called by its name where ∇ would call it: a chain on its right, the
// name alone in a parenthesis, (chain)name chain; the name's class changed,
// a variable of that name, another space's, errors inside the calls.
TEST_F(QuickPathsDiffTest, DfnsCalledByNameAsByTheTokenLoop) {
  same_all_ways({U"⎕PP←17", U"fib←{⍵<2:⍵ ⋄ (fib ⍵-1)+fib ⍵-2}", U"fib 15", U"fib¨⍳8", U"fib 2.5", U"fib 'a'", U"⎕DM",
                 U"⎕LC", U"→", U"e←{⍵<1:÷⍵ ⋄ 1+e ⍵-1}", U"e 3", U"⎕DM", U"⎕LC", U"→", U"pe←{⍵<1:÷⍵ ⋄ (pe ⍵-1)+1}",
                 U"pe 2", U"⎕LC", U"→", U"⎕DM", U"fib 2 ⋄ ⎕LC"});
  same_all_ways({U"lp←{⍺←0 ⋄ ⍵=0:⍺ ⋄ (⍺+⍵)lp ⍵-1}", U"lp 100", U"5 lp 3", U"lp¨⍳4",
                 U"g←{⍵=0:⍺ ⋄ (⍺+⍵)h ⍵-1} ⋄ h←{⍺+⍵}", U"1 g 5", U"h←{⍵=2:÷0 ⋄ (⍺+⍵)g ⍵-1}", U"1 g 5", U"⎕LC",
                 U"→"});
  // the name's class and value as they stand at each call
  same_all_ways({U"w←3", U"v←{(w ⍵-1)+w ⍵-2}", U"v 4", U"w3←+/", U"v3←{(w3 ⍵-1)+w3 ⍵-2}", U"v3 4"});
  same_all_ways({U"w2←{⍵×2}", U"v2←{(w2 ⍵-1)+w2 ⍵-2}", U"v2 4", U"w2←{⍵×3}", U"v2 4", U"v5←{1+w2 ⍵-2}", U"v5 4"});
  same_all_ways({U"w4←{⍺←1 ⋄ ⍺+⍵}", U"u←{x←{⍵+1} ⋄ (x ⍵-1)+x ⍵-2}", U"u 5", U"t←{2 w4 ⍵-1}", U"t 5",
                 U"s←{(w4 ⍵-1)}", U"s 5", U"'ns'⎕NS'' ⋄ ns.w4←{⍵-100}", U"ns.{(w4 ⍵-1)+w4 ⍵-2}5",
                 U"ns.{w4←{⍵} ⋄ (w4 ⍵-1)+w4 ⍵-2}5"});
}

// What the quick path read of a dfn's statements must follow the dfn as it
// stands: bodies of the same shape fixed over it between calls (and from
// inside a call), a name it calls changing class, errors in guards and
// their conditions, stops and traces set on it, the same names in another
// space, a dfn written in a defined function and fixed again.
TEST_F(QuickPathsDiffTest, StatementsReadOnceFollowTheDfn) {
  const std::vector<std::vector<std::u32string>> groups{
      {U"f←{⍵+1}", U"f 5", U"f←{⍵+2}", U"f 5", U"f←{⍵-1}", U"f 5", U"f←{⍵+1} ⋄ a←f 5 ⋄ f←{⍵+2} ⋄ a,f 5",
       U"f←{⍵<2:⍵ ⋄ (f ⍵-1)+f ⍵-2}", U"f 10", U"f←{⍵<3:⍵ ⋄ (f ⍵-1)+f ⍵-2}", U"f 10",
       U"f←{⍵<3:⍵ ⋄ (f ⍵-2)+f ⍵-1}", U"f 10", U"f←{⍵<3:⍵ ⋄ (f ⍵-2)×f ⍵-1}", U"f 10", U"f←{⍵<3:⍵ ⋄ (∇⍵-2)-∇⍵-1}",
       U"f 10", U"s←{⍵<1:0 ⋄ ⍵=2:⍎'s←{⍵×10} ⋄ 1+s ⍵-1' ⋄ 1+s ⍵-1}", U"s 4", U"s 4"},
      {U"k←{⍵×2}", U"m←{1+k ⍵-1}", U"p←{(k ⍵-1)+k ⍵-2}", U"q←{⍵=0:⍺ ⋄ (⍺+⍵)k ⍵-1}", U"m 5", U"p 5", U"0 q 3",
       U"⎕EX'k' ⋄ k←10", U"m 5", U"p 5", U"0 q 3", U"⎕EX'k' ⋄ k←+/", U"m 5", U"p 5", U"⎕EX'k' ⋄ k←{⍵-3}", U"m 5",
       U"p 5", U"⎕EX'k'", U"m 5", U"⎕LC", U"→", U"p 5", U"→", U"k←{⍵=0:⍺ ⋄ (⍺+⍵)q ⍵-1}", U"0 q 3",
       U"c←{⍵<1:0 ⋄ ⍵=2:(⍎'⎕EX''c'' ⋄ c←100')+c ⍵-1 ⋄ 1+c ⍵-1}", U"c 4", U"c"},
      {U"{(÷⍵)<1:1 ⋄ 0}0", U"⎕LC", U"→", U"{(⍵×1E308)>1:1 ⋄ 0}1E10", U"→", U"{⍵<'a':1 ⋄ 0}1", U"→",
       U"{0::⎕EN ⋄ (÷⍵)<1:1 ⋄ 0}0", U"{11::'caught' ⋄ ⍵+1:1 ⋄ 0}1", U"{0::⎕EN ⋄ ⍵=0:÷⍵ ⋄ ∇⍵-1}3",
       U"eg←{⍵<1:÷⍵ ⋄ (eg ⍵-1)+eg ⍵-2}", U"eg 4", U"⎕LC", U"→", U"eh←{0::⍵ ⋄ ⍵<1:÷⍵ ⋄ (eh ⍵-1)+eh ⍵-2}", U"eh 4",
       U"ei←{⍵<1:⍵:1 ⋄ (ei ⍵-1)+ei ⍵-2}", U"ei 3", U"→"},
      {U"⎕FX 'tf←{' '⍵<2:⍵' '(tf ⍵-1)+tf ⍵-2' '}'", U"tf 6", U"3 ⎕STOP 'tf'", U"tf 5", U"⎕LC", U"→",
       U"⍬ ⎕STOP 'tf'", U"3 ⎕TRACE 'tf'", U"tf 4", U"⍬ ⎕TRACE 'tf'", U"tf 6",
       U"⎕FX 'tl←{' '⍺←0' '⍵=0:⍺' '(⍺+⍵)∇⍵-1' '}'", U"tl 50", U"2 3 ⎕STOP 'tl'", U"tl 3", U"⎕LC", U"→"},
      {U"'n1'⎕NS''", U"n1.f←{⍵<2:⍵ ⋄ (f ⍵-1)+f ⍵-2}", U"f←{⍵×100}", U"n1.f 10", U"f 10", U"n1.{f ⍵}5",
       U"n1.g←{⍵<1:0 ⋄ 1+g ⍵-1} ⋄ g←{⍵}", U"n1.g 5", U"g 5", U"n1.f←{⍵}", U"n1.{(f ⍵-1)+f ⍵-2}5",
       U"⎕FX 'r←tf2 n' 'h←{⍵<2:⍵ ⋄ (h ⍵-1)+h ⍵-2}' 'r←h n'", U"tf2 10",
       U"⎕FX 'r←tf2 n' 'h←{⍵<3:⍵ ⋄ (h ⍵-1)+h ⍵-2}' 'r←h n'", U"tf2 10", U"h 10"},
      // each's items valued again with the statement's names and constants kept
      {U"x←3", U"{⍵+x}¨⍳5", U"{x×⍵-1}¨⍳5", U"{1+x-⍵}¨5 6 7", U"2{⍺+⍵×x}¨⍳4", U"{⍺+⍵+x}/⍳6",
       U"{⍵+x}¨1 2147483644 3", U"{⍵×x}¨2 1.5 3", U"{x+1}¨⍳3", U"x←'a' ⋄ {⍵+x}¨1 2", U"→", U"x←1E308 ⋄ {⍵×x}¨1 2",
       U"→"},
  };
  const uint64_t before = g_fast_dfn_run;
  for (const std::vector<std::u32string>& lines : groups) same_all_ways(lines);
  EXPECT_GT(g_fast_dfn_run - before, 100u);
}

// Random dfns on values at the type edges, floats, characters, complex
// numbers and short vectors: chains with monadic calls among them, guards,
// assignments, a defaulted ⍺, nested calls; called on scalars, through each,
// reduce and the outer product, under ⎕IO 0, ⎕CT 0 and ⎕FR 1287 too.
TEST_F(QuickPathsDiffTest, RandomDfnsOnEdgeValues) {
  static const char* const kValues[] = {
      "0",     "1",          "¯1",          "127",        "128",         "¯128",       "¯129",   "32767",
      "32768", "¯32768",     "¯32769",      "2147483647", "¯2147483648", "2147483648", "46341",  "1.5",
      "¯0.5",  "1E308",      "¯1E308",      "4.9E¯324",   "1E¯15",       "1.000000000000001",    "3E9",
      "1E154", "0.9999999999999999", "'a'", "1J2",        "(0=0)",       "N",          "X",      "(1 2)"};
  static const char* const kDyadic[] = {"+", "-", "×", "⌈", "⌊", "<", "≤", "=", "≥", ">", "≠", "+", "-", "×"};
  static const char* const kMonadic[] = {"-", "×", "⌈", "⌊", "+"};
  std::mt19937 rng(41);
  auto pick = [&rng](const auto& table) { return std::string(table[rng() % std::size(table)]); };
  auto leaf = [&] {
    switch (rng() % 5) {
      case 0: return std::string("⍵");
      case 1: return std::string("⍺");
      default: return pick(kValues);
    }
  };
  auto chain = [&] {
    std::string e = leaf();
    for (uint32_t n = rng() % 4; n > 0; --n) e = leaf() + pick(kDyadic) + (rng() % 8 ? "" : pick(kMonadic)) + e;
    return e;
  };
  std::vector<std::u32string> lines{U"⎕PP←17", U"⎕PW←1000", U"1÷0", U"→", U"z←⍬", U"N←0×¯1.5", U"X←2147483647"};
  for (int k = 0; k < 300; ++k) {
    std::string body;
    switch (rng() % 5) {
      case 0: body = chain() + ":" + chain() + " ⋄ " + chain(); break;
      case 1: body = "y←" + chain() + " ⋄ y" + pick(kDyadic) + chain(); break;
      case 2: body = "⍺←" + pick(kValues) + " ⋄ " + chain(); break;
      case 3: body = "⍺ {" + chain() + "} " + chain(); break;
      default: body = chain(); break;
    }
    const std::string f = "{" + body + "}";
    std::string call;
    switch (rng() % 6) {
      case 0: call = f + "¨" + pick(kValues) + " " + pick(kValues) + " " + pick(kValues); break;
      case 1: call = f + "/" + pick(kValues) + " " + pick(kValues) + " " + pick(kValues); break;
      case 2: call = pick(kValues) + " " + pick(kValues) + "∘." + f + pick(kValues) + " " + pick(kValues); break;
      case 3: call = f + " " + pick(kValues); break;
      default: call = pick(kValues) + " " + f + " " + pick(kValues); break;
    }
    static const char* const kSettings[] = {"", "", "", "⎕IO←0 ⋄ ", "⎕CT←0 ⋄ ", "⎕FR←1287 ⋄ "};
    const std::string setting = pick(kSettings);
    for (const std::string& l : {setting + "z←" + call, std::string("z (⎕DR z) (⍴z) ⎕EN"), std::string("→"),
                                 std::string("z←⍬ ⋄ ⎕IO←1 ⋄ ⎕CT←1E¯14 ⋄ ⎕FR←645")})
      lines.push_back(utf8_decode(l.c_str()));
  }
  const uint64_t before = g_fast_dfn_run;
  same_all_ways(lines);
  EXPECT_GT(g_fast_dfn_run - before, 300u);
}

// (A)∇B starting the dfn again in its frame writes the new arguments over
// the old where nothing else holds them: arguments held by names, values
// read from the other argument or standing as they are, types that change
// on the way, errors after some passes, and calls that keep the frame.
TEST_F(QuickPathsDiffTest, SelfTailCallsOverTheirArguments) {
  const uint64_t before = g_fast_dfn_run;
  same_all_ways(with_outcome({
      U"{⍺←0 ⋄ ⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}300", U"0.5{⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}300", U"{⍵<0:⍺ ⋄ (⍺+⍵)∇⍵-7000}40000",
      U"2147483000{⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}100", U"0{⍵<0:⍺ ⋄ (⍺+⍵×1.5)∇⍵-1.25}6", U"5{⍺=0:⍵ ⋄ (⍺-1)∇⍵+⍺}0.5",
      U"5{⍺=0:⍵ ⋄ (⍺-1)∇⍺}0.5", U"0{⍵=0:⍺ ⋄ (⍵×1)∇⍵-1}300", U"0{⍵=0:⍺ ⋄ (⍺+1)∇⍵}0", U"3{⍵=0:⍺ ⋄ (⍵+⍺)∇⍺-1}2",
      U"1.5{⍵=0:÷0 ⋄ (⍺+⍵)∇⍵-1}3", U"1{⍵=0:⍺ ⋄ (⍺×1E300)∇⍵-1}3", U"1{⍵=0:⍺ ⋄ (⍺+0.5)∇⍵-'a'}3",
      U"1{0::⍺,⍵ ⋄ ⍵=0:÷0 ⋄ (⍺+⍵)∇⍵-1}3", U"1{⍵=0:⍺ ⋄ x←⍵ ⋄ (⍺+x)∇⍵-1}3", U"1 2{⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}3",
      U"{⍺←0 ⋄ ⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}¨3 300",
  }));
  // (arguments made by a function, held by names too)
  same_all_ways({U"x←0.25+0.25 ⋄ y←299+1 ⋄ a←{⍵=0:⍺ ⋄ (⍺+0.5)∇⍵-1}", U"(x a y) x y", U"x←0.5 ⋄ y←300 ⋄ (x a y) x y",
                 U"r←x a 3 ⋄ s←r ⋄ r s (r a 2) r s", U"{y←⍵+1 ⋄ z←0.5{⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}y ⋄ y z}299",
                 U"{y←⍵+0.5 ⋄ z←y{⍵=0:⍺ ⋄ (⍺+⍵)∇⍵-1}3 ⋄ y z}1",
                 U"b←{⍵=0:÷⍺ ⋄ (⍺-1)∇⍵-1}", U"2 b 2", U"⎕DM", U"⎕LC", U"→"});
  EXPECT_GT(g_fast_dfn_run - before, 1000u);
}

// ⍵ f c (c a constant or a name) valued again for each item: the result's
// type changing mid-way (int16 to int32 to float64, to Boolean, to nested),
// items that leave the path (floats, vectors, nested, characters: an error
// on the Nth item with its ⎕DM), names changed by the dfn's own call, stops.
TEST_F(QuickPathsDiffTest, EachItemsOfOmegaAndAConstant) {
  const uint64_t before = g_fast_dfn_run;
  same_all_ways(with_outcome({
      U"+/{⍵+1}¨⍳3000", U"{⍵+1}¨32765+⍳5", U"{⍵-1}¨¯32766-⍳4", U"{⍵+1}¨2147483645+⍳4", U"{⍵×3}¨715827881+⍳3",
      U"{⍵<5}¨⍳9", U"{⍵⌈3}¨⍳6", U"{⍵⌊2.5}¨⍳4", U"{⍵+1}¨1 2.5 3", U"{⍵+1}¨1.5 2.5 1E308",
      U"{⍵+1}¨1 (2 3) 4", U"{⍵+1}¨(1 2)(3 (4 5))", U"{⍵+1}¨1 (,2) 3", U"{⍵+1}¨1 2 'a' 4", U"⎕DM",
      U"{⍵+1}¨2 3⍴⍳6", U"{⍵+1}¨⍳0", U"{⍵×2}¨0=1 0 1", U"y←2 ⋄ {⍵-y}¨⍳5", U"y←2.5 ⋄ {⍵-y}¨⍳3", U"y←'b' ⋄ {⍵-y}¨1 2",
      U"⎕DM", U"→"}));
  same_all_ways({U"⎕FX 'e1←{' '⍵+1' '}'", U"e1¨⍳4", U"1 ⎕STOP 'e1'", U"e1¨5 6", U"⎕LC", U"→⎕LC", U"→⎕LC",
                 U"⍬ ⎕STOP 'e1'", U"e1¨7 8"});
  EXPECT_GT(g_fast_dfn_run - before, 3000u);
}

// A stop on a line of a dfn stops each call there every way (event 1001
// before the line's first statement, the quick paths and the line's guard
// stepping aside), and →⎕LC goes on where it stopped.
TEST_F(QuickPathsDiffTest, LineStopsOfDfnsStopEveryWay) {
  const std::vector<std::u32string> lines = {
      U"⎕FX 'tf←{' '⍵<2:⍵' '(tf ⍵-1)+tf ⍵-2' '}'", U"2 ⎕STOP 'tf'", U"tf 3", U"⎕LC", U"→⎕LC", U"→⎕LC",
      U"⎕FX 'g←{⍵<2:⍵' '⍵+g ⍵-1}'", U"0 ⎕STOP 'g'", U"g 2", U"→⎕LC", U"→⎕LC", U"⍬ ⎕STOP 'g'", U"g 2"};
  const std::vector<std::string> slow = shown(lines, false, false);
  EXPECT_EQ(std::count_if(slow.begin(), slow.end(), [](const std::string& s) { return s.starts_with("ERROR 1001 "); }),
            4);
  EXPECT_EQ(slow, shown(lines, true, false));
  EXPECT_EQ(slow, shown(lines, true, true));
}

}  // namespace
}  // namespace tv::test
