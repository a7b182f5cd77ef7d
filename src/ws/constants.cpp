// The constant tree, the shared-constants list and the integer-scalar cache.
//
// Tree links move counted references with raw count changes (link_set):
// every node in the tree keeps at least its parent's link, so no link change
// can let a node go. Only the kind-1 release handler deletes nodes.
#include "ws/constants.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "base/syserror.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "ws/walk.h"

namespace tv {

namespace {

constexpr uint32_t kOutside = 2;  // balance field of a node outside the tree
constexpr int kMaxPath = 96;
constexpr uint32_t kArrayFlags = POCKET_FIXED | POCKET_SQUEEZED | POCKET_HELD | POCKET_PAD_MASK;

inline int bal(Ref x) {
  uint32_t v = (type_word(x) >> 25) & 3;
  return v == 3 ? -1 : static_cast<int>(v);
}
inline void set_bal(Ref x, int b) {
  uint32_t v = static_cast<uint32_t>(b) & 3;
  W(x, 2) = (W(x, 2) & ~(3u << 25)) | v << 25;
}
inline void link_set(Ref x, uint32_t w, Ref target) {
  Ref old = W(x, w);
  if (target) ++W(target, 1);
  if (old) --W(old, 1);
  W(x, w) = target;
}

inline Ref holder() { return sysptr(SP_CONST_TREE); }

// A special pocket compares as the value it holds; one whose word holds no
// pocket of this arena (only a damaged image makes one) compares as itself.
Ref comparand(Ref p) {
  if (tw_kind(type_word(p)) != KIND_SPECIAL) return p;
  Ref q = W(p, 3);
  return is_pocket_ref(q) && !(q & 3) && q >= g_start && q < g_end ? q : p;
}

// The words of a pocket that hold references, ascending.
void ref_fields(Ref p, std::vector<uint32_t>& out) {
  out.clear();
  struct Ctx {
    Ref p;
    std::vector<uint32_t>* out;
  } c{p, &out};
  pocket_children([](Ref f, void* cp) {
    Ctx& c = *static_cast<Ctx*>(cp);
    c.out->push_back((f - c.p) / 4);
  }, &c, p);
  std::sort(out.begin(), out.end());
}

// Order by content: block length, then the words from the type word on as
// unsigned numbers, except that a word holding a reference compares as the
// pocket it refers to (and after every immediate). So the order does not
// depend on where pockets lie, and a workspace loaded elsewhere or with its
// blocks in another order keeps its tree. The walk keeps its own stack:
// constants may nest deeply. Past kMaxDepth levels (only a cycle gets there)
// references compare by their values.
int compare_pockets(Ref a, Ref b) {
  constexpr size_t kMaxDepth = 4096;
  struct Level {
    Ref a, b;
    uint32_t len, i;
    std::vector<uint32_t> fa, fb;
    size_t ka, kb;  // next reference field of each
  };
  std::vector<Level> st;
  auto open = [&st](Ref x, Ref y) -> int {
    x = comparand(x);
    y = comparand(y);
    if (x == y) return 0;
    // What is no pocket (a damaged image's special pocket can hold anything)
    // compares by its value, before every pocket.
    bool px = is_pocket_ref(x) && !(x & 3), py = is_pocket_ref(y) && !(y & 3);
    if (!px || !py) return px != py ? (px ? 1 : -1) : (x < y ? -1 : 1);
    uint32_t lx = block_words(x), ly = block_words(y);
    if (lx != ly) return lx < ly ? -1 : 1;
    // Of an array's type word only the type and rank count, not its flags.
    uint32_t tx = W(x, 2), ty = W(y, 2);
    if (kind_is_array(tw_kind(tx))) {
      tx &= ~kArrayFlags;
      ty &= kind_is_array(tw_kind(ty)) ? ~kArrayFlags : ~0u;
    }
    if (tx != ty) return tx < ty ? -1 : 1;
    if (tw_kind(W(x, 2)) == KIND_SIMPLE) {
      // No references: the words decide.
      const uint32_t* px = wp(x);
      const uint32_t* py = wp(y);
      for (uint32_t i = 3; i < lx; ++i)
        if (px[i] != py[i]) return px[i] < py[i] ? -1 : 1;
      return 0;
    }
    st.emplace_back();
    Level& l = st.back();
    l.a = x;
    l.b = y;
    l.len = lx;
    l.i = 3;
    ref_fields(x, l.fa);
    ref_fields(y, l.fb);
    l.ka = l.kb = 0;
    return 0;
  };
  int c = open(a, b);
  while (c == 0 && !st.empty()) {
    Level& l = st.back();
    if (l.i >= l.len) {
      st.pop_back();
      continue;
    }
    uint32_t i = l.i++;
    bool ra = l.ka < l.fa.size() && l.fa[l.ka] == i;
    bool rb = l.kb < l.fb.size() && l.fb[l.kb] == i;
    l.ka += ra;
    l.kb += rb;
    uint32_t va = W(l.a, i), vb = W(l.b, i);
    if (ra && rb && va != vb && st.size() < kMaxDepth) {
      c = open(va, vb);  // may add a level: l is not used after this
    } else if (ra != rb) {
      c = ra ? 1 : -1;
    } else if (va != vb) {
      c = va < vb ? -1 : 1;
    }
  }
  return c;
}

// Rotations return the new top; the caller links it to the parent.
Ref rotate_left(Ref a) {
  Ref b = W(a, 4);
  link_set(a, 4, W(b, 3));
  link_set(b, 3, a);
  return b;
}
Ref rotate_right(Ref a) {
  Ref b = W(a, 3);
  link_set(a, 3, W(b, 4));
  link_set(b, 4, a);
  return b;
}

// Repair a node whose balance reached +-2. Returns the new top; *shorter
// tells whether the subtree lost height through the rotation.
// The balance field holds only -1..+1, so the +-2 comes as an argument.
Ref fix(Ref a, int ba, bool* shorter) {
  int s = ba > 0 ? 1 : -1;
  uint32_t heavy = ba > 0 ? 4 : 3;
  Ref b = W(a, heavy);
  int bb = bal(b);
  Ref top;
  if (bb != -s) {
    top = s > 0 ? rotate_left(a) : rotate_right(a);
    if (bb == 0) {
      set_bal(a, s);
      set_bal(b, -s);
      *shorter = false;
    } else {
      set_bal(a, 0);
      set_bal(b, 0);
      *shorter = true;
    }
    return top;
  }
  Ref c = W(b, s > 0 ? 3 : 4);
  int bc = bal(c);
  link_set(a, heavy, s > 0 ? rotate_right(b) : rotate_left(b));
  top = s > 0 ? rotate_left(a) : rotate_right(a);
  set_bal(a, bc == s ? -s : 0);
  set_bal(b, bc == -s ? s : 0);
  set_bal(c, 0);
  *shorter = true;
  return top;
}

struct Step {
  Ref node;
  uint32_t word;  // 3 or 4: the side taken
};

// The word that links path[i] (the holder's word 3 for the top).
inline void parent_link(const Step* path, int i, Ref* p, uint32_t* w) {
  if (i == 0) {
    *p = holder();
    *w = 3;
  } else {
    *p = path[i - 1].node;
    *w = path[i - 1].word;
  }
}

void relink_top(const Step* path, int i, Ref top) {
  Ref p;
  uint32_t w;
  parent_link(path, i, &p, &w);
  link_set(p, w, top);
}

void clear_tail(Ref p) {
  p = comparand(p);
  uint32_t t = type_word(p);
  uint32_t k = tw_kind(t);
  if (!kind_is_array(k)) return;
  uint32_t n = pocket_count(p);
  uint32_t et = tw_etype(t);
  Ref d = pocket_data(p);
  uint64_t used;
  if (et == ET_BOOLEAN) {
    used = (static_cast<uint64_t>(n) + 7) / 8;
    if (n % 8) at<uint8_t>(d)[n / 8] &= static_cast<uint8_t>(0xFF00u >> (n % 8));
  } else if (et == ET_NESTED) {
    used = 4ull * (n ? n : 1);
  } else {
    used = static_cast<uint64_t>(n) * kElementTypes[et].bytes;
  }
  uint64_t end = 4ull * block_words(p);
  uint64_t from = d - p + used;
  if (from < end) std::memset(at<char>(p) + from, 0, end - from);
}

void in_order(std::vector<Ref>& out) {
  out.clear();
  Ref h = holder();
  if (!is_pocket_ref(h)) return;
  std::vector<Ref> st;
  // A tree read from a damaged image may link outside the workspace or in a
  // cycle: such a link ends its branch, and no walk visits more nodes than
  // the workspace can hold.
  auto sound = [](Ref r) { return r && is_pocket_ref(r) && !(r & 3) && r >= g_start && r < g_end; };
  size_t budget = (g_end - g_start) / 16 + 1;
  Ref x = sound(W(h, 3)) ? W(h, 3) : 0;
  while ((x || !st.empty()) && out.size() < budget) {
    while (x && st.size() < budget) {
      st.push_back(x);
      x = sound(W(x, 3)) ? W(x, 3) : 0;
    }
    x = st.back();
    st.pop_back();
    out.push_back(x);
    x = sound(W(x, 4)) ? W(x, 4) : 0;
  }
}

// Build a balanced tree of sorted nodes whose tree links were already
// removed from their counts; returns the top and sets *height.
Ref build(const std::vector<Ref>& v, uint32_t lo, uint32_t hi, int* height) {
  if (lo >= hi) {
    *height = 0;
    return 0;
  }
  uint32_t m = lo + (hi - lo) / 2;
  Ref x = v[m];
  int hl, hr;
  Ref l = build(v, lo, m, &hl);
  Ref r = build(v, m + 1, hi, &hr);
  W(x, 3) = l;
  W(x, 4) = r;
  if (l) ++W(l, 1);
  if (r) ++W(r, 1);
  set_bal(x, hr - hl);
  *height = 1 + std::max(hl, hr);
  return x;
}

// Take every node out of the tree, sort and merge equal ones, and hang the
// survivors back as a balanced tree. Duplicates stay outside the tree.
void sort_and_rebuild(bool prepare) {
  std::vector<Ref> nodes;
  in_order(nodes);
  Ref h = holder();
  for (Ref x : nodes) {
    W(x, 3) = 0;
    W(x, 4) = 0;
    --W(x, 1);  // the tree link it had
    set_bal(x, static_cast<int>(kOutside));
    if (prepare) {
      Ref p = W(x, 5);
      W(comparand(p), 2) &= ~POCKET_FIXED;
      constant_prepare(p);
    }
  }
  W(h, 3) = 0;
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](Ref a, Ref b) { return compare_pockets(W(a, 5), W(b, 5)) < 0; });
  std::vector<Ref> kept;
  for (Ref x : nodes) {
    if (!kept.empty() && compare_pockets(W(kept.back(), 5), W(x, 5)) == 0) continue;
    kept.push_back(x);
  }
  int height;
  Ref top = build(kept, 0, static_cast<uint32_t>(kept.size()), &height);
  W(h, 3) = top;
  if (top) ++W(top, 1);
  // Dropped duplicates nothing else holds go now.
  for (Ref x : nodes)
    if (W(x, 1) == 0) {
      W(x, 1) = 1;
      pocket_release(x);
    }
  constants_check();
}

