#include "session/interrupt.h"

#include "base/config.h"
#include "platform/intsignal.h"
#include "ws/arena.h"
#include "ws/util.h"

namespace tv {

namespace {

bool g_service = false;
bool g_timer_runs = false;
// What the first timer set aside, given back when the timers stop.
int g_saved_enable = 0;
InterruptCallback g_saved_callback = nullptr;

// From the timer's signal handler.
void on_timer() { raise_strong_interrupt(); }

}  // namespace

int interrupt_service_start() {
  platform::interrupt_signal_install(interrupt_signal);
  g_service = config_int("InterruptThread", 1) != 0;
  return g_service ? 1 : 0;
}

int interrupt_timer(int ms) {
  if (!g_service) return 0;
  if (ms > 0) {
    // Only the first of timers started one after another saves: a later
    // one would save what the first put in place.
    if (!g_timer_runs) {
      g_saved_enable = g_interrupts_enabled;
      g_saved_callback = interrupt_callback();
    }
    g_interrupts_enabled = 1;
    set_interrupt_callback(nullptr);
    g_timer_runs = true;
    return platform::interrupt_timer_start(static_cast<int64_t>(ms) * 1000000, on_timer) ? 1 : 0;
  }
  platform::interrupt_timer_stop();
  bool ran = g_timer_runs;
  if (ran) {
    g_interrupts_enabled = g_saved_enable;
    set_interrupt_callback(g_saved_callback);
    g_saved_callback = nullptr;
    g_timer_runs = false;
  }
  g_interrupt_pending = 0;
  g_strong_interrupt = 0;
  return ran ? 1 : 0;
}

std::u32string interrupt_tip_text(const std::u32string& caption) {
  constexpr size_t kLongest = 54, kKept = 51;
  std::u32string tip = caption.size() > kLongest ? U"..." + caption.substr(caption.size() - kKept) : caption;
  return tip + U" Settings";
}

}  // namespace tv
