// Tracer windows on a real SI: which frames get windows, stepping keys,
// conversion to edit windows and cutting back.
#include <algorithm>
#include <string>
#include <vector>

#include "editor/clearmarks.h"
#include "editor/edit.h"
#include "editor/host.h"
#include "editor/tracer.h"
#include "engine/si.h"
#include "base/config.h"
#include "base/keys.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::editor;
using S = std::vector<std::string>;

class TracerTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    edit_reset();
    host_log() = {};
    run({U"⎕FX 'f1' 'f2' '1'", U"⎕FX 'f2' 'f3' '2'", U"⎕FX 'f3' 'x←1' '÷0' '3'", U"f1"});
  }
  void TearDown() override {
    reset_si();
    edit_reset();
    EngineLinesTest::TearDown();
  }
  // )RESET.
  static void reset_si() {
    while (is_pocket_ref(si_top()) && !si_is_floor(si_top())) si_pop_any();
  }
  std::vector<std::string> shown(std::vector<std::u32string> lines) {
    engine_lines_shown().clear();
    run(std::move(lines));
    return engine_lines_shown();
  }
};

TEST_F(TracerTest, AnErrorThreeCallsDeepOpensThreeTracersNewestLast) {
  std::vector<int> w = trace_windows_refresh();
  ASSERT_EQ(3u, w.size());
  EXPECT_EQ(U"f1", edit_record(w[0])->name);
  EXPECT_EQ(U"f3", edit_record(w[2])->name);
  EXPECT_EQ(1, edit_record(w[2])->kind);
  EXPECT_EQ(2, edit_record(w[2])->buf.caret_line()) << "the line that failed";
  EXPECT_TRUE(trace_windows_refresh().empty()) << "every frame has its window";
}

TEST_F(TracerTest, WindowsKnowWhetherTheirCallIsPendentOrSuspended) {
  std::vector<int> w = trace_windows_refresh();
  ASSERT_EQ(3u, w.size());
  EXPECT_EQ(CALL_PENDENT, window_call_state(w[0])) << "f1 waits for f2";
  EXPECT_EQ(CALL_SUSPENDED, window_call_state(w[2])) << "f3 stopped at its error";
  run({U"⎕FX 'g' '1'"});
  int f2 = edit_open(U"f2", 0), g = edit_open(U"g", 0), v = edit_open(U"f3x", 0);
  ASSERT_NE(0, f2);
  EXPECT_EQ(CALL_PENDENT, window_call_state(f2)) << "an edit window by its function's name";
  EXPECT_EQ(CALL_NONE, window_call_state(g)) << "a function not called";
  EXPECT_EQ(CALL_NONE, window_call_state(v));
  reset_si();
  EXPECT_EQ(CALL_NONE, window_call_state(w[2])) << "the call has gone";
  EXPECT_EQ(CALL_NONE, window_call_state(f2));
}

TEST_F(TracerTest, ASecondErrorOpensWindowsOnlyForItsOwnCalls) {
  std::vector<int> first = trace_windows_refresh();
  run({U"f1"});
  std::vector<int> second = trace_windows_refresh();
  ASSERT_EQ(3u, second.size());
  for (int w : second) EXPECT_EQ(first.end(), std::find(first.begin(), first.end(), w));
  EXPECT_EQ(6u, edit_windows().size()) << "the first error's tracers stay";
}

TEST_F(TracerTest, SteppingKeysActOnTheTopFrameOnly) {
  std::vector<int> w = trace_windows_refresh();
  int top = w[2];
  EXPECT_EQ(TRACE_HANDLED, trace_key(w[0], IC_ER));
  EXPECT_EQ(1, host_log().beeps) << "ER off the top";
  trace_key(w[0], IC_BK);
  EXPECT_EQ(2, host_log().beeps);
  EXPECT_EQ(TRACE_RESUME, trace_key(top, IC_ER));
  trace_key(top, IC_BK);
  trace_key(top, IC_BK);
  EXPECT_EQ(0, edit_record(top)->buf.caret_line());
  trace_key(top, IC_BK);
  EXPECT_EQ(3, edit_record(top)->buf.caret_line()) << "line 0 wraps to the last";
  trace_key(top, IC_FD);
  EXPECT_EQ(3, edit_record(top)->buf.caret_line()) << "the last line stays";
  EXPECT_EQ(S{"3"}, shown({U"⎕LC[1]"}));
}