// Point every item of the shared-constants list at its tree node again and
// the shared words at the first four.
void relink_shared_list() {
  Ref list = sysptr(SP_CONST_LIST);
  if (!is_pocket_ref(list)) return;
  uint32_t n = tw_list_count(type_word(list));
  for (uint32_t i = 0; i < n; ++i) {
    Ref x = W(list, 3 + i);
    if (!is_pocket_ref(x)) continue;
    Ref y = pocket_intern(INTERN_FIND, W(x, 5));
    if (!y) syserror(250);
    if (y != x) {
      ++W(y, 1);
      W(list, 3 + i) = y;
      pocket_release(x);
    }
  }
  auto point = [](uint32_t word, Ref pocket) {
    Ref old = W(SYSBLOCK, word);
    ++W(pocket, 1);
    W(SYSBLOCK, word) = pocket;
    pocket_release(old);
  };
  point(SW_ZERO, W(W(list, 3), 5));
  point(SW_ONE, W(W(list, 4), 5));
  point(SW_EMPTY_NUM, W(W(list, 5), 5));
  point(SW_SYSPTR0 + SP_EMPTY_CHAR, W(W(list, 6), 5));
}

// ------------------------------------------------------------ the shared list

Ref int8_vector(std::initializer_list<int> vs) {
  Ref p = pocket_alloc(ET_INT8, 1, static_cast<uint32_t>(vs.size()));
  int8_t* d = pocket_data_as<int8_t>(p);
  for (int v : vs) *d++ = static_cast<int8_t>(v);
  return p;
}

