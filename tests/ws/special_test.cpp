// Special pockets: materialisation by subtype, the stored error, the pending
// references of the line list, and arrays held in a file read one level at a
// time and written back from the changed item down (through a stand-in for
// the component-file owner that keeps the stored array in host memory).
#include <cstring>
#include <string>
#include <vector>

#include "support/ws_fixture.h"
#include "ws/special.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

// ---- the stand-in owner: one stored array per record, as a host tree

struct Node {
  bool nested = false;
  uint32_t etype = 0;
  std::vector<uint32_t> shape;
  std::vector<uint8_t> bytes;  // a simple node's data
  std::vector<Node> items;     // a nested node's items
};

struct Store {
  Node root;
  std::vector<std::string> log;  // "begin", "node 1.2", "whole 3", "finish"
  int released = 0;
} g_store;

Node* node_at(const uint32_t* path, uint32_t depth) {
  Node* n = &g_store.root;
  for (uint32_t i = 0; i < depth; ++i) {
    if (!n->nested || path[i] >= n->items.size()) return nullptr;
    n = &n->items[path[i]];
  }
  return n;
}

std::string path_text(const uint32_t* path, uint32_t depth) {
  std::string s;
  for (uint32_t i = 0; i < depth; ++i) s += (i ? "." : "") + std::to_string(path[i]);
  return s;
}

Node node_of(Ref v) {
  Node n;
  n.shape.assign(pocket_shape(v), pocket_shape(v) + pocket_rank(v));
  n.etype = pocket_etype(v);
  if (pocket_kind(v) == KIND_NESTED) {
    n.nested = true;
    for (uint32_t i = 0; i < pocket_count(v); ++i) n.items.push_back(node_of(W(pocket_data(v), i)));
  } else {
    uint32_t len = 4 * block_words(v) - (pocket_data(v) - v);
    n.bytes.assign(at<uint8_t>(pocket_data(v)), at<uint8_t>(pocket_data(v)) + len);
  }
  return n;
}

Ref owner_read(uint32_t, const uint32_t* path, uint32_t depth, uint32_t* rank, uint32_t* shape) {
  Node* n = node_at(path, depth);
  if (!n) {
    *rank = FILE_ARRAY_NONE;
    return 0;
  }
  *rank = static_cast<uint32_t>(n->shape.size());
  std::memcpy(shape, n->shape.data(), 4 * n->shape.size());
  if (n->nested && !n->items.empty()) return 0;
  Ref p = array_alloc(n->etype, *rank, shape);
  n = node_at(path, depth);
  std::memcpy(at<uint8_t>(pocket_data(p)), n->bytes.data(), std::min<size_t>(n->bytes.size(), 4 * block_words(p) - (pocket_data(p) - p)));
  return p;
}

void owner_begin(uint32_t) { g_store.log.push_back("begin"); }
void owner_finish(uint32_t) { g_store.log.push_back("finish"); }
void owner_node(uint32_t, Ref slot, const uint32_t* path, uint32_t depth) {
  g_store.log.push_back("node " + path_text(path, depth));
  Node* n = node_at(path, depth);
  ASSERT_NE(nullptr, n);
  Ref v = W(slot, 0);
  n->nested = true;
  n->shape.assign(pocket_shape(v), pocket_shape(v) + pocket_rank(v));
  n->items.resize(pocket_count(v));
}
void owner_whole(uint32_t, Ref slot, const uint32_t* path, uint32_t depth) {
  g_store.log.push_back("whole " + path_text(path, depth));
  Node* n = node_at(path, depth);
  ASSERT_NE(nullptr, n);
  *n = node_of(W(slot, 0));
}
void owner_release(uint32_t) { ++g_store.released; }

class SpecialTest : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    special_install();
    g_file_array_owner = {owner_read, nullptr, owner_begin, owner_node, owner_whole, owner_finish, owner_release};
    g_store = Store{};
  }
  void TearDown() override {
    g_file_array_owner = {};
    WsTest::TearDown();
  }
  // Stores a nested array of integer vectors, item i being i+1 repeated
  // i+1 times.
  static void store_items(std::vector<uint32_t> shape, uint32_t n) {
    g_store.root = Node{};
    g_store.root.nested = true;
    g_store.root.etype = ET_NESTED;
    g_store.root.shape = shape;
    LocalRoots r(1);
    for (uint32_t i = 0; i < n; ++i) {
      r.set(0, pocket_alloc(ET_INT32, 1, i + 1));
      for (uint32_t k = 0; k <= i; ++k) pocket_data_as<int32_t>(r.get(0))[k] = static_cast<int32_t>(i + 1);
      g_store.root.items.push_back(node_of(r.get(0)));
    }
  }
};

