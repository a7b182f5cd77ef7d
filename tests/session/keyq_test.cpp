// The type-ahead key queue, its terminal feed and the interrupt service.
#include <atomic>
#include "base/keyq.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/eventloop.h"
#include "session/interrupt.h"
#include "base/keys.h"
#include "session/lineedit.h"
#include "support/engine_lines.h"
#include "ws/arena.h"
#include "ws/util.h"

namespace tv {
namespace {

int g_beeps = 0;
void count_beep() { ++g_beeps; }

struct KeyQueueTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(loop::init());
    keyq_clear();
    keyq_set_beep(count_beep);
    g_beeps = 0;
  }
  void TearDown() override {
    keyq_clear();
    keyq_set_beep(nullptr);
    loop::set_interrupt_test(nullptr);
    loop::shutdown();
  }
};

TEST_F(KeyQueueTest, FullQueueBeepsAndAReadFreesAPlace) {
  for (int i = 1; i <= KEYQ_CAPACITY; ++i) EXPECT_EQ(1, keyq_put(i));
  EXPECT_EQ(0, g_beeps);
  EXPECT_EQ(0, keyq_put(999));  // the 257th is lost
  EXPECT_EQ(1, g_beeps);
  EXPECT_EQ(KEYQ_CAPACITY, keyq_count());
  EXPECT_EQ(1, keyq_get(false));
  EXPECT_EQ(1, keyq_put(257));
  for (int i = 2; i <= KEYQ_CAPACITY; ++i) ASSERT_EQ(i, keyq_get(false));
  EXPECT_EQ(257, keyq_get(false));
  EXPECT_EQ(KEYQ_EMPTY, keyq_get(false));
}

TEST_F(KeyQueueTest, CharacterNeedsTwoPlaces) {
  for (int i = 1; i < KEYQ_CAPACITY; ++i) keyq_put(i);
  keyq_put_char('a');  // one place left: nothing queued, no beep
  EXPECT_EQ(KEYQ_CAPACITY - 1, keyq_count());
  EXPECT_EQ(0, g_beeps);
  keyq_clear();
  keyq_put_char('a');
  for (int c : {8, 9, 10, 13, 27}) keyq_put_char(c);  // their keys were queued
  EXPECT_EQ(KEYQ_CHAR_MARK, keyq_get(false));
  EXPECT_EQ('a', keyq_get(false));
  EXPECT_EQ(KEYQ_EMPTY, keyq_get(false));
}

TEST_F(KeyQueueTest, UnreadyKeyWaitsForItsPostedRecord) {
  keyq_put_key(0x41);
  keyq_put_char('A');
  // keyq_peek pumps the loop until the record behind the key has run.
  EXPECT_EQ(0x41, keyq_peek());
  int32_t info = 5;
  keyq_set_last_info(77);
  EXPECT_EQ(0x41, keyq_get_with_info(false, &info));
  EXPECT_EQ(0, info);
  EXPECT_EQ(KEYQ_CHAR_MARK, keyq_get_with_info(false, &info));
  EXPECT_EQ('A', keyq_get_with_info(false, &info));
  EXPECT_EQ(77, info);
  // Without a loop the record cannot be posted: beep, nothing queued.
  loop::shutdown();
  keyq_put_key(0x42);
  EXPECT_EQ(1, g_beeps);
  EXPECT_EQ(0, keyq_count());
}

TEST_F(KeyQueueTest, ZeroCodesAreSkippedAndEmptyGetRemovesNothing) {
  keyq_put(0);
  keyq_put(0);
  EXPECT_EQ(KEYQ_NO_KEY, keyq_peek());
  EXPECT_EQ(0, keyq_count());
  EXPECT_EQ(0, keyq_has_key());
  keyq_put(0);
  keyq_put(IC_WI);  // the weak-interrupt key's code is a key, not "empty"
  keyq_put(IC_ER);
  keyq_put_modifiers(2);
  EXPECT_EQ(1, keyq_has_key());
  EXPECT_EQ(IC_WI, keyq_get(true));
  EXPECT_EQ(IC_ER, keyq_get(false));
  int32_t info = 0;
  EXPECT_EQ(2, keyq_get_with_info(false, &info));
  EXPECT_EQ(-1, info);
  EXPECT_EQ(KEYQ_EMPTY, keyq_get(false));
  EXPECT_EQ(0, keyq_count());
  EXPECT_EQ(-2, keyq_get_with_info(false, &info));
  EXPECT_EQ(0, info);
}

TEST_F(KeyQueueTest, KeepEventsKeepsOnlyEvents) {
  for (int32_t c : {1, -91, 2, -90, 3}) keyq_put(c);
  EXPECT_EQ(1, keyq_has_events());
  keyq_keep_events();
  EXPECT_EQ(-91, keyq_get(false));
  EXPECT_EQ(-90, keyq_get(false));
  EXPECT_EQ(0, keyq_has_events());
}

