// Tracers of two APL threads, with real threads and the session's own
// input loop (its prompt hook holds a thread the session does not read for
// at that thread's prompt): each thread's tracers stay with its calls while
// the session is in the other, are judged on their own thread's stack, and
// take only caret keys from another thread; RM ends this thread's tracing,
// MA every thread's.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "editor/edit.h"
#include "editor/host.h"
#include "editor/tracer.h"
#include "engine/si.h"
#include "platform/eventloop.h"
#include "base/keys.h"
#include "session/session.h"
#include "support/engine_lines.h"
#include "threads/aplthreads.h"

namespace tv::test {
namespace {

using namespace tv::editor;

// The script the session reads, in whichever thread it reads for: a line
// to run, or an act done at that thread's prompt (the session then goes
// round to its prompt again, where a thread switch takes effect).
struct Step {
  std::u32string line;
  std::function<void()> act;
};
std::vector<Step>& script() {
  static std::vector<Step> s;
  return s;
}
size_t g_next = 0;

bool script_read(std::u32string& line, int) {
  if (g_next >= script().size()) {
    // Read out (in thread 0: the script ends there): the run ends as at
    // the end of input.
    throw EngineExit{0};
  }
  Step& s = script()[g_next++];
  line = s.line;
  if (s.act) s.act();
  return true;
}

class TracerThreadsTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    loop::init();
    edit_reset();
    host_log() = {};
    g_services.session_input = session_input;
    g_remote_session.read_line = script_read;
    g_screen_output = [](int, uint32_t) { return true; };
    g_next = 0;
    script().clear();
  }
  void TearDown() override {
    g_remote_session.read_line = nullptr;
    g_screen_output = nullptr;
    threads_end_others();
    while (is_pocket_ref(si_top()) && !si_is_floor(si_top())) si_pop_any();
    edit_reset();
    EngineLinesTest::TearDown();
  }
  void line(const char32_t* l) { script().push_back({l, nullptr}); }
  // The script run through, every block moving at every allocation (not
  // under the sanitizers, whose pass runs it plainly).
  void run_script() {
    g_debug_flags = sanitized_run() ? 0 : 0x20;
    g_debug_countdown = 0;
    run({});
    g_debug_flags = 0;
    EXPECT_EQ(script().size(), g_next) << "the whole script ran";
  }
  void act(std::function<void()> a) { script().push_back({U"", std::move(a)}); }
  // The session reads for thread 0, or the other one (other true), from
  // its next prompt on.
  void go_to(bool other) {
    act([this, other] { ASSERT_LE(0, thread_session_switch(other ? other_ : 0)); });
    act([this, other] { ASSERT_EQ(other ? other_ : 0, thread_current_tid()); });
  }
  // Another thread (its number in other_) stops in g at its own prompt;
  // thread 0 suspends in f3, three calls deep, its tracers open; the
  // session then opens g's tracer in the other thread and comes back to
  // thread 0. Their numbers in t0_ and t1_.
  void two_threads_traced() {
    line(U"⎕FX 'r←g x' 'r←x+1' 'r←r×2'");
    line(U"1 ⎕STOP 'g'");
    line(U"t←g&5");
    line(U"⎕FX 'f1' 'f2' '1'");
    line(U"⎕FX 'f2' 'f3' '2'");
    line(U"⎕FX 'f3' 'x←1' '÷0' '3'");
    line(U"f1");
    act([this] {
      t0_ = trace_windows_refresh();
      ASSERT_EQ(3u, t0_.size());
      std::vector<int32_t> tids = thread_tids();
      ASSERT_EQ(2u, tids.size());
      other_ = tids[0] ? tids[0] : tids[1];
      EXPECT_TRUE(thread_suspended(other_)) << "g waits at its thread's prompt";
    });
    go_to(true);
    act([this] {
      std::vector<int> w = trace_windows_refresh();
      ASSERT_EQ(1u, w.size()) << "g's tracer, and thread 0's stay";
      t1_ = w[0];
      EXPECT_EQ(4u, edit_windows().size());
      EXPECT_EQ(other_, edit_record(t1_)->tid);
      EXPECT_EQ(0, edit_record(t0_[2])->tid);
    });
    go_to(false);
  }
  std::vector<int> t0_;
  int t1_ = 0;
  int32_t other_ = -1;
};

