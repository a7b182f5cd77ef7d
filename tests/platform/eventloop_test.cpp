// The event loop with real pipes, threads and signals.
#include "platform/eventloop.h"
#include "platform/intsignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace tv::loop {
namespace {

// Drives the loop with real pipes, threads, timers and signals and checks how often, in what order
// and on which thread callbacks run. Tests on this fixture start after a successful init();
// afterwards the interrupt, clock and host hooks are cleared before shutdown(), and sys_reset()
// restores the system-call table. Callbacks get a bare pointer to a record that the test keeps
// alive, note what they saw in it, and run from inside wait(), sleep_until() or poll_pending().
// The set-up failures and the interrupt timer are tested without the fixture, since the former
// need init() to fail.
struct LoopTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(init()); }
  void TearDown() override {
    set_interrupt_test(nullptr);
    set_clock(nullptr);
    set_host(nullptr);
    shutdown();
    sys_reset();
  }
};

// An absolute deadline on the loop's own clock, so it follows a clock given to set_clock(). The
// widening comes before the multiplication: 5000 ms is 5,000,000,000 ns, more than a 32-bit int
// holds.
int64_t in_ms(int ms) { return now_ns() + int64_t{ms} * 1000000; }

// ---------------------------------------------------------------- watchers

struct PipeSeen {
  int calls = 0;
  uint32_t events = 0;
  int handle = 0;
  bool unwatch_self = false;
  bool read_it = true;
};

void on_pipe(int fd, uint32_t events, void* ctx) noexcept {
  auto* s = static_cast<PipeSeen*>(ctx);
  ++s->calls;
  // Gathered over all calls, so one check at the end sees any bit that was ever reported.
  s->events |= events;
  char b[16];
  // Takes up to 16 bytes, which empties the pipe in these tests; with read_it off the pipe stays
  // readable after the call.
  if (s->read_it && (events & EV_READ)) (void)!read(fd, b, sizeof b);
  // The handle is read from the record, so the test must store watch()'s result there before it
  // waits.
  if (s->unwatch_self) unwatch(s->handle);
}

TEST_F(LoopTest, PipeWatcherFiresOncePerReadiness) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  PipeSeen s;
  s.handle = watch(p[0], EV_READ, on_pipe, &s);
  ASSERT_GT(s.handle, 0);
  EXPECT_EQ(Wait::deadline, wait(in_ms(5)));  // nothing written: no call
  EXPECT_EQ(0, s.calls);
  ASSERT_EQ(1, write(p[1], "a", 1));
  wait(in_ms(1000));
  EXPECT_EQ(1, s.calls);
  EXPECT_EQ(EV_READ, s.events);
  wait(in_ms(5));  // read: not ready again
  EXPECT_EQ(1, s.calls);
  ASSERT_EQ(1, write(p[1], "b", 1));
  wait(in_ms(1000));
  EXPECT_EQ(2, s.calls);
  unwatch(s.handle);
  // The byte stays in the pipe unread: readiness alone must not reach a handler that was taken
  // off.
  ASSERT_EQ(1, write(p[1], "c", 1));
  wait(in_ms(5));
  EXPECT_EQ(2, s.calls);
  close(p[0]);
  close(p[1]);
}

TEST_F(LoopTest, UnwatchInsideItsOwnHandler) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  PipeSeen s;
  s.unwatch_self = true;
  s.read_it = false;  // still readable: an unwatched descriptor stays unheard
  s.handle = watch(p[0], EV_READ, on_pipe, &s);
  ASSERT_EQ(1, write(p[1], "a", 1));
  wait(in_ms(1000));
  // The byte is still unread here, so a second call would show up in this round.
  wait(in_ms(5));
  EXPECT_EQ(1, s.calls);
  // The handle names nothing any more, also after its slot is reused.
  PipeSeen t;
  int h2 = watch(p[0], EV_READ, on_pipe, &t);
  EXPECT_NE(h2, s.handle);
  EXPECT_FALSE(modify(s.handle, EV_READ));
  unwatch(s.handle);  // names nothing: h2 stays
  ASSERT_EQ(1, write(p[1], "b", 1));
  wait(in_ms(1000));
  EXPECT_EQ(1, t.calls);
  unwatch(h2);
  close(p[0]);
  close(p[1]);
}

