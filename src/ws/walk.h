// Visiting the references held by pockets.
//
//  - pocket_children: the per-kind walker; calls a visitor on the address of
//    every word of one pocket that holds a reference (release, compaction,
//    unshare and verification use it).
//  - pocket_graph_walk: visits every pocket reachable from a root once,
//    breadth first, with the queue threaded through the count words so that
//    it allocates nothing (the collector runs when the workspace is full).
//  - pocket_traverse: depth first with pre- and post-visits, each level a
//    frame on the frame chain so that callbacks may allocate.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// A visitor is given the Ref of a word that holds (or may hold) a reference.
using FieldVisitor = void (*)(Ref field, void* ctx);

void pocket_children(FieldVisitor v, void* ctx, Ref pocket);
void pocket_children_all(FieldVisitor v, void* ctx, Ref pocket);
template <class F>
inline void pocket_children(F f, Ref pocket) {
  pocket_children([](Ref field, void* c) { (*static_cast<F*>(c))(field); }, &f, pocket);
}
void walker_set_old_format(bool on);

// Roots.
void slots_each(FieldVisitor v, void* ctx);
void locals_each(FieldVisitor v, void* ctx);
// Every root word of the loaded system block: slots, scratch words, local
// roots, nested accessor items and the pointer words.
void roots_each(FieldVisitor v, void* ctx);

// Graph walk. The visitor is asked about each pocket before it is entered
// (non-zero accepts).
using PocketVisitor = int (*)(Ref pocket, void* ctx);
uint32_t pocket_graph_walk(Ref root, PocketVisitor v, void* ctx, int mode);

}  // namespace tv

namespace tv {

// Descriptor-driven traversal. The mask's low word holds one bit per
// PocketKind: a node whose kind bit is set is entered (its fields visited in
// the order of its descriptor rows); any other node only gets the post-visit.
// Each entered level is a code-11 record on the frame chain holding the parent,
// so callbacks may allocate and compaction may move everything.
using TravPre = uint64_t (*)(Ref slot, uint32_t depth, uint64_t mask, uint32_t data);
using TravPost = uint32_t (*)(Ref slot, uint32_t depth, uint64_t mask, uint32_t data);
struct TravArgs {
  Ref slot;       // holds the root on entry and on exit
  uint64_t mask;  // low word: kind bits and flags; high word: further flags
  uint32_t data;  // handed to the callbacks
};
constexpr uint64_t TRAV_RESUME = 0x400000;
constexpr uint64_t TRAV_SYMBOLS = 1u << 1;
constexpr uint64_t TRAV_RESERVE = 1u << 24;
constexpr uint64_t TRAV_IN_DFN = 1u << 27;
constexpr uint64_t TRAV_RESORT = 1u << 28;
constexpr uint64_t TRAV_RESORTED = 1u << 29;
constexpr uint64_t TRAV_IN_FRAME = 1ull << 32;
uint32_t pocket_traverse(TravPre pre, TravPost post, TravArgs args);

// Symbol-table services the traversal needs (installed by the symbol-table layer).
struct TraverseSymtabHooks {
  void (*to_vine)(Ref field);         // turn the table in a field into a vine
  void (*rebalance)(Ref field);       // rebalance the table in a field
  void (*resort)(Ref record);         // re-sort the table of a record
  uint32_t (*table_words)(Ref table); // total words of a table (for reservations)
  uint32_t (*table_nodes)(Ref table);
  uint32_t (*name_class)(Ref node);   // 0 when the node has no name class
  bool (*is_table_root)(Ref node);
};
extern TraverseSymtabHooks g_trav_symtab;
// The object layer's code of a GUI object entry (no GUI objects: NONCE ERROR).
extern uint32_t (*g_trav_object_code)(Ref entry);

}  // namespace tv
