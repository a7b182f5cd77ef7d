// Small services on pockets.
#include "ws/pockutil.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/syserror.h"
#include "kernels/select.h"
#include "ws/decimal.h"
#include "ws/accessor_rec.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/walk.h"

namespace tv {

// ---------------------------------------------------------------- counts

uint32_t shape_count(uint32_t rank, const uint32_t* shape) {
  uint64_t n = 1;
  // An overflow is noted rather than signalled, because a later zero axis still makes the count 0:
  // 65536 65536 0 returns 0. Multiplying stops there, so n cannot wrap back into range.
  bool overflow = false;
  for (uint32_t i = 0; i < rank; ++i) {
    if (shape[i] == 0) return 0;
    if (!overflow) {
      n *= shape[i];
      if (n > 0xFFFFFFFFull) overflow = true;
    }
  }
  if (overflow) TV_SIGNAL(EN_LIMIT, 0, "pockutil", 367);
  return static_cast<uint32_t>(n);
}

// The product wraps modulo 2^32 and dividing it back shows the loss: 65536 times 65536 gives 0,
// and 0 / 65536 is not 65536. A zero factor skips the test, which also avoids dividing by zero.
uint32_t mul_checked(uint32_t a, uint32_t b) {
  uint32_t p = a * b;
  if (a && b && p / a != b) TV_SIGNAL(EN_LIMIT, 0, "pockutil", 317);
  return p;
}

// Takes one bit per element type present and returns a type to hold them all. Numbers mixed with
// characters, or a nested item, give nested. Otherwise the highest bit wins, which relies on the
// order of the type numbers: int8 with int16 gives int16.
uint32_t type_common(uint32_t bits) {
  if (bits & (1u << ET_NESTED)) return ET_NESTED;
  constexpr uint32_t numeric = 1u << ET_BOOLEAN | 1u << ET_INT8 | 1u << ET_INT16 | 1u << ET_INT32 |
                               1u << ET_FLOAT64 | 1u << ET_CMPX | 1u << ET_DECF_DPD;
  constexpr uint32_t chars = 1u << ET_CHAR8 | 1u << ET_WCHAR8 | 1u << ET_WCHAR16 | 1u << ET_WCHAR32;
  auto highest = [](uint32_t b) { return b ? 31u - static_cast<uint32_t>(__builtin_clz(b)) : 0u; };
  if (bits & numeric) {
    if (bits & chars) return ET_NESTED;
    // Tested on its own so that complex wins over every other numeric type present, decimal
    // included.
    if (bits & (1u << ET_CMPX)) return ET_CMPX;
    return highest(bits & numeric);
  }
  return highest(bits);
}

// ---------------------------------------------------------------- scalars

namespace {

// Returns a scalar of count 1 with its data cleared, neither shared nor marked as squeezed.
Ref new_scalar(uint32_t type) {
  if (type == ET_INT8 || type == ET_INT16 || type == ET_INT32) {
    // Four words (size, count, type, the value) straight from their list.
    if (const Ref p = free_list_pop(4)) {
      W(p, 1) = 1;
      W(p, 2) = array_type_word(type, 0);
      W(p, 3) = 0;
      return p;
    }
  }
  Ref p = pocket_alloc(type, 0, 1);
  uint32_t words = block_words(p);
  // Starts at word 3 because a scalar has no shape: pocket_alloc left its element count, 1, in
  // what is the first data word.
  for (uint32_t i = 3; i < words; ++i) W(p, i) = 0;
  return p;
}

}  // namespace

// The result may be a shared pocket with its count raised, so a caller must not write into it;
// scalar_int32 gives one of its own.
Ref scalar_int(int32_t v) {
  Ref cache = sysw(SW_INT_CACHE);
  if (is_pocket_ref(cache) && v >= g_cache_lo && v <= g_cache_hi) {
    // The cache is a vector, so its items start at word 4. If g_cache_lo were -5, the value 2
    // would be item 7, in word 11.
    Ref item = W(cache, 4 + static_cast<uint32_t>(v - g_cache_lo));
    if (is_pocket_ref(item)) {
      ++W(item, 1);
      return item;
    }
  }
  // Without a usable cache entry, 0 and 1 still come from their own shared scalars.
  if ((v == 0 || v == 1) && is_pocket_ref(sysw(SW_ZERO + v))) {
    Ref s = sysw(SW_ZERO + v);
    ++W(s, 1);
    return s;
  }
  Ref p;
  // Picks the narrowest integer type that holds v: 127 is int8, 200 is int16, 40000 is int32.
  if (v >= -128 && v <= 127) {
    p = new_scalar(ET_INT8);
    at<int8_t>(p + 12)[0] = static_cast<int8_t>(v);
  } else if (v >= -32768 && v <= 32767) {
    p = new_scalar(ET_INT16);
    at<int16_t>(p + 12)[0] = static_cast<int16_t>(v);
  } else {
    p = new_scalar(ET_INT32);
    at<int32_t>(p + 12)[0] = v;
  }
  // The type is already the narrowest, so pocket_squeeze need not scan it.
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}

Ref scalar_int64(uint32_t lo, uint32_t hi) {
  // True when hi is only the sign extension of lo. The pair FFFFFFFF, FFFFFFFF is -1 and goes to
  // scalar_int; 80000000 with hi 0 is 2147483648, which does not fit an int32.
  if (hi == (static_cast<int32_t>(lo) < 0 ? 0xFFFFFFFFu : 0u)) return scalar_int(static_cast<int32_t>(lo));
  Ref p = new_scalar(ET_INT64);
  W(p, 4) = lo;
  W(p, 5) = hi;
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}

// From 2^31 up the value fits no int32 and becomes a float64, which holds any 32-bit integer
// exactly. It is marked squeezed because no narrower type would do.
Ref scalar_uint(uint32_t u) {
  if (u < 0x80000000u) return scalar_int(static_cast<int32_t>(u));
  Ref p = new_scalar(ET_FLOAT64);
  *at<double>(pocket_data(p)) = static_cast<double>(u);
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}

// Skips both the cache and the narrowing: a fresh int32 pocket even for 0, which the caller may
// overwrite in place.
Ref scalar_int32(int32_t v) {
  Ref p = new_scalar(ET_INT32);
  at<int32_t>(p + 12)[0] = v;
  return p;
}

// Left unmarked, so 2.0 stays float64 until pocket_squeeze looks at it.
Ref scalar_float(double x) {
  Ref p = new_scalar(ET_FLOAT64);
  *at<double>(pocket_data(p)) = x;
  return p;
}

Ref scalar_char32(uint32_t c) {
  Ref p = new_scalar(ET_WCHAR32);
  W(p, 3) = c;
  return p;
}

Ref scalar_dec128(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  Ref p = new_scalar(ET_DECF_DPD);
  // The words are stored in memory order, w0 at the lowest address.
  uint32_t* d = at<uint32_t>(pocket_data(p));
  d[0] = w0;
  d[1] = w1;
  d[2] = w2;
  d[3] = w3;
  return p;
}

// The value is read after the allocation, so it must not point into a block that the allocation
// may move. Types other than float64, complex and decimal are a DOMAIN ERROR.
Ref scalar_make_squeezed(uint32_t type, const void* value) {
  size_t bytes;
  switch (type) {
    case ET_FLOAT64: bytes = 8; break;
    case ET_CMPX: bytes = 16; break;
    case ET_DECF_DPD: bytes = 16; break;
    default: TV_SIGNAL(EN_DOMAIN, 0, "pockutil", 815);
  }
  Ref p = new_scalar(type);
  std::memcpy(at<char>(pocket_data(p)), value, bytes);
  // Narrows in place: 3.0 ends as int8, 300.0 as int16, and 0.5 stays float64.
  pocket_squeeze(p);
  return p;
}

// Unlike scalar_uint this makes a new pocket each time, even for small values.
Ref scalar_uint_squeezed(uint32_t u) {
  double d = u;
  return scalar_make_squeezed(ET_FLOAT64, &d);
}

// ---------------------------------------------------------------- records and frames

Ref record_new(uint32_t code, uint32_t n, uint32_t slots) {
  // Five leading words and n of body. Word 4 receives the number of body words, from word 5 on,
  // that are references; what follows them is plain data that release does not look at.
  Ref r = getspace(n + 5);
  // Starts at word 1, since word 0 is the block's size as getspace set it.
  std::memset(wp(r) + 1, 0, 4ull * (n + 4));
  W(r, 1) = 1;
  W(r, 2) = record_type_word(SI_RECORD, code);
  W(r, 4) = slots;
  return r;
}

// The new frame's word 3 takes over the reference that the stack top held, and the top takes over
// the caller's, so no count changes.
static void link_on_top(Ref f) {
  W(f, 3) = sysw(SW_SI_TOP);
  sysw(SW_SI_TOP) = f;
}

Ref frame_push_record(uint32_t code, uint32_t n, uint32_t slots) {
  Ref r = record_new(code, n, slots);
  link_on_top(r);
  return r;
}

// Here n is the whole length of the frame, header included, whereas record_new adds its five words
// to n. Word 4 is left 0.
Ref frame_push(uint32_t n, uint32_t cls, uint32_t code) {
  Ref f = getspace(n);
  std::memset(wp(f) + 1, 0, 4ull * (n - 1));
  W(f, 1) = 1;
  W(f, 2) = record_type_word(cls, code);
  link_on_top(f);
  return f;
}

void frame_pop() {
  Ref top = sysw(SW_SI_TOP);
  if (!is_pocket_ref(top)) return;
  sysw(SW_SI_TOP) = W(top, 3);
  // The stack top has taken over this reference. Left in place, it would be released with the
  // frame and drag down the frame below.
  W(top, 3) = 0;
  const uint32_t t = type_word(top);
  if (W(top, 1) == 1 && tw_kind(t) == KIND_RECORD && tw_record_class(t) == SI_PENDING &&
      (W(top, 4) | W(top, 5) | W(top, 6) | W(top, 7)) == 0) {
    // A pending-call frame whose values went back where they came from
    // (a parenthesis or bracket closed): nothing left in it to release.
    W(top, 1) = 0;
    block_free(top);
    return;
  }
  pocket_release(top);
}

// Moves the reference from the slot into a holder frame, so the count stays the same and the slot
// ends empty. The slot is read after the push, because the allocation may move the pocket.
Ref frame_hold(Ref slot) {
  Ref f = frame_push_record(REC_HOLDER_OWN, 1, 1);
  Ref p = W(slot, 0);
  W(f, 5) = p;
  W(slot, 0) = 0;
  // Only a real slot has accessor and interior words behind it; for a plain field the same writes
  // would hit its neighbours.
  if (slot >= SYSBLOCK && slot < SYSBLOCK + 4 * SYSAREA_WORDS) {
    slot_accessor(slot) = 0;
    slot_interior(slot) = 0;
  }
  return p;
}

// The slot keeps its pocket and the frame gets a reference of its own. The frame is pushed even
// when the slot holds no pocket and 0 is returned, so the caller must pop it in either case.
Ref frame_hold_shared(Ref slot) {
  Ref f = frame_push_record(REC_HOLDER, 1, 1);
  Ref p = W(slot, 0);
  if (is_pocket_ref(p)) {
    ++W(p, 1);
    W(f, 5) = p;
    return p;
  }
  return 0;
}

Ref frame_hold_ref(Ref slot, Ref pocket) {
  // slot_set takes over one reference and releases the old content. Raising the count first keeps
  // the pocket alive even when the slot already held it.
  pocket_ref(pocket);
  slot_set(slot, pocket);
  return frame_hold(slot);
}

// The top frame must be a holder. Its word 5 is cleared before the pop, which would otherwise
// release the pocket just moved to the slot.
void frame_unhold(Ref slot) {
  Ref top = sysw(SW_SI_TOP);
  Ref p = W(top, 5);
  W(top, 5) = 0;
  slot_set(slot, p);
  frame_pop();
}

void frame_unhold_release(Ref slot) {
  frame_unhold(slot);
  slot_release(slot);
}

// The two references trade places, so no count changes. The slot's accessor and interior words are
// left as they are.
void frame_swap(Ref slot) {
  Ref top = sysw(SW_SI_TOP);
  uint32_t t = W(top, 5);
  W(top, 5) = W(slot, 0);
  W(slot, 0) = t;
}

void frame_copy_to(Ref slot) {
  Ref p = W(sysw(SW_SI_TOP), 5);
  // Raised before slot_set, because the slot may hold this same pocket and would drop its
  // reference.
  pocket_ref(p);
  slot_set(slot, p);
}

void frame_push_marker() { frame_push(5, SI_RECORD, REC_MARKER); }

// Pops every frame down to and including the nearest marker. With no marker on the stack, it
// empties the stack.
void frame_pop_marker() {
  for (;;) {
    Ref top = sysw(SW_SI_TOP);
    if (!is_pocket_ref(top)) return;
    uint32_t t = type_word(top);
    // Decided before the pop, which may free the block that holds the type word.
    bool marker = tw_record_class(t) == SI_RECORD && tw_record_code(t) == REC_MARKER;
    frame_pop();
    if (marker) return;
  }
}

namespace {

// The first function runs when a clean-up frame is popped, the second when frame_cleanup_discard
// is called; either may be null.
struct CleanupKind {
  CleanupFn cleanup;
  CleanupFn discard;
};
CleanupKind g_cleanup_kinds[3] = {};

// Words 6 to 5 + n hold the references, word 6 + n the kind, and the extra words follow. With n =
// 2 and 3 extra words the frame has 12 words, word 4 is 3, the kind is in word 8 and 12 - 2 - 7
// gives back the 3.
void run_cleanup(Ref f, bool discard) {
  uint32_t n = W(f, 4) - 1;
  uint32_t kind = W(f, 6 + n);
  uint32_t extra = block_words(f) - n - 7;
  if (kind < 3) {
    CleanupFn fn = discard ? g_cleanup_kinds[kind].discard : g_cleanup_kinds[kind].cleanup;
    if (fn) fn(n, extra, f + 4 * 6, f + 4 * (7 + n));
  }
}

// A popped clean-up frame (its count fell to 1: only the companion holds it).
int cleanup_frame_release(Ref f) {
  // Any other count means that someone besides the companion still holds the frame, so it is kept.
  if (W(f, 1) != 1) return 1;
  Ref comp = W(f, 5);
  // The frame and its companion refer to each other, a cycle that counts alone would never free.
  // Both links are cut by hand before the companion's block goes.
  W(f, 5) = 0;
  if (is_pocket_ref(comp)) {
    W(comp, 3) = 0;
    block_free(comp);
  }
  W(f, 1) = 0;
  // Runs while the frame's references are still in place. Returning 0 then lets the release queue
  // the frame, and the drain releases what the clean-up function left there.
  run_cleanup(f, false);
  return 0;
}

}  // namespace

// Must run before the first clean-up frame is popped: without the handler, record_release would
// keep the frame at count 1 and its clean-up would not run.
[[gnu::cold]] void cleanup_frames_install() { set_record_release(REC_CLEANUP, cleanup_frame_release); }

void set_cleanup_kind(uint32_t kind, CleanupFn cleanup, CleanupFn discard) {
  // Kinds from 3 up are ignored here, as run_cleanup ignores them.
  if (kind < 3) g_cleanup_kinds[kind] = {cleanup, discard};
}

// Pushes a frame that outlives its pop long enough to run a function. The companion's extra
// reference makes the count stop at 1 instead of 0, which is the signal cleanup_frame_release
// waits for.
Ref frame_push_cleanup(uint32_t kind, uint32_t n, uint32_t extra, uint32_t* a, uint32_t* b) {
  Ref comp = record_new(REC_CLEANUP_COMPANION, 0, 0);
  // The companion sits in a local root during the second allocation, which may move it, and is
  // fetched again afterwards.
  LocalRoots hold(1);
  hold.set(0, comp);
  Ref f = frame_push_record(REC_CLEANUP, n + extra + 2, n + 1);
  comp = hold.take(0);
  W(f, 5) = comp;
  W(comp, 3) = f;
  // Two references now: one for the stack and one for the companion's word 3.
  ++W(f, 1);
  W(f, 6 + n) = kind;
  // These are positions counted from word 5. The references start at 1, which is word 6, and the
  // extra words at n + 2: for n = 2 that is 4, which is word 9.
  if (a) *a = 1;
  if (b) *b = n + 2;
  return f;
}

// Runs the discard function only; the frame stays on the stack with its references.
void frame_cleanup_discard(Ref frame) { run_cleanup(frame, true); }

// ---------------------------------------------------------------- system slots

// A saved-slots frame: n pockets (the references), n interior offsets, n
// accessor words, then a copy of each shared accessor record in use (the
// nested call reuses those records). A slot's own accessor is kept as the
// address of the caller's record; either way its cursor and data are
// offsets in the pocket while saved. With no shared accessor in use the
// frame is small enough to come from the allocator's lists.
namespace {
constexpr uint32_t SAVED_ACC_SHARED = 1;  // low bit of an accessor word: copied into the frame
// A copied accessor's word: the copy's index << 3 | the shared record's index << 1 | 1.
int shared_accessor_index(Ref acc) {
  // Returns -1 for an accessor that belongs to the slot itself, which slots_save keeps by address.
  for (int k = 0; k < 3; ++k)
    if (acc == shared_accessor(k)) return k;
  return -1;
}
}  // namespace

void slots_save(uint32_t i, uint32_t n) {
  // The copies are counted first because they set the frame's size. The slots are read only after
  // the frame exists, since that allocation may move their pockets.
  uint32_t copies = 0;
  for (uint32_t k = 0; k < n; ++k) {
    Ref acc = slot_accessor(sys_slot(i + k));
    if (acc && shared_accessor_index(acc) >= 0) ++copies;
  }
  Ref f = frame_push_record(REC_SAVED_SLOTS, 3 * n + copies * ACC_WORDS, n);
  uint32_t copy = 0;
  for (uint32_t k = 0; k < n; ++k) {
    Ref s = sys_slot(i + k);
    Ref p = slot_pocket(s);
    Ref acc = slot_accessor(s);
    // For n = 2 the pockets go to words 5 and 6, the offsets to 7 and 8, the accessor words to 9
    // and 10, and the copied records start at word 11.
    W(f, 5 + k) = p;
    // Zero stands for no interior pointer.
    W(f, 5 + n + k) = slot_interior(s) ? slot_interior(s) - p : 0;
    if (acc) {
      // Unregistered while saved: keep cursor and data relative to the pocket.
      Ref base = acc_data_pocket(p);
      W(acc, ACC_W_CURSOR) -= base;
      W(acc, ACC_W_DATA) -= base;
      int shared = shared_accessor_index(acc);
      if (shared >= 0) {
        // Copied after the subtraction, so that the copy too holds offsets and not addresses.
        std::memcpy(wp(f) + 5 + 3 * n + copy * ACC_WORDS, wp(acc), 4ull * ACC_WORDS);
        // Copy 1 of shared record 2 is 8 | 4 | 1, which is 13; slots_restore gets back 13 >> 3 = 1
        // and 13 >> 1 & 3 = 2.
        acc = copy << 3 | static_cast<uint32_t>(shared) << 1 | SAVED_ACC_SHARED;
        ++copy;
      }
    }
    W(f, 5 + 2 * n + k) = acc;
    // The frame now owns the reference, so the slot is cleared without a release.
    slot_pocket(s) = 0;
    slot_interior(s) = 0;
    slot_accessor(s) = 0;
  }
}

// Only the pocket words are tested, but all n slots are saved as soon as one is in use. Call
// slots_restore only if this returned true, since otherwise no frame was pushed.
bool slots_save_if_any(uint32_t i, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    if (slot_pocket(sys_slot(i + k))) {
      slots_save(i, n);
      return true;
    }
  }
  return false;
}

