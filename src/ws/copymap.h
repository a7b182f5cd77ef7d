// The copy map: while a workspace is copied, saved or serialised it pairs
// each source pocket with its copy, so that a sub-array shared in the source
// is copied once and stays shared.
//
// The holder (system word 74) and every node are 20-word records of class 8:
//   word 3  next node in order of creation (the holder starts the chain,
//           newest first)
//   words 4-7, 8-11, 12-15, 16-19: four AVL indexes (left, right, key,
//           balance) keyed by the source (word 6), the copy (word 10), the
//           sequence number (word 14) and the alternative copy (word 18).
// Each index's tree hangs on the holder's left link of that index; the
// holder's word 14 is the next sequence number. Links, source, copy and
// alternative are counted references. Keys compare as unsigned numbers;
// compaction keeps the order of addresses, so the indexes stay sorted.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// Produce the copy of the slot's pocket in the slot.
using CopierFn = void (*)(Ref slot);

// -1 when a copy was made now, else how many copies were made after the one
// found; either way the slot ends holding the copy (or the alternative).
int64_t copymap_get(CopierFn copier, Ref slot);
void copymap_set_alternative(Ref source, Ref alternative);
// The node of the n-th newest copy (0 the newest), or 0.
Ref copymap_by_sequence(uint32_t n);
// Whether p is some node's copy or alternative copy.
bool copymap_is_copy(Ref p);
// Whether the copy of p is p itself; false when p was not copied.
bool copymap_copy_is_source(Ref p);
// The copy (or alternative) of the n-th newest node, or 0.
Ref copymap_nth_copy(uint32_t n);
void copymap_each(void (*f)(Ref node, void* ctx), void* ctx);
void copymap_clear();
// Node of a source, or 0.
Ref copymap_find(Ref source);

}  // namespace tv
