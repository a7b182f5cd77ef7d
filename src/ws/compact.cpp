// Compaction, collection, block iteration and the debug shift.
#include "ws/compact.h"

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/syserror.h"
#include "ws/accessor_rec.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/timing.h"
#include "ws/walk.h"
#include "ws/weakref.h"

namespace tv {

uint64_t g_compactions = 0, g_collections = 0;
int g_compaction_happened = 0;

// ---------------------------------------------------------------- roots

void slots_release(uint32_t i, uint32_t n) {
  for (uint32_t k = i; k < i + n; ++k) slot_release(sys_slot(k));
}

namespace {

// Bit i set when word first+i of the system block is not zero, for 32 words.
uint32_t nonzero_words(const uint32_t* w) {
#if defined(__SSE2__)
  // The all-ones and zero lanes of the comparisons keep their value when
  // packed with saturation: two packing steps give a byte per word, in order.
  const __m128i zero = _mm_setzero_si128();
  auto eq = [&](uint32_t i) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * i)), zero);
  };
  const __m128i lo = _mm_packs_epi16(_mm_packs_epi32(eq(0), eq(1)), _mm_packs_epi32(eq(2), eq(3)));
  const __m128i hi = _mm_packs_epi16(_mm_packs_epi32(eq(4), eq(5)), _mm_packs_epi32(eq(6), eq(7)));
  const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(lo)) |
                         static_cast<uint32_t>(_mm_movemask_epi8(hi)) << 16;
  return ~zeros;
#else
  uint32_t m = 0;
  for (uint32_t i = 0; i < 32; ++i) m |= static_cast<uint32_t>(w[i] != 0) << i;
  return m;
#endif
}

}  // namespace

void slots_release_all() {
  // Runs at every line and statement start, most often with only a word or
  // two in use: a mask of the slot words that are not zero finds them, the
  // words that hold a pocket call into release, the rest are cleared in place.
  uint32_t* sys = wp(SYSBLOCK);
  // Slots 1 to 10 lie side by side, three words each.
  constexpr uint32_t first = (sys_slot(1) - SYSBLOCK) / 4;
  static_assert((sys_slot(10) - sys_slot(1)) / 4 + 3 <= 32);
  constexpr uint32_t kSlotWords = (1u << 30) - 1;
  uint32_t used = nonzero_words(sys + first) & kSlotWords;
  const uint32_t others = sys[SW_SCRATCH1] | sys[SW_SCRATCH2] | sys[SW_CURFN] | sys[SW_PENDFN] | sys[SW_SYMNEW1] |
                          sys[SW_SYMNEW2] | sys[69] | sys[70] | sys[SW_COPY_MAP];
  if ((used | others) == 0) return;
  auto drop = [sys](uint32_t w) {
    if (is_pocket_ref(sys[w]))
      _relpref(SYSBLOCK + 4 * w);
    else
      sys[w] = 0;
  };
  if (sys[SW_COPY_MAP]) drop(SW_COPY_MAP);  // the copy map lives only during a copy
  // From the last slot down, as the slots were always released.
  while (used) {
    const uint32_t k = (31 - static_cast<uint32_t>(__builtin_clz(used))) / 3;  // slot k+1
    used &= ~(7u << (3 * k));
    const uint32_t w = first + 3 * k;
    sys[w + 1] = sys[w + 2] = 0;
    drop(w);
  }
  if (others) {
    // Most often only curfn holds something (a primitive's code).
    static constexpr uint32_t kOthers[] = {SW_SCRATCH1, SW_SCRATCH2, SW_CURFN, SW_PENDFN, SW_SYMNEW1, SW_SYMNEW2, 69u, 70u};
#pragma GCC unroll 8
    for (uint32_t w : kOthers)
      if (sys[w]) drop(w);
  }
}

void locals_release_to(Ref mark) {
  Ref stop = mark ? W(mark, 4) : g_local_base_mark;
  while (g_local_head && g_local_head != stop) {
    Ref r = g_local_head;
    g_local_head = W(r, 4);
    W(r, 3) = 0;
    W(r, 4) = 0;
    W(r, 2) = 0;
    W(r, 1) = 0;
    release_word(r);
    if (r == mark) break;
  }
}

uint32_t locals_count() {
  uint32_t n = 0;
  for (Ref r = g_local_head; r; r = W(r, 4)) ++n;
  return n;
}

void slots_to_locals(Ref records, uint32_t i, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    Ref r = records + 4 * LOCALROOT_WORDS * k;
    std::memset(wp(r), 0, 4 * LOCALROOT_WORDS);
    W(r, 3) = 1;
    W(r, 4) = g_local_head;
    g_local_head = r;
    Ref s = sys_slot(i + k);
    W(r, 0) = slot_pocket(s);
    slot_pocket(s) = 0;
    slot_accessor(s) = 0;
    slot_interior(s) = 0;
  }
}

