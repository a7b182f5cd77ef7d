// A fixture that runs lines through the tokeniser and the engine as the
// session would, then checks that every count in the workspace matches the
// references found (nothing leaked, nothing freed twice). Values shown are
// displayed as the session shows them and errors reported as "ERROR n":
// both go to engine_lines_shown() (a test may install other hooks).
#pragma once
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/state.h"
#include "format/display.h"
#include "host/install.h"
#include "platform/utf8.h"
#include "support/line_feed.h"
#include "support/sanitized.h"
#include "support/ws_fixture.h"

namespace tv::test {

inline LineFeed& engine_lines_feed() {
  static LineFeed feed;
  return feed;
}

// What the lines showed: one string a display line or error.
inline std::vector<std::string>& engine_lines_shown() {
  static std::vector<std::string> shown;
  return shown;
}

inline void engine_lines_show_value() {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (is_pocket_ref(v) && !kind_is_array(tw_kind(type_word(v)))) {
    engine_lines_shown().push_back("(not an array)");
    return;
  }
  DisplayOutput out;
  out.line = [](void*, int, const char32_t* t, size_t n, bool) {
    std::string s;
    for (size_t i = 0; i < n; ++i) utf8_append(s, t[i]);
    engine_lines_shown().push_back(s);
  };
  out.interrupted = [](void*) { return false; };
  out.flush = [](void*, int) {};
  DisplayOptions o;
  o.output = &out;
  display_session_value(o);
}

class EngineLinesTest : public WsTest {
 protected:
  void SetUp() override {
    install_subsystems();
    WsTest::SetUp();
    saved_ = g_services;
    g_services.read_line = [](bool) { return engine_lines_feed().read(); };
    g_services.session_input = nullptr;
    engine_lines_shown().clear();
    g_services.show_value = engine_lines_show_value;
    g_services.report_error = [](int en, bool) { engine_lines_shown().push_back("ERROR " + std::to_string(en)); };
  }
  void TearDown() override {
    // What a clear does before the workspace goes: objects outside it (GUI
    // objects and their states, sockets, isolates) go with it, not into the
    // next test.
    if (g_ws_before_clear) g_ws_before_clear();
    g_services = saved_;
    g_eng.token_budget = 0;
    WsTest::TearDown();
  }
  // (budget: the tokens each line may read)
  void run(std::vector<std::u32string> lines, uint32_t budget = LineFeed{}.token_budget) {
    LineFeed& feed = engine_lines_feed();
    feed = {};
    feed.lines = std::move(lines);
    feed.token_budget = budget;
    engine_run(ACT_TOP);
    g_eng.token_budget = 0;
    // The last line and its names are still current: drop them as the next
    // prompt would, then look at the counts.
    slot_release(sys_slot(SLOT_FIRST));
    release_word(SYSBLOCK + 4 * SW_LINE_LIST);
    EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
  }
  // What the lines show with the switches (quick paths) set to fast, and
  // with every block moved at every allocation when moving; the switches
  // are left on. The sanitizer pass runs the moving lines plainly: the
  // release pass moves them.
  std::vector<std::string> shown_with(std::initializer_list<bool*> switches, const std::vector<std::u32string>& lines,
                                      bool fast, bool moving) {
    for (bool* s : switches) *s = fast;
    g_debug_flags = moving && !sanitized_run() ? 0x20 : 0;
    g_debug_countdown = 0;
    engine_lines_shown().clear();
    run(lines);
    g_debug_flags = 0;
    for (bool* s : switches) *s = true;
    return engine_lines_shown();
  }
  EngineServices saved_{};
};

// Lines that run each given expression into z and then show what tells its
// outcome apart: the value, its type and shape, the error's lines and the
// stack (an error first: ⎕EN keeps the last run's).
inline std::vector<std::u32string> with_outcome(std::initializer_list<const char32_t*> lines) {
  std::vector<std::u32string> out{U"⎕PP←17", U"⎕PW←1000", U"1÷0", U"→"};
  for (const char32_t* l : lines) {
    out.push_back(std::u32string(U"z←") + l);
    out.push_back(U"z (⎕DR z) (⍴z)");
    out.push_back(U"⎕EN ⎕DM");
    out.push_back(U"⎕LC");
    out.push_back(U"→");
    out.push_back(U"z←⍬");
  }
  return out;
}

}  // namespace tv::test
