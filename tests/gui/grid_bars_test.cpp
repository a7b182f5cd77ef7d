// A Grid's own scroll bars: which are shown for VScroll and HScroll (-1 a
// bar when the cells do not fit, -3 always but disabled while they fit),
// their counts in lines shown (hidden rows left out, a line cut off by one
// pixel still in view), and the mouse on them through the headless window
// system's input entry: an arrow scrolls a line, the track a page, the
// thumb follows the pointer, each scroll offered as IndexChanged. Headless
// the look is flat whatever XPLookAndFeel says.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ns.h"
#include "gui/backend/headless/headless.h"
#include "gui/canvas.h"
#include "gui/controls/grid/grid.h"
#include "gui/controls/themes.h"
#include "gui/evnames.h"
#include "gui/events.h"
#include "gui/store.h"
#include "platform/eventloop.h"
#include "gui/grid_form_fixture.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

class GridBarsTest : public GridFormTest {
 protected:
  void SetUp() override {
    // Titles 40 wide and 20 high, cells 60 × 20, in 200 × 380.
    make({U"'F'⎕WC'Form' ('Coord' 'Pixel') ('Size' 300 400)", U"'F.Q'⎕WC'Button' ('Event' 'Select' 1)",
          U"'F.G'⎕WC'Grid' ('Size' 200 380) ('Values' (30 4⍴⍳120)) ('TitleWidth' 40) ('TitleHeight' 20)"
          U" ('CellHeights' 20) ('CellWidths' 60)",
          U"log←⍬ ⋄ note←{log,←⊂2↓⍵ ⋄ 1}", U"'F.G'⎕WS'Event' ('IndexChanged' 'note') ('CellDown' 'note')"});
  }
  void input(int ev, int y, int x) { GridFormTest::input(ev, 1, y, x); }
  void click(int y, int x) {
    input(E_MOUSEDOWN, y, x);
    input(E_MOUSEUP, y, x);
    serve();
  }
};

TEST_F(GridBarsTest, BarsShownAndTheirCounts) {
  struct Case {
    const char32_t* set;
    bool v, h, v_on, h_on;
    int v_count, v_page, v_pos, h_count, h_page;
  };
  const Case cases[] = {
      // Rows do not fit: 9 rows wholly in the 180 pixels under the titles.
      {U"", true, false, true, false, 30, 9, 0, 4, 4},
      {U"('Values' (5 4⍴0))", false, false, false, false, 5, 5, 0, 4, 4},
      // Columns do not fit either: each bar takes room from the other axis.
      {U"('Values' (30 10⍴0))", true, true, true, true, 30, 8, 0, 10, 5},
      {U"('Values' (5 10⍴0))", false, true, false, true, 5, 5, 0, 10, 5},
      // One column never gets a horizontal bar, however wide.
      {U"('Values' (5 1⍴0)) ('CellWidths' 500)", false, false, false, true, 5, 5, 0, 1, 1},
      // The last column cut off by one pixel is in view, by two it is not.
      {U"('Values' (5 4⍴0)) ('CellWidths' 85 85 85 86)", false, false, false, false, 5, 5, 0, 4, 4},
      {U"('Values' (5 4⍴0)) ('CellWidths' 85 85 85 87)", false, true, false, true, 5, 5, 0, 4, 3},
      // Ten rows of which four are hidden: six to scroll over.
      {U"('Values' (10 4⍴0)) ('CellHeights' 40 0 0 40 0 40 0 40 40 40)", true, false, true, false, 6, 4, 0, 4, 4},
      // ¯3: always shown, disabled while the cells fit; 0: never.
      {U"('Values' (5 4⍴0)) ('VScroll' ¯3) ('HScroll' ¯3)", true, true, false, false, 5, 5, 0, 4, 4},
      {U"('VScroll' 0)", false, false, true, false, 30, 9, 0, 4, 4},
      // Scrolled: the rows above the top one; a locked row does not scroll.
      {U"('Index' 11 1)", true, false, true, false, 30, 9, 10, 4, 4},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(k++);
    run({U"'F.G'⎕WS('Values' (30 4⍴⍳120)) ('CellHeights' 20) ('CellWidths' 60) ('VScroll' ¯1) ('HScroll' ¯1)"});
    if (*c.set) run({std::u32string(U"'F.G'⎕WS") + c.set});
    grid::Bars b = grid::bars_of(grid_);
    EXPECT_EQ(b.v, c.v) << "v";
    EXPECT_EQ(b.h, c.h) << "h";
    EXPECT_EQ(b.v_on, c.v_on) << "v_on";
    EXPECT_EQ(b.h_on, c.h_on) << "h_on";
    EXPECT_EQ(b.v_count, c.v_count) << "v_count";
    EXPECT_EQ(b.v_page, c.v_page) << "v_page";
    EXPECT_EQ(b.v_pos, c.v_pos) << "v_pos";
    EXPECT_EQ(b.h_count, c.h_count) << "h_count";
    EXPECT_EQ(b.h_page, c.h_page) << "h_page";
  }
  run({U"'F.G'⎕WS('Values' (30 4⍴0)) ('Index' 1 1)", U"z←2 ⎕NQ'F.G' 'LockRows' 1"});
  EXPECT_EQ(grid::bars_of(grid_).v_count, 29);
  EXPECT_EQ(shown(U"'F.G'⎕WG'VScroll' 'HScroll'"), "¯1 ¯1\n");
}