TEST_F(TracerTest, MarksSetInATracerReachTheSuspendedFunctionAtOnce) {
  run({U"3 ⎕TRACE 'f3'"});
  std::vector<int> w = trace_windows_refresh();
  int top = w[2];
  EXPECT_EQ(2u, edit_record(top)->buf.flags(3) & 7) << "the function's marks are shown";
  trace_key(top, IC_UC);
  trace_key(top, -83);
  EXPECT_EQ(S{"1"}, shown({U"⎕STOP 'f3'"}));
  trace_key(top, -83);
  EXPECT_EQ(S{""}, shown({U"⎕STOP 'f3'"}));
  trace_key(top, -83);
  trace_key(top, -88);
  EXPECT_EQ((S{"", ""}), shown({U"⎕STOP 'f3'", U"⎕TRACE 'f3'"})) << "CB clears every mark";
  EXPECT_EQ(0u, edit_record(top)->buf.flags(1) & 7);
}

TEST_F(TracerTest, ATracersMarksToggleAtOnceUntilItsCallHasGone) {
  std::vector<int> w = trace_windows_refresh();
  int top = w[2];
  EXPECT_TRUE(edit_toggle_line_marks(top, 2, 1));
  EXPECT_EQ(S{"2"}, shown({U"⎕STOP 'f3'"}));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 1}), edit_line_marks(top, {0, 1, 2}));
  reset_si();
  EXPECT_EQ((std::vector<uint8_t>{MARKS_NONE}), edit_line_marks(top, {2})) << "the call has gone";
  EXPECT_FALSE(edit_toggle_line_marks(top, 2, 1));
}

TEST_F(TracerTest, QuadEdOnTheTopTracersFunctionConvertsIt) {
  std::vector<int> w = trace_windows_refresh();
  run({U"⎕ED 'f3'"});
  EXPECT_EQ(3u, edit_windows().size());
  EXPECT_EQ(2, edit_record(w[2])->kind);
}

TEST_F(TracerTest, TheFourRefusalsToEdit) {
  std::vector<int> w = trace_windows_refresh();
  EXPECT_FALSE(trace_to_edit(w[0]));
  EXPECT_EQ(U"Can't Edit: Function is not at the top of the call stack", host_log().messages.back());
  int e = edit_open(U"f3", 0);
  ASSERT_NE(0, e);
  EXPECT_FALSE(trace_to_edit(w[2]));
  EXPECT_EQ(U"Can't Edit: Function is already being edited", host_log().messages.back());
  edit_close(e);
  run({U"⎕EX 'f3'"});
  EXPECT_FALSE(trace_to_edit(w[2]));
  EXPECT_EQ(U"Can't Edit: The value of the name has changed", host_log().messages.back());
}

TEST_F(TracerTest, TheClassOfTheFunctionBeingEdited) {
  reset_si();
  run({U"⎕FIX ':Class C' '∇ f' ':Access Public Shared' '÷0' '∇' ':EndClass'", U"C.f"});
  std::vector<int> w = trace_windows_refresh();
  ASSERT_EQ(1u, w.size());
  int e = edit_open(U"#.C", 0);
  ASSERT_NE(0, e);
  EXPECT_FALSE(trace_to_edit(w[0]));
  EXPECT_EQ(U"Can't Edit: The function's class is already being edited", host_log().messages.back());
}

