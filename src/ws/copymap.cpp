// The copy map's four AVL indexes over one set of nodes.
#include "ws/copymap.h"

#include <cstring>

#include "base/syserror.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/roots.h"

namespace tv {

namespace {

constexpr uint32_t kWords = 20;
// Passed as b below: b is the left link, b+1 the right, b+2 the key and b+3 the balance, so one
// set of routines serves all four trees.
constexpr uint32_t IX_SOURCE = 4, IX_COPY = 8, IX_SEQ = 12, IX_ALT = 16;
// Links are 32-bit words, so an AVL tree stays below about 50 levels; a longer path means damaged
// links and ends in system error 423.
constexpr int kMaxPath = 96;

inline Ref holder() { return sysw(SW_COPY_MAP); }
inline int bal(Ref x, uint32_t b) { return static_cast<int32_t>(W(x, b + 3)); }
inline void set_bal(Ref x, uint32_t b, int v) { W(x, b + 3) = static_cast<uint32_t>(v); }
// Counts the target before dropping the old link, and frees nothing at zero: a node unlinked
// during a rotation is still held by the creation chain.
inline void link_set(Ref x, uint32_t w, Ref target) {
  Ref old = W(x, w);
  if (target) ++W(target, 1);
  if (old) --W(old, 1);
  W(x, w) = target;
}

// Returns the new top without storing it; the caller must put it in the parent's link, which also
// drops the parent's count on a. The inner subtree moves to a before c's link to it is
// overwritten.
Ref rotate(Ref a, uint32_t b, bool left) {
  uint32_t up = left ? 1 : 0, down = left ? 0 : 1;
  Ref c = W(a, b + up);
  link_set(a, b + up, W(c, b + down));
  link_set(c, b + down, a);
  return c;
}

Ref fix(Ref a, uint32_t b) {
  int ba = bal(a, b);
  if (ba != 2 && ba != -2) syserror(423);
  int s = ba > 0 ? 1 : -1;
  Ref c = W(a, b + (s > 0 ? 1 : 0));
  int bc = bal(c, b);
  if (bc != -s) {
    Ref top = rotate(a, b, s > 0);
    set_bal(a, b, bc == 0 ? s : 0);
    set_bal(c, b, bc == 0 ? -s : 0);
    return top;
  }
  // The inner grandchild g is the taller side, so c turns first and then a. With a at +2, c at -1
  // and g at +1, a ends at -1 and c at 0.
  Ref g = W(c, b + (s > 0 ? 0 : 1));
  int bg = bal(g, b);
  if (bg < -1 || bg > 1) syserror(423);
  link_set(a, b + (s > 0 ? 1 : 0), rotate(c, b, s < 0));
  Ref top = rotate(a, b, s > 0);
  set_bal(a, b, bg == s ? -s : 0);
  set_bal(c, b, bg == -s ? s : 0);
  set_bal(g, b, 0);
  return top;
}

Ref find(uint32_t b, uint32_t key) {
  Ref h = holder();
  if (!is_pocket_ref(h)) return 0;
  for (Ref x = W(h, b); x;) {
    uint32_t k = W(x, b + 2);
    if (k == key) return x;
    x = W(x, b + (key < k ? 0 : 1));
  }
  return 0;
}

// Insert node n into index b (no allocation happens here).
void insert(Ref n, uint32_t b) {
  Ref h = holder();
  uint32_t key = W(n, b + 2);
  Ref pn[kMaxPath];
  uint32_t pw[kMaxPath];
  int depth = 0;
  Ref p = h;
  uint32_t w = b;
  for (Ref x = W(h, b); x;) {
    if (depth == kMaxPath) syserror(423);
    pn[depth] = p;
    pw[depth] = w;
    ++depth;
    p = x;
    w = b + (key < W(x, b + 2) ? 0 : 1);
    x = W(x, w);
  }
  set_bal(n, b, 0);
  link_set(p, w, n);
  // Back up: p grew on side w. pn/pw[i] hold the link to the i-th node.
  Ref a = p;
  uint32_t side = w;
  for (int i = depth; i > 0; --i) {
    // A balance that becomes 0 leaves the height as it was, so the climb ends; +1 or -1 means this
    // subtree grew and its parent must be adjusted too. One fix restores the old height.
    int v = bal(a, b) + (side == b + 1 ? 1 : -1);
    set_bal(a, b, v);
    if (v == 0) break;
    if (v == 2 || v == -2) {
      link_set(pn[i - 1], pw[i - 1], fix(a, b));
      break;
    }
    side = pw[i - 1];
    a = pn[i - 1];
  }
}

}  // namespace

Ref copymap_find(Ref source) { return find(IX_SOURCE, source); }

int64_t copymap_get(CopierFn copier, Ref slot) {
  Ref src = W(slot, 0);
  if (!is_pocket_ref(src)) return -1;  // an immediate is its own copy
  if (Ref x = find(IX_SOURCE, src)) {
    Ref c = W(x, 18) ? W(x, 18) : W(x, 10);
    ++W(c, 1);
    slot_set(slot, c);
    // With 5 copies made and the found node numbered 2, this gives 5 - 1 - 2 = 2 later copies.
    return static_cast<int64_t>(W(holder(), 14)) - 1 - W(x, 14);
  }
  LocalRoots r(1);
  if (!is_pocket_ref(holder())) {
    Ref h = getspace(kWords);
    std::memset(wp(h) + 1, 0, 4 * (kWords - 1));
    W(h, 1) = 1;
    W(h, 2) = record_type_word(8, 0);
    sysw(SW_COPY_MAP) = h;
  }
  Ref n = getspace(kWords);
  std::memset(wp(n) + 1, 0, 4 * (kWords - 1));
  W(n, 1) = 0;
  W(n, 2) = record_type_word(8, 0);
  Ref h = holder();
  W(n, 3) = W(h, 3);  // takes over the chain's reference
  W(h, 3) = n;
  W(n, 1) = 1;
  // Read again because getspace may have moved the source. The node's own count keeps it alive
  // when the copier replaces the slot.
  src = W(slot, 0);
  ++W(src, 1);
  W(n, 6) = src;
  ++W(n, 1);
  r.set(0, n);
  copier(slot);
  // The copier may allocate and call copymap_get for nested pockets, so node and holder are
  // fetched afresh. Numbering after it gives nested copies lower sequence numbers than the pocket
  // around them.
  n = r.get(0);
  h = holder();
  Ref c = W(slot, 0);
  if (is_pocket_ref(c)) ++W(c, 1);
  W(n, 10) = c;
  W(n, 14) = W(h, 14)++;
  insert(n, IX_SOURCE);
  if (is_pocket_ref(c)) insert(n, IX_COPY);
  insert(n, IX_SEQ);
  return -1;
}

void copymap_set_alternative(Ref source, Ref alternative) {
  Ref x = find(IX_SOURCE, source);
  if (!x) return;
  if (W(x, 18)) syserror(427);
  ++W(alternative, 1);
  W(x, 18) = alternative;
  insert(x, IX_ALT);
}

Ref copymap_by_sequence(uint32_t n) {
  Ref h = holder();
  // The range test also keeps the subtraction below from wrapping: with 5 copies, n = 1 looks up
  // number 3.
  if (!is_pocket_ref(h) || n >= W(h, 14)) return 0;
  return find(IX_SEQ, W(h, 14) - 1 - n);
}

bool copymap_is_copy(Ref p) { return find(IX_COPY, p) || find(IX_ALT, p); }

bool copymap_copy_is_source(Ref p) {
  Ref x = find(IX_SOURCE, p);
  return x && W(x, 10) == p;
}

Ref copymap_nth_copy(uint32_t n) {
  Ref x = copymap_by_sequence(n);
  if (!x) return 0;
  return W(x, 18) ? W(x, 18) : W(x, 10);
}

void copymap_each(void (*f)(Ref node, void* ctx), void* ctx) {
  Ref h = holder();
  if (!is_pocket_ref(h)) return;
  for (Ref x = W(h, 3); x; x = W(x, 3)) f(x, ctx);
}

void copymap_clear() { release_word(SYSBLOCK + 4 * SW_COPY_MAP); }

}  // namespace tv
