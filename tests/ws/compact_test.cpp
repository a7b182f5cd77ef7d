// Compaction, collection, workspace full and the stale-pointer stress mode.
#include <random>
#include <vector>

#include "support/ws_fixture.h"
#include "ws/accessor_rec.h"
#include "ws/walk.h"

namespace tv::test {
namespace {

using CompactTest = WsTest;

Ref counting_vector(uint32_t n, int32_t first) {
  Ref p = pocket_alloc(ET_INT32, 1, n);
  int32_t* d = pocket_data_as<int32_t>(p);
  for (uint32_t i = 0; i < n; ++i) d[i] = first + static_cast<int32_t>(i);
  W(p, 2) |= POCKET_FIXED;  // keep its type through the squeeze pre-pass
  return p;
}

bool int_vector_ok(Ref p, uint32_t n, int32_t first) {
  if (pocket_count(p) != n) return false;
  const int32_t* d = pocket_data_as<int32_t>(p);
  for (uint32_t i = 0; i < n; ++i)
    if (d[i] != first + static_cast<int32_t>(i)) return false;
  return true;
}

// Leave a gap below everything allocated afterwards.
void make_gap() {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_INT32, 1, 1000));
}

TEST_F(CompactTest, RootsInteriorPointersAndAccessorsFollowAMovedPocket) {
  make_gap();
  Ref slot = sys_slot(SLOT_WORK0);
  slot_pocket(slot) = counting_vector(100, 7);
  LocalRoots locals(1);
  Ref p = slot_pocket(slot);
  locals.hold(0, p);
  LocalAccessor acc;
  acc->cursor = pocket_data(p) + 4 * 10;
  acc->data = pocket_data(p);
  acc->kind = ET_INT32;
  slot_accessor(slot) = acc.ref();
  slot_interior(slot) = pocket_data(p) + 4 * 50;

  compact(0, -1);

  Ref q = slot_pocket(slot);
  EXPECT_LT(q, p) << "the pocket should have slid into the gap";
  EXPECT_EQ(q, locals.get(0));
  EXPECT_TRUE(int_vector_ok(q, 100, 7));
  EXPECT_EQ(pocket_data(q) + 4 * 10, acc->cursor);
  EXPECT_EQ(pocket_data(q), acc->data);
  EXPECT_EQ(pocket_data(q) + 4 * 50, slot_interior(slot));
  slot_accessor(slot) = 0;
  slot_interior(slot) = 0;
  slot_release(slot);
}

TEST_F(CompactTest, NestedReferencesAndAlignmentSurviveTheSlide) {
  make_gap();
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 3));
  for (uint32_t i = 0; i < 3; ++i) {
    Ref item = i == 1 ? pocket_alloc(ET_FLOAT64, 1, 3) : counting_vector(5 + i, static_cast<int32_t>(i));
    if (i == 1) {
      double* d = pocket_data_as<double>(item);
      d[0] = 1.5, d[1] = -2.25, d[2] = 1e300;
    }
    W(pocket_data(r.get(0)), i) = item;
  }
  // Pin an odd-sized pocket before the float vector so it moves by an odd count.
  compact(0, -1);
  Ref outer = r.get(0);
  Ref f = W(pocket_data(outer), 1);
  EXPECT_EQ(0u, pocket_data(f) % 8);
  EXPECT_EQ(-2.25, pocket_data_as<double>(f)[1]);
  EXPECT_TRUE(int_vector_ok(W(pocket_data(outer), 2), 7, 2));
}

TEST_F(CompactTest, WorkspaceWithoutGapsDoesNotMove) {
  compact(0, -1);
  LocalRoots r(1);
  r.set(0, counting_vector(10, 1));
  Ref before = r.get(0);
  compact(0, -1);
  EXPECT_EQ(before, r.get(0));
}

TEST_F(CompactTest, CollectorFreesUnreachableCyclesAndKeepsReachable) {
  LocalRoots r(1);
  Ref a = pocket_alloc(ET_NESTED, 1, 1);
  r.set(0, a);
  Ref b = pocket_alloc(ET_NESTED, 1, 1);
  W(pocket_data(r.get(0)), 0) = b;         // a -> b (b's count 1)
  W(pocket_data(b), 0) = r.get(0);         // b -> a
  pocket_ref(r.get(0));                    // a: held by the root and by b
  LocalRoots keep(1);
  keep.set(0, counting_vector(3, 1));
  r.set(0, 0);  // a and b now only refer to each other
  uint64_t used_before = 0, used_after = 0;
  ws_usage(&used_before, nullptr);
  EXPECT_GE(gc(), 2u);
  ws_usage(&used_after, nullptr);
  EXPECT_GE(used_before - used_after, 4ull * (5 + 5));
  EXPECT_TRUE(int_vector_ok(keep.get(0), 3, 1));
}

