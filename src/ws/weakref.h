// Weak references: handles that refer to namespaces without keeping them
// alive.
//
// The table (system word 111) is a record of code 234: word 4 the capacity
// n, then n targets, n flags (bit 0 in use) and n counts. Targets are not
// counted references; the walkers still visit them so that compaction moves
// them, and verification does not count them. A namespace with a weak
// reference carries bit 0x1000 in its word 13. The collector detaches the
// table while it marks; afterwards every entry whose target is still marked
// (about to be swept) is emptied.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

constexpr uint32_t REC_WEAK_TABLE = 234;
constexpr uint32_t NAMESPACE_BODY_TW = 0x58D5;
constexpr uint32_t NS_HAS_WEAK = 0x1000;

// Add a weak reference to the namespace in the slot; 1-based handle.
uint32_t weakref_add(Ref slot);
// The target of a handle (borrowed; 0 when the entry is empty).
Ref weakref_get(uint32_t handle);
// Remove an entry; returns its old target (0 for handle 0 or empty).
Ref weakref_remove(uint32_t handle);
// Nested vector of (index in-use count target) per entry; new reference.
Ref weakref_list();
void weakref_reset();
void weakref_forget(Ref target);
uint32_t weakref_count_in(Ref lo, Ref hi);
uint32_t weakref_capacity();
// Entries whose target the collector found unreachable lose it before the
// sweep frees it (the collector calls it between marking and sweeping).
void weakref_after_mark();

}  // namespace tv
