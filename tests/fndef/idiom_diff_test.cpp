// Idioms against their primitives: every phrase the interpreter runs as one
// function, monadic and dyadic, on arguments at the edges of every type,
// under ⎕IO 0 and 1 and ⎕ML 1 and 2, run with idioms on, off, and on while
// every allocation moves every block. The values, their types and shapes,
// the errors and where they are reported (the caret), and ⎕EN must be the
// same. The fused *○ is compared under ⎕CT (it is exact where the
// primitives are not).
#include <random>
#include <string>
#include <vector>

#include "fndef/idiom.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

class IdiomDiffTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    g_services.report_error = [](int en, bool) {
      engine_lines_shown().push_back("ERROR " + std::to_string(en) + " at " + std::to_string(g_eng.error_pos));
    };
  }
  void TearDown() override {
    g_idioms = true;
    g_debug_flags = 0;
    EngineLinesTest::TearDown();
  }
  // (An error first: ⎕EN keeps the last run's.)
  std::vector<std::string> shown(std::vector<std::u32string> lines, bool on, bool moving) {
    lines.insert(lines.begin(), {U"1÷0", U"⎕FR←645 ⋄ ⎕IO←1 ⋄ ⎕ML←1 ⋄ ⎕CT←1E¯14 ⋄ ⎕PP←10 ⋄ ⎕RL←16807"});
    return shown_with({&g_idioms}, lines, on, moving);
  }
  void same_all_ways(const std::vector<std::u32string>& lines, bool moving = true) {
    const std::vector<std::string> off = shown(lines, false, false);
    const std::vector<std::string> on = shown(lines, true, false);
    ASSERT_EQ(off.size(), on.size());
    for (size_t i = 0, failures = 0; i < off.size() && failures < 40; ++i) {
      EXPECT_EQ(off[i], on[i]) << "after " << (i ? off[i - 1] : "");
      failures += off[i] != on[i];
    }
    if (moving) {
      EXPECT_EQ(off, shown(lines, true, true));
    }
  }
};

// Arguments at the edges of every type.
const std::vector<std::u32string> kArgs = {
    U"5", U"0", U"1", U"¯1", U"⍬", U"''", U"' '", U"'a'", U"0 1 1 0 1", U"1 1 1 0", U"(200⍴0),1",
    U"127 ¯128 5", U"1 2 300", U"¯32768 32767", U"2147483647 ¯2147483648 0", U"1.5 2.25 ¯0.5", U"0.5 2.5 ¯2.5",
    U"1E300 ¯1E300", U"0J1 1J¯2", U"2 3⍴⍳6", U"3 0⍴0", U"0 3⍴0", U"2 3 4⍴⍳24", U"1 1⍴7", U"3 4⍴'  ab    c d '",
    U"'  abc  '", U"⎕UCS 32 32 9000 32", U"⎕UCS 32 70000 32", U"'ab' 'cde' 'f'", U"(1 2)(3 4)", U"⊂1 2 3",
    U"(⊂'ab'),⊂''", U"0⍴⊂'ab'", U"('ab' 'cd')('ef' 'gh')", U"(2 3⍴1)(3⍴2)(1 3⍴3)", U"(2 3⍴1)(2 2⍴0)",
    U"10 13⍴1 0 1 1 1 0 1 1 1 1 1 0", U"3 40⍴(33⍴1),0,(47⍴0),40⍴1", U"1 (2 3) 'a'", U"2 ⍬", U"1 0 2",
    U"⌽⍳20", U"⍳0", U"(⍳5)=3"};

