// Localisation of names: a defined function's header names and system
// variables are saved in a localisation frame (class 4) when it is called and
// come back when the frame goes (return, or an error cutting the SI back).
//
// Frame words: 4 the number of filled entries, then three words an entry:
//   0 symbol node (counted)
//   1 saved value (counted; 0 when the name had none)
//   2 saved flags: bits 0-3 the name class before, bits 4-11 the number of a
//     session edit window attached to the name, bit 30 the symbol's
//     "localised" bit before, bit 31 its bit 30 before
// An entry that was never filled has no symbol and is skipped when the
// frame is popped, so an error while localising leaves a sound frame.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

constexpr uint32_t LOCAL_ENTRY_WORDS = 3;
constexpr uint32_t SYM_LOCALISED = 1u << 29;
constexpr uint32_t SYM_KEPT = 1u << 30;

// Pushes a localisation frame with room for n entries.
Ref shadow_frame_push(uint32_t n);
// Saves the state of the symbol's cell in the entry and gives the cell
// value (moved, not counted again) and the name class cls.
void shadow_entry_set(Ref entry, Ref value, uint32_t cls);
// Localises a symbol into the next entry of the top localisation frame.
void shadow_one(Ref symbol, Ref value, uint32_t cls);
// The node of system variable n when it has been made, else 0 (allocates nothing).
Ref sysvar_symbol_if_made(uint32_t n);
// A suspended defined function fixed again: its suspended calls' names are
// brought into line with the new header (see rebind.cpp). May allocate.
void si_rebind_locals(Ref old_fn, Ref new_fn);
// Localises system variable n with its current value.
void shadow_sysvar(uint32_t n);
// The symbol node of system variable n (borrowed), made when missing.
Ref sysvar_symbol(uint32_t n);
// Pops the top localisation frame, restoring every entry newest first.
void si_unshadow();
// Exchanges current and saved values of every localised name on the SI: 0
// newest frame first (a thread switched out), 1 oldest first (switched in).
void si_swap_locals(int direction);

// Owners of system variables whose localised state lives elsewhere.
struct LocaliseHooks {
  Ref (*trap_save)();          // ⎕TRAP with ⎕DMX, as one record (new reference)
  void (*trap_restore)(Ref);   // takes the reference over
  Ref (*sm_save)();
  void (*sm_restore)(Ref);
  void (*fr_restored)();       // scalar tables follow ⎕FR
  void (*using_restored)();
};
extern LocaliseHooks g_localise_hooks;

}  // namespace tv
