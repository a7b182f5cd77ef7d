#include "host/timers.h"

#include <gtest/gtest.h>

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
