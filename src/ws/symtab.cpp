// Symbol tables: look-up with creation, threaded iteration, rebalancing,
// re-sorting and the release of nodes nothing outside the tree refers to.
//
// Link changes inside a table move counted references between nodes; they
// are made with raw count adjustments (link_set) and never release, because
// every node in a table keeps at least its parent's link. Only the release
// handler itself lets a node go.
#include "ws/symtab.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/syserror.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/timing.h"

namespace tv {

Ref (*g_symbol_resolve_alias)(Ref node) = nullptr;
bool (*g_symbol_alias_deletable)(Ref node) = nullptr;
int (*g_quad_name_index)(const char16_t* name, uint32_t length) = nullptr;

namespace {

constexpr uint32_t kRootName = 0xFFFF;

inline bool is_thread(Ref x) { return type_word(x) & SYM_THREAD; }
inline Ref left_of(Ref x) { return W(x, 3); }

// Point word `w` of node x at target, moving one counted reference.
inline void symtab_link_set(Ref x, uint32_t w, Ref target) {
  Ref old = W(x, w);
  if (target) ++W(target, 1);
  if (old) --W(old, 1);
  W(x, w) = target;
}

inline Ref leftmost(Ref x) {
  while (Ref l = left_of(x)) x = l;
  return x;
}

inline Ref successor(Ref x) { return is_thread(x) ? W(x, 4) : leftmost(W(x, 4)); }

std::u16string key_of(const void* name, uint32_t length, uint32_t width) {
  std::u16string k;
  k.reserve(length);
  switch (width) {
    case 1: {
      const uint8_t* s = static_cast<const uint8_t*>(name);
      for (uint32_t i = 0; i < length; ++i) k.push_back(s[i]);
      break;
    }
    case 2:
      k.assign(static_cast<const char16_t*>(name), length);
      break;
    case 4: {
      const uint32_t* s = static_cast<const uint32_t*>(name);
      for (uint32_t i = 0; i < length; ++i) {
        uint32_t c = s[i];
        if (c >= 0x10000 && c <= 0x10FFFF) {
          c -= 0x10000;
          k.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
          k.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
          k.push_back(static_cast<char16_t>(c));
        }
      }
      break;
    }
    default:
      syserror(164);
  }
  return k;
}

std::u16string name_of(Ref node) {
  Ref a = symbol_name_address(node);
  std::u16string k;
  if (type_word(node) & SYM_UTF16) {
    for (const char16_t* s = at<char16_t>(a); *s; ++s) k.push_back(*s);
  } else {
    for (const uint8_t* s = at<uint8_t>(a); *s; ++s) k.push_back(*s);
  }
  return k;
}

// Order of a key against a node's name, code unit by code unit.
int compare(const char16_t* key, uint32_t n, Ref node) {
  Ref a = symbol_name_address(node);
  if (type_word(node) & SYM_UTF16) {
    const char16_t* s = at<char16_t>(a);
    for (uint32_t i = 0;; ++i) {
      uint32_t c = s[i];
      if (i == n) return c == 0 ? 0 : -1;
      if (c == 0) return 1;
      if (key[i] != c) return key[i] < c ? -1 : 1;
    }
  }
  const uint8_t* s = at<uint8_t>(a);
  for (uint32_t i = 0;; ++i) {
    uint32_t c = s[i];
    if (i == n) return c == 0 ? 0 : -1;
    if (c == 0) return 1;
    if (key[i] != c) return key[i] < c ? -1 : 1;
  }
}

// The nodes of a table in threaded order (the root excluded).
void collect(Ref root, std::vector<Ref>& out) {
  out.clear();
  if (!left_of(root)) return;
  for (Ref x = leftmost(left_of(root)); x != root; x = successor(x)) out.push_back(x);
}

// Rebuild the links of a table from its nodes in the wanted order: a
// balanced tree (balanced) or a right-linked vine. Counts follow the links:
// a node's tree references are its parent's link plus, when it has a left
// subtree, the thread of its predecessor.
void relink(Ref root, const std::vector<Ref>& nodes, bool balanced) {
  uint32_t n = static_cast<uint32_t>(nodes.size());
  for (Ref x : nodes) W(x, 1) -= 1 + (left_of(x) ? 1u : 0u);
  for (Ref x : nodes) {
    W(x, 3) = 0;
    W(x, 4) = 0;
    W(x, 2) &= ~SYM_THREAD;
  }
  if (n == 0) {
    W(root, 3) = 0;
    return;
  }
  Ref top;
  if (balanced) {
    // Midpoints of ranges; recursion depth is the tree height (at most 32).
    struct Build {
      const std::vector<Ref>& v;
      Ref range(uint32_t lo, uint32_t hi) const {
        if (lo >= hi) return 0;
        uint32_t m = lo + (hi - lo) / 2;
        Ref x = v[m];
        W(x, 3) = range(lo, m);
        W(x, 4) = range(m + 1, hi);
        return x;
      }
    } b{nodes};
    top = b.range(0, n);
  } else {
    for (uint32_t i = 0; i + 1 < n; ++i) W(nodes[i], 4) = nodes[i + 1];
    top = nodes[0];
  }
  // Nodes without a right child thread to their successor.
  for (uint32_t i = 0; i < n; ++i) {
    Ref x = nodes[i];
    if (!W(x, 4)) {
      W(x, 4) = i + 1 < n ? nodes[i + 1] : root;
      W(x, 2) |= SYM_THREAD;
    }
  }
  for (Ref x : nodes) W(x, 1) += 1 + (left_of(x) ? 1u : 0u);
  W(root, 3) = top;  // the root's own counts do not change: still one thread
}

// The key may point into the workspace: nothing here allocates before the
// creation callback, which copies the name out first.
Ref lookup_in(Ref root, const char16_t* key, uint32_t n, SymbolCreateFn create, Ref arg) {
  WsTimed timing(WS_TIMED_LOOKUP);
  if (!is_pocket_ref(root)) syserror(165);
  for (;;) {
    Ref parent = root, x = left_of(root);
    int side = 0;
    uint32_t steps = 0;
    bool again = false;
    while (x) {
      if (++steps > SYM_DEPTH_LIMIT) {
        symtab_rebalance(root);
        again = true;
        break;
      }
      int c = compare(key, n, x);
      if (c == 0) {
        if (symbol_class(x) == SYM_CLASS_ALIAS && g_symbol_resolve_alias) return g_symbol_resolve_alias(x);
        return x;
      }
      parent = x;
      if (c < 0) {
        side = 0;
        x = left_of(x);
      } else {
        side = 1;
        x = is_thread(x) ? 0 : W(x, 4);
      }
    }
    if (again) continue;
    if (!create) return 0;
    return create(parent, side, arg, key, n, 2);
  }
}

// Find node x's table root: the rightmost node of a subtree threads to the
// nearest ancestor holding that subtree on its left; repeat until the root.
Ref root_of(Ref x) {
  for (;;) {
    if (!W(x, 4)) return x;
    Ref y = x;
    while (!is_thread(y)) {
      y = W(y, 4);
      if (!W(y, 4)) return y;
    }
    x = W(y, 4);
  }
}

// Take x out of its tree; afterwards x holds no links and has lost the tree
// references it had.
void unlink(Ref x) {
  Ref root = root_of(x);
  if (root == x) return;  // already detached
  std::u16string key = name_of(x);
  Ref p = root, y = left_of(root);
  uint32_t pw = 3;
  while (y && y != x) {
    int c = compare(key.data(), static_cast<uint32_t>(key.size()), y);
    if (c == 0) break;
    p = y;
    if (c < 0) {
      pw = 3;
      y = left_of(y);
    } else {
      pw = 4;
      y = is_thread(y) ? 0 : W(y, 4);
    }
  }
  if (y != x) syserror(166);
  Ref l = left_of(x);
  if (!l) {
    if (is_thread(x)) {
      if (pw == 3) {
        symtab_link_set(p, 3, 0);  // x's thread pointed at p
      } else {
        symtab_link_set(p, 4, W(x, 4));  // p takes over x's thread
        W(p, 2) |= SYM_THREAD;
      }
    } else {
      symtab_link_set(p, pw, W(x, 4));
    }
  } else {
    Ref pred = l;
    while (!is_thread(pred)) pred = W(pred, 4);  // threads to x
    if (is_thread(x)) {
      symtab_link_set(pred, 4, W(x, 4));
      symtab_link_set(p, pw, l);
    } else {
      Ref r = W(x, 4);
      Ref s = r, sp = x;
      while (left_of(s)) {
        sp = s;
        s = left_of(s);
      }
      if (s != r) {
        if (is_thread(s)) {
          symtab_link_set(sp, 3, 0);  // s's thread pointed at sp
        } else {
          symtab_link_set(sp, 3, W(s, 4));
        }
        W(s, 2) &= ~SYM_THREAD;
        symtab_link_set(s, 4, r);
      }
      symtab_link_set(s, 3, l);
      symtab_link_set(pred, 4, s);
      symtab_link_set(p, pw, s);
    }
  }
  symtab_link_set(x, 3, 0);
  symtab_link_set(x, 4, 0);
  W(x, 2) &= ~SYM_THREAD;
}

// The holder of a table root let go: take the whole table down.
void table_takedown(Ref root) {
  std::vector<Ref> nodes;
  collect(root, nodes);
  // Hold every node so that releasing values cannot delete any of them.
  for (Ref x : nodes) ++W(x, 1);
  for (Ref x : nodes) {
    W(x, 2) &= ~SYM_CLASS_MASK;
    release_step(x + 4 * 5);
  }
  for (Ref x : nodes) {
    symbol_release_second(x);
    --W(x, 1);
  }
  for (Ref x : nodes) {
    symtab_link_set(x, 3, 0);
    symtab_link_set(x, 4, 0);
    W(x, 2) &= ~SYM_THREAD;
  }
  symtab_link_set(root, 3, 0);
  for (Ref x : nodes)
    if (W(x, 1) == 0) block_free(x);
}

// The node's second value is the reference record `owner` (a named node
// only), else that of the namespace current when the node is made.
Ref make_node(Ref parent, int side, Ref arg, const std::u16string* key, Ref owner = 0) {
  uint32_t len = key ? static_cast<uint32_t>(key->size()) : 0;
  uint32_t words = 7 + (len + 2) / 2;
  // The parent (and a value-only node's pocket, or the owner) must survive
  // the move.
  sysw(SW_SYMNEW1) = parent;
  ++W(parent, 1);
  Ref held = !key && is_pocket_ref(arg) ? arg : owner;
  if (held) {
    sysw(SW_SYMNEW2) = held;
    ++W(held, 1);
  }
  Ref n = getspace(words);
  parent = sysw(SW_SYMNEW1);
  sysw(SW_SYMNEW1) = 0;
  --W(parent, 1);
  if (held) {
    held = sysw(SW_SYMNEW2);
    sysw(SW_SYMNEW2) = 0;
    --W(held, 1);
    if (owner) owner = held;
    else arg = held;
  }
  std::memset(wp(n) + 1, 0, 4ull * (words - 1));
  W(n, 1) = 1;
  W(n, 2) = KIND_SYMBOL | SYM_THREAD | SYM_UTF16 | SYM_SECOND | (key ? 0u : 12u << 12);
  Ref ns = sysptr(10);
  Ref nsref = owner ? owner : is_pocket_ref(ns) ? W(ns, 8) : 0;
  if (is_pocket_ref(nsref)) ++W(nsref, 1);
  W(n, 6) = nsref;
  if (key) {
    char16_t* d = at<char16_t>(n + 28);
    for (uint32_t i = 0; i < len; ++i) d[i] = (*key)[i];
  } else {
    if (is_pocket_ref(arg)) ++W(arg, 1);
    W(n, 5) = arg;
  }
  if (side == 0) {
    W(n, 4) = parent;  // thread back to the parent
    ++W(parent, 1);
    W(parent, 3) = n;
  } else {
    W(n, 4) = W(parent, 4);  // takes over the parent's thread
    W(parent, 4) = n;
    W(parent, 2) &= ~SYM_THREAD;
  }
  return n;
}

}  // namespace

[[gnu::cold]] void symtab_install() {
  set_kind_release(KIND_SYMBOL, symbol_release);
  ws_clear_register([] {
    Ref r = symtab_new();
    ++W(r, 1);
    sysptr(SP_SYMTAB) = r;
  });
}

Ref symbol_create(Ref parent, int side, Ref arg, const void* name, uint32_t length,
                  uint32_t width) {
  if (!name) return make_node(parent, side, arg, nullptr);
  std::u16string key = key_of(name, length, width);
  return make_node(parent, side, arg, &key);
}

Ref symbol_find_only(Ref, int, Ref, const void*, uint32_t, uint32_t) { return 0; }

Ref symtab_new() {
  Ref r = getspace(8);
  W(r, 1) = 0;
  W(r, 2) = 0x88000001u;
  for (uint32_t i = 3; i <= 6; ++i) W(r, i) = 0;
  W(r, 7) = kRootName;  // U+FFFF then the terminating 0
  return r;
}

Ref symtab_lookup(const void* name, uint32_t length, uint32_t width, SymbolCreateFn create,
                  Ref arg) {
  if (width == 2) return lookup_in(symtab_current(), static_cast<const char16_t*>(name), length, create, arg);
  std::u16string key = key_of(name, length, width);
  return lookup_in(symtab_current(), key.data(), static_cast<uint32_t>(key.size()), create, arg);
}

Ref symtab_lookup_array(SymbolCreateFn create, Ref array) {
  uint32_t n = pocket_count(array);
  uint32_t width;
  switch (pocket_etype(array)) {
    case ET_CHAR8:
    case ET_WCHAR8:
      width = 1;
      break;
    case ET_WCHAR16:
      width = 2;
      break;
    case ET_WCHAR32:
      width = 4;
      break;
    default:
      syserror(164);
  }
  std::u16string key = key_of(at<void>(pocket_data(array)), n, width);
  return lookup_in(symtab_current(), key.data(), static_cast<uint32_t>(key.size()), create, 0);
}

Ref symtab_lookup_symbol(SymbolCreateFn create, Ref node) {
  std::u16string key = name_of(node);
  return lookup_in(symtab_current(), key.data(), static_cast<uint32_t>(key.size()), create, 0);
}

Ref symtab_lookup_utf16(const char16_t* name, SymbolCreateFn create) {
  uint32_t n = 0;
  while (name[n]) ++n;
  return lookup_in(symtab_current(), name, n, create, 0);
}

Ref symtab_find_in(Ref table, const void* name, uint32_t length, uint32_t width, bool all) {
  // A find creates nothing and allocates nothing, so the table need not be
  // made current in the system block.
  std::u16string key = key_of(name, length, width);
  Ref x = lookup_in(table, key.data(), static_cast<uint32_t>(key.size()), nullptr, 0);
  if (x && !all && !(type_word(x) & SYM_VISIBLE)) return 0;
  return x;
}

Ref symtab_find_name_in(Ref table, Ref node) {
  // The name copied to the stack (no string made for it); a long one the
  // ordinary way.
  char16_t key[64];
  Ref a = symbol_name_address(node);
  uint32_t n = 0;
  if (type_word(node) & SYM_UTF16) {
    for (const char16_t* s = at<char16_t>(a); *s && n < 64; ++s) key[n++] = *s;
  } else {
    for (const uint8_t* s = at<uint8_t>(a); *s && n < 64; ++s) key[n++] = *s;
  }
  if (n == 64) {
    std::u16string k = name_of(node);
    return lookup_in(table, k.data(), static_cast<uint32_t>(k.size()), nullptr, 0);
  }
  return lookup_in(table, key, n, nullptr, 0);
}

Ref symtab_find_text(const char16_t* text, uint32_t length) {
  uint32_t lo = 0, hi = length;
  while (lo < hi && text[lo] == u' ') ++lo;
  while (hi > lo && text[hi - 1] == u' ') --hi;
  if (lo == hi) return 0;
  if (text[lo] == u'\u2395') {
    if (!g_quad_name_index) return 0;
    int i = g_quad_name_index(text + lo + 1, hi - lo - 1);
    Ref list = sysptr(SP_SYSVAR_NODES);
    if (i < 0 || !is_pocket_ref(list) || static_cast<uint32_t>(i) >= tw_list_count(type_word(list)))
      return 0;
    return W(list, 3 + static_cast<uint32_t>(i));
  }
  return symtab_lookup(text + lo, hi - lo, 2, symbol_find_only, 0);
}

Ref symtab_copy_name(Ref node) {
  // 8-bit names of older images are taken as the first 256 code points.
  std::u16string key = name_of(node);
  uint32_t flags = symbol_class(node) ? type_word(node) & (SYM_FLAG28 | SYM_VISIBLE) : 0;
  Ref x = lookup_in(symtab_current(), key.data(), static_cast<uint32_t>(key.size()), symbol_create, 0);
  if (x) W(x, 2) |= flags;
  return x;
}

Ref symtab_append(Ref root, Ref last, const std::u16string& name, Ref owner) {
  if (!last) {
    if (left_of(root)) syserror(166);
    return make_node(root, 0, 0, &name, owner);
  }
  if (!is_thread(last) || W(last, 4) != root) syserror(166);
  return make_node(last, 1, 0, &name, owner);
}

std::u16string symbol_text(Ref node) { return name_of(node); }

Ref symtab_next(Ref node) { return symtab_next_in(symtab_current(), node); }

Ref symtab_next_in(Ref root, Ref node) {
  Ref x;
  if (!node) {
    if (!left_of(root)) return 0;
    x = leftmost(left_of(root));
  } else {
    if (!W(node, 4)) return 0;
    x = successor(node);
  }
  return W(x, 4) ? x : 0;
}

uint32_t symtab_to_vine(Ref root, uint64_t* words) {
  std::vector<Ref> nodes;
  collect(root, nodes);
  relink(root, nodes, false);
  if (words) {
    uint64_t w = block_words(root);
    for (Ref x : nodes) w += block_words(x);
    *words = w;
  }
  return static_cast<uint32_t>(nodes.size());
}

uint32_t symtab_rebalance(Ref root, uint64_t* words) {
  static thread_local std::vector<Ref> nodes;
  collect(root, nodes);
  relink(root, nodes, true);
  if (words) {
    uint64_t w = block_words(root);
    for (Ref x : nodes) w += block_words(x);
    *words = w;
  }
  return static_cast<uint32_t>(nodes.size());
}

void symtab_resort(Ref root) {
  std::vector<Ref> nodes;
  collect(root, nodes);
  std::vector<std::pair<std::u16string, Ref>> named;
  named.reserve(nodes.size());
  for (Ref x : nodes) named.emplace_back(name_of(x), x);
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < named.size(); ++i) nodes[i] = named[i].second;
  relink(root, nodes, true);
}

