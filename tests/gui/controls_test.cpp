// The controls' arithmetic that no window shows directly: default column
// titles, title leaf maps, Spinner steps and acceleration, ButtonEdit
// layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/controls/controls.h"
#include "gui/controls/grid/grid.h"
#include "gui/controls/tabshape.h"

namespace tv::test {
namespace {

using namespace tv::gui;

TEST(GridModel, DefaultTitles) {
  struct Case {
    int index;
    bool columns;
    std::u32string text;
  } cases[] = {{0, true, U"A"},     {25, true, U"Z"},   {26, true, U"AA"},  {51, true, U"AZ"},
               {52, true, U"BA"},   {701, true, U"ZZ"}, {702, true, U"AAA"}, {0, false, U"1"},
               {99, false, U"100"}};
  for (const Case& c : cases) EXPECT_EQ(grid::default_title(c.index, c.columns), c.text) << c.index;
}

TEST(GridModel, LeafMaps) {
  // Depths 0 1 1 0 1: titles 1, 2 and 4 are leaves.
  EXPECT_EQ(grid::leaf_map({0, 1, 1, 0, 1}), (std::vector<int>{0, 0, 1, 2, 2}));
  EXPECT_EQ(grid::leaf_map({0, 0, 0}), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(grid::leaf_map({0, 1, 2, 1}), (std::vector<int>{0, 0, 0, 1}));
  EXPECT_TRUE(grid::leaf_map({}).empty());
}

TEST(Spinner, Steps) {
  struct Case {
    double value, min, max, step;
    int dir;
    bool wrap;
    double want;
  } cases[] = {
      {10, 1, 10, 1, 1, true, 1},    {10, 1, 10, 1, 1, false, 10}, {1, 1, 10, 1, -1, true, 10},
      {1, 1, 10, 1, -1, false, 1},   {5, 1, 10, 1, 1, true, 6},     {0.5, 0, 1, 0.25, 1, false, 0.75},
      {9, 1, 10, 3, 1, true, 1},     {2, 1, 10, 3, -1, true, 10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(spin_step(c.value, c.min, c.max, c.step, c.dir, c.wrap), c.want) << c.value << " " << c.dir;
}

TEST(Spinner, Acceleration) {
  // Step 1 over 0 to 100: 1 2 4 8 16 reach a quarter of the range at the sixth.
  std::vector<SpinAccel> a = spin_acceleration(0, 100, 1);
  ASSERT_EQ(a.size(), 6u);
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(a[static_cast<size_t>(j)].seconds, j);
    EXPECT_EQ(a[static_cast<size_t>(j)].increment, 1 << j);
  }
  EXPECT_EQ(spin_acceleration(0, 2, 1).size(), 1u);
  EXPECT_LE(spin_acceleration(0, 1e300, 1e-300).size(), 31u);
}

TEST(DatePicker, PictureText) {
  FieldLocale en = field_locale_english();
  struct Case {
    const char32_t* picture;
    int32_t idn, seconds;
    std::u32string want;
  } cases[] = {
      {U"dd/MM/yyyy", 36524, 0, U"31/12/1999"},
      {U"d MMM yy", 1, 0, U"1 Jan 00"},
      {U"dddd, MMMM d, yyyy", 1, 0, U"Monday, January 1, 1900"},
      {U"ddd d/M/y", 36525, 0, U"Sat 1/1/0"},
      {U"h:mm:ss tt", 36525, 13 * 3600 + 5 * 60 + 9, U"1:05:09 PM"},
      {U"HH:mm", 36525, 0, U"00:00"},
      {U"hh t", 36525, 0, U"12 A"},
      {U"H' h' m", 36525, 23 * 3600 + 59 * 60, U"23 h 59"},
      {U"'d''s' d ''", 1, 0, U"d's 1 '"},
      {U"yyyy-MM-dd", -109513, 0, U""},  // before the calendar: no text
  };
  for (const Case& c : cases) EXPECT_EQ(date_picture_text(c.picture, c.idn, c.seconds, en), c.want);
}

TEST(ButtonEdit, Layout) {
  ButtonEditLayout l = buttonedit_layout(120, 24, true);
  EXPECT_EQ(l.button_x, 0);
  EXPECT_EQ(l.edit_x, 24);
  EXPECT_EQ(l.edit_w, 92);
  ButtonEditLayout r = buttonedit_layout(120, 24, false);
  EXPECT_EQ(r.button_x, 96);
  EXPECT_EQ(r.edit_x, 2);
  EXPECT_EQ(buttonedit_layout(10, 24, false).button_x, 0);
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

using namespace tv::gui;

// From the last usable tab forward wraps to the first; hidden or inactive
// tabs are passed over; from a tab that cannot be chosen, or with no other
// to go to, the walk stays.
TEST(DrawnTabs, NextTab) {
  struct Case {
    std::vector<bool> usable;
    int from;
    bool forward;
    int want;
  } cases[] = {
      {{true, true, true}, 2, true, 0},   {{true, true, true}, 0, false, 2}, {{true, false, true}, 0, true, 2},
      {{true, false, true}, 2, true, 0},  {{false, true, false}, 1, true, 1}, {{true, true}, 1, true, 0},
      {{true, true, true}, 1, true, 2},   {{true, false, true}, 1, true, 1},  {{true}, 0, false, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(next_tab(c.usable, c.from, c.forward), c.want) << c.from << " " << c.forward;
}

// A tab's outline is open on the side that meets its page: the corners
// there reach one pixel past the rectangle, the far side is cut at both
// corners.
TEST(DrawnTabs, ShapeIsOpenTowardsItsPage) {
  TabPoint p[6];
  tab_shape(10, 20, 60, 40, 0, 4, p);  // above its page
  EXPECT_EQ(p[0].y, 40);
  EXPECT_EQ(p[5].y, 40);
  EXPECT_EQ(p[2].x, 12);
  EXPECT_EQ(p[2].y, 20);
  EXPECT_EQ(p[3].x, 57);
  tab_shape(10, 20, 60, 40, 0, 1, p);  // below its page
  EXPECT_EQ(p[0].y, 19);
  EXPECT_EQ(p[5].y, 19);
  EXPECT_EQ(p[2].y, 40);
  tab_shape(10, 20, 60, 40, 1, 2, p);  // right of its page: the inner line
  EXPECT_EQ(p[0].x, 9);
  EXPECT_EQ(p[0].y, 21);
  EXPECT_EQ(p[2].x, 58);
  tab_shape(10, 20, 60, 40, 0, 3, p);  // left of its page
  EXPECT_EQ(p[0].x, 60);
  EXPECT_EQ(p[5].x, 60);
  EXPECT_EQ(p[2].x, 10);
}

}  // namespace
}  // namespace tv::test

#include "gui/controls/tipshape.h"

namespace tv::test {
namespace {

// A tip sits a space left of the pointer and 16 pixels under it; at the
// right edge it moves left and above the pointer, at the bottom it moves
// up above the pointer, and it never leaves the work area's left or top.
TEST(Tips, Placement) {
  struct Case {
    int px, py, tw, th;
    gui::TipRect want;
  } cases[] = {
      {100, 100, 50, 16, {93, 116, 64, 20}},    // where it starts
      {1270, 100, 50, 16, {1216, 80, 64, 20}},  // the right edge: left, above
      {100, 1015, 50, 16, {93, 995, 64, 20}},   // the bottom: above the pointer
      {2, 5, 50, 16, {0, 21, 64, 20}},          // not past the left
      {1270, 5, 50, 16, {1216, 21, 64, 20}},    // the right edge, no room above: below
      {10, 10, 2000, 16, {0, 26, 2014, 20}},    // wider than the screen: at its left
  };
  for (const Case& c : cases) {
    gui::TipRect r = gui::tip_rect(c.px, c.py, c.tw, c.th, 7, 16, 0, 0, 1280, 1024);
    EXPECT_EQ(r.x, c.want.x) << c.px << "," << c.py;
    EXPECT_EQ(r.y, c.want.y) << c.px << "," << c.py;
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
  }
}

}  // namespace
}  // namespace tv::test