TEST_F(GridBarsTest, ArrowsTrackAndThumbScroll) {
  // The vertical bar: x 364-379; arrows at y 0-15 and 184-199, the track
  // between (168 long), the thumb 168×9÷30 = 50 long.
  click(190, 372);
  EXPECT_EQ(shown(U"'F.G'⎕WG'Index'"), "2 1\n");
  click(150, 372);  // below the thumb: a page of 9 less one
  EXPECT_EQ(shown(U"'F.G'⎕WG'Index'"), "10 1\n");
  click(5, 372);
  EXPECT_EQ(shown(U"'F.G'⎕WG'Index'"), "9 1\n");
  // The thumb (now at 16 + 118×8÷21 = 60) dragged far down: the last page.
  input(E_MOUSEDOWN, 80, 372);
  input(E_MOUSEMOVE, 400, 372);
  input(E_MOUSEUP, 400, 372);
  serve();
  EXPECT_EQ(shown(U"'F.G'⎕WG'Index'"), "22 1\n");
  click(190, 372);  // no further: no empty room after the last row
  EXPECT_EQ(shown(U"'F.G'⎕WG'Index' 'CurCell'"), " 22 1  1 1 \n");
  // Each scroll was offered, with the new top row and left column; a press
  // on the bar is no CellDown.
  EXPECT_EQ(shown(U"↑log"), " 2 1\n10 1\n 9 1\n22 1\n");
  // Keys that bring a cell into view move the thumb with the rows.
  run({U"'F.G'⎕WS'CurCell' 1 1"});
  EXPECT_EQ(grid::bars_of(grid_).v_pos, 0);
}

TEST_F(GridBarsTest, ADisabledBarDoesNothing) {
  run({U"'F.G'⎕WS('Values' (5 4⍴0)) ('VScroll' ¯3)"});
  click(190, 372);
  EXPECT_EQ(shown(U"'F.G'⎕WG'Index'"), "1 1\n");
  EXPECT_EQ(shown(U"⍴log"), "0\n");
}

TEST(GridThemes, HeadlessDrawsFlatWhateverTheConfigurationSays) {
  setenv("XPLookAndFeel", "1", 1);
  themes_reset(-1);
  EXPECT_FALSE(themes_active());
  uint32_t px[4] = {1, 2, 3, 4};
  EXPECT_FALSE(draw_themed(px, 2, 2, 1, 1, 0, 0, 2, 2));
  EXPECT_EQ(px[0], 1u);
  unsetenv("XPLookAndFeel");
  themes_reset(-1);
}

}  // namespace
}  // namespace tv::test
