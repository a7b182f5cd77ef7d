// Random metafiles read and played back, their shapes turned into the
// drawing-object descriptions the Clipboard's Metafile reads as: every
// item is named c1, c2, … in order, holds a known kind, and a text names
// the font item just before it. A crash or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/image/codecs.h"
#include "gui/wmfdrawing.h"

using namespace tv::gui;

namespace {

std::u32string fz_name(size_t k) {
  std::string s = "c" + std::to_string(k);
  return std::u32string(s.begin(), s.end());
}

bool fz_is_text(const DrawValue& v, const char32_t* t) { return v.kind == DrawValue::TEXT && v.text == t; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  draw::Metafile m;
  std::string why;
  if (!image::decode_wmf(data, n, &m, &why)) return 0;
  std::vector<DrawValue> items = metafile_drawing(m.shapes);
  if (items.size() > 2 * m.shapes.size()) std::abort();
  for (size_t i = 0; i < items.size(); ++i) {
    const DrawValue& it = items[i];
    if (it.kind != DrawValue::LIST || it.items.size() != 2 || !fz_is_text(it.items[0], fz_name(i + 1).c_str()))
      std::abort();
    const DrawValue& d = it.items[1];
    if (d.kind != DrawValue::LIST || d.items.empty() || d.items[0].kind != DrawValue::TEXT) std::abort();
    const std::u32string& kind = d.items[0].text;
    if (kind != U"POLY" && kind != U"ELLIPSE" && kind != U"RECT" && kind != U"TEXT" && kind != U"FONT") std::abort();
    if (kind == U"POLY" && (d.items.size() < 2 || d.items[1].cols != 2 || d.items[1].nums.size() % 2)) std::abort();
    if (kind == U"TEXT") {
      if (i == 0 || !fz_is_text(items[i - 1].items[1].items[0], U"FONT") || d.items.size() < 4 ||
          d.items[3].kind != DrawValue::LIST || !fz_is_text(d.items[3].items[0], U"FONT") ||
          !fz_is_text(d.items[3].items[1], fz_name(i).c_str()))
        std::abort();
    }
    for (const DrawValue& v : d.items)
      for (double x : v.nums)
        if (x != x) std::abort();  // no NaN reaches the workspace
  }
  return 0;
}