TEST_F(LoopTest, HungUpPipeNeverSpins) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  PipeSeen s;
  s.handle = watch(p[0], EV_READ, on_pipe, &s);
  close(p[1]);
  wait(in_ms(1000));
  EXPECT_EQ(1, s.calls);
  // Only EV_READ was asked for; the hang-up is reported unasked once the last write end is closed.
  EXPECT_TRUE(s.events & EV_HANGUP);
  // The hang-up was heard: later rounds block until their deadline.
  int64_t t0 = now_ns();
  EXPECT_EQ(Wait::deadline, sleep_until(in_ms(30)));
  // One millisecond less than the sleep, so that a slightly early wake still passes.
  EXPECT_GE(now_ns() - t0, 29000000);
  EXPECT_EQ(1, s.calls);
  // Modified, it hears the state again once.
  EXPECT_TRUE(modify(s.handle, EV_READ));
  wait(in_ms(1000));
  EXPECT_EQ(2, s.calls);
  unwatch(s.handle);
  close(p[0]);
}

TEST_F(LoopTest, RegularFileIsAlwaysReadyAndClosedDescriptorIsRefused) {
  char name[] = "/tmp/evloopXXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // The name goes at once while the open descriptor keeps the file alive, so nothing is left
  // behind if a check fails.
  unlink(name);
  PipeSeen s;
  s.read_it = false;
  s.handle = watch(fd, EV_READ, on_pipe, &s);
  ASSERT_GT(s.handle, 0);
  int64_t t0 = now_ns();
  // epoll refuses regular files with EPERM, so this readiness has to come from the loop itself. No
  // timer or post is pending: a loop that missed it would block here for good.
  wait(kNever);  // does not block
  EXPECT_LT(now_ns() - t0, 500000000);
  EXPECT_EQ(1, s.calls);
  unwatch(s.handle);
  close(fd);
  // The number was closed just above and names no descriptor now; 0 is the answer for a refused
  // watch.
  EXPECT_EQ(0, watch(fd, EV_READ, on_pipe, &s));
}

// ---------------------------------------------------------------- timers

struct Fired {
  std::vector<int> order;
};
struct TimerArg {
  Fired* f;
  int id;
};
void on_timer(void* ctx) noexcept {
  auto* a = static_cast<TimerArg*>(ctx);
  a->f->order.push_back(a->id);
}

TEST_F(LoopTest, ThousandTimersFireInDeadlineOrderAndCancelledNever) {
  constexpr int kN = 1000;
  Fired f;
  // Sized once before any timer is set: the timers hold addresses of its elements, so it must not
  // grow.
  std::vector<TimerArg> args(kN);
  std::vector<int> ids(kN);
  std::iota(ids.begin(), ids.end(), 0);
  // A fixed seed keeps the shuffle repeatable. Timers are set in an order unrelated to their
  // deadlines, so the firing order can't come from the order of setting.
  std::mt19937 rng(7);
  std::shuffle(ids.begin(), ids.end(), rng);
  int64_t base = now_ns() + 2000000;
  std::vector<uint64_t> handles(kN);
  for (int id : ids) {
    args[static_cast<size_t>(id)] = {&f, id};
    // 20 µs apart: many share a round.
    handles[static_cast<size_t>(id)] = timer_at(base + int64_t{id} * 20000, on_timer, &args[static_cast<size_t>(id)]);
  }
  // Cancels ids 3, 100, 197 and so on up to 973, eleven in all, which leaves 989 to fire.
  for (int id = 3; id < kN; id += 97) EXPECT_TRUE(timer_cancel(handles[static_cast<size_t>(id)]));
  // A second cancel of the same handle finds nothing.
  EXPECT_FALSE(timer_cancel(handles[3]));
  // The last timer is due 19.98 ms after base; this waits until 25 ms after it.
  sleep_until(base + kN * 20000 + 5000000);
  std::vector<int> want;
  for (int id = 0; id < kN; ++id)
    if (id < 3 || (id - 3) % 97) want.push_back(id);
  EXPECT_EQ(want, f.order);
  EXPECT_FALSE(timer_cancel(handles[0]));  // fired
}