void locals_to_slots(Ref records, uint32_t i, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    Ref s = sys_slot(i + k);
    slot_release(s);
    Ref r = records + 4 * LOCALROOT_WORDS * k;
    slot_pocket(s) = W(r, 0);
    W(r, 0) = 0;
  }
  // Unlink the records (they were linked last first).
  for (uint32_t k = 0; k < n; ++k) {
    Ref r = records + 4 * LOCALROOT_WORDS * k;
    for (Ref* link = &g_local_head; *link; link = &W(*link, 4)) {
      if (*link == r) {
        *link = W(r, 4);
        W(r, 3) = 0;
        break;
      }
    }
  }
}

// ---------------------------------------------------------------- iteration

void blocks_each_used(BlockFn f, void* arg) {
  for (Ref b = g_start; size_word(b) != 0;) {
    int32_t s = size_word(b);
    if (s < 0) {
      Ref next = f(b, arg);
      b = next ? next : b + 4 * static_cast<uint32_t>(-size_word(b));
      if (!next) continue;
      continue;
    }
    b += 4 * static_cast<uint32_t>(s);
  }
}

Ref blocks_find_used(BlockFn f, void* arg) {
  for (Ref b = g_start; size_word(b) != 0;) {
    int32_t s = size_word(b);
    if (s < 0) {
      if (!f(b, arg)) return b;
      b += 4 * static_cast<uint32_t>(-s);
    } else {
      b += 4 * static_cast<uint32_t>(s);
    }
  }
  return 0;
}

void blocks_each_free(BlockFn f, void* arg) {
  for (Ref b = g_hint; size_word(b) != 0;) {
    int32_t s = size_word(b);
    if (s > 0) {
      Ref next = f(b, arg);
      b = next ? next : b + 4 * static_cast<uint32_t>(size_word(b) > 0 ? size_word(b) : -size_word(b));
    } else {
      b += 4 * static_cast<uint32_t>(-s);
    }
  }
}

void blocks_visit(BlockFn f, void* arg) {
  for (Ref b = g_start; size_word(b) != 0;) b = f(b, arg);
}

void ws_usage(uint64_t* used, uint64_t* available) {
  uint64_t u = 0;
  for (Ref b = g_start; b && size_word(b) != 0;) {
    int32_t s = size_word(b);
    if (s < 0) u += 4ull * static_cast<uint32_t>(-s);
    b += 4 * static_cast<uint32_t>(s < 0 ? -s : s);
  }
  if (used) *used = u;
  if (available) *available = g_maxws > u ? g_maxws - u : 0;
}

void block_counts(uint64_t* used, uint64_t* free_blocks) {
  uint64_t u = 0, f = 0;
  for (Ref b = g_start; b && size_word(b) != 0;) {
    int32_t s = size_word(b);
    if (s < 0) ++u; else ++f;
    b += 4 * static_cast<uint32_t>(s < 0 ? -s : s);
  }
  if (used) *used = u;
  if (free_blocks) *free_blocks = f;
}

// ---------------------------------------------------------------- relative roots
//
// Interior pointers and the cursors of registered accessors become offsets from
// their pockets (an accessor's: the pocket it reads, acc_data_pocket) while
// blocks move, and addresses again afterwards.

namespace {

template <class F>
void each_root_slot(F f) {
  for (uint32_t k = 0; k < SLOT_COUNT; ++k) f(sys_slot(k));
  for (Ref r = g_local_head; r; r = W(r, 4)) f(r);
  for (Ref r = g_parked_locals; r; r = W(r, 4)) f(r);
}

void roots_to_offsets() {
  each_root_slot([](Ref s) {
    Ref p = slot_pocket(s);
    if (!is_pocket_ref(p)) return;
    if (slot_interior(s)) slot_interior(s) -= p;
    if (Ref acc = slot_accessor(s)) {
      Ref base = acc_data_pocket(p);
      W(acc, ACC_W_CURSOR) -= base;
      W(acc, ACC_W_DATA) -= base;
    }
  });
}

void roots_from_offsets() {
  each_root_slot([](Ref s) {
    Ref p = slot_pocket(s);
    if (!is_pocket_ref(p)) return;
    if (slot_interior(s)) slot_interior(s) += p;
    if (Ref acc = slot_accessor(s)) {
      Ref base = acc_data_pocket(p);
      W(acc, ACC_W_CURSOR) += base;
      W(acc, ACC_W_DATA) += base;
    }
  });
}

// Padding words a block needs in front of it at address `at` so that its
// data keeps its alignment.
inline uint32_t block_padding(Ref b, Ref at) {
  uint32_t t = type_word(b);
  if (!kind_is_array(tw_kind(t))) return 0;
  uint32_t cls = kElementTypes[tw_etype(t)].align;
  if (cls <= 1) return 0;
  uint32_t bytes = 4 * cls;
  Ref data = at + 4 * (3 + tw_rank(t));
  return ((bytes - data % bytes) % bytes) / 4;
}

// ---------------------------------------------------------------- threading

Ref g_region_lo = 0, g_region_hi = 0;

inline bool in_region(uint32_t v) { return v >= g_region_lo && v < g_region_hi; }

// field holds a reference to P in the moving region: P's count word takes the
// field's address (tagged), the field takes what the count word held.
void thread_field(Ref field, void*) {
  Ref P = W(field, 0);
  if (!in_region(P)) return;
  W(field, 0) = W(P, 1);
  W(P, 1) = field | 1;
}

// Every field threaded on P gets P's new address; P's count word gets back
// the (doubled) count that ended the chain.
inline void unthread(Ref P, Ref new_addr) {
  uint32_t v = W(P, 1);
  while (v & 1) {
    Ref field = v & ~1u;
    v = W(field, 0);
    W(field, 0) = new_addr;
  }
  W(P, 1) = v;
}

}  // namespace

