// A SysTrayItem's icon (its tip, picture and menu, the clicks on it) and
// its balloon tip: what the window system is given, and the arguments
// refused.
#include <string>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/backend/headless/headless.h"
#include "gui/evnames.h"
#include "gui/store.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

class SysTrayTest : public EngineLinesTest {
 protected:
  void TearDown() override {
    natives_drop_all();
    EngineLinesTest::TearDown();
  }
  std::vector<std::string> lines(const char32_t* line) {
    engine_lines_shown().clear();
    run({line});
    return engine_lines_shown();
  }
  uint32_t native(const char16_t* name, const char16_t* child = nullptr) {
    Ref ns = ns_of_ref(W(ns_symbol(ns_root(), name, false), 5));
    if (child) ns = ns_of_ref(W(ns_symbol(ns, child, false), 5));
    return headless_native_of_object(object_of_ns(ns));
  }
  const Balloon& balloon() { return headless_widget(native(u"S"))->balloon; }
};

TEST_F(SysTrayTest, BalloonTipTextTitleAndIcon) {
  run({U"'S'⎕WC'SysTrayItem' ⋄ 'I'⎕WC'Icon'"});
  // Long texts are cut (255 and 63); a number's low four bits are the
  // standard icon, the rest flags.
  EXPECT_EQ(lines(U"2 ⎕NQ'S' 'ShowBalloonTip' (300⍴'abc') (70⍴'t') (2+16) 32"),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(balloon().text.size(), 255u);
  EXPECT_EQ(balloon().title.size(), 63u);
  EXPECT_EQ(balloon().icon, 2);
  EXPECT_EQ(balloon().flags, 48);
  // An Icon object, by name or by reference, is the balloon's icon.
  for (const char32_t* line : {U"2 ⎕NQ'S' 'ShowBalloonTip' 'x' 'y' 'I'", U"2 ⎕NQ'S' 'ShowBalloonTip' 'x' 'y' I"}) {
    EXPECT_EQ(lines(line), (std::vector<std::string>{"1"}));
    EXPECT_NE(balloon().icon_native, 0u);
    EXPECT_EQ(balloon().icon, 0);
  }
  struct Bad {
    const char32_t* line;
    int error;
  } bad[] = {
      {U"2 ⎕NQ'S' 'ShowBalloonTip' 'x' 'y' 'nothing'", 11},  // DOMAIN ERROR: no such Icon
      {U"2 ⎕NQ'S' 'ShowBalloonTip' 'x' 'y' 1.5", 11},
      {U"2 ⎕NQ'S' 'ShowBalloonTip' 'x' 'y' 1 'f'", 11},
      {U"2 ⎕NQ'S' 'ShowBalloonTip' 'x' 'y' 1 0 5", 5},        // LENGTH ERROR: more than six items
  };
  for (const Bad& b : bad)
    EXPECT_EQ(lines(b.line), (std::vector<std::string>{"ERROR " + std::to_string(b.error)}))
        << std::u32string(b.line).size();
}

TEST_F(SysTrayTest, TheIconShowsItsTipPictureAndMenuAndReportsClicks) {
  run({U"'S'⎕WC'SysTrayItem'('Tip'(70⍴'abc'))('Event' 'MouseUp' 1)", U"'S.M'⎕WC'Menu'",
       U"'S.M.A'⎕WC'MenuItem'('Caption' 'Quit')", U"'S.I'⎕WC'Icon'('Bits'(2 3⍴0 1))('CMap'(2 3⍴255 0 0 0 0 255))",
       U"S.(Popup IconObj)←'S.M' 'S.I'"});
  uint32_t s = native(u"S");
  const HeadlessWidget* w = headless_widget(s);
  EXPECT_EQ(w->tip.size(), 63u);  // cut to 63
  EXPECT_EQ(w->menu, native(u"S", u"M"));
  ASSERT_EQ(w->icon.w, 3);
  EXPECT_EQ(w->icon.argb[1], 0xFF0000FFu);
  // A click is MouseDown then MouseUp with the button's message and the
  // shift state; the left button's MouseDown opens the menu unless its
  // callback refuses. ⎕DQ ends at the MouseUp.
  struct Case {
    const char32_t* binding;  // of MouseDown
    int down, shift;
    int opened;
  } cases[] = {
      {U"0", 513, 0, 1},  // nobody asks: opened at once
      {U"0", 516, 2, 0},  // the right button: no menu
      {U"'yes'", 513, 1, 1},
      {U"'no'", 513, 0, 0},
      {U"'yes'", 519, 0, 0},
  };
  run({U"yes←{⎕←2↓⍵ ⋄ 1}", U"no←{⎕←2↓⍵ ⋄ 0}"});
  for (const Case& c : cases) {
    run({U"'S'⎕WS'Event' 'MouseDown' " + std::u32string(c.binding)});
    int before = w->menus_opened;
    headless_input(NativeEvent{s, E_MOUSEDOWN, {c.down, c.shift}, U"", 0});
    headless_input(NativeEvent{s, E_MOUSEUP, {c.down + 1, c.shift}, U"", 0});
    std::vector<std::string> want;
    if (c.binding[0] != U'0') want.push_back(std::to_string(c.down) + " " + std::to_string(c.shift));
    want.push_back(std::to_string(c.down + 1) + " " + std::to_string(c.shift));
    EXPECT_EQ(lines(U"2↓⎕DQ'S'"), want) << c.down;
    EXPECT_EQ(w->menus_opened - before, c.opened) << c.down;
  }
  // A Popup that names no Menu gives none.
  run({U"S.Popup←'S.I'"});
  EXPECT_EQ(w->menu, 0u);
}

}  // namespace
}  // namespace tv::test
