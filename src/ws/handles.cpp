// The table of native objects and the handle pockets that name them.
#include "ws/handles.h"

#include <vector>

#include "base/syserror.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"

namespace tv {

namespace {

// Keeps native objects in one counted table and lets workspace pockets name them by number.
// handle_new enters an object; lookup, attach and detach then go through entry_of, which resolves
// a stale number to nothing. handle_pocket_new puts numbers into a pocket and links it into its
// sub-kind's list, whose link is one of the pocket's counts. handle_release therefore lets a
// pocket go when that link alone remains, unlinking it before detaching its numbers. Two sweeps
// over the used blocks clear the numbers wholesale, one with detaching and one without.
constexpr uint32_t kIndexBits = 24;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;

struct Entry {
  void* object;
  NativeRelease release;
  uint32_t users;   // 0: the entry is free
  uint32_t gen;     // 1..255, advanced when the entry is freed
};

// Only the interpreter thread makes and lets go of handles.
std::vector<Entry>& table() {
  static std::vector<Entry> t;
  return t;
}
std::vector<uint32_t>& free_entries() {
  static std::vector<uint32_t> f;
  return f;
}
uint32_t g_in_use = 0;

// The index is one-based, which keeps 0 invalid: 0x02000005 means table()[4], and only while that
// entry has users and generation 2. The pointer goes stale once handle_new grows the vector.
Entry* entry_of(uint32_t h) {
  uint32_t i = h & kIndexMask;
  if (i == 0 || i > table().size()) return nullptr;
  Entry& e = table()[i - 1];
  if (e.users == 0 || e.gen != h >> kIndexBits) return nullptr;
  return &e;
}

// ORDER HandleSubkind
constexpr uint32_t kListWord[HANDLE_SUBKINDS] = {SW_HANDLES_PROCESSOR, SW_SYSPTR0 + 1, SW_HANDLES_DATA, SW_HANDLES_PAIR};
constexpr uint32_t kPocketWords[HANDLE_SUBKINDS] = {6, 6, 7, 6};
constexpr uint32_t kNumberWord[HANDLE_SUBKINDS] = {5, 5, 6, 5};

// Sub-kinds have four bits but the word tables only four entries, so this check must precede
// indexing them.
uint32_t subkind_checked(Ref p) {
  uint32_t s = handle_subkind(p);
  if (tw_kind(type_word(p)) != KIND_HANDLE || s >= HANDLE_SUBKINDS) syserror(69);
  return s;
}

// The numbers of a handle pocket, visited by address.
template <class F>
void each_number(Ref p, F f) {
  uint32_t s = subkind_checked(p);
  f(p + 4 * kNumberWord[s]);
  // A pair's second number is in word 4, which kNumberWord does not cover.
  if (s == HANDLE_PAIR) f(p + 4 * 4);
}

bool on_list(Ref p) {
  uint32_t s = handle_subkind(p);
  if (s >= HANDLE_SUBKINDS) return false;
  for (Ref x = sysw(kListWord[s]); is_pocket_ref(x); x = W(x, 3))
    if (x == p) return true;
  return false;
}

}  // namespace

uint32_t handle_new(void* object, NativeRelease release) {
  uint32_t i;
  if (!free_entries().empty()) {
    i = free_entries().back();
    free_entries().pop_back();
  } else {
    // A one-based index must fit in 24 bits, so the table stops at kIndexMask entries.
    if (table().size() >= kIndexMask) return 0;
    table().push_back(Entry{nullptr, nullptr, 0, 1});
    i = static_cast<uint32_t>(table().size());
  }
  Entry& e = table()[i - 1];
  e.object = object;
  e.release = release;
  e.users = 1;
  ++g_in_use;
  // A reused entry keeps the generation that handle_detach advanced. The first number is
  // 0x01000001; once it is freed, its entry next goes out as 0x02000001.
  return e.gen << kIndexBits | i;
}

void* handle_object(uint32_t h) {
  Entry* e = entry_of(h);
  return e ? e->object : nullptr;
}

bool handle_live(uint32_t h) { return entry_of(h) != nullptr; }

uint32_t handle_users(uint32_t h) {
  Entry* e = entry_of(h);
  return e ? e->users : 0;
}

void handle_attach(uint32_t h) {
  if (Entry* e = entry_of(h)) ++e->users;
}

void handle_detach(uint32_t h) {
  Entry* e = entry_of(h);
  if (!e || --e->users) return;
  // Copied out because the entry is already reusable when the release routine runs, and a
  // handle_new made there could move the table.
  void* object = e->object;
  NativeRelease release = e->release;
  e->object = nullptr;
  e->release = nullptr;
  // Wraps to 1, not 0, so the generation stays within eight bits and is never zero.
  e->gen = e->gen == 255 ? 1 : e->gen + 1;
  --g_in_use;
  free_entries().push_back(h & kIndexMask);
  // Last: the release routine may make or let go of other handles.
  if (release) release(object);
}

uint32_t handles_in_use() { return g_in_use; }

void handles_keep_natives() {
  for (Entry& e : table()) e.release = nullptr;
}

Ref handle_pocket_new(uint32_t subkind, uint32_t h, uint32_t h2) {
  if (subkind >= HANDLE_SUBKINDS) syserror(69);
  uint32_t n = kPocketWords[subkind];
  Ref p = getspace(n);
  std::memset(wp(p) + 1, 0, 4ull * (n - 1));
  W(p, 1) = 2;
  W(p, 2) = subkind << 4 | KIND_HANDLE;
  W(p, kNumberWord[subkind]) = h;
  if (subkind == HANDLE_PAIR) W(p, 4) = h2;
  uint32_t& head = sysw(kListWord[subkind]);
  W(p, 3) = is_pocket_ref(head) ? head : 0;  // the list's link moves to p
  head = p;
  return p;
}

uint32_t handle_pocket_number(Ref p) { return W(p, kNumberWord[subkind_checked(p)]); }

Ref handle_list(uint32_t subkind) {
  Ref h = subkind < HANDLE_SUBKINDS ? sysw(kListWord[subkind]) : 0;
  return is_pocket_ref(h) ? h : 0;
}

uint32_t handle_list_count(uint32_t subkind) {
  uint32_t n = 0;
  for (Ref x = handle_list(subkind); x; x = is_pocket_ref(W(x, 3)) ? W(x, 3) : 0) ++n;
  return n;
}

void extref_unlink(Ref p) {
  uint32_t s = subkind_checked(p);
  // link is the address of the word that refers to the current pocket, so removal at the head and
  // further down is the same store. A pocket that is not on the list keeps its count.
  Ref link = SYSBLOCK + 4 * kListWord[s];
  while (is_pocket_ref(W(link, 0))) {
    Ref x = W(link, 0);
    if (x == p) {
      W(link, 0) = W(p, 3);  // the link to the next one moves, its count stays
      W(p, 3) = 0;
      --W(p, 1);
      return;
    }
    link = x + 4 * 3;
  }
}

// A new pocket has count 2. When the caller's reference goes it arrives here with 1, is found on
// its list, drops to 0 by unlinking and is released.
int handle_release(Ref p) {
  uint32_t c = W(p, 1);
  if (handle_subkind(p) >= HANDLE_SUBKINDS) return c != 0;
  if (c == 1) {
    // Only a list's link may keep a handle pocket at one reference.
    if (!on_list(p)) return 1;
    extref_unlink(p);
  } else if (c != 0) {
    return 1;
  }
  each_number(p, [](Ref w) {
    uint32_t h = W(w, 0);
    // Cleared before detaching, so a release routine that reaches this pocket again sees a dead
    // number.
    W(w, 0) = 0;
    handle_detach(h);
  });
  return 0;
}

bool handle_pockets_equal(Ref a, Ref b) {
  uint32_t s = subkind_checked(a);
  if (subkind_checked(b) != s) return false;
  return W(a, kNumberWord[s]) == W(b, kNumberWord[s]);
}

bool handle_pocket_usable(Ref p) { return handle_live(handle_pocket_number(p)); }

void handle_pocket_attach(Ref p) {
  each_number(p, [](Ref w) { handle_attach(W(w, 0)); });
}

// A ⎕NA function (kind 6, sub-kind 1) names its native record in word 7.
static bool holds_bound_record(Ref b) {
  // Word 7 exists only in a block of at least eight words.
  uint32_t t = type_word(b);
  return tw_kind(t) == KIND_EXTFN && ((t >> 20) & 0xF) == 1 && block_words(b) > 7;
}

// Nothing is detached here: the loaded numbers come from another run and could match live entries
// of this table by chance.
void handles_mark_dead() {
  blocks_each_used(
      [](Ref b, void*) -> Ref {
        if (tw_kind(type_word(b)) == KIND_HANDLE && handle_subkind(b) < HANDLE_SUBKINDS)
          each_number(b, [](Ref w) { W(w, 0) = 0; });
        if (holds_bound_record(b)) W(b, 7) = 0;
        return 0;
      },
      nullptr);
}

void handles_drop_all() {
  blocks_each_used(
      [](Ref b, void*) -> Ref {
        if (tw_kind(type_word(b)) == KIND_HANDLE && handle_subkind(b) < HANDLE_SUBKINDS)
          each_number(b, [](Ref w) {
            uint32_t h = W(w, 0);
            // Zeroed first, so the same number cannot be detached again through this pocket.
            W(w, 0) = 0;
            handle_detach(h);
          });
        if (holds_bound_record(b)) {
          uint32_t h = W(b, 7);
          W(b, 7) = 0;
          handle_detach(h);
        }
        return 0;
      },
      nullptr);
}

}  // namespace tv