const std::vector<std::u32string> kPhrases = {
    U"⍴⍴", U"≢⍴", U"0=⍴", U"0=⍴⍴", U"0=≡", U"1=≡", U"1=≡,", U"0∊⍴", U"~0∊⍴", U"0=⊃⍴", U"0≠⊃⍴", U"⊃⌽",
    U"↑⌽", U"⊃⌽,", U"↑⌽,", U"⊣/", U"⊢/", U"⊣⌿", U"⊢⌿", U",/", U"⍪/", U"↓⍉↑", U"↓⍉⊃", U"+/∧\\", U"+/∧\\' '=",
    U"∧\\' '=", U"~∘' '¨↓", U"⌊0.5+", U"⌊.5+", U"⊃∘⍴¨", U"↑∘⍴¨", U"{⍵[⍋⍵]}", U"{⍵[⍒⍵]}", U"{⍵[⍋⍵;]}",
    U"{⍵[⍒⍵;]}", U"{⍵}", U"{⍺}", U"{⍺⍵}", U"{0}", U"⊃¨⊂", U"/⍳", U"/⍳⍴"};

// Each case followed by what tells its outcome apart.
void add_case(std::vector<std::u32string>& out, const std::u32string& expr) {
  std::u32string quoted;
  for (char32_t c : expr) quoted += c == U'\'' ? std::u32string(U"''") : std::u32string(1, c);
  out.push_back(U"z←'none' ⋄ z←" + expr);
  out.push_back(U"'" + quoted + U"' ⎕EN (⎕DR z)(⍴z)z");
}

std::vector<std::u32string> cases(const std::u32string& io, const std::u32string& ml, bool dyadic,
                                  const std::vector<std::u32string>& phrases) {
  std::vector<std::u32string> out{U"⎕PP←17", U"⎕PW←1000", U"⎕IO←" + io, U"⎕ML←" + ml, U"L←1 0 1"};
  for (const std::u32string& p : phrases)
    for (const std::u32string& a : kArgs) add_case(out, (dyadic ? U"2 " : U"") + p + U"(" + a + U")");
  return out;
}

TEST_F(IdiomDiffTest, MonadicUnderEveryOriginAndMigrationLevel) {
  for (const char32_t* io : {U"0", U"1"})
    for (const char32_t* ml : {U"1", U"2"}) {
      SCOPED_TRACE(std::string("⎕IO ") + char(io[0]) + " ⎕ML " + char(ml[0]));
      same_all_ways(cases(io, ml, false, kPhrases), io[0] == U'1' && ml[0] == U'1');
    }
}

TEST_F(IdiomDiffTest, WithALeftArgument) {
  for (const char32_t* io : {U"0", U"1"}) same_all_ways(cases(io, U"1", true, kPhrases), io[0] == U'1');
  // A variable or a vector to the left: a strand with a leading constant,
  // the mask of the where idioms.
  std::vector<std::u32string> lines{U"X←2 3 ⋄ B←1 0 1 ⋄ L←1 0 1 1"};
  for (const char32_t* e : {U"X 0=⍴'abc'", U"X 0=⍴⍴5", U"X 1=≡,5", U"B/⍳3", U"B/⍳1", U"B/⍳4", U"B/⍳⍴'abc'",
                            U"L/⍳⍴2 2⍴1", U"B/⍳2.5", U"B/⍳¯1", U"2 0 1/⍳3", U"1 0 1/⍳3", U"(200⍴0)/⍳200",
                            U"((127⍴0),1,72⍴0)/⍳200", U"1/⍳5", U"0/⍳5", U"(1=1)/⍳3", U"X ~0∊⍴⍳0", U"3≢⍴⍳3",
                            U"1 (2 1)⊃¨⊂'abc'", U",/(⎕UCS 97 9000)(⎕UCS 98 99)", U",/(⎕UCS 97 98)(⎕UCS 98 99)", U",/(⎕UCS 97 98)'x'",
                            U"⎕DR¨,/(⎕UCS 97 98)(⎕UCS 98 99)", U"⎕DR¨⊢⌿2 2⍴⎕UCS 97 9000 32 32", U",/(0 1)(1 1 0)",
                            U",/(1 2)(3 4.5)", U"⊢/2 2⍴1 2 3 400", U"⊢⌿2 2⍴1 2 3 400", U"2⊃⌽'abc' 'de'", U"2 2⍴⍴⍴2 3", U"2,/'abcd'", U"2+/∧\\1 1 0 1"})
    add_case(lines, e);
  same_all_ways(lines);
}

