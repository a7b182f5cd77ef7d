// Guarded file views: the SIGBUS and SIGSEGV handlers and their ranges.
// The system is called directly, not through the table of platform/sys.h:
// the handlers run here.
#include "platform/mapguard.h"

#include "platform/fault.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace tv::platform {

namespace {

// The ranges: chunks made as the table grows and never given back, so the
// handler may walk them whenever it runs.
struct Guard {
  std::atomic<uintptr_t> lo{0}, hi{0};
  std::atomic<uintptr_t> cut{0};  // the lowest page zeroed for a fault; 0 none
  std::atomic<bool> own{false};   // its faults are asked after by range
};
constexpr int kChunk = 1024, kChunks = 64;
std::atomic<Guard*> g_chunks[kChunks];
std::atomic<int> g_noted{0};
std::atomic<int> g_own_noted{0};  // own ranges with a fault not yet taken
void (*g_notify)() = nullptr;
uintptr_t g_page = 4096;
struct sigaction g_old_bus, g_old_segv;
bool g_installed = false;

Guard* guard_at(int i) {
  Guard* c = g_chunks[i / kChunk].load(std::memory_order_acquire);
  return c ? c + i % kChunk : nullptr;
}

// A fault that is not ours goes where it would have gone.
void pass_on(int sig, siginfo_t* si, void* uc) { signal_pass_on(sig == SIGBUS ? g_old_bus : g_old_segv, sig, si, uc); }

void on_fault(int sig, siginfo_t* si, void* uc) {
  if (si->si_code > 0) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(si->si_addr);
    for (int i = 0; i < kChunk * kChunks; ++i) {
      Guard* g = guard_at(i);
      if (!g) break;
      const uintptr_t lo = g->lo.load(std::memory_order_acquire), hi = g->hi.load(std::memory_order_acquire);
      if (!lo || a < lo || a >= hi) continue;
      const int saved = errno;
      const uintptr_t pg = a & ~(g_page - 1);
      void* p = mmap(reinterpret_cast<void*>(pg), hi - pg, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      errno = saved;
      if (p == MAP_FAILED) break;
      uintptr_t c = g->cut.load();
      while ((!c || pg < c) && !g->cut.compare_exchange_weak(c, pg)) {
      }
      if (g->own.load()) {
        if (!c) g_own_noted.fetch_add(1);
        return;
      }
      g_noted.store(1);
      if (g_notify) g_notify();
      return;
    }
  }
  pass_on(sig, si, uc);
}

}  // namespace

void mapguard_install(void (*notify)()) {
  if (notify) g_notify = notify;
  if (g_installed) return;
  g_installed = true;
  g_page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // The handler runs on a stack of its own: the fault may come from deep
  // inside a kernel with little stack left.
  constexpr size_t kAltStack = 64 * 1024;
  stack_t ss{};
  ss.ss_sp = mmap(nullptr, kAltStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ss.ss_size = kAltStack;
  bool alt = ss.ss_sp != MAP_FAILED && sigaltstack(&ss, nullptr) == 0;
  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_NODEFER | (alt ? SA_ONSTACK : 0);
  sigaction(SIGBUS, &sa, &g_old_bus);
  sigaction(SIGSEGV, &sa, &g_old_segv);
}

bool mapguard_add(void* at, uint64_t bytes, bool own) {
  const uintptr_t lo = reinterpret_cast<uintptr_t>(at);
  for (int i = 0; i < kChunk * kChunks; ++i) {
    Guard* g = guard_at(i);
    if (!g) {
      g_chunks[i / kChunk].store(new Guard[kChunk], std::memory_order_release);
      g = guard_at(i);
    }
    if (g->lo.load()) continue;
    g->cut.store(0);
    g->own.store(own);
    g->hi.store(lo + bytes, std::memory_order_release);
    g->lo.store(lo, std::memory_order_release);
    return true;
  }
  return false;
}

void mapguard_remove(void* at) {
  const uintptr_t lo = reinterpret_cast<uintptr_t>(at);
  for (int i = 0; i < kChunk * kChunks; ++i) {
    Guard* g = guard_at(i);
    if (!g) return;
    if (g->lo.load() != lo) continue;
    g->lo.store(0, std::memory_order_release);
    g->hi.store(0);
    if (g->cut.exchange(0) && g->own.load()) g_own_noted.fetch_sub(1);
    return;
  }
}

bool mapguard_take() {
  if (!g_noted.exchange(0)) return false;
  for (int i = 0; i < kChunk * kChunks; ++i) {
    Guard* g = guard_at(i);
    if (!g) break;
    if (g->own.load()) continue;
    const uintptr_t hi = g->hi.load();
    if (uintptr_t c = g->cut.exchange(0); c && c < hi)
      mprotect(reinterpret_cast<void*>(c), hi - c, PROT_NONE);
  }
  return true;
}

bool mapguard_take_range(void* at) {
  if (!g_own_noted.load(std::memory_order_relaxed)) return false;
  const uintptr_t lo = reinterpret_cast<uintptr_t>(at);
  for (int i = 0; i < kChunk * kChunks; ++i) {
    Guard* g = guard_at(i);
    if (!g) return false;
    if (g->lo.load() != lo || !g->own.load()) continue;
    const uintptr_t hi = g->hi.load(), c = g->cut.exchange(0);
    if (!c) return false;
    g_own_noted.fetch_sub(1);
    if (c < hi) mprotect(reinterpret_cast<void*>(c), hi - c, PROT_NONE);
    return true;
  }
  return false;
}

}  // namespace tv::platform
