// The allocator's free lists, growth before compaction, and memory given
// back to the system only after the workspace has stayed idle.
#include <algorithm>
#include <cstring>
#include <vector>

#include "support/ws_fixture.h"

namespace tv::test {
namespace {

class ArenaStatsTest : public WsTest {
 protected:
  // The main area is reserved for this MAXWS, not for an earlier test's.
  void SetUp() override {
    arena_detach();
    area_release(ARENA_MAIN, false);
    WsTest::SetUp();
  }
  void TearDown() override {
    WsTest::TearDown();
    arena_detach();
    area_release(ARENA_MAIN, false);
  }
  uint64_t maxws() const override { return 128ull << 20; }
  static void expect_exact_accounting() {
    EXPECT_EQ(0, ws_check_trapped(1));
    uint64_t used = 0;
    ws_usage(&used, nullptr);
    ArenaStats st = arena_stats();
    EXPECT_EQ(used, st.used_bytes);
    EXPECT_EQ(st.arena_bytes, st.used_bytes + st.free_bytes + 4);
  }
};

TEST_F(ArenaStatsTest, FreedPagesGoBackOnceTheWorkspaceStaysIdle) {
  const uint64_t big = 64ull << 20;
  {
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(big / 4)));
    std::memset(pocket_data_as<int32_t>(r.get(0)), 1, big);  // the pages are touched
    EXPECT_GE(arena_stats().committed_bytes, big);
  }
  // The line that used them ends: they were in use during it.
  uint64_t trims = arena_stats().trims;
  arena_trim_point(true);
  EXPECT_EQ(trims, arena_stats().trims);
  // Released: the pages stay for a while, so that a workspace that needs
  // them again soon does not shrink and grow in a loop...
  for (int i = 1; i < TRIM_AFTER; ++i) {
    arena_trim_point(true);
    EXPECT_EQ(trims, arena_stats().trims) << i;
    EXPECT_GE(arena_stats().committed_bytes, big) << i;
  }
  // ...and go back when it stayed idle.
  arena_trim_point(true);
  EXPECT_EQ(trims + 1, arena_stats().trims);
  EXPECT_LT(arena_stats().committed_bytes, 24ull << 20);
  expect_exact_accounting();
  // Needed again, they come back.
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(big / 4)));
  std::memset(pocket_data_as<int32_t>(r.get(0)), 2, big);
  expect_exact_accounting();
}

TEST_F(ArenaStatsTest, PagesGivenBackAndNeededAgainWaitLongerNextTime) {
  // Lines that need much memory now and then, with a few lines between that
  // need little: giving it back after each quiet spell faulted it in again
  // at the next large line, the system zeroing every page.
  const uint64_t big = 48ull << 20;
  LocalRoots r(1);
  auto large_line = [&] {
    r.set(0, pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(big / 4)));
    std::memset(pocket_data_as<int32_t>(r.get(0)), 1, big);
    r.set(0, 0);
    arena_trim_point(true);
  };
  large_line();
  const uint64_t trims = arena_stats().trims;
  for (int i = 0; i < TRIM_AFTER; ++i) arena_trim_point(true);
  EXPECT_EQ(trims + 1, arena_stats().trims);  // the first quiet spell gives it back
  large_line();  // needed again
  for (int i = 0; i < TRIM_AFTER; ++i) arena_trim_point(true);
  EXPECT_EQ(trims + 1, arena_stats().trims);
  EXPECT_GE(arena_stats().committed_bytes, big);
  for (int i = 0; i < TRIM_AFTER; ++i) arena_trim_point(true);
  EXPECT_EQ(trims + 2, arena_stats().trims);  // twice as long a spell
  expect_exact_accounting();
}

TEST_F(ArenaStatsTest, AnIdlePointWithSomethingInUseBreaksTheStreak) {
  const uint64_t big = 48ull << 20;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(big / 4)));
  r.set(0, 0);
  uint64_t trims = arena_stats().trims;
  arena_trim_point(true);
  arena_trim_point(true);
  // In use again before the third idle point: nothing is given back.
  r.set(0, pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(big / 4)));
  arena_trim_point(true);
  arena_trim_point(true);
  EXPECT_EQ(trims, arena_stats().trims);
}