// The range must be the one given to slots_save, and its frame must be back on top of the stack;
// any other top frame is system error 162.
void slots_restore(uint32_t i, uint32_t n) {
  Ref f = sysw(SW_SI_TOP);
  uint32_t t = is_pocket_ref(f) ? type_word(f) : 0;
  if (!is_pocket_ref(f) || tw_record_class(t) != SI_RECORD || tw_record_code(t) != REC_SAVED_SLOTS)
    syserror(162);
  for (uint32_t k = 0; k < n; ++k) {
    Ref s = sys_slot(i + k);
    // Drops whatever has been put in the slot since the save.
    slot_release(s);
    Ref p = W(f, 5 + k);
    Ref acc = W(f, 5 + 2 * n + k);
    slot_pocket(s) = p;
    // The reference is the slot's again; left here, frame_pop would release it.
    W(f, 5 + k) = 0;
    uint32_t off = W(f, 5 + n + k);
    slot_interior(s) = off ? p + off : 0;
    if (acc & SAVED_ACC_SHARED) {
      uint32_t copy = acc >> 3;
      acc = shared_accessor(static_cast<int>(acc >> 1 & 3));
      // Puts the caller's state back into the shared record, over what was used in between.
      std::memcpy(wp(acc), wp(f) + 5 + 3 * n + copy * ACC_WORDS, 4ull * ACC_WORDS);
    }
    if (acc) {
      // The pocket may have moved while saved. A cursor of 4120 with base 4096 was kept as 24, and
      // with the base now 8192 it becomes 8216.
      Ref base = acc_data_pocket(p);
      W(acc, ACC_W_CURSOR) += base;
      W(acc, ACC_W_DATA) += base;
    }
    slot_accessor(s) = acc;
  }
  frame_pop();
}

