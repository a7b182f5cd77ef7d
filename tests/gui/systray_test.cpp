// A SysTrayItem's balloon tip: what the window system is given, and the
// arguments refused.
#include <string>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/backend/headless/headless.h"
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
  const Balloon& balloon() {
    uint32_t h = object_of_ns(ns_of_ref(W(ns_symbol(ns_root(), u"S", false), 5)));
    return headless_widget(headless_native_of_object(h))->balloon;
  }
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

}  // namespace
}  // namespace tv::test