// ---------------------------------------------------------------- compaction

namespace {

void mark_held(Ref p) {
  if (is_pocket_ref(p) && p >= g_start && p < g_end && size_word(p) < 0 &&
      tw_kind(type_word(p)) == KIND_SIMPLE)
    W(p, 2) |= POCKET_HELD;
}

constexpr uint32_t GC_MARK = 0x80000000u;  // a collection candidate (count word)
uint64_t g_gc_candidates = 0;
uint32_t gc_from_marks();

struct Prepass {
  bool marked;   // every used block is a collection candidate
  Ref first_gap; // the first free block that is not a padding (g_end: none)
  bool changed;  // a block was freed or squeezed
};

// Frees the count-0 pockets nothing holds and squeezes the simple arrays. On
// the same walk it marks every used block a collection candidate, when the
// arena is one the collector runs on, and notes the first free block that is
// not exactly the padding of the used block after it.
Prepass compact_prepass() {
  Prepass r{g_cur_arena >= 4 && g_cur_arena <= 6, 0, false};
  uint64_t marked = 0;
  if (g_cur_arena == ARENA_MAIN) {
    each_root_slot([](Ref s) {
      mark_held(slot_pocket(s));
      Ref acc = slot_accessor(s);
      if (acc && W(acc, ACC_W_KIND) == ET_NESTED) mark_held(W(acc, 0));
    });
    mark_held(sysw(SW_SCRATCH1));
    mark_held(sysw(SW_SYMNEW2));
    for (Ref f = sysw(SW_SI_TOP); is_pocket_ref(f); f = W(f, 3))
      if (tw_record_class(type_word(f)) == SI_HOLDING) mark_held(W(f, 4));
  }
  Ref pad = 0;  // a short free block, a padding if the block after it needs it
  for (Ref b = g_start; size_word(b) != 0;) {
    int32_t s = size_word(b);
    if (s > 0) {
      if (pad || s >= 4) {
        if (!r.first_gap) r.first_gap = pad ? pad : b;
        pad = 0;
      } else {
        pad = b;
      }
      b += 4 * static_cast<uint32_t>(s);
      continue;
    }
    Ref next = b + 4 * static_cast<uint32_t>(-s);
    uint32_t t = type_word(b);
    if (tw_kind(t) == KIND_SIMPLE) {
      if (t & POCKET_HELD) {
        W(b, 2) = t & ~POCKET_HELD;
      } else if (W(b, 1) == 0) {
        block_free(b);
        r.changed = true;
        b = next;
        continue;
      } else if (!(t & (POCKET_FIXED | POCKET_SQUEEZED))) {
        pocket_squeeze(b);
        r.changed = true;
      }
    } else if (W(b, 1) == 0 && !held_by_root(b)) {
      // The reclaim step on the same pass: what only this held goes too.
      // Its release counts down blocks already passed, so the marks made so
      // far come off, and the collector makes its own.
      if (r.marked) {
        for (Ref p = g_start; p < b;) {
          int32_t ps = size_word(p);
          if (ps < 0) W(p, 1) &= ~GC_MARK;
          p += 4 * static_cast<uint32_t>(ps < 0 ? -ps : ps);
        }
        r.marked = false;
      }
      r.changed = true;
      W(b, 1) = 1;
      pocket_release(b);
      b = next;
      continue;
    }
    if (pad) {
      if (!r.first_gap && block_padding(b, pad) != static_cast<uint32_t>(size_word(pad))) r.first_gap = pad;
      pad = 0;
    }
    if (r.marked) {
      W(b, 1) |= GC_MARK;
      ++marked;
    }
    b = next;
  }
  if (pad && !r.first_gap) r.first_gap = pad;
  if (!r.first_gap) r.first_gap = g_end;
  g_gc_candidates = marked;
  return r;
}

// Slide every used block above the first gap down; returns the first free word.
// No gap lies below `from`, a block of the arena (or its end).
Ref compact_slide(Ref from) {
  // Where sliding starts: past used blocks and past free blocks that are
  // exactly the padding of the next block where it stands.
  Ref b = from;
  for (;;) {
    int32_t s = size_word(b);
    if (s == 0) break;
    if (s < 0) {
      b += 4 * static_cast<uint32_t>(-s);
      continue;
    }
    Ref q = b + 4 * static_cast<uint32_t>(s);
    if (size_word(q) < 0 && static_cast<uint32_t>(s) < 4 && block_padding(q, b) == static_cast<uint32_t>(s)) {
      b = q;
      continue;
    }
    break;
  }
  Ref r0 = b;
  // Nothing to move when only free blocks follow (the room at the end):
  // no reference needs threading.
  Ref q = r0;
  while (size_word(q) > 0) q += 4 * static_cast<uint32_t>(size_word(q));
  if (size_word(q) == 0) return r0;
  g_region_lo = r0;
  g_region_hi = g_end;
  // Merge free runs; double the counts so bit 0 can tag chain links.
  for (Ref p = r0; size_word(p) != 0;) {
    int32_t s = size_word(p);
    if (s > 0) {
      Ref q = p + 4 * static_cast<uint32_t>(s);
      if (size_word(q) > 0) {
        W(p, 0) = static_cast<uint32_t>(s + size_word(q));
        continue;
      }
      p = q;
    } else {
      W(p, 1) <<= 1;
      p += 4 * static_cast<uint32_t>(-s);
    }
  }
  // Thread the references from outside the region: the roots, then every
  // used block below it.
  roots_each(thread_field, nullptr);
  for (Ref p = g_start; p < r0;) {
    int32_t s = size_word(p);
    if (s < 0) {
      pocket_children(thread_field, nullptr, p);
      p += 4 * static_cast<uint32_t>(-s);
    } else {
      p += 4 * static_cast<uint32_t>(s);
    }
  }
  // Pass 1: new addresses; resolve the references threaded so far (they lie
  // before the block), then thread the block's own.
  Ref cursor = r0;
  for (Ref p = r0; size_word(p) != 0;) {
    int32_t s = size_word(p);
    if (s > 0) {
      p += 4 * static_cast<uint32_t>(s);
      continue;
    }
    uint32_t len = static_cast<uint32_t>(-s);
    Ref to = cursor + 4 * block_padding(p, cursor);
    unthread(p, to);
    pocket_children(thread_field, nullptr, p);
    cursor = to + 4 * len;
    p += 4 * len;
  }
  // Pass 2: resolve the backward references, then move.
  cursor = r0;
  for (Ref p = r0; size_word(p) != 0;) {
    int32_t s = size_word(p);
    if (s > 0) {
      p += 4 * static_cast<uint32_t>(s);
      continue;
    }
    uint32_t len = static_cast<uint32_t>(-s);
    uint32_t pad = block_padding(p, cursor);
    Ref to = cursor + 4 * pad;
    unthread(p, to);
    W(p, 1) >>= 1;
    Ref next = p + 4 * len;
    if (to != p) std::memmove(wp(to), wp(p), 4ull * len);
    if (pad) W(cursor, 0) = pad;
    cursor = to + 4 * len;
    p = next;
  }
  g_region_lo = g_region_hi = 0;
  if (cursor < g_end) W(cursor, 0) = (g_end - cursor) / 4;
  return cursor;
}

}  // namespace

