// A Grid painted without a window system has the pixels of the stored
// picture that the GTK test compares a real window's Grid with
// (tests/gui/gtk3/grid_paint.apl makes it in both): titles, cell types with
// their colours, AlignChar, OverflowChar, tree rows, locked lines, a
// selection, a sort image and a comment marker. With --update-golden in
// TARVOK_UPDATE_GOLDEN the picture is stored instead.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui/canvas.h"
#include "gui/controls/grid/grid.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "platform/eventloop.h"
#include "platform/utf8.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

const std::string kDir = std::string(TARVOK_TESTS_DIR) + "/gui/gtk3/";

class GridPaintTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    setenv("TARVOK_MODULE_DIR", DRAW_MODULE_DIR, 1);
    // The fonts of the real-window tests, before the drawing module opens.
    setenv("FONTCONFIG_FILE", (kDir + "fonts.conf").c_str(), 1);
    EngineLinesTest::SetUp();
    loop::init();
  }
  void TearDown() override {
    natives_drop_all();
    EngineLinesTest::TearDown();
  }
};

std::vector<std::u32string> script_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::u32string> out;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(utf8_decode(line.c_str()));
  return out;
}

uint32_t the_grid() {
  for (uint32_t h = 1; h < capacity(); ++h)
    if (entry_of(h) && type_of(h) == T_GRID) return h;
  return 0;
}

// FormatString writes a cell's number by ⎕FMT: one format for every cell
// type, or one per type (the last one for higher types); a text, or a
// format ⎕FMT refuses, shows the value as it stands, and the refusal goes
// no further than the cell.
TEST_F(GridPaintTest, FormatStringWritesNumbersByCellType) {
  run({U"'F'⎕WC'Form' ⋄ 'F.G'⎕WC'Grid' ('Values' (2 3⍴1.5 ¯2 7 3 'x' 0.25))('CellTypes' (2 3⍴1 2 3 1 2 3))",
       U"'F.G'⎕WS'FormatString' ('F6.2' 'I3')"});
  uint32_t h = the_grid();
  ASSERT_NE(0u, h);
  struct Case {
    int row, col;
    bool ok;
    std::u32string text;
  } nested[] = {{0, 0, true, U"1.50"}, {0, 1, true, U"-2"}, {0, 2, true, U"7"}, {1, 0, true, U"3.00"},
                {1, 1, false, U""},    {1, 2, true, U"0"}};
  auto check = [&](const Case& c) {
    LocalRoots v(1);
    v.set(0, grid::cell_value(h, c.row, c.col));
    std::u32string t;
    EXPECT_EQ(c.ok, grid::format_number(grid::cell_format(h, c.row, c.col), v.get(0), &t)) << c.row << c.col;
    if (c.ok) {
      EXPECT_EQ(c.text, t) << c.row << c.col;
    }
  };
  for (const Case& c : nested) check(c);
  run({U"'F.G'⎕WS'FormatString' 'F5.1'"});
  check({1, 2, true, U"0.3"});
  check({0, 1, true, U"-2.0"});
  // Refused by ⎕FMT: no text, and the session's next lines run as before.
  run({U"'F.G'⎕WS'FormatString' 'Q9(' ⋄ keep←42"});
  check({0, 0, false, U""});
  engine_lines_shown().clear();
  run({U"keep+1"});
  ASSERT_EQ(1u, engine_lines_shown().size());
  EXPECT_NE(std::string::npos, engine_lines_shown()[0].find("43"));
}

// CellFonts: of a nested list the item of the cell's type, the first one
// for types past its end; a name of no Font object leaves the Grid's font.
TEST_F(GridPaintTest, CellFontsGiveEachCellTypeItsFont) {
  run({U"'F'⎕WC'Form' ⋄ 'F.Big'⎕WC'Font' 'DejaVu Serif' 20 ⋄ 'F.G'⎕WC'Grid' ('Values' (1 4⍴1 2 3 4))('CellTypes' (1 4⍴1 2 3 0))",
       U"'F.G'⎕WS'CellFonts' ('Big' 'Nope')"});
  uint32_t h = the_grid();
  ASSERT_NE(0u, h);
  struct Case {
    int col;
    const char* family;
    double px;
  } cases[] = {{0, "DejaVu Serif", 20}, {1, "DejaVu Sans", 13}, {2, "DejaVu Serif", 20}, {3, "DejaVu Serif", 20}};
  for (const Case& c : cases) {
    draw::Font f = grid::cell_font_of(h, 0, c.col);
    EXPECT_EQ(c.family, f.family) << c.col;
    EXPECT_EQ(c.px, f.px) << c.col;
  }
  run({U"'F.G'⎕WS'CellFonts' '#.F.Big'"});
  EXPECT_EQ(20, grid::cell_font_of(h, 0, 1).px);
  run({U"'F.G'⎕WS'CellFonts' (⊂'')"});
  EXPECT_EQ(13, grid::cell_font_of(h, 0, 0).px);
}

