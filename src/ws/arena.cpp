// Arenas, memory areas and the first-fit block allocator.
#include <bit>
#include "ws/arena.h"

#include "ws/accessor_rec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/error.h"
#include "base/syserror.h"
#include "ws/timing.h"
#include "platform/vmem.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/walk.h"

namespace tv {

Arena g_arenas[ARENA_COUNT];
uint32_t g_arena_has_sysblock = 0xFFF0;
uint32_t g_arena_valid = 0xFFFF;

Ref g_rover = 0, g_hint = 0, g_start = 0, g_end = 0;
FullHandler g_full_handler = compact_full;
int32_t g_cache_lo = -128, g_cache_hi = 127;
int g_cur_arena = ARENA_MAIN, g_loaded_arena = ARENA_MAIN;
Ref g_high_water = 0;
uint64_t g_reserved_low = 0, g_soft_limit = 0;
bool g_ws_reserve_open = false;
uint64_t g_maxws = MAXWS_DEFAULT;
uint64_t g_arena6_limit = 0;
uint64_t g_ws_preferred_base = 0;
volatile int g_interrupt_pending = 0;
int g_interrupts_enabled = 0;
std::vector<Ref> g_free_lists[FREE_LIST_MAX + 1];
uint64_t g_free_lists_used = 0;
Ref g_large_free[LARGE_FREE_SLOTS] = {};
uint64_t g_freed_words = 0;
uint64_t g_words_freed_total = 0, g_words_taken_total = 0;
Ref g_line_top = 0;  // see g_touched below

namespace {

constexpr uint64_t kPoolGranule = 2ull << 20;  // huge-page sized carving
int64_t debug_ticks = 0;  // allocations since the last debug shift
uint64_t g_growths = 0, g_trims = 0, g_idle_walks = 0;
int g_trim_streak = 0;
// Idle points in a row that must find memory unused before it goes back, and
// the end kept by the last idle give-back: a line that reaches past it again
// shows a session that gives memory back and faults it in anew in a loop, and
// doubles the wait.
int g_idle_trim_after = TRIM_AFTER;
uint64_t g_idle_trim_keep = 0;
// g_freed_words at the last idle look at the arena's use.
uint64_t g_idle_freed_mark = 0;
// The highest end of a block given out or grown in the main arena since the
// last idle point (memory a line used, perhaps freed again before the
// prompt), and the highest since memory was last given back (above it the
// committed pages were never touched, and giving them back gains nothing).
uint64_t g_touched = 0;  // bytes from the area's base
// What the last idle walk found in use, and the words taken and freed by
// then: later idle points tell from the counts alone whether the use can
// have fallen far enough to give memory back.
struct IdleLook {
  bool known = false;
  uint64_t used = 0, taken = 0, freed = 0, compactions = 0;
  int skips = 0;
};
IdleLook g_idle_look;

// Committed memory the main arena may keep beyond what it needs.
uint64_t trim_slack(uint64_t need) { return std::max<uint64_t>(8ull << 20, need / 4); }

// Address ranges of the reservation not yet given to an area.
std::vector<std::pair<uint64_t, uint64_t>>& pool_free() {
  static std::vector<std::pair<uint64_t, uint64_t>> ranges{{POOL_BASE, RESERVATION_BYTES}};
  return ranges;
}

uint64_t pool_take(uint64_t bytes) {
  bytes = round_up(bytes, kPoolGranule);
  for (auto& r : pool_free()) {
    if (r.second - r.first >= bytes) {
      uint64_t at = r.first;
      r.first += bytes;
      return at;
    }
  }
  return 0;
}

void pool_give(uint64_t at, uint64_t bytes) {
  bytes = round_up(bytes, kPoolGranule);
  auto& v = pool_free();
  v.push_back({at, at + bytes});
  std::sort(v.begin(), v.end());
  std::vector<std::pair<uint64_t, uint64_t>> merged;
  for (auto& r : v) {
    if (!merged.empty() && merged.back().second == r.first)
      merged.back().second = r.second;
    else
      merged.push_back(r);
  }
  v.swap(merged);
}

void arena_full_syserror(uint32_t) { syserror(196); }

void init_arena_kinds() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int i = 0; i < ARENA_COUNT; ++i) {
    g_arenas[i] = Arena{};
    g_arenas[i].kind = i < 4 ? AREA_HEAP : (i < 8 ? AREA_RESERVED : AREA_NONE);
  }
}

uint64_t arena_limit_bytes(int a) {
  if (a == ARENA_MAIN) return g_maxws - (g_ws_reserve_open ? 0 : ws_reserve_bytes());
  if (a == 6 && g_arena6_limit) return g_arena6_limit;
  return g_arenas[a].reserved;
}

}  // namespace

uint64_t round_up(uint64_t a, uint64_t b) {
  if (b == 0) return a;
  uint64_t r = (a + b - 1) / b * b;
  if (r < a) r = (a - b + b - 1) / b * b;
  return r;
}

uint64_t ws_pool_take(uint64_t bytes) {
  reservation_init(g_ws_preferred_base);
  return pool_take(bytes);
}
void ws_pool_give(uint64_t at, uint64_t bytes) { pool_give(at, bytes); }