namespace {

// The reserve closes again only when as much again is free below it, so that
// the session goes on after WS FULL while what filled the workspace is still
// there (a suspended function, say).
bool reserve_free_again(uint64_t used) { return used + 2 * ws_reserve_bytes() <= g_maxws; }

}  // namespace

uint32_t compact(int64_t n, int64_t margin) {
  WsTimed timing(WS_TIMED_COMPACT);
  ++g_compactions;
  g_compaction_happened = 1;
  int pending = g_interrupt_pending;
  g_interrupt_pending = 0;
  // Where sliding starts: the first gap when nothing was freed or squeezed
  // since the walk that found it.
  Ref slide_from = g_start;
  if (n != -1) {
    Prepass pre = compact_prepass();
    uint32_t freed = pre.marked ? gc_from_marks() : gc_marked();
    if (!pre.changed && !freed) slide_from = pre.first_gap;
  } else {
    gc();
  }
  free_lists_reset();  // blocks move and merge
  g_freed_words = 0;
  {
    WsTimed roots(WS_TIMED_RELROOTS);
    roots_to_offsets();
  }
  Ref first_free = compact_slide(slide_from);
  {
    WsTimed roots(WS_TIMED_RELROOTS);
    roots_from_offsets();
  }
  uint32_t free_words = (g_end - first_free) / 4;
  g_hint = g_rover = first_free;
  if (g_ws_reserve_open && g_cur_arena == ARENA_MAIN &&
      reserve_free_again(first_free - g_start + 4ull * static_cast<uint64_t>(n > 0 ? n : 0)))
    g_ws_reserve_open = false;
  // Set the end: pull it down to the first free word, then grow.
  g_end = first_free;
  W(g_end, 0) = 0;
  uint32_t gained;
  if (n > 0) {
    uint32_t want = static_cast<uint32_t>(n) > free_words ? static_cast<uint32_t>(n) : free_words;
    gained = arena_extend(want, margin);
    if (gained < static_cast<uint32_t>(n)) {
      if (gained == 0 && free_words) gained = arena_extend(free_words < static_cast<uint32_t>(n) ? free_words : static_cast<uint32_t>(n), 0);
      g_interrupt_pending = pending | g_interrupt_pending;
      ws_full("memory2", 476);
    }
  } else {
    gained = arena_extend(0, margin);
  }
  // An interrupt that came meanwhile waits too.
  g_interrupt_pending = pending | g_interrupt_pending;
  arena_trim_point(false);
  if (g_debug_flags & 0x20) ws_check(1);
  return gained;
}

