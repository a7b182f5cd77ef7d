// The mouse on a Grid, given through the headless window system's input
// entry as a real one gives it: dragging a grid line sizes a row, a column
// or a title strip (offered as SetRowSize or SetColSize, undone by Undo;
// only lines whose ResizeRows or ResizeCols item is 1); a press on one cell
// let go on another selects the block between them; the pointer resting on
// a commented cell shows its balloon (the rest timed by the event loop) and
// leaving the cell hides it. Damaged private items read as their defaults.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/ns.h"
#include "gui/backend/headless/headless.h"
#include "gui/canvas.h"
#include "gui/controls/grid/grid.h"
#include "gui/evnames.h"
#include "gui/events.h"
#include "gui/store.h"
#include "platform/eventloop.h"
#include "gui/grid_form_fixture.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

class GridMouseTest : public GridFormTest {
 protected:
  void SetUp() override {
    // Titles 40 wide and 20 high; cells 60 × 20: column c's line is at
    // x 40 + 60c - 1, row r's at y 20 + 20r - 1.
    make({U"'F'⎕WC'Form' ('Coord' 'Pixel') ('Size' 300 400)", U"'F.Q'⎕WC'Button' ('Event' 'Select' 1)",
          U"'F.G'⎕WC'Grid' ('Size' 200 380) ('Values' (5 4⍴⍳20)) ('TitleWidth' 40) ('TitleHeight' 20)"
          U" ('CellHeights' 20) ('CellWidths' 60) ('ResizeCols' 1) ('ResizeRows' 0 1 0 0 0)"});
  }
  // A press at one point and the button let go at another, served by ⎕DQ.
  void drag(int y0, int x0, int y1, int x1) {
    input(E_MOUSEDOWN, 1, y0, x0);
    input(E_MOUSEUP, 1, y1, x1);
    serve();
  }
};

TEST_F(GridMouseTest, AColumnLineDraggedSizesTheColumnAndUndoPutsItBack) {
  drag(10, 157, 10, 200);  // 2 pixels off column 2's line (159)
  EXPECT_EQ(shown(U"'F.G'⎕WG'CellWidths'"), "60 101 60 60\n");
  drag(10, 98, 10, 20);  // left of column 1's start: 0, not negative
  EXPECT_EQ(shown(U"'F.G'⎕WG'CellWidths'"), "0 101 60 60\n");
  EXPECT_EQ(shown(U"z←2 ⎕NQ'F.G' 'Undo' 2 ⋄ 'F.G'⎕WG'CellWidths'"), "60 60 60 60\n");
}

TEST_F(GridMouseTest, WhileTheButtonIsHeldTheLineAndTheSelectionFollowThePointer) {
  bool rows = true;
  int at = 0;
  input(E_MOUSEDOWN, 1, 10, 99);
  input(E_MOUSEMOVE, 1, 12, 130);
  serve();
  ASSERT_TRUE(grid::line_drag(grid_, &rows, &at));
  EXPECT_FALSE(rows);
  EXPECT_EQ(at, 130);
  input(E_MOUSEUP, 1, 12, 130);
  serve();
  EXPECT_FALSE(grid::line_drag(grid_, &rows, &at));
  EXPECT_EQ(shown(U"'F.G'⎕WG'CellWidths'"), "91 60 60 60\n");
  // A press on cell 2 1 moved over cell 4 2: the block shows before the
  // button is let go; back on the pressed cell, the cell alone.
  input(E_MOUSEDOWN, 1, 50, 70);
  input(E_MOUSEMOVE, 1, 90, 170);
  serve();
  EXPECT_EQ(shown(U"'F.G'⎕WG'SelItems'"), " 2 1  4 2 \n");
  input(E_MOUSEMOVE, 1, 50, 70);
  input(E_MOUSEUP, 1, 50, 70);
  serve();
  EXPECT_EQ(shown(U"'F.G'⎕WG'SelItems'"), " 2 1  2 1 \n");
}

TEST_F(GridMouseTest, OnlyLinesMarkedResizableAndTitleStripsWhenAllowed) {
  drag(59, 10, 70, 10);  // row 2: ResizeRows 1
  drag(39, 10, 80, 10);  // row 1: ResizeRows 0, a press on its title
  EXPECT_EQ(shown(U"'F.G'⎕WG'CellHeights'"), "20 31 20 20 20\n");
  drag(10, 39, 10, 60);
  EXPECT_EQ(shown(U"'F.G'⎕WG'TitleWidth'"), "40\n");
  run({U"'F.G'⎕WS'ResizeRowTitles' 1"});
  drag(10, 39, 10, 60);
  EXPECT_EQ(shown(U"'F.G'⎕WG'TitleWidth'"), "61\n");
}

