// A Locator's shape while the user drags it: the arithmetic both backends
// share (header only: the toolkit module links nothing of the interpreter).
// Points are pixels of the parent's client area.
//
// With no steps the whole shape follows the pointer at its first size;
// with a step along an axis the far corner follows the pointer, snapped to
// the nearest multiple of the step from the start.
#pragma once
#include <cstdint>
#include <cstdlib>

namespace tv::gui {

enum LocatorStyle : int { LOC_POINT = 25, LOC_LINE = 26, LOC_RECT = 27, LOC_ELLIPSE = 28 };

// What a Locator run is given (Backend::track_locator).
struct LocatorSpec {
  uint32_t object = 0;       // the Locator (events are reported for it)
  uint32_t parent = 0;       // the native number of the window it runs over
  int style = LOC_RECT;      // a LocatorStyle; another number tracks but draws nothing
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the first shape
  bool x_unset = true, y_unset = true; // no Posn along that axis: the pointer's
  int step_x = 0, step_y = 0;          // Sizeable: the Step; else 0
  int lstyle = 0;                      // the pen's style
};

// The event a run ends with (NativeEvent of the Locator): Locator (80) with
// the ending code (the button release's message, 514 left, 517 right, 520
// middle, or the key's input code) in the low 16 bits and the shift state
// above, then y0 x0 y1 x1.
constexpr int LOCATOR_EVENT = 80;
constexpr int LOCATOR_LEFT_UP = 514, LOCATOR_RIGHT_UP = 517, LOCATOR_MIDDLE_UP = 520;

struct LocatorTrack {
  LocatorSpec s;
  int ax0 = 0, ay0 = 0, ax1 = 0, ay1 = 0;  // the anchor: the shape at the start
  int mx = 0, my = 0;                      // the last pointer position

  static int snap(int from, int to, int step) {
    if (step <= 0) return to;
    int d = std::abs(to - from);
    d = step * ((d + step / 2) / step);
    return to < from ? from - d : from + d;
  }
  // The run starts with the pointer at (px, py).
  void start(const LocatorSpec& spec, int px, int py) {
    s = spec;
    int w = s.x1 - s.x0, h = s.y1 - s.y0;
    if (s.x_unset) s.x0 = px;
    if (s.y_unset) s.y0 = py;
    s.x1 = s.x0 + w;
    s.y1 = s.y0 + h;
    ax0 = s.x0;
    ay0 = s.y0;
    ax1 = s.x1;
    ay1 = s.y1;
    mx = px;
    my = py;
  }
  // The pointer moved to (px, py).
  void move(int px, int py) {
    int w = ax1 - ax0, h = ay1 - ay0;
    if (s.step_x) {
      s.x1 = snap(s.x0, px, s.step_x);
    } else {
      if (!s.step_y) s.x0 += px - mx;
      s.x1 = s.x0 + w;
    }
    if (s.step_y) {
      s.y1 = snap(s.y0, py, s.step_y);
    } else {
      if (!s.step_x) s.y0 += py - my;
      s.y1 = s.y0 + h;
    }
    if (s.style == LOC_POINT) {
      s.x0 = s.x1;
      s.y0 = s.y1;
    }
    mx = px;
    my = py;
  }
  // Keys that do not end a run: Shift, Control, Alt, Caps Lock, the
  // arrows, Num Lock and Scroll Lock (by virtual key number).
  static bool key_ends(int vk) {
    return !(vk >= 16 && vk <= 18) && vk != 20 && !(vk >= 37 && vk <= 40) && vk != 144 && vk != 145;
  }
};

}  // namespace tv::gui