TEST_F(TracerTest, ConvertedTracerEditsAndQuitCutsBack) {
  std::vector<int> w = trace_windows_refresh();
  EXPECT_EQ(TRACE_OPENED, trace_key(w[2], -43));
  EXPECT_EQ(2, edit_record(w[2])->kind);
  // Quitting the outermost tracer cuts the SI back completely.
  trace_key(w[0], IC_QT);
  EXPECT_EQ(S{"0"}, shown({U"≢⎕LC"})) << "the SI is empty";
  EXPECT_EQ(nullptr, edit_record(w[0]));
}

TEST_F(TracerTest, IBeam2023ClosesEveryWindowAndTracingStops) {
  ASSERT_EQ(3u, trace_windows_refresh().size());
  EXPECT_NE(0, edit_open_record(U"zz", 2, {U"zz"}));
  EXPECT_EQ(S{"1"}, shown({U"2023⌶0"}));
  EXPECT_TRUE(edit_windows().empty());
  // No frame keeps a window: they get new ones.
  EXPECT_EQ(3u, trace_windows_refresh().size());
  EXPECT_EQ(S{"1"}, shown({U"2023⌶⍬"}));
}

// SingleTrace: one tracer shows the most recent call, and as each call
// returns it moves down to the caller, which stops before its next line.
TEST_F(TracerTest, OneTracerMovesFromCallToCaller) {
  config_set_command_line("SingleTrace=1");
  std::vector<int> w = trace_windows_refresh();
  ASSERT_EQ(1u, w.size());
  int t = w[0];
  auto at = [&] {
    EditRecord* r = edit_record(t);
    return r ? std::string(r->name.begin(), r->name.end()) + ":" + std::to_string(r->buf.caret_line()) : "closed";
  };
  EXPECT_EQ("f3:2", at());
  EXPECT_EQ(1u, edit_windows().size());
  EXPECT_EQ(S{"3"}, shown({U"→3"})) << "f3 returns";
  EXPECT_EQ(t, tracers_refresh());
  EXPECT_EQ("f2:2", at()) << "the caller stops before its next line";
  EXPECT_EQ(S{"2"}, shown({U"→⎕LC"}));
  tracers_refresh();
  EXPECT_EQ("f1:2", at());
  EXPECT_EQ(1u, edit_windows().size());
  EXPECT_EQ(S{"1"}, shown({U"→⎕LC"}));
  EXPECT_EQ(0, tracers_refresh());
  EXPECT_TRUE(edit_windows().empty()) << "no traced call is left";
  config_set_command_line("");
}

// SingleTrace: the session leaves this thread for another, whose calls the
// one tracer then shows; back here, the tracer shows this thread's call
// again (not the other thread's function, which it held meanwhile).
TEST_F(TracerTest, OneTracerComesBackFromAnotherThread) {
  config_set_command_line("SingleTrace=1");
  std::vector<int> w = trace_windows_refresh();
  ASSERT_EQ(1u, w.size());
  int t = w[0];
  trace_frames_park();
  // The other thread's call in the tracer meanwhile.
  edit_record(t)->name = U"g";
  edit_record(t)->buf.set_lines({U"r←g x", U"r←x+1"});
  EXPECT_EQ(t, tracers_refresh());
  ASSERT_NE(nullptr, edit_record(t));
  EXPECT_EQ(U"f3", edit_record(t)->name);
  EXPECT_EQ(U"÷0", edit_record(t)->buf.line(2));
  EXPECT_EQ(2, edit_record(t)->buf.caret_line());
  EXPECT_EQ(1u, edit_windows().size());
  EXPECT_EQ(S{"3"}, shown({U"→3"})) << "f3 runs on where it stopped";
  tracers_refresh();
  EXPECT_EQ(U"f2", edit_record(t)->name) << "its caller is still traced";
  config_set_command_line("");
}

