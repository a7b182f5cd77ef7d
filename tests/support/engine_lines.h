// A fixture that runs lines through the tokeniser and the engine as the
// session would, then checks that every count in the workspace matches the
// references found (nothing leaked, nothing freed twice). Lines shown and
// errors reported go to `shown` through the hooks a test may install.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/state.h"
#include "host/install.h"
#include "support/line_feed.h"
#include "support/ws_fixture.h"

namespace tv::test {

inline LineFeed& engine_lines_feed() {
  static LineFeed feed;
  return feed;
}

class EngineLinesTest : public WsTest {
 protected:
  void SetUp() override {
    install_subsystems();
    WsTest::SetUp();
    saved_ = g_services;
    g_services.read_line = [](bool) { return engine_lines_feed().read(); };
    g_services.session_input = nullptr;
    g_services.show_value = [] {};
    g_services.report_error = [](int, bool) {};
  }
  void TearDown() override {
    g_services = saved_;
    g_eng.token_budget = 0;
    WsTest::TearDown();
  }
  void run(std::vector<std::u32string> lines) {
    LineFeed& feed = engine_lines_feed();
    feed = {};
    feed.lines = std::move(lines);
    engine_run(ACT_TOP);
    g_eng.token_budget = 0;
    // The last line and its names are still current: drop them as the next
    // prompt would, then look at the counts.
    slot_release(sys_slot(SLOT_FIRST));
    release_word(SYSBLOCK + 4 * SW_LINE_LIST);
    EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
  }
  EngineServices saved_{};
};

}  // namespace tv::test
