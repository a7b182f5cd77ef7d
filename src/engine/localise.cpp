// Localisation frames: saving and restoring names and system variables.
#include "engine/localise.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "struct/assign.h"
#include "sysfn/dmx.h"
#include "sysfn/sysvars.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

// The localised bit lives in the symbol's type word beside the table's own
// flags (SYM_KEPT is the table's visible bit, saved and restored with it).
static_assert((SYM_LOCALISED & (SYM_WATCHED | SYM_THREAD | SYM_UTF16 | SYM_FLAG28 | SYM_VISIBLE | SYM_SECOND |
                                SYM_CLASS_MASK)) == 0);

LocaliseHooks g_localise_hooks = {};

namespace {

// The system-variable nodes sit at 112 + n of the ⎕-symbol list.
constexpr uint32_t SYSVAR_NODE_BASE = 112;
constexpr uint32_t SYSVAR_LIST_COUNT = SYSVAR_NODE_BASE + SYSVAR_COUNT;

inline bool is_sysvar_symbol(Ref sym) { return name_class(sym) == NC_SYSVAR; }
inline uint32_t sysvar_number_of(Ref sym) { return (type_word(sym) >> 4) & 0x3F; }

// Where a symbol's value lives: its word 5, or a system variable's cell.
Ref value_cell(Ref sym) {
  if (!is_sysvar_symbol(sym)) return sym + 4 * 5;
  Ref cell = sysvar_cell(sysvar_number_of(sym));
  if (!cell) TV_SIGNAL(EN_VALUE, 0, "shadow", 100);
  return cell;
}

Ref top_local_frame() {
  Ref f = si_top();
  if (!is_pocket_ref(f) || frame_class(f) != SI_LOCAL) TV_SIGNAL(EN_INTERNAL, 0, "shadow", 110);
  return f;
}

// The next unfilled entry of the top localisation frame.
Ref next_entry(Ref f) {
  uint32_t used = W(f, 4);
  uint32_t room = (block_words(f) - 5) / LOCAL_ENTRY_WORDS;
  if (used >= room) TV_SIGNAL(EN_INTERNAL, 0, "shadow", 120);
  W(f, 4) = used + 1;
  return f + 4 * (5 + LOCAL_ENTRY_WORDS * used);
}

// Drop the entry's reference to a symbol. System-variable nodes stay alive
// through the ⎕-symbol list, so only their count changes.
void drop_symbol(Ref entry) {
  Ref sym = W(entry, 0);
  W(entry, 0) = 0;
  if (is_sysvar_symbol(sym) && ref_count(sym) > 1) {
    --W(sym, 1);
    return;
  }
  pocket_release(sym);
}

// Restore one filled entry (of the frame on top of the SI).
void restore_entry(Ref entry) {
  const uint32_t offset = entry - si_top();
  Ref sym = W(entry, 0);
  uint32_t flags = W(entry, 2);
  Ref saved = W(entry, 1);
  W(entry, 1) = 0;
  if (is_sysvar_symbol(sym)) {
    uint32_t n = sysvar_number_of(sym);
    if (n == SYSVAR_TRAP && g_localise_hooks.trap_restore) {
      g_localise_hooks.trap_restore(saved);
    } else if (n == SYSVAR_SM && g_localise_hooks.sm_restore) {
      g_localise_hooks.sm_restore(saved);
    } else if (n == SYSVAR_DMX) {
      dmx_unshare(saved);
    } else {
      // Per-namespace variables act on the block of the namespace current
      // now, which gets a block of its own first.
      if (sysvar_scope(n) == SCOPE_NAMESPACE) {
        // Making the block may move the saved value: it waits in a root.
        LocalRoots keep(2);
        keep.set(0, saved);
        keep.hold(1, sym);
        sysvar_ns_unshare();
        saved = keep.take(0);
        sym = keep.get(1);
      }
      Ref cell = value_cell(sym);
      Ref old = W(cell, 0);
      W(cell, 0) = saved;
      pocket_release(old);
      if (n == SYSVAR_FR && g_localise_hooks.fr_restored) g_localise_hooks.fr_restored();
      if (n == SYSVAR_USING && g_localise_hooks.using_restored) g_localise_hooks.using_restored();
    }
  } else {
    Ref old = W(sym, 5);
    W(sym, 5) = saved;
    pocket_release(old);
    set_name_class(sym, flags & 0xF);
    uint32_t t = W(sym, 2) & ~(SYM_LOCALISED | SYM_KEPT);
    if (flags & (1u << 30)) t |= SYM_LOCALISED;
    if (flags & (1u << 31)) t |= SYM_KEPT;
    W(sym, 2) = t;
  }
  drop_symbol(si_top() + offset);
}

}  // namespace

Ref shadow_frame_push(uint32_t n) {
  return frame_push(5 + LOCAL_ENTRY_WORDS * n, SI_LOCAL, 0);
}

void shadow_entry_set(Ref entry, Ref value, uint32_t cls) {
  Ref sym = W(entry, 0);
  Ref cell = value_cell(sym);
  W(entry, 1) = W(cell, 0);
  W(cell, 0) = value;
  uint32_t t = type_word(sym);
  uint32_t flags = name_class(sym);
  if (t & SYM_LOCALISED) flags |= 1u << 30;
  if (t & SYM_KEPT) flags |= 1u << 31;
  W(entry, 2) = flags;
  if (!is_sysvar_symbol(sym)) {
    set_name_class(sym, cls);
    W(sym, 2) |= SYM_LOCALISED;
  }
}