// SingleTrace: the session goes to another thread (here: an SI of other
// calls) whose suspended calls are to be traced: the one tracer moves to
// them, it does not close and open again (its frame would flicker away).
TEST_F(TracerTest, OneTracerMovesToAnotherThreadsCalls) {
  config_set_command_line("SingleTrace=1");
  std::vector<int> w = trace_windows_refresh();
  ASSERT_EQ(1u, w.size());
  int t = w[0];
  trace_frames_park();
  edit_record(t)->space = U"#.kept";  // goes with a closed window
  reset_si();
  run({U"f1"});
  EXPECT_EQ(std::vector<int>{t}, trace_windows_refresh());
  ASSERT_NE(nullptr, edit_record(t));
  EXPECT_EQ(U"#.kept", edit_record(t)->space) << "the same window";
  EXPECT_EQ(U"f3", edit_record(t)->name);
  EXPECT_EQ(1u, edit_windows().size());
  config_set_command_line("");
}

// SingleTrace: tracing into a call takes the one tracer along; quitting it
// cuts the stack back completely.
TEST_F(TracerTest, OneTracerFollowsACallTracedInto) {
  config_set_command_line("SingleTrace=1");
  reset_si();
  run({U"⎕FX 'g1' 'g2' '1'", U"⎕FX 'g2' '2'"});
  g_eng.trace_next_call = true;
  run({U"g1"});
  int t = tracers_refresh();
  ASSERT_NE(0, t);
  EXPECT_EQ(U"g1", edit_record(t)->name);
  EXPECT_EQ(1, edit_record(t)->buf.caret_line());
  g_eng.trace_next_call = true;
  run({U"→⎕LC"});
  EXPECT_EQ(t, tracers_refresh());
  EXPECT_EQ(U"g2", edit_record(t)->name);
  EXPECT_EQ(1u, edit_windows().size());
  trace_key(t, IC_QT);
  EXPECT_EQ(S{"0"}, shown({U"≢⎕LC"}));
  EXPECT_EQ(0, tracers_refresh());
  EXPECT_TRUE(edit_windows().empty());
  config_set_command_line("");
}

// Clearing every mark of the session: the functions' bits counted by kind,
// the monitor counters dropped, and the marks the windows show.
TEST_F(TracerTest, ClearingEveryMarkCountsEachKind) {
  run({U"⎕FX 'k' '''k'''", U"1 ⎕STOP 'k'", U"1 2 ⎕STOP 'f3'", U"2 ⎕STOP 'f1'", U"1 2 3 ⎕TRACE 'f2'", U"1 ⎕MONITOR 'f1'"});
  std::vector<int> w = trace_windows_refresh();
  int e = edit_open(U"g", 0);
  ASSERT_NE(0, e);
  edit_record(e)->buf.flags(0) |= 1;
  AttrCounts n = marks_clear_all();
  EXPECT_EQ(4u, n.stops);
  EXPECT_EQ(2u, n.traces) << "f2 has lines 1 and 2 only";
  EXPECT_EQ(1u, n.monitors);
  EXPECT_EQ(1u, n.tables);
  EXPECT_EQ((S{"", "", "", "0"}), shown({U"⎕STOP 'f3'", U"⎕STOP 'f1'", U"⎕TRACE 'f2'", U"≢⎕MONITOR 'f1'"}));
  for (int k : w)
    for (size_t i = 0; i < edit_record(k)->buf.line_count(); ++i) EXPECT_EQ(0u, edit_record(k)->buf.flags(i) & 7);
  EXPECT_EQ(0u, edit_record(e)->buf.flags(0) & 7) << "an edit window's marks not yet fixed";
  EXPECT_EQ(U"The following items were deleted:\n\n2\tTrace\tbits\n4\tStop\tbits\n1\tMonitor\tbits",
            marks_cleared_text(n, false));
  EXPECT_EQ(U"The following items were deleted: 2 Trace bits, 4 Stop bits, 1 Monitor bits", marks_cleared_text(n, true));
  n = marks_clear_all();
  EXPECT_EQ(0u, n.stops + n.traces + n.monitors + n.tables);
  EXPECT_EQ(U"There are no flags to clear.", marks_cleared_text(n, true));
  EXPECT_EQ(S{"k"}, shown({U"k"})) << "no stop is left";
}

