// A docked window's caption: its buttons by the flags and a long title cut.
#include <gtest/gtest.h>

#include "gui/backend/dock_caption.h"

namespace tv::gui {
namespace {

TEST(DockCaption, ButtonsByTheFlagsCloseFirst) {
  using V = std::vector<int>;
  struct Case {
    int flags;
    V types;
  } cases[] = {
      // Flags 0x7E: three buttons, close at the end (the right of a top caption, the top of a left one).
      {0x7E, {DOCK_BUTTON_CLOSE, DOCK_BUTTON_MAXIMISE, DOCK_BUTTON_MINIMISE}},
      {0x7F, {DOCK_BUTTON_CLOSE, DOCK_BUTTON_MAXIMISE, DOCK_BUTTON_MINIMISE}},
      {0x30, {DOCK_BUTTON_MAXIMISE, DOCK_BUTTON_MINIMISE}},
      {0x50, {DOCK_BUTTON_CLOSE, DOCK_BUTTON_MINIMISE}},
      {0x40, {DOCK_BUTTON_CLOSE}},
      {0x0E, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.types, dock_caption_buttons(c.flags)) << c.flags;
}

TEST(DockCaption, LongTitlesEndInDotsAndNoneWhenNothingFits) {
  auto width = [](const std::u32string& t) { return static_cast<int>(t.size()) * 7; };  // 7 pixels a character
  struct Case {
    int room;
    std::u32string shown;
  } cases[] = {
      {200, U"Status Window"}, {91, U"Status Window"}, {90, U"Status Wi..."}, {56, U"Statu..."},
      {28, U"S..."},           {27, U""},              {0, U""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, dock_fit_title(U"Status Window", c.room, width)) << c.room;
  EXPECT_EQ(U"", dock_fit_title(U"", 0, width));
}

}  // namespace
}  // namespace tv::gui
