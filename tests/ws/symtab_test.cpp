// Symbol tables: look-up, creation, order, rebalancing, deletion and release.
#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/ws_fixture.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

class SymtabTest : public WsTest {
 protected:
  static Ref make(const std::u16string& s) {
    return symtab_lookup(s.data(), static_cast<uint32_t>(s.size()), 2, symbol_create, 0);
  }
  static Ref find(const std::u16string& s) {
    return symtab_lookup(s.data(), static_cast<uint32_t>(s.size()), 2, symbol_find_only, 0);
  }
  static std::u16string name(Ref node) {
    return std::u16string(at<char16_t>(symbol_name_address(node)));
  }
  static std::vector<std::u16string> in_order() {
    std::vector<std::u16string> v;
    for (Ref x = symtab_next(0); x; x = symtab_next(x)) v.push_back(name(x));
    return v;
  }
  // Give a node a value so that it stays when nothing else holds it.
  static void give_value(Ref node) {
    release_word(node + 4 * 5);
    W(node, 5) = scalar_int(7);  // cached: allocates nothing
  }
};

std::u16string random_name(std::mt19937& rng) {
  static const char16_t alphabet[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_\u00e9\u2206\u236b";
  std::u16string s;
  uint32_t n = 1 + rng() % 12;
  for (uint32_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % (std::size(alphabet) - 1)]);
  return s;
}

TEST_F(SymtabTest, ManyRandomNamesComeBackInOrderAndBalanced) {
  for (uint32_t flags : {0u, 0x20u}) {
    ws_clear_init();
    g_debug_flags = flags;
    std::mt19937 rng(17);
    std::set<std::u16string> names;
    const int count = flags ? 1500 : 20000;  // every allocation moves everything under 0x20
    for (int i = 0; i < count; ++i) {
      std::u16string s = random_name(rng);
      Ref x = make(s);
      ASSERT_NE(0u, x);
      give_value(x);
      names.insert(s);
    }
    g_debug_flags = 0;
    std::vector<std::u16string> want(names.begin(), names.end());
    EXPECT_EQ(want, in_order());
    for (const auto& s : want) ASSERT_EQ(s, name(find(s)));
    // A find-only look-up of an absent name creates nothing.
    EXPECT_EQ(0u, find(u"notthere_\u2206\u2206"));
    EXPECT_EQ(want.size(), in_order().size());
    uint32_t n = symtab_rebalance(symtab_current());
    EXPECT_EQ(want.size(), n);
    uint32_t bound = static_cast<uint32_t>(std::ceil(std::log2(n + 1.0)));
    EXPECT_LE(symtab_depth(symtab_current()), bound);
    EXPECT_EQ(want, in_order());
    EXPECT_EQ(0, ws_check_trapped(0));
  }
}

TEST_F(SymtabTest, AscendingInsertionRebalancesOnDeepDescent) {
  std::vector<std::u16string> want;
  for (int i = 0; i < 200; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "n%04d", i);
    std::u16string s(buf, buf + 5);
    give_value(make(s));
    want.push_back(s);
    // 32 names make a right-leaning chain; the 33rd descent is too long.
    if (i == 31) { EXPECT_EQ(32u, symtab_depth(symtab_current())); }
    if (i == 32) { EXPECT_LE(symtab_depth(symtab_current()), 7u); }
  }
  // A chain of 200 would need 200 steps: look-ups repaired it on the way.
  EXPECT_LE(symtab_depth(symtab_current()), SYM_DEPTH_LIMIT + 1);
  for (const auto& s : want) ASSERT_NE(0u, find(s));
  EXPECT_EQ(want, in_order());
  EXPECT_EQ(200u, symtab_to_vine(symtab_current()));
  EXPECT_EQ(want, in_order());
  EXPECT_EQ(200u, symtab_depth(symtab_current()));
  for (const auto& s : want) ASSERT_NE(0u, find(s));  // rebalances again
  EXPECT_LE(symtab_depth(symtab_current()), 8u);
}

