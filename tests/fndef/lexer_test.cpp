// The editor's lexer: token kinds, keyword codes, labels and the names
// function headers define.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fndef/lexer.h"

namespace tv {
namespace {

// Each call starts from a fresh LexState, so the only context a line gets is the brace depth
// passed in. Tests that need depth to carry over keep their own state instead.
std::vector<int> kinds(const std::u32string& text, int32_t braces = 0) {
  LexState st;
  st.braces = braces;
  std::vector<int> out;
  for (const LexToken& t : lex_line(text, st)) out.push_back(t.kind);
  return out;
}

TEST(LexerTest, TokenKinds) {
  // Blanks count as tokens too: L: X←1 gives L 6, the colon 19, the blank 3, X 7, the arrow 19 and
  // the number 5. A doubled quote stays inside its string, while an unclosed one has its own kind,
  // 2.
  struct Case {
    const char32_t* text;
    std::vector<int> kinds;
  } cases[] = {
      {U"L: X←1", {6, 19, 3, 7, 19, 5}},
      {U"{⍺+⍵}", {16, 10, 19, 10, 16}},
      {U"⍺+⍵", {11, 19, 11}},
      {U":Foo", {17}},
      {U"\t", {20}},
      {U"⍝ x←'", {1}},
      {U"'ab''c' 'd", {4, 3, 2}},
      {U"⎕IO ⎕NL ⎕QZZ ⎕ ⍞ ⎕AI", {14, 3, 13, 3, 15, 3, 14, 3, 14, 3, 12}},
      {U"# ## ###", {8, 3, 8, 3, 9}},
      {U"1.5E¯3 ¯2J1 .5", {5, 3, 5, 3, 5}},
      {U"∇∇ ⍺⍺⍵", {11, 3, 11}},
      {U"a.", {7, 20}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kinds, kinds(c.text)) << std::string(c.text, c.text + 1);
  EXPECT_EQ((std::vector<int>{10, 3, 10}), kinds(U"⍺⍺ ∇∇", 1)) << "meta-names inside braces";
}

TEST(LexerTest, KeywordCodesAndGuards) {
  LexState st;
  // Blanks take up indices: { is token 6, the colon 8, } is 10 and the final ∇ 12.
  std::vector<LexToken> t = lex_line(U":if x ⋄ {x:y} ∇", st);
  EXPECT_EQ(16, t[0].kind);
  EXPECT_EQ(0, t[0].value) << ":if in any case";
  EXPECT_EQ(3u, t[0].length);
  // { x : y } — the colon inside braces is a guard.
  EXPECT_EQ(27, t[6].value);
  EXPECT_EQ(16, t[8].kind);
  EXPECT_EQ(28, t[8].value);
  EXPECT_EQ(30, t[10].value);
  EXPECT_EQ(61, t.back().value) << "∇ outside braces";
  EXPECT_EQ(0, st.braces);
  // The same state is reused on purpose; the previous line closed its brace, so this one goes from
  // 0 to 1.
  lex_line(U"f←{", st);
  EXPECT_EQ(1, st.braces) << "carried to the next line";
}

TEST(LexerTest, HeaderNames) {
  struct Case {
    const char32_t* text;
    int kind;
    const char32_t* name;
  } cases[] = {
      {U"R←A F B", 21, U"F"},        {U"foo←{⍵}", 22, U"foo"},      {U"foo", 21, U"foo"},
      {U"{r}←{l}f r;a", 21, U"f"},  {U"z←(f op g) y", 21, U"op"},  {U"(a b)←x (ll dop) y", 21, U"dop"},
      {U"r←f (a b c)", 21, U"f"},   {U"a b c d", 0, U""},          {U"r←1+2", 0, U""},
      {U"r←(a b) c", 21, U"b"},
  };
  for (const Case& c : cases) {
    std::u32string text = c.text;
    // Kind 21 marks a name taken from a header, 22 one assigned a dfn, and 0 means that no name
    // was found.
    LexToken t = header_fn_name(text);
    EXPECT_EQ(c.kind, t.kind) << std::string(text.begin(), text.begin() + 1);
    if (c.kind) {
      // The token's position counts from the start of the line: in z←(f op g) y, op has start 5
      // and length 2.
      EXPECT_EQ(std::u32string(c.name), text.substr(t.start, t.length));
    }
  }
}

// Random text: every character covered once, in order, kinds from the set,
// the same result twice.
TEST(LexerTest, RandomTextIsCoveredByKnownKinds) {
  const char32_t pool[] = U" \t\0'⍝⎕⍞#∇⍺⍵{}()[]:.¯0123456789abcXYZ+←⋄;⍳é∆";
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::u32string s;
    // Subtracting 1 leaves out the literal's terminator, while the \0 inside the pool can still be
    // drawn. Lengths run from 0 to 39, so empty lines occur too.
    for (int i = rng() % 40; i > 0; --i) s += pool[rng() % (sizeof pool / sizeof pool[0] - 1)];
    LexState a, b;
    // Both states need the same depth, since it affects the kinds and the two results are
    // compared.
    a.braces = b.braces = static_cast<int32_t>(rng() % 3);
    std::vector<LexToken> t = lex_line(s, a), u = lex_line(s, b);
    uint32_t pos = 0;
    for (size_t k = 0; k < t.size(); ++k) {
      // Matching each start to the running sum rules out gaps and overlaps; the final size check
      // catches an uncovered tail.
      EXPECT_EQ(pos, t[k].start);
      EXPECT_GT(t[k].length, 0u);
      EXPECT_TRUE(t[k].kind >= 1 && t[k].kind <= 24 && t[k].kind != 18 && t[k].kind != 23);
      EXPECT_EQ(t[k].kind, u[k].kind);
      pos += t[k].length;
    }
    EXPECT_EQ(s.size(), pos);
  }
}

}  // namespace
}  // namespace tv