// A dfn traced into stops before each statement and before a guard's
// expression, on the statements the token loop runs and on those the quick
// path values (guards, last statements), one-line dfns too; its tracer
// follows it and closes when it returns.
TEST_F(TracerTest, ADfnTracedIntoStopsBeforeEachStatement) {
  reset_si();
  run({U"⎕FX 'df←{' 'a←⍵+1' 'a>5:a' 'a×2' '}'", U"dg←{⍵=0:'z' ⋄ b←⍵ ⋄ b×2}"});
  struct Case {
    std::u32string call;
    std::vector<int32_t> lines;  // the tracer's line at each stop
    std::string result;
  };
  const Case cases[] = {
      {U"df 1", {1, 2, 3}, "4"},     // the guard fails: on to the last line
      {U"df 10", {1, 2, 2}, "11"},   // the guard holds: its expression
      {U"dg 3", {0, 0, 0}, "6"},     // three statements on one line
      {U"dg 0", {0, 0}, "z"},
      {U"{⍵+1}¨1 2", {0}, "2 3"},    // the first item's call only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call.begin(), c.call.end()));
    g_eng.trace_next_call = true;
    std::vector<std::string> out = shown({c.call});
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_TRUE(out.empty()) << "stop " << i << " showed " << (out.empty() ? "" : out[0]);
      int t = tracers_refresh();
      ASSERT_NE(0, t) << "stop " << i;
      EXPECT_EQ(1, edit_record(t)->kind);
      EXPECT_EQ(c.lines[i], edit_record(t)->buf.caret_line()) << "stop " << i;
      EXPECT_EQ(S{"1"}, shown({U"≢⎕LC"})) << "the dfn alone is suspended";
      out = shown({U"→⎕LC"});
    }
    EXPECT_EQ(S{c.result}, out);
    EXPECT_EQ(0, tracers_refresh());
    EXPECT_TRUE(edit_windows().empty()) << "the tracer closes with its call";
  }
  // The tracer shows the dfn's own lines, its brace's line first.
  g_eng.trace_next_call = true;
  run({U"df 1"});
  int t = tracers_refresh();
  ASSERT_NE(0, t);
  EXPECT_EQ(U"df", edit_record(t)->name);
  EXPECT_EQ(5u, edit_record(t)->buf.line_count());
  EXPECT_EQ(U"a>5:a", edit_record(t)->buf.line(2));
  // Back and forward go between the lines that end a statement; ER runs
  // from there.
  run({U"→⎕LC"});
  EXPECT_EQ(t, tracers_refresh());
  trace_key(t, IC_BK);
  EXPECT_EQ(1, edit_record(t)->buf.caret_line());
  trace_key(t, IC_FD);
  EXPECT_EQ(2, edit_record(t)->buf.caret_line());
  trace_key(t, IC_FD);
  trace_key(t, IC_FD);
  EXPECT_EQ(3, edit_record(t)->buf.caret_line()) << "the brace's line ends no statement";
  trace_key(t, IC_BK);
  trace_key(t, IC_BK);
  trace_key(t, IC_BK);
  EXPECT_EQ(3, edit_record(t)->buf.caret_line()) << "line 1 wraps to the last statement";
  EXPECT_EQ(TRACE_RESUME, trace_key(t, IC_ER));
  EXPECT_EQ(S{"4"}, shown({U"→⎕LC"})) << "line 3 ran with line 1's a";
  // Ctrl-T on a traced line traces its call too; QT cuts everything back.
  run({U"dh←{df ⍵}"});
  g_eng.trace_next_call = true;
  run({U"dh 4"});
  t = tracers_refresh();
  ASSERT_NE(0, t);
  EXPECT_EQ(U"dh", edit_record(t)->name);
  g_eng.trace_next_call = true;
  run({U"→⎕LC"});
  int inner = tracers_refresh();
  ASSERT_NE(0, inner);
  EXPECT_NE(t, inner);
  EXPECT_EQ(U"df", edit_record(inner)->name);
  EXPECT_EQ(2u, edit_windows().size());
  trace_key(t, IC_QT);
  EXPECT_EQ(S{"0"}, shown({U"≢⎕LC"}));
  EXPECT_EQ(0, tracers_refresh());
  EXPECT_TRUE(edit_windows().empty());
}