// Moves the reference without touching its count. An accessor on the result is dropped, and
// slot_release has already cleared the one on the right.
void result_to_right() {
  Ref r = sys_slot(SLOT_RIGHT);
  Ref res = sys_slot(SLOT_RESULT);
  slot_release(r);
  slot_pocket(r) = slot_pocket(res);
  slot_pocket(res) = 0;
  slot_interior(res) = 0;
  slot_accessor(res) = 0;
}

// ---------------------------------------------------------------- copy on write

namespace {

// Tells whether the word is a full slot, with interior and accessor words behind it, or just a
// reference field.
bool is_sys_or_local_slot(Ref slot) {
  if (slot >= SYSBLOCK && slot < SYSBLOCK + 4 * SYSAREA_WORDS) return true;
  return in_rootstack(slot);
}

// Replace the pocket in a slot by q, carrying the interior pointer and a
// registered accessor over to it.
void slot_move_to(Ref slot, Ref q) {
  Ref p = W(slot, 0);
  bool full = is_sys_or_local_slot(slot);
  Ref acc = full ? slot_accessor(slot) : 0;
  // Offsets are taken while p is still valid; the release below may free its block.
  uint32_t interior = full && slot_interior(slot) ? slot_interior(slot) - p : 0;
  uint32_t cur = 0, data = 0;
  if (acc) {
    cur = W(acc, ACC_W_CURSOR) - p;
    data = W(acc, ACC_W_DATA) - p;
  }
  W(slot, 0) = q;
  pocket_release(p);
  if (full) {
    slot_interior(slot) = interior ? q + interior : 0;
    slot_accessor(slot) = acc;
    if (acc) {
      W(acc, ACC_W_CURSOR) = q + cur;
      W(acc, ACC_W_DATA) = q + data;
    }
  }
}

}  // namespace