// A pocket nothing counts goes at the next compaction with all that only it
// holds, unless a root holds it.
TEST_F(CompactTest, CompactionFreesCountZeroPocketsAndWhatOnlyTheyHold) {
  compact_full(0);
  auto nested_of = [](Ref item) {
    LocalRoots h(1);
    h.set(0, item);
    Ref v = pocket_alloc(ET_NESTED, 1, 1);
    W(pocket_data(v), 0) = h.take(0);
    return v;
  };
  LocalRoots held(1);
  held.set(0, nested_of(counting_vector(4, 7)));
  W(held.get(0), 1) = 0;  // held by the root alone
  Ref outer = nested_of(nested_of(counting_vector(5, 1)));
  W(outer, 1) = 0;  // dropped uncounted: nothing holds it
  uint64_t used_before = 0, used_after = 0, free_blocks = 0;
  block_counts(&used_before, &free_blocks);
  compact_full(0);
  block_counts(&used_after, &free_blocks);
  EXPECT_EQ(used_before - 3, used_after);
  EXPECT_TRUE(int_vector_ok(W(pocket_data(held.get(0)), 0), 4, 7));
  W(held.get(0), 1) = 1;
}

// The collection inside a compaction: a cycle nothing else holds goes,
// whether or not the first walk also released a pocket nothing counts (whose
// release reaches back to blocks it already passed).
TEST_F(CompactTest, CompactionCollectsACycleBesideAPocketNothingCounts) {
  for (bool uncounted : {false, true}) {
    SCOPED_TRACE(uncounted ? "with a pocket nothing counts" : "cycle alone");
    compact_full(0);
    LocalRoots keep(1);
    keep.set(0, pocket_alloc(ET_NESTED, 1, 1));
    W(pocket_data(keep.get(0)), 0) = counting_vector(6, 3);
    Ref a = pocket_alloc(ET_NESTED, 1, 1);
    Ref b = pocket_alloc(ET_NESTED, 1, 1);
    W(pocket_data(a), 0) = b;
    W(pocket_data(b), 0) = a;
    pocket_ref(a);
    pocket_release(a);  // a and b now only refer to each other
    if (uncounted) {
      Ref item = counting_vector(4, 9);
      Ref v = pocket_alloc(ET_NESTED, 1, 1);
      W(pocket_data(v), 0) = item;
      W(v, 1) = 0;  // nothing holds it: released with its item on the first walk
    }
    uint64_t used_before = 0, used_after = 0, free_blocks = 0;
    block_counts(&used_before, &free_blocks);
    compact_full(0);
    block_counts(&used_after, &free_blocks);
    EXPECT_EQ(used_before - (uncounted ? 4 : 2), used_after);
    EXPECT_TRUE(int_vector_ok(W(pocket_data(keep.get(0)), 0), 6, 3));
    EXPECT_EQ(0, ws_check_trapped(1));
  }
}

// After a compaction the only free blocks below the arena's end are the
// paddings that keep float data on its alignment, whatever the gaps were and
// whether the compaction itself freed anything.
TEST_F(CompactTest, CompactionClosesEveryGapBesideThePaddings) {
  auto float_vector = [](uint32_t n) {
    Ref p = pocket_alloc(ET_FLOAT64, 1, n);
    for (uint32_t i = 0; i < n; ++i) pocket_data_as<double>(p)[i] = 0.5 + i;
    W(p, 2) |= POCKET_FIXED;
    return p;
  };
  for (int freed_by_compaction : {0, 1}) {
    SCOPED_TRACE(freed_by_compaction);
    compact_full(0);
    LocalRoots r(6);
    for (uint32_t i = 0; i < 6; ++i) r.set(i, i % 2 ? float_vector(3 + i) : counting_vector(5 + i, 1));
    r.set(1, 0);  // a gap after an integer vector, before an integer vector
    r.set(4, 0);  // and after a float vector
    if (freed_by_compaction) W(r.take(5), 1) = 0;  // dropped uncounted: freed by the first walk
    compact_full(0);
    for (Ref b = g_start; size_word(b) != 0;) {
      int32_t s = size_word(b);
      Ref next = b + 4 * static_cast<uint32_t>(s < 0 ? -s : s);
      if (s > 0 && size_word(next) != 0) {  // the room at the end aside
        EXPECT_LT(s, 4) << "free block of " << s << " words at " << b - g_start;
        EXPECT_TRUE(size_word(next) < 0 && pocket_etype(next) == ET_FLOAT64) << "at " << b - g_start;
      }
      b = next;
    }
    EXPECT_TRUE(int_vector_ok(r.get(2), 7, 1));
    EXPECT_EQ(3.5, pocket_data_as<double>(r.get(3))[3]);
  }
}