TEST_F(ArenaStatsTest, PagesEveryLineUsesAndFreesStay) {
  // A line run again and again at the prompt that makes a large result and
  // lets go of the old one: giving the pages back every few prompts meant
  // compacting the workspace and faulting them in again.
  const uint64_t big = 48ull << 20;
  LocalRoots r(1);
  uint64_t trims = arena_stats().trims, walks = arena_stats().idle_walks;
  for (int i = 0; i < 4 * TRIM_AFTER; ++i) {
    r.set(0, pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(big / 4)));
    r.set(0, 0);
    arena_trim_point(true);
  }
  EXPECT_EQ(trims, arena_stats().trims);
  EXPECT_EQ(walks, arena_stats().idle_walks);
  EXPECT_GE(arena_stats().committed_bytes, big);
  // Once the lines stop using them, they go back.
  for (int i = 0; i < TRIM_AFTER; ++i) arena_trim_point(true);
  EXPECT_EQ(trims + 1, arena_stats().trims);
  expect_exact_accounting();
}

TEST_F(ArenaStatsTest, ALoopOfLargeResultsReusesTheBlocksItFreed) {
  // Z←Y+1 in a loop with a small value growing in place between passes
  // (R,←...), and Z←(Y+Y)×2 with a large temporary as well: growing the
  // small value forgot the large block just freed, and only the last one
  // freed was remembered, so results went past everything in use, into
  // pages never written, until the rover came round (the kernel zeroing
  // tens of MB a pass).
  const uint32_t big = 2u << 20;  // int32 elements: 8 MB
  for (bool temporary : {false, true}) {
    LocalRoots r(4);
    std::vector<Ref> at;
    ArenaStats settled{};
    for (int pass = 0; pass < 10; ++pass) {
      if (temporary) r.set(3, pocket_alloc(ET_INT32, 1, big));
      r.set(0, pocket_alloc(ET_INT32, 1, big));
      at.push_back(r.get(0));
      if (temporary) at.push_back(r.get(3));
      r.set(3, 0);
      r.set(1, pocket_alloc(ET_INT32, 1, 100));
      r.set(2, pocket_alloc(ET_INT32, 1, 100));
      r.set(2, 0);  // a free block after the small value...
      ASSERT_TRUE(pocket_extend_in_place(r.get(1), ET_INT32, 1, 110));  // ...that it grows into
      arena_trim_point(true);
      if (pass == 1) settled = arena_stats();
    }
    // After two passes, only blocks already used come back.
    const size_t first = temporary ? 4 : 2;
    for (size_t i = first; i < at.size(); ++i)
      EXPECT_NE(at.begin() + first, std::find(at.begin(), at.begin() + first, at[i])) << temporary << " " << i;
    EXPECT_EQ(settled.growths, arena_stats().growths);
    EXPECT_EQ(settled.trims, arena_stats().trims);
    EXPECT_EQ(settled.committed_bytes, arena_stats().committed_bytes);
    expect_exact_accounting();
  }
}

TEST_F(ArenaStatsTest, IdlePointsWalkALargeWorkspaceOnlyAfterMuchWasFreed) {
  // 16 MB held in small blocks: every idle point walking them all made each
  // session line cost a pass over the workspace.
  constexpr uint32_t kBlocks = 1u << 16;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, kBlocks));
  for (uint32_t i = 0; i < kBlocks; ++i) {
    Ref v = pocket_alloc(ET_INT32, 1, 60);
    W(pocket_data(r.get(0)), i) = v;
  }
  arena_trim_point(true);
  uint64_t walks = arena_stats().idle_walks;
  for (int i = 0; i < 100; ++i) arena_trim_point(true);
  EXPECT_EQ(walks, arena_stats().idle_walks);
  // Half of it freed: the next idle point looks again.
  for (uint32_t i = 0; i < kBlocks; i += 2) {
    pocket_release(W(pocket_data(r.get(0)), i));
    W(pocket_data(r.get(0)), i) = 0;
  }
  arena_trim_point(true);
  EXPECT_EQ(walks + 1, arena_stats().idle_walks);
  expect_exact_accounting();
}