Ref int8_scalar(int v) {
  Ref p = pocket_alloc(ET_INT8, 0, 1);
  *pocket_data_as<int8_t>(p) = static_cast<int8_t>(v);
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}

Ref chars(const char* s) {
  uint32_t n = static_cast<uint32_t>(std::strlen(s));
  Ref p = pocket_alloc(ET_WCHAR8, 1, n);
  std::memcpy(at<char>(pocket_data(p)), s, n);
  return p;
}

Ref enclose_shared(Ref item) {
  Ref p = pocket_alloc(ET_NESTED, 0, 1);
  ++W(item, 1);
  W(p, 3) = item;
  return p;
}

// Namespace bodies belong to the namespace layer; until it exists the empty
// namespace is a bare 14-word body.
Ref empty_namespace() {
  Ref p = getspace(14);
  std::memset(wp(p) + 1, 0, 4 * 13);
  W(p, 1) = 1;
  W(p, 2) = record_type_word(SI_RECORD, REC_NAMESPACE);
  return p;
}

Ref make_item(uint32_t i) {
  switch (i) {
    case 0: return int8_scalar(0);
    case 1: return int8_scalar(1);
    case 2: return int8_vector({});
    case 3: return chars("");
    case 4: return int8_vector({0});
    case 5: return int8_vector({1});
    case 6: return int8_vector({2});
    case 7: {
      Ref p = pocket_alloc(ET_WCHAR8, 0, 1);
      *pocket_data_as<char>(p) = ' ';
      return p;
    }
    case 8: return empty_namespace();
    case 9: return enclose_shared(shared_constant(3));
    case 10: return enclose_shared(shared_constant(2));
    case 11: return int8_scalar(-1);
    case 12: return chars("Tarvok");
    case 13: return chars("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    case 14: return chars("0123456789");
    default: syserror(251);
  }
}

// Append item i to the list, whose count is i.
void list_add(uint32_t i) {
  LocalRoots r(1);
  r.set(0, make_item(i));
  // Squeezing would turn the one-element vectors 0 and 1 into Booleans.
  W(r.get(0), 2) |= POCKET_SQUEEZED;
  Ref x = pocket_intern(INTERN_CREATE, r.get(0));
  ++W(x, 1);
  Ref list = sysptr(SP_CONST_LIST);
  W(list, 3 + i) = x;
  W(list, 2) = (W(list, 2) & ~0xFFF0u) | (i + 1) << 4;
}

}  // namespace