void compact_full(uint32_t n) { compact(n, -1); }

void ws_reserve_close() {
  if (g_cur_arena != ARENA_MAIN) return;
  // Called when the engine is quiet (the prompt, the error path's records
  // made): an idle point for giving memory back.
  arena_trim_point(true);
  if (!g_ws_reserve_open) return;
  uint64_t used = 0;
  ws_usage(&used, nullptr);
  if (!reserve_free_again(used)) return;
  g_ws_reserve_open = false;
  // The arena may reach into the reserve: compacting pulls its end back.
  if (g_end - g_start + ws_reserve_bytes() > g_maxws) compact(0, -1);
}

// ---------------------------------------------------------------- debug shift

void ws_debug_shift() {
  if (g_cur_arena != ARENA_MAIN || !g_end) return;
  constexpr uint32_t kShift = 4;  // words: keeps every alignment class
  free_lists_reset();  // every block moves
  // Every block up to the free space at the end moves up by kShift words:
  // the space comes from the last block when it is free, else the arena grows.
  // Moving every block each time leaves the free space in many small pieces
  // that the next walk must step over: past a number of them the blocks are
  // slid together first (no pocket freed or squeezed).
  Ref last = 0;
  uint32_t used = 0, free = 0;
  for (Ref p = g_start; size_word(p) != 0;) {
    last = p;
    int32_t s = size_word(p);
    ++(s < 0 ? used : free);
    p += 4 * static_cast<uint32_t>(s < 0 ? -s : s);
  }
  if (free > used + 64 && g_full_handler == compact_full) {
    const uint64_t counted = g_compactions;  // not one the system reports
    compact(-1, 0);
    g_compactions = counted;
    last = 0;
    for (Ref p = g_start; size_word(p) != 0; p += 4 * static_cast<uint32_t>(std::abs(size_word(p)))) last = p;
  }
  Ref top = g_end;
  int32_t tail = last ? size_word(last) : 0;
  if (tail == static_cast<int32_t>(kShift) || tail >= static_cast<int32_t>(2 * kShift)) {
    top = last;
    if (tail > static_cast<int32_t>(kShift)) W(last + 4 * kShift, 0) = static_cast<uint32_t>(tail) - kShift;
  } else if (arena_extend(kShift, 0) < kShift) {
    return;  // full: nothing moves this time
  }
  // [lo, top) moves; kShift free words (or more) follow it.
  Ref lo = g_start;
  g_region_lo = lo;
  g_region_hi = top;
  auto shift_field = [](Ref f, void*) {
    if (in_region(W(f, 0))) W(f, 0) += 4 * kShift;
  };
  roots_to_offsets();
  std::memmove(wp(lo + 4 * kShift), wp(lo), static_cast<size_t>(top - lo));
  // Every reference into the old range moves with it.
  roots_each(shift_field, nullptr);
  for (Ref p = lo + 4 * kShift; p < top + 4 * kShift;) {
    int32_t s = size_word(p);
    if (s < 0) {
      pocket_children(shift_field, nullptr, p);
      p += 4 * static_cast<uint32_t>(-s);
    } else {
      p += 4 * static_cast<uint32_t>(s);
    }
  }
  roots_from_offsets();
  // The rover moves with the blocks (tested while the region is still set).
  if (in_region(g_rover) || g_rover == top) g_rover += 4 * kShift;
  g_region_lo = g_region_hi = 0;
  // The words freed at the start join a free block after them, so that
  // repeated moves leave one free block there, not one more each time.
  uint32_t gap = kShift;
  if (size_word(lo + 4 * kShift) > 0) {
    if (g_rover == lo + 4 * kShift) g_rover = lo;
    gap += static_cast<uint32_t>(size_word(lo + 4 * kShift));
  }
  W(lo, 0) = gap;
  g_hint = lo;
  ws_check(1);
}

