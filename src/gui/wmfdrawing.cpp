// Drawing-object descriptions of a metafile's shapes. Pens give ("LSTYLE"
// style) when not solid, then ("FCOL" colour) ("LWIDTH" width); brushes
// that fill ("FSTYLE" 0 solid or the hatch + 1) ("FILLCOL" colour); the
// background colour ("BCOL") comes with a dashed line or a text drawn
// over an opaque background. A text's characters are its bytes read as
// UTF-8, or one character a byte when they are not UTF-8.
#include "gui/wmfdrawing.h"

#include <cmath>

namespace tv::gui {

namespace {

// Texts and lists leave nums, scalar and cols at their defaults, so kind decides which member
// counts.
DrawValue dw_text(const std::u32string& t) {
  DrawValue v;
  v.kind = DrawValue::TEXT;
  v.text = t;
  return v;
}

// With cols 0 the numbers are a vector; the polygon points pass 2, which makes them rows of two.
DrawValue dw_nums(std::vector<double> n, uint32_t cols = 0) {
  DrawValue v;
  v.nums = std::move(n);
  v.cols = cols;
  return v;
}

// A scalar still keeps its number in nums; the flag alone tells it from a vector of one element.
DrawValue dw_scalar(double d) {
  DrawValue v = dw_nums({d});
  v.scalar = true;
  return v;
}

DrawValue dw_list(std::vector<DrawValue> items) {
  DrawValue v;
  v.kind = DrawValue::LIST;
  v.items = std::move(items);
  return v;
}

// Red is taken from bits 16 to 23, green from 8 to 15 and blue from the low byte: 0xFF8000 gives
// 255 128 0.
DrawValue dw_colour(uint32_t rgb) {
  return dw_nums({static_cast<double>(rgb >> 16 & 255), static_cast<double>(rgb >> 8 & 255), static_cast<double>(rgb & 255)});
}

void dw_pair(std::vector<DrawValue>* d, const char32_t* name, DrawValue v) {
  d->push_back(dw_list({dw_text(name), std::move(v)}));
}

void dw_pen(const draw::Shape& s, std::vector<DrawValue>* d) {
  if (!s.pen) return;
  if (s.pen_style != 0) dw_pair(d, U"LSTYLE", dw_scalar(s.pen_style));
  dw_pair(d, U"FCOL", dw_colour(s.pen_col));
  dw_pair(d, U"LWIDTH", dw_scalar(s.pen_w));
}

// Fill codes other than solid go out unchanged as FSTYLE.
void dw_brush(const draw::Shape& s, std::vector<DrawValue>* d) {
  if (s.fill == draw::FILL_NONE) return;
  dw_pair(d, U"FSTYLE", dw_scalar(s.fill == draw::FILL_SOLID ? 0 : s.fill));
  dw_pair(d, U"FILLCOL", dw_colour(s.fill_col));
}

// The bytes as UTF-8 when they are, else one character a byte.
std::u32string dw_chars(const std::string& b) {
  std::u32string out;
  for (size_t i = 0; i < b.size();) {
    auto c = static_cast<unsigned char>(b[i]);
    // The lead byte gives the sequence length, 0 for a byte that cannot start one. C3 A9 has
    // length 2: u starts as 3, and the next byte makes it 3 * 64 + 41 = 233.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t u = n == 1 ? c : n == 2 ? c & 31 : n == 3 ? c & 15 : c & 7;
    // The length is tested before the loop reads the following bytes, so a sequence cut off at the
    // end of the text fails here.
    bool ok = n > 0 && i + n <= b.size();
    for (int k = 1; ok && k < n; ++k) {
      auto x = static_cast<unsigned char>(b[i + k]);
      ok = (x >> 6) == 2;
      u = u << 6 | (x & 63);
    }
    // Surrogates, values above 10FFFF and overlong forms are refused too: C0 80 would give 0,
    // which is below the 80 that two bytes must reach.
    ok = ok && u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF) &&
         (n == 1 || u >= (n == 2 ? 0x80u : n == 3 ? 0x800u : 0x10000u));
    // One bad sequence drops what was decoded so far and the whole text is taken bytewise: C3 A9
    // FF gives three characters, not two. The cast keeps bytes above 127 from turning negative.
    if (!ok) {
      out.clear();
      for (char ch : b) out.push_back(static_cast<unsigned char>(ch));
      return out;
    }
    out.push_back(u);
    i += static_cast<size_t>(n);
  }
  return out;
}

std::u32string dw_name(size_t k) {
  std::string s = "c" + std::to_string(k);
  return std::u32string(s.begin(), s.end());
}

}  // namespace

