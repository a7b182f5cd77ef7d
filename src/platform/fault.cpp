// The fault handlers and the per-thread jump buffers and alternate stacks.
// The system is called directly, not through the table of platform/sys.h:
// a failure a test asked of the table must not leave a handler without its
// stack.
#include "platform/fault.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace tv::platform {

namespace {

// SIGABRT last: only the thread's own abort() is a fault of the code it runs.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_old[kCount];

// Read by the handler: initial-exec TLS is safe to touch there.
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf* t_jump = nullptr;

int index_of(int sig) {
  for (int i = 0; i < kCount; ++i)
    if (kSignals[i] == sig) return i;
  return 0;
}

// The alternate stack of a thread, given back when the thread ends.
struct AltStack {
  void* base = nullptr;
  size_t size = 0;
  ~AltStack() {
    if (!base) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    stack_t cur{};
    // Only the stack this object installed is switched off.
    if (sigaltstack(nullptr, &cur) == 0 && cur.ss_sp == base) sigaltstack(&off, nullptr);
    munmap(base, size);
  }
};
thread_local AltStack t_alt;
alignas(64) char g_first_alt[64 * 1024];
thread_local bool t_prepared = false;

void pass_on(int sig, siginfo_t* si, void* uc) { signal_pass_on(g_old[index_of(sig)], sig, si, uc); }

FaultReport g_report = nullptr;

// An abort() raises the signal at its own thread (the sender is this
// process); one sent by another process is not the armed code's.
bool raised_here(int sig, const siginfo_t* si) {
  return sig != SIGABRT || (si->si_code == SI_TKILL && si->si_pid == getpid());
}

void on_fault(int sig, siginfo_t* si, void* uc) {
  sigjmp_buf* j = t_jump;
  if (j && raised_here(sig, si)) {
    t_jump = nullptr;
    siglongjmp(*j, sig);
  }
  // The interpreter's own abort() ends the process as it would have.
  if (sig == SIGABRT) {
    pass_on(sig, si, uc);
    return;
  }
  // A fault of the interpreter itself: the system error's report, unless
  // the settings pass it on.
  if (FaultReport report = g_report) report(sig, si, uc);
  pass_on(sig, si, uc);
}

}  // namespace

void fault_prepare() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sigemptyset(&sa.sa_mask);
    // Not deferred: a jump out of the handler leaves the signal unblocked
    // for the next fault.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    for (int i = 0; i < kCount; ++i) sigaction(kSignals[i], &sa, &g_old[i]);
  });
  // Threads started with every signal blocked take the faults of the code
  // they run: a blocked fault would end the process unseen. Once a thread:
  // this runs before every guarded call.
  if (t_prepared) return;
  t_prepared = true;
  sigset_t faults;
  sigemptyset(&faults);
  for (int sig : kSignals) sigaddset(&faults, sig);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
  if (t_alt.base) return;
  stack_t cur{};
  if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE)) return;  // the thread has one
  // The first thread (the interpreter's, at start-up) takes a stack of the
  // program's zeroed data: no mapping is made for it, and its pages are
  // touched only by a fault.
  static std::atomic<bool> first_taken{false};
  if (!first_taken.exchange(true)) {
    stack_t ss{};
    ss.ss_sp = g_first_alt;
    ss.ss_size = sizeof g_first_alt;
    if (sigaltstack(&ss, nullptr) == 0) return;
  }
  constexpr size_t kAltStack = 64 * 1024;
  void* p = mmap(nullptr, kAltStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = p;
  ss.ss_size = kAltStack;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(p, kAltStack);
    return;
  }
  t_alt.base = p;
  t_alt.size = kAltStack;
}

void fault_report_on(FaultReport fn) {
  g_report = fn;
  fault_prepare();
}

sigjmp_buf* fault_arm(sigjmp_buf* jb) {
  sigjmp_buf* old = t_jump;
  t_jump = jb;
  return old;
}

void signal_pass_on(const struct sigaction& old, int sig, siginfo_t* si, void* uc) {
  if (old.sa_flags & SA_SIGINFO) {
    if (old.sa_sigaction) {
      old.sa_sigaction(sig, si, uc);
      return;
    }
  } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
    old.sa_handler(sig);
    return;
  }
  // The default action: a fault happens again as the instruction is
  // retried; a signal sent by someone is sent again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  if (si->si_code <= 0) raise(sig);
}

}  // namespace tv::platform
