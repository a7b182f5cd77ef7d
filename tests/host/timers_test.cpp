#include "host/timers.h"

#include <gtest/gtest.h>

#include <time.h>

#include "platform/process.h"

namespace tv {
namespace {

TEST(TimersTest, RequestsChooseTheClocksOfThisSystem) {
  const struct {
    int request, kind;
  } cases[] = {
      {TIMER_REQUEST_CPU, TIMER_CPU},         {TIMER_REQUEST_ELAPSED, TIMER_ELAPSED},
      {TIMER_NONE, TIMER_NONE},               {TIMER_ELAPSED, TIMER_ELAPSED},
      {TIMER_GETTIMEOFDAY, TIMER_UNCHOSEN},   {TIMER_PERF_COUNTER, TIMER_UNCHOSEN},
      {TIMER_THREAD_CYCLES, TIMER_UNCHOSEN},  {TIMER_UNCHOSEN, TIMER_UNCHOSEN},
      {-1, TIMER_UNCHOSEN},                   {12, TIMER_UNCHOSEN},
  };
  for (const auto& c : cases) EXPECT_EQ(timer_choose(c.request), c.kind) << c.request;
  EXPECT_STREQ(timer_name(TIMER_REQUEST_CPU), "CPU");
  EXPECT_EQ(timer_read(TIMER_NONE), 1);
  double a = timer_read(TIMER_ELAPSED), b = timer_read(TIMER_ELAPSED);
  EXPECT_LE(a, b);
}

// The CPU timer is carried between reads of the thread clock by the
// monotonic clock: it must follow the thread clock while the thread works,
// count no sleep as work, and never step back.
TEST(TimersTest, CpuTimerFollowsTheThreadClockAndSkipsSleep) {
  auto spin_ms = [](int64_t ms) {
    int64_t end = platform::thread_cpu_ns() + ms * 1000000;
    volatile double s = 0;
    while (platform::thread_cpu_ns() < end)
      for (int i = 0; i < 1000; ++i) s = s + i;
  };
  double last = timer_read(TIMER_CPU);
  int64_t sys0 = platform::thread_cpu_ns();
  double t0 = timer_read(TIMER_CPU);
  bool monotone = true;
  for (int round = 0; round < 4; ++round) {
    int64_t end = platform::monotonic_ns() + 5000000;
    volatile double s = 0;
    while (platform::monotonic_ns() < end) {
      for (int i = 0; i < 100; ++i) s = s + i;
      double r = timer_read(TIMER_CPU);
      monotone = monotone && r >= last;
      last = r;
    }
    struct timespec ts{0, 20000000};
    nanosleep(&ts, nullptr);
  }
  spin_ms(10);
  double t1 = timer_read(TIMER_CPU);
  EXPECT_TRUE(monotone);
  EXPECT_GE(t1, last);
  double sys = static_cast<double>(platform::thread_cpu_ns() - sys0) / 1e9;
  // 80 ms of sleep in all: none of it may show, while the work must.
  EXPECT_NEAR(t1 - t0, sys, 0.25 * sys + 0.005);
}

TEST(TimersTest, TimeSince1970RoundsToTheMicrosecond) {
  const struct {
    int64_t units, seconds, micros;
  } cases[] = {
      {0, 0, 0}, {4, 0, 0}, {5, 0, 1}, {10, 0, 1}, {9999994, 0, 999999}, {9999995, 1, 0},
      {17000000000000004, 1700000000, 0},
  };
  for (const auto& c : cases) {
    int64_t s = -1, us = -1;
    time_since_1970_of(c.units, &s, &us);
    EXPECT_EQ(s, c.seconds) << c.units;
    EXPECT_EQ(us, c.micros) << c.units;
  }
}

}  // namespace
}  // namespace tv