TEST_F(SymtabTest, NamesAreComparedExactly) {
  const std::u16string names[] = {u"abc", u"ABC", u"Abc", u"abcdefghij_x", u"abcdefghij_y",
                                  u"abcdefghij", u"\u00e9t\u00e9", u"ete", u"\u2206x",
                                  u"\u2206X", u"a\U0001F600", u"a\U0001F601"};
  std::vector<Ref> nodes;
  for (const auto& s : names) {
    nodes.push_back(make(s));
    give_value(nodes.back());
  }
  std::set<Ref> distinct(nodes.begin(), nodes.end());
  EXPECT_EQ(std::size(names), distinct.size());
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(nodes[i], find(names[i]));
  EXPECT_EQ(0u, find(u"abcdefghij_"));
  EXPECT_EQ(0u, find(u"abcdefghij_xy"));
  EXPECT_EQ(0u, find(u"aBC"));
  // The same name given as 8-bit, UTF-16 and UTF-32 characters.
  const uint8_t e8[] = {0xE9, 't', 0xE9};
  const uint32_t d32[] = {0x2206, 'x'};
  const uint32_t smile32[] = {'a', 0x1F600};
  EXPECT_EQ(nodes[6], symtab_lookup(e8, 3, 1, symbol_find_only, 0));
  EXPECT_EQ(nodes[8], symtab_lookup(d32, 2, 4, symbol_find_only, 0));
  EXPECT_EQ(nodes[10], symtab_lookup(smile32, 2, 4, symbol_find_only, 0));
  Ref arr = charvec_from_bytes(reinterpret_cast<const uint8_t*>("ABC"));
  EXPECT_EQ(nodes[1], symtab_lookup_array(symbol_find_only, arr));
  pocket_release(arr);
  EXPECT_EQ(nodes[9], symtab_lookup_symbol(symbol_find_only, nodes[9]));
  // Text with blanks around it.
  EXPECT_EQ(nodes[2], symtab_find_text(u"  Abc ", 6));
  EXPECT_EQ(0u, symtab_find_text(u"   ", 3));
}

TEST_F(SymtabTest, QuadNamesFindTheirSystemVariableNodes) {
  Ref io = make(u"io_cell");
  give_value(io);
  Ref list = getspace(4);
  W(list, 1) = 1;
  W(list, 2) = 1u << 4 | KIND_LIST;
  W(list, 3) = find(u"io_cell");
  ++W(W(list, 3), 1);
  sysptr(SP_SYSVAR_NODES) = list;
  g_quad_name_index = [](const char16_t* s, uint32_t n) {
    std::u16string k(s, n);
    return k == u"IO" ? 0 : k == u"ML" ? 1 : -1;
  };
  EXPECT_EQ(find(u"io_cell"), symtab_find_text(u"  \u2395IO ", 6));
  EXPECT_EQ(0u, symtab_find_text(u"\u2395ML", 3));  // beyond the list
  EXPECT_EQ(0u, symtab_find_text(u"\u2395XX", 3));
  g_quad_name_index = nullptr;
  release_word(SYSBLOCK + 4 * (SW_SYSPTR0 + SP_SYSVAR_NODES));
}

TEST_F(SymtabTest, NextRunsFromFirstNameToNullAndNeverReturnsTheRoot) {
  EXPECT_EQ(0u, symtab_next(0));
  for (const char16_t* s : {u"m", u"b", u"z", u"a"}) give_value(make(s));
  Ref x = symtab_next(0);
  EXPECT_EQ(u"a", name(x));
  std::u16string seen;
  for (; x; x = symtab_next(x)) seen += name(x);
  EXPECT_EQ(u"abmz", seen);
}