TEST_F(GridMouseTest, ASetColSizeCallbackThatRefusesKeepsTheWidth) {
  run({U"log←⍬ ⋄ no←{log,←⊂2↓⍵ ⋄ 0}", U"'F.G'⎕WS'Event' 'SetColSize' 'no'"});
  drag(10, 99, 10, 129);
  serve();  // the callback, queued behind the ⎕DQ's end
  EXPECT_EQ(shown(U"'F.G'⎕WG'CellWidths'"), "60 60 60 60\n");
  EXPECT_EQ(shown(U"↑log"), "1 90 1\n");
}

TEST_F(GridMouseTest, APressDraggedToAnotherCellSelectsTheBlock) {
  run({U"log←⍬ ⋄ note←{log,←⊂2↓⍵ ⋄ 1}", U"'F.G'⎕WS'Event' 'GridSelect' 'note'"});
  drag(30, 70, 70, 150);  // cell 1 1 (already the selection: said again) to cell 3 2
  serve();
  EXPECT_EQ(shown(U"'F.G'⎕WG'SelItems'"), " 1 1  3 2 \n");
  EXPECT_EQ(shown(U"↑log"), " 1 1  1 1 \n 1 1  3 2 \n");
}

TEST_F(GridMouseTest, AClickMakesTheCellTheSelectionEvenWhenTheMoveIsRefused) {
  run({U"log←⍬ ⋄ note←{log,←⊂2↓⍵ ⋄ 1}", U"'F.G'⎕WS'Event' 'GridSelect' 'note'"});
  // A click; GridSelect is raised while the click is handled, so served next.
  auto click = [&](int y, int x, int shift) {
    input(E_MOUSEDOWN, 1, y, x, shift);
    input(E_MOUSEUP, 1, y, x, shift);
    serve();
    serve();
  };
  drag(30, 70, 70, 150);  // the block 1 1 to 3 2
  click(90, 110, 0);      // cell 4 2
  EXPECT_EQ(shown(U"'F.G'⎕WG'SelItems'"), " 4 2  4 2 \n");
  EXPECT_EQ(shown(U"'F.G'⎕WG'CurCell'"), "4 2\n");
  EXPECT_EQ(shown(U"↑log"), " 1 1  1 1 \n 1 1  3 2 \n 4 2  4 2 \n");  // nothing more for the move
  // A CellMove callback that refuses keeps the current cell; the click still
  // selects, and a second click on the same cell raises GridSelect again.
  run({U"no←{0}", U"'F.G'⎕WS'Event' 'CellMove' 'no'", U"log←⍬"});
  click(30, 170, 0);
  click(30, 170, 0);
  EXPECT_EQ(shown(U"'F.G'⎕WG'SelItems'"), " 1 3  1 3 \n");
  EXPECT_EQ(shown(U"'F.G'⎕WG'CurCell'"), "4 2\n");
  EXPECT_EQ(shown(U"↑log"), " 1 3  1 3 \n 1 3  1 3 \n");
  // Ctrl+click adds a block with a "Multi" style, replaces it without.
  run({U"'F.G'⎕WS'CellSelect' 'Multi'"});
  click(50, 70, 2);
  EXPECT_EQ(shown(U"'F.G'⎕WG'SelItems'"), " 1 3  1 3 \n 2 1  2 1 \n");
  run({U"'F.G'⎕WS'CellSelect' 'Any'"});
  click(70, 70, 2);
  EXPECT_EQ(shown(U"'F.G'⎕WG'SelItems'"), " 3 1  3 1 \n");
}