// SingleTrace: the one tracer follows a dfn traced into from a function's
// line and comes back to the function when the dfn returns.
TEST_F(TracerTest, OneTracerFollowsADfnAndBack) {
  config_set_command_line("SingleTrace=1");
  reset_si();
  run({U"⎕FX 'r←s1 x' 'r←{⍵×2}x' 'r←r+1'"});
  g_eng.trace_next_call = true;
  run({U"s1 5"});
  int t = tracers_refresh();
  ASSERT_NE(0, t);
  auto at = [&] {
    EditRecord* r = edit_record(t);
    return r ? std::string(r->name.begin(), r->name.end()) + ":" + std::to_string(r->buf.caret_line()) : "closed";
  };
  EXPECT_EQ("s1:1", at());
  g_eng.trace_next_call = true;
  run({U"→⎕LC"});
  EXPECT_EQ(t, tracers_refresh());
  EXPECT_EQ("{}:0", at()) << "the dfn written on s1's line 1";
  EXPECT_EQ(U"{⍵×2}", edit_record(t)->buf.line(0)) << "its text from brace to brace";
  EXPECT_EQ(1u, edit_windows().size());
  run({U"→⎕LC"});
  EXPECT_EQ(t, tracers_refresh());
  EXPECT_EQ("s1:2", at());
  EXPECT_EQ(S{"11"}, shown({U"→⎕LC"}));
  EXPECT_EQ(0, tracers_refresh());
  EXPECT_TRUE(edit_windows().empty());
  config_set_command_line("");
}

// Tracers on dfn calls while every block moves at every allocation: the
// frames are found again after their lines are read.
TEST_F(TracerTest, DfnTracersUnderMovingBlocks) {
  reset_si();
  run({U"m1←{m2 ⍵}", U"⎕FX 'm2←{' 'a←⍵' '1+a÷0' '}'"});
  g_debug_flags = 0x20;
  run({U"m1 5"});
  std::vector<int> w = trace_windows_refresh();
  ASSERT_EQ(2u, w.size());
  EXPECT_EQ(U"m2", edit_record(w[1])->name);
  EXPECT_EQ(2, edit_record(w[1])->buf.caret_line());
  trace_key(w[1], IC_BK);
  EXPECT_EQ(1, edit_record(w[1])->buf.caret_line());
  g_eng.trace_next_call = true;
  run({U"{⍵×2}3"});
  int t = tracers_refresh();
  ASSERT_NE(0, t);
  EXPECT_EQ(U"{}", edit_record(t)->name);
  EXPECT_EQ(S{"6"}, shown({U"→⎕LC"}));
  trace_key(w[1], IC_QT);
  g_debug_flags = 0;
  EXPECT_EQ(S{"0"}, shown({U"≢⎕LC"}));
  EXPECT_EQ(0, tracers_refresh());
}

// An error in dfns three calls deep opens a tracer on each, newest last, at
// the failing line; the named one turns into an edit window on its name.
TEST_F(TracerTest, AnErrorInDfnsOpensATracerOnEachCall) {
  reset_si();
  run({U"e1←{e2 ⍵}", U"e2←{1+e3 ⍵}", U"⎕FX 'e3←{' 'a←1' '⍵÷0' '}'", U"e1 5"});
  std::vector<int> w = trace_windows_refresh();
  ASSERT_EQ(3u, w.size());
  EXPECT_EQ(U"e1", edit_record(w[0])->name);
  EXPECT_EQ(U"e3", edit_record(w[2])->name);
  EXPECT_EQ(2, edit_record(w[2])->buf.caret_line());
  EXPECT_EQ(TRACE_HANDLED, trace_key(w[0], IC_ER)) << "ER off the top";
  EXPECT_EQ(1, host_log().beeps);
  EXPECT_FALSE(trace_to_edit(w[1]));
  EXPECT_TRUE(trace_to_edit(w[2]));
  EXPECT_EQ(2, edit_record(w[2])->kind);
  windows_close_all();
}