// ---------------------------------------------------------------- areas

Ref area_reserve(int i, uint64_t bytes) {
  init_arena_kinds();
  reservation_init(g_ws_preferred_base);
  Arena& a = g_arenas[i];
  if (a.kind != AREA_HEAP && a.kind != AREA_RESERVED) return 0;
  uint64_t at = pool_take(bytes);
  if (!at) return 0;
  a.base = static_cast<Ref>(at);
  a.reserved = bytes;
  a.committed = 0;
  a.page = static_cast<uint32_t>(platform::page_size());
  a.granularity = static_cast<uint32_t>(platform::allocation_granularity());
  // The first huge page's worth keeps small pages: a small workspace then
  // holds only the pages it touches (start-up stays small).
  if (bytes > kPoolGranule)
    platform::vm_advise_huge(g_ws_base + at + kPoolGranule, round_up(bytes, kPoolGranule) - kPoolGranule);
  if (a.kind == AREA_HEAP) {
    if (!platform::vm_commit(g_ws_base + at, round_up(bytes, a.page))) {
      pool_give(at, bytes);
      a.base = 0;
      a.reserved = 0;
      return 0;
    }
    a.committed = round_up(bytes, a.page);
  }
  return a.base;
}

Ref area_commit(int i, uint64_t bytes) {
  Arena& a = g_arenas[i];
  if (!a.base) return 0;
  if (a.kind == AREA_HEAP) return bytes <= a.reserved ? a.base : 0;
  if (a.kind != AREA_RESERVED) return 0;
  if (bytes > a.reserved) return 0;
  uint64_t want = round_up(bytes, a.page);
  if (want > a.committed) {
    // Commit in huge-page steps where the reservation allows, so growth is
    // not a trickle of page faults.
    uint64_t target = std::min(round_up(want, kPoolGranule), round_up(a.reserved, a.page));
    if (!platform::vm_commit(g_ws_base + a.base + a.committed, target - a.committed)) {
      target = want;
      if (!platform::vm_commit(g_ws_base + a.base + a.committed, target - a.committed))
        return 0;
    }
    a.committed = target;
  }
  // What lies beyond stays committed: arena_trim_point gives it back.
  return a.base;
}

void arena_idle_forget() { g_idle_look.known = false; }

namespace {
// Every listed small block forgotten: only the lists that may hold one.
void small_lists_clear() {
  for (uint64_t m = g_free_lists_used; m; m &= m - 1) g_free_lists[std::countr_zero(m)].clear();
  g_free_lists_used = 0;
}
}  // namespace

void free_lists_reset() {
  small_lists_clear();
  for (Ref& b : g_large_free) b = 0;
}

namespace {
void large_forget(Ref b) {
  for (Ref& l : g_large_free)
    if (l == b) l = 0;
}
}  // namespace

void free_block_forget(Ref b) {
  if (static_cast<uint32_t>(size_word(b)) <= FREE_LIST_MAX) small_lists_clear();
  large_forget(b);
}

void free_list_note(Ref b, uint32_t words) {
  if (b < g_start || b >= g_end) {
    g_freed_words += words;
    return;
  }
  free_list_push(b, words);
}

ArenaStats arena_stats() {
  ArenaStats st{};
  st.arena_bytes = g_end ? static_cast<uint64_t>(g_end - g_start) + 4 : 0;
  uint64_t used = 0;
  ws_usage(&used, nullptr);
  st.used_bytes = used;
  for (Ref b = g_start; g_end && size_word(b) != 0;) {
    int32_t sw = size_word(b);
    if (sw > 0) st.free_bytes += 4ull * static_cast<uint32_t>(sw);
    b += 4 * static_cast<uint32_t>(sw < 0 ? -sw : sw);
  }
  st.committed_bytes = g_arenas[ARENA_MAIN].committed;
  for (const auto& l : g_free_lists) st.listed_blocks += l.size();
  st.growths = g_growths;
  st.trims = g_trims;
  st.idle_walks = g_idle_walks;
  return st;
}

