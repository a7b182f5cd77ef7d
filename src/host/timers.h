// Timers and clocks: the kinds of timer the profiler and the performance
// monitor choose from by request ("CPU", "elapsed" or "none"), and the
// system time since 1970 for file time stamps.
#pragma once
#include <cstdint>

namespace tv {

enum TimerKind : int {
  TIMER_GETTIMEOFDAY = 0, TIMER_GETRUSAGE = 1, TIMER_SYSTEM_FILETIME = 2, TIMER_PERF_COUNTER = 3,
  TIMER_THREAD_TIMES = 4, TIMER_THREAD_CYCLES = 5, TIMER_ELAPSED = 6, TIMER_CPU = 7, TIMER_NONE = 8,
  TIMER_REQUEST_CPU = 9, TIMER_REQUEST_ELAPSED = 10, TIMER_UNCHOSEN = 11,
};

// Names of the kinds and requests ("" beyond them).
const char* timer_name(int kind);
// Is a kind available here? On this system: the monotonic clock (elapsed),
// the calling thread's processor clock (CPU) and "none".
bool timer_available(int kind);
// The kind serving a request (0 to 10); TIMER_UNCHOSEN when none does.
int timer_choose(int request);
// A reading of an available kind in seconds ("none" reads 1).
double timer_read(int kind);

// Seconds and microseconds since 1970-01-01 00:00:00 UTC of a system time
// given in 100-nanosecond units since then, rounded to the microsecond.
void time_since_1970_of(int64_t units, int64_t* seconds, int64_t* microseconds);
void time_since_1970(int64_t* seconds, int64_t* microseconds);

}  // namespace tv