struct Rearm {
  int fired = 0;
  int rounds_seen = 0;
};
void on_rearm(void* ctx) noexcept {
  auto* r = static_cast<Rearm*>(ctx);
  if (++r->fired == 1) timer_at(0, on_rearm, r);  // due at once, but next round
}

TEST_F(LoopTest, TimerSetInHandlerFiresInALaterRound) {
  Rearm r;
  timer_at(0, on_rearm, &r);
  // One wait runs one round. Were the timer set by the handler taken up in the same round, fired
  // would already be 2, and a handler that kept setting due timers could hold the loop for ever.
  wait(in_ms(1000));
  EXPECT_EQ(1, r.fired);
  wait(in_ms(1000));
  EXPECT_EQ(2, r.fired);
}

std::atomic<int64_t> g_fake{1000000000};
// fetch_add gives the old value, so the step is added again to return the new one. Time moves only
// when it is read: three seconds of this clock take about 30,000 readings.
int64_t fake_clock() { return g_fake.fetch_add(100000) + 100000; }  // 0.1 ms a reading

TEST_F(LoopTest, SleepUntilUnderTheTestClock) {
  set_clock(fake_clock);
  int64_t deadline = now_ns() + 3000000000;  // three seconds of the test clock
  Fired f;
  TimerArg a{&f, 1};
  timer_at(now_ns() + 2000000000, on_timer, &a);
  // Read straight from the steady clock, because now_ns() answers with the fake one here.
  int64_t real0 = std::chrono::steady_clock::now().time_since_epoch().count();
  EXPECT_EQ(Wait::deadline, sleep_until(deadline));
  EXPECT_GE(now_ns(), deadline);
  // The margin is ten readings of the fake clock, and these two checks use up two of them.
  EXPECT_LT(now_ns(), deadline + 1000000);  // at the deadline, not long after
  EXPECT_EQ(std::vector<int>{1}, f.order);
  int64_t real = std::chrono::steady_clock::now().time_since_epoch().count() - real0;
  // Less than the three seconds asked for: a loop that slept them in real time would fail here.
  EXPECT_LT(real, 2000000000);
}

TEST_F(LoopTest, DeadlinesPastTheClocksRange) {
  Fired f;
  TimerArg a{&f, 1};
  // Almost at the end of the range: working out the time left must not overflow and make this
  // timer look due.
  timer_at(kNever - 5, on_timer, &a);
  EXPECT_EQ(kNever, deadline_after_ms(1e300));
  // 9.3e12 ms is 9.3e18 ns, just past the 9.22e18 an int64_t holds, so it must saturate as the
  // huge value above does.
  EXPECT_EQ(kNever, deadline_after_ms(9.3e12));
  EXPECT_EQ(Wait::deadline, wait(deadline_after_ms(2)));
  EXPECT_TRUE(f.order.empty());
}

// ---------------------------------------------------------------- posts and signals

constexpr int kThreads = 8, kPosts = 10000;
struct PostRecord {
  int thread, seq;
};
// Sequence numbers in the order they ran, one list per posting thread. There is no lock, since the
// lists are only touched on the loop's thread; g_off_thread counts calls that break this.
std::vector<std::vector<int>> g_seen;
pthread_t g_main;
std::atomic<int> g_off_thread{0};
std::atomic<int> g_ran{0};

void on_post(void* arg) noexcept {
  auto* r = static_cast<PostRecord*>(arg);
  if (!pthread_equal(pthread_self(), g_main)) ++g_off_thread;
  g_seen[static_cast<size_t>(r->thread)].push_back(r->seq);
  ++g_ran;
}

TEST_F(LoopTest, PostsFromEightThreadsRunOnceInOrderOnTheLoopThread) {
  g_main = pthread_self();
  g_seen.assign(kThreads, {});
  g_ran = 0;
  // Allocated in full before the threads start, as posts carry pointers into it. Thread t writes
  // only its own part, from t * 10000 to t * 10000 + 9999.
  std::vector<PostRecord> recs(static_cast<size_t>(kThreads) * kPosts);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        PostRecord& r = recs[static_cast<size_t>(t) * kPosts + static_cast<size_t>(i)];
        // Filled before the post, which hands the record over to the loop's thread.
        r = {t, i};
        post(on_post, &r);
      }
    });
  // A limit of five seconds turns a lost post into a failed count instead of a hang.
  int64_t give_up = in_ms(5000);
  while (g_ran < kThreads * kPosts && now_ns() < give_up) wait(give_up);
  for (auto& t : ts) t.join();
  // One more round after the joins: a post that ran twice would push the count past 80,000.
  wait(in_ms(1));
  EXPECT_EQ(kThreads * kPosts, g_ran.load());
  EXPECT_EQ(0, g_off_thread.load());
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> want(kPosts);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(want, g_seen[static_cast<size_t>(t)]) << "thread " << t;
  }
}

