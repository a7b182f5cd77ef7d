// Trains and dfn operators in every position a function can stand: called
// alone and with a left argument, in a dfn's tail and elsewhere, as the
// operand of each, reduce, scan, ⍣, ∘ and ⍨, under an atop and in a fork,
// assigned (to a global and a dfn's local name) and called from a defined
// function, against the same function written out by hand as a dfn. An
// operator runs in each position written in place, and assigned first to a
// name (global, or local to the dfn that uses it). What the lines show, the
// errors included, must be the same; also while every allocation moves every
// block.
#include <string>
#include <vector>

#include "support/engine_lines.h"

namespace tv::test {
namespace {

class FnPositionsDiffTest : public EngineLinesTest {
 protected:
  void TearDown() override {
    g_debug_flags = 0;
    EngineLinesTest::TearDown();
  }
  std::vector<std::string> shown(const std::vector<std::u32string>& lines, bool moving) {
    std::vector<std::u32string> all{U"⎕IO←1 ⋄ ⎕PP←10", U"⎕FX 'r←a tt x' 'r←a×x'"};
    all.insert(all.end(), lines.begin(), lines.end());
    return shown_with({}, all, true, moving);
  }
};

// $B: what binds an operator's name first (nothing, or an assignment);
// $F: the function.
const std::vector<std::u32string> kPositions = {
    U"$B$F 3", U"$B2 $F 3", U"$B$F ¯1",
    // in a dfn: the tail, and not
    U"{$B$F ⍵}3", U"2{$B⍺ $F ⍵}3", U"{$B1+$F ⍵}3", U"{$B(⊂$F ⍵),0}3", U"2{$Bx←⍺ $F ⍵ ⋄ x}3",
    U"{$B0=⍵:$F ⍵ ⋄ ∇ ⍵-1}3", U"{$B⍵=0:0 ⋄ (∇ ⍵-1)+$F ⍵}3", U"{$B⍵ $F¨⍵}1 2",
    // operands
    U"$B$F¨1 2 3", U"$B1 2 $F¨3", U"{$B$F¨⍵}1 2 3", U"$B$F/1 2 3", U"{$B$F/⍵}1 2 3", U"$B$F\\1 2 3",
    U"$B$F⌿2 2⍴1 2 3 4", U"$B($F⍣2)1", U"$B(1∘$F)3", U"$B($F∘⊢)3", U"$B2($F∘⊢)3", U"$B$F∘-3", U"$B($F⍨)3",
    U"$B2 $F⍨3", U"$B($F{⍺⍺ ⍵})3", U"$B2($F{⍺ ⍺⍺ ⍵})3",
    // trains
    U"$B(⊂$F)3", U"$B2(⊂$F)3", U"{$B(⊂$F)⍵}3", U"$B($F,$F)3", U"$B2($F,$F)3", U"$B(⊢$F⊢)3", U"$B(⊂$F)¨1 2",
    // named
    U"{$Bg←$F ⋄ g ⍵}3", U"{$Bg←$F ⋄ 1+g ⍵}3", U"{$Bg←$F ⋄ g¨⍵}1 2", U"{$Bg←$F ⋄ 2 g ⍵}3", U"$Bg←$F ⋄ g 3",
    U"$Bg←$F ⋄ (⊂g)¨1 2", U"$B⎕FX 'r←t x' 'r←1+$F x' ⋄ t 3"};

std::u32string replaced(std::u32string s, const std::u32string& what, const std::u32string& by) {
  for (size_t at = s.find(what); at != std::u32string::npos; at = s.find(what, at + by.size()))
    s.replace(at, what.size(), by);
  return s;
}

std::vector<std::u32string> lines_for(const std::u32string& bind, const std::u32string& fn) {
  std::vector<std::u32string> out;
  for (const std::u32string& p : kPositions) out.push_back(replaced(replaced(p, U"$B", bind), U"$F", fn));
  return out;
}

TEST_F(FnPositionsDiffTest, TrainsAsTheDfnsTheyStandFor) {
  struct Case {
    const char32_t* train;
    const char32_t* by_hand;
  };
  const Case cases[] = {
      {U"(⊢{⍺×⍵}⊢)", U"{⍵×⍵}"},           {U"(-⊢{⍺×⍵}⊢)", U"{-⍵×⍵}"},
      {U"({⍵+1}{⍺×⍵}{⍵-1})", U"{(⍵+1)×⍵-1}"}, {U"(-{⍵×2})", U"{-⍵×2}"},
      {U"(2{⍺×⍵}⊢)", U"{2×⍵}"},           {U"(⊢tt⊢)", U"{⍵×⍵}"},
      {U"({⍵}{⍺,⍵}⊢)", U"{⍵,⍵}"},         {U"(+/{⍵,⍵})", U"{+/⍵,⍵}"},
      {U"(-⊢tt{⍵+1})", U"{-⍵×⍵+1}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    const std::vector<std::string> hand = shown(lines_for(U"", c.by_hand), false);
    EXPECT_EQ(hand, shown(lines_for(U"", c.train), false));
    EXPECT_EQ(hand, shown(lines_for(U"", c.train), true));
  }
}

TEST_F(FnPositionsDiffTest, DfnOperatorsInPlaceAndAssigned) {
  struct Case {
    const char32_t* op;       // the operator
    const char32_t* derived;  // its derived function, $O the operator
    const char32_t* by_hand;
  };
  const Case cases[] = {
      {U"{⍺←0 ⋄ ⍺ ⍺⍺ ⍵}", U"(-$O)", U"{⍺←0 ⋄ ⍺-⍵}"},
      {U"{⍺←1 ⋄ ⍺ ⍺⍺ ⍵⍵ ⍵}", U"(×$O-)", U"{⍺←1 ⋄ ⍺×-⍵}"},
      {U"{⍺←0 ⋄ ⍺ ⍺⍺ ⍵}", U"((⊢{⍺×⍵}⊢)$O)", U"{⍺←0 ⋄ ⍵×⍵}"},
      // ∇ in the tail, and not
      {U"{⍺←0 ⋄ ⍵≤0:⍺ ⍺⍺ ⍵ ⋄ ⍺ ∇ ⍵-1}", U"(-$O)", U"{⍺←0 ⋄ ⍵≤0:⍺-⍵ ⋄ ⍺ ∇ ⍵-1}"},
      {U"{⍺←0 ⋄ ⍵≤0:⍺ ⍺⍺ ⍵ ⋄ 1+⍺ ∇ ⍵-1}", U"(-$O)", U"{⍺←0 ⋄ ⍵≤0:⍺-⍵ ⋄ 1+⍺ ∇ ⍵-1}"},
      {U"{⍺←0 ⋄ ⍵≤0:⍺ ⍺⍺ ⍵ ⋄ x←⍺ ∇ ⍵-1 ⋄ x×2}", U"(-$O)", U"{⍺←0 ⋄ ⍵≤0:⍺-⍵ ⋄ x←⍺ ∇ ⍵-1 ⋄ x×2}"},
      {U"{⍺←0 ⋄ ⍵≤0:⍺ ⍺⍺ ⍵ ⋄ ⊃⍺ ∇¨ ⍵-1}", U"(-$O)", U"{⍺←0 ⋄ ⍵≤0:⍺-⍵ ⋄ ⊃⍺ ∇¨ ⍵-1}"},
      {U"{⍺←0 ⋄ ⍵≤0:⍺ ⍺⍺ ⍵ ⋄ ∇⍨/(⍵-1)⍺}", U"(-$O)", U"{⍺←0 ⋄ ⍵≤0:⍺-⍵ ⋄ ∇⍨/(⍵-1)⍺}"},
      {U"{⍺←0 ⋄ ⍵≤0:⍺ ⍺⍺ ⍵⍵ ⍵ ⋄ 1+⍺ ∇ ⍵-1}", U"(-$O|)", U"{⍺←0 ⋄ ⍵≤0:⍺-|⍵ ⋄ 1+⍺ ∇ ⍵-1}"},
      {U"{⍺←0 ⋄ ⍵≤0:⍺ ⍺⍺ ⍵ ⋄ 1+⍺(⍺⍺ ∇∇)⍵-1}", U"(-$O)", U"{⍺←0 ⋄ ⍵≤0:⍺-⍵ ⋄ 1+⍺ ∇ ⍵-1}"},
      {U"{⍺←0 ⋄ 0::⍺⍺ 99 ⋄ ⍵≤0:⍺ ⍺⍺ ⍵ ⋄ 1+⍺ ∇ ⍵-1}", U"(-$O)", U"{⍺←0 ⋄ 0::-99 ⋄ ⍵≤0:⍺-⍵ ⋄ 1+⍺ ∇ ⍵-1}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    const std::vector<std::string> hand = shown(lines_for(U"", c.by_hand), false);
    const std::u32string in_place = replaced(c.derived, U"$O", c.op);
    const std::u32string named = replaced(c.derived, U"$O", U"o");
    const std::u32string bind = U"o←" + std::u32string(c.op) + U" ⋄ ";
    EXPECT_EQ(hand, shown(lines_for(U"", in_place), false));
    EXPECT_EQ(hand, shown(lines_for(bind, named), false));
    EXPECT_EQ(hand, shown(lines_for(bind, named), true));
  }
}

}  // namespace
}  // namespace tv::test