// ---------------------------------------------------------------- collection
//
// The collector marks every used block of the arena a candidate (bit 31 of
// its count word), walks from the roots clearing the mark of each block it
// reaches, and frees what is still marked. The walk is its own typed loop:
// the mark it clears is also its "visited" bit, a simple array is never
// entered, a nested array's items are read in line, and the other kinds go
// through their walkers. Pockets outside the arena (another arena's, a mapped
// array) are entered once, held visited in their size words for the walk.

namespace {

struct GcWalk {
  std::vector<Ref>& stack;
  std::vector<std::pair<Ref, uint32_t>>& outside;  // and their size words
  Ref lo, hi;
  uint64_t unmarked = 0;
};

std::vector<Ref>& gc_stack() {
  static std::vector<Ref> s;
  return s;
}

std::vector<std::pair<Ref, uint32_t>>& gc_outside() {
  static std::vector<std::pair<Ref, uint32_t>> o;
  return o;
}

// P was reached: unmarked, and kept to be entered when it can hold references.
inline void gc_reach(GcWalk& g, Ref P) {
  if (P >= g.lo && P < g.hi) {
    uint32_t c = W(P, 1);
    if (!(c & GC_MARK)) return;
    W(P, 1) = c & ~GC_MARK;
    ++g.unmarked;
    if (tw_kind(type_word(P)) != KIND_SIMPLE) g.stack.push_back(P);
    return;
  }
  uint32_t sw = W(P, 0);
  if (!(sw & 0x80000000u)) return;  // visited, or not a used block
  // Pockets of arenas 8 to 15 are not entered.
  int a = arena_of(P);
  if (a >= 8 && a != 31) return;
  if (W(P, 1) & GC_MARK) {
    W(P, 1) &= ~GC_MARK;
    ++g.unmarked;
  }
  g.outside.emplace_back(P, sw);
  W(P, 0) = sw & 0x7FFFFFFFu;
  g.stack.push_back(P);
}

void gc_reach_field(Ref field, void* cp) { gc_reach(*static_cast<GcWalk*>(cp), W(field, 0)); }

// Everything reachable from root (which is entered whatever its mark) loses
// its mark; returns how many marks were cleared.
uint64_t gc_walk_from(Ref root) {
  std::vector<Ref>& stack = gc_stack();
  std::vector<std::pair<Ref, uint32_t>>& outside = gc_outside();
  stack.clear();
  outside.clear();
  GcWalk g{stack, outside, g_start, g_end};
  if (root >= g.lo && root < g.hi) {
    if (W(root, 1) & GC_MARK) {
      W(root, 1) &= ~GC_MARK;
      ++g.unmarked;
    }
  } else {
    int a = arena_of(root);
    if (a >= 8 && a != 31) return 0;
    if (W(root, 1) & GC_MARK) {
      W(root, 1) &= ~GC_MARK;
      ++g.unmarked;
    }
    outside.emplace_back(root, W(root, 0));
    W(root, 0) &= 0x7FFFFFFFu;
  }
  stack.push_back(root);
  while (!stack.empty()) {
    Ref p = stack.back();
    stack.pop_back();
    uint32_t t = type_word(p);
    if (tw_kind(t) == KIND_NESTED) {
      uint32_t n = pocket_count(p);
      const uint32_t* item = wp(p + 4 * (3 + tw_rank(t)));
      for (uint32_t i = 0, k = n ? n : 1; i < k; ++i)
        if (is_pocket_ref(item[i])) gc_reach(g, item[i]);
    } else if (tw_kind(t) != KIND_SIMPLE) {
      pocket_children(gc_reach_field, &g, p);
    }
  }
  for (const auto& [p, sw] : outside) W(p, 0) = sw;
  // The room is kept for the next walk of a workspace of about this size; it
  // is given back when far larger than what the walk needed.
  if (stack.capacity() > (1u << 20) && stack.capacity() / 4 > g.unmarked) std::vector<Ref>().swap(stack);
  return g.unmarked;
}

// What is left of a collection once every used block of the arena carries
// the candidate mark (g_gc_candidates of them).
uint32_t gc_from_marks() {
  uint32_t freed = 0;
  // Weak references must not keep anything alive.
  Ref weak = sysw(SW_WEAK_TABLE);
  sysw(SW_WEAK_TABLE) = 0;
  g_gc_candidates -= gc_walk_from(SYSBLOCK);
  sysw(SW_WEAK_TABLE) = weak;
  if (is_pocket_ref(weak) && (W(weak, 1) & GC_MARK)) {
    W(weak, 1) &= ~GC_MARK;
    --g_gc_candidates;
  }
  weakref_after_mark();
  // Unreachable blocks the object layer keeps (instances waiting for their
  // destructors) survive with what they reach.
  if (g_gc_candidates && g_gc_keep) {
    for (Ref b = g_start; size_word(b) != 0;) {
      int32_t s = size_word(b);
      uint32_t len = static_cast<uint32_t>(s < 0 ? -s : s);
      if (s < 0 && (W(b, 1) & GC_MARK) && g_gc_keep(b)) g_gc_candidates -= gc_walk_from(b);
      b += 4 * len;
    }
  }
  // Sweep what is still marked.
  if (g_gc_candidates) {
    for (Ref b = g_start; size_word(b) != 0;) {
      int32_t s = size_word(b);
      uint32_t len = static_cast<uint32_t>(s < 0 ? -s : s);
      if (s < 0 && (W(b, 1) & GC_MARK)) {
        pocket_release_children(b);
        // Release may have merged nothing here; the block is ours to free.
        W(b, 1) = 0;
        block_free(b);
        ++freed;
      }
      b += 4 * len;
    }
  }
  ++g_collections;
  return freed;
}

}  // namespace

