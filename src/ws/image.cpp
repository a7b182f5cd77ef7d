// Workspace images: copying the main workspace out and loading it anywhere.
#include "ws/image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/syserror.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/handles.h"
#include "ws/pocket.h"
#include "ws/walk.h"

namespace tv {

namespace {

// The words a slot keeps beside its pocket are addresses of the moment
// (interior pointers, registered accessors): an image carries neither.
void clear_slot_addresses(uint32_t* sys) {
  for (uint32_t k = 0; k < SLOT_COUNT; ++k) {
    uint32_t w = (sys_slot(k) - SYSBLOCK) / 4;
    sys[w + 1] = 0;
    sys[w + 2] = 0;
  }
}

bool in_pool(uint32_t v) { return v >= POOL_BASE; }

struct Find {
  Ref found;
};

void find_fixed(Ref field, void* cp) {
  Find& f = *static_cast<Find*>(cp);
  if (!f.found && !in_pool(W(field, 0))) f.found = field;
}

template <class F>
void each_used(F f) {
  for (Ref b = g_start; size_word(b) != 0;) {
    int32_t s = size_word(b);
    if (s < 0) f(b);
    b += 4 * static_cast<uint32_t>(s < 0 ? -s : s);
  }
}

struct Shift {
  Ref lo, hi;
  int64_t delta;
};

void shift_field(Ref field, void* cp) {
  const Shift& s = *static_cast<const Shift*>(cp);
  uint32_t v = W(field, 0);
  if (v < s.lo || v >= s.hi) syserror(214, static_cast<int>(v));
  W(field, 0) = static_cast<uint32_t>(v + s.delta);
}

// The starts of the used blocks of the placed arena, the chain checked on
// the way: an image's size words are outside input.
std::vector<Ref> placed_block_starts() {
  std::vector<Ref> starts;
  for (Ref b = g_start;;) {
    if (b > g_end) syserror(214, static_cast<int>(b));
    int32_t s = size_word(b);
    if (s == 0) {
      if (b != g_end) syserror(214, static_cast<int>(b));
      return starts;
    }
    uint32_t n = static_cast<uint32_t>(s < 0 ? -static_cast<int64_t>(s) : s);
    if (s < 0) {
      if (n < 3) syserror(214, static_cast<int>(b));
      starts.push_back(b);
    }
    b += 4 * n;
  }
}

// Every reference of the placed image, as it will be after the shift, must
// be the start of one of its used blocks, and every field must lie inside
// the block that holds it.
struct Verify {
  const std::vector<Ref>* starts;
  Ref lo, hi;  // the block being visited
  int64_t delta;
};

void verify_field(Ref field, void* cp) {
  const Verify& v = *static_cast<const Verify*>(cp);
  if (field < v.lo || field + 4 > v.hi) syserror(214, static_cast<int>(field));
  int64_t to = static_cast<int64_t>(W(field, 0)) + v.delta;
  if (to < 0 || to > 0xFFFFFFFFll || !std::binary_search(v.starts->begin(), v.starts->end(), static_cast<Ref>(to)))
    syserror(214, static_cast<int>(W(field, 0)));
}

void add_delta(Ref field, void* cp) {
  W(field, 0) = static_cast<uint32_t>(W(field, 0) + *static_cast<const int64_t*>(cp));
}

// The n words of a proven block chain (the last the end marker) copied to
// `to` with delta added to every reference, one block at a time: a nested
// array's items in line, the other kinds but simple arrays through their
// walkers where they now lie.
void copy_relocated(Ref to, const uint32_t* from, size_t n, int64_t delta) {
  const uint32_t d = static_cast<uint32_t>(delta);
  for (size_t i = 0; i + 1 < n;) {
    int32_t sw = static_cast<int32_t>(from[i]);
    uint32_t len = static_cast<uint32_t>(sw < 0 ? -static_cast<int64_t>(sw) : sw);
    if (!len || len > n - 1 - i) syserror(214, static_cast<int>(to + 4 * i));
    uint32_t* o = wp(to) + i;
    std::memcpy(o, from + i, 4ull * len);
    if (sw < 0) {
      uint32_t t = o[2];
      if (tw_kind(t) == KIND_NESTED) {
        Ref b = to + static_cast<Ref>(4 * i);
        uint32_t c = pocket_count(b);
        uint32_t* item = o + 3 + tw_rank(t);
        for (uint32_t k = 0, m = c ? c : 1; k < m; ++k)
          if (is_pocket_ref(item[k])) item[k] += d;
      } else if (tw_kind(t) != KIND_SIMPLE) {
        pocket_children(add_delta, &delta, to + static_cast<Ref>(4 * i));
      }
    }
    i += len;
  }
  wp(to)[n - 1] = from[n - 1];
}

}  // namespace

Ref ws_find_fixed_reference() {
  Find f{0};
  pocket_children(find_fixed, &f, SYSBLOCK);
  each_used([&f](Ref b) {
    if (!f.found) pocket_children(find_fixed, &f, b);
  });
  return f.found;
}

WsImage ws_image_dump() {
  if (g_cur_arena != ARENA_MAIN || g_local_head) syserror(213);
  compact_full(0);
  if (Ref f = ws_find_fixed_reference()) syserror(213, static_cast<int>(f));
  WsImage img;
  img.start = g_start;
  img.sysblock.assign(wp(SYSBLOCK), wp(SYSBLOCK) + SYSAREA_WORDS);
  clear_slot_addresses(img.sysblock.data());
  img.words.assign(wp(g_start), wp(g_end) + 1);
  return img;
}

void ws_image_load(const WsImage& img) {
  if (img.words.empty() || img.sysblock.size() != SYSAREA_WORDS) syserror(213);
  if (g_cur_arena != ARENA_MAIN || g_local_head) syserror(213);
  // The workspace being replaced lets go of its native objects.
  handles_drop_all();
  ws_image_place(img.start, img.sysblock.data(), img.words.data(), img.words.size());
}

void ws_image_place(Ref start, const uint32_t* sys, const uint32_t* words, size_t n, bool verified,
                    bool handles) {
  if (g_cur_arena != ARENA_MAIN || g_local_head || n == 0 || words[n - 1] != 0) syserror(213);
  uint64_t bytes = 4ull * n;
  if (bytes + ws_reserve_bytes() > g_maxws) ws_full("image", 1);
  Ref base = g_arenas[ARENA_MAIN].base;
  if (!area_commit(ARENA_MAIN, bytes)) ws_full("image", 2);
  // A proven image takes its one delta as it is copied into place.
  const int64_t delta = static_cast<int64_t>(base) - static_cast<int64_t>(start);
  const bool relocated = verified && delta;
  if (relocated)
    copy_relocated(base, words, n, delta);
  else
    std::memmove(wp(base), words, bytes);
  std::memcpy(wp(SYSBLOCK), sys, 4 * SYSAREA_WORDS);
  clear_slot_addresses(wp(SYSBLOCK));
  g_local_base_mark = 0;
  g_ws_ns_flags = ~0u;  // whatever the image's namespaces hold
  free_lists_reset();
  g_freed_words = 0;
  arena_idle_forget();
  g_start = g_rover = g_hint = base;
  g_end = static_cast<Ref>(base + bytes - 4);
  if (g_end > g_high_water) g_high_water = g_end;
  arena_note_touched(g_end);
  // One delta for every reference: into the image's old range, nothing else.
  Shift s{start, static_cast<Ref>(start + bytes - 4),
          static_cast<int64_t>(base) - static_cast<int64_t>(start)};
  if (verified) {
    if (relocated) pocket_children(add_delta, &s.delta, SYSBLOCK);
  } else {
    std::vector<Ref> starts = placed_block_starts();
    Verify v{&starts, SYSBLOCK, SYSBLOCK + 4 * SYSAREA_WORDS, s.delta};
    pocket_children(verify_field, &v, SYSBLOCK);
    for (Ref b : starts) {
      v.lo = b;
      v.hi = b + 4 * block_words(b);
      pocket_children(verify_field, &v, b);
    }
  }
  if (s.delta && !verified) {
    pocket_children(shift_field, &s, SYSBLOCK);
    each_used([&s](Ref b) { pocket_children(shift_field, &s, b); });
  }
  if (handles) handles_mark_dead();
  int_cache_refresh(false);
  constants_resort();
  arena_extend(0, -1);
  ws_check(1);
}

void ws_relocate_all(int64_t delta) {
  if (!delta) return;
  auto add = [](Ref field, void* cp) {
    W(field, 0) = static_cast<uint32_t>(W(field, 0) + *static_cast<const int64_t*>(cp));
  };
  pocket_children(add, &delta, SYSBLOCK);
  each_used([&](Ref b) { pocket_children(add, &delta, b); });
}

}  // namespace tv
