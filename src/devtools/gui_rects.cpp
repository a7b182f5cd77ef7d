/*
 * Converts window rectangles between position with size and the edge coordinates kept as settings
 * text.
 */
#include "devtools/gui_rects.h"

#include <cstdio>
#include <string>

#include "base/config.h"

namespace tv {

bool window_rect_setting(const char* name, int* x, int* y, int* w, int* h) {
  std::string key = std::string("WindowRects\\") + name;
  const char* v = settings_value(key.c_str());
  int l, t, r, b;
  char end;
  // The extra %c catches trailing text: "1,2,3,4x" converts five items, not four, and is refused.
  if (!v || std::sscanf(v, "%d,%d,%d,%d%c", &l, &t, &r, &b, &end) != 4 || r <= l || b <= t) return false;
  *x = l, *y = t, *w = r - l, *h = b - t;
  return true;
}

void window_rect_store(const char* name, int x, int y, int w, int h) {
  // Position 100,100 with size 700 by 400 is written as "100,100,800,500".
  settings_write(std::string("WindowRects\\") + name,
                 std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(x + w) + "," + std::to_string(y + h));
}

}  // namespace tv
