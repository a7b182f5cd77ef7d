// The window table: positions, the chain, moving the keyboard along it,
// removal and the limit.
#include <vector>

#include "editor/wintable.h"

namespace tv::test {
namespace {

using namespace tv::editor;

// Numbers at positions 0, 1, ...
std::vector<int> positions(const WindowTable& t) {
  std::vector<int> out;
  for (int i = 0; i < t.count(); ++i) out.push_back(t.at(i).number);
  return out;
}

TEST(WindowTable, NewestAtPositionOneChainInOpeningOrder) {
  WindowTable t;
  int x = t.add(WINDOW_EDIT), y = t.add(WINDOW_EDIT), z = t.add(WINDOW_TRACE);
  EXPECT_EQ(positions(t), (std::vector<int>{0, z, y, x}));
  EXPECT_EQ(t.chain(), (std::vector<int>{0, x, y, z}));
  EXPECT_EQ(t.count_kind(WINDOW_EDIT), 2);
  // From the session: TB goes to the newest (Z), BT to the oldest (X).
  EXPECT_EQ(t.at(t.chain_neighbour(IC_TB_KEY, 0)).number, z);
  EXPECT_EQ(t.at(t.chain_neighbour(IC_BT_KEY, 0)).number, x);
  EXPECT_EQ(t.chain_neighbour(-4, 0), 0);
}

TEST(WindowTable, RemovingKeepsTheChainAndMovesTheKeyboard) {
  WindowTable t;
  int x = t.add(WINDOW_EDIT), y = t.add(WINDOW_EDIT), z = t.add(WINDOW_EDIT);
  t.set_current(t.index_of(y));
  t.remove(t.index_of(y), IC_TB_KEY);  // the keyboard goes to the one before
  EXPECT_EQ(t.chain(), (std::vector<int>{0, x, z}));
  EXPECT_EQ(t.current_number(), x);
  t.set_current(t.index_of(z));
  t.remove(t.index_of(x), IC_BT_KEY);  // not current: the current stays
  EXPECT_EQ(t.current_number(), z);
  t.remove(t.index_of(z), IC_BT_KEY);  // the chain after z is the session
  EXPECT_EQ(t.current_number(), 0);
  EXPECT_EQ(t.chain(), (std::vector<int>{0}));
  t.remove(0, IC_TB_KEY);  // the session window stays
  EXPECT_EQ(t.count(), 1);
  // A freed number is used again, the lowest first.
  EXPECT_EQ(t.add(WINDOW_EDIT), 1);
}

TEST(WindowTable, TheWindowAfterTheLastIsRefused) {
  WindowTable t;
  for (int i = 1; i < WindowTable::kMaxWindows; ++i) ASSERT_EQ(t.add(WINDOW_EDIT), i);
  EXPECT_EQ(t.add(WINDOW_EDIT), -1);
  EXPECT_EQ(t.count(), WindowTable::kMaxWindows);
  EXPECT_EQ(t.chain().size(), static_cast<size_t>(WindowTable::kMaxWindows));
  WindowTable u;
  u.add(WINDOW_EDIT, 7);
  EXPECT_EQ(u.add(WINDOW_EDIT, 7), -1);  // a number in use
}

}  // namespace
}  // namespace tv::test
