/*
 * Maps timer requests to the platform clocks and reads them as seconds, and splits wall-clock time
 * into seconds and microseconds; timer_choose comes before timer_read, which gives no sign that a
 * kind is unavailable.
 */
#include "host/timers.h"

#include "platform/console.h"
#include "platform/process.h"

namespace tv {

const char* timer_name(int kind) {
  static const char* const kNames[] = {"gettimeofday", "getrusage", "GetSystemTimeAsFileTime",
                                       "QueryPerformanceCounter", "GetThreadTimes", "QueryThreadCycleTime",
                                       "clock_gettime(elapsed)", "clock_gettime(CPU)", "none", "CPU", "elapsed"};
  // The bound is the last index of kNames, so TIMER_UNCHOSEN (11) gives "".
  return kind >= 0 && kind <= 10 ? kNames[kind] : "";
}

bool timer_available(int kind) {
  switch (kind) {
    case TIMER_ELAPSED: return platform::monotonic_ns() != 0;
    case TIMER_CPU: return platform::thread_cpu_ns() != 0;
    case TIMER_NONE: return true;
    default: return false;  // the other kinds need another platform
  }
}

int timer_choose(int request) {
  // Kinds 0 to 5 end as TIMER_UNCHOSEN, since timer_available refuses them.
  if (request >= 0 && request <= TIMER_NONE) return timer_available(request) ? request : TIMER_UNCHOSEN;
  if (request == TIMER_REQUEST_CPU) return timer_available(TIMER_CPU) ? TIMER_CPU : TIMER_UNCHOSEN;
  if (request == TIMER_REQUEST_ELAPSED) return timer_available(TIMER_ELAPSED) ? TIMER_ELAPSED : TIMER_UNCHOSEN;
  return TIMER_UNCHOSEN;
}

double timer_read(int kind) {
  switch (kind) {
    case TIMER_ELAPSED: return static_cast<double>(platform::monotonic_ns()) / 1e9;
    case TIMER_CPU: return static_cast<double>(platform::thread_cpu_ns_quick()) / 1e9;
    // TIMER_UNCHOSEN and unavailable kinds read 1 too, not just "none".
    default: return 1;
  }
}

void time_since_1970_of(int64_t units, int64_t* seconds, int64_t* microseconds) {
  // Half a microsecond goes in before the split so that rounding carries into the seconds: 9999995
  // units become 10000000, giving 1 and 0.
  int64_t t = units + 5;
  *seconds = t / 10000000;
  *microseconds = (t % 10000000) / 10;
}

void time_since_1970(int64_t* seconds, int64_t* microseconds) {
  time_since_1970_of(platform::wall_clock_ns() / 100, seconds, microseconds);
}

}  // namespace tv
