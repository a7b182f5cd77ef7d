// Workspace images loaded where the main arena was not: every reference
// moves by one delta, the constant tree keeps its order, handles die.
#include <string>

#include "support/ws_fixture.h"
#include "ws/constants.h"
#include "ws/handles.h"
#include "ws/image.h"

namespace tv::test {
namespace {

int g_native = 0;
int g_native_released = 0;
void native_release(void*) { ++g_native_released; }

Ref chars(const std::string& s) {
  Ref p = pocket_alloc(ET_CHAR8, 1, static_cast<uint32_t>(s.size()));
  std::memcpy(pocket_data_as<char>(p), s.data(), s.size());
  return p;
}

// A nested vector of character vectors, each item a pocket of its own.
Ref strings(std::initializer_list<const char*> items) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(items.size())));
  uint32_t i = 0;
  for (const char* s : items) {
    Ref c = chars(s);
    pocket_data_as<uint32_t>(r.get(0))[i++] = c;
  }
  return r.take(0);
}

std::string text(Ref p) { return std::string(pocket_data_as<char>(p), pocket_count(p)); }

class ImageTest : public WsTest {
 protected:
  void TearDown() override {
    // Back to the usual place for the tests that follow.
    recarve(0);
    ws_clear_init();
    WsTest::TearDown();
  }
  // Carve the main arena again, `spacer` bytes further into the pool than
  // where it always lies (the workspace there is a fresh one).
  static void recarve(uint64_t spacer) {
    arena_detach();
    area_release(ARENA_MAIN, false);
    area_release(7, false);
    if (spacer) {
      ASSERT_NE(0u, area_reserve(7, spacer));
    }
    ws_arena_init();
  }
};

TEST_F(ImageTest, ALoadAtAShiftedBaseMovesEveryReferenceByOneDelta) {
  // Constants whose items lie in pockets of their own: ordered by content,
  // not by where the items lie (the item allocated first sorts last here).
  slot_set(sys_slot(SLOT_WORK0), strings({"zeta", "alpha"}));
  slot_set(sys_slot(SLOT_WORK0 + 1), strings({"alpha", "zeta"}));
  for (uint32_t k : {0u, 1u}) {
    Ref node = pocket_intern(INTERN_CREATE, slot_pocket(sys_slot(SLOT_WORK0 + k)));
    ++W(node, 1);
    slot_set(sys_slot(SLOT_WORK0 + 2 + k), node);
  }
  slot_set(sys_slot(SLOT_WORK0 + 4),
           handle_pocket_new(HANDLE_LIBRARY, handle_new(&g_native, native_release)));
  EXPECT_EQ(0u, ws_find_fixed_reference());
  uint32_t tree = constant_tree_count();

  WsImage img = ws_image_dump();
  // The workspace being replaced lets go of its objects; the image's die.
  g_native_released = 0;
  handles_drop_all();
  EXPECT_EQ(1, g_native_released);
  recarve(6ull << 20);
  ASSERT_NE(img.start, g_arenas[ARENA_MAIN].base);
  ws_image_load(img);
  EXPECT_EQ(static_cast<int64_t>(6ull << 20), static_cast<int64_t>(g_start) - img.start);

  constants_check();
  EXPECT_EQ(tree, constant_tree_count());
  Ref v = slot_pocket(sys_slot(SLOT_WORK0));
  ASSERT_GE(v, g_start);
  EXPECT_EQ("zeta", text(pocket_data_as<uint32_t>(v)[0]));
  EXPECT_EQ("alpha", text(pocket_data_as<uint32_t>(v)[1]));
  // A value built afresh finds its constant: the tree compares contents.
  for (uint32_t k : {0u, 1u}) {
    LocalRoots probe(1);
    probe.set(0, k ? strings({"alpha", "zeta"}) : strings({"zeta", "alpha"}));
    EXPECT_EQ(slot_pocket(sys_slot(SLOT_WORK0 + 2 + k)), pocket_intern(INTERN_FIND, probe.get(0))) << k;
  }
  Ref h = slot_pocket(sys_slot(SLOT_WORK0 + 4));
  EXPECT_EQ(0u, handle_pocket_number(h));
  EXPECT_EQ(h, handle_list(HANDLE_LIBRARY));

  // The loaded workspace works on, with every block moving at every allocation.
  g_debug_flags = 0x20;
  slot_set(sys_slot(SLOT_WORK0 + 5), strings({"more", "alpha"}));
  pocket_intern(INTERN_CREATE, slot_pocket(sys_slot(SLOT_WORK0 + 5)));
  constants_check();
  slots_release(SLOT_WORK0, 7);
  EXPECT_EQ(1, g_native_released);  // the dead handle released nothing
  g_debug_flags = 0;
  EXPECT_EQ(0, ws_check_trapped(1)) << ws_count_mismatches();

  // And back down again: a delta the other way.
  WsImage again = ws_image_dump();
  recarve(0);
  ws_image_load(again);
  EXPECT_EQ(static_cast<int64_t>(6ull << 20), static_cast<int64_t>(again.start) - g_start);
  constants_check();
  EXPECT_EQ(0u, handle_list_count(HANDLE_LIBRARY));
}

TEST_F(ImageTest, AReferenceToTheFixedLowPartIsFound) {
  {
    LocalRoots r(2);
    r.set(0, pocket_alloc(ET_NESTED, 1, 1));
    // A pocket that kept the address of a local root would not survive a move.
    pocket_data_as<uint32_t>(r.get(0))[0] = r.slot(1);
    EXPECT_EQ(pocket_data(r.get(0)), ws_find_fixed_reference());
    pocket_data_as<uint32_t>(r.get(0))[0] = 0;
  }
  EXPECT_EQ(0u, ws_find_fixed_reference());
}

}  // namespace
}  // namespace tv::test
