// The drag handles of a Sizeable object: eight squares around its
// rectangle, and the rectangle a handle dragged by (dx, dy) gives. Shared
// by the store and the toolkit module (nothing here allocates or calls
// out).
#pragma once

namespace tv::gui {

struct HandleRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The edges each handle moves (1 top, 2 left, 4 right, 8 bottom), in the
// order left top, middle top, right top, right middle, right bottom,
// middle bottom, left bottom, left middle.
inline constexpr int kHandleEdges[8] = {3, 1, 5, 4, 12, 8, 10, 2};

// Handle k (0 to 7) of the rectangle r: a size × size square centred on
// its point.
inline HandleRect handle_rect(const HandleRect& r, int k, int size) {
  int e = kHandleEdges[k];
  int cx = e & 2 ? r.x : e & 4 ? r.x + r.w : r.x + r.w / 2;
  int cy = e & 1 ? r.y : e & 8 ? r.y + r.h : r.y + r.h / 2;
  return {cx - size / 2, cy - size / 2, size, size};
}

// The rectangle r with the edges given moved by (dx, dy): top and bottom
// by dy, left and right by dx; ordered again when an edge crossed its
// opposite one.
inline HandleRect handle_resize(const HandleRect& r, int edges, int dx, int dy) {
  int l = r.x, t = r.y, rt = r.x + r.w, b = r.y + r.h;
  if (edges & 1) t += dy;
  if (edges & 2) l += dx;
  if (edges & 4) rt += dx;
  if (edges & 8) b += dy;
  if (rt < l) {
    int s = l;
    l = rt, rt = s;
  }
  if (b < t) {
    int s = t;
    t = b, b = s;
  }
  return {l, t, rt - l, b - t};
}

}  // namespace tv::gui
