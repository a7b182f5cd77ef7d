// Nested runs: a native caller (⎕NA stands in for one here) runs lines of APL
// under a run barrier, two and three levels deep. Each case leaves the
// workspace consistent, also when every allocation moves every block.
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/nested.h"
#include "engine/si.h"
#include "platform/utf8.h"
#include "support/engine_lines.h"
#include "sysfn/dispatch.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::test {
namespace {

std::vector<int> g_statuses;

// ⎕NA T: runs the text T in a nested run. Its value is the line's value, or
// the event number of the error that ended the run.
int native_caller() {
  std::u32string text = pocket_chars(slot_pocket(sys_slot(SLOT_RIGHT)));
  LocalRoots keep(2);
  // Held by the caller across the run: the run must not release it.
  keep.hold(1, slot_pocket(sys_slot(SLOT_RIGHT)));
  int status = apl_run_text(text, keep.slot(0));
  g_statuses.push_back(status);
  if (!keep.get(1) || pocket_chars(keep.get(1)) != text) TV_SIGNAL(EN_INTERNAL, 0, "test", 1);
  if (status == RUN_LEAVE) run_pass_leave();
  if (status) keep.set(0, scalar_int(status));
  if (keep.get(0)) slot_set(sys_slot(SLOT_RESULT), keep.take(0));
  return 0;
}

class NestedTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    ASSERT_TRUE(sysfn_install(u"NA", native_caller, nullptr));
    // )OFF as the session gives it: the interpreter is left.
    g_services.read_line = [](bool) {
      LineFeed& feed = engine_lines_feed();
      if (feed.next < feed.lines.size() && feed.lines[feed.next] == U")OFF") {
        ++feed.next;
        throw EngineExit{7};
      }
      return feed.read();
    };
    g_statuses.clear();
  }
  void TearDown() override {
    sysfn_install(u"NA", sysfn_nonce, nullptr);
    EngineLinesTest::TearDown();
  }
};

struct Case {
  std::vector<std::u32string> lines;
  std::vector<std::string> shown;
  std::vector<int> statuses;  // of the runs, innermost first
};

const std::vector<Case> kCases = {
    // Normal results, two and three levels deep; names are shared, a dfn's
    // arguments are not seen across the barrier.
    {{U"⎕NA '1+2'"}, {"3"}, {0}},
    {{U"A←5 ⋄ 10×⎕NA '⎕NA ''A+⍳3'''"}, {"60 70 80"}, {0, 0}},
    {{U"⎕NA '⎕NA ''⎕NA ''''⌽⍳3'''''''"}, {"3 2 1"}, {0, 0, 0}},
    {{U"⎕NA 'X←4'", U"X"}, {"4", "4"}, {0}},
    {{U"{⍵+⎕NA '⍵'}1"}, {"3"}, {2}},
    // An error inside ends that run only, unreported; the caller goes on.
    {{U"⎕NA '1÷0'"}, {"11"}, {11}},
    {{U"1+⎕NA '⎕NA ''÷0'''"}, {"12"}, {11, 0}},
    {{U"⎕NA '⎕NA ''⎕NA ''''2 3+4 5 6'''''''"}, {"5"}, {5, 0, 0}},
    // A dfn guard below the barrier does not catch an error raised above it;
    // one inside the run does, and so does the one below after the run.
    {{U"{0::'caught' ⋄ ⎕NA '÷0'}0"}, {"11"}, {11}},
    {{U"{0::'caught' ⋄ ⎕NA '⎕NA ''÷0'''}0"}, {"11"}, {11, 0}},
    {{U"⎕NA '{0::''inside'' ⋄ ÷⍵}0'"}, {"inside"}, {0}},
    {{U"{0::'caught' ⋄ ÷⎕NA '0'}0"}, {"caught"}, {0}},
    // An error in a function inside the run suspends there; → or the end of
    // input at the barrier ends the run with the error's number.
    {{U"⎕NA '{÷⍵}0'", U"⍵", U"→", U"'after'"}, {"ERROR 11", "0", "11", "after"}, {11}},
    {{U"⎕NA '⎕NA ''{÷⍵}0'''", U"→", U"'after'"}, {"ERROR 11", "11", "after"}, {11, 0}},
    {{U"⎕NA '{÷⍵}0'"}, {"ERROR 11", "11"}, {11}},
    // A branch at the run's own level ends its line without a value.
    {{U"⎕NA '→1'", U"'after'"}, {"after"}, {0}},
};

