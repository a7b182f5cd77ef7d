// Shared constants, the constant tree, the copy map and weak references.
#include <algorithm>
#include <random>
#include <vector>

#include "support/ws_fixture.h"
#include "ws/constants.h"
#include "ws/copymap.h"
#include "ws/weakref.h"

namespace tv::test {
namespace {

using ConstantsTest = WsTest;

Ref int_vector(std::initializer_list<int32_t> vs, uint32_t type = ET_INT32) {
  Ref p = pocket_alloc(type, 1, static_cast<uint32_t>(vs.size()));
  uint32_t i = 0;
  for (int32_t v : vs) {
    if (type == ET_INT32) pocket_data_as<int32_t>(p)[i] = v;
    else pocket_data_as<int8_t>(p)[i] = static_cast<int8_t>(v);
    ++i;
  }
  return p;
}

TEST_F(ConstantsTest, SharedScalarsAreOnePocketHoweverOftenAsked) {
  for (int32_t v : {0, 1, 5, -1, -128, 127}) {
    Ref a = scalar_int(v);
    Ref b = scalar_int(v);
    EXPECT_EQ(a, b) << v;
    EXPECT_EQ(ET_INT8, pocket_etype(a)) << v;
    EXPECT_TRUE(type_word(a) & POCKET_SQUEEZED) << v;
    pocket_release(a);
    pocket_release(b);
  }
  EXPECT_EQ(shared_zero(), scalar_int(0));
  pocket_release(shared_zero());
  EXPECT_EQ(shared_one(), scalar_int(1));
  pocket_release(shared_one());
  // The list's first items are the shared words; the cache holds the tree's pockets.
  EXPECT_EQ(shared_zero(), shared_constant(0));
  EXPECT_EQ(shared_one(), shared_constant(1));
  EXPECT_EQ(shared_empty_num(), shared_constant(2));
  EXPECT_EQ(shared_empty_char(), shared_constant(3));
  EXPECT_EQ(ET_INT8, pocket_etype(shared_empty_num()));
  EXPECT_EQ(ET_WCHAR8, pocket_etype(shared_empty_char()));
  EXPECT_EQ(shared_constant(11), scalar_int(-1));
  pocket_release(shared_constant(11));
  Ref five = scalar_int(5);
  EXPECT_EQ(W(pocket_intern(INTERN_FIND, five), 5), five);
  pocket_release(five);
  constants_check();
}

TEST_F(ConstantsTest, EqualConstantsInternToOneNode) {
  LocalRoots r(4);
  r.set(0, scalar_int32(5));  // squeezed to int8 before comparison
  Ref n = pocket_intern(INTERN_CREATE, r.get(0));
  EXPECT_EQ(W(n, 5), W(sysw(SW_INT_CACHE), 4 + 5 + 128));
  // A Boolean vector with dirty tail bits finds the clean one.
  r.set(1, pocket_alloc(ET_BOOLEAN, 1, 5));
  *pocket_data_as<uint8_t>(r.get(1)) = 0xA8;  // 1 0 1 0 1
  W(r.get(1), 2) |= POCKET_SQUEEZED;
  Ref clean = pocket_intern(INTERN_CREATE, r.get(1));
  r.set(2, pocket_alloc(ET_BOOLEAN, 1, 5));
  *pocket_data_as<uint8_t>(r.get(2)) = 0xAF;
  W(r.get(2), 2) |= POCKET_SQUEEZED;
  EXPECT_EQ(clean, pocket_intern(INTERN_FIND, r.get(2)));
  // Absent constants are not created by a find.
  r.set(3, int_vector({1000, 2000}));
  EXPECT_EQ(0u, pocket_intern(INTERN_FIND, r.get(3)));
}

TEST_F(ConstantsTest, NodesGoWhenTheirLastHolderGoesAndTheTreeStaysBalanced) {
  g_debug_flags = 0x20;
  uint32_t base = constant_tree_count();
  std::mt19937 rng(3);
  std::vector<int32_t> values;
  for (int i = 0; i < 400; ++i) values.push_back(1000 + static_cast<int32_t>(rng() % 100000));
  LocalRoots held(static_cast<uint32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    Ref v = int_vector({values[i], 7});
    held.set(static_cast<uint32_t>(i), v);
    Ref node = pocket_intern(INTERN_CREATE, held.get(static_cast<uint32_t>(i)));
    ++W(node, 1);
    held.set(static_cast<uint32_t>(i), node);  // hold the node, not the pocket
  }
  g_debug_flags = 0;
  std::sort(values.begin(), values.end());
  uint32_t distinct = static_cast<uint32_t>(std::unique(values.begin(), values.end()) - values.begin());
  EXPECT_EQ(base + distinct, constant_tree_count());
  constants_check();
  // Let them go in a scrambled order: deletions rebalance as they go.
  std::vector<uint32_t> order(400);
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (uint32_t i : order) {
    held.set(i, 0);
    constants_check();
  }
  EXPECT_EQ(base, constant_tree_count());
}

TEST_F(ConstantsTest, RebuildKeepsTheSharedWordsAndMergesDuplicates) {
  LocalRoots r(2);
  r.set(0, int_vector({300, 400}));
  Ref node = pocket_intern(INTERN_CREATE, r.get(0));
  ++W(node, 1);
  r.set(1, node);
  uint32_t count = constant_tree_count();
  Ref zero = shared_zero();
  constants_rebuild();
  EXPECT_EQ(count, constant_tree_count());
  EXPECT_EQ(zero, shared_zero());
  EXPECT_EQ(node, pocket_intern(INTERN_FIND, r.get(0)));
  EXPECT_GT(constant_tree_bytes(), 24u * count);
}

// The copier of the copy-map test: a simple array becomes a fresh copy; a
// nested array is copied item by item through the map.
void copy_value(Ref slot) {
  Ref src = W(slot, 0);
  uint32_t n = pocket_count(src);
  if (pocket_etype(src) != ET_NESTED) {
    uint32_t words = block_words(src);
    Ref c = getspace(words);
    src = W(slot, 0);
    std::memcpy(wp(c) + 1, wp(src) + 1, 4ull * (words - 1));
    W(c, 1) = 1;
    slot_set(slot, c);
    return;
  }
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < n; ++i) {
    Ref item = W(W(slot, 0), 4 + i);
    ++W(item, 1);
    r.set(1, item);
    copymap_get(copy_value, r.slot(1));
    W(r.get(0), 4 + i) = r.take(1);
  }
  slot_set(slot, r.take(0));
}

TEST_F(ConstantsTest, CopyMapCopiesASharedSubArrayOnce) {
  for (uint32_t flags : {0u, 0x20u}) {
    g_debug_flags = flags;
    LocalRoots r(2);
    r.set(0, pocket_alloc(ET_NESTED, 1, 3));
    Ref sub = int_vector({1, 2, 3});
    W(r.get(0), 4) = sub;
    ++W(sub, 1);
    W(r.get(0), 5) = sub;
    W(r.get(0), 6) = int_vector({9});
    Ref src = r.get(0);
    ++W(src, 1);
    r.set(1, src);
    EXPECT_EQ(-1, copymap_get(copy_value, r.slot(1)));
    Ref copy = r.get(1);
    src = r.get(0);
    EXPECT_NE(src, copy);
    EXPECT_EQ(W(copy, 4), W(copy, 5));
    EXPECT_NE(W(src, 4), W(copy, 4));
    EXPECT_NE(W(copy, 4), W(copy, 6));
    EXPECT_EQ(3, pocket_data_as<int32_t>(W(copy, 5))[2]);
    EXPECT_TRUE(copymap_is_copy(W(copy, 4)));
    EXPECT_FALSE(copymap_is_copy(W(src, 4)));
    // The whole array again: the copy made first, two copies ago.
    ++W(src, 1);
    r.set(1, src);
    EXPECT_EQ(0, copymap_get(copy_value, r.slot(1)));
    EXPECT_EQ(W(r.get(1), 4), W(copymap_nth_copy(0), 4));
    EXPECT_EQ(copymap_nth_copy(2), W(r.get(1), 4));  // the sub-array was copied first
    copymap_clear();
    g_debug_flags = 0;
    EXPECT_EQ(0, ws_check_trapped(0));
  }
}

Ref namespace_body() {
  Ref p = getspace(14);
  std::memset(wp(p) + 1, 0, 4 * 13);
  W(p, 1) = 1;
  W(p, 2) = NAMESPACE_BODY_TW;
  return p;
}

TEST_F(ConstantsTest, WeakReferenceEmptiesWhenItsTargetIsCollected) {
  LocalRoots r(2);
  r.set(0, namespace_body());
  r.set(1, namespace_body());
  uint32_t h0 = weakref_add(r.slot(0));
  uint32_t h1 = weakref_add(r.slot(1));
  EXPECT_EQ(1u, h0);
  EXPECT_EQ(2u, h1);
  EXPECT_TRUE(W(r.get(0), 13) & NS_HAS_WEAK);
  // The second body refers to itself: once the root lets go only the
  // collector can free it, and the weak reference must not keep it.
  Ref self = r.get(1);
  ++W(self, 1);
  W(self, 3) = self;
  r.set(1, 0);
  ws_debug_shift();  // the table's targets move with the blocks
  EXPECT_EQ(r.get(0), weakref_get(h0));
  EXPECT_NE(0u, weakref_get(h1));
  gc();
  EXPECT_EQ(r.get(0), weakref_get(h0));
  EXPECT_EQ(0u, weakref_get(h1));
  Ref list = weakref_list();
  EXPECT_EQ(shared_empty_num(), W(W(list, 4 + 1), 7));
  EXPECT_EQ(r.get(0), W(W(list, 4), 7));
  pocket_release(list);
  EXPECT_EQ(EN_DOMAIN, error_of([] { weakref_get(0); }));
  EXPECT_EQ(EN_DOMAIN, error_of([] { weakref_remove(11); }));
  EXPECT_EQ(0u, weakref_remove(0));
  LocalRoots s(1);
  s.set(0, pocket_alloc(ET_INT8, 1, 2));
  EXPECT_EQ(EN_DOMAIN, error_of([&] { weakref_add(s.slot(0)); }));
  // A namespace that goes is forgotten by the table first.
  weakref_forget(r.get(0));
  EXPECT_EQ(0u, weakref_get(h0));
}

TEST_F(ConstantsTest, WeakTableGrowsByTenAndResets) {
  LocalRoots r(1);
  r.set(0, namespace_body());
  for (uint32_t i = 1; i <= 10; ++i) EXPECT_EQ(i, weakref_add(r.slot(0)));
  EXPECT_EQ(10u, weakref_capacity());
  EXPECT_EQ(11u, weakref_add(r.slot(0)));
  EXPECT_EQ(20u, weakref_capacity());
  EXPECT_EQ(r.get(0), weakref_remove(3));
  EXPECT_EQ(3u, weakref_add(r.slot(0)));  // the first free entry is reused
  weakref_reset();
  EXPECT_FALSE(W(r.get(0), 13) & NS_HAS_WEAK);
  EXPECT_EQ(0u, weakref_capacity());
  Ref list = weakref_list();
  EXPECT_EQ(0u, pocket_count(list));
  pocket_release(list);
}

}  // namespace
}  // namespace tv::test
