// Where a tip window goes: near the pointer, inside the work area of its
// monitor. Header only: both window systems place tips with it.
#pragma once
#include <algorithm>

namespace tv::gui {

struct TipRect {
  int x, y, w, h;
};

// A tip of text tw × th pixels, a space being sw × sh, for the pointer at
// (px, py), within the work area (ax, ay, aw, ah): it starts a space left
// of the pointer and 16 pixels below it, a space wider on each side than
// its text and a quarter of a line taller. Past the right edge it moves
// left, and then goes above the pointer when there is room (so that it
// never lies under the pointer, which would hide it at once); past the
// bottom it moves up; it never goes past the left or top edge.
inline TipRect tip_rect(int px, int py, int tw, int th, int sw, int sh, int ax, int ay, int aw, int ah) {
  TipRect r{px - sw, py + 16, tw + 2 * sw, th + sh / 4};
  if (r.x + r.w > ax + aw) {
    r.x = ax + aw - r.w;
    if (py - r.h >= ay) r.y = py - r.h;
  }
  if (r.y + r.h > ay + ah) r.y = std::min(ay + ah - r.h, py - r.h);
  r.x = std::max(r.x, ax);
  r.y = std::max(r.y, ay);
  return r;
}

}  // namespace tv::gui
