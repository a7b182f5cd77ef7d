// Machine-stack contexts: switching back and forth keeps each side's locals,
// a context's stack is its own, and a freed context's stack is reused; a
// call made on the thread's own stack from a context runs there.
#include "platform/fiber.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tv::platform {
namespace {

struct PingPong {
  Fiber* main = nullptr;
  Fiber* self = nullptr;
  std::vector<int> log;
  char* stack_local = nullptr;
};

void counter(void* arg) {
  auto* p = static_cast<PingPong*>(arg);
  char here = 0;
  p->stack_local = &here;
  for (int i = 0;; ++i) {
    p->log.push_back(i);  // a local of this stack survives every switch
    fiber_switch(p->self, p->main);
  }
}

TEST(Fiber, SwitchesKeepEachSidesState) {
  PingPong p;
  p.main = fiber_main();
  p.self = fiber_new(counter, &p, 64 * 1024);
  ASSERT_NE(p.self, nullptr);
  int mine = 100;
  for (int k = 0; k < 5; ++k) {
    fiber_switch(p.main, p.self);
    ++mine;
  }
  EXPECT_EQ(p.log, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(mine, 105);
  // The context ran on its own stack, not on this one.
  char here = 0;
  const auto d = p.stack_local > &here ? p.stack_local - &here : &here - p.stack_local;
  EXPECT_GT(d, 64 * 1024);
  fiber_free(p.self);
}

TEST(Fiber, ManyContextsComeAndGo) {
  // More contexts than are kept spare, each run once and freed.
  for (int round = 0; round < 40; ++round) {
    PingPong p;
    p.main = fiber_main();
    p.self = fiber_new(counter, &p, 256 * 1024);
    ASSERT_NE(p.self, nullptr);
    fiber_switch(p.main, p.self);
    fiber_switch(p.main, p.self);
    EXPECT_EQ(p.log.size(), 2u);
    fiber_free(p.self);
  }
}

// The thread's own stack as the system gives it (what a runtime checks).
bool on_own_stack(const void* p, size_t* size = nullptr) {
  pthread_attr_t a;
  if (pthread_getattr_np(pthread_self(), &a) != 0) return false;
  void* lo = nullptr;
  size_t n = 0;
  pthread_attr_getstack(&a, &lo, &n);
  pthread_attr_destroy(&a);
  if (size) *size = n;
  auto at = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(lo);
  return at >= base && at < base + n;
}

struct Home {
  Fiber* main = nullptr;
  Fiber* self = nullptr;
  bool context_on_own = true, call_on_own = false, nested_on_own = false, after_switch_on_own = false;
  bool caught = false, done = false;
};

void calls_home(void* arg) {
  auto* h = static_cast<Home*>(arg);
  char here = 0;
  h->context_on_own = on_own_stack(&here);
  fiber_call_on_own_stack(
      [](void* a) {
        auto* h = static_cast<Home*>(a);
        char at = 0;
        h->call_on_own = on_own_stack(&at);
        // Already there: at once.
        fiber_call_on_own_stack(
            [](void* a) {
              char in = 0;
              static_cast<Home*>(a)->nested_on_own = on_own_stack(&in);
            },
            h);
        // The thread's own context runs meanwhile, and comes back here.
        fiber_switch(h->self, h->main);
        h->after_switch_on_own = on_own_stack(&at);
      },
      h);
  try {
    fiber_call_on_own_stack([](void*) { throw std::runtime_error("thrown on the own stack"); }, nullptr);
  } catch (const std::runtime_error&) {
    h->caught = true;
  }
  h->done = true;
  for (;;) fiber_switch(h->self, h->main);
}

TEST(Fiber, CallsOnTheOwnStack) {
  size_t size = 0;
  char mine = 0;
  ASSERT_TRUE(on_own_stack(&mine, &size));
  if (size < (6u << 20)) GTEST_SKIP() << "a stack of " << size << " bytes keeps no parts for such calls";
  Home h;
  h.main = fiber_main();
  h.self = fiber_new(calls_home, &h, 64 * 1024);
  ASSERT_NE(h.self, nullptr);
  fiber_switch(h.main, h.self);  // back from inside the call
  EXPECT_FALSE(h.context_on_own);
  EXPECT_TRUE(h.call_on_own);
  EXPECT_TRUE(h.nested_on_own);
  EXPECT_FALSE(h.done);
  fiber_switch(h.main, h.self);
  EXPECT_TRUE(h.after_switch_on_own);
  EXPECT_TRUE(h.caught);
  EXPECT_TRUE(h.done);
  // Made on the own stack itself: at once.
  bool direct = false;
  fiber_call_on_own_stack([](void* a) { *static_cast<bool*>(a) = true; }, &direct);
  EXPECT_TRUE(direct);
  fiber_free(h.self);
}

}  // namespace
}  // namespace tv::platform