void arena_trim_point(bool idle) {
  if (g_cur_arena != ARENA_MAIN || !g_end) return;
  Arena& a = g_arenas[ARENA_MAIN];
  if (a.kind != AREA_RESERVED || !a.base) return;
  uint64_t need;
  if (idle) {
    // Only a large area is worth a walk at an idle point.
    if (a.committed <= (8ull << 20)) {
      g_trim_streak = 0;
      g_line_top = 0;
      return;
    }
    // Pages a line just used (and freed before the prompt) are not idle: a
    // line run again and again would shrink and grow the area every few
    // prompts, compacting the workspace and faulting the pages in anew.
    uint64_t line_need = g_line_top > a.base ? static_cast<uint64_t>(g_line_top) + 4 - a.base : 0;
    g_line_top = 0;
    g_touched = std::max(g_touched, line_need);
    if (g_idle_trim_keep && line_need > g_idle_trim_keep) {
      g_idle_trim_after = std::min(2 * g_idle_trim_after, 64 * TRIM_AFTER);
      g_idle_trim_keep = 0;
    }
    if (std::min(a.committed, round_up(g_touched, kPoolGranule)) <=
        round_up(line_need + trim_slack(line_need), kPoolGranule)) {
      g_trim_streak = 0;
      return;
    }
    // The walk costs a pass over every block: after a look that found
    // nothing to give back, look again only once a sixteenth of the area
    // has been freed since (or a compaction reset the count).
    if (g_trim_streak == 0 && g_freed_words >= g_idle_freed_mark &&
        g_freed_words - g_idle_freed_mark < a.committed / 64)
      return;
    // Nor while what was taken and freed since the last walk says the use
    // is still too high to give anything back (a walk after a compaction,
    // and at least every sixteenth time, in case a count missed a block).
    uint64_t held_now = std::min(a.committed, round_up(g_touched, kPoolGranule));
    IdleLook& look = g_idle_look;
    if (look.known && look.compactions == g_compactions && look.skips < 16) {
      const int64_t moved = 4 * (static_cast<int64_t>(g_words_taken_total - look.taken) -
                                 static_cast<int64_t>(g_words_freed_total - look.freed));
      const uint64_t est = static_cast<uint64_t>(std::max<int64_t>(static_cast<int64_t>(look.used) + moved, 0)) +
                           g_maxws / 64;
      if (held_now <= round_up(est + trim_slack(est), kPoolGranule)) {
        ++look.skips;
        g_trim_streak = 0;
        return;
      }
    }
    g_idle_freed_mark = g_freed_words;
    ++g_idle_walks;
    uint64_t used = 0;
    ws_usage(&used, nullptr);
    look = {true, used, g_words_taken_total, g_words_freed_total, g_compactions, 0};
    need = used + g_maxws / 64;
  } else {
    need = static_cast<uint64_t>(g_end) + 4 - a.base;
  }
  // Only touched pages are worth giving back: the growth margin beyond them
  // costs nothing until it is used.
  uint64_t held = idle ? std::min(a.committed, round_up(g_touched, kPoolGranule)) : a.committed;
  if (held <= round_up(need + trim_slack(need), kPoolGranule)) {
    g_trim_streak = 0;
    return;
  }
  if (++g_trim_streak < (idle ? g_idle_trim_after : TRIM_AFTER)) return;
  g_trim_streak = 0;
  if (idle) {
    // Brings the end down to what is used, with no margin: a margin grown
    // here would be kept, and each idle point would compact for nothing.
    compact(0, 0);
    g_trim_streak = 0;
    g_idle_freed_mark = 0;  // the compaction restarted the count of words freed
    need = static_cast<uint64_t>(g_end) + 4 - a.base;
  }
  uint64_t keep = round_up(need + trim_slack(need) / 2, kPoolGranule);
  // (the compaction may have given the memory back already)
  if (idle) g_idle_trim_keep = keep;
  if (keep < a.committed) {
    platform::vm_decommit(g_ws_base + a.base + keep, a.committed - keep);
    a.committed = keep;
    g_touched = std::min(g_touched, keep);
    ++g_trims;
  }
}

Ref area_release(int i, bool keep) {
  Arena& a = g_arenas[i];
  Ref base = a.base;
  if (!base) return 0;
  if (keep && a.kind == AREA_HEAP) return base;
  if (a.committed) platform::vm_decommit(g_ws_base + a.base, a.committed);
  pool_give(a.base, a.reserved);
  uint32_t kind = a.kind;
  a = Arena{};
  a.kind = kind;
  return keep ? base : 0;
}

void area_offer_back(int i) {
  Arena& a = g_arenas[i];
  if (a.base && a.kind == AREA_RESERVED && a.committed) platform::vm_lazy_free(g_ws_base + a.base, a.committed);
}

Ref area_obtain(int i, uint64_t bytes) {
  if (!area_reserve(i, bytes)) return 0;
  if (!area_commit(i, bytes)) {
    area_release(i, false);
    return 0;
  }
  return g_arenas[i].base;
}

void areas_release_all() {
  for (int i = ARENA_COUNT - 1; i >= 0; --i) {
    if (g_arenas[i].kind == AREA_NONE) break;
    if (g_arenas[i].base) area_release(i, false);
  }
}

// ---------------------------------------------------------------- arenas

int arena_switch(int a) {
  int prev = g_cur_arena;
  Arena& cur = g_arenas[g_cur_arena];
  cur.rover = g_rover;
  cur.hint = g_hint;
  cur.start = g_start;
  cur.end_plus = g_end ? g_end + 4 : 0;
  cur.full = g_full_handler;
  cur.cache_lo = g_cache_lo;
  cur.cache_hi = g_cache_hi;
  if ((g_arena_has_sysblock >> a & 1) && a != g_loaded_arena) {
    Ref save = SAVE_AREAS + 4 * SAVE_AREA_WORDS * (g_loaded_arena - 4);
    std::memcpy(wp(save), wp(SYSBLOCK), 4 * SYSAREA_WORDS);
    W(save, 256) = g_local_head;
    g_arenas[g_loaded_arena].local_mark = g_local_base_mark;
    Ref load = SAVE_AREAS + 4 * SAVE_AREA_WORDS * (a - 4);
    g_local_base_mark = g_arenas[a].local_mark;
    std::memcpy(wp(SYSBLOCK), wp(load), 4 * SYSAREA_WORDS);
    g_local_head = W(load, 256);
    g_loaded_arena = a;
  } else if (!(g_arena_valid >> a & 1)) {
    syserror(86);
  }
  Arena& na = g_arenas[a];
  g_rover = na.rover;
  g_hint = na.hint;
  g_start = na.start;
  g_end = na.end_plus ? na.end_plus - 4 : 0;
  g_full_handler = na.full;
  g_cache_lo = na.cache_lo;
  g_cache_hi = na.cache_hi;
  g_cur_arena = a;
  return prev;
}