void pocket_unshare(Ref slot) {
  Ref p = W(slot, 0);
  if (!is_pocket_ref(p)) return;
  uint32_t t = type_word(p);
  bool mapped = (t & POCKET_MAPPED) && tw_kind(t) == KIND_SIMPLE;
  // A pocket with one holder may already be written in place. A mapped array is copied even then,
  // so that the writes go to workspace memory.
  if (W(p, 1) < 2 && !mapped) return;
  uint32_t len = block_words(p);
  uint32_t cls = 1, rank = 0;
  if (kind_is_array(tw_kind(t))) {
    cls = kElementTypes[tw_etype(t)].align;
    rank = tw_rank(t);
  }
  Ref q = getspace_aligned(len, rank, cls);
  // Read again, because the allocation may have moved the original.
  p = W(slot, 0);
  // Word 0 is left out: getspace_aligned has set the copy's own size.
  std::memcpy(wp(q) + 1, wp(p) + 1, 4ull * (len - 1));
  W(q, 1) = 1;
  if (tw_kind(t) == KIND_SIMPLE) W(q, 2) &= ~POCKET_MAPPED;
  // The copy holds the same children as the original, so each gets one more reference.
  pocket_children([](Ref f) { pocket_ref(W(f, 0)); }, q);
  slot_move_to(slot, q);
}

// A function pocket whose word 4 is 0 only wraps the one in word 3. The inner pocket is referenced
// before the wrapper is released, as the wrapper may be its only holder.
void fn_unwrap(Ref slot) {
  Ref p = W(slot, 0);
  if (!is_pocket_ref(p) || tw_kind(type_word(p)) != KIND_FUNCTION || W(p, 4) != 0) return;
  Ref inner = W(p, 3);
  pocket_ref(inner);
  W(slot, 0) = inner;
  pocket_release(p);
}

void fn_unwrap_operands(Ref slot) {
  Ref p = W(slot, 0);
  if (!is_pocket_ref(p) || tw_kind(type_word(p)) != KIND_FUNCTION) return;
  // The operands are the fields in words 3 and 5. They are replaced inside p itself, so everyone
  // who holds p sees the change.
  fn_unwrap(p + 12);
  fn_unwrap(p + 20);
}

void fn_unshare(Ref slot) {
  Ref p = W(slot, 0);
  if (is_pocket_ref(p) && tw_kind(type_word(p)) == KIND_FUNCTION) pocket_unshare(slot);
}

// ---------------------------------------------------------------- items

// The shared blank scalar (item 7 of the shared constants), 0 before they exist.
static Ref shared_blank() {
  Ref list = sysptr(SP_CONST_LIST);
  if (!is_pocket_ref(list) || tw_list_count(type_word(list)) <= 7 || !is_pocket_ref(W(list, 3 + 7))) return 0;
  return shared_constant(7);
}

