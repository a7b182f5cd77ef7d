#include "platform/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>

namespace tv::platform {

int signal_install(int sig, SignalFn fn) {
  struct sigaction sa {}, old{};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_NODEFER;
  if (sigaction(sig, &sa, &old) != 0) return -1;
  return old.sa_handler == SIG_IGN ? 0 : 1;
}

int fp_flags_take() {
  int f = std::fetestexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
  return f;
}

void fp_traps_enable(bool on) {
  if (on)
    feenableexcept(FE_INVALID | FE_DIVBYZERO);
  else
    fedisableexcept(FE_ALL_EXCEPT);
}

uint64_t clock_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

namespace {

int64_t clock_read(clockid_t id) {
  struct timespec ts;
  if (clock_gettime(id, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int64_t monotonic_ns() { return clock_read(CLOCK_MONOTONIC); }
int64_t thread_cpu_ns() { return clock_read(CLOCK_THREAD_CPUTIME_ID); }
int64_t process_cpu_ns() { return clock_read(CLOCK_PROCESS_CPUTIME_ID); }

namespace {

constexpr int64_t kQuickSpanNs = 50000;

struct QuickCpu {
  int64_t mono = -1;  // monotonic reading when the thread clock was last read
  int64_t cpu = 0;    // that thread clock reading
  int64_t ahead = 0;  // how far the last reading ran ahead of the thread clock
  int64_t last = 0;   // the last reading given
};
thread_local QuickCpu t_quick;

}  // namespace

int64_t thread_cpu_ns_quick() {
  QuickCpu& q = t_quick;
  int64_t m = monotonic_ns();
  int64_t d = m - q.mono;
  if (q.mono < 0 || d < 0 || d > kQuickSpanNs) {
    int64_t c = thread_cpu_ns();
    if (c == 0) return 0;
    q.ahead = q.last > c ? q.last - c : 0;
    q.mono = m;
    q.cpu = c;
    d = 0;
  }
  // Rises at least half as fast as the monotonic clock, and starts each span
  // at or above the last reading.
  int64_t owed = q.ahead - d / 2;
  q.last = q.cpu + d + (owed > 0 ? owed : 0);
  return q.last;
}

void sleep_ns(int64_t ns, bool (*stop)()) {
  int64_t end = monotonic_ns() + ns;
  for (;;) {
    if (stop && stop()) return;
    int64_t left = end - monotonic_ns();
    if (left <= 0) return;
    int64_t step = left < 20000000 ? left : 20000000;
    struct timespec ts{static_cast<time_t>(step / 1000000000), static_cast<long>(step % 1000000000)};
    nanosleep(&ts, nullptr);
  }
}

uint32_t user_id() { return static_cast<uint32_t>(getuid()); }

void kill_self() {
  raise(SIGKILL);
  _exit(137);
}

int run_in_child(int (*fn)(void*), void* arg) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(fn(arg) & 0x7F);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tv::platform
