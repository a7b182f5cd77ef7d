#include "platform/process.h"

#include <signal.h>
#include <time.h>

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

}  // namespace tv::platform
