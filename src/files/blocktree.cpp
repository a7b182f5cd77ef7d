// The block offset tree: pooled height-balanced tree and the gathering pass.
#include "files/blocktree.h"

#include <algorithm>
#include <array>

#include "files/cfile.h"

namespace tv::cfile {

namespace {

// Keeps file offsets in a height-balanced binary tree whose nodes come from an array the caller
// supplies, and fills it with the lowest blocks of a component file above a limit. A build resets
// the shared pool, enters the block the header names, then descends the index from its root.
// Insertion and deletion report height changes upward, and each level adjusts its balance or
// rotates. Once the array is used up, the highest kept block is deleted so that its node can hold
// a lower one.
struct Pool {
  BlockNode* next = nullptr;
  BlockNode* end = nullptr;
  BlockNode* reserve = nullptr;  // the node the last deletion released
};
Pool g_pool;

// Fresh nodes go first; the reserve serves one take and is then emptied, so with the array used up
// each new key needs a deletion before it.
BlockNode* take(uint64_t key, uint32_t p1, uint32_t p2) {
  BlockNode* n;
  if (g_pool.next < g_pool.end) {
    n = g_pool.next++;
  } else {
    n = g_pool.reserve;
    g_pool.reserve = nullptr;
    if (!n) fail(FE_DAMAGED, 254, __LINE__);  // never: the pass takes a node only after releasing one
  }
  *n = {key, p1, p2, nullptr, nullptr, 0};
  return n;
}

void release(BlockNode* n) {
  n->lower = n->higher = nullptr;
  g_pool.reserve = n;
}

BlockNode*& child(BlockNode* n, int side) { return side < 0 ? n->lower : n->higher; }

// dir +1 raises the lower child, -1 the higher one.
BlockNode* rotate_single(BlockNode* n, int dir) {
  int s = dir > 0 ? -1 : 1;  // the side of the child that rises
  BlockNode* c = child(n, s);
  child(n, s) = child(c, -s);
  child(c, -s) = n;
  if (c->balance != 0) {
    n->balance = c->balance = 0;
  } else {
    // The rising child was level, which happens only after a deletion on the other side: the
    // height stays and both nodes lean. With dir 1, n's higher subtree of height 1 and both of c's
    // of height 2, n ends at -1 and c at +1.
    n->balance = -dir;
    c->balance = dir;
  }
  return c;
}

BlockNode* rotate_double(BlockNode* n, int dir) {
  int s = dir > 0 ? -1 : 1;
  BlockNode* c = child(n, s);
  BlockNode* g = child(c, -s);
  BlockNode* gs = child(g, s);
  BlockNode* go = child(g, -s);
  child(g, s) = c;
  child(g, -s) = n;
  child(c, -s) = gs;
  child(n, s) = go;
  // Both balances are derived from g's, so g is cleared last. n and c each receive one subtree of
  // g; the one given the shorter leans away from it.
  n->balance = g->balance == -dir ? dir : 0;
  c->balance = g->balance == dir ? -dir : 0;
  g->balance = 0;
  return g;
}

// delta is the change in higher minus lower: +1 when the higher side grew or the lower side
// shrank. Past the first test balance and delta have the same sign, so side b is two levels taller
// and must be rotated.
BlockNode* rebalance(BlockNode* n, int delta) {
  if (n->balance == 0 || n->balance + delta == 0) {
    n->balance += delta;
    return n;
  }
  int b = n->balance;
  BlockNode* h = child(n, b);
  return h->balance == -b ? rotate_double(n, -b) : rotate_single(n, -b);
}

}  // namespace

void blocktree_pool(BlockNode* nodes, uint32_t count) {
  g_pool.next = nodes;
  g_pool.end = nodes + count;
  g_pool.reserve = nullptr;
}

BlockNode* blocktree_insert(BlockNode* root, uint64_t key, uint32_t p1, uint32_t p2, bool* grew) {
  if (!root) {
    *grew = true;
    return take(key, p1, p2);
  }
  if (key == root->key) {
    root->p1 = p1;
    root->p2 = p2;
    *grew = false;
    return root;
  }
  int dir = key < root->key ? -1 : 1;
  // Read before rebalance changes it: only a level node gets taller when a child grows, while a
  // leaning one evens out or is rotated back to its old height.
  bool was_level = root->balance == 0;
  bool g = false;
  child(root, dir) = blocktree_insert(child(root, dir), key, p1, p2, &g);
  if (!g) {
    *grew = false;
    return root;
  }
  root = rebalance(root, dir);
  *grew = was_level;
  return root;
}

BlockNode* blocktree_delete(BlockNode* root, uint64_t key, bool* shrunk) {
  *shrunk = false;
  if (!root) return nullptr;
  bool s = false;
  if (key != root->key) {
    int dir = key < root->key ? -1 : 1;
    child(root, dir) = blocktree_delete(child(root, dir), key, &s);
    if (!s) return root;
    root = rebalance(root, -dir);
    *shrunk = root->balance == 0;
    return root;
  }
  if (!root->lower || !root->higher) {
    // Saved first, because release clears both child pointers.
    BlockNode* rest = root->lower ? root->lower : root->higher;
    release(root);
    *shrunk = true;
    return rest;
  }
  // Two children: the in-order predecessor takes the node's place (its key
  // and payload come here) and is deleted from the lower subtree.
  BlockNode* q = blocktree_extreme(root->lower, 1);
  root->key = q->key;
  root->p1 = q->p1;
  root->p2 = q->p2;
  // The search starts below root, which now carries the same key itself. The node released is the
  // predecessor's, not root.
  root->lower = blocktree_delete(root->lower, q->key, &s);
  if (!s) return root;
  root = rebalance(root, 1);
  *shrunk = root->balance == 0;
  return root;
}

BlockNode* blocktree_find(BlockNode* root, uint64_t key) {
  while (root && root->key != key) root = key < root->key ? root->lower : root->higher;
  return root;
}

BlockNode* blocktree_extreme(BlockNode* root, int dir) {
  if (!root) return nullptr;
  while (BlockNode* c = child(root, dir > 0 ? 1 : -1)) root = c;
  return root;
}

void blocktree_update(BlockNode* root, uint64_t key, uint32_t p1, uint32_t p2) {
  if (BlockNode* n = blocktree_find(root, key)) {
    n->p1 = p1 | (n->p1 & 1);
    n->p2 = p2;
  }
}

BlockNode* blocktree_gather(Tie& t, BlockNode* root, uint32_t depth, uint64_t offset, uint32_t p1, uint32_t p2,
                            uint64_t limit, uint64_t* seen) {
  // More blocks than the file has room for: the index leads back to blocks met.
  if (++*seen > static_cast<uint64_t>(t.file_size) / t.node_size + 16) fail(FE_DAMAGED, 254, __LINE__);
  if (offset > limit) {
    uint32_t leaf = depth == 0 ? 1 : 0;
    bool g = false;
    // With three nodes holding 100, 200 and 300, offset 160 replaces 300, while 400 is passed
    // over.
    if (g_pool.next < g_pool.end) {
      root = blocktree_insert(root, offset, p1 | leaf, p2, &g);
    } else if (BlockNode* m = blocktree_extreme(root, 1); m && offset < m->key) {
      bool s = false;
      root = blocktree_delete(root, m->key, &s);
      root = blocktree_insert(root, offset, p1 | leaf, p2, &g);
    }
  }
  if (depth == 0) return root;
  if (!offset_ok(t, offset, t.block_size)) fail(FE_DAMAGED, 254, __LINE__);
  std::array<uint64_t, 16> slots;
  uint8_t raw[BLOCK_SIZE];
  pread_all(t, raw, t.block_size, offset);
  block_from_disk(t, raw, slots.data());
  for (uint64_t e : slots)
    if (e)
      root = blocktree_gather(t, root, depth - 1, e, static_cast<uint32_t>(offset), static_cast<uint32_t>(offset >> 32),
                              limit, seen);
  return root;
}

BlockNode* blocktree_build(Tie& t, BlockNode* nodes, uint32_t count, uint64_t limit) {
  blocktree_pool(nodes, count);
  BlockNode* root = nullptr;
  if (uint64_t am = t.h64(H_ACCESS_MATRIX); am > limit) {
    bool g = false;
    // Payload 1, 0 is the leaf flag with parent offset 0, as the header holds this reference. It
    // takes a node, so count must be at least 1 here.
    root = blocktree_insert(root, am, 1, 0, &g);
  }
  uint64_t seen = 0;
  if (uint64_t r = t.h64(H_INDEX_ROOT))
    root = blocktree_gather(t, root, t.header[H_DEPTH], r, 0, 0, limit, &seen);
  return root;
}

// ok is only ever cleared, so the caller sets it to true beforehand.
int blocktree_check(const BlockNode* root, bool* ok) {
  if (!root) return 0;
  int lo = blocktree_check(root->lower, ok), hi = blocktree_check(root->higher, ok);
  if (root->balance != hi - lo || root->balance < -1 || root->balance > 1) *ok = false;
  if (root->lower && root->lower->key >= root->key) *ok = false;
  if (root->higher && root->higher->key <= root->key) *ok = false;
  return 1 + std::max(lo, hi);
}

}  // namespace tv::cfile
