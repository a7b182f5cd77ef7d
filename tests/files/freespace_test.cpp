// The free-space trees against a plain reference allocator: a sorted list of
// free blocks, best fit (the block of that size entered last), merging on
// free.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "files/cfile.h"
#include "kernels/maxmin.h"
#include "platform/blockio.h"
#include "platform/sys.h"

namespace tv::cfile {
namespace {

constexpr uint64_t ALL = ~uint64_t{0};

struct Reference {
  struct Block {
    uint64_t size, stamp;
  };
  std::map<uint64_t, Block> free;
  uint64_t clock = 0;

  explicit Reference(uint64_t start) { free[start] = {ALL - start, ++clock}; }

  // The block of the least size at least s (the last entered among equals).
  std::map<uint64_t, Block>::iterator fit(uint64_t s, bool exact) {
    auto best = free.end();
    for (auto it = free.begin(); it != free.end(); ++it) {
      uint64_t z = it->second.size;
      if (exact ? z != s : z < s) continue;
      if (best == free.end() || z < best->second.size ||
          (z == best->second.size && it->second.stamp > best->second.stamp))
        best = it;
    }
    return best;
  }

  uint64_t alloc(uint64_t s) {
    s = std::max<uint64_t>((s + 3) & ~uint64_t{3}, NODE_SIZE);
    auto e = fit(s, true);
    if (e != free.end()) {
      uint64_t u = e->first;
      free.erase(e);
      return u;
    }
    auto c = fit(s + 1, false);
    if (c->second.size < s + NODE_SIZE) {
      auto d = fit(s + NODE_SIZE, false);
      if (d != free.end()) c = d;
    }
    uint64_t u = c->first, z = c->second.size;
    free.erase(c);
    if (z >= s + NODE_SIZE) free[u + s] = {z - s, ++clock};
    return u;
  }

  void release(uint64_t a, uint64_t c) {
    c = std::max<uint64_t>((c + 3) & ~uint64_t{3}, NODE_SIZE);
    auto above = free.lower_bound(a);
    if (above != free.end() && above->first == a + c) {
      c += above->second.size;
      free.erase(above);
    }
    auto below = free.lower_bound(a);
    if (below != free.begin()) {
      --below;
      if (below->first + below->second.size == a) {
        a = below->first;
        c += below->second.size;
        free.erase(below);
      }
    }
    free[a] = {c, ++clock};
  }
};

class FreeSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("cfree" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    untie_all();
    std::filesystem::remove_all(dir_);
  }
  Tie& make(int format) {
    std::u32string name;
    for (char c : (dir_ / "f.TCF").string()) name.push_back(static_cast<unsigned char>(c));
    return file_create(name, 1, format, ALL);
  }
  std::filesystem::path dir_;
};

void expect_same(Tie& t, const Reference& ref) {
  std::vector<std::pair<uint64_t, uint64_t>> blocks;
  ASSERT_TRUE(free_trees_check(t, &blocks));
  ASSERT_EQ(blocks.size(), ref.free.size());
  size_t i = 0;
  for (const auto& [off, b] : ref.free) {
    EXPECT_EQ(blocks[i].first, off);
    EXPECT_EQ(blocks[i].second, b.size);
    ++i;
  }
}

TEST_F(FreeSpaceTest, MatchesReferenceOverRandomWork) {
  Tie& t = make(14);
  Reference ref(t.header_size);
  std::mt19937_64 rng(12345);
  std::vector<std::pair<uint64_t, uint64_t>> used;
  begin_op(t, 2);
  int step = 1;
  try {
  for (; step <= 100000; ++step) {
    bool take = used.empty() || rng() % 100 < 55;
    if (take) {
      // Sizes from a few common ones (equal-size chains) and a wide spread.
      uint64_t s = rng() % 3 == 0 ? 48 * (1 + rng() % 4) : 4 + rng() % 600;
      uint64_t a = space_alloc(t, s);
      ASSERT_EQ(a, ref.alloc(s)) << "step " << step;
      used.push_back({a, s});
    } else {
      size_t k = rng() % used.size();
      space_free(t, used[k].first, used[k].second);
      ref.release(used[k].first, used[k].second);
      used[k] = used.back();
      used.pop_back();
    }
    if (step % 1000 == 0) {
      end_op(t);
      expect_same(t, ref);
      if (HasFailure()) return;
      begin_op(t, 2);
    }
  }
  } catch (const AplError& e) {
    FAIL() << "error " << e.en << " message " << e.msgno << " at line " << e.line << " of step " << step;
  }
  end_op(t);
}

TEST_F(FreeSpaceTest, TheFourCases) {
  Tie& t = make(9);  // 72-byte header, no trailers
  begin_op(t, 2);
  // A record of 30 bytes takes the smallest record's 48 at 72.
  EXPECT_EQ(space_alloc(t, 30), 72u);
  EXPECT_EQ(t.h64(H_FREE_ADDR), 120u);
  // Freed again, it merges with the last block: one block from 72.
  space_free(t, 72, 30);
  end_op(t);
  std::vector<std::pair<uint64_t, uint64_t>> blocks;
  ASSERT_TRUE(free_trees_check(t, &blocks));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].first, 72u);
  // Two freed blocks of one size: the one freed last is taken first.
  begin_op(t, 2);
  uint64_t a = space_alloc(t, 96), gap1 = space_alloc(t, 48), b = space_alloc(t, 96), gap2 = space_alloc(t, 48);
  (void)gap1;
  (void)gap2;
  space_free(t, a, 96);
  space_free(t, b, 96);
  EXPECT_EQ(space_alloc(t, 96), b);
  EXPECT_EQ(space_alloc(t, 96), a);
  // 10 bytes become 48; a free block of 52 is no exact fit and too small to
  // split, so the space comes from the last block.
  uint64_t c = space_alloc(t, 52), fence = space_alloc(t, 48);
  (void)fence;
  space_free(t, c, 52);
  uint64_t tail = 0;
  {
    end_op(t);
    std::vector<std::pair<uint64_t, uint64_t>> all;
    ASSERT_TRUE(free_trees_check(t, &all));
    tail = all.back().first;
    begin_op(t, 2);
  }
  EXPECT_EQ(space_alloc(t, 10), tail);
  end_op(t);
}

