// Machine-stack contexts: ucontext for the switch, mmap for the stacks.
#include "platform/fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TV_FIBER_ASAN 1
#endif

#ifdef TV_FIBER_ASAN
extern "C" void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, size_t size);
extern "C" void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, size_t* size_old);
#endif

namespace tv::platform {

struct Fiber {
  ucontext_t ctx;
  FiberFn fn = nullptr;
  void* arg = nullptr;
  char* map = nullptr;  // guard page + stack
  size_t map_bytes = 0;
  const void* stack_bottom = nullptr;  // for the sanitizer
  size_t stack_size = 0;
};

namespace {

Fiber g_main;
bool g_main_ready = false;
// Stacks of freed contexts, kept for the next ones (a few).
std::vector<std::pair<char*, size_t>> g_spare;
constexpr size_t kSpareMax = 16;

#ifdef TV_FIBER_ASAN
thread_local void* t_fake_stack = nullptr;
Fiber* t_from = nullptr;
#endif

void finish_switch() {
#ifdef TV_FIBER_ASAN
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(t_fake_stack, &bottom, &size);
  if (t_from && !t_from->map) {
    t_from->stack_bottom = bottom;
    t_from->stack_size = size;
  }
#endif
}

void entry(unsigned hi, unsigned lo) {
  Fiber* f = reinterpret_cast<Fiber*>((static_cast<uintptr_t>(hi) << 32) | lo);
  finish_switch();
  f->fn(f->arg);
  // fn never returns; should it, nothing sensible can follow.
  _exit(70);
}

}  // namespace

Fiber* fiber_main() {
  if (!g_main_ready) {
    g_main_ready = true;
    getcontext(&g_main.ctx);
  }
  return &g_main;
}

Fiber* fiber_new(FiberFn fn, void* arg, size_t stack_bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  stack_bytes = (stack_bytes + page - 1) / page * page;
  const size_t total = stack_bytes + page;
  char* map = nullptr;
  for (size_t i = 0; i < g_spare.size(); ++i)
    if (g_spare[i].second == total) {
      map = g_spare[i].first;
      g_spare[i] = g_spare.back();
      g_spare.pop_back();
      break;
    }
  if (!map) {
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    map = static_cast<char*>(p);
    if (mprotect(map, page, PROT_NONE) != 0) {
      munmap(map, total);
      return nullptr;
    }
  }
  Fiber* f = new (std::nothrow) Fiber;
  if (!f) {
    munmap(map, total);
    return nullptr;
  }
  f->fn = fn;
  f->arg = arg;
  f->map = map;
  f->map_bytes = total;
  f->stack_bottom = map + page;
  f->stack_size = stack_bytes;
  getcontext(&f->ctx);
  f->ctx.uc_stack.ss_sp = map + page;
  f->ctx.uc_stack.ss_size = stack_bytes;
  f->ctx.uc_link = nullptr;
  const uintptr_t self = reinterpret_cast<uintptr_t>(f);
  makecontext(&f->ctx, reinterpret_cast<void (*)()>(entry), 2, static_cast<unsigned>(self >> 32),
              static_cast<unsigned>(self & 0xffffffffu));
  return f;
}

void fiber_switch(Fiber* from, Fiber* to) {
#ifdef TV_FIBER_ASAN
  t_from = from;
  __sanitizer_start_switch_fiber(&t_fake_stack, to->stack_bottom, to->stack_size);
#endif
  swapcontext(&from->ctx, &to->ctx);
  finish_switch();
}

void fiber_free(Fiber* f) {
  if (!f || f == &g_main) return;
  if (g_spare.size() < kSpareMax) {
    g_spare.emplace_back(f->map, f->map_bytes);
  } else {
    munmap(f->map, f->map_bytes);
  }
  delete f;
}

}  // namespace tv::platform