// Returns a reference the caller must release. An array of one element gives that element for any
// index, and an empty nested array gives its prototype, kept in the first data word.
Ref array_item(Ref p, uint32_t i) {
  uint32_t n = pocket_rank(p) == 1 ? W(p, 3) : pocket_count(p);  // a vector's count is its length
  if (n <= 1) i = 0;
  uint32_t t = pocket_etype(p);
  if (pocket_kind(p) == KIND_NESTED) {
    Ref it = W(pocket_data(p), i);
    pocket_ref(it);
    return it;
  }
  if (n == 0) {
    // An empty simple array yields its fill: the shared blank for characters, the shared zero for
    // numbers.
    Ref s = (kElementTypes[t].flags & ETF_CHAR) ? shared_blank() : sysw(SW_ZERO);
    if (!is_pocket_ref(s)) return scalar_char32(' ');
    pocket_ref(s);
    return s;
  }
  Ref d = pocket_data(p);
  switch (t) {
    // Bits run from the top of each byte: element 10 is in byte 1, shifted right by 5.
    case ET_BOOLEAN: return scalar_int((at<uint8_t>(d)[i >> 3] >> (7 - (i & 7))) & 1);
    case ET_INT8: return scalar_int(at<int8_t>(d)[i]);
    case ET_INT16: return scalar_int(at<int16_t>(d)[i]);
    case ET_INT32: return scalar_int(at<int32_t>(d)[i]);
    default: {
      // The element is copied out first: the allocation may move p.
      uint32_t bytes = kElementTypes[t].bytes;
      alignas(16) uint8_t v[16] = {};
      std::memcpy(v, at<char>(d) + static_cast<size_t>(i) * bytes, bytes);
      Ref s = pocket_alloc(t, 0, 1);
      // Clears the bytes a narrow element leaves unused in its word, along with the count
      // pocket_alloc put there; pocket_same_words compares whole words.
      std::memset(at<char>(pocket_data(s)), 0, bytes < 4 ? 4 : bytes);
      std::memcpy(at<char>(pocket_data(s)), v, bytes);
      // The mark makes pocket_squeeze leave a character item in its array's type.
      if (kElementTypes[t].flags & ETF_CHAR) W(s, 2) |= POCKET_SQUEEZED;
      return s;
    }
  }
}

void result_into_item(Ref result, Ref pocket, uint32_t i) {
  Ref f = pocket_data(pocket) + 4 * i;
  uint32_t old = W(f, 0);
  // The item takes over the caller's reference, and the new value is in place before the old one
  // is released.
  W(f, 0) = result;
  pocket_release(old);
}

namespace {

// Element i of a simple array as a new scalar pocket.
Ref element_scalar(Ref p, uint32_t i) {
  uint32_t t = pocket_etype(p);
  Ref d = pocket_data(p);
  switch (t) {
    case ET_BOOLEAN:
      return scalar_int((at<uint8_t>(d)[i >> 3] >> (7 - (i & 7))) & 1);
    case ET_INT8:
      return scalar_int(at<int8_t>(d)[i]);
    case ET_INT16:
      return scalar_int(at<int16_t>(d)[i]);
    case ET_INT32:
      return scalar_int(at<int32_t>(d)[i]);
    case ET_INT64: {
      uint32_t* w = at<uint32_t>(d) + 2 * i;
      return scalar_int64(w[0], w[1]);
    }
    case ET_NESTED: {
      Ref item = W(d, i);
      pocket_ref(item);
      return item;
    }
    default: {
      // The element is copied out first: the allocation may move p.
      const uint32_t bytes = kElementTypes[t].bytes;
      alignas(16) uint8_t v[16] = {};
      std::memcpy(v, at<char>(d) + static_cast<size_t>(i) * bytes, bytes);
      Ref s = pocket_alloc(t, 0, 1);
      // Clears the data words whole, so that no leftover bytes remain beside a narrow element.
      for (uint32_t w = 3; w < block_words(s); ++w) W(s, w) = 0;
      std::memcpy(at<char>(pocket_data(s)), v, bytes);
      return s;
    }
  }
}

}  // namespace

void pocket_nest(Ref slot) {
  Ref p = W(slot, 0);
  uint32_t rank = pocket_rank(p);
  uint32_t n = pocket_count(p);
  // The result is kept in a local root while the items are allocated, since any of those
  // allocations may move it.
  LocalRoots r(1);
  {
    uint32_t shape[15];
    std::memcpy(shape, pocket_shape(p), 4 * rank);
    r.set(0, array_alloc(ET_NESTED, rank, shape));
  }
  for (uint32_t i = 0; i < n; ++i) {
    // Source and result are both looked up anew on each pass. The item is made first and the
    // result's address taken afterwards, because the allocation could make an earlier address
    // stale.
    Ref s = element_scalar(W(slot, 0), i);
    W(pocket_data(r.get(0)), i) = s;
  }
  if (n == 0) {
    // The prototype of an empty array is a scalar of its own kind.
    uint32_t t = pocket_etype(W(slot, 0));
    Ref proto = (kElementTypes[t].flags & ETF_CHAR) ? scalar_char32(' ') : scalar_int(0);
    // An empty nested array still has one data word, which pocket_words adds for this.
    W(pocket_data(r.get(0)), 0) = proto;
  }
  slot_set(slot, r.take(0));
}

