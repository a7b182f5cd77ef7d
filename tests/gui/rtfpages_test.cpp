// Rich text on printed pages: wrapping at the width, styles keeping their
// pieces, cutting a word wider than a line, filling pages.
#include "gui/rtfpages.h"

#include <gtest/gtest.h>

namespace tv::gui {
namespace {

// Every character 6 points wide at 12 points (bold 8), lines as high as the font.
void measure(const draw::Font& f, const std::string& t, double* w, double* h) {
  size_t n = 0;
  for (unsigned char c : t) n += (c & 0xC0) != 0x80;
  *w = static_cast<double>(n) * (f.weight >= 700 ? 8 : 6) * f.px / 12;
  *h = f.px;
}

// Each page's texts with their x y.
struct Placed {
  std::string text;
  double x, y;
  bool operator==(const Placed&) const = default;
};
std::vector<std::vector<Placed>> placed(const rtf::Doc& d, RtfPageBox box) {
  std::vector<std::vector<Placed>> out;
  for (const auto& page : rtf_pages(d, box, measure)) {
    out.emplace_back();
    for (const auto& s : page) out.back().push_back({s.text, s.x, s.y});
  }
  return out;
}

TEST(RtfPages, WordsWrapAtTheWidthAndStylesKeepTheirPieces) {
  rtf::Doc d = rtf::read("{\\rtf1 aaa bbb {\\b cc} dd\\par e\\tab f}");
  // 66 points: eleven plain characters a line.
  auto p = placed(d, {10, 20, 66, 1000});
  ASSERT_EQ(p.size(), 1u);
  std::vector<Placed> want = {{"aaa bbb", 10, 20}, {"cc", 58, 20}, {"dd", 10, 32}, {"e", 10, 44}, {"f", 46, 44}};
  EXPECT_EQ(p[0], want);
}

TEST(RtfPages, AWordWiderThanALineIsCutBetweenCharacters) {
  auto p = placed(rtf::from_plain(U"abcdefghijklmnopqrstuvwxy z"), {0, 0, 60, 1000});
  ASSERT_EQ(p.size(), 1u);
  std::vector<Placed> want = {{"abcdefghij", 0, 0}, {"klmnopqrst", 0, 12}, {"uvwxy z", 0, 24}};
  EXPECT_EQ(p[0], want);
}

TEST(RtfPages, LinesFillPagesAndBlankLinesTakeRoom) {
  // Three 12-point lines to a 40-point page.
  struct Case {
    std::u32string text;
    std::vector<size_t> per_page;
  } cases[] = {
      {U"1\n2\n3\n4\n5\n6\n7", {3, 3, 1}},
      {U"1\n\n\n4", {1, 1}},
      {U"", {}},
      {U"1\n2\n3", {3}},
  };
  for (const auto& c : cases) {
    auto p = placed(rtf::from_plain(c.text), {0, 0, 100, 40});
    std::vector<size_t> got;
    for (const auto& page : p) got.push_back(page.size());
    EXPECT_EQ(got, c.per_page) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(RtfPages, FontsFollowTheStyle) {
  rtf::Doc d = rtf::read("{\\rtf1{\\fonttbl{\\f0 Serif;}{\\f1 Mono;}}\\f1\\fs40\\b\\i x}");
  auto pages = rtf_pages(d, {}, measure);
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].size(), 1u);
  const draw::Font& f = pages[0][0].font;
  EXPECT_EQ(f.family, "Mono");
  EXPECT_EQ(f.px, 20);
  EXPECT_EQ(f.weight, 700);
  EXPECT_TRUE(f.italic);
}

}  // namespace
}  // namespace tv::gui
