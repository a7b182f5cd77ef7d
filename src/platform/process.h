// Signals, the floating-point environment and the process clock.
#pragma once
#include <cstdint>

namespace tv::platform {

using SignalFn = void (*)(int);

// Install fn for sig. Returns 1 when the previous disposition was anything
// but "ignore", 0 when it was "ignore", -1 when the signal cannot be caught.
// The handler stays installed after delivery, and the signal is not blocked
// while the handler runs, so a handler that long-jumps out leaves it live.
int signal_install(int sig, SignalFn fn);

// Floating-point exception flags (the processor's, as FE_* bits), tested and
// cleared in one step.
int fp_flags_take();
// Unmask the invalid and divide-by-zero traps (tests of the probe only) and
// mask them again.
void fp_traps_enable(bool on);

// Milliseconds of a monotonic process clock.
uint64_t clock_ms();
// Nanoseconds of the monotonic clock (0 when the system refuses it), and of
// the processor time of the calling thread and of the whole process.
int64_t monotonic_ns();
int64_t thread_cpu_ns();
int64_t process_cpu_ns();
// The calling thread's processor time in nanoseconds, read cheaply for
// per-line timing. The thread clock costs a system call, while the monotonic
// clock is read in user space: the thread clock is read at most once per
// 50 µs of the monotonic clock, and between those reads the monotonic clock
// carries it on. A stretch the thread spent descheduled inside one such span
// is first counted as its own and then given back at half speed. Readings
// never go backwards. 0 when the system refuses the thread clock.
int64_t thread_cpu_ns_quick();
// Sleep for up to ns nanoseconds on the monotonic clock; returns early when
// stop() turns true (it is asked at least every 20 ms and after a signal).
void sleep_ns(int64_t ns, bool (*stop)());
// The numeric user id of the process.
uint32_t user_id();

// Runs fn(arg) in a copy of this process (fork) and waits for it; the copy
// ends with fn's result (0 to 125) without running exit handlers. The
// child's exit code, or -1 when no copy could be made or it did not exit.
int run_in_child(int (*fn)(void*), void* arg);
// Ends the process at once, as SIGKILL does (crash tests).
[[noreturn]] void kill_self();

}  // namespace tv::platform