int arena_of(Ref address) {
  if (g_end && address >= g_start && address < g_end) return g_cur_arena;
  if (address >= SYSBLOCK && address < SYSBLOCK + 4 * SYSAREA_WORDS) return g_loaded_arena;
  for (int i = ARENA_COUNT - 1; i >= 0; --i) {
    const Arena& a = g_arenas[i];
    if (i == g_cur_arena || !a.end_plus) continue;
    if (address >= a.start && address <= a.end_plus - 4) return i;
  }
  if (g_local_head) return g_loaded_arena;
  if (address >= IMMEDIATE_LIMIT && size_word(address) < 0 &&
      (type_word(address) & (POCKET_MAPPED | 0xF)) == (POCKET_MAPPED | KIND_SIMPLE))
    return ARENA_MAIN;
  return 31;
}

bool pocket_live(Ref p) {
  if (p < IMMEDIATE_LIMIT || p % 4) return false;
  Ref start = 0, end = 0;
  if (g_end && p >= g_start && p < g_end) {
    start = g_start;
    end = g_end;
  } else {
    for (int i = 0; i < ARENA_COUNT && !start; ++i) {
      const Arena& a = g_arenas[i];
      if (i == g_cur_arena || !a.end_plus) continue;
      if (p >= a.start && p < a.end_plus - 4) start = a.start, end = a.end_plus - 4;
    }
  }
  for (Ref b = start; b && b <= p && b < end;) {
    const int32_t s = size_word(b);
    if (s == 0) return false;
    if (b == p)
      return s <= -3 && tw_kind(type_word(b)) != KIND_SYSTEM && static_cast<int32_t>(W(b, 1)) > 0;
    b += 4 * static_cast<uint32_t>(s < 0 ? -s : s);
  }
  return false;
}

bool same_arena(Ref p, Ref q) {
  auto norm = [](Ref r) {
    if (r >= SYSBLOCK && r < SYSBLOCK + 4 * SYSAREA_WORDS) return g_cur_arena;
    return arena_of(r);
  };
  return norm(p) == norm(q);
}

Ref arena_detach() {
  Ref old = g_start;
  g_rover = g_end = g_start = 0;
  g_full_handler = nullptr;
  return old;
}

void arena_setup(Ref block, uint32_t n, bool compacting) {
  if (g_cur_arena == ARENA_MAIN) free_lists_reset();
  g_start = g_hint = g_rover = block;
  W(block, 0) = n;
  g_end = block + 4 * n;
  W(g_end, 0) = 0;
  if ((g_arena_has_sysblock >> g_cur_arena & 1) && g_cur_arena == g_loaded_arena) {
    std::memset(wp(SYSBLOCK), 0, 4 * SYSAREA_WORDS);
    W(SYSBLOCK, 0) = static_cast<uint32_t>(-static_cast<int32_t>(SYSBLOCK_WORDS));
    W(SYSBLOCK, 1) = 1;
    W(SYSBLOCK, 2) = 0xD0;
  }
  g_local_base_mark = 0;
  g_full_handler = compacting ? compact_full : arena_full_syserror;
}

bool root_address_valid(Ref address) {
  if (g_end && address >= g_start && address < g_end) return true;
  if (address >= SYSBLOCK && address < SYSBLOCK + 4 * SYSAREA_WORDS) return true;
  for (Ref r = g_local_head; r; r = W(r, 4))
    if (address >= r && address < r + 4 * LOCALROOT_WORDS) return true;
  for (Ref r = g_parked_locals; r; r = W(r, 4))
    if (address >= r && address < r + 4 * LOCALROOT_WORDS) return true;
  for (int i = 0; i < ARENA_COUNT; ++i)
    if (g_arenas[i].end_plus && address >= g_arenas[i].start && address < g_arenas[i].end_plus)
      return true;
  for (int a = 4; a < ARENA_COUNT; ++a) {
    if (a == g_loaded_arena) continue;
    Ref save = SAVE_AREAS + 4 * SAVE_AREA_WORDS * (a - 4);
    for (Ref r = W(save, 256); r; r = W(r, 4))
      if (address >= r && address < r + 4 * LOCALROOT_WORDS) return true;
  }
  return false;
}

uint64_t ws_reserve_bytes() {
  uint64_t r = g_maxws / 64;
  return r < (64u << 10) ? 64u << 10 : r;
}

void ws_full(const char* file, int line) {
  if (g_cur_arena == ARENA_MAIN) g_ws_reserve_open = true;
  signal_error_at(EN_WS_FULL, 0, 0, file, line);
}

uint64_t ws_words_left() {
  int64_t left = static_cast<int64_t>(g_maxws / 4) - (static_cast<int64_t>(g_rover) - g_start) / 4 - 1;
  return left < 0 ? 0 : static_cast<uint64_t>(left);
}