// Journaling above 1 needs checksums: a change that drops them keeps the
// journal at level 1.
TEST_F(FreeSpaceTest, AFormatWithoutChecksumsJournalsAtLevelOne) {
  Tie& t = make(16);  // J 2, C 1
  begin_op(t, 2);
  format_change(t, 2, 0, 0);
  end_op(t);
  EXPECT_EQ(t.J, 1);
  EXPECT_EQ(t.C, 0);
  EXPECT_EQ(t.header[H_FORMAT], 12);  // S 1, C 0, J 1
  tie_close(t);
}

TEST_F(FreeSpaceTest, DoubleFreeIsDamage) {
  Tie& t = make(14);
  begin_op(t, 2);
  uint64_t a = space_alloc(t, 100);
  space_alloc(t, 100);
  space_free(t, a, 100);
  try {
    space_free(t, a, 100);
    FAIL() << "freed twice";
  } catch (const AplError& e) {
    EXPECT_EQ(e.en, FE_DAMAGED);
    EXPECT_EQ(e.msgno, 220);
  }
}

// The repair numbers the components it rebuilds no further than a file of
// its length could have held them (each took a record): a record whose
// number is damaged past that (its checksum intact) is let go, not reached
// with a placeholder for every number between; where the header's first
// number is too small for the records found, the first moves up to them.
TEST_F(FreeSpaceTest, RepairNumbersNoFurtherThanTheFileCouldHold) {
  struct Case {
    uint32_t first, damaged_first, damaged_next;
    int32_t stray;  // a record of this number indexed nowhere (0: none)
    uint32_t want_first;
  };
  const Case cases[] = {
      {1, 1, 2000000000u, 1000000000, 1},  // the number and the header's next damaged
      {1000000, 1, 1000005, 0, 1000000},   // the header's first damaged
  };
  const std::vector<uint32_t> body = {1, 2, 3};
  for (const Case& k : cases) try {
    Tie& t = make(14);
    begin_op(t, 2);
    t.set32(H_FIRST, k.first);
    t.set32(H_NEXT, k.first);
    t.header_dirty = true;
    end_op(t);
    std::vector<uint64_t> at;
    for (uint32_t n = k.first; n < k.first + 5; ++n) {
      begin_op(t, 2);
      at.push_back(record_write(t, body, static_cast<int32_t>(n)));
      index_append(t, at.back());
      t.set32(H_NEXT, n + 1);
      end_op(t);
    }
    begin_op(t, 2);
    if (k.stray) record_write(t, body, k.stray);
    end_op(t);
    begin_op(t, 2);
    t.set32(H_FIRST, k.damaged_first);
    t.set32(H_NEXT, k.damaged_next);
    t.header_dirty = true;
    end_op(t);
    EXPECT_FALSE(file_check(t, false, body).empty());
    // Past the five records, placeholders (listed as damaged) as far as a
    // damaged next number allows.
    const std::vector<int64_t> lost = file_check(t, true, body);
    EXPECT_EQ(t.h32(H_FIRST), k.want_first);
    const uint64_t room = static_cast<uint64_t>(platform::fd_size64(t.fd)) / t.node_size + 16;
    const uint32_t next = t.h32(H_NEXT);
    EXPECT_LE(next, k.want_first + room);
    std::vector<int64_t> want;
    for (uint32_t n = k.want_first + 5; n < std::min(next, k.damaged_next); ++n) want.push_back(n);
    EXPECT_EQ(lost, want) << "first " << k.first;
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(index_get(t, component_position(t, k.want_first + i)), at[i]);
    tie_close(t);
    std::filesystem::remove(dir_ / "f.TCF");
  } catch (const AplError& e) {
    FAIL() << "error " << e.en << " message " << e.msgno << " at line " << e.line << " first " << k.first;
  }
}