class SmallWsTest : public WsTest {
  uint64_t maxws() const override { return 4ull << 20; }
};

TEST_F(SmallWsTest, WsFullWhenTheArenaCannotGrowAndTheWorkspaceStaysSound) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 64));
  int en = error_of([&] {
    for (uint32_t i = 0; i < 64; ++i) {  // 64 x 400 KB cannot fit in 4 MB
      Ref big = pocket_alloc(ET_INT32, 1, 100000);
      W(pocket_data(r.get(0)), i) = big;
    }
  });
  EXPECT_EQ(EN_WS_FULL, en);
  EXPECT_EQ(0, ws_check_trapped(1));
  r.set(0, 0);
  EXPECT_EQ(0, error_of([] { pocket_release(pocket_alloc(ET_INT32, 1, 100000)); }));
}

TEST_F(CompactTest, AllocatorEdgeCases) {
  EXPECT_EQ(EN_LIMIT, error_of([] { getspace(2); }));
  Ref b = getspace(3);
  W(b, 1) = 1;
  W(b, 2) = array_type_word(ET_INT8, 0);
  block_free(b);
  // Two adjacent free blocks of 2 and 3 words satisfy a request for 5.
  compact(0, -1);
  Ref x = getspace(5);
  W(x, 0) = 2;
  W(x + 8, 0) = 3;
  g_rover = x;
  Ref y = getspace(5);
  EXPECT_EQ(x, y);
  W(y, 1) = 1;
  W(y, 2) = array_type_word(ET_INT8, 1);
  W(y, 3) = 0;
  block_free(y);
}

TEST_F(CompactTest, SqueezeNarrowsToTheNarrowestType) {
  struct Case {
    std::vector<double> values;
    uint32_t type;
  } cases[] = {
      {{1, 0, 1}, ET_BOOLEAN}, {{1}, ET_INT8},          {{1.5, 2}, ET_FLOAT64},
      {{-0.0, 1}, ET_BOOLEAN}, {{300, -5}, ET_INT16},   {{70000}, ET_INT32},
      {{3, -128}, ET_INT8},    {{2147483648.0}, ET_FLOAT64},
  };
  for (const Case& c : cases) {
    uint32_t n = static_cast<uint32_t>(c.values.size());
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_FLOAT64, n == 1 ? 0 : 1, n));
    for (uint32_t i = 0; i < n; ++i) pocket_data_as<double>(r.get(0))[i] = c.values[i];
    pocket_squeeze(r.get(0));
    Ref p = r.get(0);
    EXPECT_EQ(c.type, pocket_etype(p)) << c.values[0];
    EXPECT_TRUE(type_word(p) & POCKET_SQUEEZED);
    if (c.type == ET_BOOLEAN) {
      for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(c.values[i] != 0, ((pocket_data_as<uint8_t>(p)[i / 8] >> (7 - i % 8)) & 1) != 0);
    }
  }
  // Complex with zero imaginary parts: real parts 3 300 become int16.
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_CMPX, 1, 2));
  double* z = pocket_data_as<double>(r.get(0));
  z[0] = 3, z[1] = 0, z[2] = 300, z[3] = 0;
  pocket_squeeze(r.get(0));
  EXPECT_EQ(ET_INT16, pocket_etype(r.get(0)));
  EXPECT_EQ(300, pocket_data_as<int16_t>(r.get(0))[1]);
}

TEST_F(CompactTest, ScalarIntUsesSharedPockets) {
  Ref a = scalar_int(127), b = scalar_int(127);
  EXPECT_EQ(a, b);
  Ref one = scalar_int(1);
  EXPECT_EQ(sysw(SW_ONE), one);
  Ref c = scalar_int(128), d = scalar_int(40000);
  EXPECT_EQ(ET_INT16, pocket_etype(c));
  EXPECT_EQ(ET_INT32, pocket_etype(d));
  for (Ref p : {a, b, one, c, d}) pocket_release(p);
}

TEST_F(CompactTest, ShapeCountRules) {
  uint32_t s1[] = {65536, 65536, 0}, s2[] = {65536, 65536, 3};
  EXPECT_EQ(0u, shape_count(3, s1));
  EXPECT_EQ(EN_LIMIT, error_of([&] { shape_count(3, s2); }));
  EXPECT_EQ(1u, shape_count(0, s1));
}