std::vector<DrawValue> metafile_drawing(const std::vector<draw::Shape>& shapes) {
  std::vector<DrawValue> out;
  for (const draw::Shape& s : shapes) {
    std::vector<DrawValue> d;
    switch (s.kind) {
      case draw::SK_POLY: {
        d.push_back(dw_text(U"POLY"));
        std::vector<double> yx;
        // The points are stored x, y and go out y, x: 10 20 30 40 becomes 20 10 40 30. An odd last
        // number is left out.
        for (size_t i = 0; i + 1 < s.pts.size(); i += 2) yx.insert(yx.end(), {s.pts[i + 1], s.pts[i]});
        d.push_back(dw_nums(std::move(yx), 2));
        // An open line gets no brush pairs, even when the shape has a fill.
        if (s.closed) dw_brush(s, &d);
        dw_pen(s, &d);
        if (s.pen && s.pen_style != 0 && s.back) dw_pair(&d, U"BCOL", dw_colour(s.back_col));
        break;
      }
      case draw::SK_ELLIPSE: case draw::SK_RECT:
        d.push_back(dw_text(s.kind == draw::SK_RECT ? U"RECT" : U"ELLIPSE"));
        d.push_back(dw_nums({s.y, s.x}));
        d.push_back(dw_nums({s.h, s.w}));
        // The corner radii are a third positional value, so they must come before the named pairs;
        // they are given only when both are positive.
        if (s.kind == draw::SK_RECT && s.rx > 0 && s.ry > 0) d.push_back(dw_nums({s.ry, s.rx}));
        if (s.kind == draw::SK_ELLIPSE && s.arc) {
          dw_pair(&d, U"START", dw_scalar(s.start));
          dw_pair(&d, U"END", dw_scalar(s.end));
        }
        dw_brush(s, &d);
        dw_pen(s, &d);
        break;
      case draw::SK_TEXT: {
        // Its font first, under the next name.
        const draw::Font& f = s.font;
        // The name is kept because the text refers to it below. With two items already made, the
        // font is c3 and its text c4.
        std::u32string font = dw_name(out.size() + 1);
        out.push_back(dw_list({dw_text(font), dw_list({dw_text(U"FONT"), dw_text(dw_chars(f.family)),
                                                        dw_scalar(std::round(f.px)), dw_scalar(0),
                                                        dw_scalar(f.italic ? 1 : 0), dw_scalar(f.underline ? 1 : 0),
                                                        dw_scalar(f.weight)})}));
        d.push_back(dw_text(U"TEXT"));
        d.push_back(dw_text(dw_chars(s.text)));
        d.push_back(dw_nums({s.y, s.x}));
        dw_pair(&d, U"FONT", dw_text(font));
        // The text's colour comes from the pen colour, whether or not the shape has a pen.
        dw_pair(&d, U"FCOL", dw_colour(s.pen_col));
        if (s.back) dw_pair(&d, U"BCOL", dw_colour(s.back_col));
        break;
      }
      default:
        // This goes on to the next shape without adding an item, so a skipped shape uses up no
        // number.
        continue;
    }
    // The number is taken from the list's size here, after a text's font has been added, which
    // keeps names in step with positions.
    out.push_back(dw_list({dw_text(dw_name(out.size() + 1)), dw_list(std::move(d))}));
  }
  return out;
}

}  // namespace tv::gui
