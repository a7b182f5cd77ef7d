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
void walk_skip_slot(Ref field);
uint32_t pocket_graph_walk(Ref root, PocketVisitor v, void* ctx, int mode);
using WatchFn = int (*)(Ref target, Ref via);
void graph_walk_watch(Ref target, WatchFn callback);

}  // namespace tv