bool held_by_root(Ref p) {
  // The borrowed item of a registered accessor of kind nested counts as held:
  // a scalar made for one read arrives with count 0 and must survive until
  // its reader has stored it.
  auto acc_item = [p](Ref acc) { return acc && W(acc, ACC_W_KIND) == ET_NESTED && W(acc, 0) == p; };
  for (uint32_t k = 0; k < SLOT_COUNT; ++k)
    if (slot_pocket(sys_slot(k)) == p || acc_item(slot_accessor(sys_slot(k)))) return true;
  if (sysw(SW_SCRATCH1) == p || sysw(SW_SYMNEW2) == p) return true;
  for (Ref r = g_local_head; r; r = W(r, 4))
    if (W(r, 0) == p || acc_item(W(r, 2))) return true;
  for (Ref r = g_parked_locals; r; r = W(r, 4))
    if (W(r, 0) == p || acc_item(W(r, 2))) return true;
  return false;
}

// ---------------------------------------------------------------- blocks

namespace {

// A listed free block of exactly n words made a used block, or 0.
inline Ref free_list_take(uint32_t n) {
  std::vector<Ref>& l = g_free_lists[n];
  while (!l.empty()) {
    Ref b = l.back();
    l.pop_back();
    if (size_word(b) != static_cast<int32_t>(n)) continue;  // taken by the walk since
    free_list_claim(b, n);
    return b;
  }
  return 0;
}

// A large block freed lately (slot i), when it (with the free blocks behind
// it) holds n words: taken and split as the walk would, or 0.
Ref large_free_take(int i, uint32_t n) {
  const Ref p = g_large_free[i];
  int32_t s = size_word(p);
  if (s <= 0) {
    g_large_free[i] = 0;
    return 0;
  }
  // The free blocks behind it join it only when together they fit: a rover
  // left on one of them stays on a block header otherwise.
  uint64_t run = static_cast<uint32_t>(s);
  bool listed = false;
  while (run < n) {
    const int32_t t = size_word(p + 4 * static_cast<uint32_t>(run));
    if (t <= 0) return 0;
    listed |= static_cast<uint32_t>(t) <= FREE_LIST_MAX;
    run += static_cast<uint32_t>(t);
  }
  if (listed) free_lists_reset();
  for (uint64_t at = static_cast<uint32_t>(s); at < run; at += static_cast<uint32_t>(size_word(p + 4 * static_cast<uint32_t>(at))))
    large_forget(p + 4 * static_cast<uint32_t>(at));
  s = static_cast<int32_t>(run);
  W(p, 2) = 0;
  W(p, n - 1) = 0;
  if (static_cast<uint32_t>(s) > n) W(p + 4 * n, 0) = static_cast<uint32_t>(s) - n;
  W(p, 0) = static_cast<uint32_t>(-static_cast<int32_t>(n));
  g_rover = p + 4 * n;
  large_forget(p);
  g_freed_words = g_freed_words > n ? g_freed_words - n : 0;
  g_words_taken_total += n;
  arena_note_touched(g_rover);
  return p;
}

Ref getspace_general(uint32_t n);

}  // namespace

uint32_t (*g_ws_timer_start)(int item) = nullptr;
void (*g_ws_timer_stop)(uint32_t seq) = nullptr;

namespace {

// getspace while the performance monitor counts.
Ref getspace_timed(uint32_t n) {
  WsTimed timing(WS_TIMED_GETSPACE);
  if (n >= 3 && n <= FREE_LIST_MAX && g_cur_arena == ARENA_MAIN && !(g_debug_flags & 0x20) &&
      g_debug_fail_after <= 0 && !g_interrupt_pending && g_end)
    if (Ref b = free_list_take(n)) return b;
  return getspace_general(n);
}

}  // namespace

Ref getspace(uint32_t n) {
  if (g_ws_timer_start) [[unlikely]]
    return getspace_timed(n);
  // Most blocks are small ones taken from their list, outside the debug
  // modes and with no interrupt waiting: nothing else to look at then.
  if (n >= 3 && n <= FREE_LIST_MAX && g_cur_arena == ARENA_MAIN && !(g_debug_flags & 0x20) &&
      g_debug_fail_after <= 0 && !g_interrupt_pending && g_end)
    if (Ref b = free_list_take(n)) return b;
  return getspace_general(n);
}

