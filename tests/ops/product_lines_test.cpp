// The inner product with defined functions for both operands, run through
// the engine: each application continues through the operator's record on
// the SI, and the calls come in the order g(K-1), g(K-2), f, ..., g(0), f.
#include <string>
#include <vector>

#include "engine/magic.h"
#include "support/engine_lines.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

using ProductLinesTest = EngineLinesTest;

Ref line_value_of(const char16_t* name) {
  const uint32_t n = static_cast<uint32_t>(std::char_traits<char16_t>::length(name));
  return W(symtab_find_text(name, n), 5);
}

std::vector<int> numbers(Ref v) {
  std::vector<int> out;
  for (uint32_t i = 0; i < pocket_count(v); ++i) {
    switch (pocket_etype(v)) {
      case ET_INT8: out.push_back(at<int8_t>(pocket_data(v))[i]); break;
      case ET_INT16: out.push_back(at<int16_t>(pocket_data(v))[i]); break;
      default: out.push_back(at<int32_t>(pocket_data(v))[i]); break;
    }
  }
  return out;
}

TEST_F(ProductLinesTest, DefinedOperandsAreCalledInOrder) {
  // G logs its left argument (k), F logs ¯1. The language gives no way to
  // write a defined function left of the dot, so H←+.G gets F by hand.
  run({U"⎕FX 'R←A G B' 'LOG←LOG,A' 'R←A×B'", U"⎕FX 'R←A F B' 'LOG←LOG,¯1' 'R←A+B'", U"H←+.G"});
  Ref h = line_value_of(u"H"), f = line_value_of(u"F");
  ASSERT_TRUE(is_pocket_ref(h) && is_pocket_ref(f));
  pocket_ref(f);
  W(h, 3) = f;
  for (uint32_t flags : {0u, 0x20u}) {
    g_debug_flags = flags;
    g_debug_countdown = 0;
    run({U"LOG←⍬", U"Z←(1 4⍴0 1 2 3) H 4 1⍴1"});
    g_debug_flags = 0;
    EXPECT_EQ((std::vector<int>{3, 2, -1, 1, -1, 0, -1}), numbers(line_value_of(u"LOG")));
    EXPECT_EQ((std::vector<int>{6}), numbers(line_value_of(u"Z")));
    // With K = 1, F is never called.
    run({U"LOG←⍬", U"Z←(2 1⍴5 6) H 1 3⍴1 2 3"});
    EXPECT_EQ((std::vector<int>{5, 5, 5, 6, 6, 6}), numbers(line_value_of(u"LOG")));
    EXPECT_EQ((std::vector<int>{5, 10, 15, 6, 12, 18}), numbers(line_value_of(u"Z")));
  }
}

// Large row products and products of nested arrays are handed to a function
// written in APL that compares indices of first occurrence; each such text
// is fixed once in the workspace, so the count of texts fixed shows which
// lines took that road. Every line must also give the general loop's value.
TEST_F(ProductLinesTest, RowAndMatchProductsCompareIndicesOnlyWhereExact) {
  run({U"A←'abc'[2+¯1+3|⌊1E4×1○⍳720]", U"V←12⍴'ab' 'cd' (1 2) 'x' 'ab' ⍬ ''", U"T←,¨12⍴1+0.9E¯14×0 1 2",
       U"F←50 1⍴1+0.9E¯14×50⍴0 1 2"});
  struct Case {
    const char32_t* line;
    int fixed;  // texts fixed by the line
  };
  const std::vector<Case> cases = {
      // Character rows of 3: the road opens at 55 rows and 55 columns.
      {U"(X∧.=Y)≡X∧.{⍺=⍵}Y⊣X←54 3⍴A⊣Y←3 70⍴A", 0},
      {U"(X∧.=Y)≡X∧.{⍺=⍵}Y⊣X←70 3⍴A⊣Y←3 55⍴A", 1},
      {U"(X∧.=Y)≡X∧.{⍺=⍵}Y⊣X←2 35 3⍴A⊣Y←3 5 11⍴A", 1},
      // float64 only with ⎕CT and ⎕DCT 0; tolerant equality joins F's rows.
      {U"(F∧.=G)≡F∧.{⍺=⍵}G⊣G←⍉F", 0},
      {U"(F∨.≠G)≡F∨.{⍺≠⍵}G⊣G←⍉F⊣⎕CT←0", 0},
      {U"(F∨.≠G)≡F∨.{⍺≠⍵}G⊣G←⍉F⊣⎕CT←⎕DCT←0", 1},
      {U"(T∘.≡T)≡T∘.{⍺≡⍵}T", 0},
      {U"(T∘.≡T)≡T∘.{⍺≡⍵}T⊣⎕CT←⎕DCT←0", 1},
      // Nested arrays: ∘.≡ of more than ten items, +.≡ of more than one
      // row and column; ∨.≡ is not rewritten.
      {U"(V∘.≢⌽V)≡V∘.{⍺≢⍵}⌽V", 1},
      {U"(V∘.≢(⌽10↑V))≡V∘.{⍺≢⍵}⌽10↑V", 0},
      {U"(N+.≡M)≡N+.{⍺≡⍵}M⊣N←4 3⍴V⊣M←3 5⍴⌽V", 1},
      {U"(N∨.≡M)≡N∨.{⍺≡⍵}M⊣N←4 3⍴V⊣M←3 5⍴⌽V", 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    engine_lines_shown().clear();
    const uint64_t before = magic_fix_count();
    run({U"⎕CT←1E¯14 ⋄ ⎕DCT←1E¯28", cases[i].line});
    EXPECT_EQ((std::vector<std::string>{"1"}), engine_lines_shown()) << "case " << i;
    EXPECT_EQ(before + cases[i].fixed, magic_fix_count()) << "case " << i;
  }
}

}  // namespace
}  // namespace tv::test