TEST_F(SymtabTest, NodesWithoutValueGoWhenTheirLastHolderGoes) {
  std::mt19937 rng(5);
  std::vector<std::u16string> all;
  for (int i = 0; i < 300; ++i) all.push_back(random_name(rng));
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::shuffle(all.begin(), all.end(), rng);
  // Odd-indexed names are held from outside only; even ones keep a value.
  LocalRoots held(static_cast<uint32_t>(all.size()));
  for (size_t i = 0; i < all.size(); ++i) {
    Ref x = make(all[i]);
    if (i % 2 == 0) {
      give_value(x);
    } else {
      ++W(x, 1);
      held.set(static_cast<uint32_t>(i), x);
    }
  }
  symtab_rebalance(symtab_current());
  // Release the held ones in a scrambled order; deletions exercise every
  // unlinking case of the threaded tree.
  std::vector<uint32_t> order;
  for (uint32_t i = 1; i < all.size(); i += 2) order.push_back(i);
  std::shuffle(order.begin(), order.end(), rng);
  for (uint32_t i : order) {
    held.set(i, 0);
    ASSERT_EQ(0u, find(all[i])) << "held-only node stayed";
    ASSERT_EQ(0, ws_check_trapped(0));
  }
  std::vector<std::u16string> want;
  for (size_t i = 0; i < all.size(); i += 2) want.push_back(all[i]);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, in_order());
  // A node still holding a value stays after its outside holder goes.
  Ref keep = find(want[0]);
  ++W(keep, 1);
  pocket_release(keep);
  EXPECT_EQ(keep, find(want[0]));
}

TEST_F(SymtabTest, DeleteUnlinksAndKeepsTheRestInOrder) {
  const char16_t* names[] = {u"d", u"b", u"f", u"a", u"c", u"e", u"g"};
  for (const char16_t* s : names) make(s);  // no values: tree links only
  for (const char16_t* s : {u"d", u"a", u"f"}) {
    Ref x = find(s);
    ++W(x, 1);  // a holder keeps it while it is unlinked
    symtab_delete(x);
    EXPECT_EQ(0u, find(s));
    EXPECT_EQ(1u, W(x, 1));
    pocket_release(x);  // detached: the last holder frees it
  }
  std::u16string seen;
  for (Ref x = symtab_next(0); x; x = symtab_next(x)) seen += name(x);
  EXPECT_EQ(u"bceg", seen);
}

TEST_F(SymtabTest, ReleasingATableTakesItDown) {
  uint64_t used0, avail0;
  ws_usage(&used0, &avail0);
  LocalRoots outside(2);
  Ref t = symtab_new();
  ++W(t, 1);
  outside.set(1, t);
  std::swap(sysptr(SP_SYMTAB), W(outside.slot(1), 0));  // the record holds the clear table
  for (int i = 0; i < 500; ++i) {
    std::u16string s = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                       std::u16string(static_cast<size_t>(i / 26 + 1), u'x');
    make(s);
    Ref v = pocket_alloc(ET_INT32, 1, 10);
    Ref x = find(s);  // re-read: the allocation may have moved it
    W(x, 5) = v;
    if (i == 250) {
      ++W(x, 1);
      outside.set(0, x);
    }
  }
  std::swap(sysptr(SP_SYMTAB), W(outside.slot(1), 0));
  outside.set(1, 0);  // the table's holder lets go
  // The node held from outside survives, detached, with its value gone.
  Ref x = outside.get(0);
  EXPECT_EQ(1u, W(x, 1));
  EXPECT_EQ(0u, W(x, 5));
  EXPECT_EQ(0, ws_check_trapped(0));
  outside.set(0, 0);
  compact_full(0);
  uint64_t used1, avail1;
  ws_usage(&used1, &avail1);
  EXPECT_EQ(used0, used1);
}

TEST_F(SymtabTest, ResortRestoresOrderAfterNamesChange) {
  for (const char16_t* s : {u"aa", u"bb", u"cc", u"dd", u"ee"}) give_value(make(s));
  // Rename in place so that the tree is out of order.
  *at<char16_t>(symbol_name_address(find(u"aa"))) = u'z';
  symtab_resort(symtab_current());
  std::u16string seen;
  for (Ref x = symtab_next(0); x; x = symtab_next(x)) seen += name(x) + u",";
  EXPECT_EQ(u"bb,cc,dd,ee,za,", seen);
  EXPECT_NE(0u, find(u"za"));
}

