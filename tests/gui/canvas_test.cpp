// Graphical objects on a window: their bounds, the points that hit them and
// the mouse events they take from their window; the raster operations.
#include <cstdlib>

#include "engine/ns.h"
#include "gui/backend/headless/headless.h"
#include "gui/canvas.h"
#include "gui/gui.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/store.h"
#include "platform/eventloop.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

class CanvasTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    setenv("TARVOK_MODULE_DIR", DRAW_MODULE_DIR, 1);
    EngineLinesTest::SetUp();
    loop::init();
  }
  void TearDown() override {
    queue_clear();
    natives_drop_all();
    EngineLinesTest::TearDown();
  }
  uint32_t object(const char16_t* name, const char16_t* child = nullptr) {
    Ref ns = ns_of_ref(W(ns_symbol(ns_root(), name, false), 5));
    if (child) ns = ns_of_ref(W(ns_symbol(ns, child, false), 5));
    return object_of_ns(ns);
  }
  std::string shown() {
    std::string s;
    for (const std::string& l : engine_lines_shown()) s += l + "\n";
    engine_lines_shown().clear();
    return s;
  }
};

TEST_F(CanvasTest, BoundsGrowByTheLineWidth) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel')('Size' 200 200)",
       U"'F.R'⎕WC'Rect'(50 40)(20 30)('LWidth' 10)",
       U"'F.S'⎕WC'Rect'(50 40)(20 30)",
       U"'F.T'⎕WC'Text' 'abc'(5 5)"});
  double l, t, r, b;
  ASSERT_TRUE(graphic_bounds(object(u"F", u"R"), &l, &t, &r, &b));
  EXPECT_EQ(30, l);
  EXPECT_EQ(40, t);
  EXPECT_EQ(80, r);
  EXPECT_EQ(80, b);
  ASSERT_TRUE(graphic_bounds(object(u"F", u"S"), &l, &t, &r, &b));
  EXPECT_EQ(39, l);  // the one-pixel pen
  EXPECT_EQ(71, r);
  ASSERT_TRUE(graphic_bounds(object(u"F", u"T"), &l, &t, &r, &b));
  EXPECT_EQ(5, l);
  EXPECT_EQ(5, t);
  EXPECT_GT(r, l);
  EXPECT_GT(b, t);
}

// A Text's VAlign places its point: 0 on the base line (the text above
// it), 1 in the middle, 2 and 4 (unset) at the top, 3 at the bottom.
TEST_F(CanvasTest, VAlignPutsTheTextPointWhereItSays) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel')('Size' 200 200)"});
  struct Case {
    const char32_t* valign;
    int above;  // -1 the text above the point, 0 across it, 1 below it
  } cases[] = {{U"0", -1}, {U"1", 0}, {U"2", 1}, {U"3", -1}, {U"4", 1}, {U"⍬", 1}};
  for (const Case& c : cases) {
    run({std::u32string(U"'F.T'⎕WC'Text' 'abc'(100 5)('VAlign' ") + c.valign + U")"});
    double l, t, r, b;
    ASSERT_TRUE(graphic_bounds(object(u"F", u"T"), &l, &t, &r, &b));
    int at = b <= 100 ? -1 : t >= 100 ? 1 : 0;
    EXPECT_EQ(c.above, at) << (&c - cases) << ": " << t << " " << b;
  }
}

TEST_F(CanvasTest, LinesWithBindingsAreHitAlongTheLineOnly) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel')('Size' 200 200)",
       U"'F.P'⎕WC'Poly'((10 110)(10 110))('Event' 'MouseDown' 1)",
       U"'F.Q'⎕WC'Poly'((10 110)(110 10))"});
  uint32_t p = object(u"F", u"P"), q = object(u"F", u"Q");
  EXPECT_TRUE(graphic_hit(p, 60, 63));   // 3 pixels from the diagonal
  EXPECT_FALSE(graphic_hit(p, 60, 70));
  EXPECT_TRUE(graphic_hit(q, 30, 30));   // no bindings: its box
  EXPECT_FALSE(graphic_hit(q, 150, 30));
}

TEST_F(CanvasTest, MouseEventsGoToTheTopObjectUnderThePointer) {
  run({U"log←'' ⋄ note←{log,←⊂⍕⊃⍵ ⋄ 1}",
       U"'F'⎕WC'Form'('Coord' 'Pixel')('Size' 200 200)('Event'('MouseDown' 'note')('Select' 1))",
       U"'F.A'⎕WC'Rect'(10 10)(50 50)('FStyle' 0)('Event' 'MouseDown' 'note')",
       U"'F.B'⎕WC'Rect'(30 30)(50 50)('FStyle' 0)('Event' 'MouseDown' 'note')",
       U"'F.C'⎕WC'Rect'(40 40)(50 50)('FStyle' 0)('Event' 'MouseDown' 'note')('OnTop' 0)",
       U"'F.B'⎕WS'OnTop' 2"});
  uint32_t f = headless_native_of_object(object(u"F"));
  auto down = [&](int y, int x) { headless_input(NativeEvent{f, E_MOUSEDOWN, {0, 1, 0, y, x}, U"", 0}); };
  down(15, 15);    // A alone
  down(45, 45);    // B (OnTop 2) over C and A
  down(85, 85);    // C alone
  down(150, 150);  // the Form
  headless_click(f);  // ends the ⎕DQ
  run({U"{}⎕DQ'F' ⋄ log"});
  EXPECT_EQ(" #.F.A  #.F.B  #.F.C  #.F \n", shown());
}