TEST_F(SpecialTest, AStoredNestedArrayIsReadOneLevelAtATime) {
  g_debug_flags = 0x20;
  store_items({2, 3}, 6);
  LocalRoots r(2);
  r.set(0, file_array_special(7, nullptr, 0));
  special_force_slot(r.slot(0));
  Ref v = r.get(0);
  ASSERT_EQ(KIND_NESTED, pocket_kind(v));
  ASSERT_EQ(2u, pocket_rank(v));
  EXPECT_EQ(2u, pocket_shape(v)[0]);
  EXPECT_EQ(3u, pocket_shape(v)[1]);
  for (uint32_t i = 0; i < 6; ++i) {
    Ref item = W(pocket_data(r.get(0)), i);
    ASSERT_TRUE(is_special(item));
    EXPECT_EQ(SPECIAL_FILE_ARRAY, tw_special_subtype(type_word(item)));
    EXPECT_EQ(7u, W(item, 4));  // the record
    EXPECT_EQ(1u, W(item, 5));  // depth 1
    EXPECT_EQ(i, W(item, 6));   // the last index
  }
  EXPECT_TRUE(g_file_array_materialised);
  // An item comes whole when it is looked at.
  pocket_ref(W(pocket_data(r.get(0)), 4));
  r.set(1, W(pocket_data(r.get(0)), 4));
  special_force_slot(r.slot(1));
  ASSERT_EQ(KIND_SIMPLE, pocket_kind(r.get(1)));
  ASSERT_EQ(5u, pocket_count(r.get(1)));
  EXPECT_EQ(5, pocket_data_as<int8_t>(r.get(1))[4]);  // squeezed
  r.set(0, 0);
  EXPECT_EQ(1, g_store.released);  // the whole array let go of its record
}

TEST_F(SpecialTest, ChangingOneItemWritesOnlyThatItem) {
  g_debug_flags = 0x20;
  store_items({5}, 5);
  LocalRoots r(3);  // 0 the pocket of the whole array, 1 the value, 2 a new item
  r.set(0, file_array_special(1, nullptr, 0));
  r.hold(1, r.get(0));
  special_force_slot(r.slot(1));
  pocket_unshare(r.slot(1));  // as indexed assignment does with the name's value
  r.set(2, pocket_alloc(ET_INT32, 1, 2));
  pocket_data_as<int32_t>(r.get(2))[0] = 70;
  pocket_data_as<int32_t>(r.get(2))[1] = 80;
  Ref* w = pocket_data_as<Ref>(r.get(1)) + 2;
  Ref old = *w;
  *w = r.take(2);
  pocket_release(old);
  file_array_write(r.slot(1), r.slot(0));
  EXPECT_EQ((std::vector<std::string>{"begin", "whole 2", "finish"}), g_store.log);
  ASSERT_EQ(5u, g_store.root.items.size());
  EXPECT_EQ(std::vector<uint32_t>{2}, g_store.root.items[2].shape);
  int32_t got[2];
  std::memcpy(got, g_store.root.items[2].bytes.data(), 8);
  EXPECT_EQ(70, got[0]);
  EXPECT_EQ(80, got[1]);
  EXPECT_EQ(std::vector<uint32_t>{4}, g_store.root.items[3].shape);
  // Written back unchanged: nothing to write.
  g_store.log.clear();
  r.set(1, r.get(0));
  pocket_ref(r.get(0));
  special_force_slot(r.slot(1));
  file_array_write(r.slot(1), r.slot(0));
  EXPECT_TRUE(g_store.log.empty());
}