void run_cases(bool moving) {
  for (const Case& c : kCases) {
    std::string text;
    for (char32_t ch : c.lines[0]) utf8_append(text, ch);
    SCOPED_TRACE(text);
    g_debug_flags = moving ? 0x20 : 0;
    g_debug_countdown = 0;
    engine_lines_shown().clear();
    g_statuses.clear();
    LineFeed& feed = engine_lines_feed();
    feed = {};
    feed.lines = c.lines;
    engine_run(ACT_TOP);
    g_debug_flags = 0;
    EXPECT_EQ(c.shown, engine_lines_shown());
    EXPECT_EQ(c.statuses, g_statuses);
    EXPECT_EQ(nullptr, g_eng.run);
    EXPECT_TRUE(si_at_top_level());
    slot_release(sys_slot(SLOT_FIRST));
    release_word(SYSBLOCK + 4 * SW_LINE_LIST);
    EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
  }
}

TEST_F(NestedTest, RunsTwoAndThreeDeep) { run_cases(false); }
TEST_F(NestedTest, RunsTwoAndThreeDeepMovingEveryBlock) { run_cases(true); }

// )OFF inside a nested session leaves every level, each restored first.
TEST_F(NestedTest, OffPassesThroughEveryLevel) {
  LineFeed& feed = engine_lines_feed();
  feed = {};
  feed.lines = {U"⎕NA '⎕NA ''{÷⍵}0'''", U")OFF", U"'not run'"};
  EXPECT_EQ(7, engine_run(ACT_TOP));
  EXPECT_EQ((std::vector<std::string>{"ERROR 11"}), engine_lines_shown());
  EXPECT_EQ((std::vector<int>{RUN_LEAVE, RUN_LEAVE}), g_statuses);
  EXPECT_EQ(nullptr, g_eng.run);
  EXPECT_EQ(0, g_eng.depth);
  slot_release(sys_slot(SLOT_FIRST));
  release_word(SYSBLOCK + 4 * SW_LINE_LIST);
  si_cut_to(0);
  slots_release_all();
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

int g_hook_runs = 0;
void count_hook(int) { ++g_hook_runs; }

// Called from native code with no engine running: the registers, the error
// hook and the caller's local roots come back as they were; no exception
// leaves the entry point.
TEST_F(NestedTest, NativeEntryRestoresTheCaller) {
  g_hook_runs = 0;
  set_error_hook(count_hook);
  {
    LocalRoots mine(2);
    mine.set(1, scalar_int(42));
    slot_set(sys_slot(SLOT_LEFT), scalar_int(1));
    EXPECT_EQ(11, apl_run_text(U"÷0", mine.slot(0)));
    EXPECT_EQ(0u, mine.get(0));
    EXPECT_EQ(2, apl_run_text(U"⍵", mine.slot(0)));
    EXPECT_EQ(0, apl_run_text(U"2×21", mine.slot(0)));
    ASSERT_NE(0u, mine.get(0));
    EXPECT_EQ(42, int_item(mine.get(0), 0));
    EXPECT_EQ(42, int_item(mine.get(1), 0));
    EXPECT_EQ(1, int_item(slot_pocket(sys_slot(SLOT_LEFT)), 0));
    EXPECT_EQ(6, apl_run_text(U"UNDEFINED", mine.slot(0)));
  }
  EXPECT_EQ(0, g_hook_runs);
  EXPECT_EQ(reinterpret_cast<void*>(count_hook), reinterpret_cast<void*>(error_hook_get()));
  set_error_hook(nullptr);
  EXPECT_EQ(nullptr, g_eng.run);
  EXPECT_EQ(0, g_eng.depth);
  slot_release(sys_slot(SLOT_LEFT));
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

}  // namespace
}  // namespace tv::test
