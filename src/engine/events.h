// Subsystem event hooks: the one table through which subsystems do their work
// at start-up, workspace load and save, the return to the prompt, leaving the
// interpreter and shut-down.
#pragma once
#include <cstdint>

namespace tv {

enum SubsystemEvent : int {
  EV_STARTUP = 0,
  EV_LEAVE = 1,
  EV_SHUTDOWN = 6,
  EV_WS_LOAD = 7,
  EV_WS_UPGRADED = 8,
  EV_WS_SAVE = 9,  // before the main workspace's image is written
  EV_WS_LOADED = 10,
  EV_PROMPT = 11,
  EV_AROUND_IO = 12,
  EV_STARTUP_STEP = 13,
};

using EventHook = void (*)(int type);
constexpr int EVENT_HOOK_COUNT = 22;

// Owners install their routine in their row of the table (rows 7, 12, 19 and
// 20 stay empty).
enum EventHookRow : int {
  HOOK_BUILD_ID = 0,
  HOOK_TRANSLATE = 1,
  HOOK_SHARED_VARS = 2,
  HOOK_COMPONENT_FILES = 3,
  HOOK_NATIVE_FILES = 4,
  HOOK_OUTPUT_STREAMS = 5,
  HOOK_WINDOW_MANAGER = 6,
  HOOK_EXTERNAL = 8,
  HOOK_THREADS = 9,
  HOOK_HOST = 10,
  HOOK_MAPPED = 11,
  HOOK_DEBUGGER = 13,
  HOOK_NET = 14,
  HOOK_OS_THREADS = 15,
  HOOK_TURNAROUND = 16,
  HOOK_WORKERS = 17,
  HOOK_SOCKETS = 18,
  HOOK_REMOTE = 21,
};
void event_hook_set(int row, EventHook hook);
EventHook event_hook_get(int row);

// Run every hook with the event type: in reverse order for leaving and
// shut-down, in table order otherwise. An error inside a hook does not stop
// the others; the first one is signalled after all have run.
void run_event_hooks(int type);

}  // namespace tv