TEST_F(ArenaStatsTest, IdlePointsSkipTheWalkWhileTheCountsShowNothingToGiveBack) {
  // 16 MB held in small blocks, and a line run again and again that makes a
  // 4 MB value and lets go of the old one, with two idle points a line (the
  // second finds the line's memory use already counted): each line walked
  // every block, though nothing could be given back.
  constexpr uint32_t kBlocks = 1u << 16;
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_NESTED, 1, kBlocks));
  for (uint32_t i = 0; i < kBlocks; ++i) {
    Ref v = pocket_alloc(ET_INT32, 1, 60);
    pocket_ref(v);
    W(pocket_data(r.get(0)), i) = v;
  }
  auto line = [&] {
    r.set(1, pocket_alloc(ET_INT32, 1, 1u << 20));
    arena_trim_point(true);
    arena_trim_point(true);
  };
  for (int i = 0; i < 16; ++i) line();  // the arena settles
  const uint64_t walks = arena_stats().idle_walks, trims = arena_stats().trims;
  for (int i = 0; i < 64; ++i) line();
  EXPECT_LE(arena_stats().idle_walks - walks, 9u);  // one look in sixteen
  EXPECT_EQ(trims, arena_stats().trims);
  // All of it let go: the counts show it at once, and the memory goes back.
  r.set(0, 0);
  r.set(1, 0);
  for (int i = 0; i < TRIM_AFTER; ++i) arena_trim_point(true);
  EXPECT_EQ(trims + 1, arena_stats().trims);
  EXPECT_LT(arena_stats().committed_bytes, 16ull << 20);
  expect_exact_accounting();
}

TEST_F(ArenaStatsTest, SmallBlocksComeBackFromTheirListWhereverTheRoverIs) {
  LocalRoots r(3);
  r.set(0, pocket_alloc(ET_INT32, 0, 1));
  Ref first = r.get(0);
  r.set(1, pocket_alloc(ET_INT32, 1, 1000));  // the rover moves on
  r.set(0, 0);
  r.set(2, pocket_alloc(ET_INT32, 0, 1));
  EXPECT_EQ(first, r.get(2));
  // A block of another size is not taken from that list.
  r.set(0, pocket_alloc(ET_INT32, 1, 2));
  r.set(2, 0);
  r.set(2, pocket_alloc(ET_FLOAT64, 1, 3));
  EXPECT_NE(first, r.get(2));
  expect_exact_accounting();
}

TEST_F(ArenaStatsTest, AlignedSmallPocketsComeBackFromTheirListOnlyWhereAligned) {
  // Each case: an aligned pocket, and an integer vector of as many words.
  struct Case {
    uint32_t type, rank, n, int_elements;
  };
  for (const Case c : {Case{ET_FLOAT64, 0, 1, 1}, Case{ET_FLOAT64, 1, 3, 6}, Case{ET_CMPX, 0, 1, 3}}) {
    const uint32_t align = 4u * kElementTypes[c.type].align, off = 4 * (3 + c.rank);
    LocalRoots r(16);
    r.set(0, pocket_alloc(c.type, c.rank, c.n));
    const Ref first = r.get(0);
    r.set(1, pocket_alloc(ET_INT32, 1, 1000));  // the rover moves on
    r.set(0, 0);
    r.set(2, pocket_alloc(c.type, c.rank, c.n));
    EXPECT_EQ(first, r.get(2)) << c.type;
    // An integer block of the same size listed on top, its data not aligned
    // so, is not taken.
    ASSERT_EQ(block_words(r.get(2)), pocket_words(ET_INT32, 1, c.int_elements));
    Ref odd = 0;
    for (uint32_t k = 3; k < 16 && !odd; ++k) {
      if (k % 2) {
        r.set(k, pocket_alloc(ET_INT32, 1, k / 2));  // blocks of every size between
        continue;
      }
      r.set(k, pocket_alloc(ET_INT32, 1, c.int_elements));
      if ((r.get(k) + off) % align) odd = r.get(k), r.set(k, 0);
    }
    ASSERT_NE(0u, odd);
    r.set(0, pocket_alloc(c.type, c.rank, c.n));
    EXPECT_NE(odd, r.get(0));
    EXPECT_EQ(0u, pocket_data(r.get(0)) % align);
    expect_exact_accounting();
  }
}

TEST_F(ArenaStatsTest, AListedBlockWaitsWhileAnAllocationIsSetToFailOrAnInterruptWaits) {
  // Each case: the failure an allocation must report though a block of its
  // size is listed.
  struct Case {
    int64_t fail_after;
    int interrupt;
    int en;
  };
  for (const Case c : {Case{1, 0, EN_WS_FULL}, Case{0, 1, EN_INTERRUPT}}) {
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_INT32, 0, 1));
    r.set(0, 0);  // listed
    g_debug_fail_after = c.fail_after;
    g_interrupt_pending = c.interrupt;
    g_interrupts_enabled = c.interrupt;
    int en = 0;
    try {
      r.set(0, pocket_alloc(ET_INT32, 0, 1));
    } catch (const AplError& e) {
      en = e.en;
    }
    g_debug_fail_after = 0;
    g_interrupt_pending = g_interrupts_enabled = 0;
    EXPECT_EQ(c.en, en);
    expect_exact_accounting();
  }
}