TEST_F(IdiomDiffTest, WhereTheTokensAroundBindDifferently) {
  std::vector<std::u32string> lines{U"V←3 1 2 ⋄ M←2 3⍴⍳6 ⋄ f←{⍵} ⋄ d←{⍺⍺ ⍵⍵ ⍵}"};
  for (const char32_t* e :
       {U"×/⍳5", U"-/⍳10", U"+/⍳4", U"+.⍴⍴V", U"⍴⍴/V", U"⍴⍴¨V M", U"⊃⌽[1]M", U"+/∧\\[1]M=1", U"⊃⌽¨V M",
        U"f/⍳3", U"+∘⍴⍴V", U"⍴∘⍴⍴V", U"⊃⌽d⍴⍴V", U"(⊃⌽)V", U"⍴⍴V+V", U"⍴⍴{⍵}V", U"(⍴⍴V)⍴⍴M", U"V[⊃⌽⍳3]",
        U"⍴⍴⍴M", U"0=⍴⍴M", U"⌊0.50001+V", U"+/^\\V=3", U"∧\\'a'=V", U"(0=⍴)V", U"{⍵[⍋⍵]}¨V M", U"g←⊃⌽ ⋄ g V",
        U"h←{⍵[⍋⍵]} ⋄ h V", U"⎕NC⊂,'h'", U"k←,/ ⋄ ⎕NC⊂,'k'", U"V,←4 ⋄ V", U"M⍪←7 ⋄ M", U"M⍪←1 2 ⋄ M"})
    add_case(lines, e);
  same_all_ways(lines);
}

TEST_F(IdiomDiffTest, InFunctionLinesAndDfns) {
  same_all_ways({U"⎕FX 'r←f x' 'r←⊃⌽x' 'r←r,0=⍴⍴x' 'r←r,+/∧\\'' ''=⍕x'",
                 U"f 1 2 3", U"f 'abc'", U"f ⍳0", U"f 2 2⍴⍳4",
                 U"g←{(⊃⌽⍵),(≢⍴⍵),⍴⍴⍵}", U"g 1 2 3", U"g 5",
                 U"s←{⍵[⍋⍵]}", U"⎕RL←7 ⋄ s ?1000⍴1000 ⋄ ⍴s 5 4 3", U"t←{{⍵[⍒⍵]}⍵}", U"t 1 3 2",
                 U"⎕FX 'r←e x' 'r←⊃⌽x÷0'", U"e 1 2", U"→", U"⎕FX 'r←q x' 'r←{⍵[⍋⍵]}x'", U"q 2 2⍴1", U"⎕EN",
                 U"→"});
}

// Random arrays of every element type through every phrase.
TEST_F(IdiomDiffTest, RandomArrays) {
  std::mt19937 rng(58);
  const std::vector<std::u32string> makers = {
      U"?{⍵⍴2}", U"¯1+?{⍵⍴2}", U"?{⍵⍴127}", U"¯200+?{⍵⍴400}", U"¯40000+?{⍵⍴80000}", U"0.5×?{⍵⍴9}",
      U"{⎕UCS 32+?⍵⍴3}", U"{⎕UCS (32 1000)[?⍵⍴2]}", U"{⎕UCS (32 100000)[?⍵⍴2]}", U"{(?⍵⍴3)⍴¨⊂'a '}",
      U"{0J1×?⍵⍴3}"};
  std::vector<std::u32string> lines{U"⎕PP←17", U"⎕IO←1", U"⎕RL←16807"};
  for (int i = 0; i < 120; ++i) {
    const std::u32string& mk = makers[rng() % makers.size()];
    const uint32_t r = rng() % 3;
    std::u32string shape = r == 0 ? U"⍬" : r == 1 ? std::u32string(1, U'0' + char32_t(rng() % 6))
                                                  : std::u32string(1, U'0' + char32_t(rng() % 4)) + U" " +
                                                        std::u32string(1, U'0' + char32_t(rng() % 5));
    lines.push_back(U"A←(" + mk + U")" + shape);
    for (const std::u32string& p : kPhrases) add_case(lines, p + U"A");
  }
  same_all_ways(lines, false);
}