TEST_F(SymtabTest, CopyNameCreatesInTheCurrentTableWithFlags) {
  Ref other = symtab_new();
  ++W(other, 1);
  LocalRoots r(1);
  r.set(0, other);
  std::swap(sysptr(SP_SYMTAB), W(r.slot(0), 0));
  Ref x = make(u"shared");
  W(x, 2) |= (2u << 12) | SYM_VISIBLE;
  give_value(x);
  std::swap(sysptr(SP_SYMTAB), W(r.slot(0), 0));
  EXPECT_EQ(0u, find(u"shared"));
  EXPECT_EQ(x, symtab_find_in(W(r.slot(0), 0), u"shared", 6, 2, false));
  Ref y = symtab_copy_name(x);
  EXPECT_NE(x, y);
  EXPECT_EQ(y, find(u"shared"));
  EXPECT_TRUE(type_word(y) & SYM_VISIBLE);
  give_value(y);
  // Without the visible flag a partial find counts the node absent.
  W(x, 2) &= ~SYM_VISIBLE;
  EXPECT_EQ(0u, symtab_find_in(W(r.slot(0), 0), u"shared", 6, 2, false));
  EXPECT_EQ(x, symtab_find_in(W(r.slot(0), 0), u"shared", 6, 2, true));
}

TEST_F(SymtabTest, AppendedNamesMakeATableAsLookUpsWould) {
  // Into a fresh table, with every block moving at each allocation; each
  // node's second value is the given owner record.
  for (uint32_t flags : {0u, 0x20u}) {
    ws_clear_init();
    g_debug_flags = flags;
    LocalRoots r(2);
    Ref t = symtab_new();
    ++W(t, 1);
    r.set(0, t);
    Ref owner = pocket_alloc(ET_INT32, 1, 1);
    r.set(1, owner);
    std::vector<std::u16string> want;
    for (int i = 0; i < 40; ++i) want.push_back(u"m" + std::u16string(1, static_cast<char16_t>(u'A' + i)) + u"∆");
    Ref last = 0;
    for (const auto& s : want) {
      last = symtab_append(W(r.slot(0), 0), last, s, W(r.slot(1), 0));
      give_value(last);
    }
    g_debug_flags = 0;
    EXPECT_EQ(40u, symtab_depth(W(r.slot(0), 0)));  // a vine until rebalanced
    symtab_rebalance(W(r.slot(0), 0));
    EXPECT_LE(symtab_depth(W(r.slot(0), 0)), 6u);
    std::swap(sysptr(SP_SYMTAB), W(r.slot(0), 0));
    EXPECT_EQ(want, in_order());
    for (const auto& s : want) {
      Ref x = find(s);
      ASSERT_NE(0u, x);
      EXPECT_EQ(W(r.slot(1), 0), W(x, 6));
    }
    // Look-ups go on from the copy as from any table.
    give_value(make(u"a"));
    EXPECT_EQ(u"a", in_order().front());
    std::swap(sysptr(SP_SYMTAB), W(r.slot(0), 0));
    r.set(0, 0);
    EXPECT_EQ(1u, W(r.slot(1), 0) ? W(W(r.slot(1), 0), 1) : 0u);
    EXPECT_EQ(0, ws_check_trapped(0));
  }
}

TEST_F(SymtabTest, LineListHoldsNamesAndTheirPendingReferences) {
  g_debug_flags = 0x20;
  linelist_new();
  Ref known = make(u"known");
  give_value(known);
  linelist_add(known);
  linelist_add_pending(4);  // the name is known: nothing is pending
  EXPECT_FALSE(is_pending_node(W(find(u"known"), 5)));
  linelist_add(make(u"later"));
  for (uint32_t line : {2u, 5u, 9u}) linelist_add_pending(line);
  Ref later = find(u"later");
  EXPECT_EQ(9u, linelist_count(later));  // the newest pending line
  uint32_t lines = 0;
  for (Ref p = W(later, 5); is_pending_node(p); p = W(p, 3)) ++lines;
  EXPECT_EQ(3u, lines);
  EXPECT_EQ(2u, linelist_count(find(u"known")));
  EXPECT_EQ(0, ws_check_trapped(0));
  linelist_trim();
  EXPECT_EQ(5u, block_words(sysw(SW_LINE_LIST)));
  EXPECT_EQ(0u, W(find(u"later"), 5));
  EXPECT_EQ(0, ws_check_trapped(0));
  linelist_free();
  EXPECT_EQ(0u, sysw(SW_LINE_LIST));
  // The list's references went: a name without a value went with them.
  EXPECT_EQ(0u, find(u"later"));
  EXPECT_NE(0u, find(u"known"));
}

}  // namespace
}  // namespace tv::test