void shadow_one(Ref symbol, Ref value, uint32_t cls) {
  Ref entry = next_entry(top_local_frame());
  pocket_ref(symbol);
  W(entry, 0) = symbol;
  shadow_entry_set(entry, value, cls);
}

Ref sysvar_symbol(uint32_t n) {
  Ref list = sysptr(SP_SYSVAR_NODES);
  if (!is_pocket_ref(list)) {
    list = getspace(3 + SYSVAR_LIST_COUNT);
    std::memset(wp(list) + 1, 0, 4ull * (2 + SYSVAR_LIST_COUNT));
    W(list, 1) = 1;
    W(list, 2) = SYSVAR_LIST_COUNT << 4 | KIND_LIST;
    sysptr(SP_SYSVAR_NODES) = list;
  }
  uint32_t i = SYSVAR_NODE_BASE + n;
  if (i >= tw_list_count(type_word(list))) TV_SIGNAL(EN_INTERNAL, 0, "shadow", 130);
  Ref node = W(list, 3 + i);
  if (!is_pocket_ref(node)) {
    node = getspace(7);
    std::memset(wp(node) + 1, 0, 4ull * 6);
    W(node, 1) = 1;
    W(node, 2) = NC_SYSVAR << 12 | n << 4 | KIND_SYMBOL;
    W(sysptr(SP_SYSVAR_NODES), 3 + i) = node;
  }
  return node;
}

Ref sysvar_symbol_if_made(uint32_t n) {
  Ref list = sysptr(SP_SYSVAR_NODES);
  uint32_t i = SYSVAR_NODE_BASE + n;
  if (!is_pocket_ref(list) || i >= tw_list_count(type_word(list))) return 0;
  Ref node = W(list, 3 + i);
  return is_pocket_ref(node) ? node : 0;
}

void shadow_sysvar(uint32_t n) {
  Ref sym = sysvar_symbol(n);
  Ref value;
  if (n == SYSVAR_TRAP && g_localise_hooks.trap_save) {
    value = g_localise_hooks.trap_save();
  } else if (n == SYSVAR_SM && g_localise_hooks.sm_save) {
    value = g_localise_hooks.sm_save();
  } else if (n == SYSVAR_DMX) {
    value = dmx_share();
  } else {
    Ref cell = sysvar_cell(n);
    value = cell ? W(cell, 0) : 0;
    pocket_ref(value);
  }
  sym = sysvar_symbol(n);
  Ref entry = next_entry(top_local_frame());
  ++W(sym, 1);
  W(entry, 0) = sym;
  // The cell keeps its value (the local sees the caller's until it assigns);
  // the entry holds the counted copy to put back.
  W(entry, 1) = value;
  W(entry, 2) = NC_SYSVAR;
}

void si_unshadow() {
  Ref f = top_local_frame();
  for (uint32_t i = W(f, 4); i-- > 0;) {
    f = si_top();
    Ref entry = f + 4 * (5 + LOCAL_ENTRY_WORDS * i);
    if (!is_pocket_ref(W(entry, 0))) continue;
    restore_entry(entry);
  }
  frame_pop();
}

void si_swap_locals(int direction) {
  // No allocation happens here, so raw frame references stay valid.
  std::vector<Ref> frames;
  for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = frame_link(f))
    if (frame_class(f) == SI_LOCAL) frames.push_back(f);
  if (direction == 1) std::reverse(frames.begin(), frames.end());
  for (Ref f : frames) {
    uint32_t n = W(f, 4);
    for (uint32_t i = n; i-- > 0;) {
      Ref entry = f + 4 * (5 + LOCAL_ENTRY_WORDS * i);
      Ref sym = W(entry, 0);
      if (!is_pocket_ref(sym)) continue;
      if (is_sysvar_symbol(sym)) {
        if (sysvar_number_of(sym) == SYSVAR_DMX) continue;
        Ref cell = sysvar_cell(sysvar_number_of(sym));
        if (!cell) continue;
        std::swap(W(cell, 0), W(entry, 1));
        continue;
      }
      std::swap(W(sym, 5), W(entry, 1));
      uint32_t flags = W(entry, 2);
      uint32_t t = type_word(sym);
      uint32_t now = (t >> 12) & 0xF;
      if (t & SYM_LOCALISED) now |= 1u << 30;
      if (t & SYM_KEPT) now |= 1u << 31;
      now |= flags & 0xFF0;
      t = (t & ~(0xF000u | SYM_LOCALISED | SYM_KEPT)) | (flags & 0xF) << 12;
      if (flags & (1u << 30)) t |= SYM_LOCALISED;
      if (flags & (1u << 31)) t |= SYM_KEPT;
      W(sym, 2) = t;
      W(entry, 2) = now;
    }
    // Reverse the entries, so that swapping back meets them in the same order.
    for (uint32_t a = 0, b = n ? n - 1 : 0; a < b; ++a, --b)
      for (uint32_t k = 0; k < LOCAL_ENTRY_WORDS; ++k)
        std::swap(W(f, 5 + LOCAL_ENTRY_WORDS * a + k), W(f, 5 + LOCAL_ENTRY_WORDS * b + k));
  }
}

}  // namespace tv