// The bytes a fixed run of appends, replacements and drops writes, in the
// order it writes them (offset, length and contents of every write folded
// into one sum), for three formats: free-space bookkeeping that takes a
// shortcut must leave the file and its write order exactly as they were.
uint64_t g_write_sum = 0;
long logged_pwrite(int fd, const void* p, unsigned long n, long off) {
  const auto* b = static_cast<const uint8_t*>(p);
  auto fold = [](uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull; };
  g_write_sum = fold(fold(g_write_sum, static_cast<uint64_t>(off)), n);
  for (unsigned long i = 0; i < n; ++i) g_write_sum = fold(g_write_sum, b[i]);
  return ::pwrite(fd, p, n, off);
}

TEST_F(FreeSpaceTest, AppendsReplacementsAndDropsWriteTheSameBytesInTheSameOrder) {
  struct Case {
    int format;
    uint64_t sum;
  };
  for (const Case c : {Case{14, 15734542316153965424u}, Case{9, 18376031716201938918u}, Case{16, 14861059858216014419u}}) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    std::filesystem::remove(dir_ / "f.TCF");
    Tie& t = make(c.format);
    // The header's times held still: only the work's own bytes count.
    auto still = [&t] {
      if (t.extended)
        for (uint32_t f : {H_CREATED_S, H_CREATED_F, H_UPDATED_S, H_UPDATED_F}) t.set64(f, 0);
    };
    begin_op(t, 2);
    still();
    t.header_dirty = true;
    end_op(t);
    g_write_sum = 0xCBF29CE484222325ull;
    platform::sys().pwrite = logged_pwrite;
    const RecordInfo stamp{0, 7, 1000, 2};
    std::mt19937_64 rng(4242);
    try {
      for (int step = 0; step < 1500; ++step) {
        const uint32_t first = t.h32(H_FIRST), next = t.h32(H_NEXT);
        std::vector<uint32_t> body(1 + rng() % (rng() % 8 == 0 ? 300 : 20));
        for (auto& w : body) w = static_cast<uint32_t>(rng());
        const uint64_t what = rng() % 100;
        if (next == first || what < 70) {
          begin_op(t, 2, true);
          index_append(t, record_write(t, body, static_cast<int32_t>(next), false, &stamp));
          t.set32(H_NEXT, next + 1);
          t.header_dirty = true;
        } else if (what < 85) {
          const uint32_t n = first + static_cast<uint32_t>(rng() % (next - first));
          begin_op(t, 2, true);
          const uint64_t p = component_position(t, n), old = index_get(t, p);
          const uint64_t over[2] = {old, record_info(t, old).total};
          const uint64_t off = record_write(t, body, static_cast<int32_t>(n), false, &stamp, over);
          t.header_dirty = true;
          if (off != old) {
            index_set(t, p, off);
            space_free(t, old, over[1]);
          }
        } else {
          begin_op(t, 2);
          drop_one(t, what < 93);
        }
        still();
        end_op(t);
      }
    } catch (const AplError& e) {
      platform::sys_reset();
      FAIL() << "error " << e.en << " message " << e.msgno << " at line " << e.line;
    }
    platform::sys_reset();
    std::vector<std::pair<uint64_t, uint64_t>> blocks;
    EXPECT_TRUE(free_trees_check(t, &blocks));
    EXPECT_GT(blocks.size(), 5u);  // the run left free blocks in the middle
    EXPECT_EQ(g_write_sum, c.sum) << std::hex << g_write_sum;
    tie_close(t);
  }
}
TEST(Checksum, KnownValueAndLength) {
  const uint8_t abc[4] = {0x61, 0x62, 0x63, 0x00};
  EXPECT_EQ(checksum(abc, 4), 0x25C5C462u);
  try {
    uint8_t six[6] = {};
    checksum(six, 6);
    FAIL() << "a length of 6 was accepted";
  } catch (const AplError& e) {
    EXPECT_EQ(e.en, FE_SYSTEM);
    EXPECT_EQ(e.msgno, 231);
  }
}

