// The workspace search of Find Objects and the texts of the object views,
// on a small workspace: namespaces, a class, functions with authors and
// dates.
#include "devtools/wssearch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "devtools/wsaccess.h"
#include "platform/utf8.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::devtools;
using Names = std::vector<std::u32string>;

// The workspace has a case for each criterion: foo is dated 2 January 2020 by ann and ns.bar 1
// June 2021 by bob, big is the one large variable, and ns.back and ns.zref are references that
// could make a walk loop or list a space twice.
class WsSearchTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    run({U"v←'hello world'", U"big←5000⍴'x'", U"⎕FX 'r←foo x' 'r←x+1 ⍝ hello'", U"⎕FX 'r←(f op) x' 'r←f x'",
         U"d←{⍵×2}", U"'ns'⎕NS''", U"ns.w←2 5⍴'abcdehello'", U"ns.⎕FX 'r←bar' 'r←''bar'''",
         U"'ns.inner'⎕NS''", U"ns.inner.deep←1 2 3", U"ns.back←#", U"ns.zref←ns.inner",
         U"(0 (2020 1 2 3 4 5 0) 0 'ann')(1159⌶)'foo'", U"ns.⍎'(0 (2021 6 1 0 0 0 0) 0 ''bob'')(1159⌶)''bar'''"});
  }
  Names find(SearchSpec s, int want = 0) {
    // rc starts at -1, so a search that never sets its answer fails too. The names are sorted
    // because these tests compare what is found and not the order of the walk.
    int rc = -1;
    std::vector<SearchHit> hits = search_collect(s, &rc);
    EXPECT_EQ(want, rc) << "search answer";
    Names out;
    for (const auto& h : hits) out.push_back(h.full_name());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(WsSearchTest, EmptyPatternFindsEveryNameBelowTheStart) {
  EXPECT_EQ((Names{U"#.big", U"#.d", U"#.foo", U"#.ns", U"#.ns.back", U"#.ns.bar", U"#.ns.inner",
                   U"#.ns.inner.deep", U"#.ns.w", U"#.ns.zref", U"#.op", U"#.v"}),
            find({}))
      << "a reference back to # is found but not walked into; a space two names refer to is walked once, under the first";
  SearchSpec s;
  // A start without "#." is taken from the root, so ns means #.ns; the start itself is not among
  // the hits.
  s.start = U"ns";
  EXPECT_EQ((Names{U"#.ns.back", U"#.ns.bar", U"#.ns.inner", U"#.ns.inner.deep", U"#.ns.w", U"#.ns.zref"}), find(s));
  s.class_mask = SEARCH_FUNCTIONS | SEARCH_OPERATORS;
  s.start = U"#";
  EXPECT_EQ((Names{U"#.d", U"#.foo", U"#.ns.bar", U"#.op"}), find(s));
}

TEST_F(WsSearchTest, CriteriaInTheirOrder) {
  SearchSpec s;
  s.name_pattern = U"fo*";
  EXPECT_EQ((Names{U"#.foo"}), find(s)) << "a name pattern is a whole word";
  s = {};
  s.name_pattern = U"BAR";
  s.options = SEARCH_IGNORE_CASE;
  EXPECT_EQ((Names{U"#.ns.bar"}), find(s));
  s = {};
  s.content_pattern = U"hello";
  EXPECT_EQ((Names{U"#.foo", U"#.ns.w", U"#.v"}), find(s)) << "values, a matrix's rows, a function's lines";
  // ns.w has the rows abcde and hello. Joined they would contain ehell, so a hit here would mean
  // that the text was matched across the end of a row.
  s.content_pattern = U"ehell";
  EXPECT_EQ((Names{}), find(s)) << "a matrix is searched row by row";
  s = {};
  // The limits are seconds since 1970. Even this wide range, 1970 to 2100, drops variables and
  // spaces, so setting dates at all restricts the search to functions and operators.
  s.earliest = 0;
  s.latest = 4102444800;  // 2100
  EXPECT_EQ((Names{U"#.d", U"#.foo", U"#.ns.bar", U"#.op"}), find(s)) << "a date range excludes variables and spaces";
  s.earliest = 1577836800;  // 2020-01-01
  s.latest = 1609459200;    // 2021-01-01
  EXPECT_EQ((Names{U"#.foo"}), find(s));
  s = {};
  s.author_pattern = U"bob";
  EXPECT_EQ((Names{U"#.ns.bar"}), find(s));
  s = {};
  s.smallest = 100;
  s.largest = 5000;
  Names between = find(s);
  // big falls out at the top because its header takes it past 5000 bytes, and v at the bottom with
  // its 11 characters; foo lies between.
  EXPECT_EQ(between.end(), std::find(between.begin(), between.end(), U"#.big")) << "5000 characters and a header";
  EXPECT_EQ(between.end(), std::find(between.begin(), between.end(), U"#.v"));
  EXPECT_NE(between.end(), std::find(between.begin(), between.end(), U"#.foo"));
  s.smallest = 5000;
  s.largest = 100;
  EXPECT_EQ(between, find(s)) << "sizes 5000 to 100 search 100 to 5000";
}

// Find Objects' owner, date and size fields: days are whole (the last one
// included), either side may be open, kilobytes bound sizes either way
// round, and a field that does not read leaves the search as it was.
TEST_F(WsSearchTest, LimitsFromTheFindFields) {
  struct Case {
    const char32_t *owner, *from, *to, *least, *most;
    Names want;
  };
  const Case cases[] = {
      {U"", U"2020-01-02", U"2020-01-02", U"", U"", {U"#.foo"}},
      {U"", U"", U"2020-01-02", U"", U"", {U"#.foo"}},
      {U"", U"2020-01-03", U"2021-06-02", U"", U"", {U"#.ns.bar"}},
      {U"", U"2020-01-03", U"2021-05-31", U"", U"", {}},
      {U"ann", U"", U"", U"", U"", {U"#.foo"}},
      {U"bob", U"2020-01-01", U"", U"", U"", {U"#.ns.bar"}},
  };
  // foo was fixed at 03:04:05, so from and to on the same day find it only if the last day runs to
  // its end. ns.bar is dated exactly midnight on 1 June 2021, so a range ending on 31 May must
  // stop short of that midnight.
  for (const Case& c : cases) {
    SearchSpec s;
    std::u32string why;
    ASSERT_TRUE(search_spec_limits(c.owner, c.from, c.to, c.least, c.most, &s, &why)) << utf8_string(why);
    EXPECT_EQ(c.want, find(s)) << utf8_string(std::u32string(c.owner) + U"|" + c.from + U"|" + c.to);
  }
  SearchSpec kb, bytes;
  std::u32string why;
  // Blanks around a number are accepted.
  ASSERT_TRUE(search_spec_limits(U"", U"", U"", U" 5", U"0 ", &kb, &why));
  bytes.smallest = 0, bytes.largest = 5 * 1024;
  EXPECT_EQ(find(bytes), find(kb)) << "5 to 0 kilobytes bound the sizes as 0 to 5120 bytes";
  ASSERT_TRUE(search_spec_limits(U"", U"", U"", U"1", U"", &kb, &why));
  kb.class_mask = SEARCH_VARIABLES;
  EXPECT_EQ(Names{U"#.big"}, find(kb)) << "no greatest: at least 1024 bytes";
  // In turn: a month out of range, 29 February in a common year, a month and day without leading
  // zeros, a word, and a day before 1970.
  for (const char32_t* bad : {U"2020-13-01", U"2021-02-29", U"2020-1-2", U"today", U"1969-12-31"}) {
    SearchSpec s;
    s.author_pattern = U"kept";
    EXPECT_FALSE(search_spec_limits(U"", bad, U"", U"", U"", &s, &why)) << utf8_string(bad);
    EXPECT_EQ(U"Not a date (YYYY-MM-DD): " + std::u32string(bad), why);
    // The owner field passed here is empty, so storing it before the dates are checked would
    // already have wiped "kept". All fields have to be read before the spec is changed.
    EXPECT_EQ(U"kept", s.author_pattern) << "a refused field changes nothing";
  }
  // The least size is a valid 0, so each refusal comes from the greatest: trailing letters, a
  // sign, a fraction and a number that is too large.
  for (const char32_t* bad : {U"12x", U"-1", U"1.5", U"9999999999999"}) {
    SearchSpec s;
    EXPECT_FALSE(search_spec_limits(U"", U"", U"", U"0", bad, &s, &why)) << utf8_string(bad);
    EXPECT_EQ(U"Not a size in kilobytes: " + std::u32string(bad), why);
  }
  kb = {};
  EXPECT_TRUE(search_spec_limits(U"", U"", U"", U"0", U"0", &kb, &why));
  EXPECT_EQ(find(SearchSpec{}), find(kb)) << "0 to 0 sets no limit";
}

TEST_F(WsSearchTest, BadStartsAndPatterns) {
  SearchSpec s;
  s.start = U"nothere";
  EXPECT_EQ(Names{}, find(s, 99));
  EXPECT_EQ(U"Initial path does not exist", search_error_text(99));
  // v exists but is a variable, which cannot be walked, so it gets the same answer 99 as a missing
  // path.
  s.start = U"v";
  find(s, 99);
  s = {};
  s.name_pattern = U"a\\(b";
  // rc starts at 0, the answer of a good search, so the check below shows that the bad pattern was
  // reported.
  int rc = 0;
  search_collect(s, &rc);
  EXPECT_NE(0, rc);
  EXPECT_FALSE(search_error_text(rc).empty());
  s = {};
  int asked = 0;
  // Says no twice and yes on the third call. The two hits found by then are kept and the answer is
  // still 0: a stopped search is not a failed one.
  s.stop = [&] { return ++asked > 2; };
  EXPECT_EQ(2u, find(s).size()) << "stop ends the whole walk";
}

TEST_F(WsSearchTest, SessionFirstAndEnteredSpaces) {
  run({U"⎕SE.sefn←{⍵}"});
  SearchSpec s;
  s.name_pattern = U"sefn";
  EXPECT_EQ(Names{}, find(s));
  s.options = SEARCH_SESSION_FIRST;
  EXPECT_EQ(Names{U"⎕SE.sefn"}, find(s));
  s = {};
  Names entered;
  // The search asks before it walks into a space, the start included, and false skips that space's
  // contents. entered is not sorted, so it also fixes the order, and neither ns.back nor ns.zref
  // leads to a second question.
  s.enter = [&](const std::u32string& p) {
    entered.push_back(p);
    return p != U"#.ns.inner";
  };
  Names got = find(s);
  EXPECT_EQ((Names{U"#", U"#.ns", U"#.ns.inner"}), entered);
  EXPECT_EQ(got.end(), std::find(got.begin(), got.end(), U"#.ns.inner.deep")) << "a space refused is not walked";
}

TEST_F(WsSearchTest, ScriptedClassListedOnce) {
  run({U"⎕FIX ':Class K' '∇r←M' ':Access Public' 'r←''hello''' '∇' ':EndClass'", U"'ns2'⎕NS''",
       U"ns2.⎕FIX ':Class K2' ':EndClass'"});
  SearchSpec s;
  s.name_pattern = U"K2";
  EXPECT_EQ(Names{U"#.ns2.K2"}, find(s)) << "by its script and by its parent: once";
  s = {};
  s.content_pattern = U"hello";
  // foo, v and ns.w hold hello as well; the mask leaves only spaces, and K matches through the
  // body of M in its script.
  s.class_mask = SEARCH_SPACES;
  EXPECT_EQ(Names{U"#.K"}, find(s)) << "a script that holds the text";
}

TEST_F(WsSearchTest, NestingLimit) {
  // Spaces made in # and reached through references: a chain of any length.
  run({U"⎕FX 'chain n;p;i' 'top←p←⎕NS ⍬' ':For i :In ⍳n' 'p.n←⎕NS ⍬' 'p←p.n' ':EndFor' 'p.zz←1'", U"chain 255"});
  SearchSpec s;
  s.name_pattern = U"zz";
  Names got = find(s);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(U"#.top.n.n.", got[0].substr(0, 10));
  run({U"chain 256"});
  find(s, 100);
  EXPECT_EQ(U"Namespace depth limits reached.  Aborting search.", search_error_text(100));
}

// Names split at their last dot, except that a leading dot belongs to the name and leaves an empty
// parent. Sizes change unit at powers of 1024, so 1536 is 1.5Kb and 2097152 is 2.0Mb, and a
// negative size counts as unknown.
TEST(WsAccessTexts, NamesAndSizes) {
  EXPECT_EQ(U"b", short_name(U"#.a.b"));
  EXPECT_EQ(U"#.a", parent_path(U"#.a.b"));
  EXPECT_EQ(U"abc", short_name(U"abc"));
  EXPECT_EQ(U".x", short_name(U".x"));
  EXPECT_EQ(U"", parent_path(U".x"));
  EXPECT_EQ(U"1.5Kb (1536 bytes)", size_text(1536, true));
  EXPECT_EQ(U"1.5Kb", size_text(1536, false));
  EXPECT_EQ(U"N/A", size_text(-1, true));
  EXPECT_EQ(U"100 bytes", size_text(100, true));
  EXPECT_EQ(U"2.0Mb (2097152 bytes)", size_text(2097152, true));
  EXPECT_EQ(U"Cannot delete when running code or printing.", refuse_while_busy(U"delete", true));
  EXPECT_EQ(U"", refuse_while_busy(U"delete", false));
}

TEST_F(WsSearchTest, ObjectTip) {
  EXPECT_EQ(U"", object_tip_text(U"#.nothere"));
  std::u32string tip = object_tip_text(U"#.ns.bar");
  EXPECT_EQ(0u, tip.find(U"Function: (size ")) << std::string(tip.begin(), tip.end());
  EXPECT_NE(std::u32string::npos, tip.find(U"\r\nModified on "));
  EXPECT_NE(std::u32string::npos, tip.find(U"2021"));
  // " by bob" is 7 characters long, so finding it at size minus 7 proves that the author ends the
  // tip.
  EXPECT_EQ(tip.size() - 7, tip.find(U" by bob"));
  EXPECT_EQ(std::u32string::npos, object_tip_text(U"#.v").find(U"Modified"));
}

}  // namespace
}  // namespace tv::test
