// Machine-stack contexts: ucontext for the switch, mmap for the stacks.
#include "platform/fiber.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "platform/sys.h"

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
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
#endif

namespace tv::platform {

#if defined(__x86_64__)
// The switch: the callee-saved registers and the floating-point control
// words go on the stack left, the stack pointer into *save; the other
// stack's are taken back. A new context's stack is laid out as if it had
// switched away at the start of fiber_start, which calls r13(r12).
extern "C" void tv_fiber_swap(void** save, void* next);
extern "C" void tv_fiber_start();
asm(R"(
  .text
  .globl tv_fiber_swap
  .type tv_fiber_swap,@function
tv_fiber_swap:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size tv_fiber_swap,.-tv_fiber_swap
  .globl tv_fiber_start
  .type tv_fiber_start,@function
tv_fiber_start:
  movq %r12, %rdi
  callq *%r13
  ud2
  .size tv_fiber_start,.-tv_fiber_start
  .section .note.GNU-stack,"",@progbits
  .text
)");
#define TV_FIBER_ASM 1
#endif

struct Fiber {
#ifdef TV_FIBER_ASM
  void* sp = nullptr;
#else
  ucontext_t ctx;
#endif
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
Fiber* g_running = nullptr;  // the context running (null: none switched to yet)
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

[[noreturn]] void entry_of(Fiber* f) {
  finish_switch();
  f->fn(f->arg);
  // fn never returns; should it, nothing sensible can follow.
  _exit(70);
}

#ifdef TV_FIBER_ASM
extern "C" void tv_fiber_entry(void* f) { entry_of(static_cast<Fiber*>(f)); }
#else
void entry(unsigned hi, unsigned lo) {
  entry_of(reinterpret_cast<Fiber*>((static_cast<uintptr_t>(hi) << 32) | lo));
}
#endif

#ifndef TV_FIBER_ASM
// getcontext returns twice to its caller as the compiler sees it: kept in a
// function of its own, the caller's variables are not at risk.
[[gnu::noinline]] void context_get(ucontext_t* c) { getcontext(c); }
#endif

}  // namespace

namespace {
void own_stack_learn();
}  // namespace

Fiber* fiber_main() {
  if (!g_main_ready) {
    g_main_ready = true;
    own_stack_learn();  // the thread whose contexts there are
#ifndef TV_FIBER_ASM
    context_get(&g_main.ctx);
#endif
  }
  return &g_main;
}

namespace {

// A context that starts fn(arg) on the stack of `bytes` at `bottom`.
void lay_out(Fiber* f, FiberFn fn, void* arg, char* bottom, size_t bytes) {
  f->fn = fn;
  f->arg = arg;
  f->stack_bottom = bottom;
  f->stack_size = bytes;
#ifdef TV_FIBER_ASM
  // As tv_fiber_swap leaves a stack: control words, r15 r14 r13 r12 rbx
  // rbp, the return address (tv_fiber_start); 16-aligned after the return.
  uintptr_t top = (reinterpret_cast<uintptr_t>(bottom) + bytes - 64) & ~uintptr_t{15};
  auto* w = reinterpret_cast<uint64_t*>(top) - 8;
  w[0] = 0x1F80u | (uint64_t{0x037F} << 32);  // mxcsr, x87 control word
  w[1] = 0;                                     // r15
  w[2] = 0;                                     // r14
  w[3] = reinterpret_cast<uint64_t>(&tv_fiber_entry);  // r13
  w[4] = reinterpret_cast<uint64_t>(f);        // r12
  w[5] = 0;                                     // rbx
  w[6] = 0;                                     // rbp
  w[7] = reinterpret_cast<uint64_t>(&tv_fiber_start);
  f->sp = w;
#else
  context_get(&f->ctx);
  f->ctx.uc_stack.ss_sp = bottom;
  f->ctx.uc_stack.ss_size = bytes;
  f->ctx.uc_link = nullptr;
  const uintptr_t self = reinterpret_cast<uintptr_t>(f);
  makecontext(&f->ctx, reinterpret_cast<void (*)()>(entry), 2, static_cast<unsigned>(self >> 32),
              static_cast<unsigned>(self & 0xffffffffu));
#endif
}

}  // namespace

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
    void* p = sys().mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    map = static_cast<char*>(p);
    if (sys().mprotect(map, page, PROT_NONE) != 0) {
      sys().munmap(map, total);
      return nullptr;
    }
  }
#ifdef TV_FIBER_ASAN
  // A stack used before keeps the marks of the frames that were on it.
  __asan_unpoison_memory_region(map + page, total - page);
#endif
  Fiber* f = new (std::nothrow) Fiber;
  if (!f) {
    sys().munmap(map, total);
    return nullptr;
  }
  f->map = map;
  f->map_bytes = total;
  lay_out(f, fn, arg, map + page, stack_bytes);
  return f;
}

void fiber_switch(Fiber* from, Fiber* to) {
  g_running = to;
#ifdef TV_FIBER_ASAN
  t_from = from;
  __sanitizer_start_switch_fiber(&t_fake_stack, to->stack_bottom, to->stack_size);
#endif
#ifdef TV_FIBER_ASM
  tv_fiber_swap(&from->sp, to->sp);
#else
  swapcontext(&from->ctx, &to->ctx);
#endif
  finish_switch();
}

