// Shared constants: the constant tree, the shared-constants list and the
// cache of small integer scalars.
//
// Every constant that is to be shared is interned once in a balanced (AVL)
// tree of 6-word kind-1 nodes (system pointer 5 holds the tree's holder):
//   node word 3 left child, word 4 right child, word 5 the interned pocket;
//   type word 0xC001 with the balance in bits 25-26 (-1, 0, +1; 2 marks a
//   node outside the tree). Child links are counted references, so a node's
//   count is one for its parent's link plus its outside holders.
// Order: block length, then the words from the type word to the block's end
// as unsigned numbers (a special pocket is compared through its word 3).
// Before comparison a pocket is squeezed and its unused tail cleared.
//
// The shared scalars 0 and 1 (system words 38 and 39) are int8 scalars
// marked squeezed, never Boolean; the empty numeric vector is an empty int8
// vector and the empty character vector an empty wchar8 vector.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

constexpr uint32_t CONST_NODE_TW = 0xC001;
constexpr uint32_t CONST_HOLDER_TW = 0x04000001;
constexpr uint32_t SHARED_CONSTANT_COUNT = 15;

// Build the shared constants of a clear workspace.
void constants_init();

inline Ref shared_zero() { return sysw(SW_ZERO); }
inline Ref shared_one() { return sysw(SW_ONE); }
inline Ref shared_empty_num() { return sysw(SW_EMPTY_NUM); }
inline Ref shared_empty_char() { return sysptr(SP_EMPTY_CHAR); }
// Node i of the shared-constants list (borrowed), and its pocket.
Ref shared_constant_node(uint32_t i);
inline Ref shared_constant(uint32_t i) { return W(shared_constant_node(i), 5); }

enum InternMode { INTERN_FIND = 0, INTERN_CREATE = 1 };
// The node holding the constant equal to `pocket` (borrowed: the tree's
// link is its only reference until a holder adds one). With INTERN_CREATE a
// missing constant is added with this very pocket; with INTERN_FIND the
// result is 0 then. The pocket is squeezed and its tail cleared either way.
Ref pocket_intern(int mode, Ref pocket);
// Squeeze a pocket and clear its unused tail, as interning does.
void constant_prepare(Ref pocket);
// Kind-1 release of a constant node or the tree holder (count already
// lowered; non-zero keeps the pocket).
int constant_node_release(Ref node);
// After a load: re-squeeze, sort, merge duplicates and rebalance the tree,
// then point the shared words at the list's first items again.
void constants_rebuild();
// After a load: re-sort a tree whose order was lost (images of older
// versions) and rebalance one whose balances are wrong (a damaged image).
void constants_resort();
// Verify the tree's order and balances (system error 169).
void constants_check();
uint64_t constant_tree_bytes();
uint32_t constant_tree_count();

// The integer-scalar cache (system word 44) from lo to hi.
void int_cache_init(int32_t lo, int32_t hi);
void int_cache_refresh(bool full);

}  // namespace tv