std::u32string to_u32(const std::string& s) { return std::u32string(s.begin(), s.end()); }

// Every phrase on masks and arrays of every length from 0 to 70: sparse
// masks, random ones, and masks made by ~ and indexed assignment, whose last
// byte's spare bits may be ones. The where idioms under both origins.
TEST_F(IdiomDiffTest, EveryLengthUpTo70) {
  std::mt19937 rng(70);
  // The masks through the where idioms (also while every allocation moves
  // every block), and through every phrase.
  std::vector<std::u32string> where{U"⎕PP←17", U"⎕RL←16807"}, lines{U"⎕PP←17", U"⎕RL←16807"};
  auto positions = [&](int n, int count) {
    std::u32string s = U"⍬";
    for (int i = 0; i < count && n > 0; ++i) s += U"," + to_u32(std::to_string(1 + rng() % n));
    return s;
  };
  for (int n = 0; n <= 70; ++n) {
    const std::u32string len = to_u32(std::to_string(n));
    const std::vector<std::u32string> masks = {
        U"B←" + len + U"⍴0 ⋄ B[" + positions(n, 1 + rng() % 2) + U"]←1",
        U"B←1=?" + len + U"⍴2",
        U"B←~" + len + U"⍴0 ⋄ B[" + positions(n, rng() % (n + 1)) + U"]←0"};
    for (const std::u32string& m : masks) {
      where.push_back(m + U" ⋄ V←" + len + U"⍴'abc'");
      lines.push_back(m);
      for (const char32_t* io : {U"0", U"1"}) {
        where.push_back(std::u32string(U"⎕IO←") + io);
        for (const char32_t* e : {U"B/⍳", U"B/⍳⍴V", U"B/⍳⍴B", U"B/⍳≢B"})
          add_case(where, e == std::u32string(U"B/⍳") ? e + len : std::u32string(e));
      }
      // (⌊0.5+ of a one-item Boolean vector is Boolean fused, int8 through
      // the primitives, as a one-item result of ⌊ always is.)
      for (const std::u32string& p : kPhrases)
        if (n != 1 || (p.find(U"0.5+") == std::u32string::npos && p != U"⌊.5+")) add_case(lines, p + U"B");
      where.push_back(U"⎕IO←1");
    }
    lines.push_back(U"A←?" + len + U"⍴100 ⋄ C←" + len + U"⍴'a  b' ⋄ N←" + len + U"⍴⊂'ab'");
    for (const std::u32string& p : kPhrases)
      for (const char32_t* a : {U"A", U"C", U"N"}) add_case(lines, p + a);
  }
  same_all_ways(where);
  same_all_ways(lines, false);
}

