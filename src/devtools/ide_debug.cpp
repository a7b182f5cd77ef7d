// The remote development environment's debugger commands: tracer keys
// queued for a window, the state indicator and the thread list.
#include <cstdint>
#include <string>

#include "devtools/stacktext.h"
#include "engine/fnlines.h"
#include "devtools/ide_channel.h"
#include "net/ide_message.h"
#include "base/config.h"
#include "threads/aplthreads.h"
#include "threads/tstate.h"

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

namespace {

constexpr size_t kThreadElementBytes = 512;

// One thread's element of the thread list: its number, its state (the
// session's thread, a thread suspended at its prompt, "(no stack)" for one
// waiting at its prompt with nothing suspended, else what it waits for), Paused or Normal, and the tokens its ⎕TGET waits for, cut so that
// the element stays within 512 bytes.
std::string thread_element(const ThreadRow& r, int32_t session) {
  std::string state = r.tid == session       ? "Session"
                      : r.state != TS_PROMPT ? utf8_of(thread_state_text(r.state))
                      : devtools::si_frame_texts(r.tid, false, 1).empty() ? "(no stack)"
                                                                           : "Suspended";
  std::string head = "<ThreadDescription><name>Tid:" + std::to_string(r.tid) + "</name><state>" + state +
                     "</state><flags>" + ((r.flags & TF_PAUSED) ? "Paused" : "Normal") + "</flags><Treq>";
  const std::string tail = "</Treq></ThreadDescription>";
  std::string treq;
  for (int32_t k : r.treq) {
    std::string n = (treq.empty() ? "" : " ") + std::string(k < 0 ? "\xC2\xAF" : "") +
                    std::to_string(k < 0 ? -static_cast<int64_t>(k) : k);
    if (head.size() + treq.size() + n.size() + tail.size() > kThreadElementBytes) break;
    treq += n;
  }
  return head + treq + tail;
}

// Paused threads: the debugger's option (Threads\Flags bit value 2) holds
// every other thread that has a stack when an error suspends one, and when
// the session is switched to another thread.
// The session's thread and `spare` are left to run, as are threads that
// take no interrupts and threads with nothing on their stacks.
void pause_others(int32_t spare) {
  if (!(config_int("Threads\\Flags", 0) & 2)) return;
  for (const ThreadRow& r : thread_rows()) {
    if (r.tid == spare || (r.flags & (TF_SELECTED | TF_NO_INTERRUPTS))) {
      thread_pause(r.tid, false);
      continue;
    }
    if (!devtools::si_frame_texts(r.tid, false, 1).empty()) thread_pause(r.tid, true);
  }
}

}  // namespace

void cmd_get_threads(const Command&) {
  std::string list;
  const int32_t session = thread_session_tid();
  for (const ThreadRow& r : thread_rows()) list += thread_element(r, session);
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
  if (ok) pause_others(-1);
  send_field(ROW_SET_THREAD, "retn", ok ? "" : "Could not swith to thread.");
  if (ok) send_field(ROW_FOCUS_THREAD, "tid", std::to_string(tid.value));
}

void cmd_restart_threads(const Command&) {
  threads_unpause();
  threads_restart_suspended();
}

void cmd_unpause_threads(const Command&) { threads_unpause(); }

void debug_after_error() { pause_others(thread_current_tid()); }

}  // namespace tv::ide