void fiber_free(Fiber* f) {
  if (!f || f == &g_main) return;
  if (g_spare.size() < kSpareMax) {
    g_spare.emplace_back(f->map, f->map_bytes);
  } else {
    sys().munmap(f->map, f->map_bytes);
  }
  delete f;
}

// ---- calls on the thread's own stack
//
// A managed runtime knows a thread by the stack the system gives it: it
// checks that a thread it attaches runs there, and scans a stopped thread's
// stack from its stack pointer up to that stack's end. Its code must
// therefore never run on a context's mapped stack. The parts kept for it
// lie at the own stack's low end, above the guard pages such a runtime puts
// there: a scan from inside one reads only the own stack (the other parts,
// the untouched middle and the thread's own frames), all of it mapped.

namespace {

constexpr size_t kOwnFloor = 256u << 10;     // the guard pages below stay clear
constexpr size_t kOwnPartBytes = 1u << 20;   // as an APL thread's stack
constexpr int kOwnParts = 3;
constexpr size_t kOwnRoom = 2u << 20;        // left above them for the thread's own frames

struct OwnStack {
  bool known = false;
  pthread_t thread{};        // whose contexts these are
  uintptr_t lo = 0, hi = 0;  // 0: none kept
  bool busy[kOwnParts] = {};
} g_own;

void own_stack_learn() {
  if (g_own.known) return;
  g_own.known = true;
  g_own.thread = pthread_self();
  pthread_attr_t a;
  if (pthread_getattr_np(pthread_self(), &a) != 0) return;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&a, &addr, &size) == 0 && size >= kOwnFloor + kOwnParts * kOwnPartBytes + kOwnRoom) {
    g_own.lo = reinterpret_cast<uintptr_t>(addr);
    g_own.hi = g_own.lo + size;
  }
  pthread_attr_destroy(&a);
}

}  // namespace

size_t fiber_stack_room() {
  own_stack_learn();
  char here;
  const auto sp = reinterpret_cast<uintptr_t>(&here);
  if (g_running && g_running->map) {
    const auto low = reinterpret_cast<uintptr_t>(g_running->stack_bottom);
    if (sp > low && sp <= low + g_running->stack_size) return sp - low;
  }
  if (g_own.lo && pthread_equal(g_own.thread, pthread_self()) && sp > g_own.lo && sp <= g_own.hi) {
    // Above the parts: the thread's own frames; in a part: that part.
    const uintptr_t parts = g_own.lo + kOwnFloor, frames = parts + kOwnParts * kOwnPartBytes;
    if (sp >= frames) return sp - frames;
    if (sp >= parts) return sp - (parts + (sp - parts) / kOwnPartBytes * kOwnPartBytes);
    return 0;
  }
  return SIZE_MAX;
}

namespace {

char* own_part(int k) { return reinterpret_cast<char*>(g_own.lo + kOwnFloor + static_cast<size_t>(k) * kOwnPartBytes); }

// The deepest the thread's own frames are now (its context is suspended).
uintptr_t own_frames_low() {
#ifdef TV_FIBER_ASM
  return reinterpret_cast<uintptr_t>(g_main.sp);
#else
  return g_own.lo + kOwnFloor + kOwnParts * kOwnPartBytes + kOwnRoom;
#endif
}

struct OwnCall {
  void (*fn)(void*);
  void* arg;
  Fiber* caller;  // whose call it is: the APL thread's context
  Fiber back;     // where the caller waits
  Fiber here;     // the call, on a part of the own stack
  std::exception_ptr error;
};

void own_entry(void* p) {
  auto* c = static_cast<OwnCall*>(p);
  // Still the caller's: a switch away from inside the call saves it there.
  g_running = c->caller;
  try {
    c->fn(c->arg);
  } catch (...) {
    c->error = std::current_exception();
  }
  fiber_switch(&c->here, &c->back);
}

}  // namespace

void fiber_call_on_own_stack(void (*fn)(void*), void* arg) {
  Fiber* caller = g_running;
  const auto at = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (!caller || caller == &g_main || !g_own.hi || (at >= g_own.lo && at < g_own.hi) ||
      !pthread_equal(pthread_self(), g_own.thread))
    return fn(arg);
  int k = 0;
  while (k < kOwnParts && g_own.busy[k]) ++k;
  if (k == kOwnParts || reinterpret_cast<uintptr_t>(own_part(kOwnParts)) + kOwnRoom / 2 > own_frames_low())
    return fn(arg);
  g_own.busy[k] = true;
  OwnCall c{fn, arg, caller, {}, {}, {}};
  lay_out(&c.here, own_entry, &c, own_part(k), kOwnPartBytes);
  c.back.stack_bottom = caller->stack_bottom;
  c.back.stack_size = caller->stack_size;
  fiber_switch(&c.back, &c.here);
  g_running = caller;
  g_own.busy[k] = false;
  if (c.error) std::rethrow_exception(c.error);
}

uintptr_t fiber_own_stack_floor() {
  if (!g_own.known) return 0;
  if (g_own.hi) return reinterpret_cast<uintptr_t>(own_part(0));
#ifdef TV_FIBER_ASM
  return reinterpret_cast<uintptr_t>(g_main.sp);
#else
  return 0;
#endif
}

}  // namespace tv::platform