// A loaded workspace's windows show their graphical children at once (and
// hit them), not only once each changes; shapes of the workspace before are
// not kept for the handles the new one reuses.
TEST_F(CanvasTest, AfterALoadTheChildrenOfWindowsHaveTheirShapes) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel')('Size' 200 200)",
       U"'F.R'⎕WC'Rect'(50 40)(20 30)",
       U"'B'⎕WC'Bitmap'('CBits'(10 10⍴0))",
       U"'B.R'⎕WC'Rect'(1 1)(2 2)"});
  const uint32_t r = object(u"F", u"R"), br = object(u"B", u"R");
  canvas_forget();  // as a new process has none
  double l, t, rr, b;
  ASSERT_FALSE(graphic_bounds(r, &l, &t, &rr, &b));
  gui_after_load();
  ASSERT_TRUE(graphic_bounds(r, &l, &t, &rr, &b));
  EXPECT_EQ(39, l);
  EXPECT_EQ(71, rr);
  EXPECT_FALSE(graphic_bounds(br, &l, &t, &rr, &b));  // drawn into its Bitmap, not painted
  EXPECT_EQ(r, graphic_at(object(u"F"), 45, 55));
}

// A Printer's settings go to its CUPS destination as option text, made from
// what it holds (so saved with it).
TEST_F(CanvasTest, PrinterSettingsAreCupsOptions) {
  run({U"'P'⎕WC'Printer'('PName' 'x,file:/nowhere/p.pdf')('Copies' 2)('Collate' 0)('PaperSize' 'A4')",
       U"'P'⎕WS('PaperSource' 'Tray1')('ColorMode' 0)('Resolution' 'high')('Duplex' 'vertical')('Orientation' 'Landscape')",
       U"'Q'⎕WC'Printer'('PName' 'x,file:/nowhere/q.pdf')('PaperSize' 2970 2100)('Resolution' 600 300)"});
  EXPECT_EQ("copies=2 collate=false media=A4 InputSlot=Tray1 print-color-mode=monochrome print-quality=5 "
            "sides=two-sided-long-edge orientation-requested=4",
            printer_cups_options(object(u"P")));
  EXPECT_EQ("media=Custom.210.0x297.0mm printer-resolution=600x300dpi", printer_cups_options(object(u"Q")));
  run({U"'P'⎕WS'Duplex' 'Horizontal' ⋄ 'P'⎕WS'Orientation' 'portrait'"});
  EXPECT_NE(std::string::npos, printer_cups_options(object(u"P")).find("sides=two-sided-short-edge orientation-requested=3"));
}

uint32_t formula(int mode, uint32_t d, uint32_t p) {
  switch (mode) {
    case 1: return 0;
    case 2: return ~(d | p) & 0xFFFFFF;
    case 3: return d & ~p;
    case 4: return ~p & 0xFFFFFF;
    case 5: return p & ~d;
    case 6: return ~d & 0xFFFFFF;
    case 7: return d ^ p;
    case 8: return ~(d & p) & 0xFFFFFF;
    case 9: return d & p;
    case 10: return ~(d ^ p) & 0xFFFFFF;
    case 11: return d;
    case 12: return (d | ~p) & 0xFFFFFF;
    case 13: return p;
    case 14: return (p | ~d) & 0xFFFFFF;
    case 15: return d | p;
    default: return 0xFFFFFF;
  }
}

TEST_F(CanvasTest, EachDrawModeIsItsFormulaOnRandomPixels) {
  for (int mode = 1; mode <= 16; ++mode) {
    run({U"'B'⎕WC'Bitmap'('CBits'(?12 12⍴16777216))('Coord' 'Pixel')"});
    draw::Pixels before, after;
    ASSERT_TRUE(bitmap_pixels(object(u"B"), &before));
    std::string m = std::to_string(mode);
    run({U"'B.R'⎕WC'Rect'(0 0)(12 12)('FStyle' 0)('FCol' 18 52 86)('DrawMode' " + std::u32string(m.begin(), m.end()) + U")"});
    ASSERT_TRUE(bitmap_pixels(object(u"B"), &after));
    for (size_t i = 0; i < after.px.size(); ++i)
      ASSERT_EQ(formula(mode, before.px[i], 0x123456), after.px[i]) << "mode " << mode << " pixel " << i;
  }
}

}  // namespace
}  // namespace tv::test
