#include "extern/hostwait.h"

#include "platform/eventloop.h"
#include "ws/arena.h"
#include "ws/util.h"

namespace tv {

FdWait wait_ready(int fd, uint32_t events, int64_t deadline_ns) {
  struct Watch {
    bool ready = false;
    int handle = 0;
    static void on(int, uint32_t, void* ctx) noexcept { static_cast<Watch*>(ctx)->ready = true; }
    ~Watch() {
      if (handle) loop::unwatch(handle);
    }
  } w;
  w.handle = loop::watch(fd, events, Watch::on, &w);
  if (!w.handle) return FdWait::ready;
  for (;;) {
    if (g_interrupt_pending) return g_strong_interrupt ? FdWait::strong : FdWait::weak;
    loop::Wait r = loop::wait(deadline_ns);
    if (w.ready) return FdWait::ready;
    // The interrupt words are read here too: the loop's own interrupt test
    // may not be set (the wake alone ends its wait).
    if (r == loop::Wait::interrupt || g_interrupt_pending) return g_strong_interrupt ? FdWait::strong : FdWait::weak;
    if (r == loop::Wait::deadline) return FdWait::deadline;
  }
}

bool interrupt_take() {
  bool strong = g_strong_interrupt != 0;
  g_strong_interrupt = 0;
  g_interrupt_pending = 0;
  return strong;
}

void interrupt_give_back(bool strong) {
  if (strong) g_strong_interrupt = 1;
  interrupt_note();
}

}  // namespace tv