uint32_t symtab_depth(Ref root) {
  // Iterative: each node's depth from an explicit stack of (node, depth).
  uint32_t best = 0;
  std::vector<std::pair<Ref, uint32_t>> st;
  if (left_of(root)) st.emplace_back(left_of(root), 1);
  while (!st.empty()) {
    auto [x, d] = st.back();
    st.pop_back();
    best = std::max(best, d);
    if (left_of(x)) st.emplace_back(left_of(x), d + 1);
    if (!is_thread(x) && W(x, 4)) st.emplace_back(W(x, 4), d + 1);
  }
  return best;
}

Ref symbol_name_address(Ref node) { return node + 4 * ((type_word(node) & SYM_SECOND) ? 7 : 6); }

uint32_t symbol_name_length(Ref node) { return static_cast<uint32_t>(name_of(node).size()); }

Ref symbol_name(Ref node) {
  std::u16string k = name_of(node);
  Ref v = pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(k.size()));
  std::memcpy(at<char16_t>(pocket_data(v)), k.data(), 2 * k.size());
  return v;
}

void symbol_release_second(Ref node) {
  if (type_word(node) & SYM_SECOND) release_step(node + 4 * 6);
}

void symtab_delete(Ref node) {
  unlink(node);
  if (W(node, 1) != 0) return;  // outside holders keep it, detached
  ++W(node, 1);
  pocket_release(node);
}

