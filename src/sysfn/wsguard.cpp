// The table of workspace-change guards. Layers this build does not have
// (a windowed session manager, shared variables, OLE, external workspaces,
// a session namespace kept apart from the workspace, APL threads beside the
// root thread, compiled functions, calls that native code keeps open) can
// never hold their condition: their tests answer false.
#include "sysfn/wsguard.h"

#include "ws/compact.h"
#include "ws/mapped.h"

namespace tv {

namespace {

bool never(std::u16string*) { return false; }

// Mapped arrays that nothing reaches any more are collected first.
bool mapped_present(std::u16string*) {
  if (!g_mapped_count || !g_mapped_count()) return false;
  gc();
  return g_mapped_count() != 0;
}

struct Guard {
  WsGuardTest test;
  int msgno;
  const char* text;
};

Guard g_guards[WSG_SLOTS] = {
    {never, 434, "Windows are open"},
    {never, 446, "An external workspace is present"},
    {never, 435, "Variables are shared"},
    {never, 436, "Connection exists to an external object in session namespace"},
    {never, 437, "In session namespace"},
    {never, 438, "State indicator contains a session namespace"},
    {never, 439, "OLE clients are attached"},
    {never, 440, "Threads are running"},
    {mapped_present, 441, "Mapped files are present"},
    {never, 442, "# is referenced by session namespace"},
    {never, 443, "Session namespace is referenced by #"},
    {never, 463, "⎕DM references session namespace"},
    {never, 444, "Active calls to or from external functions or certain callbacks are present"},
    {never, 445, "There are pendent compiled functions"},
};

}  // namespace

int ws_guard_check(uint32_t mask, std::u16string* names) {
  if (names) names->clear();
  for (uint32_t s = 0; s < WSG_SLOTS; ++s) {
    if (mask & (1u << s)) continue;
    bool wants_names = s == WSG_SESSION_REFS || s == WSG_ROOT_REFS;
    if (g_guards[s].test(wants_names ? names : nullptr)) return g_guards[s].msgno;
  }
  return 0;
}

const char* ws_guard_text(int msgno) {
  for (const Guard& g : g_guards)
    if (g.msgno == msgno) return g.text;
  return "";
}

void ws_guard_set_test(uint32_t slot, WsGuardTest test) {
  if (slot < WSG_SLOTS) g_guards[slot].test = test ? test : never;
}

}  // namespace tv