Ref shared_constant_node(uint32_t i) {
  Ref list = sysptr(SP_CONST_LIST);
  if (!is_pocket_ref(list) || i >= tw_list_count(type_word(list))) syserror(251);
  return W(list, 3 + i);
}

void constant_prepare(Ref pocket) {
  Ref p = comparand(pocket);
  if (tw_kind(type_word(p)) == KIND_SIMPLE) pocket_squeeze(p);
  clear_tail(p);
  if (tw_kind(type_word(p)) != KIND_NESTED) return;
  // The items too: the tree compares them by content, so no later squeeze
  // may change them under it.
  std::vector<Ref> todo{p};
  while (!todo.empty()) {
    Ref x = todo.back();
    todo.pop_back();
    pocket_children([&todo](Ref f) {
      Ref c = W(f, 0);
      uint32_t k = tw_kind(type_word(c));
      if (k == KIND_SIMPLE) {
        pocket_squeeze(c);
        clear_tail(c);
      } else if (k == KIND_NESTED) {
        todo.push_back(c);
      }
    }, x);
  }
}

Ref pocket_intern(int mode, Ref pocket) {
  constant_prepare(pocket);
  LocalRoots r(1);
  if (mode == INTERN_CREATE) {
    ++W(pocket, 1);
    r.set(0, pocket);
    // No compaction may run between the search and the insertion.
    space_reserve(6);
    pocket = r.get(0);
  }
  Ref h = holder();
  if (!is_pocket_ref(h)) syserror(169);
  Step path[kMaxPath];
  int depth = 0;
  for (Ref x = W(h, 3); x;) {
    int c = compare_pockets(pocket, W(x, 5));
    if (c == 0) return x;
    if (depth == kMaxPath) syserror(169);
    path[depth++] = {x, c < 0 ? 3u : 4u};
    x = W(x, c < 0 ? 3 : 4);
  }
  if (mode != INTERN_CREATE) return 0;
  Ref n = getspace(6);
  W(n, 1) = 0;
  W(n, 2) = CONST_NODE_TW;
  W(n, 3) = 0;
  W(n, 4) = 0;
  W(n, 5) = pocket;
  ++W(pocket, 1);
  relink_top(path, depth, n);
  // Back up the path: the side taken grew.
  for (int i = depth - 1; i >= 0; --i) {
    Ref a = path[i].node;
    int b = bal(a) + (path[i].word == 4 ? 1 : -1);
    if (b == 0) {
      set_bal(a, 0);
      break;
    }
    if (b == 1 || b == -1) {
      set_bal(a, b);
      continue;
    }
    bool shorter;
    Ref top = fix(a, b, &shorter);
    relink_top(path, i, top);
    break;
  }
  return n;
}

