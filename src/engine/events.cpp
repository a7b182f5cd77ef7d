#include "engine/events.h"

#include "base/error.h"
#include "ws/compact.h"

namespace tv {

static EventHook g_hooks[EVENT_HOOK_COUNT] = {};

void event_hook_set(int row, EventHook hook) {
  if (row >= 0 && row < EVENT_HOOK_COUNT) g_hooks[row] = hook;
}

EventHook event_hook_get(int row) {
  return row >= 0 && row < EVENT_HOOK_COUNT ? g_hooks[row] : nullptr;
}

namespace {
// Thrown by the one-shot error hook while a hook runs: the error comes back
// here before the error path cuts the SI back or reports anything.
struct HookError {
  int en;
};
[[noreturn]] void hook_error(int en) { throw HookError{en}; }
}  // namespace

void run_event_hooks(int type) {
  int first_error = 0;
  ErrorHook saved = error_hook_get();
  bool reverse = type == EV_LEAVE || type == EV_SHUTDOWN;
  for (int k = 0; k < EVENT_HOOK_COUNT; ++k) {
    int row = reverse ? EVENT_HOOK_COUNT - 1 - k : k;
    EventHook h = g_hooks[row];
    if (!h) continue;
    set_error_hook(hook_error);
    try {
      h(type);
    } catch (const HookError& e) {
      slots_release_all();
      if (!first_error) first_error = e.en;
    }
  }
  set_error_hook(saved);
  if (first_error) TV_SIGNAL(first_error, 0, "event", 97);
}

}  // namespace tv
