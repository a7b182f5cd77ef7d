// The Debugger's refresh requests, merged until the session's loop serves
// them (debugger.h).
#include "devtools/debugger.h"

namespace tv {

namespace {
DebuggerRefresh g_debugger_refresh = nullptr;
bool g_debugger_pending = false;  // (a request of flags 0 still asks for a refresh)
int g_debugger_flags = 0;
}  // namespace

void debugger_set_refresh(DebuggerRefresh fn) {
  g_debugger_refresh = fn;
  g_debugger_pending = false;
  g_debugger_flags = 0;
}

void debugger_request_refresh(int flags) {
  if (!g_debugger_refresh) return;
  g_debugger_pending = true;
  g_debugger_flags |= flags;
}

bool debugger_serve() {
  if (!g_debugger_pending || !g_debugger_refresh) return false;
  // Taken before the refresh runs: a request made by the refresh itself
  // waits for the next round instead of being lost or served twice.
  int flags = g_debugger_flags;
  g_debugger_pending = false;
  g_debugger_flags = 0;
  g_debugger_refresh(flags);
  return true;
}

}  // namespace tv
