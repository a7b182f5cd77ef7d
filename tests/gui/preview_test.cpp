// Previews of GUI objects for the development tools: the pixels drawn.
#include <algorithm>
#include <cstdlib>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "gui/gui.h"
#include "gui/preview.h"
#include "gui/store.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

constexpr uint32_t BG = 0x123456;

class PreviewTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    setenv("TARVOK_MODULE_DIR", DRAW_MODULE_DIR, 1);
    EngineLinesTest::SetUp();
  }
  void TearDown() override {
    natives_drop_all();
    EngineLinesTest::TearDown();
  }
  uint32_t object(const char16_t* path) {
    Ref ns = ns_root();
    std::u16string p(path);
    size_t at = 0;
    while (true) {
      size_t dot = p.find(u'.', at);
      std::u16string part = p.substr(at, dot == std::u16string::npos ? std::u16string::npos : dot - at);
      ns = ns_of_ref(W(ns_symbol(ns, part.c_str(), false), 5));
      if (dot == std::u16string::npos) break;
      at = dot + 1;
    }
    return object_of_ns(ns);
  }
  static draw::Pixels area(int w, int h) {
    draw::Pixels t;
    t.w = w;
    t.h = h;
    t.px.assign(static_cast<size_t>(w) * h, BG);
    return t;
  }
  static uint32_t at(const draw::Pixels& t, int x, int y) { return t.px[static_cast<size_t>(y) * t.w + x]; }
};

TEST_F(PreviewTest, PicturesAtTheirOwnSizeMasksLeftClear) {
  run({U"'B'⎕WC'Bitmap'('CBits'(2 3⍴1 2 3 4 5 6))",
       U"'I'⎕WC'Icon'('CBits'(2 2⍴7 8 9 10))('Mask'(2 2⍴0 1 1 0))",
       U"'T'⎕WC'Timer'('Active' 0)"});
  draw::Pixels t = area(5, 4);
  ASSERT_TRUE(draw_object_preview(object(u"B"), t));
  EXPECT_EQ(1u, at(t, 0, 0));
  EXPECT_EQ(3u, at(t, 2, 0));
  EXPECT_EQ(6u, at(t, 2, 1));
  EXPECT_EQ(BG, at(t, 3, 0));
  EXPECT_EQ(BG, at(t, 0, 2));
  t = area(5, 4);
  ASSERT_TRUE(draw_object_preview(object(u"I"), t));
  EXPECT_EQ(7u, at(t, 0, 0));
  EXPECT_EQ(BG, at(t, 1, 0));  // masked
  EXPECT_EQ(BG, at(t, 0, 1));
  EXPECT_EQ(10u, at(t, 1, 1));
  // A picture larger than the area is cut, not written past it.
  t = area(2, 1);
  ASSERT_TRUE(draw_object_preview(object(u"B"), t));
  EXPECT_EQ(2u, at(t, 1, 0));
  // An object without a picture draws nothing; nor does a mismatched area.
  t = area(5, 4);
  EXPECT_FALSE(draw_object_preview(object(u"T"), t));
  for (uint32_t c : t.px) EXPECT_EQ(BG, c);
  t.px.pop_back();
  EXPECT_FALSE(draw_object_preview(object(u"B"), t));
}