// A cell holding a character matrix of several rows, and a title holding
// CR, are drawn a line each from the top of their box, one line below the
// other; a one-line text stays a single line.
TEST_F(GridPaintTest, LinesOfACellAndATitleAreDrawnOneBelowTheOther) {
  run({U"'F'⎕WC'Form' ('Coord' 'Pixel') ⋄ 'F.G'⎕WC'Grid' ('Values' (1 2⍴(2 5⍴'line1line2') 'one'))('Size' 200 300)",
       U"'F.G'⎕WS('CellHeights' 50)('TitleHeight' 50)('ColTitles' (('top',(⎕UCS 13),'low') 'single'))"});
  uint32_t h = the_grid();
  ASSERT_NE(0u, h);
  std::vector<draw::Shape> all = grid::shapes(h, 300, 200);
  auto find = [&](const std::string& t) -> const draw::Shape* {
    for (const draw::Shape& s : all)
      if (s.kind == draw::SK_TEXT && s.text == t) return &s;
    return nullptr;
  };
  struct Case {
    const char *first, *second;
  } pairs[] = {{"line1", "line2"}, {"top", "low"}};
  for (const Case& c : pairs) {
    const draw::Shape *a = find(c.first), *b = find(c.second);
    ASSERT_TRUE(a && b) << c.first;
    EXPECT_EQ(0, a->valign) << c.first << ": from the top";
    EXPECT_EQ(a->x, b->x) << c.first;
    EXPECT_GT(b->y, a->y + 5) << c.first << ": the second line below the first";
  }
  EXPECT_TRUE(find("one") && find("single"));
  EXPECT_FALSE(find("line1line2"));
}

// A cell whose input is a check box shows a box, ticked for 1 and empty for
// 0, and no number (no row titles here, whose numbers are texts).
TEST_F(GridPaintTest, ACheckBoxInputShowsATickedOrEmptyBox) {
  run({U"'F'⎕WC'Form' ('Coord' 'Pixel') ⋄ 'F.CB'⎕WC'Button' ('Style' 'Check')",
       U"'F.G'⎕WC'Grid' ('Values' (1 2⍴1 0))('Input' 'F.CB')('Size' 200 300)('TitleWidth' 0)"});
  uint32_t h = the_grid();
  ASSERT_NE(0u, h);
  int boxes = 0, ticks = 0, numbers = 0;
  for (const draw::Shape& s : grid::shapes(h, 300, 200)) {
    boxes += s.kind == draw::SK_RECT && s.w == 13 && s.h == 13;
    ticks += s.kind == draw::SK_POLY && s.pts.size() == 4 && s.pts[2] - s.pts[0] < 10 && s.pts[2] > s.pts[0];
    numbers += s.kind == draw::SK_TEXT && (s.text == "1" || s.text == "0");
  }
  EXPECT_EQ(2, boxes);
  EXPECT_EQ(2, ticks) << "one tick of two strokes";
  EXPECT_EQ(0, numbers);
}