int constant_node_release(Ref node) {
  uint32_t c = W(node, 1);
  if (type_word(node) == CONST_HOLDER_TW) return c == 0 ? 0 : 1;
  if (c == 0) return 0;
  if (bal(node) == static_cast<int>(kOutside)) return 1;
  if (c > 1) return 1;
  // Only the tree's link is left: delete the node from the tree.
  Ref h = holder();
  Ref key = W(node, 5);
  Step path[kMaxPath];
  int depth = 0;
  Ref x = is_pocket_ref(h) ? W(h, 3) : 0;
  while (x) {
    int cmp = compare_pockets(key, W(x, 5));
    if (cmp == 0) break;
    if (depth == kMaxPath) syserror(166);
    path[depth++] = {x, cmp < 0 ? 3u : 4u};
    x = W(x, cmp < 0 ? 3 : 4);
  }
  if (x != node) syserror(166);
  int xi = depth;
  Ref l = W(x, 3), r = W(x, 4);
  if (l && r) {
    path[depth++] = {x, 4};
    Ref s = r;
    while (W(s, 3)) {
      if (depth == kMaxPath) syserror(166);
      path[depth++] = {s, 3};
      s = W(s, 3);
    }
    // s replaces x: it leaves its place, then takes x's links and balance.
    if (s != r) {
      link_set(path[depth - 1].node, 3, W(s, 4));
      link_set(s, 4, r);
    }
    link_set(s, 3, l);
    set_bal(s, bal(x));
    relink_top(path, xi, s);
    path[xi].node = s;
  } else {
    relink_top(path, xi, l ? l : r);
  }
  link_set(x, 3, 0);
  link_set(x, 4, 0);
  if (W(x, 1) != 0) syserror(167);
  // Back up the path: the side taken shrank.
  for (int i = depth - 1; i >= 0; --i) {
    Ref a = path[i].node;
    int b = bal(a) + (path[i].word == 4 ? -1 : 1);
    if (b >= -1 && b <= 1) set_bal(a, b);
    if (b == 1 || b == -1) break;
    if (b == 0) continue;
    bool shorter;
    Ref top = fix(a, b, &shorter);
    relink_top(path, i, top);
    if (!shorter) break;
  }
  return 0;  // freed with its pocket
}

void constants_check() {
  std::vector<Ref> nodes;
  in_order(nodes);
  for (size_t i = 1; i < nodes.size(); ++i)
    if (compare_pockets(W(nodes[i - 1], 5), W(nodes[i], 5)) >= 0) syserror(169);
}

uint64_t constant_tree_bytes() {
  std::vector<Ref> nodes;
  in_order(nodes);
  return 4ull * 6 * (nodes.size() + (is_pocket_ref(holder()) ? 1 : 0));
}

uint32_t constant_tree_count() {
  std::vector<Ref> nodes;
  in_order(nodes);
  return static_cast<uint32_t>(nodes.size());
}

void constants_rebuild() {
  sort_and_rebuild(true);
  relink_shared_list();
}

