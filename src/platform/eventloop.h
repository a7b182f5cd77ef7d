// The one event loop: every wait of the interpreter thread (a key read, ⎕DL,
// a lock retry, later threads, sockets and the GUI) is a round of this loop,
// which meanwhile serves descriptors, timers and records posted by other
// threads. It is the only user of epoll, timerfd and eventfd.
//
// Invariants:
// - Everything but post() and wake_from_signal() runs on the interpreter
//   thread; the loop takes no lock except the post queue's.
// - Handlers are noexcept and run no APL: they set flags, queue records and
//   wake threads. What they ask of the engine is taken after the round.
// - A round fires the timers due when it began (one set by a handler waits
//   for a later round), then the ready watchers, then the posts, each post
//   once, in the order its thread posted it.
// - unwatch() and timer_cancel() take effect at once, also inside a handler:
//   a late event finds a handle number that names nothing.
// - A watcher that reports an error or hang-up hears it once; it then stays
//   quiet until it is modified or unwatched, so a dead pipe never spins.
// - Deadlines are nanoseconds of the loop's clock (CLOCK_MONOTONIC unless a
//   test clock is set); kNever, or anything past the clock's range, waits
//   for ever.
#pragma once
#include <atomic>
#include <cstdint>
#include <time.h>

#include "platform/linkage.h"
#include "platform/sys.h"

struct epoll_event;

namespace tv::loop {

constexpr int64_t kNever = INT64_MAX;

// Events of a watcher.
// EV_URGENT: urgent (out-of-band) data waits on a socket.
enum : uint32_t { EV_READ = 1, EV_WRITE = 2, EV_ERROR = 4, EV_HANGUP = 8, EV_URGENT = 16 };

using WatchFn = void (*)(int fd, uint32_t events, void* ctx) noexcept;
using TimerFn = void (*)(void* ctx) noexcept;
using PostFn = void (*)(void* arg) noexcept;

// Set the loop up (idempotent). False when the system refused epoll, the
// timerfd or the eventfd: every wait then returns at once.
bool init();
// Close the loop's descriptors and forget every watcher, timer and post.
void shutdown();

// A descriptor's watcher: its handle (> 0), or 0 when the descriptor cannot
// be watched (not open). A descriptor epoll refuses (a regular file) is
// always ready.
int watch(int fd, uint32_t events, WatchFn fn, void* ctx);
bool modify(int handle, uint32_t events);
void unwatch(int handle);

// A timer firing once at deadline_ns; its handle (> 0). timer_cancel is
// false when the timer has fired or was cancelled.
uint64_t timer_at(int64_t deadline_ns, TimerFn fn, void* ctx);
bool timer_cancel(uint64_t handle);

// Any thread: fn(arg) runs on the interpreter thread in a later round.
// False when the loop is not set up.
bool post(PostFn fn, void* arg);
// From a signal handler: ends the current or next wait (async-signal-safe,
// errno kept).
void wake_from_signal();

enum class Wait { ready, deadline, interrupt };
// One round: blocks until something is ready, the deadline or the earliest
// timer, then serves what is due. interrupt when the interrupt test (set by
// set_interrupt_test) answers true before or after the round.
Wait wait(int64_t deadline_ns);
// Rounds until the deadline or an interrupt.
Wait sleep_until(int64_t deadline_ns);

// The loop's clock, and a test clock in its place (nullptr: the real one).
int64_t now_ns();
void set_clock(int64_t (*clock)());
// A deadline ms milliseconds from now, saturating at kNever.
int64_t deadline_after_ms(double ms);

// What ends a wait as an interrupt (the interpreter's interrupt words).
void set_interrupt_test(bool (*test)());
// Runs on the interpreter thread after every round (what the signal
// handlers asked for); true when it ran something.
void set_round_end(bool (*fn)());

// ---- inline poll from the engine ---------------------------------------------------
namespace detail {
// Set by posts, signals and resizes; cleared by a round.
TV_LOCAL extern std::atomic<uint32_t> g_attention;
// CLOCK_MONOTONIC_COARSE time at which a zero-timeout round is due (the
// earliest timer; 10 ms after the last round while watchers exist);
// INT64_MAX when nothing is.
TV_LOCAL extern int64_t g_poll_due;
bool poll_round();
inline int64_t coarse_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace detail

// The engine's poll points: a zero-timeout round when anything is due.
// True when the round ran something.
inline bool poll_pending() {
#ifdef TARVOK_NO_LOOP_POLL
  // Benchmarks measure what the poll costs against a build without it.
  return false;
#endif
  if (detail::g_attention.load(std::memory_order_relaxed) == 0) [[likely]] {
    if (detail::g_poll_due == INT64_MAX) [[likely]]
      return false;
    if (detail::coarse_now() < detail::g_poll_due) return false;
  }
  return detail::poll_round();
}

// Marks the attention word (a resize flag set by a signal handler, ...).
void attention();

// ---- a host that blocks in the loop's place -----------------------------------------
// A host (the GUI toolkit's main loop) blocks instead of epoll_wait with
// epoll_fd() among its sources and a time-out of timeout_ms (-1: none), and
// calls dispatch_ready() when that descriptor is readable.
struct LoopHost {
  virtual ~LoopHost() = default;
  virtual void block(int epoll_fd, int timeout_ms) = 0;
};
void set_host(LoopHost* host);
int epoll_fd();
// Serve what is ready now (a zero-timeout round without the interrupt test).
void dispatch_ready();

// ---- hooks of later subsystems, run by the session's pump in this order ---------------
enum Hook : int {
  HOOK_IDLE_WAIT,        // the thread scheduler's idle wait
  HOOK_THREAD_REQUESTS,  // requests from other OS threads
  HOOK_GUI_DISPATCH,     // the GUI backend's dispatch
  HOOK_DEFERRED,         // deferred object callbacks
  HOOK_PROMPT_EVENTS,    // queued events at the prompt
  HOOK_SESSION_PROMPT,   // an APL thread reaches the session's prompt (only one reads it)
  HOOK_COUNT
};
using HookFn = void (*)();
void set_hook(Hook h, HookFn fn);
// The hook set (nullptr: none), for one that runs before it.
HookFn get_hook(Hook h);
// Runs the hook when one is set; true when it was.
bool run_hook(Hook h);

// ---- the system calls, for tests that make them fail: the one table ------------------
using platform::Sys;
using platform::sys;
using platform::sys_reset;

}  // namespace tv::loop
