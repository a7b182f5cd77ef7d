// The remote development environment's debugger commands: tracer keys
// queued for a window, the state indicator and the thread list.
#include <cstdint>
#include <string>

#include "engine/fnlines.h"
#include "net/ide_channel.h"
#include "net/ide_message.h"
#include "threads/aplthreads.h"

namespace tv::ide {

namespace {

// The key of each debugger command.
int32_t debug_key(int row) {
  switch (row) {
    case 17: return -35;  // DebugBackward: BK
    case 18: return -34;  // DebugForward: FD
    case 19: return -7;   // DebugCutback: EP
    case 21: return -4;   // DebugRunLine: ER
    case 22: return -44;  // DebugStepInto: TC
    case 23: return -87;  // DebugContinue: RM
    case 24: return -43;  // DebugEdit: ED
    case 25: return -82;  // DebugContinueTrace: BH
    case 28: return -88;  // DebugClearTraceStopMonitor: CB
    default: return 0;
  }
}

std::string g_stack;  // the SI text being built

void si_line(const char32_t* text, uint32_t n) {
  g_stack += utf8_of(std::u32string_view(text, n).substr(0, 4096 / 4));
  g_stack += "\xC2\x85";  // NEL
}

}  // namespace

void cmd_debug_key(const Command& c) {
  int32_t key = debug_key(c.row);
  if (!key) return;
  Arg win{"win", true};
  get_args(c.text, &win, 1);
  queue_window_key(win.found ? static_cast<int32_t>(win.value) : -1, key);
}

void cmd_get_si_stack(const Command&) {
  g_stack.clear();
  struct Clear {
    ~Clear() { g_stack.clear(); }
  } clear;
  si_list_write(si_line);
  send_field(ROW_GET_SI_STACK, "stack", g_stack);
}

void cmd_get_threads(const Command&) {
  std::string list;
  int32_t session = thread_session_tid();
  for (int32_t tid : thread_tids()) {
    std::string name = tid == 0 ? "Tid:0" : "Tid:" + std::to_string(tid);
    list += "<ThreadDescription><name>" + name + "</name><state>" +
            (tid == session ? "Session" : thread_suspended(tid) ? "Suspended" : "Runnable") +
            "</state><flags>Normal</flags><Treq></Treq>" + "</ThreadDescription>";
  }
  send_field(ROW_GET_THREADS, "threads", list);
}

void cmd_set_thread(const Command& c) {
  Arg tid{"tid", true};
  if (!get_args(c.text, &tid, 1)) {
    send_field(ROW_SET_THREAD, "retn", "");
    return;
  }
  // The session's thread, or one suspended at its prompt: the session
  // reads for it from the next prompt on.
  bool ok = tid.value >= 0 && tid.value <= INT32_MAX && thread_session_switch(static_cast<int32_t>(tid.value)) >= 0;
  send_field(ROW_SET_THREAD, "retn", ok ? "" : "Could not swith to thread.");
  if (ok) send_field(ROW_FOCUS_THREAD, "tid", std::to_string(tid.value));
}

void cmd_restart_threads(const Command&) { threads_restart_suspended(); }

}  // namespace tv::ide
