// The event loop: one epoll set holding the watched descriptors, one timerfd
// armed at the earliest timer of a heap, and one eventfd that posts and
// signal handlers write to wake the wait.
#include "platform/eventloop.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/sys.h"

namespace tv::loop {

namespace detail {
std::atomic<uint32_t> g_attention{0};
int64_t g_poll_due = INT64_MAX;
}  // namespace detail

namespace {


// Epoll data of the two descriptors of the loop itself; watchers use their
// handle and generation, never 0 or 1 in the low word.
constexpr uint64_t kTimerTag = 0, kWakeTag = 1;
constexpr int64_t kWatcherPollNs = 10000000;  // watchers looked at inline every 10 ms

struct Watcher {
  int fd = -1;
  uint32_t events = 0;
  uint32_t gen = 0;
  WatchFn fn = nullptr;
  void* ctx = nullptr;
  bool live = false;
  bool always_ready = false;  // epoll refused it (a regular file)
  bool quiet = false;         // heard an error or hang-up: out of the set
  bool modified = false;      // modified during its own handler
};

struct TimerEntry {
  int64_t deadline;
  uint64_t handle;  // also the order of setting: ties fire in that order
  bool operator>(const TimerEntry& o) const {
    return deadline != o.deadline ? deadline > o.deadline : handle > o.handle;
  }
};
struct TimerRec {
  TimerFn fn;
  void* ctx;
};

struct Post {
  PostFn fn;
  void* arg;
};

struct Loop {
  bool ready = false;
  int ep = -1, tfd = -1, efd = -1;
  // Watchers by handle (index + 1); free slots are reused with a new generation.
  std::vector<Watcher> watchers;
  std::vector<int> free_watchers;
  int live_watchers = 0;
  int always_ready = 0;
  std::vector<TimerEntry> heap;  // min-heap through std::greater
  std::unordered_map<uint64_t, TimerRec> timers;
  uint64_t next_timer = 1;
  int64_t armed = kNever;  // the deadline the timerfd is set to
  std::mutex post_lock;
  std::vector<Post> posts;  // guarded by post_lock
  std::vector<Post> running;
  std::atomic<int> wake_pending{0};
  int64_t (*clock)() = nullptr;
  bool (*interrupt_test)() = nullptr;
  bool (*round_end)() = nullptr;
  LoopHost* host = nullptr;
  HookFn hooks[HOOK_COUNT] = {};
  bool in_round = false;
};
// Never destroyed: a worker thread whose foreign call ends while the
// process exits may still post to it.
Loop& g = *new Loop;

int64_t real_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint32_t to_epoll(uint32_t ev) {
  return (ev & EV_READ ? EPOLLIN | EPOLLRDHUP : 0u) | (ev & EV_WRITE ? EPOLLOUT : 0u) | (ev & EV_URGENT ? EPOLLPRI : 0u);
}

uint32_t from_epoll(uint32_t ev) {
  return (ev & EPOLLIN ? EV_READ : 0u) | (ev & EPOLLOUT ? EV_WRITE : 0u) | (ev & EPOLLERR ? EV_ERROR : 0u) |
         (ev & (EPOLLHUP | EPOLLRDHUP) ? EV_HANGUP : 0u) | (ev & EPOLLPRI ? EV_URGENT : 0u);
}

uint64_t tag_of(int handle, uint32_t gen) { return static_cast<uint64_t>(gen) << 32 | static_cast<uint32_t>(handle); }

// A watcher's handle: its slot (from 1) in the low 16 bits, the slot's
// generation above, so a stale handle names nothing once the slot is reused.
constexpr int kSlotBits = 16;
int handle_of(size_t slot, uint32_t gen) {
  return static_cast<int>((gen & 0x7FFF) << kSlotBits | static_cast<uint32_t>(slot + 1));
}

Watcher* watcher_of(int handle) {
  if (handle <= 0) return nullptr;
  size_t slot = (static_cast<uint32_t>(handle) & 0xFFFF) - 1;
  if (slot >= g.watchers.size()) return nullptr;
  Watcher& w = g.watchers[slot];
  return w.live && (w.gen & 0x7FFF) == static_cast<uint32_t>(handle) >> kSlotBits ? &w : nullptr;
}

// Drop cancelled timers from the top of the heap.
void heap_trim() {
  while (!g.heap.empty() && !g.timers.count(g.heap.front().handle)) {
    std::pop_heap(g.heap.begin(), g.heap.end(), std::greater<>());
    g.heap.pop_back();
  }
}

int64_t earliest_timer() {
  heap_trim();
  return g.heap.empty() ? kNever : g.heap.front().deadline;
}

// The inline poll's due time, on CLOCK_MONOTONIC_COARSE. Under a test
// clock any timer makes every poll look.
void poll_due_update() {
  int64_t due = kNever;
  int64_t t = earliest_timer();
  if (t != kNever) due = g.clock ? 0 : t;
  if (g.live_watchers) {
    int64_t w = detail::coarse_now() + kWatcherPollNs;
    due = std::min(due, w);
  }
  detail::g_poll_due = due;
}

// The timerfd follows the earliest timer (the real clock only).
void timerfd_arm() {
  if (!g.ready) return;
  int64_t t = g.clock ? kNever : earliest_timer();
  if (t == g.armed) return;
  struct itimerspec its {};
  if (t != kNever) {
    // A deadline of 0 would disarm: the earliest moment is 1 ns.
    int64_t at = t > 0 ? t : 1;
    its.it_value.tv_sec = static_cast<time_t>(at / 1000000000);
    its.it_value.tv_nsec = static_cast<long>(at % 1000000000);
  }
  if (sys().timerfd_settime(g.tfd, TFD_TIMER_ABSTIME, &its, nullptr) == 0) g.armed = t;
}

void fd_drain(int fd) {
  uint64_t v;
  while (sys().read(fd, &v, sizeof v) > 0) {
  }
}

// Fires the timers due now that were set before the round began.
bool run_timers(uint64_t set_before) {
  bool fired = false;
  int64_t now = now_ns();
  std::vector<TimerEntry> later;  // due, but set in this round
  for (;;) {
    heap_trim();
    if (g.heap.empty() || g.heap.front().deadline > now) break;
    TimerEntry e = g.heap.front();
    std::pop_heap(g.heap.begin(), g.heap.end(), std::greater<>());
    g.heap.pop_back();
    if (e.handle >= set_before) {
      later.push_back(e);
      continue;
    }
    auto it = g.timers.find(e.handle);
    TimerRec r = it->second;
    g.timers.erase(it);
    r.fn(r.ctx);
    fired = true;
  }
  for (const TimerEntry& e : later) {
    g.heap.push_back(e);
    std::push_heap(g.heap.begin(), g.heap.end(), std::greater<>());
  }
  return fired;
}

void run_watcher(int handle, uint32_t gen, uint32_t events) {
  Watcher* w = watcher_of(handle);
  if (!w || w->gen != gen || w->quiet) return;
  events &= w->events | EV_ERROR | EV_HANGUP;
  if (!events) return;
  w->modified = false;
  w->fn(w->fd, events, w->ctx);
  // The handler may have unwatched it, or watched another descriptor (the
  // table may have grown): look again.
  w = watcher_of(handle);
  if (!w || w->gen != gen || w->modified || !(events & (EV_ERROR | EV_HANGUP))) return;
  // An error or hang-up is heard once: level-triggered epoll would report
  // it at every round.
  w->quiet = true;
  if (!w->always_ready) sys().epoll_ctl(g.ep, EPOLL_CTL_DEL, w->fd, nullptr);
  else --g.always_ready;
}

void run_posts() {
  {
    std::lock_guard<std::mutex> lock(g.post_lock);
    g.running.swap(g.posts);
  }
  for (const Post& p : g.running) p.fn(p.arg);
  g.running.clear();
}

// One round: block for up to timeout_ms (-1: no limit), then serve what is
// ready. True when anything ran.
bool round(int timeout_ms) {
  detail::g_attention.store(0, std::memory_order_relaxed);
  if (!g.ready) return g.round_end && g.round_end();
  bool ran = false;
  uint64_t set_before = g.next_timer;
  if (g.always_ready) timeout_ms = 0;
  constexpr int kBatch = 64;
  struct epoll_event evs[kBatch];
  int n;
  if (g.host && timeout_ms != 0) {
    g.host->block(g.ep, timeout_ms);
    n = sys().epoll_wait(g.ep, evs, kBatch, 0);
  } else {
    n = sys().epoll_wait(g.ep, evs, kBatch, timeout_ms);
  }
  if (n < 0) n = 0;  // EINTR: a signal, whose handler woke us anyway
  g.in_round = true;
  bool timers_due = false, posts_due = false;
  for (int i = 0; i < n; ++i) {
    if (evs[i].data.u64 == kTimerTag) {
      fd_drain(g.tfd);
      g.armed = kNever;  // fired: arm again below
      timers_due = true;
    } else if (evs[i].data.u64 == kWakeTag) {
      // Drained first: a wake written between the two would otherwise be
      // read away with the mark cleared after it, and every later post
      // would take the mark as a wake already on its way.
      fd_drain(g.efd);
      g.wake_pending.store(0);
      posts_due = true;
    }
  }
  if (timers_due || !g.heap.empty()) ran |= run_timers(set_before);
  for (int i = 0; i < n; ++i) {
    uint64_t tag = evs[i].data.u64;
    if (tag == kTimerTag || tag == kWakeTag) continue;
    run_watcher(static_cast<int>(tag & 0xFFFFFFFF), static_cast<uint32_t>(tag >> 32), from_epoll(evs[i].events));
    ran = true;
  }
  if (g.always_ready) {
    for (size_t i = 0; i < g.watchers.size(); ++i) {
      Watcher& w = g.watchers[i];
      if (w.live && w.always_ready && !w.quiet) {
        run_watcher(handle_of(i, w.gen), w.gen, EV_READ | EV_WRITE);
        ran = true;
      }
    }
  }
  if (posts_due || !g.posts.empty()) {
    run_posts();
    ran = true;
  }
  g.in_round = false;
  timerfd_arm();
  poll_due_update();
  if (g.round_end) ran |= g.round_end();
  return ran;
}

// Milliseconds from now to a deadline for epoll_wait, rounded up (-1: none).
int timeout_to(int64_t deadline) {
  if (deadline == kNever) return -1;
  int64_t left = deadline - now_ns();
  if (left <= 0) return 0;
  int64_t ms = left / 1000000 + (left % 1000000 ? 1 : 0);
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

bool interrupted() { return g.interrupt_test && g.interrupt_test(); }

}  // namespace

namespace {
void wake_write();
}  // namespace

bool init() {
  if (g.ready) return true;
  g.ep = sys().epoll_create1(EPOLL_CLOEXEC);
  g.tfd = sys().timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  g.efd = sys().eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  struct epoll_event te {}, we {};
  te.events = EPOLLIN;
  te.data.u64 = kTimerTag;
  we.events = EPOLLIN;
  we.data.u64 = kWakeTag;
  if (g.ep < 0 || g.tfd < 0 || g.efd < 0 || sys().epoll_ctl(g.ep, EPOLL_CTL_ADD, g.tfd, &te) != 0 ||
      sys().epoll_ctl(g.ep, EPOLL_CTL_ADD, g.efd, &we) != 0) {
    shutdown();
    return false;
  }
  g.armed = kNever;
  g.ready = true;
  // A wake asked for while there was no loop (a signal handler's, another
  // thread's) left the merge flag set with nothing written: cleared, and a
  // post already queued is woken for, or the first wait would sleep on it.
  g.wake_pending.store(0);
  bool queued;
  {
    std::lock_guard<std::mutex> lock(g.post_lock);
    queued = !g.posts.empty();
  }
  if (queued) wake_write();
  return true;
}

void shutdown() {
  for (int* fd : {&g.ep, &g.tfd, &g.efd})
    if (*fd >= 0) {
      sys().close(*fd);
      *fd = -1;
    }
  g.ready = false;
  g.watchers.clear();
  g.free_watchers.clear();
  g.live_watchers = g.always_ready = 0;
  g.heap.clear();
  g.timers.clear();
  {
    std::lock_guard<std::mutex> lock(g.post_lock);
    g.posts.clear();
  }
  g.wake_pending.store(0);
  g.armed = kNever;
  detail::g_poll_due = kNever;
  detail::g_attention.store(0);
}

// ---------------------------------------------------------------- watchers

int watch(int fd, uint32_t events, WatchFn fn, void* ctx) {
  if (!g.ready || fd < 0 || !fn) return 0;
  size_t slot;
  if (!g.free_watchers.empty()) {
    slot = static_cast<size_t>(g.free_watchers.back());
    g.free_watchers.pop_back();
  } else {
    if (g.watchers.size() >= 0xFFFF) return 0;
    slot = g.watchers.size();
    g.watchers.emplace_back();
  }
  Watcher& w = g.watchers[slot];
  uint32_t gen = w.gen + 1;
  int handle = handle_of(slot, gen);
  w = Watcher{};
  w.fd = fd;
  w.events = events;
  w.gen = gen;
  w.fn = fn;
  w.ctx = ctx;
  struct epoll_event e {};
  e.events = to_epoll(events);
  e.data.u64 = tag_of(handle, gen);
  if (sys().epoll_ctl(g.ep, EPOLL_CTL_ADD, fd, &e) != 0) {
    if (errno != EPERM) {
      g.free_watchers.push_back(static_cast<int>(slot));
      return 0;
    }
    w.always_ready = true;
    ++g.always_ready;
  }
  w.live = true;
  ++g.live_watchers;
  w.modified = true;
  poll_due_update();
  return handle;
}

bool modify(int handle, uint32_t events) {
  Watcher* w = watcher_of(handle);
  if (!w) return false;
  w->modified = true;
  // The kernel already watches for these: no call.
  const bool same = !w->quiet && !w->always_ready && w->events == events;
  w->events = events;
  if (same) return true;
  if (w->always_ready) {
    if (w->quiet) ++g.always_ready;
    w->quiet = false;
    return true;
  }
  struct epoll_event e {};
  e.events = to_epoll(events);
  e.data.u64 = tag_of(handle, w->gen);
  bool ok = sys().epoll_ctl(g.ep, w->quiet ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, w->fd, &e) == 0;
  if (ok) w->quiet = false;
  return ok;
}

void unwatch(int handle) {
  Watcher* w = watcher_of(handle);
  if (!w) return;
  if (w->always_ready) {
    if (!w->quiet) --g.always_ready;
  } else if (!w->quiet) {
    sys().epoll_ctl(g.ep, EPOLL_CTL_DEL, w->fd, nullptr);
  }
  w->live = false;
  w->fn = nullptr;
  --g.live_watchers;
  g.free_watchers.push_back(static_cast<int>((static_cast<uint32_t>(handle) & 0xFFFF) - 1));
  poll_due_update();
}

// ---------------------------------------------------------------- timers

uint64_t timer_at(int64_t deadline_ns, TimerFn fn, void* ctx) {
  if (!fn) return 0;
  uint64_t h = g.next_timer++;
  g.timers.emplace(h, TimerRec{fn, ctx});
  g.heap.push_back(TimerEntry{deadline_ns, h});
  std::push_heap(g.heap.begin(), g.heap.end(), std::greater<>());
  if (!g.in_round) timerfd_arm();
  poll_due_update();
  return h;
}

bool timer_cancel(uint64_t handle) {
  if (!g.timers.erase(handle)) return false;
  // The heap entry goes when it reaches the top; a heap mostly of cancelled
  // entries is rebuilt.
  if (g.heap.size() > 64 && g.heap.size() > 2 * g.timers.size()) {
    std::vector<TimerEntry> keep;
    keep.reserve(g.timers.size());
    for (const TimerEntry& e : g.heap)
      if (g.timers.count(e.handle)) keep.push_back(e);
    g.heap.swap(keep);
    std::make_heap(g.heap.begin(), g.heap.end(), std::greater<>());
  }
  if (!g.in_round) timerfd_arm();
  poll_due_update();
  return true;
}

// ---------------------------------------------------------------- posts and wakes

namespace {
void wake_write() {
  if (g.wake_pending.exchange(1) != 0) return;  // wakes merge
  int saved = errno;
  uint64_t one = 1;
  if (g.efd >= 0) sys().write(g.efd, &one, sizeof one);
  errno = saved;
}
}  // namespace

bool post(PostFn fn, void* arg) {
  if (!g.ready || !fn) return false;
  {
    std::lock_guard<std::mutex> lock(g.post_lock);
    g.posts.push_back(Post{fn, arg});
  }
  detail::g_attention.store(1, std::memory_order_relaxed);
  wake_write();
  return true;
}

void wake_from_signal() {
  detail::g_attention.store(1, std::memory_order_relaxed);
  wake_write();
}

void attention() { detail::g_attention.store(1, std::memory_order_relaxed); }

// ---------------------------------------------------------------- waiting

Wait wait(int64_t deadline_ns) {
  if (interrupted()) return Wait::interrupt;
  int timeout = timeout_to(deadline_ns);
  // A test clock moves as the test makes it: with a deadline or a timer to
  // reach, the wait looks without blocking.
  if (g.clock && (deadline_ns != kNever || earliest_timer() != kNever)) timeout = 0;
  if (!g.ready && timeout != 0) {
    // No loop: nothing can wake a wait, so none blocks for ever.
    struct timespec ts {0, 1000000};
    nanosleep(&ts, nullptr);
  }
  round(timeout);
  if (interrupted()) return Wait::interrupt;
  if (deadline_ns != kNever && now_ns() >= deadline_ns) return Wait::deadline;
  return Wait::ready;
}

Wait sleep_until(int64_t deadline_ns) {
  for (;;) {
    Wait w = wait(deadline_ns);
    if (w != Wait::ready) return w;
  }
}

namespace detail {
bool poll_round() { return round(0); }
}  // namespace detail

void dispatch_ready() { round(0); }

int64_t now_ns() { return g.clock ? g.clock() : real_now(); }

void set_clock(int64_t (*clock)()) {
  g.clock = clock;
  g.armed = -1;  // arm again on the clock now in force
  timerfd_arm();
  poll_due_update();
}

int64_t deadline_after_ms(double ms) {
  int64_t now = now_ns();
  if (!(ms > 0)) return now;
  double ns = ms * 1e6;
  if (ns >= static_cast<double>(kNever - now)) return kNever;
  return now + static_cast<int64_t>(ns);
}

void set_interrupt_test(bool (*test)()) { g.interrupt_test = test; }
void set_round_end(bool (*fn)()) { g.round_end = fn; }

void set_host(LoopHost* host) { g.host = host; }
int epoll_fd() { return g.ep; }

void set_hook(Hook h, HookFn fn) {
  if (h >= 0 && h < HOOK_COUNT) g.hooks[h] = fn;
}

HookFn get_hook(Hook h) { return h >= 0 && h < HOOK_COUNT ? g.hooks[h] : nullptr; }

bool run_hook(Hook h) {
  if (h < 0 || h >= HOOK_COUNT || !g.hooks[h]) return false;
  g.hooks[h]();
  return true;
}

}  // namespace tv::loop
