// The block offset tree: a height-balanced tree of file offsets whose nodes
// come from a fixed pool the caller supplies. Compaction gathers into it the
// lowest used blocks above a limit, each with the offset of the block that
// refers to it, and moves them in ascending order, one batch a tree, so that
// its memory stays bounded however many blocks the file holds.
//
// Nothing here allocates. The pool position and the reserve node (the one
// most recently released by a deletion, reused once the pool is used up)
// belong to the one tree in use; a new build replaces them.
#pragma once
#include <cstdint>

namespace tv::cfile {

struct Tie;

struct BlockNode {
  uint64_t key;       // the block's file offset
  uint32_t p1, p2;    // payload: the parent's offset (low, high); bit 0 of p1 the leaf flag
  BlockNode* lower;
  BlockNode* higher;
  int32_t balance;    // height of the higher subtree minus that of the lower: -1, 0 or +1
};

// The pool the next nodes come from.
void blocktree_pool(BlockNode* nodes, uint32_t count);

// Inserts the key with the payload (an existing key only takes the
// payload). Returns the new root; *grew says whether the height grew.
BlockNode* blocktree_insert(BlockNode* root, uint64_t key, uint32_t p1, uint32_t p2, bool* grew);
// Deletes the key (nothing when it is absent). *shrunk: the height fell.
BlockNode* blocktree_delete(BlockNode* root, uint64_t key, bool* shrunk);
BlockNode* blocktree_find(BlockNode* root, uint64_t key);
// The highest node of the subtree for dir +1, its lowest otherwise.
BlockNode* blocktree_extreme(BlockNode* root, int dir);
// A present key's payload becomes (p1 | its old leaf flag, p2); the tree's
// shape never changes, so a walk's visitor may call it.
void blocktree_update(BlockNode* root, uint64_t key, uint32_t p1, uint32_t p2);
// Calls visit(acc, node) for every node in ascending order, passing each
// result on; returns the last (acc for an empty tree).
template <class F>
uint64_t blocktree_walk(BlockNode* root, F&& visit, uint64_t acc) {
  // In order without recursion: the height is small, a fixed stack holds it.
  BlockNode* stack[96];
  int sp = 0;
  BlockNode* n = root;
  while (n || sp) {
    while (n) {
      stack[sp++] = n;
      n = n->lower;
    }
    n = stack[--sp];
    acc = visit(acc, n);
    n = n->higher;
  }
  return acc;
}

// One step of gathering: the block at `offset` (at index level `depth`, 0
// a leaf) is kept when it lies above the limit and is among the lowest the
// pool can hold; an index block's entries are followed whether or not it
// was kept. `seen` counts the blocks met (a damaged index that meets more
// blocks than the file can hold is refused as damaged).
BlockNode* blocktree_gather(Tie& t, BlockNode* root, uint32_t depth, uint64_t offset, uint32_t p1, uint32_t p2,
                            uint64_t limit, uint64_t* seen);
// The lowest blocks above the limit of the whole file (the index and the
// block the header names besides it), at most `count` of them.
BlockNode* blocktree_build(Tie& t, BlockNode* nodes, uint32_t count, uint64_t limit);

// Height of a subtree and whether every balance is right (for tests).
int blocktree_check(const BlockNode* root, bool* ok);

}  // namespace tv::cfile
