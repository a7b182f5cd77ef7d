// A Form F holding a Grid G and a Button Q whose Select ends ⎕DQ, made by
// the lines a test gives, with the mouse given to the Grid through the
// headless window system's input entry as a real one gives it.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ns.h"
#include "gui/backend/headless/headless.h"
#include "gui/events.h"
#include "gui/store.h"
#include "platform/eventloop.h"
#include "support/engine_lines.h"

namespace tv::test {

class GridFormTest : public EngineLinesTest {
 protected:
  // Runs the lines that make F, F.G and F.Q.
  void make(const std::vector<std::u32string>& lines) {
    setenv("TARVOK_MODULE_DIR", DRAW_MODULE_DIR, 1);
    EngineLinesTest::SetUp();
    loop::init();
    run(lines);
    grid_ = object(u"G");
    native_ = gui::headless_native_of_object(grid_);
    quit_ = gui::headless_native_of_object(object(u"Q"));
    ASSERT_NE(grid_, 0u);
    ASSERT_NE(native_, 0u);
    ASSERT_NE(quit_, 0u);
    engine_lines_shown().clear();
  }
  void TearDown() override {
    gui::queue_clear();
    gui::natives_drop_all();
    EngineLinesTest::TearDown();
  }
  uint32_t object(const char16_t* child) {
    Ref ns = ns_of_ref(W(ns_symbol(ns_root(), u"F", false), 5));
    return gui::object_of_ns(ns_of_ref(W(ns_symbol(ns, child, false), 5)));
  }
  void input(int ev, int button, int y, int x, int shift = 0) {
    gui::headless_input(gui::NativeEvent{native_, ev, {0, button, shift, y, x}, U"", 0});
  }
  // The events given so far, served by ⎕DQ until Q's Select ends it.
  void serve() {
    gui::headless_click(quit_);
    run({U"{}⎕DQ'F'"});
  }
  // What a line shows in the session.
  std::string shown(const std::u32string& line) {
    engine_lines_shown().clear();
    run({line});
    std::string s;
    for (const std::string& l : engine_lines_shown()) s += l + "\n";
    return s;
  }
  uint32_t grid_ = 0, native_ = 0, quit_ = 0;
};

}  // namespace tv::test