TEST_F(GridMouseTest, RestingOnACommentedCellShowsItsBalloonAndLeavingHidesIt) {
  run({U"z←2 ⎕NQ'F.G' 'AddComment' 3 2 'rest here' 40 80"});
  auto shown_hover = [&]() {
    std::vector<grid::Comment> c = grid::comments(grid_);
    return c.size() == 1 && c[0].shown && c[0].hover;
  };
  // Passing over the cell: nothing yet.
  input(E_MOUSEMOVE, 0, 70, 150);
  serve();
  EXPECT_FALSE(shown_hover());
  run({U"⎕DL 0.3"});
  EXPECT_TRUE(shown_hover());
  // The pointer leaves the cell.
  input(E_MOUSEMOVE, 0, 30, 70);
  serve();
  EXPECT_FALSE(grid::comments(grid_)[0].shown);
  // Moving on before the rest is over shows nothing.
  input(E_MOUSEMOVE, 0, 70, 150);
  input(E_MOUSEMOVE, 0, 90, 150);
  serve();
  run({U"⎕DL 0.3"});
  EXPECT_FALSE(grid::comments(grid_)[0].shown);
}

// A block of one selection dragged by its border (3 pixels inside it):
// offered as GridDropSel (source, shape, target, shift state, 1, data);
// let go it moves (the source emptied), with Ctrl alone it is copied, and one Undo restores both
// places. Escape while dragging applies nothing.
TEST_F(GridMouseTest, ABlockDraggedByItsBorderMovesOrCopies) {
  run({U"'F.G'⎕WS'SelItems' (1 2⍴1 1) (1 2⍴2 2)"});
  // The block's left edge is x 40; pressed at y 30 x 41 (cell 1 1), let go
  // over cell 3 3 (y 70, x 170).
  input(E_MOUSEDOWN, 1, 30, 41);
  input(E_MOUSEMOVE, 1, 70, 170);
  input(E_MOUSEUP, 1, 70, 170);
  serve();
  // The source's cells (no input object) hold the empty text.
  EXPECT_EQ(shown(U"'F.G'⎕WG'Values'"), "         3  4\n         7  8\n 9  10   1  2\n13  14   5  6\n17  18  19 20\n");
  EXPECT_EQ(shown(U"z←2 ⎕NQ'F.G' 'Undo' ⋄ 'F.G'⎕WG'Values'"), " 1  2  3  4\n 5  6  7  8\n 9 10 11 12\n13 14 15 16\n17 18 19 20\n");
  run({U"log←⍬ ⋄ note←{log,←⊂5↑2↓⍵ ⋄ 1}", U"'F.G'⎕WS'Event' 'GridDropSel' 'note'",
       U"'F.G'⎕WS'SelItems' (1 2⍴1 1) (1 2⍴2 2)"});
  input(E_MOUSEDOWN, 1, 58, 100);  // the bottom edge (y 59), cell 2 2
  input(E_MOUSEUP, 1, 98, 160, 2);  // Ctrl, over cell 4 3: the block from 3 2
  serve();
  serve();
  EXPECT_EQ(shown(U"'F.G'⎕WG'Values'"), " 1  2  3  4\n 5  6  7  8\n 9  1  2 12\n13  5  6 16\n17 18 19 20\n");
  EXPECT_EQ(shown(U"↑log"), " 1 1  2 2  3 2  2 1\n");
  // Pressed inside the block (not on its border): a click on the cell.
  run({U"'F.G'⎕WS'SelItems' (1 2⍴1 1) (1 2⍴3 3)", U"log←⍬"});
  input(E_MOUSEDOWN, 1, 50, 100);
  input(E_MOUSEUP, 1, 90, 220);
  serve();
  EXPECT_EQ(shown(U"⍴log"), "0\n");
  // Escape while dragging: nothing moves.
  run({U"'F.G'⎕WS'SelItems' (1 2⍴1 1) (1 2⍴2 2)"});
  input(E_MOUSEDOWN, 1, 30, 41);
  headless_input(NativeEvent{native_, E_KEYPRESS, {0, 0, 27, 27, 0}, U"", 0});
  input(E_MOUSEUP, 1, 70, 170);
  serve();
  EXPECT_EQ(shown(U"⍴log"), "0\n");
}

// CellTypes smaller than Values: the cells outside it are of type 0.
TEST_F(GridMouseTest, CellsOutsideCellTypesAreOfTypeZero) {
  run({U"'F.G'⎕WS('Values' (5 5⍴⍳25)) ('CellTypes' (2 2⍴2 3 1 2))"});
  const int want[][3] = {{0, 0, 1}, {0, 1, 2}, {1, 0, 0}, {1, 1, 1}, {0, 2, 0}, {2, 0, 0}, {4, 4, 0}};
  for (const auto& w : want) EXPECT_EQ(grid::cell_type_index(grid_, w[0], w[1]), w[2]) << w[0] << " " << w[1];
}

