// Setting up a clear workspace.
#include "ws/accessor.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/handles.h"
#include "ws/mapped.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/symtab.h"

namespace tv {

size_t (*g_mapped_count)() = nullptr;
void (*g_ws_before_clear)() = nullptr;
void (*g_ws_replaced)() = nullptr;
void (*g_ws_before_replace)() = nullptr;
void (*g_ws_before_image)() = nullptr;
uint32_t g_ws_ns_flags = 0;
void (*g_mapped_drop_all)() = nullptr;

// Layers that build their part of a clear workspace (symbol tables, the root
// namespace, system variables, threads) register here, in order.
static ClearStep g_clear_steps[16];
static int g_clear_step_count = 0;

void ws_clear_register(ClearStep step) {
  if (g_clear_step_count < 16) g_clear_steps[g_clear_step_count++] = step;
}

[[gnu::cold]] void ws_install() {
  static bool done = false;
  if (done) return;
  done = true;
  accessor_install();
  cleanup_frames_install();
  symtab_install();  // the first clear step: the later ones make names
}

void ws_clear_init() {
  // Blocks move (debug flag 0x20) only once the system block and the
  // constants they are checked against are there.
  uint32_t flags = g_debug_flags;
  g_debug_flags &= ~0x20u;
  // The native objects of the workspace being dropped are let go.
  if (g_end && arena_is_main()) {
    handles_drop_all();
    if (g_mapped_drop_all) g_mapped_drop_all();
  }
  // Switched-out threads end while their workspace is still there; what
  // is left of them refers to the one that goes (g_ws_replaced drops it).
  if (g_ws_before_replace && g_end) g_ws_before_replace();
  g_parked_locals = 0;
  ws_arena_init();
  g_ws_ns_flags = 0;
  constants_init();
  g_debug_flags = flags;
  for (int i = 0; i < g_clear_step_count; ++i) g_clear_steps[i]();
  // The bottom of the SI.
  if (!is_pocket_ref(sysw(SW_SI_TOP))) frame_push(4, SI_BOTTOM, 0);
  if (g_ws_replaced) g_ws_replaced();
  compact_full(0);
}

void ws_clear() {
  if (g_ws_before_clear && g_end) g_ws_before_clear();
  int pending = g_interrupt_pending;
  g_interrupt_pending = 0;
  ws_clear_init();
  compact_full(0);
  g_interrupt_pending = pending;
  g_compactions = 0;
  g_collections = 0;
}

}  // namespace tv
