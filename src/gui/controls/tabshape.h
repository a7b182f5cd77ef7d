// Drawn tabs of a TabBar: the outline of a TabBtn and the walk from one tab
// to the next. Header only: the toolkit module draws with it and needs no
// part of the interpreter.
#pragma once
#include <vector>

namespace tv::gui {

// The six corners of a tab on the rectangle l t r b (r and b exclusive),
// drawn k pixels in (0 the outline, 1 the inner line), by the side it is
// attached to its page: 1 top, 2 left, 3 right, 4 bottom. The edge that
// meets the page is left open (the corners reach one pixel past it).
struct TabPoint {
  int x, y;
};
inline void tab_shape(int l, int t, int r, int b, int k, int align, TabPoint out[6]) {
  switch (align) {
    case 1:
      out[0] = {l + k, t - 1}, out[1] = {l + k, b - 2}, out[2] = {l + 2, b - k};
      out[3] = {r - 3, b - k}, out[4] = {r - 1 - k, b - 2}, out[5] = {r - 1 - k, t - 1};
      return;
    case 2:
      out[0] = {l - 1, t + k}, out[1] = {r - 3, t + k}, out[2] = {r - 1 - k, t + 2};
      out[3] = {r - 1 - k, b - 2}, out[4] = {r - 3, b - k}, out[5] = {l - 2, b - k};
      return;
    case 4:
      out[0] = {l + k, b}, out[1] = {l + k, t + 2}, out[2] = {l + 2, t + k};
      out[3] = {r - 3, t + k}, out[4] = {r - 1 - k, t + 2}, out[5] = {r - 1 - k, b};
      return;
    default:
      out[0] = {r, t + k}, out[1] = {l + 2, t + k}, out[2] = {l + k, t + 2};
      out[3] = {l + k, b - 2}, out[4] = {l + 2, b - k}, out[5] = {r, b - k};
      return;
  }
}

// The tab reached from `from` going forward (or back) among tabs in their
// order, wrapping past the ends and passing over those that cannot be
// chosen (hidden or inactive). From a tab that cannot be chosen itself, or
// with no other to go to, it stays where it is.
inline int next_tab(const std::vector<bool>& usable, int from, bool forward) {
  int n = static_cast<int>(usable.size());
  if (from < 0 || from >= n || !usable[static_cast<size_t>(from)]) return from;
  for (int step = 1; step < n; ++step) {
    int k = ((forward ? from + step : from - step) % n + n) % n;
    if (usable[static_cast<size_t>(k)]) return k;
  }
  return from;
}

}  // namespace tv::gui