// A Grid from a workspace of an older layout, or damaged: every private
// item (position, undo history, locks, selection, comments, sort marks) of
// a wrong type or out of range reads as its default; painting, reading and
// Undo go on with no error and Values stays a matrix.
TEST_F(GridMouseTest, DamagedPrivateItemsReadAsTheirDefaults) {
  auto words = [](std::vector<int32_t> w) { return grid::int_vector(w); };
  auto pair = [](Ref a, Ref b) {
    LocalRoots r(2);
    r.set(0, a);
    r.set(1, b);
    Ref n = grid::nested_of(2);
    W(pocket_data(n), 0) = r.take(0);
    W(pocket_data(n), 1) = r.take(1);
    return n;
  };
  auto entry = [](Ref w, Ref a, Ref b) {
    LocalRoots r(3);
    r.set(0, w);
    r.set(1, a);
    r.set(2, b);
    Ref n = grid::nested_of(3);
    for (uint32_t k = 0; k < 3; ++k) W(pocket_data(n), k) = r.take(k);
    return n;
  };
  auto list = [](Ref e) {
    LocalRoots r(1);
    r.set(0, e);
    Ref n = grid::nested_of(1);
    W(pocket_data(n), 0) = r.take(0);
    return n;
  };
  struct Case {
    int code;
    std::function<Ref()> make;
  } cases[] = {
      {grid::G_STATE, [] { return chars_pocket(U"abcd"); }},
      {grid::G_STATE, [&] { return words({1000, -5, 1000, 1000}); }},
      {grid::G_UNDO, [] { return scalar_int(5); }},
      {grid::G_UNDO, [&] { return list(entry(words({150, 1000, 1000, 1, 0, 1000, 1000, 99, 99}), scalar_int(1), scalar_int(0))); }},
      {grid::G_UNDO, [&] { return list(entry(words({192, 2, 2, 0, 0, 0, 0, 0, 0}), scalar_int(7), chars_pocket(U"x"))); }},
      {grid::G_UNDO, [&] { return list(entry(words({154, 1, 0, 20, 0, 0, 0, 0, 0}), scalar_int(7), scalar_int(8))); }},
      {grid::G_UNDO, [&] { return list(entry(words({195, 0, 0, 3, 3, 0, 0, 0, 0}), pair(scalar_int(1), scalar_int(2)), scalar_int(0))); }},
      {grid::G_LOCKS, [] { return scalar_float(1.5); }},
      {grid::G_LOCKS, [&] { return pair(words({1000, 0, 2, 0}), words({-1, 5, 3})); }},
      {grid::G_SELECTION, [&] { return words({0, 0, 1000, 1000, -1, 0, 0, 0}); }},
      {grid::G_SELECTION, [] { return chars_pocket(U"sel"); }},
      {grid::G_COMMENTS, [] { return scalar_int(3); }},
      {grid::G_COMMENTS, [&] { return list(entry(words({1000, 1000, 10, 10, 1, 1, 0, 0}), chars_pocket(U"t"), chars_pocket(U""))); }},
      {grid::G_SORTSTATE, [] { return chars_pocket(U"up"); }},
  };
  for (const Case& c : cases) {
    run({U"'F.G'⎕WS'Values' (4 3⍴⍳12)"});
    grid::hold(grid_, c.code, c.make());
    engine_lines_shown().clear();
    std::vector<draw::Shape> s = grid::shapes(grid_, 300, 200);
    EXPECT_FALSE(s.empty());
    run({U"z←'F.G'⎕WG'CurCell' 'SelItems' 'Index'", U"z←2 ⎕NQ'F.G' 'Undo' 3", U"z←2 ⎕NQ'F.G' 'GetCellRect' 1 1",
         U"z←2 ⎕NQ'F.G' 'GetComment' 1 1", U"z←2 ⎕NQ'F.G' 'LockRows' 1"});
    for (const std::string& l : engine_lines_shown()) EXPECT_EQ(l.rfind("ERROR", 0), std::string::npos) << c.code;
    EXPECT_EQ(shown(U"⍴⍴'F.G'⎕WG'Values'"), "2\n") << c.code;
  }
}

}  // namespace
}  // namespace tv::test