bool symbol_drop_held(Ref p) {
  const uint32_t c = W(p, 1) - 1;
  const uint32_t links = (W(p, 3) ? 1u : 0u) + (W(p, 4) ? 1u : 0u);
  // Above the kind's threshold, or what symbol_release keeps.
  if (c > g_release_table[KIND_SYMBOL].threshold || (c != 0 && c > links && block_words(p) != 6)) {
    W(p, 1) = c;
    return true;
  }
  return false;
}

int symbol_release(Ref p) {
  if (block_words(p) == 6) return constant_node_release(p);
  uint32_t c = W(p, 1);
  uint32_t links = (W(p, 3) ? 1u : 0u) + (W(p, 4) ? 1u : 0u);
  if (c != 0 && c > links) return 1;
  if (!W(p, 4)) {
    table_takedown(p);
    return 0;  // the generic path releases the root's values and frees it
  }
  if (is_pocket_ref(W(p, 5)) || W(p, 5)) {
    if (symbol_class(p) != SYM_CLASS_ALIAS || !g_symbol_alias_deletable || !g_symbol_alias_deletable(p))
      return 1;
    W(p, 2) &= ~SYM_CLASS_MASK;
    ++W(p, 1);  // the value may lead back here
    release_step(p + 4 * 5);
    symbol_release_second(p);
    --W(p, 1);
  }
  unlink(p);
  return W(p, 1) == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- line list

namespace {

constexpr uint32_t kPendingTw = (1u << 4) | KIND_SPECIAL;

inline Ref line_list() { return sysw(SW_LINE_LIST); }

// Free the pending chain hanging on a node's value word.
void free_pending(Ref node) {
  Ref p = W(node, 5);
  if (!is_pending_node(p)) return;
  W(node, 5) = 0;
  while (is_pending_node(p)) {
    Ref next = W(p, 3);
    W(p, 3) = 0;
    W(p, 1) = 0;
    block_free(p);
    p = next;
  }
}

void free_all_pending(Ref list) {
  uint32_t n = tw_list_count(type_word(list));
  for (uint32_t i = 0; i < n; ++i)
    if (is_pocket_ref(W(list, 3 + i))) free_pending(W(list, 3 + i));
}

}  // namespace

void linelist_new() {
  linelist_free();
  Ref l = getspace(LINELIST_WORDS);
  std::memset(wp(l) + 1, 0, 4 * (LINELIST_WORDS - 1));
  W(l, 1) = 1;
  W(l, 2) = KIND_LIST;
  sysw(SW_LINE_LIST) = l;
}

uint32_t linelist_add(Ref node) {
  Ref l = line_list();
  if (!is_pocket_ref(l)) syserror(165);
  uint32_t n = tw_list_count(type_word(l));
  if (3 + n >= block_words(l)) {
    // Full: 144 entries grow to 1023, then by 1024 at a time up to 4095.
    if (n >= LINELIST_MAX) TV_SIGNAL(EN_LIMIT, 0, "symtab", 1);
    uint32_t room = n < 1023 ? 1023 : std::min<uint32_t>(n + 1024, LINELIST_MAX);
    LocalRoots keep(1);
    ++W(node, 1);
    keep.set(0, node);  // the node may move while the list grows
    Ref g = getspace(3 + room);
    l = line_list();
    std::memcpy(wp(g) + 1, wp(l) + 1, 4ull * (2 + n));
    std::memset(wp(g) + 3 + n, 0, 4ull * (room - n));
    block_free(l);  // its references now live in the copy
    sysw(SW_LINE_LIST) = g;
    l = g;
    node = keep.take(0);
  } else {
    ++W(node, 1);
  }
  W(l, 3 + n) = node;
  W(l, 2) = (W(l, 2) & ~0xFFF0u) | (n + 1) << 4;
  return n;
}

void linelist_add_pending(uint32_t line) {
  Ref l = line_list();
  if (!is_pocket_ref(l) || tw_list_count(type_word(l)) == 0) syserror(165);
  Ref p = getspace(5);
  l = line_list();
  Ref node = W(l, 3 + tw_list_count(type_word(l)) - 1);
  if (W(node, 5) && !is_pending_node(W(node, 5))) {
    block_free(p);  // the name is known: nothing pending
    return;
  }
  W(p, 1) = 1;
  W(p, 2) = kPendingTw;
  W(p, 3) = W(node, 5);  // the chain moves behind the new node
  W(p, 4) = line;
  W(node, 5) = p;
}

uint32_t linelist_count(Ref node) {
  if (node && is_pending_node(W(node, 5))) return W(W(node, 5), 4);
  Ref l = line_list();
  return is_pocket_ref(l) ? tw_list_count(type_word(l)) : 0;
}

void linelist_free() {
  Ref l = line_list();
  if (!is_pocket_ref(l)) return;
  free_all_pending(l);
  release_word(SYSBLOCK + 4 * SW_LINE_LIST);
}

void linelist_trim() {
  Ref l = line_list();
  if (!is_pocket_ref(l)) return;
  free_all_pending(l);
  uint32_t n = tw_list_count(type_word(l));
  uint32_t words = 3 + n < 4 ? 4 : 3 + n;
  if (words < block_words(l)) block_shrink(l, words);
}

}  // namespace tv
