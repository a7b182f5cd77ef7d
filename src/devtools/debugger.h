// The Debugger's refresh requests: whoever changes what the Debugger and
// its tool windows show (a thread switched, a thread's tracer opened, the
// return to the immediate-execution prompt) asks for a refresh with the
// flags of what changed; the requests wait and are merged, so that a
// burst of them costs one refresh, made with the OR of their flags when
// the session's loop next serves the session (never at once, inside the
// caller). A session that has a Debugger installs the refresh it makes.
#pragma once

namespace tv {

// The flags of a refresh: the Threads window's list, the SI Stack
// window's stack; callers that changed threads ask for everything.
constexpr int kRefreshThreads = 1, kRefreshStack = 2, kRefreshAll = 7;

using DebuggerRefresh = void (*)(int flags);
// The session's refresh (nullptr: no Debugger; requests are dropped).
// Pending requests are forgotten.
void debugger_set_refresh(DebuggerRefresh fn);

// A refresh asked for: merged with the requests still pending.
void debugger_request_refresh(int flags);

// Called by the session's loop each time it serves the session (before
// it waits): the one refresh of the requests pending, if any. True when
// it made one.
bool debugger_serve();

}  // namespace tv
