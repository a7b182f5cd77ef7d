// The table of workspace-change guards. Layers this build does not have
// (a windowed session manager, shared variables, OLE, external workspaces,
// a session namespace kept apart from the workspace, APL threads beside the
// root thread, compiled functions, calls that native code keeps open) can
// never hold their condition: their tests answer false.
#include "sysfn/wsguard.h"

#include <array>
#include <vector>

#include "engine/ns.h"
#include "struct/assign.h"
#include "ws/compact.h"
#include "ws/mapped.h"
#include "ws/pocket.h"
#include "ws/symtab.h"

namespace tv {

namespace {

bool never(std::u16string*) { return false; }

// Mapped arrays that nothing reaches any more are collected first.
bool mapped_present(std::u16string*) {
  if (!g_mapped_count || !g_mapped_count()) return false;
  gc();
  return g_mapped_count() != 0;
}

// Whether a value is, or holds, a reference to a space outside `se`.
bool refers_outside(Ref v, Ref se, int depth) {
  if (is_ns_ref(v)) {
    Ref n = ns_of_ref(v);
    return n && !ns_is_within(n, se);
  }
  if (depth >= 64 || !is_pocket_ref(v) || tw_kind(type_word(v)) != KIND_NESTED) return false;
  // A nested array's items (its prototype too, when it is empty).
  for (uint32_t i = 0, n = pocket_count(v); i < (n ? n : 1); ++i)
    if (refers_outside(W(pocket_data(v), i), se, depth + 1)) return true;
  return false;
}

constexpr uint32_t kNamesListed = 1024;

// A variable of ⎕SE, or of a space ⎕SE holds as its own child, refers to a
// space outside ⎕SE (the root or one within it): the change would leave it
// referring to nothing. Each such name goes to *names as its path, one a line
// (the first 1024).
bool session_refers_into_root(std::u16string* names) {
  if (!ns_session()) return false;
  si_push_space_frame();
  // Nothing below allocates: the spaces stay where they lie.
  Ref se = ns_session();
  std::vector<Ref> spaces{se};
  std::vector<std::u16string> paths{u"⎕SE"};  // as the names reach each space
  bool found = false;
  uint32_t listed = 0;
  for (size_t i = 0; i < spaces.size() && !(found && !names); ++i) {
    ns_switch(spaces[i]);
    for (Ref sym = symtab_next(0); sym; sym = symtab_next(sym)) {
      uint32_t cls = symbol_class(sym);
      if (cls != NC_VARIABLE && cls != NC_NSREF) continue;
      Ref v = W(sym, 5);
      if (cls == NC_NSREF && is_ns_ref(v) && ns_parent(ns_of_ref(v)) == spaces[i]) {
        spaces.push_back(ns_of_ref(v));
        paths.push_back(paths[i] + u"." + symbol_text(sym));
        continue;
      }
      if (!refers_outside(v, se, 0)) continue;
      found = true;
      if (!names) break;
      if (listed++ < kNamesListed) *names += paths[i] + u"." + symbol_text(sym) + u"\n";
    }
  }
  si_pop_space_frame();
  return found;
}

struct Guard {
  WsGuardTest test;
  int msgno;
  const char* text;
};

constexpr std::array<Guard, WSG_SLOTS> kGuards = {{
    {never, 434, "Windows are open"},
    {never, 446, "An external workspace is present"},
    {never, 435, "Variables are shared"},
    {never, 436, "Connection exists to an external object in session namespace"},
    {never, 437, "In session namespace"},
    {never, 438, "State indicator contains a session namespace"},
    {never, 439, "OLE clients are attached"},
    {never, 440, "Threads are running"},
    {mapped_present, 441, "Mapped files are present"},
    {session_refers_into_root, 442, "# is referenced by session namespace"},
    {never, 443, "Session namespace is referenced by #"},
    {never, 463, "⎕DM references session namespace"},
    {never, 444, "Active calls to or from external functions or certain callbacks are present"},
    {never, 445, "There are pendent compiled functions"},
}};

// The tests in force (tests of this build's own replace some).
std::array<Guard, WSG_SLOTS> g_guards = kGuards;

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
  if (slot < WSG_SLOTS) g_guards[slot].test = test ? test : kGuards[slot].test;
}

}  // namespace tv
