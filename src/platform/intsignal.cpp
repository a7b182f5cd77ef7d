#include "platform/intsignal.h"

#include <atomic>
#include <cerrno>

#include <signal.h>
#include <time.h>

namespace tv::platform {

void interrupt_signal_install(void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_NODEFER;  // no SA_RESTART: a blocking call returns at once
  sigaction(SIGINT, &sa, nullptr);
}

namespace {

// The timer's signal: a real-time one, so a burst is never merged with
// another subsystem's signal. It is chosen when the handler is first set:
// the first from SIGRTMIN + 2 that nobody handles yet, so a runtime that
// started before us in this process (a .NET program hosting the interpreter
// suspends and resumes its threads with real-time signals of its own) keeps
// its handlers, and one that starts later finds ours taken.
int g_timer_signo = 0;

int timer_signal() { return g_timer_signo; }

int pick_timer_signal() {
  for (int s = SIGRTMIN + 2; s <= SIGRTMAX - 2; ++s) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) != 0) continue;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) return s;
  }
  return 0;
}

timer_t g_timer;
bool g_timer_made = false;
bool g_timer_set = false;
// The generation of the timer set; a signal carrying another is stale.
std::atomic<int> g_generation{0};
std::atomic<void (*)()> g_fn{nullptr};

void on_timer_signal(int, siginfo_t* info, void*) {
  int saved = errno;
  void (*fn)() = g_fn.load();
  if (info && info->si_code == SI_TIMER && info->si_value.sival_int == g_generation.load() && fn) fn();
  errno = saved;
}

bool g_handler_set = false;

}  // namespace

bool interrupt_timer_start(int64_t ns, void (*fn)()) {
  if (!g_handler_set) {
    if (g_timer_signo == 0) g_timer_signo = pick_timer_signal();
    if (g_timer_signo == 0) return false;
    struct sigaction sa {};
    sa.sa_sigaction = on_timer_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    if (sigaction(timer_signal(), &sa, nullptr) != 0) return false;
    g_handler_set = true;
  }
  // A signal's value is fixed when its timer is made: each start makes one
  // carrying a new generation.
  if (g_timer_made) timer_delete(g_timer);
  g_timer_made = g_timer_set = false;
  int gen = g_generation.load() + 1;
  g_generation.store(gen);
  g_fn.store(fn);
  struct sigevent ev {};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = timer_signal();
  ev.sigev_value.sival_int = gen;
  if (timer_create(CLOCK_MONOTONIC, &ev, &g_timer) != 0) return false;
  g_timer_made = true;
  if (ns < 1) ns = 1;
  struct itimerspec its {};
  its.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  its.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  g_timer_set = timer_settime(g_timer, 0, &its, nullptr) == 0;
  return g_timer_set;
}

bool interrupt_timer_stop() {
  bool was = g_timer_set;
  g_generation.fetch_add(1);  // a signal already queued is stale
  if (g_timer_made) {
    struct itimerspec its {};
    timer_settime(g_timer, 0, &its, nullptr);
  }
  g_timer_set = false;
  return was;
}

}  // namespace tv::platform