// The sums word by word, as the file format defines them.
uint32_t checksum_by_words(const uint8_t* p, size_t n) {
  uint32_t s1 = 0xFFFF, s2 = 0xFFFF, k = 0;
  for (size_t i = 0; i < n; i += 4) {
    if (k == 180) {
      s1 = (s1 & 0xFFFF) + (s1 >> 16);
      s2 = (s2 & 0xFFFF) + (s2 >> 16);
      k = 0;
    } else {
      ++k;
    }
    s1 += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    s2 += s1;
    s1 += static_cast<uint32_t>(p[i + 2] << 8 | p[i + 3]);
    s2 += s1;
  }
  return (((s2 & 0xFFFF) + (s2 >> 16)) << 16) | ((s1 & 0xFFFF) + (s1 >> 16));
}

TEST(Checksum, BlocksAtOnceGiveTheSumsOfWordByWord) {
  // Runs of all ones (the sums grow fastest), zeros and random bytes; the
  // run split at a random word, so that a fold falls anywhere in a piece.
  std::mt19937 gen(7);
  std::vector<uint8_t> d(40000);
  for (int kernels = 0; kernels < 2; ++kernels) {
    processor_kernels_enable(kernels != 0);
    for (int round = 0; round < 600; ++round) {
      const size_t n = 4 * (gen() % 9000), at = 4 * (gen() % 100);
      for (size_t i = 0; i < n; ++i) d[at + i] = round % 3 == 0 ? 0xFF : round % 3 == 1 ? 0 : static_cast<uint8_t>(gen());
      const size_t cut = 4 * (gen() % (n / 4 + 1));
      Checksum c;
      c.add(d.data() + at, cut);
      c.add(d.data() + at + cut, n - cut);
      ASSERT_EQ(checksum_by_words(d.data() + at, n), c.value()) << "n " << n << " cut " << cut;
    }
  }
  processor_kernels_enable(true);
}

TEST(Checksum, ShortPiecesGiveTheSumsOfWordByWord) {
  // A record is summed in short pieces (its head, its data, its trailer):
  // runs on both sides of the length where the vector path starts, after
  // any number of words since the last fold.
  std::mt19937 gen(11);
  std::vector<uint8_t> d(4 * 2000);
  for (int kernels = 0; kernels < 2; ++kernels) {
    processor_kernels_enable(kernels != 0);
    for (int round = 0; round < 3000; ++round) {
      const size_t n = 4 * (gen() % 2000);
      for (size_t i = 0; i < n; ++i) d[i] = round % 3 == 0 ? 0xFF : static_cast<uint8_t>(gen());
      Checksum c;
      for (size_t at = 0; at < n;) {
        const size_t piece = std::min<size_t>(n - at, 4 * (gen() % 70));
        c.add(d.data() + at, piece);
        at += piece;
      }
      ASSERT_EQ(checksum_by_words(d.data(), n), c.value()) << "n " << n << " round " << round;
    }
  }
  processor_kernels_enable(true);
}

TEST(FormatCode, Table) {
  Props p;
  ASSERT_TRUE(format_decode(14, &p));
  EXPECT_EQ(p.S, 1);
  EXPECT_EQ(p.C, 1);
  EXPECT_EQ(p.J, 1);
  EXPECT_EQ(format_encode({0, 1, 0, 2}), -1);  // J 2 needs C
  EXPECT_EQ(format_encode({1, 1, 1, 0}), -1);  // B needs J
  for (int code : {1, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24}) {
    ASSERT_TRUE(format_decode(code, &p));
    EXPECT_EQ(format_encode(p), code);
  }
  for (int code : {0, 2, 3, 6, 8, 10, 21, 25})
    EXPECT_FALSE(format_decode(code, &p)) << code;
}

}  // namespace
}  // namespace tv::cfile