// Leaves the slot as it is unless all items are simple scalars that share a type. A nested scalar
// gives way to its item, and larger arrays are rebuilt in the common type.
void nested_to_simple(Ref slot) {
  Ref p = W(slot, 0);
  if (!is_pocket_ref(p) || tw_kind(type_word(p)) != KIND_NESTED) return;
  uint32_t rank = pocket_rank(p);
  uint32_t n = pocket_count(p);
  Ref d = pocket_data(p);
  uint32_t bits = 0;
  bool all_squeezed = true;
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = W(d, i);
    if (!is_pocket_ref(it)) return;
    uint32_t t = type_word(it);
    // A namespace reference, a namespace, or ⎕NULL (a special pocket of no subtype).
    if (rank == 0 && ((tw_kind(t) == KIND_RECORD && (tw_record_code(t) == REC_NSREF || tw_record_code(t) == REC_NAMESPACE)) ||
                      t == KIND_SPECIAL)) {
      // Referenced before slot_set, which releases the array that holds it.
      pocket_ref(it);
      slot_set(slot, it);
      return;
    }
    if (tw_kind(t) != KIND_SIMPLE || tw_rank(t) != 0) return;
    uint32_t et = tw_etype(t);
    // The shared 0 and 1 count as Boolean whatever type they are stored in, so an array made only
    // of them becomes a bit array.
    if (it == sysw(SW_ZERO) || it == sysw(SW_ONE)) et = ET_BOOLEAN;
    bits |= 1u << et;
    if (!(t & POCKET_SQUEEZED)) all_squeezed = false;
  }
  if (n == 0) {
    // Empty: simple when its prototype is a simple scalar ({⍵}¨⍬ is ⍬),
    // numeric or character as the prototype is.
    Ref it = W(d, 0);
    if (!is_pocket_ref(it)) return;
    uint32_t t = type_word(it);
    if (tw_kind(t) != KIND_SIMPLE || tw_rank(t) != 0) return;
    bool chars = kElementTypes[tw_etype(t)].flags & ETF_CHAR;
    uint32_t shape[15];
    std::memcpy(shape, pocket_shape(p), 4 * rank);
    Ref e = chars ? shared_empty_char() : shared_empty_num();
    slot_set(slot, array_alloc(pocket_etype(e), rank, shape));
    return;
  }
  uint32_t ct = type_common(bits);
  if (ct == ET_NESTED) return;
  if (rank == 0) {
    Ref it = W(d, 0);
    pocket_ref(it);
    slot_set(slot, it);
    return;
  }
  LocalRoots r(1);
  {
    uint32_t shape[15];
    std::memcpy(shape, pocket_shape(p), 4 * rank);
    r.set(0, array_alloc(ct, rank, shape));
  }
  Ref q = r.get(0);
  // Read again after the allocation. Nothing below allocates until the result is stored, so these
  // addresses hold through the loop.
  p = W(slot, 0);
  d = pocket_data(p);
  Ref qd = pocket_data(q);
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = W(d, i);
    uint32_t et = pocket_etype(it);
    Ref id = pocket_data(it);
    // Read the item as a wide value of its family, store it in the common type.
    if (kElementTypes[ct].flags & ETF_CHAR) {
      uint32_t c = et == ET_WCHAR32 ? at<uint32_t>(id)[0]
                   : et == ET_WCHAR16 ? at<uint16_t>(id)[0]
                                      : at<uint8_t>(id)[0];
      switch (ct) {
        case ET_CHAR8: case ET_WCHAR8: at<uint8_t>(qd)[i] = static_cast<uint8_t>(c); break;
        case ET_WCHAR16: at<uint16_t>(qd)[i] = static_cast<uint16_t>(c); break;
        default: at<uint32_t>(qd)[i] = c; break;
      }
      continue;
    }
    double x = 0;
    int64_t v = 0;
    bool is_float = false;
    switch (et) {
      // A Boolean scalar keeps its value in the top bit of its first byte.
      case ET_BOOLEAN: v = at<uint8_t>(id)[0] >> 7; break;
      case ET_INT8: v = at<int8_t>(id)[0]; break;
      case ET_INT16: v = at<int16_t>(id)[0]; break;
      case ET_INT32: v = at<int32_t>(id)[0]; break;
      case ET_INT64: std::memcpy(&v, at<char>(id), 8); break;
      case ET_FLOAT64: x = at<double>(id)[0]; is_float = true; break;
      case ET_CMPX: x = at<double>(id)[0]; is_float = true; break;
      case ET_DECF_DPD: {
        Dec128 dv;
        std::memcpy(&dv, at<char>(id), 16);
        x = dec_to_double(dv);
        is_float = true;
        break;
      }
      default: break;
    }
    switch (ct) {
      case ET_BOOLEAN:
        // Both cases write the bit, because the new array's data was not cleared. Item 10 uses
        // byte 1 and mask 0x20.
        if (v) at<uint8_t>(qd)[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
        else at<uint8_t>(qd)[i >> 3] &= static_cast<uint8_t>(~(0x80 >> (i & 7)));
        break;
      case ET_INT8: at<int8_t>(qd)[i] = static_cast<int8_t>(v); break;
      case ET_INT16: at<int16_t>(qd)[i] = static_cast<int16_t>(v); break;
      case ET_INT32: at<int32_t>(qd)[i] = static_cast<int32_t>(v); break;
      case ET_INT64: std::memcpy(at<char>(qd) + 8ull * i, &v, 8); break;
      case ET_FLOAT64: at<double>(qd)[i] = is_float ? x : static_cast<double>(v); break;
      case ET_CMPX:
        if (et == ET_CMPX) {
          std::memcpy(at<char>(qd) + 16ull * i, at<char>(id), 16);
        } else {
          // A real item becomes a complex one with imaginary part 0.
          at<double>(qd)[2 * i] = is_float ? x : static_cast<double>(v);
          at<double>(qd)[2 * i + 1] = 0;
        }
        break;
      default: {  // decimal: decimal items as they are, the others converted
        Dec128 dv;
        if (et == ET_DECF_DPD)
          std::memcpy(&dv, at<char>(id), 16);
        else
          dv = is_float ? dec_from_double(x) : dec_from_int64(v);
        std::memcpy(at<char>(qd) + 16ull * i, &dv, 16);
        break;
      }
    }
  }
  // When each item was already marked, the result is marked too and pocket_squeeze will not scan
  // it.
  if (all_squeezed) W(q, 2) |= POCKET_SQUEEZED;
  slot_set(slot, r.take(0));
}

// ---------------------------------------------------------------- characters

namespace {
template <class C>
size_t cstr_units(const C* s) {
  size_t n = 0;
  // A null pointer counts as an empty string.
  if (s)
    while (s[n]) ++n;
  return n;
}
Ref empty_charvec() {
  Ref e = sysptr(SP_EMPTY_CHAR);
  if (is_pocket_ref(e)) {
    // The shared empty vector gains a reference, so the result must not be modified in place.
    ++W(e, 1);
    return e;
  }
  return pocket_alloc(ET_WCHAR8, 1, 0);
}
}  // namespace

Ref charvec_from_ucs4(const uint32_t* s) {
  size_t n = cstr_units(s);
  if (!n) return empty_charvec();
  // The source may lie in the workspace: copy it out before allocating.
  std::vector<uint32_t> tmp(s, s + n);
  Ref p = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(n));
  std::memcpy(at<char>(pocket_data(p)), tmp.data(), 4 * n);
  return p;
}