TEST_F(PreviewTest, ImageListInRowsWithinTheAreaLessTwenty) {
  // Seven 2×2 pictures in an area of 24: rows of three (x 0 2 4, the next
  // row once x passes 4), two rows (y stops at 4).
  run({U"'L'⎕WC'ImageList'('Size' 2 2)",
       U"{('L.B',⍕⍵)⎕WC'Bitmap'('CBits'(2 2⍴⍵))}¨⍳7"});
  draw::Pixels t = area(24, 24);
  ASSERT_TRUE(draw_object_preview(object(u"L"), t));
  const int where[6][2] = {{0, 0}, {2, 0}, {4, 0}, {0, 2}, {2, 2}, {4, 2}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(static_cast<uint32_t>(i + 1), at(t, where[i][0], where[i][1])) << i;
    EXPECT_EQ(static_cast<uint32_t>(i + 1), at(t, where[i][0] + 1, where[i][1] + 1)) << i;
  }
  for (int y = 4; y < 24; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(BG, at(t, x, y)) << x << ' ' << y;
  for (int x = 6; x < 24; ++x) EXPECT_EQ(BG, at(t, x, 0));
}

TEST_F(PreviewTest, MetafilePlayedIntoTheWholeArea) {
  run({U"'M'⎕WC'Metafile'('Size' 100 100)",
       U"'M.R'⎕WC'Rect'(0 0)(50 100)('FStyle' 0)('FillCol' 255 0 0)('FCol' 255 0 0)"});
  draw::Pixels t = area(40, 60);
  ASSERT_TRUE(draw_object_preview(object(u"M"), t));
  // The top half of the recording over the top half of the area, whatever its shape.
  EXPECT_EQ(0xFF0000u, at(t, 2, 2));
  EXPECT_EQ(0xFF0000u, at(t, 37, 27));
  EXPECT_EQ(BG, at(t, 20, 33));
  EXPECT_EQ(BG, at(t, 37, 57));
}

bool ink_in_rows(const draw::Pixels& t, int y0, int y1) {
  for (int y = y0; y < y1 && y < t.h; ++y)
    for (int x = 0; x < t.w; ++x)
      if (t.px[static_cast<size_t>(y) * t.w + x] != BG) return true;
  return false;
}

TEST_F(PreviewTest, FontSampleIsSixteenLinesOfSixteen) {
  run({U"'FNT'⎕WC'Font' 'DejaVu Sans Mono' 12"});
  draw::Pixels t = area(400, 400);
  ASSERT_TRUE(draw_object_preview(object(u"FNT"), t));
  double w = 0, h = 0;
  std::string why;
  drawing_module(&why)->text_size(font_of_object(object(u"FNT")), "x", &w, &h);
  ASSERT_GT(h, 8);
  // The middle of each line: ink except on the lines of control characters
  // (0-31, 128-159), and none below the sixteenth.
  for (int k = 0; k < 16; ++k) {
    bool blank = k == 0 || k == 1 || k == 8 || k == 9;
    EXPECT_EQ(!blank, ink_in_rows(t, static_cast<int>(k * h + h * 0.35), static_cast<int>(k * h + h * 0.65))) << k;
  }
  EXPECT_FALSE(ink_in_rows(t, static_cast<int>(16 * h + 2), t.h));
  // Sixteen characters to a line: the widest ends near 16 advances.
  int right = 0;
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x)
      if (t.px[static_cast<size_t>(y) * t.w + x] != BG) right = std::max(right, x);
  EXPECT_GT(right, static_cast<int>(15 * w));
  EXPECT_LE(right, static_cast<int>(16 * w) + 1);
}

TEST_F(PreviewTest, MenuItemsInARaisedFrameCheckedOnesTicked) {
  run({U"'F'⎕WC'Form'",
       U"'F.M'⎕WC'Menu' '&File'",
       U"'F.M.A'⎕WC'MenuItem' '&Open'",
       U"'F.M.B'⎕WC'MenuItem' 'Save'('Checked' 1)",
       U"'F.M.S'⎕WC'Separator'",
       U"'F.M.C'⎕WC'MenuItem' 'Quit'",
       U"'F.E'⎕WC'Menu' 'Empty'"});
  draw::Pixels t = area(120, 200);
  ASSERT_TRUE(draw_object_preview(object(u"F.M"), t));
  const uint32_t light = backend().system_colour(20), menu_bg = backend().system_colour(4);
  EXPECT_EQ(light, at(t, 0, 0));   // the frame, 100 wide (the area less 20)
  EXPECT_EQ(light, at(t, 50, 0));
  EXPECT_EQ(BG, at(t, 100, 0));
  // The frame's bottom: the total height of three items and a separator.
  int bottom = 0;
  while (bottom < t.h && at(t, 50, bottom) != BG) ++bottom;
  ASSERT_GT(bottom, 30);
  ASSERT_LT(bottom, 120);
  EXPECT_EQ(menu_bg, at(t, 95, bottom / 2));  // right of the texts
  // The tick is in the second item only: ink in x 4-15 of its rows.
  auto ink_left = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 4; x < 16; ++x)
        if (at(t, x, y) != menu_bg) return true;
    return false;
  };
  int item = (bottom - 8) / 3;
  EXPECT_FALSE(ink_left(2, item - 1));
  EXPECT_TRUE(ink_left(item + 1, 2 * item - 1));
  EXPECT_FALSE(ink_left(2 * item + 9, bottom - 2));
  // A menu without items draws nothing.
  t = area(120, 50);
  ASSERT_TRUE(draw_object_preview(object(u"F.E"), t));
  for (uint32_t c : t.px) EXPECT_EQ(BG, c);
}