TEST_F(SpecialTest, AValueWithoutItemsIsWrittenOverAStoredArray) {
  store_items({3}, 3);
  LocalRoots r(2);
  r.set(0, file_array_special(1, nullptr, 0));
  // 0⍴⊂⍬: no item to compare, and the shape differs from the stored one.
  r.set(1, pocket_alloc(ET_NESTED, 1, 0));
  W(pocket_data(r.get(1)), 0) = pocket_alloc(ET_INT32, 1, 0);
  file_array_write(r.slot(1), r.slot(0));
  EXPECT_EQ((std::vector<std::string>{"begin", "whole ", "finish"}), g_store.log);
  EXPECT_EQ(std::vector<uint32_t>{0}, g_store.root.shape);
}

TEST_F(SpecialTest, SeveralChangedItemsWriteTheirCommonNode) {
  store_items({4}, 4);
  LocalRoots r(2);
  r.set(0, file_array_special(1, nullptr, 0));
  // A new vector of four scalars: every item differs.
  r.set(1, pocket_alloc(ET_INT32, 1, 4));
  for (int i = 0; i < 4; ++i) pocket_data_as<int32_t>(r.get(1))[i] = 9;
  file_array_write(r.slot(1), r.slot(0));
  EXPECT_EQ((std::vector<std::string>{"begin", "whole ", "finish"}), g_store.log);
  EXPECT_FALSE(g_store.root.nested);
}

TEST_F(SpecialTest, SubtypesWithoutAValueAreDomainErrors) {
  for (uint32_t st : {3u, 11u, 15u, 25u}) {
    LocalRoots r(1);
    r.set(0, special_alloc(8, st));
    EXPECT_EQ(EN_DOMAIN, error_of([&] { special_force_slot(r.slot(0)); })) << st;
    EXPECT_TRUE(is_special(r.get(0)));
    EXPECT_EQ(EN_DOMAIN, error_of([&] { special_assign(r.get(0), 0); })) << st;
    Ref p = r.take(0);
    if (st == 15) {
      W(p, 1) = 0;  // never released by count: its owner frees it
      block_free(p);
    } else {
      pocket_release(p);
    }
  }
}

TEST_F(SpecialTest, AStoredErrorIsRaisedWhenLookedAt) {
  LocalRoots r(1);
  r.set(0, special_alloc(5, SPECIAL_ERROR));
  W(r.get(0), 4) = EN_RANK;
  EXPECT_EQ(EN_RANK, error_of([&] { special_force_slot(r.slot(0)); }));
  EXPECT_EQ(EN_DOMAIN, error_of([&] { special_assign(r.get(0), 0); }));
}

TEST_F(SpecialTest, OwnersNotInThisBuildAreNonceErrors) {
  LocalRoots r(1);
  r.set(0, special_alloc(8, SPECIAL_OLE_PROPERTY));
  EXPECT_EQ(EN_NONCE, error_of([&] { special_force_slot(r.slot(0)); }));
  r.set(0, special_alloc(8, SPECIAL_GUI_MEMBER));
  EXPECT_EQ(EN_SYNTAX, error_of([&] { special_assign(r.get(0), 0); }));
  // An indexed OLE property needs its parameters: forcing leaves it.
  r.set(0, special_alloc(8, SPECIAL_OLE_INDEXED_PROPERTY));
  Ref before = r.get(0);
  special_force_slot(r.slot(0));
  EXPECT_EQ(before, r.get(0));
}

TEST_F(SpecialTest, APendingReferenceGivesTheNextNodeOfItsChain) {
  linelist_new();
  Ref node = symtab_lookup(u"later", 5, 2, symbol_create, 0);
  linelist_add(node);
  linelist_add_pending(2);
  linelist_add_pending(5);
  {
    LocalRoots r(1);
    Ref newest = W(symtab_lookup(u"later", 5, 2, symbol_find_only, 0), 5);
    Ref older = W(newest, 3);
    ASSERT_TRUE(is_pending_node(newest));
    r.hold(0, newest);
    special_force_slot(r.slot(0));
    EXPECT_EQ(older, r.get(0));
    EXPECT_EQ(EN_VALUE, error_of([&] { special_force_slot(r.slot(0)); }));
    EXPECT_EQ(EN_DOMAIN, error_of([&] { special_assign(r.get(0), 0); }));
  }
  linelist_free();
}

}  // namespace
}  // namespace tv::test