// Each byte becomes one character with that code; multi-byte sequences are not decoded.
Ref charvec_from_bytes(const uint8_t* s) {
  size_t n = cstr_units(s);
  if (!n) return empty_charvec();
  std::vector<uint8_t> tmp(s, s + n);
  Ref p = pocket_alloc(ET_WCHAR8, 1, static_cast<uint32_t>(n));
  std::memcpy(at<char>(pocket_data(p)), tmp.data(), n);
  return p;
}

// One element per 16-bit unit, so a surrogate pair stays two elements.
Ref charvec_from_utf16(const char16_t* s) {
  size_t n = cstr_units(s);
  if (!n) return empty_charvec();
  std::vector<char16_t> tmp(s, s + n);
  Ref p = pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(n));
  std::memcpy(at<char>(pocket_data(p)), tmp.data(), 2 * n);
  return p;
}

uint32_t charvec_to_ucs4(Ref a, uint32_t* buffer, uint32_t n) {
  // The buffer needs n + 1 words, because a closing 0 is added: with n = 4 and six characters,
  // four are copied and buffer[4] is 0. An array that is not of characters gives an empty string.
  uint32_t cnt = pocket_count(a);
  if (cnt > n) cnt = n;
  Ref d = pocket_data(a);
  switch (pocket_etype(a)) {
    case ET_CHAR8:
    case ET_WCHAR8:
      for (uint32_t i = 0; i < cnt; ++i) buffer[i] = at<uint8_t>(d)[i];
      break;
    case ET_WCHAR16:
      for (uint32_t i = 0; i < cnt; ++i) buffer[i] = at<uint16_t>(d)[i];
      break;
    case ET_WCHAR32:
      for (uint32_t i = 0; i < cnt; ++i) buffer[i] = at<uint32_t>(d)[i];
      break;
    default:
      cnt = 0;
      break;
  }
  buffer[cnt] = 0;
  return cnt;
}

// ---------------------------------------------------------------- others

void block_zero_data(Ref b) {
  uint32_t len = block_words(b);
  // Everything after the type word is cleared, which for an array includes its shape.
  if (len > 3) std::memset(wp(b) + 3, 0, 4ull * (len - 3));
}

bool pocket_same_words(Ref a, Ref b) {
  if (a == b) return true;
  if (W(a, 0) != W(b, 0)) return false;
  uint32_t len = block_words(a);
  // The count in word 1 is left out. The type word is compared with its flags, and nested items by
  // reference, so false does not prove that two values differ.
  return std::memcmp(wp(a) + 2, wp(b) + 2, 4ull * (len - 2)) == 0;
}

// ---------------------------------------------------------------- squeeze

namespace {

// Finds the narrowest integer type for n values. Each flag only ever falls, and a wider test
// starts once the narrower one has failed: 0 1 300 loses Boolean and int8 at the last value and
// gives int16. Comparing with own keeps the answer from being wider than the source type.
template <class T>
uint32_t int_ladder(const T* d, uint32_t n, uint32_t own) {
  bool boolean = true, i8 = true, i16 = true;
  for (uint32_t i = 0; i < n; ++i) {
    T v = d[i];
    if (boolean && v != 0 && v != 1) boolean = false;
    if (!boolean) {
      if (i8 && (v < -128 || v > 127)) i8 = false;
      if (!i8 && (v < -32768 || v > 32767)) {
        i16 = false;
        break;
      }
    }
  }
  if (boolean) return ET_BOOLEAN;
  if (i8) return ET_INT8 < own ? ET_INT8 : own;
  if (i16) return ET_INT16 < own ? ET_INT16 : own;
  return own;
}

// float64 values: Boolean, int8, int16, int32 when every value is integral
// and fits; the exception flags are left as they were.
uint32_t float_ladder(const double* d, uint32_t n, size_t stride) {
  bool boolean = true, i8 = true, i16 = true;
  for (uint32_t i = 0; i < n; ++i) {
    double v = d[i * stride];
    // Written as a negated range so that a NaN, which fails every comparison, also ends here.
    // nearbyint is used because it does not raise the inexact flag.
    if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != std::nearbyint(v)) return ET_FLOAT64;
    if (boolean && v != 0 && v != 1) boolean = false;
    if (!boolean) {
      if (i8 && (v < -128 || v > 127)) i8 = false;
      if (!i8 && (v < -32768 || v > 32767)) i16 = false;
    }
  }
  if (boolean) return ET_BOOLEAN;
  if (i8) return ET_INT8;
  if (i16) return ET_INT16;
  return ET_INT32;
}

// Codes below 256 give 8 bits and those below 65536 give 16. Nothing needs reading after a larger
// one, since the type must then stay.
template <class T>
uint32_t char_ladder(const T* d, uint32_t n, uint32_t own) {
  uint32_t widest = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t c = d[i];
    if (c > widest) widest = c;
    if (widest >= 65536) return own;
  }
  if (widest < 256) return ET_WCHAR8;
  return ET_WCHAR16 < own ? ET_WCHAR16 : own;
}

// Works in place when D is no wider than S: going front to back, element i is written at or before
// the place it is read from.
template <class S, class D>
void narrow_copy(const S* s, D* d, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<D>(s[i]);
}

template <class S>
void to_bits(const S* s, uint8_t* d, uint32_t n, size_t stride) {
  // Front to back is safe: the destination byte i/8 never passes the source.
  uint32_t full = n / 8;
  for (uint32_t b = 0; b < full; ++b) {
    uint8_t v = 0;
    for (uint32_t k = 0; k < 8; ++k) v = static_cast<uint8_t>(v << 1 | (s[(8 * b + k) * stride] != 0));
    d[b] = v;
  }
  if (n % 8) {
    uint8_t v = 0;
    // The last partial byte is filled from the top bit down, so 1 0 1 gives 0xA0 with the unused
    // bits 0.
    for (uint32_t k = 0; k < n % 8; ++k) v = static_cast<uint8_t>(v | (s[(8 * full + k) * stride] != 0) << (7 - k));
    d[full] = v;
  }
}

}  // namespace

// Only reads the array; pocket_squeeze does the conversion. Types without a case here are returned
// unchanged.
uint32_t squeeze_type(Ref p) {
  uint32_t t = pocket_etype(p);
  uint32_t n = pocket_count(p);
  Ref d = pocket_data(p);
  switch (t) {
    case ET_INT8: return int_ladder(at<int8_t>(d), n, ET_INT8);
    case ET_INT16: return int_ladder(at<int16_t>(d), n, ET_INT16);
    case ET_INT32: return int_ladder(at<int32_t>(d), n, ET_INT32);
    case ET_FLOAT64: return float_ladder(at<double>(d), n, 1);
    case ET_WCHAR16: return char_ladder(at<uint16_t>(d), n, ET_WCHAR16);
    case ET_WCHAR32: return char_ladder(at<uint32_t>(d), n, ET_WCHAR32);
    case ET_CMPX: {
      const double* z = at<double>(d);
      for (uint32_t i = 0; i < n; ++i)
        if (z[2 * i + 1] != 0) return ET_CMPX;
      // All imaginary parts are 0, so only the real ones are examined, with stride 2.
      uint32_t r = float_ladder(z, n, 2);
      return r == ET_FLOAT64 ? ET_FLOAT64 : r;
    }
    case ET_DECF_DPD: return dec_squeeze_type(pocket_data_as<const Dec128>(p), n);
    default: return t;
  }
}

