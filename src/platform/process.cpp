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