// Going on from a tracer: continue (this thread, or all threads) closes
// every tracer and nothing stops again; stopping at the caller's next line
// lets the top call run out and stops its caller. Each from h2's line 1,
// traced into through h1.
TEST_F(TracerTest, ContinueAndRunToTheCallersNextLine) {
  struct Case {
    int32_t code;
    S out;              // what →⎕LC shows
    const char* after;  // the tracer's name:line after that, or "none"
  };
  const Case cases[] = {
      {-87, {"2", "3", "1"}, "none"},  // RM
      {-109, {"2", "3", "1"}, "none"}, // MA: with one thread, as RM
      {-82, {"2", "3"}, "h1:2"},      // BH
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    reset_si();
    edit_reset();
    host_log() = {};
    run({U"⎕FX 'h1' 'h2' '1'", U"⎕FX 'h2' '2' '3'"});
    g_eng.trace_next_call = true;
    run({U"h1"});
    int outer = tracers_refresh();
    g_eng.trace_next_call = true;
    run({U"→⎕LC"});
    int inner = tracers_refresh();
    ASSERT_NE(0, inner);
    ASSERT_NE(outer, inner);
    EXPECT_EQ(U"h2", edit_record(inner)->name);
    if (c.code == -82) {
      EXPECT_EQ(TRACE_HANDLED, trace_key(outer, c.code)) << "the caller's own tracer: not the top call";
      EXPECT_EQ(1, host_log().beeps);
    }
    EXPECT_EQ(TRACE_RESUME, trace_key(inner, c.code));
    EXPECT_EQ(c.out, shown({U"→⎕LC"}));
    int t = tracers_refresh();
    EditRecord* r = t ? edit_record(t) : nullptr;
    std::string at = r ? std::string(r->name.begin(), r->name.end()) + ":" + std::to_string(r->buf.caret_line()) : "none";
    EXPECT_EQ(c.after, at);
    EXPECT_EQ(t ? 1u : 0u, edit_windows().size());
  }
  // After a stop mark's suspension (the tracers opened for it), too.
  reset_si();
  edit_reset();
  run({U"1 ⎕STOP 'h2'", U"h1"});
  int top = tracers_refresh();
  ASSERT_EQ(0, top) << "a stop opens no tracer by itself";
  std::vector<int> w = trace_windows_refresh();
  ASSERT_EQ(2u, w.size());
  EXPECT_EQ(TRACE_RESUME, trace_key(w[1], -82));
  EXPECT_EQ((S{"2", "3"}), shown({U"→⎕LC"}));
  top = tracers_refresh();
  ASSERT_NE(0, top);
  EXPECT_EQ(U"h1", edit_record(top)->name);
  run({U"0 ⎕STOP 'h2'"});
}

// A dfn let go on mid-line goes on at the statement it stopped at: the
// statements before it on that line do not run again.
TEST_F(TracerTest, ADfnContinuedMidLineRunsEachStatementOnce) {
  reset_si();
  run({U"n←0", U"dn←{n+←1 ⋄ n×⍵}"});
  g_eng.trace_next_call = true;
  run({U"dn 5"});
  ASSERT_NE(0, tracers_refresh());
  run({U"→⎕LC"});
  int t = tracers_refresh();
  ASSERT_NE(0, t);
  EXPECT_EQ(TRACE_RESUME, trace_key(t, -87));
  EXPECT_EQ(S{"5"}, shown({U"→⎕LC"}));
  EXPECT_EQ(S{"1"}, shown({U"n"}));
  EXPECT_EQ(0, tracers_refresh());
}

}  // namespace
}  // namespace tv::test