// X[⍋X] and X[⍒X] with a name on both sides, read as a sort: random
// vectors of every type (ties, ¯0 beside 0, characters of every width) of
// every length from 0 to 70 and some long ones, and the forms that must
// stay indexing by the grade.
TEST_F(IdiomDiffTest, NamedVectorIndexedByItsGrade) {
  std::mt19937 rng(43);
  const std::vector<std::u32string> makers = {
      U"{?⍵⍴2}", U"{¯1+?⍵⍴2}", U"{¯60+?⍵⍴120}", U"{¯200+?⍵⍴400}", U"{¯40000+?⍵⍴80000}", U"{¯50+?⍵⍴100}",
      U"{¯1E9+?⍵⍴2E9}", U"{0.5×¯5+?⍵⍴9}", U"{(0×¯1)+0×?⍵⍴2}", U"{(0 ¯1)[?⍵⍴2]×0.5×?⍵⍴3}", U"{⎕UCS 96+?⍵⍴5}",
      U"{⎕UCS (32 1000 97)[?⍵⍴3]}", U"{⎕UCS (32 100000 98)[?⍵⍴3]}"};
  std::vector<std::u32string> lines{U"⎕PP←17", U"⎕RL←16807"};
  for (int n = 0; n <= 70; ++n)
    for (size_t m = 0; m < makers.size(); ++m) {
      if (rng() % 3) continue;
      lines.push_back(U"Y←(" + makers[m] + U")" + to_u32(std::to_string(n)));
      for (const char32_t* e : {U"Y[⍋Y]", U"Y[⍒Y]", U"÷Y[⍋Y]", U"Y[⍒ Y ] ⍝ c"}) add_case(lines, e);
    }
  for (const std::u32string& mk : makers)
    for (const char32_t* len : {U"1000", U"100000"}) {
      lines.push_back(U"Y←(" + mk + U")" + len);
      add_case(lines, U"(⎕DR¨Y[⍋Y] Y[⍒Y])(Y[⍋Y]≡Y[(⍋Y)])(Y[⍒Y]≡Y[(⍒Y)])");
    }
  same_all_ways(lines, false);
  // (also while every allocation moves every block)
  std::vector<std::u32string> forms{U"V←3 1 2 ⋄ M←2 3⍴3 1 2 ⋄ S←5 ⋄ N←(1 2)(0 1) ⋄ J←2J1 1 ⋄ f←{⍵} ⋄ ns←⎕NS ⍬ ⋄ ns.V←2 1"};
  for (const char32_t* e : {U"M[⍋M]", U"S[⍋S]", U"N[⍋N]", U"J[⍋J]", U"f[⍋f]", U"V[⍋M]", U"V[⍋V;]", U"ns.V[⍋V]",
                            U"V[⍋ns.V]", U"V[2⍋V]", U"V[⍋V]←10 20 30 ⋄ V", U"V[⍒V]+←1 ⋄ V", U"V V[⍋V]",
                            U"1+V[⍋V]", U"V[⍋V],V[⍒V]", U"{⍵[⍋⍵]}V[⍒V]", U"⍋V[⍋V]", U"U[⍋U]", U"(V[⍋V])←1 2 3 ⋄ V",
                            U"⎕FX 'r←g y' 'r←y[⍒y]' ⋄ g 2 9 4", U"{⍵[⍋⍵]⊣y←⍵ ⋄ y[⍋y]}'cab'", U"Y←⍳0 ⋄ Y[⍋Y]", U"Y←,'x' ⋄ Y[⍒Y]"})
    add_case(forms, e);
  same_all_ways(forms);
}

TEST_F(IdiomDiffTest, DecimalsAndComplexNumbers) {
  std::vector<std::u32string> lines{U"⎕FR←1287 ⋄ ⎕PP←34", U"D←0.1 2.5 ¯2.5 ⋄ C←1J2 0.5J¯0.5"};
  for (const char32_t* e : {U"⌊0.5+D", U"⌊0.5+C", U"1⌊0.5+D", U"⊃⌽D", U"⊃⌽C", U"{⍵[⍋⍵]}D", U"{⍵[⍒⍵]}D",
                            U"0=⍴D", U"⍴⍴D", U"⊢/D", U"*○D"})
    add_case(lines, e);
  same_all_ways(lines);
}

TEST_F(IdiomDiffTest, PowerOfPiTimesIsExactWhereThePrimitivesRound) {
  // Compared under ⎕CT with the primitives written apart (no idiom).
  std::vector<std::u32string> lines{U"⎕PP←17"};
  for (const char32_t* e : {U"(⍬)0J1", U"(*1)0J0.5", U"(⍬)1", U"2 0.5", U"(⍬)1 2 3", U"(⍬)'a'", U"1 2(1 2 3)"})
    lines.push_back(std::u32string(U"(a b)←") + e + U" ⋄ z←'none' ⋄ z←{0=≢a:*○b ⋄ a*○b}0 ⋄ ⎕CT←1E¯13 ⋄ "
                    U"z≡{0=≢a:*(○b) ⋄ a*(○b)}0 ⋄ ⎕CT←1E¯14 ⋄ ⎕EN");
  same_all_ways(lines);
  std::vector<std::string> exact = shown({U"*○0J1", U"⎕DR *○0J1", U"(*1)*○0J0.5"}, true, false);
  exact.erase(exact.begin());
  EXPECT_EQ(exact, (std::vector<std::string>{"¯1", "83", "0J1"}));
}

}  // namespace
}  // namespace tv::test