namespace {

Ref getspace_general(uint32_t n) {
  if (n < 3) TV_SIGNAL(EN_LIMIT, 0, "memory1", 1270);
  if (g_cur_arena == ARENA_MAIN && (g_debug_flags & 0x20)) {
    if (g_debug_countdown > 0) {
      g_debug_countdown -= n;
      if (g_debug_countdown < 0) g_debug_countdown = 0;
    } else if (g_debug_period <= 1 || ++debug_ticks >= g_debug_period) {
      debug_ticks = 0;
      ws_debug_shift();
    }
  }
  if (g_debug_fail_after > 0 && g_cur_arena == ARENA_MAIN && --g_debug_fail_after == 0)
    TV_SIGNAL(EN_WS_FULL, 0, "memory2", 476);
  if (g_interrupts_enabled && g_interrupt_pending) {
    g_interrupt_pending = 0;
    TV_SIGNAL(EN_INTERRUPT, 0, "memory1", 1303);
  }
  if (!g_end) syserror(196);
  if (n <= FREE_LIST_MAX && g_cur_arena == ARENA_MAIN)
    if (Ref b = free_list_take(n)) return b;
  if (n >= LARGE_BLOCK_WORDS && g_cur_arena == ARENA_MAIN)
    for (int i = 0; i < LARGE_FREE_SLOTS; ++i)
      if (g_large_free[i])
        if (Ref b = large_free_take(i, n)) return b;
  Ref p = g_rover;
  bool wrapped = false;
  int freed = 0;
  int full_calls = 0;
  uint64_t free_seen = 0;  // free words met on the walk from the lowest free block
  for (;;) {
    int32_t s = size_word(p);
    if (s >= static_cast<int32_t>(n)) {
      W(p, 2) = 0;
      W(p, n - 1) = 0;
      if (static_cast<uint32_t>(s) > n) W(p + 4 * n, 0) = static_cast<uint32_t>(s) - n;
      W(p, 0) = static_cast<uint32_t>(-static_cast<int32_t>(n));
      g_rover = p + 4 * n;
      large_forget(p);
      if (g_cur_arena == ARENA_MAIN) {
        g_words_taken_total += n;
        arena_note_touched(g_rover);
      }
      return p;
    }
    if (s < 0) {
      Ref next = p + 4 * static_cast<uint32_t>(-s);
      if (W(p, 1) == 0 && !held_by_root(p)) {
        // A pocket nothing counts: free it with its children.
        W(p, 1) = 1;
        pocket_release(p);
        ++freed;
        // p is free now (or kept by its handler); look at it again.
        if (size_word(p) > 0) continue;
      }
      p = next;
      continue;
    }
    if (s > 0) {
      Ref q = p + 4 * static_cast<uint32_t>(s);
      int32_t t = size_word(q);
      if (t > 0) {
        free_block_forget(q);
        W(p, 0) = static_cast<uint32_t>(s + t);
        continue;
      }
      if (wrapped) free_seen += static_cast<uint32_t>(s);
      p = q;
      continue;
    }
    // s == 0: the arena's end.
    if (!wrapped) {
      // Little was freed since the last walk or compaction: grow rather than
      // walk the whole arena again (and compact when that finds nothing).
      if (g_cur_arena == ARENA_MAIN && g_full_handler == compact_full &&
          g_freed_words < (static_cast<uint64_t>(g_end) - g_start) / 16) {
        Ref old_end = g_end;
        if (arena_extend(n, -1) >= n) {
          ++g_growths;
          p = old_end;
          continue;
        }
      }
      wrapped = true;
      p = g_hint;
      continue;
    }
    g_freed_words = free_seen;
    free_seen = 0;
    p = g_hint;
    g_rover = g_hint;
    if (freed) {
      freed = 0;
      continue;
    }
    if (++full_calls > 2) ws_full("memory2", 476);
    if (!g_full_handler) syserror(196);
    g_full_handler(n);
    p = g_hint;
  }
}

}  // namespace

Ref getspace_aligned(uint32_t n, uint32_t rank, uint32_t cls) {
  if (cls <= 1) return getspace(n);
  Ref b = getspace(n + cls - 1);
  uint32_t bytes = 4 * cls;
  Ref data = b + 4 * (3 + rank);
  uint32_t pad = ((bytes - data % bytes) % bytes) / 4;
  uint32_t rest = cls - 1 - pad;
  Ref nb = b + 4 * pad;
  if (pad) {
    W(b, 0) = pad;
    if (b < g_hint) g_hint = b;
  }
  W(nb, 0) = static_cast<uint32_t>(-static_cast<int32_t>(n));
  W(nb, 2) = 0;
  W(nb, n - 1) = 0;
  if (rest) {
    W(nb + 4 * n, 0) = rest;
    if (g_rover == nb + 4 * (n + rest)) g_rover = nb + 4 * n;
  }
  return nb;
}

void space_reserve(uint32_t n) {
  Ref b = getspace(n);
  W(b, 0) = n;
  g_rover = b;
  if (b < g_hint) g_hint = b;
  g_debug_countdown = n;
}

bool (*g_mapped_release)(Ref array) = nullptr;

void block_free(Ref b) {
  if (g_mapped_release && size_word(b) < 0 && !(g_end && b >= g_start && b < g_end) &&
      (type_word(b) & (POCKET_MAPPED | 0xF)) == (POCKET_MAPPED | KIND_SIMPLE) && g_mapped_release(b))
    return;
  int32_t s = size_word(b);
  if (s < 0) W(b, 0) = static_cast<uint32_t>(-s);
  if (g_end && b >= g_start && b < g_end) {
    if (b < g_hint) g_hint = b;
    free_list_note(b, static_cast<uint32_t>(size_word(b)));
    return;
  }
  for (int i = ARENA_COUNT - 1; i >= 0; --i) {
    Arena& a = g_arenas[i];
    if (i == g_cur_arena || !a.end_plus) continue;
    if (b >= a.start && b < a.end_plus) {
      if (b < a.hint) a.hint = b;
      return;
    }
  }
  if (b == SYSBLOCK) return;
  syserror(74);
}