// Returns 1 only if the data was rewritten. The pocket keeps its address and its values, so other
// holders are not disturbed, and its data still starts after the same header.
int pocket_squeeze(Ref p) {
  uint32_t tw = type_word(p);
  if (tw_kind(tw) != KIND_SIMPLE || (tw & (POCKET_FIXED | POCKET_SQUEEZED))) return 0;
  // Marked before the scan, so that an array that cannot be narrowed is not scanned again either.
  W(p, 2) = tw | POCKET_SQUEEZED;
  uint32_t t = tw_etype(tw);
  uint32_t n = pocket_count(p);
  uint32_t nt = squeeze_type(p);
  if (nt == t) return 0;
  // Zero or one element is kept as int8 rather than as a bit. This covers empty numeric arrays
  // too, for which the ladders answer Boolean.
  if (nt == ET_BOOLEAN && n <= 1) {
    if (t == ET_INT8) return 0;
    nt = ET_INT8;
  }
  Ref d = pocket_data(p);
  switch (t) {
    case ET_INT8:
      to_bits(at<int8_t>(d), at<uint8_t>(d), n, 1);
      break;
    case ET_INT16:
      if (nt == ET_BOOLEAN) to_bits(at<int16_t>(d), at<uint8_t>(d), n, 1);
      else narrow_copy(at<int16_t>(d), at<int8_t>(d), n);
      break;
    case ET_INT32:
      if (nt == ET_BOOLEAN) to_bits(at<int32_t>(d), at<uint8_t>(d), n, 1);
      else if (nt == ET_INT8) narrow_copy(at<int32_t>(d), at<int8_t>(d), n);
      else narrow_copy(at<int32_t>(d), at<int16_t>(d), n);
      break;
    case ET_FLOAT64:
    case ET_CMPX: {
      size_t stride = t == ET_CMPX ? 2 : 1;
      const double* s = at<double>(d);
      if (nt == ET_FLOAT64) {
        double* o = at<double>(d);
        // Packs the real parts together from the front; each is written at or before its source.
        for (uint32_t i = 0; i < n; ++i) o[i] = s[i * stride];
      } else if (nt == ET_BOOLEAN) {
        to_bits(s, at<uint8_t>(d), n, stride);
      } else if (nt == ET_INT8) {
        int8_t* o = at<int8_t>(d);
        for (uint32_t i = 0; i < n; ++i) o[i] = static_cast<int8_t>(s[i * stride]);
      } else if (nt == ET_INT16) {
        int16_t* o = at<int16_t>(d);
        for (uint32_t i = 0; i < n; ++i) o[i] = static_cast<int16_t>(s[i * stride]);
      } else {
        int32_t* o = at<int32_t>(d);
        for (uint32_t i = 0; i < n; ++i) o[i] = static_cast<int32_t>(s[i * stride]);
      }
      break;
    }
    case ET_WCHAR16:
      narrow_copy(at<uint16_t>(d), at<uint8_t>(d), n);
      break;
    case ET_WCHAR32:
      if (nt == ET_WCHAR8) narrow_copy(at<uint32_t>(d), at<uint8_t>(d), n);
      else narrow_copy(at<uint32_t>(d), at<uint16_t>(d), n);
      break;
    case ET_DECF_DPD:
      dec_narrow(pocket_data_as<void>(p), pocket_count(p), nt);
      break;
    default:
      return 0;
  }
  uint32_t rank = tw_rank(tw);
  // For the int32 vector 1 2 3 the block goes from 7 words to 5: one data word, one shape word and
  // three header words.
  uint32_t words = pocket_words(nt, rank, n);
  // The narrow data ends inside the old block; clear the rest of its last word.
  uint32_t used_bytes = nt == ET_BOOLEAN ? (n + 7) / 8 : n * kElementTypes[nt].bytes;
  uint32_t data_words = words - 3 - rank;
  uint8_t* db = at<uint8_t>(d);
  // Those three int8 values use 3 bytes, so the fourth is cleared; pocket_same_words would
  // otherwise see stale bytes.
  for (uint32_t b = used_bytes; b < 4 * data_words; ++b) db[b] = 0;
  // Keeps the n % 8 top bits of the last byte: for n = 10 the mask is 0xC0.
  if (nt == ET_BOOLEAN && (n % 8)) db[n / 8] &= static_cast<uint8_t>(0xFF00 >> (n % 8));
  // The element type sits in bits 8 to 11 of the type word; rank and kind are kept.
  W(p, 2) = (tw & ~0xF00u) | nt << 8 | POCKET_SQUEEZED;
  block_shrink(p, words);
  return 1;
}

// ---------------------------------------------------------------- bit count

uint64_t bits_count(const uint8_t* data, uint64_t n) { return mask_ones(data, n); }

std::u32string pocket_chars(Ref v) {
  std::u32string s;
  uint32_t n = pocket_count(v);
  switch (pocket_etype(v)) {
    case ET_WCHAR16:
      for (uint32_t i = 0; i < n; ++i) s += pocket_data_as<uint16_t>(v)[i];
      break;
    case ET_WCHAR32:
      s.assign(pocket_data_as<char32_t>(v), n);
      break;
    default:
      // Any type other than the two wide ones is read as one byte per character.
      for (uint32_t i = 0; i < n; ++i) s += pocket_data_as<uint8_t>(v)[i];
      break;
  }
  return s;
}

// Always 32 bits per character, and left unmarked so that pocket_squeeze can narrow it later.
Ref chars_pocket(const std::u32string& s) {
  Ref v = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(s.size()));
  std::memcpy(pocket_data_as<char32_t>(v), s.data(), 4 * s.size());
  return v;
}

// The fields hold 0 until the caller stores its items. With n = 0 the loop does nothing, and the
// prototype word is 0 from pocket_alloc.
Ref nested_zeroed(uint32_t n) {
  Ref z = pocket_alloc(ET_NESTED, 1, n);
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(z), i) = 0;
  return z;
}

}  // namespace tv
