// Weak references and their part in collection.
#include "ws/weakref.h"

#include "base/error.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Entries are added in blocks of ten, so the first reference creates a table of capacity 10 and
// the eleventh live one makes it 20.
constexpr uint32_t kGrowth = 10;

inline Ref weak_table() { return sysw(SW_WEAK_TABLE); }
inline uint32_t cap(Ref t) { return W(t, 4); }
// An entry is spread over three parallel columns. With capacity 10, entry 2 has its target in word
// 7, its flag in word 17 and its count in word 27.
inline uint32_t& target_w(Ref t, uint32_t i) { return W(t, 5 + i); }
inline uint32_t& flag_w(Ref t, uint32_t i) { return W(t, 5 + cap(t) + i); }
inline uint32_t& count_w(Ref t, uint32_t i) { return W(t, 5 + 2 * cap(t) + i); }

// The targets are borrowed: clear them before the table is released, or the
// release would drop references the table never held.
void release_table(Ref t) {
  for (uint32_t i = 0; i < cap(t); ++i) target_w(t, i) = 0;
  pocket_release(t);
}

}  // namespace

// Only the target is emptied. The in-use flag stays set, so weakref_add does not hand the handle
// to another namespace before it is removed.
void weakref_after_mark() {
  Ref t = weak_table();
  if (!is_pocket_ref(t)) return;
  for (uint32_t i = 0; i < cap(t); ++i) {
    Ref x = target_w(t, i);
    if (is_pocket_ref(x) && (W(x, 1) & 0x80000000u)) target_w(t, i) = 0;
  }
}

namespace {

// Returns the old capacity, which is also the index of the first new entry. Existing entries keep
// their index, so handles already given out stay valid.
uint32_t grow() {
  Ref old = weak_table();
  uint32_t n = is_pocket_ref(old) ? cap(old) : 0;
  Ref t = record_new(REC_WEAK_TABLE, 3 * (n + kGrowth), n + kGrowth);
  // The allocation may have moved the old table, so its Ref is read again.
  old = weak_table();
  for (uint32_t i = 0; i < n; ++i) {
    target_w(t, i) = target_w(old, i);
    flag_w(t, i) = flag_w(old, i);
    count_w(t, i) = count_w(old, i);
    target_w(old, i) = flag_w(old, i) = count_w(old, i) = 0;
  }
  sysw(SW_WEAK_TABLE) = t;
  if (is_pocket_ref(old)) release_table(old);
  return n;
}

// Turns a 1-based handle into an index. Handle 0, a missing table or a handle above the capacity
// signals DOMAIN ERROR; the in-use flag is not examined.
uint32_t index_of(uint32_t handle, int line) {
  Ref t = weak_table();
  if (handle == 0 || !is_pocket_ref(t) || handle > cap(t))
    TV_SIGNAL(EN_DOMAIN, 0, "weak_references", line);
  return handle - 1;
}

}  // namespace

uint32_t weakref_capacity() { return is_pocket_ref(weak_table()) ? cap(weak_table()) : 0; }

uint32_t weakref_add(Ref slot) {
  Ref ns = W(slot, 0);
  if (!is_pocket_ref(ns) || type_word(ns) != NAMESPACE_BODY_TW)
    TV_SIGNAL(EN_DOMAIN, 0, "weak_references", 71);
  W(ns, 13) |= NS_HAS_WEAK;
  Ref t = weak_table();
  uint32_t i = 0, n = is_pocket_ref(t) ? cap(t) : 0;
  while (i < n && (flag_w(t, i) & 1)) ++i;
  if (i == n) i = grow();
  t = weak_table();
  target_w(t, i) = W(slot, 0);  // re-read: the growth may have moved it
  flag_w(t, i) = 1;
  count_w(t, i) = 0;
  return i + 1;
}

Ref weakref_get(uint32_t handle) { return target_w(weak_table(), index_of(handle, 130)); }

Ref weakref_remove(uint32_t handle) {
  if (handle == 0) return 0;
  uint32_t i = index_of(handle, 103);
  Ref t = weak_table();
  Ref old = target_w(t, i);
  target_w(t, i) = 0;
  flag_w(t, i) = 0;
  return old;
}

Ref weakref_list() {
  Ref t = weak_table();
  uint32_t n = is_pocket_ref(t) ? cap(t) : 0;
  // An empty nested vector still needs a prototype in word 4, and that word owns a counted
  // reference.
  if (n == 0) {
    Ref v = pocket_alloc(ET_NESTED, 1, 0);
    Ref proto = shared_empty_num();
    ++W(proto, 1);
    W(v, 4) = proto;
    return v;
  }
  // Root 0 holds the result and root 1 the current row while further allocations run. The table is
  // fetched again after each of them because it may move.
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < n; ++i) {
    r.set(1, pocket_alloc(ET_NESTED, 1, 4));
    W(r.get(1), 4) = scalar_int(static_cast<int32_t>(i));
    t = weak_table();
    W(r.get(1), 5) = scalar_int(static_cast<int32_t>(flag_w(t, i) & 1));
    t = weak_table();
    W(r.get(1), 6) = scalar_int(static_cast<int32_t>(count_w(t, i)));
    t = weak_table();
    Ref x = target_w(t, i);
    if (!is_pocket_ref(x)) x = shared_empty_num();
    // The row owns its references, unlike the table, so even a borrowed target is counted here.
    ++W(x, 1);
    W(r.get(1), 7) = x;
    W(r.get(0), 4 + i) = r.take(1);
  }
  return r.take(0);
}

void weakref_reset() {
  Ref t = weak_table();
  if (!is_pocket_ref(t)) return;
  for (uint32_t i = 0; i < cap(t); ++i) {
    Ref x = target_w(t, i);
    if (is_pocket_ref(x) && type_word(x) == NAMESPACE_BODY_TW) W(x, 13) &= ~NS_HAS_WEAK;
  }
  // The table is unhooked before it is released, so the system word never refers to a freed
  // pocket.
  sysw(SW_WEAK_TABLE) = 0;
  release_table(t);
}

void weakref_forget(Ref target) {
  Ref t = weak_table();
  if (!is_pocket_ref(t)) return;
  for (uint32_t i = 0; i < cap(t); ++i)
    if (target_w(t, i) == target) target_w(t, i) = 0;
}

// Counts entries, not distinct targets, in the half-open range from lo up to but excluding hi.
uint32_t weakref_count_in(Ref lo, Ref hi) {
  Ref t = weak_table();
  if (!is_pocket_ref(t)) return 0;
  uint32_t k = 0;
  for (uint32_t i = 0; i < cap(t); ++i) {
    Ref x = target_w(t, i);
    if (is_pocket_ref(x) && x >= lo && x < hi) ++k;
  }
  return k;
}

}  // namespace tv
