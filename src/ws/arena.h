// Arenas, memory areas and the block allocator.
//
// An arena is a contiguous run of words carved into blocks, ended by a 0 size
// word. The current arena's allocator state (rover, lowest-free hint, start,
// end, full handler, integer-cache bounds) lives in globals and is saved into
// the arena's record when another arena becomes current. Arena 4 is the main
// workspace: MAXWS bytes of reserved address space, committed as it grows.
//
// getspace is a first-fit scan from the rover with no free list: free blocks
// merge when the scan meets them and count-0 pockets no root holds are
// reclaimed on the way. When nothing fits, the arena's full handler runs (for
// the main workspace: compact, grow, or WS FULL).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ws/ws.h"
#include "platform/linkage.h"

namespace tv {

using FullHandler = void (*)(uint32_t n);

enum AreaKind : uint32_t { AREA_NONE = 0, AREA_HEAP = 1, AREA_RESERVED = 3 };

struct Arena {
  uint32_t kind;
  Ref base;
  uint64_t reserved;   // bytes
  uint64_t committed;  // bytes
  uint32_t page;
  uint32_t granularity;
  Ref rover;
  Ref hint;
  Ref start;
  Ref end_plus;  // end + 4, 0 when the arena has no chain
  Ref local_mark;
  FullHandler full;
  int32_t cache_lo;
  int32_t cache_hi;
};

constexpr int ARENA_COUNT = 16;
constexpr int ARENA_MAIN = 4;
extern Arena g_arenas[ARENA_COUNT];
extern uint32_t g_arena_has_sysblock;  // bit a: arena a has a system block of its own
extern uint32_t g_arena_valid;

// Live state of the current arena.
TV_LOCAL extern Ref g_rover, g_hint, g_start, g_end;
extern FullHandler g_full_handler;
extern int32_t g_cache_lo, g_cache_hi;
TV_LOCAL extern int g_cur_arena, g_loaded_arena;
// Arena 4 only.
extern Ref g_high_water;
extern uint64_t g_reserved_low, g_soft_limit;
// Limits.
extern uint64_t g_maxws;            // bytes
// The last part of MAXWS is kept for the error path: ordinary allocations
// stop short of it; WS FULL opens it, so that the error is recorded and
// reported at once and the session can go on; a compaction, the end of the
// error path or the prompt closes it when it is free again (compact.h).
extern bool g_ws_reserve_open;
uint64_t ws_reserve_bytes();
// Signals WS FULL, opening the reserve.
[[noreturn]] void ws_full(const char* file, int line);
extern uint64_t g_arena6_limit;     // bytes (set by the load machinery)
extern uint64_t g_ws_preferred_base;
// Interrupts polled by getspace.
TV_LOCAL extern volatile int g_interrupt_pending;
TV_LOCAL extern int g_interrupts_enabled;

// Address ranges of the reservation for other users (mapped files): a
// range of at least bytes, reserved without access (0 when none is left),
// and its return.
uint64_t ws_pool_take(uint64_t bytes);
void ws_pool_give(uint64_t at, uint64_t bytes);

// Arrays whose data is a mapped file live outside the arenas; their owner
// installs the release of such an array when its block is freed (false
// when it is none of the owner's).
extern bool (*g_mapped_release)(Ref array);

// Arenas.
int arena_switch(int a);
inline int arena_current() { return g_cur_arena; }
inline bool arena_is_main() { return g_cur_arena == ARENA_MAIN; }
int arena_of(Ref address);
bool same_arena(Ref p, Ref q);
// Whether p starts a block in use on an arena's chain that has a count (a
// live pocket). Only the chain's headers are read up to p, so any number at
// all may be asked about (a reference from outside, such as a library's).
bool pocket_live(Ref p);
Ref arena_detach();
void arena_setup(Ref block, uint32_t n, bool compacting);
bool root_address_valid(Ref address);
uint64_t ws_words_left();

// Small blocks of the main workspace are taken from free lists by exact
// size before the first-fit walk: a freed block of up to FREE_LIST_MAX words
// is noted on its size's list. Every listed address is a block header for as
// long as it is listed: whatever merges or swallows a free block of a listed
// size (the walk's merging, growing a pocket in place, compaction, the debug
// shift, loading and clearing) empties the lists first. An entry whose block
// was taken by the walk meanwhile no longer has the list's size and is passed
// over.
constexpr uint32_t FREE_LIST_MAX = 40;  // a dfn call record is 33
// The last large blocks freed in the main workspace, the latest first (0 for
// none): a request of at least LARGE_BLOCK_WORDS takes one that still fits
// before the walk from the rover, which would put a large result past
// everything in use, in memory not written lately (a line with a large
// temporary and a large result frees two a pass). Each is a block header
// under the same rule as the listed entries: free_lists_reset forgets them,
// and so does free_block_forget when the walk or a pocket growing in place
// merges or takes that block.
constexpr uint32_t LARGE_BLOCK_WORDS = 16384;  // 64 KB
constexpr int LARGE_FREE_SLOTS = 4;
extern Ref g_large_free[LARGE_FREE_SLOTS];
void free_lists_reset();
// The free block b is about to be merged into another or taken in part: the
// small lists are emptied when b may be listed, the large block forgotten
// when it is b (a large block freed earlier stays for the next request).
void free_block_forget(Ref b);
void free_list_note(Ref block, uint32_t words);
// Listed entries that name a free block of their list's size (ws_check
// verifies them against the block chain).
template <class F>
void free_lists_each(F f);
// Words freed since the arena was last compacted or walked through, less
// those taken from the free lists: when the walk reaches the arena's end and
// this is small beside the arena, the arena grows instead of being walked
// again from its lowest free block and compacted.
extern uint64_t g_freed_words;
// Words of the main arena given out and freed, all told (never reset): an
// idle point compares them with what it last saw in use.
extern uint64_t g_words_freed_total, g_words_taken_total;

// Arena statistics (the I-beam and the tests).
struct ArenaStats {
  uint64_t arena_bytes;      // start to end of the current arena
  uint64_t used_bytes;       // in used blocks
  uint64_t free_bytes;       // in free blocks
  uint64_t committed_bytes;  // of the main arena's area
  uint64_t listed_blocks;    // free-list entries
  uint64_t growths;          // times the arena grew instead of compacting
  uint64_t trims;            // times memory was given back to the system
  uint64_t idle_walks;       // idle points that walked the arena to see what is used
};
ArenaStats arena_stats();

// Giving memory back: the main arena's committed memory beyond what it uses
// plus a slack is given back only when it was found unused at several
// consecutive compactions or idle points (the prompt), so that the arena is
// never shrunk and grown again in a loop.
constexpr int TRIM_AFTER = 3;
// One compaction or idle point: counts the streak and gives back at its end
// (an idle point compacts first, so that the end comes down).
void arena_trim_point(bool idle);
// The workspace was replaced wholesale (an image placed): the next idle
// point looks at the arena afresh.
void arena_idle_forget();
// Memory up to `end` of the main arena was used (blocks given out or grown,
// an image placed): the next idle point keeps it.
extern Ref g_line_top;
inline void arena_note_touched(Ref end) {
  if (end > g_line_top) g_line_top = end;
}

// Blocks.
Ref getspace(uint32_t n);
Ref getspace_aligned(uint32_t n, uint32_t rank, uint32_t align_class);
void space_reserve(uint32_t n);
void block_free(Ref block);
void block_shrink(Ref block, uint32_t n);
void vector_shrink(Ref pocket, uint32_t n);
void matrix_shrink(Ref pocket, uint32_t rows);
bool pocket_extend_in_place(Ref pocket, uint32_t type, uint32_t rank, uint32_t n);
Ref pocket_grow(Ref slot, uint32_t n);
void vector_grow(Ref slot, uint32_t n);
inline uint32_t block_words(Ref b) { return static_cast<uint32_t>(-size_word(b)); }

// Growth and reservation.
uint32_t arena_extend(uint32_t n, int64_t margin);
Ref maxws_reserve();
void ws_arena_init();

// Memory areas (by arena index).
Ref area_reserve(int i, uint64_t bytes);
Ref area_commit(int i, uint64_t bytes);
Ref area_release(int i, bool keep);
Ref area_obtain(int i, uint64_t bytes);
// The area's committed pages offered back to the system, which takes them
// only when memory runs short; until then writing them again costs no fault.
void area_offer_back(int i);
void areas_release_all();
uint64_t round_up(uint64_t a, uint64_t b);

// Checked C-heap wrappers for memory outside the workspace.
void* heap_alloc(size_t n, const char* file, int line);
void* heap_alloc_zero(size_t n);
void* heap_alloc_zero_checked(size_t n, const char* file, int line);
// On failure the old block stays valid and LIMIT ERROR is signalled.
void* heap_realloc(void* p, size_t n, const char* file, int line);

// Whether a system slot, scratch word or local root holds the pocket.
bool held_by_root(Ref p);

extern std::vector<Ref> g_free_lists[FREE_LIST_MAX + 1];
// Bit n set: list n may hold entries (so a reset clears only those).
extern uint64_t g_free_lists_used;
static_assert(FREE_LIST_MAX < 64, "one bit a list");
// A list longer than this takes no more entries (the blocks stay free).
constexpr size_t FREE_LIST_CAP = 1u << 20;
extern uint32_t (*g_ws_timer_start)(int item);

// A listed free block of n words made a used block.
inline void free_list_claim(Ref b, uint32_t n) {
  W(b, 0) = static_cast<uint32_t>(-static_cast<int32_t>(n));
  W(b, 2) = 0;
  W(b, n - 1) = 0;
  g_freed_words = g_freed_words > n ? g_freed_words - n : 0;
  g_words_taken_total += n;
}

// The allocation and release of a small pocket, written out where it is
// most often made and dropped: the same list, the same bookkeeping as
// getspace and free_list_note, without their calls. free_list_pop gives 0
// whenever getspace has more to do (another arena, a debug mode, a timer
// counting, an interrupt waiting, an empty list or a stale entry on top).
// An aligned pocket asks for a block whose data, data_off bytes in, falls on
// a multiple of align_bytes: one given out aligned comes back to its size's
// list at the same address, so the next such pocket finds it aligned on top;
// any other entry on top sends it the general way.
inline Ref free_list_pop(uint32_t n, uint32_t data_off = 0,
                         uint32_t align_bytes = 1) {  // 3 <= n <= FREE_LIST_MAX
  if (g_cur_arena != ARENA_MAIN || (g_debug_flags & 0x20) || g_debug_fail_after > 0 || g_interrupt_pending ||
      !g_end || g_ws_timer_start)
    return 0;
  std::vector<Ref>& l = g_free_lists[n];
  if (l.empty()) return 0;
  const Ref b = l.back();
  if (size_word(b) != static_cast<int32_t>(n) || ((b + data_off) & (align_bytes - 1))) return 0;
  l.pop_back();
  free_list_claim(b, n);
  return b;
}
// A main-arena block of n words just marked free (g_start <= b < g_end).
inline void free_list_push(Ref b, uint32_t n) {
  g_freed_words += n;
  g_words_freed_total += n;
  if (g_cur_arena != ARENA_MAIN) return;
  if (n >= LARGE_BLOCK_WORDS) {
    for (int i = LARGE_FREE_SLOTS - 1; i > 0; --i) g_large_free[i] = g_large_free[i - 1];
    g_large_free[0] = b;
  }
  if (n > FREE_LIST_MAX) return;
  std::vector<Ref>& l = g_free_lists[n];
  if (l.size() < FREE_LIST_CAP) {
    l.push_back(b);
    g_free_lists_used |= uint64_t{1} << n;
  }
}

// A used block of the main arena that nothing holds any more, freed as the
// release of a simple pocket frees it, without the call; false (nothing
// done) for another arena's block.
[[gnu::always_inline]] inline bool free_list_release(Ref b) {
  if (b < g_start || b >= g_end) return false;
  const uint32_t n = static_cast<uint32_t>(-size_word(b));
  W(b, 0) = n;
  if (b < g_hint) g_hint = b;
  free_list_push(b, n);
  return true;
}

template <class F>
void free_lists_each(F f) {
  for (uint32_t n = 3; n <= FREE_LIST_MAX; ++n)
    for (Ref b : g_free_lists[n])
      if (size_word(b) == static_cast<int32_t>(n)) f(b, n);
}

}  // namespace tv
