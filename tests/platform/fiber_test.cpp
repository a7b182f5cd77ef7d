// Machine-stack contexts: switching back and forth keeps each side's locals,
// a context's stack is its own, and a freed context's stack is reused.
#include "platform/fiber.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tv::platform