void block_shrink(Ref b, uint32_t n) {
  uint32_t len = block_words(b);
  if (n >= len) return;
  W(b, 0) = static_cast<uint32_t>(-static_cast<int32_t>(n));
  Ref tail = b + 4 * n;
  W(tail, 0) = static_cast<uint32_t>(-static_cast<int32_t>(len - n));
  block_free(tail);
}

void vector_shrink(Ref p, uint32_t n) {
  uint32_t t = type_word(p);
  block_shrink(p, pocket_words(tw_etype(t), tw_rank(t), n));
  W(p, 3) = n;
}

void matrix_shrink(Ref p, uint32_t rows) {
  uint32_t t = type_word(p);
  uint64_t cells = static_cast<uint64_t>(rows) * W(p, 4);
  block_shrink(p, pocket_words(tw_etype(t), 2, static_cast<uint32_t>(cells)));
  W(p, 3) = rows;
}

bool pocket_extend_in_place(Ref p, uint32_t type, uint32_t rank, uint32_t n) {
  if (W(p, 1) != 1) return false;
  uint32_t need = pocket_words(type, rank, n);
  uint32_t len = block_words(p);
  if (need <= len) return true;
  Ref next = p + 4 * len;
  int32_t s = size_word(next);
  uint32_t more = need - len;
  if (s <= 0 || static_cast<uint32_t>(s) < more) return false;
  int a = arena_of(p);
  int prev = g_cur_arena;
  if (a != g_cur_arena && a < ARENA_COUNT) arena_switch(a);
  free_block_forget(next);
  uint32_t left = static_cast<uint32_t>(s) - more;
  Ref nf = next + 4 * more;
  if (left) W(nf, 0) = left;
  if (g_rover > next && g_rover < nf) g_rover = nf;
  if (g_rover == next) g_rover = left ? nf : nf;
  if (g_hint >= next && g_hint < nf) g_hint = nf;
  if (type == ET_NESTED) std::memset(wp(next), 0, 4ull * more);
  W(p, 0) = static_cast<uint32_t>(-static_cast<int32_t>(need));
  g_words_taken_total += more;
  if (a == ARENA_MAIN) arena_note_touched(nf);
  if (a != prev && a < ARENA_COUNT) arena_switch(prev);
  return true;
}

Ref pocket_grow(Ref slot, uint32_t n) {
  Ref p = W(slot, 0);
  uint32_t len = block_words(p);
  Ref next = p + 4 * len;
  int32_t s = size_word(next);
  if (W(p, 1) == 1 && s > 0 && static_cast<uint32_t>(s) > n) {
    int a = arena_of(p);
    int prev = g_cur_arena;
    if (a != g_cur_arena && a < ARENA_COUNT) arena_switch(a);
    free_block_forget(next);
    Ref nf = next + 4 * n;
    W(nf, 0) = static_cast<uint32_t>(s) - n;
    if (g_rover == next) g_rover = nf;
    if (g_hint == next) g_hint = nf;
    std::memset(wp(next), 0, 4ull * n);
    W(p, 0) = static_cast<uint32_t>(-static_cast<int32_t>(len + n));
    g_words_taken_total += n;
    if (a == ARENA_MAIN) arena_note_touched(nf);
    if (a != prev && a < ARENA_COUNT) arena_switch(prev);
    return next;
  }
  uint32_t cls = 1;
  uint32_t t = type_word(p);
  if (kind_is_array(tw_kind(t))) cls = kElementTypes[tw_etype(t)].align;
  Ref q = getspace_aligned(len + n, kind_is_array(tw_kind(t)) ? tw_rank(t) : 0, cls);
  p = W(slot, 0);  // the allocation may have moved it
  std::memcpy(wp(q) + 1, wp(p) + 1, 4ull * (len - 1));
  std::memset(wp(q) + len, 0, 4ull * n);
  W(q, 1) = 1;
  pocket_children([](Ref field) { pocket_ref(W(field, 0)); }, q);
  Ref acc = 0;
  uint32_t cur_off = 0, data_off = 0;
  bool sys = slot >= SYSBLOCK && slot < SYSBLOCK + 4 * SYSAREA_WORDS;
  if (sys && (acc = slot_accessor(slot)) != 0) {
    cur_off = W(acc, 4) - p;
    data_off = W(acc, 5) - p;
  }
  uint32_t interior = sys && slot_interior(slot) ? slot_interior(slot) - p : 0;
  _relpref(slot);
  W(slot, 0) = q;
  if (sys) {
    if (interior) slot_interior(slot) = q + interior;
    if (acc) {
      slot_accessor(slot) = acc;
      W(acc, 4) = q + cur_off;
      W(acc, 5) = q + data_off;
    }
  }
  return q + 4 * len;
}

void vector_grow(Ref slot, uint32_t n) {
  pocket_grow(slot, n);
  W(W(slot, 0), 3) += n;
}

// ---------------------------------------------------------------- growth

