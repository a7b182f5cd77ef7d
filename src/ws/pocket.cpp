// Typed allocation, release thresholds and the deferred free list.
#include "ws/pocket.h"

#include "base/error.h"
#include "base/syserror.h"
#include "ws/arena.h"
#include "ws/handles.h"
#include "ws/walk.h"

namespace tv {

namespace {

// Indexed by record code. A null entry means that record_release keeps the record until its count
// reaches zero; an installed handler is asked at each drop above zero.
RecordReleaseFn g_record_release[256] = {};

// Record release (kind 5), on the count already lowered.
int record_release(Ref p) {
  uint32_t c = W(p, 1);
  if (c == 0) return 0;
  uint32_t t = type_word(p);
  if (tw_record_class(t) != SI_RECORD) return 1;
  uint32_t code = tw_record_code(t);
  if (RecordReleaseFn fn = g_record_release[code]) return fn(p);
  return 1;
}

// Entered from drop_count only when the lowered count is 1 or 0, the threshold for special
// pockets. The row then decides: with limit 0 a count of 1 keeps the pocket, with limit 1 it goes.
int special_release(Ref p) {
  uint32_t st = tw_special_subtype(type_word(p));
  if (st >= 27) return 0;
  const SpecialReleaseRow& row = g_special_release[st];
  if (W(p, 1) > row.limit) return 1;
  if (row.fn) return row.fn(p);
  return 0;
}

// For subtypes whose last reference must not be dropped: their limit is 0, so reaching this at
// count 0 raises system error 69.
int special_never(Ref) { syserror(69); }

// Head of a list linked through word 1 of each waiting block. That word is the count, which is no
// longer needed once the pocket is due to go.
Ref g_deferred_head = 0;
// Non-zero while a release or a sweep is running. A release entered in that time only queues its
// pocket, and the outermost one drains the list.
int g_release_reentry = 0;

inline void free_simple(Ref p) {
  if (p >= g_start && p < g_end) {
    // A used block holds its length negated, a free one holds it positive: -6 becomes 6, and from
    // then on the size word itself says the block is free.
    uint32_t n = static_cast<uint32_t>(-size_word(p));
    W(p, 0) = n;
    // Keeps g_hint at or below this block, which has just become free.
    if (p < g_hint) g_hint = p;
    free_list_push(p, n);
  } else {
    block_free(p);  // another arena's block
  }
}

// Lower the count of p; returns true when p must go.
inline bool drop_count(Ref p) {
  // The lowered count is stored before the handler runs, because the handlers read it from word 1.
  // With threshold 2, a count going from 4 to 3 stays and one going from 3 to 2 goes.
  uint32_t k = tw_kind(type_word(p));
  uint32_t c = W(p, 1) - 1;
  const ReleaseRow& row = g_release_table[k];
  W(p, 1) = c;
  if (c > row.threshold) return false;
  if (row.handler && row.handler(p)) return false;
  return true;
}

void release_pocket_step(Ref p) {
  // A size word that is not negative marks a block already free, so there is no count left to
  // lower.
  if (size_word(p) >= 0) return;
  if (!drop_count(p)) return;
  // A simple array holds no references, so it can be freed at once; other kinds must wait until
  // their children have been released.
  if (tw_kind(type_word(p)) == KIND_SIMPLE) {
    free_simple(p);
    return;
  }
  // From here word 1 is a link and no longer a count; drain_deferred clears it again before the
  // block is freed.
  W(p, 1) = g_deferred_head;
  g_deferred_head = p;
}

void release_visit(Ref field, void*) { release_step(field); }

// The children of p released. Records of classes 5 and 9 (among them every
// SI frame of a call) hold a run of reference words, pending-call frames
// (class 2) four: released in the walker's order without a call per field.
void release_children(Ref p) {
  const uint32_t t = type_word(p);
  if (tw_kind(t) == KIND_RECORD) {
    const uint32_t cls = tw_record_class(t);
    if (cls == 5 || cls == 9) {
      release_step(p + 4 * 3);
      // Word 4 holds the number of reference words from word 5 on, taken last to first: with 3 of
      // them, words 7, 6 and 5.
      for (uint32_t i = W(p, 4); i-- > 0;) release_step(p + 4 * (5 + i));
      return;
    }
    if (cls == 2) {
      for (uint32_t i = 3; i < 8; ++i) release_step(p + 4 * i);
      return;
    }
  }
  pocket_children(release_visit, nullptr, p);
}

// Each block is unlinked before its children are released, since those push onto the same head.
// For a list A holding lists B and C, A is taken, B and C are queued, A is freed, and then C and B
// follow in turn, with no recursion however deep the nesting.
void drain_deferred() {
  while (Ref p = g_deferred_head) {
    g_deferred_head = W(p, 1);
    W(p, 1) = 0;
    release_children(p);
    block_free(p);
  }
}

void release_pocket(Ref p) {
  uint32_t k = tw_kind(type_word(p));
  // Simple arrays bypass the table and the deferred list: they have no handler and no children.
  if (k == KIND_SIMPLE) {
    uint32_t c = W(p, 1) - 1;
    if (c > 0) {
      W(p, 1) = c;
      return;
    }
    free_simple(p);
    return;
  }
  // An outer call is already draining, so queueing is enough here.
  if (g_release_reentry) {
    release_pocket_step(p);
    return;
  }
  // A count that stays above its kind's threshold: nothing more to do (and
  // nothing deferred waits to be drained).
  if (size_word(p) < 0 && !g_deferred_head) {
    const uint32_t c = W(p, 1) - 1;
    // Records never pass this test, as their threshold is the largest 32-bit value; they take the
    // full path so that their handler sees every drop.
    if (c > g_release_table[k].threshold) {
      W(p, 1) = c;
      return;
    }
  }
  g_release_reentry = 1;
  release_pocket_step(p);
  drain_deferred();
  g_release_reentry = 0;
}

}  // namespace

Ref deferred_release_head() { return g_deferred_head; }

// Indexed by kind. A pocket whose lowered count is at or below the threshold goes, unless its
// handler returns non-zero. Symbols therefore go at count 2 and handles are put to their handler
// at 1.
ReleaseRow g_release_table[16] = {
    {0, nullptr},                 // KIND_SYSTEM
    {2, nullptr},                 // KIND_SYMBOL (the symbol-table layer's)
    {0, nullptr},                 // KIND_LIST
    {0, nullptr},                 // KIND_DEFFN
    {0, nullptr},                 // KIND_SELECTIVE
    {0xFFFFFFFFu, record_release},  // KIND_RECORD
    {0, nullptr},                 // KIND_EXTFN
    {0, nullptr},                 // KIND_NESTED
    {1, handle_release},          // KIND_HANDLE
    {0, nullptr},                 // KIND_FUNCTION
    {1, special_release},         // KIND_SPECIAL
    {0, nullptr},                 // 11
    {0, nullptr},                 // KIND_DISPLAY
    {0, nullptr},                 // KIND_SMFIELDS
    {0, nullptr},                 // KIND_TOKENS
    {0, nullptr},                 // KIND_SIMPLE
};

// Indexed by subtype. Subtypes 2 and 26 go when the count falls to 1; 1 and 15 raise a system
// error at 0; the others go at 0.
SpecialReleaseRow g_special_release[27] = {
    {0, nullptr}, {0, special_never}, {1, nullptr}, {0, nullptr}, {0, nullptr},
    {0, nullptr}, {0, nullptr},       {0, nullptr}, {0, nullptr}, {0, nullptr},
    {0, nullptr}, {0, nullptr},       {0, nullptr}, {0, nullptr}, {0, nullptr},
    {0, special_never}, {0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr},
    {0, nullptr}, {0, nullptr},       {0, nullptr}, {0, nullptr}, {0, nullptr},
    {0, nullptr}, {1, nullptr},
};

void set_record_release(uint32_t code, RecordReleaseFn fn) { g_record_release[code & 0xFF] = fn; }
// Replaces the handler only; the kind's threshold stays as the table has it.
void set_kind_release(uint32_t kind, ReleaseHandler fn) { g_release_table[kind & 0xF].handler = fn; }

namespace {

// Below 2^20 elements of at most 128 bits nothing can overflow, and the
// rounding up to whole words is one sum for every element width.
static_assert([] {
  for (const ElementTypeInfo& t : kElementTypes)
    if (t.log2_bits > 7) return false;
  return true;
}());
inline bool small_block(uint32_t rank, uint32_t n) { return n < (1u << 20) && rank < 256; }
// Three 16-bit elements in a vector: 48 bits round up to 2 words, plus 1 shape word and 3 header
// words, 6 in all. An empty nested array gets one more word for its prototype.
inline uint32_t small_block_words(uint32_t type, uint32_t rank, uint32_t n) {
  return (((n << kElementTypes[type].log2_bits) + 31) >> 5) + rank + 3 + (type == ET_NESTED && n == 0 ? 1 : 0);
}

}  // namespace

uint32_t pocket_words(uint32_t type, uint32_t rank, uint32_t n) {
  const ElementTypeInfo& ti = kElementTypes[type];
  uint32_t e = ti.log2_bits;
  if (small_block(rank, n)) [[likely]]
    return small_block_words(type, rank, n);
  uint64_t data;
  if (e >= 5) {
    // Bounds n before the shift: for 64-bit elements (e is 6) n must stay below 2^30.
    if (static_cast<uint64_t>(n) >= (1ull << (36 - e))) TV_SIGNAL(EN_LIMIT, 0, "memory3", 190);
    data = static_cast<uint64_t>(n) << (e - 5);
  } else {
    uint32_t sh = 5 - e;
    // Rounds up to whole words: five 8-bit elements give (5 + 3) >> 2, which is 2.
    data = (static_cast<uint64_t>(n) + (1u << sh) - 1) >> sh;
  }
  uint64_t words = data + rank + 3 + (type == ET_NESTED && n == 0 ? 1 : 0);
  // The size word of a used block is the length negated, so a length has to fit a signed 32-bit
  // word.
  if (words > 0x7FFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "memory3", 199);
  return static_cast<uint32_t>(words);
}

namespace {

// pocket_alloc beyond a listed small block: any size, any alignment.
[[gnu::noinline]] Ref pocket_alloc_general(uint32_t type, uint32_t rank, uint32_t n, uint32_t words) {
  const ElementTypeInfo& ti = kElementTypes[type];
  // The rank is passed because it is the data, behind 3 + rank header words, that must be aligned,
  // not the block.
  Ref p = ti.align <= 1 ? getspace(words) : getspace_aligned(words, rank, ti.align);
  W(p, 1) = 1;
  W(p, 2) = array_type_word(type, rank);
  W(p, 3) = n;
  if (ti.flags & ETF_REFS) {
    uint32_t from = 3 + rank;
    // Leftover words of the block must not be taken for references. For a scalar this also clears
    // the n just written, as word 3 is then its data.
    if (from < words) std::memset(wp(p) + from, 0, 4ull * (words - from));
  }
  return p;
}

}  // namespace

// Returns a pocket with count 1 whose data is not cleared, except for reference types. Word 3
// receives n, which is the whole shape of a vector; for other ranks the caller overwrites it.
Ref pocket_alloc(uint32_t type, uint32_t rank, uint32_t n) {
  const ElementTypeInfo& ti = kElementTypes[type];
  const uint32_t words = small_block(rank, n) ? small_block_words(type, rank, n) : pocket_words(type, rank, n);
  if (words <= FREE_LIST_MAX && !(ti.flags & ETF_REFS)) {
    if (const Ref p = ti.align <= 1 ? free_list_pop(words) : free_list_pop(words, 4 * (3 + rank), 4u * ti.align)) {
      W(p, 1) = 1;
      W(p, 2) = array_type_word(type, rank);
      W(p, 3) = n;
      return p;
    }
  }
  return pocket_alloc_general(type, rank, n, words);
}

Ref matrix_alloc(uint32_t type, uint32_t rows, uint32_t cols) {
  uint64_t n = static_cast<uint64_t>(rows) * cols;
  if (rows && n / rows != cols) TV_SIGNAL(EN_LIMIT, 0, "pockutil", 317);
  // 65536 by 65536 is 2^32 and is refused; a zero on either axis gives an empty matrix that keeps
  // its other axis.
  if (n > 0xFFFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "pockutil", 317);
  Ref p = pocket_alloc(type, 2, static_cast<uint32_t>(n));
  W(p, 3) = rows;
  W(p, 4) = cols;
  return p;
}

Ref array_alloc(uint32_t type, uint32_t rank, const uint32_t* shape) {
  uint64_t n = 1;
  bool zero = false;
  for (uint32_t i = 0; i < rank; ++i) {
    if (shape[i] == 0) zero = true;
    n *= shape[i];
    // Shape 65536 65536 0 passes the limit at the second axis, yet the zero after it makes the
    // count 0, so this is no error.
    if (n > 0xFFFFFFFFull && !zero) {
      // A later zero axis still makes the array empty.
      for (uint32_t j = i + 1; j < rank; ++j) zero |= shape[j] == 0;
      if (!zero) TV_SIGNAL(EN_LIMIT, 0, "pockutil", 367);
      n = 0;
      break;
    }
  }
  if (zero) n = 0;
  // The caller's shape may live in the workspace: copy it out first.
  uint32_t sh[15];
  for (uint32_t i = 0; i < rank; ++i) sh[i] = shape[i];
  Ref p = pocket_alloc(type, rank, static_cast<uint32_t>(n));
  // Replaces the n that pocket_alloc left in word 3. The rank is at most 15, the size of the copy.
  for (uint32_t i = 0; i < rank; ++i) W(p, 3 + i) = sh[i];
  return p;
}

Ref pocket_alloc_fixed(uint32_t type, uint32_t rank, uint32_t n) {
  Ref p = pocket_alloc(type, rank, n);
  // The flag makes pocket_squeeze leave the element type alone.
  W(p, 2) |= POCKET_FIXED;
  return p;
}

Ref vector_alloc_fixed(uint32_t type, uint32_t n) { return pocket_alloc_fixed(type, 1, n); }

uint32_t pocket_count(Ref p) {
  uint32_t r = pocket_rank(p);
  uint64_t n = 1;
  // A scalar has no axes and so counts 1.
  for (uint32_t i = 0; i < r; ++i) n *= W(p, 3 + i);
  return n > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(n);
}

void _relpref(Ref slot) {
  Ref p = W(slot, 0);
  // Cleared before the release, so that the field no longer names a pocket that may be going.
  W(slot, 0) = 0;
  release_pocket(p);
}

// Immediates are just cleared. A pocket with children is only queued, so the caller must be inside
// a release that will drain the list.
void release_step(Ref slot) {
  uint32_t v = W(slot, 0);
  W(slot, 0) = 0;
  if (!is_pocket_ref(v)) return;
  release_pocket_step(v);
}

void pocket_release_children(Ref p) {
  // Remembers whether a release was already running: only the outermost caller drains the list and
  // resets the flag.
  int outer = g_release_reentry;
  g_release_reentry = 1;
  pocket_children(
      [](Ref f, void*) {
        Ref q = W(f, 0);
        if (size_word(q) < 0)
          release_step(f);
        else
          W(f, 0) = 0;
      },
      nullptr, p);
  if (!outer) {
    drain_deferred();
    g_release_reentry = 0;
  }
}

void pocket_release(Ref p) {
  if (is_pocket_ref(p)) release_pocket(p);
}

void slot_set(Ref slot, Ref pocket) {
  uint32_t old = W(slot, 0);
  // The new pocket is in place before the old one is released. The accessor and interior words
  // pointed into the old pocket, so they are cleared too.
  W(slot, 0) = pocket;
  slot_accessor(slot) = 0;
  slot_interior(slot) = 0;
  pocket_release(old);
}

}  // namespace tv
