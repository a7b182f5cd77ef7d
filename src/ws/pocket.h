// Typed allocation and release of pockets.
//
// Arrays are allocated with their data aligned to their element type's class
// (8 bytes for float64, complex and int64, 16 for decimal). Release drops one
// reference; what falls to its kind's threshold goes to the kind's handler or
// is freed. Nested structure is freed through a deferred list threaded through
// the count words, so release never recurses on the machine stack.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// Words of an array block for n elements (LIMIT ERROR on overflow).
uint32_t pocket_words(uint32_t type, uint32_t rank, uint32_t n);

Ref pocket_alloc(uint32_t type, uint32_t rank, uint32_t n);
Ref matrix_alloc(uint32_t type, uint32_t rows, uint32_t cols);
Ref array_alloc(uint32_t type, uint32_t rank, const uint32_t* shape);
Ref pocket_alloc_fixed(uint32_t type, uint32_t rank, uint32_t n);
Ref vector_alloc_fixed(uint32_t type, uint32_t n);

// Drop the reference held in the word at `slot` (which holds a pocket, not an
// immediate) and clear the word.
void _relpref(Ref slot);
// One release step: clear the word, lower the count, push on the deferred list.
void release_step(Ref slot);
// The first block of the deferred list (0 when empty), for diagnostics.
Ref deferred_release_head();
// Release every reference field of p whose target is a used block (the
// collector's sweep: fields into blocks already freed are only cleared).
void pocket_release_children(Ref p);
// Release whatever a word holds (0, immediate or pocket) and clear it.
inline void release_word(Ref slot) {
  if (is_pocket_ref(W(slot, 0)))
    _relpref(slot);
  else
    W(slot, 0) = 0;
}
// Release a system or local-root slot: accessor word cleared too.
inline void slot_release(Ref slot) {
  uint32_t* w = wp(slot);
  w[1] = w[2] = 0;
  if (is_pocket_ref(w[0]))
    _relpref(slot);
  else
    w[0] = 0;
}
// Store a pocket in a 3-word slot (system slot or local root), taking over
// its reference and releasing what the slot held.
void slot_set(Ref slot, Ref pocket);
// Add a reference.
inline void pocket_ref(Ref p) {
  if (is_pocket_ref(p)) ++W(p, 1);
}
// Release a reference held in a C++ variable; p may be 0 or an immediate.
void pocket_release(Ref p);

// Kind release handlers (return non-zero to keep the pocket).
using ReleaseHandler = int (*)(Ref pocket);
struct ReleaseRow {
  uint32_t threshold;
  ReleaseHandler handler;
};
extern ReleaseRow g_release_table[16];
using SpecialReleaseFn = int (*)(Ref pocket);
struct SpecialReleaseRow {
  uint32_t limit;
  SpecialReleaseFn fn;
};
extern SpecialReleaseRow g_special_release[27];
// Owners plug their handlers in: namespaces, clean-up frames, handles, ...
using RecordReleaseFn = int (*)(Ref pocket);
void set_record_release(uint32_t code, RecordReleaseFn fn);
void set_kind_release(uint32_t kind, ReleaseHandler fn);

// Array accessors of the header.
inline uint32_t pocket_rank(Ref p) { return tw_rank(type_word(p)); }
inline uint32_t pocket_etype(Ref p) { return tw_etype(type_word(p)); }
inline uint32_t pocket_kind(Ref p) { return tw_kind(type_word(p)); }
inline uint32_t* pocket_shape(Ref p) { return wp(p) + 3; }
inline Ref pocket_data(Ref p) { return p + 4 * (3 + pocket_rank(p)); }
template <class T>
inline T* pocket_data_as(Ref p) { return at<T>(pocket_data(p)); }
uint32_t pocket_count(Ref p);  // element count of an array (1 for a scalar)

}  // namespace tv
