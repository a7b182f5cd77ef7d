// The editor's pattern matcher: compile errors, and matches as (start,
// length) over one line, forwards and backwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/edmatch.h"

namespace tv {
namespace {

struct Options {
  bool caseless = false, regex = true, word = false;
};

// The first (or last) match of pattern in text as start and length; start
// −1 for none, and −2 − error for a compile error.
std::pair<long, long> find(const std::u32string& pattern, const std::u32string& text, Options o = {},
                           bool first = true) {
  std::vector<uint32_t> buf(3 * pattern.size() + 256);
  int rc = re_compile(pattern.data(), buf.data(), buf.data() + buf.size(), pattern.size(), o.caseless, o.regex, o.word);
  if (rc) return {-2 - rc, 0};
  size_t len = 0;
  const char32_t* at = re_search(buf.data(), text.data(), text.size(), &len, first, nullptr, 0);
  if (!at) return {-1, 0};
  return {at - text.data(), static_cast<long>(len)};
}

TEST(EdMatch, CompileErrors) {
  struct Case {
    const char32_t* pattern;
    int error;
  };
  const Case cases[] = {
      {U"\\(a\\(b\\)\\)", 42}, {U"\\(a", 42},       {U"a\\)", 42},        {U"\\(a\\)\\2", 25},
      {U"\\1\\(a\\)", 25},      {U"a\\{256\\}", 11},  {U"a\\{2,1\\}", 46},  {U"a\\{1,2,3\\}", 44},
      {U"a\\{x\\}", 16},        {U"a\\{2\\x", 45},    {U"a\\{2", 45},       {U"[ab", 49},
      {U"ab]", 49},             {U"a\\\r", 36},
      {U"\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)\\(\\)", 43},
  };
  for (const Case& c : cases) EXPECT_EQ(-2 - c.error, find(c.pattern, U"abc").first) << std::string(c.pattern, c.pattern + std::char_traits<char32_t>::length(c.pattern));
  EXPECT_STREQ("\\( \\) imbalance", re_error_text(42));
  EXPECT_STREQ("Unknown error", re_error_text(7));
  // A buffer too small for the program.
  uint32_t small[3];
  EXPECT_EQ(50, re_compile(U"abcd", small, small + 3, 4, false, true, false));
}

TEST(EdMatch, Matches) {
  struct Case {
    const char32_t* pattern;
    const char32_t* text;
    long start, length;
    Options o;
  };
  const Options lit{false, false, false}, ci{true, true, false}, word{false, true, true};
  const Case cases[] = {
      {U"a.c", U"xabc", 1, 3, {}},
      {U"a.c", U"a∧c", 0, 3, {}},
      {U"a.c", U"abc", -1, 0, lit},
      {U"a.c", U"xa.c", 1, 3, lit},
      {U"a∧", U"xa^", 1, 2, {}},
      {U"∧abc", U"abcabc", 0, 3, {}},
      {U"∧abc", U"xabc", -1, 0, {}},
      {U"abc", U"xABC", 1, 3, ci},
      {U"abc", U"ÀBC", -1, 0, ci},
      {U"[a]", U"A", -1, 0, ci},
      {U"rho", U"x rho y", 2, 3, word},
      {U"rho", U"Δrho", 1, 3, word},
      {U"rho", U"rhox", -1, 0, word},
      {U"rho", U"∆rho", -1, 0, word},
      {U"rho", U"rho_1", -1, 0, word},
      {U"\\(a\\)\\(b\\)\\2\\1", U"xabba", 1, 4, {}},
      {U"\\{3\\}", U"a{3}", 1, 3, {}},
      {U"a\\{2,3\\}", U"baaaa", 1, 3, {}},
      {U"a\\{2,\\}b", U"aaaab", 0, 5, {}},
      {U"a\\{2\\}", U"ab", -1, 0, {}},
      {U"ab$", U"abab", 2, 2, {}},
      {U"a$b", U"a$b", 0, 3, {}},
      {U"x*y", U"axzzy", 1, 4, {}},
      {U".*c", U"abc", 0, 3, {}},
      {U"[b-d]", U"axc", 2, 1, {}},
      {U"[∧ab]", U"abc", 2, 1, {}},
      {U"[]a]", U"x]", 1, 1, {}},
      {U"[-a]", U"x-", 1, 1, {}},
      {U"[d-b]", U"c", -1, 0, {}},
      {U"[d-b]", U"b", 0, 1, {}},
      {U"\\<ab", U"cab ab", 4, 2, {}},
      {U"ab\\>", U"abc ab", 4, 2, {}},
      {U"a\\Nb", U"a\rb", 0, 3, {}},
      // Sets holding characters at or above 256, and negated sets met by them.
      {U"[⍳⍴]", U"a⍴", 1, 1, {}},
      {U"[∧⍳]", U"⍳⍴", 1, 1, {}},
      {U"[∧a]", U"⍳", 0, 1, {}},
      {U"[α-ω]", U"aβ", 1, 1, {}},
      {U"[a-ω]", U"⍳β", 1, 1, {}},
  };
  for (const Case& c : cases) {
    auto r = find(c.pattern, c.text, c.o);
    std::u32string p = c.pattern;
    EXPECT_EQ(c.start, r.first) << std::string(p.begin(), p.end());
    if (c.start >= 0) {
      EXPECT_EQ(c.length, r.second) << std::string(p.begin(), p.end());
    }
  }
}

TEST(EdMatch, LastMatchAndRememberedPattern) {
  EXPECT_EQ(3, find(U"ab", U"abxab", {}, false).first);
  // An empty pattern searches again for the previous one.
  std::vector<uint32_t> buf(256);
  ASSERT_EQ(0, re_compile(U"b", buf.data(), buf.data() + buf.size(), 1, false, true, false));
  ASSERT_EQ(0, re_compile(U"", buf.data(), buf.data() + buf.size(), 0, false, true, false));
  std::u32string t = U"aab";
  size_t len = 0;
  EXPECT_EQ(t.data() + 2, re_search(buf.data(), t.data(), t.size(), &len, true, nullptr, 0));
}

TEST(EdMatch, ALineBoundsTheMatchPastTheRange) {
  // Start positions 0 and 1 of "xaby": a match starting in range may run on
  // to the line's end, and a "*" at the end never reports past it.
  std::u32string line = U"xabyz";
  std::vector<uint32_t> buf(256);
  ASSERT_EQ(0, re_compile(U"ab*", buf.data(), buf.data() + buf.size(), 3, false, true, false));
  size_t len = 99;
  const char32_t* at = re_search(buf.data(), line.data(), 2, &len, true, line.data(), line.size());
  ASSERT_EQ(line.data() + 1, at);
  EXPECT_LE(len, line.size() - 1);
}

}  // namespace
}  // namespace tv