namespace {

// Whether each node of the tree (whose links the load has checked: a tree
// of constant nodes, none met twice) carries the balance its subtrees'
// heights give, as the insertion and the deletion take it.
bool balances_sound() {
  Ref h = holder();
  if (!is_pocket_ref(h) || !W(h, 3)) return true;
  std::vector<Ref> pre{W(h, 3)};
  size_t budget = (g_end - g_start) / 16 + 1;
  for (size_t i = 0; i < pre.size(); ++i)
    for (uint32_t w : {3u, 4u})
      if (Ref c = W(pre[i], w)) {
        if (!is_pocket_ref(c) || c < g_start || c >= g_end || pre.size() >= budget) return false;
        pre.push_back(c);
      }
  std::unordered_map<Ref, int> height;
  for (size_t i = pre.size(); i-- > 0;) {
    Ref x = pre[i];
    int hl = W(x, 3) ? height[W(x, 3)] : 0, hr = W(x, 4) ? height[W(x, 4)] : 0;
    if (hr - hl < -1 || hr - hl > 1 || bal(x) != hr - hl) return false;
    height[x] = 1 + std::max(hl, hr);
  }
  return true;
}

}  // namespace

void constants_resort() {
  std::vector<Ref> nodes;
  in_order(nodes);
  bool sorted = true;
  for (size_t i = 1; i < nodes.size() && sorted; ++i)
    sorted = compare_pockets(W(nodes[i - 1], 5), W(nodes[i], 5)) < 0;
  // A tree out of order or off balance (a damaged image) is built again.
  if (sorted && balances_sound()) return;
  sort_and_rebuild(false);
  relink_shared_list();
}

void constants_init() {
  if (!is_pocket_ref(holder())) {
    Ref h = getspace(6);
    W(h, 1) = 1;
    W(h, 2) = CONST_HOLDER_TW;
    W(h, 3) = W(h, 4) = W(h, 5) = 0;
    sysptr(SP_CONST_TREE) = h;
  }
  if (!is_pocket_ref(sysptr(SP_CONST_LIST))) {
    Ref list = getspace(3 + SHARED_CONSTANT_COUNT);
    std::memset(wp(list) + 1, 0, 4 * (2 + SHARED_CONSTANT_COUNT));
    W(list, 1) = 1;
    W(list, 2) = KIND_LIST;
    sysptr(SP_CONST_LIST) = list;
  }
  // Complete the list from what it holds (an older image may hold fewer).
  uint32_t have = tw_list_count(type_word(sysptr(SP_CONST_LIST)));
  switch (have) {
    case 0: case 4: case 9: case 11: case 12: case 13: case 15:
      break;
    default:
      syserror(251);
  }
  for (uint32_t i = have; i < SHARED_CONSTANT_COUNT; ++i) list_add(i);
  relink_shared_list();
  int_cache_init(g_cache_lo, g_cache_hi);
}

void int_cache_init(int32_t lo, int32_t hi) {
  g_cache_lo = lo;
  g_cache_hi = hi;
  release_word(SYSBLOCK + 4 * SW_INT_CACHE);
  uint32_t n = hi >= lo ? static_cast<uint32_t>(hi - lo + 1) : 0;
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < n; ++i) {
    int32_t v = lo + static_cast<int32_t>(i);
    Ref s;
    if (v >= -128 && v <= 127) {
      r.set(1, int8_scalar(v));
    } else {
      r.set(1, scalar_int(v));
    }
    Ref x = pocket_intern(INTERN_CREATE, r.get(1));
    s = W(x, 5);
    ++W(s, 1);
    W(r.get(0), 4 + i) = s;
  }
  sysw(SW_INT_CACHE) = r.take(0);
}

void int_cache_refresh(bool full) {
  Ref c = sysw(SW_INT_CACHE);
  if (!is_pocket_ref(c) || pocket_count(c) == 0) {
    int_cache_init(-128, 127);
    return;
  }
  auto value = [](Ref s) -> int32_t {
    switch (pocket_etype(s)) {
      case ET_BOOLEAN: return (*pocket_data_as<uint8_t>(s) >> 7) & 1;
      case ET_INT8: return *pocket_data_as<int8_t>(s);
      case ET_INT16: return *pocket_data_as<int16_t>(s);
      case ET_INT32: return *pocket_data_as<int32_t>(s);
      default: return 1;
    }
  };
  uint32_t n = pocket_count(c);
  int32_t lo = value(W(c, 4)), hi = value(W(c, 4 + n - 1));
  if (full && lo == 1 && hi == 1) {
    int_cache_init(-128, 127);
    return;
  }
  g_cache_lo = lo;
  g_cache_hi = hi;
}

}  // namespace tv