TEST_F(PreviewTest, WindowsAsAFlatFaceOrAsTheWindowSystemDrawsThem) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel')('Size' 100 200)",
       U"'F.B'⎕WC'Button' 'OK'('Posn' 10 20)('Size' 30 60)",
       U"'F.C'⎕WC'Button' 'Hot'('Style' 'Check')('Posn' 50 20)('Size' 20 40)",
       U"'F.P'⎕WC'Button' 'Red'('Posn' 50 100)('Size' 20 40)('BCol' 255 0 0)",
       U"'G'⎕WC'Form'('Coord' 'Pixel')",
       U"'G.S'⎕WC'StatusBar'",
       U"'G.S.A'⎕WC'StatusField'('Posn' 2 5)('Size' 16 50)",
       U"'H'⎕WC'Form'('Visible' 0)('Coord' 'Pixel')('Size' 40 50)",
       U"'H.B'⎕WC'Button' 'OK'('Style' 'Check')('Posn' 5 5)('Size' 10 20)",
       U"'H.X'⎕WC'Button' 'No'('Style' 'Check')('Visible' 0)"});
  Backend& b = backend();
  const uint32_t face = b.system_colour(15), line = b.system_colour(16);
  auto count = [](const draw::Pixels& t, uint32_t c) { return std::count(t.px.begin(), t.px.end(), c); };
  // A push Button: a raised face of its own size at the corner (light
  // top-left, dark bottom-right) with its caption inside.
  draw::Pixels t = area(120, 60);
  ASSERT_TRUE(draw_object_preview(object(u"F.B"), t));
  EXPECT_EQ(b.system_colour(20), at(t, 30, 0));
  EXPECT_NE(face, at(t, 30, 29));
  EXPECT_NE(BG, at(t, 30, 29));
  EXPECT_EQ(face, at(t, 4, 15));
  EXPECT_EQ(BG, at(t, 60, 15));
  EXPECT_EQ(BG, at(t, 30, 30));
  // The caption's ink: black, and grey when the Button is not enabled.
  auto darkest = [&](const draw::Pixels& p) {
    uint32_t d = 255;
    for (int y = 3; y < 27; ++y)
      for (int x = 3; x < 57; ++x) d = std::min(d, at(p, x, y) & 0xFF);
    return d;
  };
  EXPECT_LT(darkest(t), 0x30u);
  run({U"'F.B'⎕WS'Active' 0"});
  t = area(120, 60);
  ASSERT_TRUE(draw_object_preview(object(u"F.B"), t));
  EXPECT_GT(darkest(t), 0x50u);
  EXPECT_LT(darkest(t), 0xA0u);
  // A check box, a Button of its own colour, a Form: as the window system
  // draws them (here the headless backend's boxes), children in place.
  for (const char16_t* name : {u"F.C", u"F.P"}) {
    t = area(120, 60);
    ASSERT_TRUE(draw_object_preview(object(name), t));
    EXPECT_EQ(line, at(t, 0, 0));
    EXPECT_EQ(face, at(t, 1, 1));
    EXPECT_EQ(line, at(t, 39, 19));
    EXPECT_EQ(BG, at(t, 40, 20));
  }
  t = area(250, 150);
  ASSERT_TRUE(draw_object_preview(object(u"F"), t));
  EXPECT_EQ(line, at(t, 199, 99));
  EXPECT_EQ(BG, at(t, 200, 100));
  EXPECT_EQ(line, at(t, 20, 10));  // F.B's corner
  EXPECT_EQ(face, at(t, 21, 11));
  EXPECT_EQ(line, at(t, 100, 50));  // F.P's
  // A StatusField 10 pixels in from the corner.
  t = area(120, 60);
  ASSERT_TRUE(draw_object_preview(object(u"G.S.A"), t));
  EXPECT_EQ(BG, at(t, 9, 9));
  EXPECT_EQ(line, at(t, 10, 10));
  EXPECT_EQ(line, at(t, 59, 25));
  EXPECT_EQ(BG, at(t, 60, 26));
  // A window never shown is drawn off the screen, its controls in place,
  // and so is a control of it; a control hidden itself has no picture (the
  // area is left alone).
  t = area(120, 60);
  ASSERT_TRUE(draw_object_preview(object(u"H"), t));
  EXPECT_EQ(line, at(t, 49, 39));
  EXPECT_EQ(BG, at(t, 50, 40));
  EXPECT_EQ(line, at(t, 5, 5));  // H.B's corner
  EXPECT_EQ(face, at(t, 6, 6));
  t = area(120, 60);
  ASSERT_TRUE(draw_object_preview(object(u"H.B"), t));
  EXPECT_EQ(line, at(t, 19, 9));
  EXPECT_EQ(BG, at(t, 20, 10));
  t = area(120, 60);
  EXPECT_FALSE(draw_object_preview(object(u"H.X"), t));
  EXPECT_EQ(static_cast<long>(t.px.size()), count(t, BG));
}

}  // namespace
}  // namespace tv::test
