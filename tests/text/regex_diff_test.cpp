// ⎕R and ⎕S against references: the plain search of literal patterns against
// the regular-expression engine (Optimise 0 and 1 must agree), and the
// general path against the library called directly in a loop.
#include <gtest/gtest.h>
#include <pcre.h>

#include <random>
#include <string>

#include "support/engine_lines.h"
#include "text/regex.h"

namespace tv::test {
namespace {

class RegexDiffTest : public EngineLinesTest {};

std::u32string apl_quoted(const std::u32string& s) {
  std::u32string q = U"'";
  for (char32_t c : s) {
    q += c;
    if (c == U'\'') q += c;
  }
  return q + U"'";
}

// A text over a small alphabet with line ends of every kind, so that
// literals match often, overlap and cross lines.
std::u32string random_text(std::mt19937& rng, size_t n) {
  static const char32_t alphabet[] = U"aab";
  std::u32string s;
  for (size_t i = 0; i < n; ++i) {
    unsigned r = rng() % 20;
    if (r == 0)
      s += U"',(⎕UCS 10),'";
    else if (r == 1)
      s += U"',(⎕UCS 13 10),'";
    else if (r == 2)
      s += U"é";
    else if (r == 3)
      s += U"',(⎕UCS 133),'";  // NEL, one byte in a one-byte text
    else
      s += alphabet[rng() % 3];
  }
  return s;
}

TEST_F(RegexDiffTest, LiteralSearchAgreesWithTheRegularExpressionEngine) {
  std::mt19937 rng(1234);
  struct Form {
    const char32_t* fn;
    const char32_t* options;
  };
  static const Form kForms[] = {
      {U"⎕S 0 1 2 3", U""},
      {U"⎕S 0", U""},
      {U"⎕S 0 3", U"('OM' 1)"},
      {U"⎕S 0 2", U"('Mode' 'D')"},
      {U"⎕R 'X'", U""},
      {U"⎕R 'é'", U""},
      {U"⎕R ''", U""},
      {U"⎕R 'y'", U"('ResultText' 'Nested')"},
      {U"⎕S 'z'", U""},
      {U"⎕S '&ÿ'", U"('Mode' 'D')"},
      {U"⎕R 'Xé'", U"('ResultText' 'Nested')"},
      {U"⎕R '\\u&'", U""},
      {U"⎕R 'q'", U"('EOL' 'NEL')"},
  };
  std::vector<std::u32string> lines;
  for (int trial = 0; trial < 200; ++trial) {
    std::u32string text = U"t←'" + random_text(rng, rng() % 40) + U"'";
    int npat = 1 + static_cast<int>(rng() % 3);
    std::u32string pats = U"p←";
    for (int k = 0; k < npat; ++k) {
      std::u32string lit;
      for (unsigned j = 0, len = 1 + rng() % 3; j < len; ++j) lit += U"aabéÿ"[rng() % 5];
      pats += U"(," + apl_quoted(lit) + U")";
    }
    if (npat == 1) pats = U"p←⊂" + pats.substr(2);
    const Form& f = kForms[rng() % (sizeof kForms / sizeof *kForms)];
    auto apply = [&](char32_t optimise) {
      return U"(p " + std::u32string(f.fn) + U" ⍠" + f.options + U"('Optimise' " + optimise + U") ⊢t)";
    };
    lines.push_back(text);
    lines.push_back(pats);
    lines.push_back(apply(U'0') + U"≡" + apply(U'1'));
  }
  run(lines);
  int ones = 0;
  for (const std::string& s : engine_lines_shown()) {
    EXPECT_EQ("1", s);
    ones += s == "1";
  }
  EXPECT_EQ(200, ones);
}

// Every option, alone and beside the options that change how the text is
// cut and shown, gives the same results on the plain search of literals (one
// byte a character in place, or UTF-8) as on the library: each pattern alone
// and all together (with a regular expression among them), over one-byte,
// wide and nested subjects with line ends of every kind.
TEST_F(RegexDiffTest, EveryOptionHoldsOnTheLiteralPath) {
  run({U"pats←'ab' 'aa' 'a' 'b-a' 'AB' 'é' 'aé' 'rn' '}' ' ' (⎕UCS 120120) (⎕UCS 0) ('a',(⎕UCS 0)) 'k' ⋄ nl←⎕UCS 10",
       U"subj←'abAB-aaaa ab' ('ab' 'xaab' 'AB' '') ('aaa',nl,'ab',(⎕UCS 13 10),'aa') 'éÉaé aÉ' 'WARN warn' ''",
       U"subj,←⊂'a',(⎕UCS 133),'b',(⎕UCS 11),'a',(⎕UCS 12),'ab',(⎕UCS 8232),'a',(⎕UCS 8233),'b',(⎕UCS 13),'a'",
       U"subj,←⊂'}] a a',(⎕UCS 120120 0 97 0),'k K ',nl",
       U"one←(⊂⍬),,¨⊂¨('Mode' 'L')('Mode' 'M')('Mode' 'D')('DotAll' 1)('NEOL' 1)('ML' 1)('ML' 2)('ML' ¯1)('ML' ¯2)",
       U"one,←,¨⊂¨('Greedy' 0)('IC' 1)('IC' 0)('OM' 1)('ResultText' 'Simple')('ResultText' 'Nested')('InEnc' 'UTF16LE')",
       U"one,←,¨⊂¨('EOL'∘,∘⊂)¨'CR' 'LF' 'CRLF' 'VT' 'NEL' 'FF' 'LS' 'PS'",
       U"two←,¨⊂¨('Mode' 'D')('Mode' 'M')('NEOL' 1)('ML' 2)('ML' ¯2)('OM' 1)('EOL' 'LS')",
       U"opts←one,,two∘.,one",
       U"⎕FX 'r←k run x;p;s;o' 'p s o←x' 'o←o,⊂''Optimise'' k' 'r←⊂{0::⎕EN ⋄ (p ⎕S 0 1⍠o)s}0' "
       U"'r,←⊂{0::⎕EN ⋄ (p ⎕R''<&>''⍠o)s}0' 'r,←⊂{0::⎕EN ⋄ (p ⎕S ''[\\0]\\l&''⍠o)s}0'",
       U"⎕FX 'r←s diff x;p;o' 'r←0 0' ':For o :In x' ':For p :In ⊂pats,''b+'' ''z''' 'r+←((1 run p s o)≢0 run p s o),1' "
       U"':EndFor' ':For p :In pats/⍨(⊂o)∊one' 'r+←((1 run p s o)≢0 run p s o),1' ':EndFor' ':EndFor'",
       U"n←0 0"});
  // One line a subject: a line's token budget would not hold them all.
  std::vector<std::u32string> lines;
  for (char32_t i = U'1'; i <= U'8'; ++i) lines.push_back(U"n+←(" + std::u32string(1, i) + U"⊃subj) diff opts");
  lines.push_back(U"n");
  engine_lines_shown().clear();
  run(lines);
  // No difference in as many comparisons as the table holds.
  EXPECT_EQ((std::vector<std::string>{"0 5072"}), engine_lines_shown());
}

TEST_F(RegexDiffTest, GeneralPathAgreesWithTheLibrary) {
  std::mt19937 rng(99);
  std::vector<std::u32string> lines;
  std::vector<std::string> want;
  for (int trial = 0; trial < 50; ++trial) {
    std::string text;
    for (unsigned i = 0, n = rng() % 60; i < n; ++i) text += "ab12 9x"[rng() % 7];
    // The library on the same UTF-8 (all ASCII here, so offsets are characters).
    const char* err;
    int eo;
    pcre* re = pcre_compile("[0-9]+", PCRE_UTF8, &err, &eo, nullptr);
    ASSERT_NE(nullptr, re);
    std::string expect;
    int ov[3];
    int from = 0;
    while (from <= static_cast<int>(text.size()) &&
           pcre_exec(re, nullptr, text.data(), static_cast<int>(text.size()), from, 0, ov, 3) > 0) {
      expect += (expect.empty() ? "" : " ") + std::to_string(ov[0]);
      from = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    pcre_free(re);
    lines.push_back(U"⍕'[0-9]+' ⎕S 0 ⍠'Mode' 'D' ⊢'" + std::u32string(text.begin(), text.end()) + U"'");
    want.push_back(expect);
  }
  run(lines);
  ASSERT_EQ(want.size(), engine_lines_shown().size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], engine_lines_shown()[i]) << i;
}

// Compiled patterns are reused across applications; an error, also one in a
// transformation function (trapped there or not), empties the cache.
TEST_F(RegexDiffTest, AnErrorEmptiesThePatternCache) {
  struct Case {
    const char32_t* between;
    bool recompiles;
  };
  static const Case kCases[] = {
      {U"1+2", false},
      {U"'a' ⎕R {÷0} ⊢'xa'", true},
      {U"'a' ⎕R {0::'t' ⋄ ÷0} ⊢'xa'", true},
      {U"'a' ⎕R {m←⍵ ⋄ m.Match} ⊢'xa'", false},
      {U"'(' ⎕S 0 ⊢'a'", true},
  };
  for (const Case& c : kCases) {
    run({U"'q+' ⎕R 'b' ⊢'xq'", c.between});
    uint64_t before = regex_compile_count();
    run({U"'q+' ⎕R 'b' ⊢'xq'"});
    EXPECT_EQ(c.recompiles ? 1u : 0u, regex_compile_count() - before) << &c - kCases;
  }
}

}  // namespace
}  // namespace tv::test
