// The controls' arithmetic that no window shows directly: default column
// titles, title leaf maps, Spinner steps and acceleration, ButtonEdit
// layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/controls/controls.h"
#include "gui/controls/grid/grid.h"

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