void on_nothing(void*) noexcept {}

TEST_F(LoopTest, PostEndsAnEndlessWait) {
  std::thread t([] {
    // Gives the main thread time to block first, so that the post has to wake a sleeping loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    post(on_nothing, nullptr);
  });
  EXPECT_EQ(Wait::ready, wait(kNever));
  t.join();
}

// A wake asked for while the loop was down (a signal handler's, another
// thread's) is not owed to the next loop: its first post still wakes a wait.
TEST_F(LoopTest, AWakeWhileDownDoesNotSwallowTheNextLoopsFirstPost) {
  // The fixture has already brought the loop up, so it is taken down here first.
  shutdown();
  wake_from_signal();
  ASSERT_TRUE(init());
  std::thread t([] { post(on_nothing, nullptr); });
  // The deadline makes a swallowed wake show as Wait::deadline rather than as a hang.
  EXPECT_EQ(Wait::ready, wait(in_ms(5000)));
  t.join();
}

volatile sig_atomic_t g_sigint = 0;
// The flag is set before the wake, so the woken loop finds it when it asks sigint_seen().
void on_sigint(int) {
  g_sigint = 1;
  wake_from_signal();
}
bool sigint_seen() { return g_sigint != 0; }

TEST_F(LoopTest, SignalEndsAnEndlessWait) {
  struct sigaction sa {}, old {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old);
  g_sigint = 0;
  // The loop learns of the signal only through this function; the wake by itself merely ends the
  // blocking.
  set_interrupt_test(sigint_seen);
  std::thread t([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    raise(SIGINT);  // delivered to this helper thread: the handler wakes the loop
  });
  EXPECT_EQ(Wait::interrupt, wait(kNever));
  t.join();
  // A burst: every wait ends at once while the word stays set.
  for (int i = 0; i < 50; ++i) raise(SIGINT);
  EXPECT_EQ(Wait::interrupt, sleep_until(kNever));
  sigaction(SIGINT, &old, nullptr);
}

// Stands in for a program with its own main loop. The epoll descriptor can itself be polled and
// turns readable when something registered in it is ready; dispatch_ready() then runs the
// handlers. On a timeout or an interrupted poll it simply returns to the loop.
struct FakeHost : LoopHost {
  int blocks = 0;
  void block(int epfd, int timeout_ms) override {
    ++blocks;
    struct pollfd p {epfd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) > 0) dispatch_ready();
  }
};

TEST_F(LoopTest, HostCarriesTheWait) {
  FakeHost host;
  set_host(&host);
  int p[2];
  ASSERT_EQ(0, pipe(p));
  PipeSeen s;
  s.handle = watch(p[0], EV_READ, on_pipe, &s);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (void)!write(p[1], "x", 1);
  });
  while (s.calls == 0) wait(in_ms(2000));
  t.join();
  EXPECT_EQ(1, s.calls);
  EXPECT_GE(host.blocks, 1);
  Fired f;
  TimerArg a{&f, 9};
  // Timers must fire under a host too: this one falls due within the 20 ms sleep.
  timer_at(in_ms(5), on_timer, &a);
  sleep_until(in_ms(20));
  EXPECT_EQ(std::vector<int>{9}, f.order);
  unwatch(s.handle);
  close(p[0]);
  close(p[1]);
}

// ---------------------------------------------------------------- the inline poll

