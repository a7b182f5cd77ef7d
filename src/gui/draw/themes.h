// Themed drawing steps: the parts of drawn controls (a Grid's titles and
// scroll bars) that the window system's theme may draw in its own look.
// The interpreter decides whether the themed look is on (controls/themes.h);
// a backend that has a theme draws a step into a picture of ours
// (Backend::draw_themed), one that has none refuses and the control draws
// its flat look instead.
#pragma once

namespace tv::gui::draw {

enum ThemePart : int {
  TH_PROBE = 0,          // asks only whether the backend draws themed steps
  TH_HEADER = 1,         // a title (header) item
  TH_SCROLL_TROUGH = 2,  // a scroll bar's track
  TH_SCROLL_THUMB = 3,   // its thumb
  TH_SCROLL_BUTTON = 4,  // an arrow button at one end, with its arrow
};

// State: the low byte, with the direction of a scroll part above it.
enum ThemeState : int { TS_NORMAL = 1, TS_HOT = 2, TS_PRESSED = 3, TS_DISABLED = 4 };
constexpr int TS_VERTICAL = 0x100;   // a part of an upright scroll bar
constexpr int TS_BACKWARD = 0x200;   // a scroll button: up (upright) or left

}  // namespace tv::gui::draw