uint32_t arena_extend(uint32_t n, int64_t margin) {
  if (!g_end) return 0;
  if (margin == -1) {
    uint64_t u = (static_cast<uint64_t>(g_rover) - g_start) / 4 + n;
    margin = static_cast<int64_t>(u < g_maxws / 64 ? g_maxws / 256 : g_maxws / 64);
  }
  uint64_t end = g_end;
  uint64_t min_end = end + 4ull * n;
  uint64_t want = min_end + 4ull * static_cast<uint64_t>(margin);
  if (g_cur_arena == ARENA_MAIN) {
    if (g_reserved_low) {
      uint64_t low = g_start + round_up(g_reserved_low, 4);
      min_end = std::max(min_end, low);
      want = std::max(want, low);
    }
    if (g_soft_limit) {
      uint64_t cap = g_start + g_soft_limit;
      if (min_end > cap) return 0;
      want = std::min(want, cap);
    }
  }
  uint64_t limit = arena_limit_bytes(g_cur_arena);
  const Arena& ar = g_arenas[g_cur_arena];
  uint64_t area_end = static_cast<uint64_t>(ar.base) + ar.reserved;
  uint64_t top = std::min<uint64_t>(g_start + limit, area_end) - 4;
  if (want < end || want > top) want = top;
  if (min_end < end || min_end > top) min_end = top;
  if (want <= end) return 0;
  if (ar.kind == AREA_RESERVED) {
    if (!area_commit(g_cur_arena, want + 4 - ar.base)) {
      want = min_end;
      if (want <= end || !area_commit(g_cur_arena, want + 4 - ar.base)) return 0;
    }
  }
  if (g_cur_arena == ARENA_MAIN && want > g_high_water) g_high_water = static_cast<Ref>(want);
  uint32_t added = static_cast<uint32_t>((want - end) / 4);
  W(g_end, 0) = added;
  g_end = static_cast<Ref>(want);
  W(g_end, 0) = 0;
  return added;
}

Ref maxws_reserve() {
  uint64_t ask = g_maxws;
  while (ask >= 0x80000) {
    if (area_reserve(ARENA_MAIN, ask)) {
      if (ask != g_maxws) g_maxws = ask;
      return g_arenas[ARENA_MAIN].base;
    }
    uint64_t step = g_maxws / 64;
    if (step == 0 || ask < step) break;
    ask -= step;
  }
  return 0;
}

void ws_arena_init() {
  init_arena_kinds();
  reservation_init(g_ws_preferred_base);
  Arena& a = g_arenas[ARENA_MAIN];
  // A clear workspace reserves what MAXWS now asks: a reservation kept from
  // a smaller MAXWS would make the new one WS FULL long before its size.
  if (a.base && a.kind == AREA_RESERVED && a.reserved < g_maxws) area_release(ARENA_MAIN, false);
  if (!a.base) {
    if (!maxws_reserve()) {
      std::fprintf(stderr,
                   "There is insufficient free contiguous memory to obtain a %llu KB workspace.\n",
                   static_cast<unsigned long long>(g_maxws >> 10));
      std::exit(1);
    }
  }
  if (a.base < 256) syserror(101);
  if (a.base & 3) syserror(102);
  if (g_cur_arena != ARENA_MAIN) arena_switch(ARENA_MAIN);
  std::memset(wp(SYSBLOCK), 0, 4 * SYSAREA_WORDS);
  W(SYSBLOCK, 0) = static_cast<uint32_t>(-static_cast<int32_t>(SYSBLOCK_WORDS));
  W(SYSBLOCK, 1) = 1;
  W(SYSBLOCK, 2) = 0xD0;
  g_local_head = 0;
  g_local_base_mark = 0;
  free_lists_reset();
  g_freed_words = 0;
  g_trim_streak = 0;
  g_idle_trim_after = TRIM_AFTER;
  g_idle_trim_keep = 0;
  g_idle_freed_mark = 0;
  g_touched = a.committed;  // what a kept area holds may all have been written
  g_line_top = 0;
  g_idle_look.known = false;
  g_start = g_rover = g_hint = g_end = a.base;
  g_ws_reserve_open = false;
  if (!area_commit(ARENA_MAIN, 4)) syserror(101);
  W(g_end, 0) = 0;
  g_high_water = g_end;
  g_full_handler = compact_full;
  g_cache_lo = -128;
  g_cache_hi = 127;
  arena_extend(0, -1);
}

// ---------------------------------------------------------------- C heap

void* heap_alloc(size_t n, const char* file, int line) {
  void* p = std::malloc(n ? n : 1);
  if (!p && n > 0) signal_error_at(EN_LIMIT, 3, errno, file, line);
  return p;
}

void* heap_alloc_zero(size_t n) { return std::calloc(n ? n : 1, 1); }

void* heap_alloc_zero_checked(size_t n, const char* file, int line) {
  void* p = std::calloc(n ? n : 1, 1);
  if (!p && n > 0) signal_error_at(EN_LIMIT, 3, errno, file, line);
  return p;
}

void* heap_realloc(void* p, size_t n, const char* file, int line) {
  void* q = std::realloc(p, n ? n : 1);
  if (!q && n > 0) signal_error_at(EN_LIMIT, 3, errno, file, line);  // p stays valid
  return q;
}

}  // namespace tv
