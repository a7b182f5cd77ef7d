// External variables: how a value lies in its file (records and nodes), what
// reading one item reads, what writing one item rewrites and frees, and what
// ⎕FCHK makes of a damaged value tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/xvar.h"
#include "support/file_dir.h"
#include "sysfn/values.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

class XvarTest : public FileDirTest {
 protected:
  void TearDown() override {
    run({U"⎕EX 'v'"});
    FileDirTest::TearDown();
  }
  // The file's 32-bit words.
  std::vector<int32_t> words() {
    std::vector<int32_t> w;
    FILE* f = std::fopen("x.TXV", "rb");
    if (!f) return w;
    int32_t x;
    while (std::fread(&x, 4, 1, f) == 1) w.push_back(x);
    std::fclose(f);
    return w;
  }
  // The word at byte offset off.
  int32_t at(uint32_t off) { return words().at(off / 4); }
  uint32_t root() { return static_cast<uint32_t>(at(20)); }
  // v's own special pocket (counted) and the record number of its file.
  Ref pocket() {
    Ref sym = symtab_find_text(u"v", 1);
    if (!sym) return 0;
    pocket_ref(W(sym, 5));
    return W(sym, 5);
  }
  uint32_t record() {
    Ref sym = symtab_find_text(u"v", 1);
    return sym ? W(W(sym, 5), 4) : 0;
  }
};

TEST_F(XvarTest, ValuesLieInTheFileAsRecordsAndNodes) {
  // A simple vector: one record (a positive length word) at the root.
  EXPECT_EQ(std::vector<std::string>{}, shown({U"'x' ⎕XT 'v'", U"v←⍳5"}));
  EXPECT_GT(at(root()), 0);
  // (1 2)(3 4): a node of n=2 items, rank 1, two slots, shape 2; each slot a record.
  shown({U"v←(1 2)(3 4)"});
  uint32_t r = root();
  EXPECT_EQ(-2, at(r));
  EXPECT_EQ(1, at(r + 4));
  EXPECT_EQ(2, at(r + 16));
  EXPECT_GT(at(static_cast<uint32_t>(at(r + 8))), 0);
  EXPECT_GT(at(static_cast<uint32_t>(at(r + 12))), 0);
  // An empty nested value: a node with one slot (the prototype), rank 1, shape 0.
  shown({U"v←0⍴⊂1 2"});
  r = root();
  EXPECT_EQ(-1, at(r));
  EXPECT_EQ(1, at(r + 4));
  EXPECT_EQ(0, at(r + 12));
  std::vector<std::string> want = {"0", "0 2", "1", ""};
  EXPECT_EQ(want, shown({U"⍴v", U"⍴↑v", U"⊢⎕EX 'v'", U"⎕FCHK 'x.TXV'"}));
  // Nothing is left pending between assignments.
  EXPECT_EQ(0, at(24));
}

TEST_F(XvarTest, AnItemIsReadAndWrittenAlone) {
  shown({U"'x' ⎕XT 'v'", U"v←(⍳3)(10 20)('abc')"});
  const uint32_t rec = record();
  ASSERT_NE(0u, rec);
  const uint32_t r = root();
  const int32_t slot0 = at(r + 8), slot1 = at(r + 12), slot2 = at(r + 16);
  // Item 2 alone: one record read.
  {
    LocalRoots h(1);
    uint32_t path[1] = {1};
    h.set(0, file_array_special(rec, path, 1));
    uint64_t before = xvar_record_reads();
    special_force_slot(h.slot(0));
    EXPECT_EQ(1u, xvar_record_reads() - before);
    Ref v = h.get(0);
    ASSERT_EQ(2u, pocket_count(v));
    double x;
    ASSERT_TRUE(number_at(v, 1, x));
    EXPECT_EQ(20, x);
  }
  // The whole value read one level (items stay in the file), item 2
  // replaced, written back: only item 2's record changes, and its old
  // record is freed (nothing unaccounted in the file).
  {
    LocalRoots h(2);
    h.set(0, pocket());
    h.set(1, pocket());
    special_force_slot(h.slot(1));
    Ref v = h.get(1);
    ASSERT_EQ(3u, pocket_count(v));
    Ref item = pocket_alloc(ET_INT32, 1, 3);
    for (int i = 0; i < 3; ++i) pocket_data_as<int32_t>(item)[i] = 7 + i;
    Ref* d = pocket_data_as<Ref>(h.get(1));
    Ref old = d[1];
    d[1] = item;
    pocket_release(old);
    file_array_write(h.slot(1), h.slot(0));
  }
  EXPECT_EQ(r, root());
  EXPECT_EQ(slot0, at(r + 8));
  EXPECT_EQ(slot2, at(r + 16));
  EXPECT_NE(slot1, at(r + 12));
  std::vector<std::string> want = {"1", "1", ""};
  EXPECT_EQ(want, shown({U"v≡(⍳3)(7 8 9)'abc'", U"⊢⎕EX 'v'", U"⎕FCHK 'x.TXV'"}));
}

TEST_F(XvarTest, DamageToTheValueTreeIsFoundAndRefused) {
  shown({U"'x' ⎕XT 'v'", U"v←(1 2)(3 4)", U"⊢⎕EX 'v'"});
  const uint32_t r = root();
  struct Case {
    const char* what;
    uint32_t off;
    int32_t value;
  } cases[] = {
      {"a slot off the word grid", r + 12, static_cast<int32_t>(r) + 2},
      {"a slot past the end", r + 12, 0x7FFFFF00},
      {"a count beyond the file", r, -100000},
      {"a rank above 15", r + 4, 16},
      {"an empty slot", r + 8, 0},
  };
  std::vector<int32_t> good = words();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> w = good;
    w[c.off / 4] = c.value;
    FILE* f = std::fopen("x.TXV", "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(w.size(), std::fwrite(w.data(), 4, w.size(), f));
    std::fclose(f);
    std::vector<std::string> got = shown({U"⎕FCHK 'x.TXV'"});
    ASSERT_EQ(1u, got.size());
    EXPECT_NE(std::string::npos, got[0].find("¯2")) << got[0];
    got = shown({U"'x' ⎕XT 'v'", U"{0::⎕EN ⋄ ≢v}0", U"⊢⎕EX 'v'"});
    std::vector<std::string> want = {"23", "1"};
    EXPECT_EQ(want, got);
  }
}

}  // namespace
}  // namespace tv::test