TEST_F(TracerThreadsTest, EachThreadsTracersStayWithItsCalls) {
  two_threads_traced();
  act([this] {
    EXPECT_EQ(t0_[2], tracers_refresh()) << "this thread's newest call";
    ASSERT_EQ(4u, edit_windows().size()) << "g's tracer stays while the session is here";
    EXPECT_EQ(CALL_SUSPENDED, window_call_state(t1_)) << "judged on the other thread's stack";
    EXPECT_EQ(CALL_PENDENT, window_call_state(t0_[0]));
    // Keys of the other thread's calls are not this thread's: only the caret moves.
    int beeps = host_log().beeps;
    for (int32_t code : {int32_t{IC_ER}, int32_t{IC_EP}, int32_t{IC_QT}, int32_t{-87}, int32_t{-82}, int32_t{IC_BK}})
      EXPECT_EQ(TRACE_HANDLED, trace_key(t1_, code)) << code;
    EXPECT_EQ(beeps + 6, host_log().beeps);
    ASSERT_FALSE(host_log().messages.empty());
    std::string tid = std::to_string(other_);
    EXPECT_EQ(U"Tid " + std::u32string(tid.begin(), tid.end()) + U": not the session's thread",
              host_log().messages.back());
    EXPECT_EQ(4u, edit_windows().size()) << "nothing cut, nothing closed";
    EXPECT_EQ(CALL_SUSPENDED, window_call_state(t0_[2]));
    int32_t caret = edit_record(t1_)->buf.caret_line();
    trace_key(t1_, IC_UC);
    EXPECT_EQ(caret - 1, edit_record(t1_)->buf.caret_line());
  });
  go_to(true);
  act([this] {
    EXPECT_EQ(t1_, tracers_refresh());
    EXPECT_EQ(4u, edit_windows().size()) << "thread 0's tracers stay while the session is in the other thread";
    EXPECT_EQ(TRACE_RESUME, trace_key(t1_, IC_ER)) << "g's own thread steps it";
  });
  // Traced, g stops before its next line; then it runs out and the other thread
  // ends: the session is thread 0's again.
  line(U"→⎕LC");
  act([this] {
    EXPECT_EQ(other_, thread_current_tid());
    EXPECT_EQ(t1_, tracers_refresh());
    EXPECT_EQ(2, edit_record(t1_)->buf.caret_line());
  });
  line(U"→⎕LC");
  act([this] {
    EXPECT_EQ(0, thread_current_tid());
    EXPECT_EQ((std::vector<int32_t>{0}), thread_tids());
    trace_close_stale();
    EXPECT_EQ(nullptr, edit_record(t1_)) << "its thread is gone";
    EXPECT_EQ(3u, edit_windows().size());
  });
  run_script();
}

// The terminal's windows show the session's thread only: another thread's
// tracers are set aside, and open again on the same calls once the session
// is back in their thread.
TEST_F(TracerThreadsTest, TracersSetAsideOpenAgainInTheirThread) {
  two_threads_traced();
  act([this] {
    trace_windows_set_aside();
    EXPECT_EQ(nullptr, edit_record(t1_));
    EXPECT_EQ(t0_, edit_windows()) << "this thread's stay";
  });
  go_to(true);
  act([this] {
    int n = tracers_refresh();
    ASSERT_NE(0, n);
    EXPECT_EQ(U"g", edit_record(n)->name);
    EXPECT_EQ(other_, edit_record(n)->tid);
    EXPECT_EQ(1, edit_record(n)->buf.caret_line()) << "at its stop";
    EXPECT_EQ(4u, edit_windows().size());
    trace_windows_set_aside();
    EXPECT_EQ(std::vector<int>{n}, edit_windows()) << "thread 0's set aside in turn";
  });
  go_to(false);
  act([] {
    int n = tracers_refresh();
    ASSERT_NE(0, n);
    EXPECT_EQ(U"f3", edit_record(n)->name) << "the newest call's, with the keyboard";
    EXPECT_EQ(4u, edit_windows().size()) << "thread 0's three again";
  });
  run_script();
}

// RM lets this thread's calls go on untraced and closes their tracers only;
// MA does so for every thread.
TEST_F(TracerThreadsTest, ContinueThisThreadOrEveryThread) {
  two_threads_traced();
  act([this] {
    EXPECT_EQ(TRACE_RESUME, trace_key(t0_[2], -87));
    EXPECT_EQ(std::vector<int>{t1_}, edit_windows()) << "the other thread's tracer stays";
  });
  // A second error here, its calls traced.
  line(U"f1");
  act([this] {
    t0_ = trace_windows_refresh();
    ASSERT_EQ(3u, t0_.size());
    EXPECT_EQ(TRACE_RESUME, trace_key(t0_[2], -109));
    EXPECT_TRUE(edit_windows().empty()) << "every thread's tracers close";
  });
  // The other thread went on (as → ⎕LC there), untraced: it ran g out and
  // ended.
  line(U"⎕DL 0");
  act([] {
    EXPECT_EQ((std::vector<int32_t>{0}), thread_tids());
    const std::vector<std::string>& shown = engine_lines_shown();
    EXPECT_EQ("12", shown.back()) << "g's result";
    // Its → ⎕LC was its own: thread 0's f3 did not run on into its error again.
    EXPECT_EQ(2, std::count(shown.begin(), shown.end(), "ERROR 11"));
  });
  run_script();
}

}  // namespace
}  // namespace tv::test