TEST_F(GridPaintTest, MatchesTheStoredPicture) {
  std::vector<std::u32string> lines = script_lines(kDir + "grid_paint.apl");
  ASSERT_FALSE(lines.empty());
  run(lines);
  for (const std::string& s : engine_lines_shown()) EXPECT_EQ(s.rfind("ERROR", 0), std::string::npos) << s;
  uint32_t h = the_grid();
  ASSERT_NE(h, 0u);
  draw::Module& m = drawing();
  draw::Pixels px;
  px.w = 440;
  px.h = 220;
  px.px.assign(static_cast<size_t>(px.w) * px.h, 0xFFFFFF);
  m.render(px, grid::shapes(h, px.w, px.h));
  std::string golden = kDir + "grid_paint.png";
  if (const char* u = std::getenv("TARVOK_UPDATE_GOLDEN"); u && std::string(u) == "--update-golden") {
    std::vector<uint8_t> png;
    ASSERT_TRUE(m.encode_png(px, &png));
    std::ofstream(golden, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    GTEST_SKIP() << "golden written: " << golden;
  }
  std::ifstream in(golden, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  draw::Pixels want;
  std::string why;
  ASSERT_TRUE(m.decode(bytes.data(), bytes.size(), &want, nullptr, &why)) << why;
  ASSERT_EQ(want.w, px.w);
  ASSERT_EQ(want.h, px.h);
  int differ = 0;
  for (size_t i = 0; i < px.px.size(); ++i) differ += (want.px[i] & 0xFFFFFF) != (px.px[i] & 0xFFFFFF);
  EXPECT_EQ(differ, 0) << "pixels differing from " << golden;
}

// Painting keeps its picture: a scroll along one direction moves the
// pixels and draws only the lines that came into view, and the picture is
// then the same as one painted whole; anything else changed draws it all.
TEST_F(GridPaintTest, AScrollMovesThePictureAndDrawsOnlyTheNewLines) {
  // 10 rows of 20 and 6 columns of 60 pixels fill the cells' area exactly.
  run({U"'F'⎕WC'Form'('Coord' 'Pixel')('Size' 300 500)",
       U"'F.G'⎕WC'Grid'('Values'(100 20⍴1.5 'abc' 42 ¯7))('Size' 236 416)('TitleWidth' 40)('TitleHeight' 20)"
       U"('CellWidths' 60)('CellHeights' 20)"});
  uint32_t h = the_grid();
  ASSERT_NE(h, 0u);
  const int w = 416, ht = 236;
  struct Case {
    const char32_t* line;
    int64_t cells;  // drawn by the painting after it (-1: not counted)
  } cases[] = {
      {U"", 60},
      {U"'F.G'⎕WS'Index'(2 1)", 6},    // a row down
      {U"'F.G'⎕WS'Index'(5 1)", 18},   // three rows down
      {U"'F.G'⎕WS'Index'(4 1)", 6},    // a row up
      {U"'F.G'⎕WS'Index'(4 2)", 10},   // a column right
      {U"'F.G'⎕WS'Index'(4 1)", 10},   // a column left
      {U"'F.G'⎕WS'Index'(5 2)", 60},   // both ways at once
      {U"'F.G'⎕WS'Index'(5 2)", 0},    // nothing moved
      {U"'F.G'⎕WS'Values'(100 20⍴'x' 2.5)⋄'F.G'⎕WS'Index'(6 2)", 60},  // new values, then a scroll
      {U"'F.G'⎕WS'Index'(7 2)", 6},
      // The current cell (and the selection) moved; its row scrolled out
      // of view (the pixel its frame reached into drawn again: a row more),
      // and back in with the row its frame reaches into.
      {U"'F.G'⎕WS'CurCell'(12 3)", 60},
      {U"'F.G'⎕WS'Index'(2 2)", 36},
      {U"'F.G'⎕WS'Index'(3 2)", 12},
      {U"'F.G'⎕WS'Index'(1 2)", -1},
      // A locked row holding the current cell.
      {U"'F.G'⎕WS'CurCell'(1 1)⋄2 ⎕NQ'F.G' 'LockRows' 1", 60},
      {U"'F.G'⎕WS'Index'(6 2)", -1},
      {U"'F.G'⎕WS'Index'(7 2)", -1},
      // A selected block with a border cut by the edge of the view.
      {U"'F.G'⎕WS'SelItems'(1 2⍴12 3)(1 2⍴40 4)", 60},
      {U"'F.G'⎕WS'Index'(8 2)", -1},
      {U"'F.G'⎕WS'Index'(9 3)", 60},
      {U"'F.G'⎕WS'Index'(9 2)", -1},
  };
  draw::Module& m = drawing();
  for (const Case& c : cases) {
    std::u32string line = c.line;
    if (!line.empty()) run({line});
    for (const std::string& s : engine_lines_shown()) ASSERT_EQ(s.find("ERROR"), std::string::npos) << s;
    int64_t before = grid::cells_drawn();
    const draw::Pixels& kept = grid::picture(h, w, ht);
    if (c.cells >= 0) {
      EXPECT_EQ(c.cells, grid::cells_drawn() - before) << utf8_string(line);
    }
    draw::Pixels whole;
    whole.w = w;
    whole.h = ht;
    whole.px.assign(static_cast<size_t>(w) * ht, 0xFFFFFF);
    m.render(whole, grid::shapes(h, w, ht));
    ASSERT_EQ(kept.px.size(), whole.px.size());
    int differ = 0;
    for (size_t i = 0; i < whole.px.size(); ++i) differ += (whole.px[i] & 0xFFFFFF) != (kept.px[i] & 0xFFFFFF);
    EXPECT_EQ(differ, 0) << "pixels differing from the whole painting after " << utf8_string(line);
  }
}

}  // namespace
}  // namespace tv::test
