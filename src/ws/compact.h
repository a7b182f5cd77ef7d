// Roots, compaction, collection and workspace verification.
//
// Compaction slides every used block towards the arena's start. References
// into the moving region are threaded through the count words of their
// targets (counts are doubled for the pass so bit 0 tags a chain link), so
// the pass needs no memory beyond the arena. Everything that refers into the
// arena from outside its blocks is a root: the system block's slots and
// pointer words, the local-root chain and the accessors registered on them.
#pragma once
#include <cstdint>
#include <string>

#include "ws/ws.h"

namespace tv {

// Counters.
extern uint64_t g_compactions, g_collections;
extern int g_compaction_happened;

// Roots.
void slots_release(uint32_t i, uint32_t n);
void slots_release_all();
void locals_release_to(Ref mark);
uint32_t locals_count();
void slots_to_locals(Ref records, uint32_t i, uint32_t n);
void locals_to_slots(Ref records, uint32_t i, uint32_t n);

// Block iteration over the current arena.
using BlockFn = Ref (*)(Ref block, void* arg);
void blocks_each_used(BlockFn f, void* arg);
Ref blocks_find_used(BlockFn f, void* arg);
void blocks_each_free(BlockFn f, void* arg);
void blocks_visit(BlockFn f, void* arg);
void ws_usage(uint64_t* used, uint64_t* available);
void block_counts(uint64_t* used, uint64_t* free_blocks);

// Compaction and collection.
uint32_t compact(int64_t n, int64_t margin);
// Closes the workspace reserve that WS FULL opened (see arena.h) when what
// is in use leaves it free; the error path calls it once its records are
// made, the engine before each input line.
void ws_reserve_close();
void compact_full(uint32_t n);
uint32_t gc();
// The same once the count-0 pockets no root holds are gone (the
// compaction's pre-pass takes them on its own walk).
uint32_t gc_marked();
void gc_settle(int depth);
// Debug stress: move every block of the main workspace up by a few words,
// updating every reference, so that a stale raw pointer shows at once.
void ws_debug_shift();
std::string ws_count_mismatches();

// Verification: each fault is a system error (ws_check) or a non-zero result
// (ws_check_trapped: the system-error number).
void ws_check(int quick);
int ws_check_trapped(int quick);

// Clear workspace. Layers register the steps that build their part of a
// clear workspace; they run in order after the shared constants are built.
using ClearStep = void (*)();
void ws_clear_register(ClearStep step);
// The workspace layer's own entries in its tables: the accessors' element
// routines, the release of clean-up frames and of symbols, the symbol table
// of a clear workspace. First of the installation; idempotent.
void ws_install();
void ws_clear_init();
void ws_clear();
// Set by the object layer. g_ws_before_clear runs before a workspace is
// cleared (the destructors of every live instance). g_gc_keep: the
// collector found block b unreachable; true keeps it (queued for its
// destructor, holding one more reference) with everything it reaches.
extern void (*g_ws_before_clear)();
// Runs when the workspace has been replaced (cleared, or an image placed):
// layers drop what they kept of the one before (the threads layer its
// threads and token pool).
extern void (*g_ws_replaced)();
// Runs just before: the threads layer ends the other threads (they unwind
// in the workspace they belong to).
extern void (*g_ws_before_replace)();
// Runs before an image of the workspace is made (a save): layers move out
// what belongs to this run only (the clipboard's offered value).
extern void (*g_ws_before_image)();
extern bool (*g_gc_keep)(Ref b);
// Namespace flag bits that may be set in the workspace: a clear workspace
// starts with none, a placed image brings every bit its namespaces hold (their
// words come over as they stand), and a layer adds a bit of its own when it
// sets it. A bit its layer keeps here that is not here is on no namespace, so
// a walk that looks for it can be skipped.
extern uint32_t g_ws_ns_flags;

// I-beams on memory.
void ibeam_memstats(bool dyadic);
void ibeam_compact(bool dyadic);
void ibeam_scribble(bool dyadic);

}  // namespace tv
