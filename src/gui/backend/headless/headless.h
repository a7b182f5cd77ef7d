// The headless backend: every native object is a record in memory with the
// state a window system would hold (rectangle, visibility, enabling, text,
// items). The screen is 1280 × 1024 pixels at 96 dots per inch unless
// GUI_SCREEN (WxH) and GUI_DPI say otherwise; text is measured as cells of
// 7 × 16 pixels. Tests read the records back and feed input through the
// sink as a window system would.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gui/backend/backend.h"

namespace tv::gui {

struct HeadlessWidget {
  int kind = 0;
  uint32_t parent = 0;
  uint32_t object = 0;
  int x = 0, y = 0, w = 0, h = 0;
  bool visible = true, enabled = true;
  std::u32string text;
  std::vector<std::u32string> items;
};

// The record of a live native number of the headless backend, or nullptr.
const HeadlessWidget* headless_widget(uint32_t native);
// Feed an event as the window system would.
void headless_input(const NativeEvent& e);

}  // namespace tv::gui