TEST_F(LoopTest, PollPendingRunsOnlyWhatIsDue) {
  EXPECT_FALSE(poll_pending());
  Fired f;
  TimerArg a{&f, 1};
  timer_at(now_ns() + 20000000, on_timer, &a);
  EXPECT_FALSE(poll_pending());  // not yet due
  // The timer falls due while no round runs, so only the poll that follows can fire it.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_TRUE(poll_pending());
  EXPECT_EQ(std::vector<int>{1}, f.order);
  EXPECT_FALSE(poll_pending());
  g_ran = 0;
  g_seen.assign(1, {});
  g_main = pthread_self();
  // Static, so that the lambda without captures can name it.
  static PostRecord r{0, 5};
  // Joined before the poll, so the post is certainly queued by then; poll_pending() is not
  // expected to wait for one.
  std::thread([] { post(on_post, &r); }).join();
  EXPECT_TRUE(poll_pending());
  EXPECT_EQ(1, g_ran.load());
}

// ---------------------------------------------------------------- failing system calls

TEST(LoopFailures, EverySetUpCallMayFail) {
  // Each of the five calls of the set-up fails in turn: init answers false,
  // no descriptor stays open, and waits return without blocking.
  for (int step = 0; step < 5; ++step) {
    shutdown();
    sys_reset();
    // open() gives the lowest free number. Getting the same number again after the failed init()
    // shows that nothing was left open.
    int before = open("/dev/null", O_RDONLY);
    close(before);
    Sys& s = sys();
    switch (step) {
      case 0: s.epoll_create1 = [](int) { errno = EMFILE; return -1; }; break;
      case 1: s.timerfd_create = [](int, int) { errno = EMFILE; return -1; }; break;
      case 2: s.eventfd = [](unsigned, int) { errno = EMFILE; return -1; }; break;
      case 3:
      case 4: {
        static int calls;
        // The replacement fails when the counter reaches 1. From 0 that is the first call; from -1
        // the first call brings it to 0 and passes, and the second fails. It is static because a
        // lambda with captures would not convert to a function pointer.
        calls = step == 3 ? 0 : -1;  // the first or the second registration
        s.epoll_ctl = [](int ep, int op, int fd, struct epoll_event* e) {
          if (++calls == 1) {
            errno = ENOMEM;
            return -1;
          }
          return ::epoll_ctl(ep, op, fd, e);
        };
        break;
      }
    }
    EXPECT_FALSE(init()) << "step " << step;
    int after = open("/dev/null", O_RDONLY);
    EXPECT_EQ(before, after) << "step " << step;
    close(after);
    EXPECT_EQ(Wait::deadline, wait(now_ns() + 1000000));
    EXPECT_FALSE(post(on_nothing, nullptr));
    sys_reset();
  }
  // With the real calls restored the set-up works, so the failures left nothing behind that blocks
  // it.
  EXPECT_TRUE(init());
  shutdown();
}

}  // namespace
}  // namespace tv::loop

// The interrupt timer takes a real-time signal nobody handles yet: a runtime
// that started before it in the process (a .NET program hosting the
// interpreter suspends its threads with such signals) keeps its handler.
namespace {
std::atomic<int> g_timer_fired{0};
std::atomic<int> g_other_runtime_hits{0};
void other_runtime_handler(int, siginfo_t*, void*) { g_other_runtime_hits++; }
}  // namespace

TEST(InterruptTimer, LeavesTheSignalOfAnotherRuntimeAlone) {
  struct sigaction mine {}, old {};
  mine.sa_sigaction = other_runtime_handler;
  mine.sa_flags = SA_SIGINFO;
  sigemptyset(&mine.sa_mask);
  // The handler is in place before the timer starts, as the timer has to see that this signal is
  // in use.
  ASSERT_EQ(sigaction(SIGRTMIN + 2, &mine, &old), 0);
  ASSERT_TRUE(tv::platform::interrupt_timer_start(1'000'000, [] { g_timer_fired++; }));
  // Up to a thousand naps of about a millisecond. A signal may cut a nap short, which only brings
  // the next check forward.
  for (int i = 0; i < 1000 && g_timer_fired.load() == 0; ++i) usleep(1000);
  EXPECT_EQ(g_timer_fired.load(), 1);
  EXPECT_EQ(g_other_runtime_hits.load(), 0);
  struct sigaction now {};
  // With no new action given, this only reads the current one.
  sigaction(SIGRTMIN + 2, nullptr, &now);
  EXPECT_EQ(now.sa_sigaction, &other_runtime_handler);
  tv::platform::interrupt_timer_stop();
  sigaction(SIGRTMIN + 2, &old, nullptr);
}
