// The interpreter served from a container program's main loop (see
// hostloop.h).
//
// The container blocks in its own g_main_loop; nothing of ours runs unless
// the toolkit dispatches one of its sources. Events of our widgets arrive
// as toolkit signals and are queued by the sink, posts and timers of other
// threads wake the event loop's descriptor: this source turns either into a
// non-blocking round of the interpreter, on the thread that owns the
// workspace. While APL runs (a call of the container's being served, or a
// wait of ours iterating the context itself) the descriptor is taken out of
// the poll, so a readable descriptor never spins the loop.
#include "gui/backend/gtk3/hostloop.h"

#include <glib.h>

namespace tv::gui::gtk3 {

namespace {

struct HostLoopSource {
  GSource base;
  gpointer fd_tag;
  GThread* owner;
  int (*ready)();
  void (*round)();
};

// -1: not to be served now (another thread, or APL runs).
int host_loop_state(HostLoopSource* s) { return g_thread_self() == s->owner ? s->ready() : -1; }

gboolean host_loop_prepare(GSource* base, gint* timeout) noexcept {
  auto* s = reinterpret_cast<HostLoopSource*>(base);
  *timeout = -1;
  int state = host_loop_state(s);
  g_source_modify_unix_fd(base, s->fd_tag, state < 0 ? static_cast<GIOCondition>(0) : G_IO_IN);
  return state > 0;
}

gboolean host_loop_check(GSource* base) noexcept {
  auto* s = reinterpret_cast<HostLoopSource*>(base);
  int state = host_loop_state(s);
  if (state < 0) return FALSE;
  return state > 0 || (g_source_query_unix_fd(base, s->fd_tag) & G_IO_IN);
}

gboolean host_loop_dispatch(GSource* base, GSourceFunc, gpointer) noexcept {
  auto* s = reinterpret_cast<HostLoopSource*>(base);
  if (host_loop_state(s) >= 0) s->round();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_host_loop_funcs = {host_loop_prepare, host_loop_check, host_loop_dispatch, nullptr, nullptr, nullptr};
GSource* g_host_loop_source = nullptr;

}  // namespace

void host_loop_attach(int loop_fd, int (*ready)(), void (*round)()) {
  if (g_host_loop_source || loop_fd < 0 || !ready || !round) return;
  GSource* base = g_source_new(&g_host_loop_funcs, sizeof(HostLoopSource));
  auto* s = reinterpret_cast<HostLoopSource*>(base);
  s->fd_tag = g_source_add_unix_fd(base, loop_fd, G_IO_IN);
  s->owner = g_thread_self();
  s->ready = ready;
  s->round = round;
  g_source_set_name(base, "tarvok interpreter");
  g_source_attach(base, nullptr);
  g_host_loop_source = base;
}

}  // namespace tv::gui::gtk3