// The terminal's feed over a pipe: keys decoded in order, a begun escape
// sequence a key after 50 ms, a hang-up ends the source, an interrupt ends the wait.
TEST_F(KeyQueueTest, TerminalFeedThroughThePipe) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  LineEditor ed;
  {
    TtyFeed feed(p[0], &ed);
    ASSERT_TRUE(feed.live());
    ASSERT_EQ(5, write(p[1], "a\xE2\x8D\xB3" "b", 5));
    EXPECT_EQ('a', keyq_get(true));
    EXPECT_EQ(U'⍳', static_cast<char32_t>(keyq_get(true)));
    EXPECT_EQ('b', keyq_get(true));
    // ESC [ with nothing after it within 50 ms is a key of its own (Alt+[):
    // a byte 10 ms later still continues the sequence, one 100 ms later is
    // a key of its own. The loop runs on a clock that moves only as it is
    // read, so a loaded machine's delays do not count.
    static std::atomic<int64_t> g_clock{1000000000};
    loop::set_clock([] { return g_clock.fetch_add(100000) + 100000; });  // 0.1 ms a reading
    ASSERT_EQ(1, write(p[1], "\x1b", 1));
    loop::sleep_until(loop::deadline_after_ms(10));
    EXPECT_TRUE(ed.sequence_pending());
    ASSERT_EQ(1, write(p[1], "[", 1));
    loop::sleep_until(loop::deadline_after_ms(100));
    EXPECT_FALSE(ed.sequence_pending());
    loop::set_clock(nullptr);
    keyq_clear();  // what Alt+[ types depends on the character keys loaded
    ASSERT_EQ(1, write(p[1], "q", 1));
    EXPECT_EQ('q', keyq_get(true));
    // Typed while no read waits: the next read finds it.
    ASSERT_EQ(3, write(p[1], "xyz", 3));
  }
  {
    TtyFeed feed(p[0], &ed);
    EXPECT_EQ('x', keyq_get(true));
    EXPECT_EQ('y', keyq_get(true));
    EXPECT_EQ('z', keyq_get(true));
    static bool g_int;
    g_int = false;
    loop::set_interrupt_test([] { return g_int; });
    std::thread t([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      g_int = true;
      loop::wake_from_signal();
    });
    EXPECT_EQ(KEYQ_INTERRUPTED, keyq_get(true));
    t.join();
    loop::set_interrupt_test(nullptr);
    close(p[1]);
    EXPECT_EQ(KEYQ_ENDED, keyq_get(true));
  }
  close(p[0]);
}

TEST(InterruptService, TipText) {
  std::u32string caption;
  for (int i = 0; i < 60; ++i) caption += static_cast<char32_t>(U'A' + i % 26);
  EXPECT_EQ(U"..." + caption.substr(9) + U" Settings", interrupt_tip_text(caption));
  EXPECT_EQ(U"Tarvok Settings", interrupt_tip_text(U"Tarvok"));
  std::u32string c54(54, U'x');
  EXPECT_EQ(c54 + U" Settings", interrupt_tip_text(c54));
}

int saved_callback(int) { return 3; }

TEST(InterruptService, TimersSaveOnceAndGiveBackOnce) {
  setenv("InterruptThread", "0", 1);
  interrupt_service_start();
  EXPECT_EQ(0, interrupt_timer(200));
  setenv("InterruptThread", "1", 1);
  ASSERT_EQ(1, interrupt_service_start());
  g_interrupts_enabled = 0;
  set_interrupt_callback(saved_callback);
  EXPECT_EQ(1, interrupt_timer(100000));
  EXPECT_EQ(nullptr, interrupt_callback());
  EXPECT_EQ(1, g_interrupts_enabled);
  EXPECT_EQ(1, interrupt_timer(100000));  // a second start saves nothing
  EXPECT_EQ(1, interrupt_timer(0));
  EXPECT_EQ(&saved_callback, interrupt_callback());
  EXPECT_EQ(0, g_interrupts_enabled);
  EXPECT_EQ(0, interrupt_timer(0));  // nothing runs: nothing given back again
  EXPECT_EQ(&saved_callback, interrupt_callback());
  // A cancelled timer raises nothing; cancelling clears the words.
  g_interrupts_enabled = 1;
  interrupt_timer(30);
  g_interrupt_pending = 1;
  interrupt_timer(0);
  EXPECT_EQ(0, g_interrupt_pending);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(0, g_interrupt_pending);
  EXPECT_EQ(0, g_strong_interrupt);
  set_interrupt_callback(nullptr);
  unsetenv("InterruptThread");
  signal(SIGINT, SIG_DFL);
}

struct InterruptTimerLines : test::EngineLinesTest {};

TEST_F(InterruptTimerLines, StrongInterruptStopsABusyLoop) {
  setenv("InterruptThread", "1", 1);
  ASSERT_EQ(1, interrupt_service_start());
  static int strong_at_report;
  strong_at_report = -1;
  g_services.report_error = [](int en, bool) {
    if (strong_at_report < 0) strong_at_report = g_strong_interrupt;
    test::engine_lines_shown().push_back("ERROR " + std::to_string(en));
  };
  ASSERT_EQ(1, interrupt_timer(200));
  int64_t t0 = loop::now_ns();
  // Each round's sum keeps the line within the fixture's token budget for
  // seconds.
  run({U"{⍵=¯1:⍵ ⋄ ∇ ⍵+0×+/⍳100000}0"});
  int64_t took = loop::now_ns() - t0;
  interrupt_timer(0);
  ASSERT_FALSE(test::engine_lines_shown().empty());
  const std::string& shown = test::engine_lines_shown().front();
  EXPECT_TRUE(shown == "ERROR 1002" || shown == "ERROR 1003") << shown;
  EXPECT_EQ(1, strong_at_report);
  EXPECT_GE(took, 190000000);
  EXPECT_LT(took, 5000000000);
  unsetenv("InterruptThread");
  signal(SIGINT, SIG_DFL);
}

}  // namespace
}  // namespace tv