bool (*g_gc_keep)(Ref b) = nullptr;

uint32_t gc() {
  if (g_cur_arena < 4 || g_cur_arena > 6) return 0;
  uint32_t freed = 0;
  // Count-0 pockets that no root holds go first.
  for (Ref b = g_start; size_word(b) != 0;) {
    int32_t s = size_word(b);
    Ref next = b + 4 * static_cast<uint32_t>(s < 0 ? -s : s);
    if (s < 0 && W(b, 1) == 0 && !held_by_root(b)) {
      W(b, 1) = 1;
      pocket_release(b);
      ++freed;
    }
    b = next;
  }
  return freed + gc_marked();
}

uint32_t gc_marked() {
  if (g_cur_arena < 4 || g_cur_arena > 6) return 0;
  // Mark every used block as a candidate.
  g_gc_candidates = 0;
  for (Ref b = g_start; size_word(b) != 0;) {
    int32_t s = size_word(b);
    if (s < 0) {
      W(b, 1) |= GC_MARK;
      ++g_gc_candidates;
      b += 4 * static_cast<uint32_t>(-s);
    } else {
      b += 4 * static_cast<uint32_t>(s);
    }
  }
  return gc_from_marks();
}

void gc_settle(int depth) {
  if (depth > 4) syserror(95);
  gc();
}

// ---------------------------------------------------------------- verification

namespace {

struct CheckCtx {
  int64_t refs;
};

void check_ref(Ref f, void* cp) {
  CheckCtx& c = *static_cast<CheckCtx*>(cp);
  Ref P = W(f, 0);
  int a = arena_of(P);
  if (a == 31) syserror(63, static_cast<int>(P));
  if (size_word(P) > -3 || (tw_kind(type_word(P)) == KIND_SYSTEM && P != SYSBLOCK) ||
      static_cast<int32_t>(W(P, 1)) < 0)
    syserror(63, static_cast<int>(P));
  // A mapped array lies outside the arenas and is released by its own
  // count: it stands outside the balance on both sides.
  if ((type_word(P) & (POCKET_MAPPED | 0xF)) == (POCKET_MAPPED | KIND_SIMPLE)) return;
  ++c.refs;
}

}  // namespace