// Random allocations, releases and compactions with every allocation moving
// every block: contents and the workspace's consistency must survive.
TEST_F(CompactTest, StressUnderTheDebugCountdown) {
  std::mt19937 rng(12345);
  constexpr uint32_t kLive = 40;
  LocalRoots r(kLive);
  std::vector<uint32_t> len(kLive, 0);
  std::vector<int32_t> first(kLive, 0);
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  for (int step = 0; step < 4000; ++step) {
    uint32_t k = rng() % kLive;
    switch (rng() % 4) {
      case 0:
      case 1: {
        uint32_t n = rng() % 200;
        int32_t f = static_cast<int32_t>(rng() % 1000);
        r.set(k, counting_vector(n, f));
        len[k] = n;
        first[k] = f;
        break;
      }
      case 2: {
        // A nested pair sharing an item.
        Ref item = counting_vector(3, 9);
        LocalRoots t(1);
        t.set(0, item);
        Ref pair = pocket_alloc(ET_NESTED, 1, 2);
        item = t.get(0);
        pocket_ref(item);
        pocket_ref(item);
        W(pocket_data(pair), 0) = item;
        W(pocket_data(pair), 1) = item;
        r.set(k, pair);
        len[k] = UINT32_MAX;
        break;
      }
      default:
        if (rng() % 8 == 0) compact(0, -1);
        r.set(k, 0);
        len[k] = 0;
        break;
    }
    for (uint32_t i = 0; i < kLive; ++i) {
      Ref p = r.get(i);
      if (len[i] == UINT32_MAX) {
        ASSERT_EQ(W(pocket_data(p), 0), W(pocket_data(p), 1));
        ASSERT_TRUE(int_vector_ok(W(pocket_data(p), 0), 3, 9));
      } else if (p) {
        ASSERT_TRUE(int_vector_ok(p, len[i], first[i])) << "step " << step;
      }
    }
  }
  g_debug_flags = 0;
  EXPECT_EQ(0, ws_check_trapped(0));
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

using IbeamTest = WsTest;

Ref int_vec(std::initializer_list<int32_t> v) {
  Ref p = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(v.size()));
  uint32_t i = 0;
  for (int32_t x : v) pocket_data_as<int32_t>(p)[i++] = x;
  return p;
}

TEST_F(IbeamTest, MemoryStatisticsAndSettings) {
  slot_set(sys_slot(SLOT_RIGHT), int_vec({1, 13, 16, 99}));
  ibeam_memstats(false);
  Ref r = slot_pocket(sys_slot(SLOT_RESULT));
  const double* d = pocket_data_as<double>(r);
  EXPECT_GT(d[0], 0);
  EXPECT_GT(d[1], d[0] / 1e6);
  EXPECT_EQ(static_cast<double>(g_maxws), d[2]);
  EXPECT_EQ(-1, d[3]);
  struct Case {
    int32_t code;
    double value;
    int en;
  } cases[] = {
      {15, 4294967296.0, EN_DOMAIN}, {16, 100, EN_DOMAIN}, {2, 1, EN_DOMAIN},
      {7, 0, EN_DOMAIN},             {2, 0, 0},            {15, 0, 0},
  };
  for (const Case& c : cases) {
    slot_set(sys_slot(SLOT_LEFT), int_vec({c.code}));
    Ref v = scalar_float(c.value);
    slot_set(sys_slot(SLOT_RIGHT), v);
    EXPECT_EQ(c.en, error_of([] { ibeam_memstats(true); })) << c.code;
  }
  slots_release(1, 3);
}

TEST_F(IbeamTest, CompactAndScribble) {
  slot_set(sys_slot(SLOT_RIGHT), scalar_int32(-1));
  EXPECT_EQ(EN_DOMAIN, error_of([] { ibeam_compact(false); }));
  slot_set(sys_slot(SLOT_RIGHT), scalar_int32(0));
  EXPECT_EQ(0, error_of([] { ibeam_compact(false); }));
  EXPECT_EQ(EN_SYNTAX, error_of([] { ibeam_compact(true); }));
  slot_set(sys_slot(SLOT_RIGHT), int_vec({}));
  EXPECT_EQ(0, error_of([] { ibeam_scribble(false); }));
  slot_set(sys_slot(SLOT_RIGHT), int_vec({1}));
  EXPECT_EQ(EN_LENGTH, error_of([] { ibeam_scribble(false); }));
  slots_release(1, 3);
}

}  // namespace
}  // namespace tv::test
