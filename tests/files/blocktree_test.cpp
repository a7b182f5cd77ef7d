// The block offset tree (balanced after any inserts and deletes, the
// lowest blocks kept when the pool is full, payload updates that keep the
// leaf flag) and compaction through it in small batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "files/blocktree.h"
#include "files/cfile.h"
#include "support/file_dir.h"

namespace tv::test {
namespace {

using namespace tv::cfile;

std::vector<uint64_t> keys_of(BlockNode* root) {
  std::vector<uint64_t> out;
  blocktree_walk(root, [&](uint64_t acc, BlockNode* n) {
    out.push_back(n->key);
    return acc + 1;
  }, 0);
  return out;
}

TEST(BlockTreeTest, RandomInsertsAndDeletesStayBalancedAndOrdered) {
  std::vector<BlockNode> pool(20000);
  blocktree_pool(pool.data(), static_cast<uint32_t>(pool.size()));
  std::mt19937_64 rng(3);
  std::set<uint64_t> want;
  BlockNode* root = nullptr;
  for (int i = 0; i < 20000; ++i) {
    uint64_t k = (rng() % 3000) * 8 + (uint64_t{1} << 40);  // 64-bit keys
    bool change = false;
    if (rng() % 3) {
      // Deleting releases the node as the reserve, which the next insert takes.
      root = blocktree_delete(root, k, &change);
      want.erase(k);
    } else {
      root = blocktree_insert(root, k, 2, 0, &change);
      want.insert(k);
    }
    if (i % 997 == 0) {
      bool ok = true;
      blocktree_check(root, &ok);
      ASSERT_TRUE(ok) << i;
    }
  }
  bool ok = true;
  int height = blocktree_check(root, &ok);
  EXPECT_TRUE(ok);
  EXPECT_LE(height, 1.45 * std::log2(double(want.size()) + 2) + 1);
  EXPECT_EQ(std::vector<uint64_t>(want.begin(), want.end()), keys_of(root));
  // An absent key: nothing changes and nothing shrinks.
  bool shrunk = true;
  BlockNode* same = blocktree_delete(root, 5, &shrunk);
  EXPECT_EQ(root, same);
  EXPECT_FALSE(shrunk);
  // A present key takes only the new payload, no node, the shape kept.
  BlockNode* n = blocktree_find(root, *want.begin());
  ASSERT_NE(nullptr, n);
  bool grew = true;
  EXPECT_EQ(root, blocktree_insert(root, n->key, 7, 9, &grew));
  EXPECT_FALSE(grew);
  EXPECT_EQ(7u, n->p1);
  // Updating keeps the leaf flag; an absent key changes nothing.
  n->p1 = 3;
  blocktree_update(root, n->key, 40, 1);
  EXPECT_EQ(41u, n->p1);
  EXPECT_EQ(1u, n->p2);
  blocktree_update(root, 1, 40, 1);
  // Deleting every key leaves an empty tree.
  for (uint64_t k : want) root = blocktree_delete(root, k, &shrunk);
  EXPECT_EQ(nullptr, root);
}

class CompactTest : public FileDirTest {
 protected:
  void TearDown() override {
    compact_pool_size(4096);
    FileDirTest::TearDown();
  }
};

// Components with holes of many sizes, compacted a thousand blocks at a time:
// every component reads back as it was and the file checks clean; the
// index of a file this size has several levels.
TEST_F(CompactTest, AHundredThousandComponentsSurviveCompactionInSmallBatches) {
  compact_pool_size(1000);
  run({U"level←3005⌶0", U"'c' ⎕FCREATE 1", U"{}{⍵ ⎕FAPPEND 1}¨⍳100000", U"{}⎕FDROP 1 30000",
       U"{}{(⍳⍵) ⎕FREPLACE 1 (30000+97×⍵)}¨⍳700", U"{}{(⍵ ⍵) ⎕FREPLACE 1 (50000+13×⍵)}¨⍳3000",
       U"before←⎕FSIZE 1", U"sum←+/{+/∊⎕FREAD 1 ⍵}¨30000+⍳70000",
       U"⎕FRESIZE 1", U"after←⎕FSIZE 1", U"⎕←before[1 2]≡after[1 2]", U"⎕←after[3]<before[3]",
       U"⎕←sum≡+/{+/∊⎕FREAD 1 ⍵}¨30000+⍳70000", U"⎕←(⍳97)≡⎕FREAD 1 (30000+97×97)",
       U"⎕FUNTIE 1", U"⎕←0=≢∊1↓'force' ⎕FCHK 'c'", U"level←3005⌶level"});
  std::vector<std::string> want = {"1", "1", "1", "1", "1"};
  EXPECT_EQ(want, engine_lines_shown());
}

}  // namespace
}  // namespace tv::test