void ws_check(int quick) {
  (void)quick;
  if (!g_end) return;
  CheckCtx c{0};
  // Slots with an accessor must hold a pocket.
  for (uint32_t k = 0; k < SLOT_COUNT; ++k) {
    Ref s = sys_slot(k);
    if (slot_accessor(s) && !is_pocket_ref(slot_pocket(s))) syserror(65);
  }
  int64_t counts = 0, uncounted = 0;
  // Borrowed items in nested accessors and weak references are not counted.
  auto acc_item = [&](Ref acc) {
    if (acc && W(acc, ACC_W_KIND) == ET_NESTED && is_pocket_ref(W(acc, 0))) ++uncounted;
  };
  for (uint32_t k = 0; k < SLOT_COUNT; ++k) acc_item(slot_accessor(sys_slot(k)));
  for (Ref r = g_local_head; r; r = W(r, 4)) acc_item(W(r, 2));
  for (Ref r = g_parked_locals; r; r = W(r, 4)) acc_item(W(r, 2));
  // An accessor is registered on one slot at most: compaction would move its
  // cursor once for each.
  {
    std::vector<Ref> accs;
    for (uint32_t k = 0; k < SLOT_COUNT; ++k)
      if (Ref a = slot_accessor(sys_slot(k))) accs.push_back(a);
    for (Ref r = g_local_head; r; r = W(r, 4))
      if (W(r, 2)) accs.push_back(W(r, 2));
    for (Ref r = g_parked_locals; r; r = W(r, 4))
      if (W(r, 2)) accs.push_back(W(r, 2));
    std::sort(accs.begin(), accs.end());
    if (std::adjacent_find(accs.begin(), accs.end()) != accs.end()) syserror(66);
  }
  pocket_children(check_ref, &c, SYSBLOCK);
  Ref b = g_start;
  int large_met = 0, large_held = 0;
  for (Ref l : g_large_free) large_held += l != 0;
  if (g_cur_arena != ARENA_MAIN) large_held = 0;
  for (;;) {
    if (b < g_start || b > g_end) syserror(5, ARENA_MAIN);
    int32_t s = size_word(b);
    if (s == 0) break;
    for (Ref l : g_large_free) large_met += l == b;
    if (s < 0) {
      uint32_t t = type_word(b);
      if (tw_kind(t) == KIND_SIMPLE && (t & POCKET_HELD)) syserror(1);
      counts += W(b, 1);
      pocket_children(check_ref, &c, b);
      b += 4 * static_cast<uint32_t>(-s);
    } else {
      b += 4 * static_cast<uint32_t>(s);
    }
  }
  if (b != g_end) syserror(5, ARENA_MAIN);
  // The remembered large blocks must be blocks of the chain.
  if (large_held && large_met < large_held) syserror(7, large_held - large_met);
  // A listed entry that would be taken must be a free block of the chain.
  if (g_cur_arena == ARENA_MAIN) {
    std::vector<Ref> listed;
    free_lists_each([&listed](Ref e, uint32_t) { listed.push_back(e); });
    if (!listed.empty()) {
      std::sort(listed.begin(), listed.end());
      size_t i = 0;
      for (Ref f = g_start; size_word(f) != 0 && i < listed.size();) {
        int32_t sw = size_word(f);
        while (i < listed.size() && listed[i] < f) syserror(7, static_cast<int>(listed[i]));
        if (i < listed.size() && listed[i] == f) {
          if (sw < 0) syserror(7, static_cast<int>(f));
          while (i < listed.size() && listed[i] == f) ++i;
        }
        f += 4 * static_cast<uint32_t>(sw < 0 ? -sw : sw);
      }
      if (i < listed.size()) syserror(7, static_cast<int>(listed[i]));
    }
  }
  Ref weak = sysw(SW_WEAK_TABLE);
  if (is_pocket_ref(weak)) {
    CheckCtx wc{0};
    pocket_children(check_ref, &wc, weak);
    uncounted += wc.refs;
  }
  // Every counted reference found is one unit of some block's count.
  if (c.refs - uncounted != counts) syserror(4, static_cast<int>(c.refs - uncounted - counts));
}

int ws_check_trapped(int quick) {
  int saved = g_syserror_trapped;
  g_syserror_trapped = 1;
  int r = 0;
  try {
    ws_check(quick);
  } catch (const SysErrorTrap& t) {
    r = t.number;
  }
  g_syserror_trapped = saved;
  return r;
}

}  // namespace tv

namespace tv {

// Blocks whose count differs from the references found to them (a debugging
// aid for tests: "ref@offset kind count found" per line).
std::string ws_count_mismatches() {
  std::map<Ref, int64_t> found;
  auto visit = [](Ref f, void* m) { ++(*static_cast<std::map<Ref, int64_t>*>(m))[W(f, 0)]; };
  pocket_children(visit, &found, SYSBLOCK);
  for (Ref b = g_start; size_word(b) != 0;) {
    int32_t s = size_word(b);
    if (s < 0) {
      pocket_children(visit, &found, b);
      b += 4 * static_cast<uint32_t>(-s);
    } else {
      b += 4 * static_cast<uint32_t>(s);
    }
  }
  std::string out;
  for (Ref b = g_start; size_word(b) != 0;) {
    int32_t s = size_word(b);
    if (s < 0) {
      int64_t f = found.count(b) ? found[b] : 0;
      if (f != W(b, 1))
        out += std::to_string(b) + " type " + std::to_string(type_word(b)) + " count " +
               std::to_string(W(b, 1)) + " found " + std::to_string(f) + "\n";
      b += 4 * static_cast<uint32_t>(-s);
    } else {
      b += 4 * static_cast<uint32_t>(s);
    }
  }
  return out;
}

}  // namespace tv