TEST_F(ArenaStatsTest, ListsStayTrueWhenTheWalkMergesAndEveryBlockMoves) {
  // Blocks freed next to each other are merged by the walk; every block moves
  // at every allocation: a listed block must still be a free block whenever
  // it is taken (ws_check verifies the lists against the chain).
  for (uint32_t flags : {0u, 0x20u}) {
    g_debug_flags = flags;
    g_debug_period = flags ? 7 : 0;
    LocalRoots r(64);
    for (uint32_t round = 0; round < 40; ++round) {
      for (uint32_t k = 0; k < 64; ++k)
        if ((k + round) % 3) r.set(k, pocket_alloc(ET_INT32, 1, (k * 5 + round) % 24));
      for (uint32_t k = 0; k < 64; k += 2) r.set(k, 0);
      if (round % 8 == 0) r.set(1, pocket_alloc(ET_INT32, 1, 200000));  // past the end
    }
    g_debug_flags = 0;
    g_debug_period = 0;
    expect_exact_accounting();
  }
}

TEST_F(ArenaStatsTest, ALargeBlockFreedIsTakenAgainWhereItLay) {
  // A large result freed and asked for again reuses its (warm) block instead
  // of landing past everything in use; accounting stays exact throughout.
  const uint32_t big = 1u << 17;  // float64 elements: 1 MB
  LocalRoots r(3);
  r.set(0, pocket_alloc(ET_FLOAT64, 1, big));
  const Ref at = r.get(0);
  r.set(1, pocket_alloc(ET_INT32, 1, 100));  // behind it: the rover is past both
  uint64_t used0 = 0;
  ws_usage(&used0, nullptr);
  r.set(0, 0);
  struct Case {
    uint32_t elements;
    bool same_place;
  };
  // As large; smaller but still large (split, the rest a free block); larger
  // than the block with a used block behind it (the walk from the rover).
  for (const Case c : {Case{big, true}, Case{big / 2, true}, Case{big, true}, Case{2 * big, false}}) {
    r.set(2, pocket_alloc(ET_FLOAT64, 1, c.elements));
    EXPECT_EQ(c.same_place, r.get(2) == at) << c.elements;
    if (!c.same_place) {
      EXPECT_GT(r.get(2), r.get(1)) << c.elements;
    }
    uint64_t used = 0;
    ws_usage(&used, nullptr);
    EXPECT_EQ(used0 - 4ull * pocket_words(ET_FLOAT64, 1, big) + 4ull * pocket_words(ET_FLOAT64, 1, c.elements),
              used)
        << c.elements;
    expect_exact_accounting();
    r.set(2, 0);
  }
  // Blocks that move forget it: the next large request is sound.
  r.set(2, pocket_alloc(ET_FLOAT64, 1, big));
  r.set(2, 0);
  compact(0, -1);
  expect_exact_accounting();
  r.set(2, pocket_alloc(ET_FLOAT64, 1, big));
  pocket_data_as<double>(r.get(2))[big - 1] = 1.5;
  expect_exact_accounting();
}

TEST_F(ArenaStatsTest, TheArenaGrowsInsteadOfCompactingWhileLittleIsFreed) {
  uint64_t compactions = g_compactions, growths = arena_stats().growths;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 200000));
  for (uint32_t i = 0; i < 200000; ++i) {
    Ref s = pocket_alloc(ET_INT32, 0, 1);
    *pocket_data_as<int32_t>(s) = static_cast<int32_t>(i);
    pocket_data_as<uint32_t>(r.get(0))[i] = s;
  }
  EXPECT_EQ(compactions, g_compactions);
  EXPECT_LT(growths, arena_stats().growths);
  expect_exact_accounting();
}

// A workspace cleared after MAXWS grew (as each test of a process sets its
// own) holds what the new MAXWS allows, not what the old reservation did.
TEST_F(ArenaStatsTest, AClearedWorkspaceHoldsWhatTheNewMaxwsAllows) {
  const uint64_t maxws = g_maxws;
  arena_detach();
  area_release(ARENA_MAIN, false);
  g_maxws = 16ull << 20;
  ws_clear_init();
  g_maxws = maxws;
  ws_clear_init();
  LocalRoots r(1);
  EXPECT_EQ(0, error_of([&] { r.set(0, pocket_alloc(ET_INT32, 1, static_cast<uint32_t>((64ull << 20) / 4))); }));
  EXPECT_GE(g_arenas[ARENA_MAIN].reserved, maxws);
}

}  // namespace
}  // namespace tv::test
