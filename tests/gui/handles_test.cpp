// Drag handles of Sizeable objects: where the eight squares lie, the
// rectangle a handle dragged gives, what the window is told, and the
// Configure a handle let go raises (applied unless refused).
#include <string>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/backend/headless/headless.h"
#include "gui/controls/handleshape.h"
#include "gui/events.h"
#include "gui/store.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

TEST(DragHandles, SquaresCentredOnTheirPoints) {
  HandleRect r{10, 20, 100, 50};
  const int want[8][2] = {{10, 20}, {60, 20}, {110, 20}, {110, 45}, {110, 70}, {60, 70}, {10, 70}, {10, 45}};
  for (int k = 0; k < 8; ++k) {
    HandleRect h = handle_rect(r, k, 7);
    EXPECT_EQ(h.x, want[k][0] - 3) << k;
    EXPECT_EQ(h.y, want[k][1] - 3) << k;
    EXPECT_EQ(h.w, 7);
    EXPECT_EQ(h.h, 7);
  }
}

TEST(DragHandles, DraggedHandleMovesOnlyItsEdges) {
  struct Case {
    int edges, dx, dy;
    HandleRect want;
  } cases[] = {
      {3, -10, -5, {0, 15, 110, 55}},    // top left, 10 left and 5 up: larger
      {12, 4, 6, {10, 20, 104, 56}},     // bottom right
      {1, 30, 30, {10, 50, 100, 20}},    // top: the horizontal move does nothing
      {4, -150, 0, {-40, 20, 50, 50}},   // right past the left edge: ordered again
  };
  for (const Case& c : cases) {
    HandleRect r = handle_resize({10, 20, 100, 50}, c.edges, c.dx, c.dy);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{c.want.x, c.want.y, c.want.w, c.want.h}))
        << c.edges;
  }
}

class HandlesTest : public EngineLinesTest {
 protected:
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
  int flag(uint32_t h, int code) {
    const HeadlessWidget* w = headless_widget(headless_native_of_object(h));
    auto it = w->flags.find(code);
    return it == w->flags.end() ? -1 : it->second;
  }
  std::string shown() {
    std::string s;
    for (const std::string& l : engine_lines_shown()) s += l + "\n";
    engine_lines_shown().clear();
    return s;
  }
  void let_go(uint32_t h, int y, int x, int ht, int w) {
    backend().sink()->on_native(NativeEvent{h, 31, {1, y, x, ht, w}, U"", 0});
  }
};

TEST_F(HandlesTest, WindowToldTheHandlesOfSizeableControlsOnly) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel')('Sizeable' 1) ⋄ 'F.B'⎕WC'Button'('Sizeable' 1)",
       U"'F.C'⎕WC'Button'('Sizeable' 0) ⋄ 'F.S'⎕WC'SubForm'('Sizeable' 1)"});
  EXPECT_EQ(flag(object(u"F", u"B"), 140), 5);
  EXPECT_EQ(flag(object(u"F", u"C"), 140), 0);
  EXPECT_EQ(flag(object(u"F", u"S"), 140), 0);
  EXPECT_EQ(flag(object(u"F"), 140), 0);
  run({U"F.B.Sizeable←0"});
  EXPECT_EQ(flag(object(u"F", u"B"), 140), 0);
}

TEST_F(HandlesTest, HandleLetGoIsConfigureAppliedUnlessRefused) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel') ⋄ 'F.B'⎕WC'Button'('Sizeable' 1)('Posn' 20 30)('Size' 40 80)",
       U"'F.X'⎕WC'Button'('Event' 'Select' 1)"});
  uint32_t b = object(u"F", u"B");
  // Nobody listens: the new rectangle at once.
  let_go(b, 15, 20, 45, 90);
  run({U"F.B.(Posn Size)"});
  EXPECT_EQ(" 15 20  45 90 \n", shown());
  // A callback sees it first: 0 refuses it, 1 lets it through.
  run({U"seen←⍬ ⋄ cb←{seen,←⊂2↓⍵ ⋄ ok} ⋄ F.B.onConfigure←'cb'"});
  struct Case {
    const char32_t* ok;
    const char* want;
  } cases[] = {{U"ok←0", " 15 20  45 90 \n"}, {U"ok←1", " 10 10  50 100 \n"}};
  for (const Case& c : cases) {
    run({c.ok});
    let_go(b, 10, 10, 50, 100);
    run({U"⎕NQ'F.X' 'Select' ⋄ _←⎕DQ'F'", U"F.B.(Posn Size)"});
    EXPECT_EQ(c.want, shown());
  }
  run({U"seen"});
  EXPECT_EQ(" 10 10 50 100  10 10 50 100 \n", shown());
}

}  // namespace
}  // namespace tv::test
