// The layout of printed text: templates and their fields, wrapping with a
// lead, the two passes.
#include "gui/printlayout.h"

#include <gtest/gtest.h>

#include <map>

namespace tv::gui {
namespace {

// Pages kept in memory; a count of every call.
struct Pages : PageSink {
  std::vector<std::map<int, std::u32string>> pages;
  int calls = 0;
  void start_page(int) override {
    ++calls;
    pages.emplace_back();
  }
  void line(int row, const std::u32string& t) override {
    ++calls;
    pages.back()[row] = t;
  }
  void rule(int row) override { pages.back()[row] = U"----"; }
  void end_page() override { ++calls; }
};

std::u32string trimmed(std::u32string s) {
  while (!s.empty() && s.back() == U' ') s.pop_back();
  return s;
}

TEST(PrintLayout, Templates) {
  PrintFields f;
  f.wsname = U"MYWS";
  f.printdate = U"16 December";
  struct Case {
    std::u32string text;
    int page, total;
    std::vector<std::u32string> want;
  };
  const Case cases[] = {
      {U"Page {CP} of {TP}", 1, 3, {U"Page 1 of 3"}},
      {U"{{CP}", 1, 3, {U"{CP}"}},
      {U"{ cp }/{TotalPages}", 2, 5, {U"2/5"}},
      {U"{P}|{nosuchfield}|", 1, 1, {U"16 December||"}},  // P: the first field it begins
      {U"{WSNAME}{RJ}{PRINTDATE}", 1, 1, {U"MYWS" + std::u32string(20 - 4 - 11, U' ') + U"16 December"}},
      {U"a{CR}b", 1, 1, {U"a", U"b"}},
      {U"a{CR}", 1, 1, {U"a", U""}},
      {U"x{", 1, 1, {U"x{"}},
  };
  for (const Case& c : cases) {
    TemplateLines t = expand_template(c.text, f, c.page, c.total, 20);
    EXPECT_EQ(t.lines, c.want);
  }
  TemplateLines r = expand_template(U"a{HL}b", f, 1, 1, 20);
  EXPECT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.rules, std::vector<int>{1});
}

TEST(PrintLayout, WrapsAtABlankInTheRightHalfWithTheLead) {
  std::u32string line;
  for (int i = 0; line.size() < 300; ++i) line += U"word" + std::u32string(1, static_cast<char32_t>(U'a' + i % 26)) + U" ";
  line.resize(300);
  PrintSettings s;
  s.cols = 80;
  s.rows = 50;
  s.wrap_with_text = true;
  s.lead_text = U">> ";
  Pages p;
  ASSERT_EQ(print_lines({line}, s, {}, &p), 1);
  ASSERT_GE(p.pages[0].size(), 4u);
  std::u32string all;
  for (const auto& [row, text] : p.pages[0]) {
    EXPECT_LE(text.size(), 80u);
    if (row > 0) {
      ASSERT_EQ(text.substr(0, 3), U">> ");
      all += text.substr(3);
    } else {
      // Broken after a blank, in the right half of the line.
      EXPECT_GT(text.size(), 40u);
      EXPECT_EQ(text.back(), U' ');
      all += text;
    }
  }
  EXPECT_EQ(all, line);
}

TEST(PrintLayout, FooterCountsThePagesAndTheCountingPassDrawsNothing) {
  PrintSettings s;
  s.cols = 40;
  s.rows = 10;
  s.footer = true;
  s.footer_text = U"Page {CP} of {TP}";
  std::vector<std::u32string> lines(25, U"x");  // 9 body lines a page: 3 pages
  Pages p;
  ASSERT_EQ(print_lines(lines, s, {}, &p), 3);
  ASSERT_EQ(p.pages.size(), 3u);  // the counting pass reached no page
  EXPECT_EQ(trimmed(p.pages[0][9]), U"Page 1 of 3");
  EXPECT_EQ(trimmed(p.pages[2][9]), U"Page 3 of 3");
  EXPECT_EQ(p.pages[2].size(), 8u);  // 7 body lines and the footer
}

TEST(PrintLayout, LineNumbersAndRefusals) {
  PrintSettings s;
  s.cols = 40;
  s.rows = 10;
  s.line_numbers = true;
  Pages p;
  print_lines({U"r←f x", U"r←x"}, s, {}, &p);
  EXPECT_EQ(p.pages[0][0], U"[0]   r←f x");
  EXPECT_EQ(p.pages[0][1], U"[1]   r←x");
  s.cols = 6;  // no room for text beside the numbers
  Pages q;
  EXPECT_EQ(print_lines({U"x"}, s, {}, &q), 0);
  EXPECT_EQ(q.calls, 0);
}

}  // namespace
}  // namespace tv::gui
