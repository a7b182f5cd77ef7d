// The table of native objects and the handle pockets that name them.
#include <vector>

#include "support/ws_fixture.h"
#include "ws/handles.h"

namespace tv::test {
namespace {

// Native objects of the tests: a release routine that records what it got.
std::vector<int*>& released() {
  static std::vector<int*> r;
  return r;
}
void record_release(void* object) { released().push_back(static_cast<int*>(object)); }

class HandlesTest : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    released().clear();
    base_in_use_ = handles_in_use();
  }
  uint32_t base_in_use_ = 0;
  int a_ = 1, b_ = 2, c_ = 3;
};

TEST_F(HandlesTest, LastUserReleasesTheObjectOnceAndItsNumberGoesStale) {
  uint32_t h = handle_new(&a_, record_release);
  ASSERT_NE(0u, h);
  EXPECT_EQ(&a_, handle_object(h));
  handle_attach(h);
  EXPECT_EQ(2u, handle_users(h));
  handle_detach(h);
  EXPECT_TRUE(released().empty());
  handle_detach(h);
  ASSERT_EQ(1u, released().size());
  EXPECT_EQ(&a_, released()[0]);
  // The entry is reused under a new number; the old one names nothing.
  uint32_t h2 = handle_new(&b_, record_release);
  EXPECT_NE(h, h2);
  EXPECT_FALSE(handle_live(h));
  EXPECT_EQ(nullptr, handle_object(h));
  handle_detach(h);  // a stale number changes nothing
  handle_attach(h);
  EXPECT_EQ(1u, handle_users(h2));
  EXPECT_EQ(nullptr, handle_object(0));
  handle_detach(h2);
  EXPECT_EQ(base_in_use_, handles_in_use());
}

TEST_F(HandlesTest, PocketsLeaveTheirListAndLetTheirObjectsGoWhenReleased) {
  // Blocks move at every allocation: the list's links must follow them.
  g_debug_flags = 0x20;
  LocalRoots r(3);
  r.set(0, handle_pocket_new(HANDLE_LIBRARY, handle_new(&a_, record_release)));
  r.set(1, handle_pocket_new(HANDLE_LIBRARY, handle_new(&b_, record_release)));
  r.set(2, handle_pocket_new(HANDLE_LIBRARY, handle_new(&c_, record_release)));
  EXPECT_EQ(3u, handle_list_count(HANDLE_LIBRARY));
  EXPECT_EQ(r.get(2), handle_list(HANDLE_LIBRARY));  // newest first
  EXPECT_EQ(2u, ref_count(r.get(1)));                // the caller's and the list's
  // The middle one: the list closes over it.
  r.set(1, 0);
  ASSERT_EQ(1u, released().size());
  EXPECT_EQ(&b_, released()[0]);
  EXPECT_EQ(2u, handle_list_count(HANDLE_LIBRARY));
  EXPECT_EQ(r.get(0), W(r.get(2), 3));
  EXPECT_EQ(0, ws_check_trapped(1));
  // Held by a nested array: the array's release lets the object go.
  Ref v = pocket_alloc(ET_NESTED, 1, 1);
  W(v, 4) = r.take(0);
  r.set(1, v);
  EXPECT_EQ(0, ws_check_trapped(1));
  r.set(1, 0);
  ASSERT_EQ(2u, released().size());
  EXPECT_EQ(&a_, released()[1]);
  r.set(2, 0);
  EXPECT_EQ(0u, handle_list_count(HANDLE_LIBRARY));
  EXPECT_EQ(base_in_use_, handles_in_use());
}

TEST_F(HandlesTest, EverySubkindKeepsItsNumbersWhereTheWalkersDoNotLook) {
  LocalRoots r(1);
  for (uint32_t s = 0; s < HANDLE_SUBKINDS; ++s) {
    uint32_t h = handle_new(&a_, record_release);
    uint32_t h2 = s == HANDLE_PAIR ? handle_new(&b_, record_release) : 0;
    r.set(0, handle_pocket_new(s, h, h2));
    EXPECT_EQ(h, handle_pocket_number(r.get(0))) << s;
    EXPECT_TRUE(handle_pocket_usable(r.get(0))) << s;
    // Numbers are not references: verification and compaction leave them be.
    compact_full(0);
    EXPECT_EQ(0, ws_check_trapped(1)) << s;
    EXPECT_EQ(h, handle_pocket_number(r.get(0))) << s;
    // A copy elsewhere attaches one more user; equal copies are one handle.
    handle_pocket_attach(r.get(0));
    EXPECT_EQ(2u, handle_users(h)) << s;
    EXPECT_EQ(h2 ? 2u : 0u, handle_users(h2));
    EXPECT_TRUE(handle_pockets_equal(r.get(0), r.get(0)));
    handle_detach(h);
    if (h2) handle_detach(h2);
    r.set(0, 0);
    EXPECT_FALSE(handle_live(h)) << s;
    EXPECT_FALSE(h2 && handle_live(h2)) << s;
    EXPECT_EQ(0u, handle_list_count(s)) << s;
  }
  EXPECT_EQ(5u, released().size());
  EXPECT_EQ(base_in_use_, handles_in_use());
}

TEST_F(HandlesTest, MarkedDeadAfterALoadTheyNameNothingAndReleaseNothing) {
  LocalRoots r(1);
  uint32_t h = handle_new(&a_, record_release);
  r.set(0, handle_pocket_new(HANDLE_PROCESSOR, h));
  handles_mark_dead();
  EXPECT_EQ(0u, handle_pocket_number(r.get(0)));
  EXPECT_FALSE(handle_pocket_usable(r.get(0)));
  r.set(0, 0);
  EXPECT_TRUE(released().empty());  // the object is someone else's now
  EXPECT_EQ(1u, handle_users(h));
  handle_detach(h);
  EXPECT_EQ(1u, released().size());
}

TEST_F(HandlesTest, ClearingTheWorkspaceLetsItsObjectsGo) {
  Ref p = handle_pocket_new(HANDLE_DATA, handle_new(&a_, record_release));
  sysw(SW_SCRATCH2) = p;  // held by the workspace only
  ws_clear();
  ASSERT_EQ(1u, released().size());
  EXPECT_EQ(base_in_use_, handles_in_use());
  EXPECT_EQ(0u, handle_list_count(HANDLE_DATA));
}

}  // namespace
}  // namespace tv::test
