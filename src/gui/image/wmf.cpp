// Windows metafiles: the shapes a Metafile object records written as WMF
// records (pens, brushes and fonts made, selected and deleted around each
// shape), and WMF records played back into shapes. The placeable header
// (22 bytes: key, box, units per inch, checksum) is written in front when
// the file is saved; a file with one whose units per inch are 0 is refused.
// Every record is checked against the length of the bytes; text is kept as
// UTF-8 in TEXTOUT records.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/image/bytes.h"
#include "gui/image/codecs.h"

namespace tv::gui::image {

namespace {

using draw::Shape;

// Record function numbers shared by the writer and the player. The writer emits lines as
// META_POLYLINE; META_MOVETO and META_LINETO are only played back.
enum Fn : uint16_t {
  META_EOF = 0x0000, META_SETBKCOLOR = 0x0201, META_SETBKMODE = 0x0102, META_SETROP2 = 0x0104,
  META_SETTEXTCOLOR = 0x0209, META_SETTEXTALIGN = 0x012E, META_SELECTOBJECT = 0x012D,
  META_DELETEOBJECT = 0x01F0, META_CREATEPENINDIRECT = 0x02FA, META_CREATEBRUSHINDIRECT = 0x02FC,
  META_CREATEFONTINDIRECT = 0x02FB, META_POLYLINE = 0x0325, META_POLYGON = 0x0324, META_RECTANGLE = 0x041B,
  META_ROUNDRECT = 0x061C, META_ELLIPSE = 0x0418, META_ARC = 0x0817, META_PIE = 0x081A, META_CHORD = 0x0830,
  META_TEXTOUT = 0x0521, META_SETPIXEL = 0x041F, META_MOVETO = 0x0214, META_LINETO = 0x0213,
};

// Swaps red and blue between the 0xRRGGBB of the shapes and the 0x00BBGGRR of the records:
// 0x112233 becomes 0x332211. The reverse function is the same swap, and both drop the top byte.
uint32_t colorref(uint32_t rgb) { return (rgb >> 16 & 255) | (rgb & 0xFF00) | (rgb & 255) << 16; }
uint32_t from_colorref(uint32_t c) { return (c & 255) << 16 | (c & 0xFF00) | (c >> 16 & 255); }
// Rounds to the nearest whole number and pins it to the 16-bit range, so 40000 becomes 32767 and
// does not wrap to a negative coordinate.
int16_t c16(double v) { return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)); }

// Collects the records as 16-bit words. encode_wmf puts the file header in front afterwards,
// because that needs the final length and the largest record.
struct Writer {
  std::vector<uint16_t> w;
  uint32_t max_record = 0;
  // The size is counted in words and includes its own two words and the function number: a
  // rectangle with 4 parameters is a record of 7 words, or 14 bytes.
  void record(uint16_t fn, const std::vector<uint16_t>& params) {
    uint32_t size = 3 + static_cast<uint32_t>(params.size());
    w.push_back(static_cast<uint16_t>(size));
    w.push_back(static_cast<uint16_t>(size >> 16));
    w.push_back(fn);
    w.insert(w.end(), params.begin(), params.end());
    max_record = std::max(max_record, size);
  }
  static std::vector<uint16_t> cref(uint32_t rgb) {
    uint32_t c = colorref(rgb);
    return {static_cast<uint16_t>(c), static_cast<uint16_t>(c >> 16)};
  }
  void pen(const Shape& s, bool on) {
    // Style 5 is the pen that draws nothing, and decode_wmf turns it back into pen = false. The
    // width is stored as a point, whose second coordinate is the 0.
    std::vector<uint16_t> p{static_cast<uint16_t>(on && s.pen ? s.pen_style : 5), static_cast<uint16_t>(c16(s.pen_w)), 0};
    auto c = cref(s.pen_col);
    p.insert(p.end(), c.begin(), c.end());
    record(META_CREATEPENINDIRECT, p);
  }
  void brush(const Shape& s) {
    // Style 0 is solid, 2 hatched and 1 empty. The hatch number is one less than the shape's fill:
    // a hatched fill of 3 is stored as 2, and the player adds the 1 again.
    uint16_t style = s.fill == draw::FILL_SOLID ? 0 : s.fill > 0 ? 2 : 1;
    std::vector<uint16_t> p{style};
    auto c = cref(s.fill_col);
    p.insert(p.end(), c.begin(), c.end());
    p.push_back(static_cast<uint16_t>(s.fill > 0 ? s.fill - 1 : 0));
    record(META_CREATEBRUSHINDIRECT, p);
  }
  void font(const draw::Font& f) {
    // A negative height asks for the size of the characters rather than of the line cell. The
    // angle goes from radians to tenths of a degree, so π/2 becomes 900, and is given for both the
    // line and its characters.
    std::vector<uint16_t> p{static_cast<uint16_t>(c16(-f.px)), 0, static_cast<uint16_t>(c16(f.rotate * 1800 / M_PI)),
                            static_cast<uint16_t>(c16(f.rotate * 1800 / M_PI)), static_cast<uint16_t>(f.weight),
                            static_cast<uint16_t>((f.italic ? 1 : 0) | (f.underline ? 1 : 0) << 8), 0, 0};
    char face[32] = {0};
    std::strncpy(face, f.family.c_str(), 31);
    for (int i = 0; i < 32; i += 2) p.push_back(static_cast<uint16_t>(static_cast<uint8_t>(face[i]) | static_cast<uint8_t>(face[i + 1]) << 8));
    record(META_CREATEFONTINDIRECT, p);
  }
  // The box is stored backwards, after any words in pre. For x 10, y 20, w 30, h 40 the words are
  // 60, 40, 20, 10: bottom, right, top, left.
  void box(uint16_t fn, double x, double y, double w, double h, std::vector<uint16_t> pre = {}) {
    std::vector<uint16_t> p = std::move(pre);
    for (double v : {y + h, x + w, y, x}) p.push_back(static_cast<uint16_t>(c16(v)));
    record(fn, p);
  }
  void poly(uint16_t fn, const std::vector<double>& pts) {
    // The limit is applied before the count is written, so the count word matches the points that
    // follow. A last x without its y is dropped.
    size_t n = std::min<size_t>(pts.size() / 2, 8000);
    std::vector<uint16_t> p{static_cast<uint16_t>(n)};
    // Points go x first, unlike the y-first order of the box, text and pixel records.
    for (size_t i = 0; i < n; ++i) {
      p.push_back(static_cast<uint16_t>(c16(pts[2 * i])));
      p.push_back(static_cast<uint16_t>(c16(pts[2 * i + 1])));
    }
    record(fn, p);
  }
};

// The strokes of a Marker as poly-lines (shape kind POLY, pen of its colour).
void marker_strokes(const Shape& m, std::vector<Shape>* out) {
  // Half the marker's size, or 1 when no size is set. The factor k brings the diagonals of the
  // star to the same length as its upright strokes: with size 6, hh is 3 and a diagonal ends about
  // 2.12 away on each axis.
  double hh = m.marker_size > 0 ? m.marker_size / 2 : 1, hw = hh, k = 1 / std::sqrt(2.0);
  for (size_t i = 0; i + 1 < m.pts.size(); i += 2) {
    double x = m.pts[i], y = m.pts[i + 1];
    auto line = [&](std::vector<double> p, bool closed = false) {
      Shape s;
      s.kind = draw::SK_POLY;
      s.pen_col = m.pen_col;
      s.rop = m.rop;
      s.pts = std::move(p);
      s.closed = closed;
      out->push_back(std::move(s));
    };
    switch (m.marker) {
      case 1: line({x, y + hh, x, y - hh}); line({x + hw, y, x - hw, y}); break;
      case 2:
        line({x, y + hh, x, y - hh}); line({x + hw, y, x - hw, y});
        line({x + hw * k, y + hh * k, x - hw * k, y - hh * k}); line({x - hw * k, y + hh * k, x + hw * k, y - hh * k});
        break;
      // The outlines repeat their first point because they are sent as open poly-lines, which do
      // not close themselves.
      case 3: line({x - hw, y - hh, x - hw, y + hh, x + hw, y + hh, x + hw, y - hh, x - hw, y - hh}); break;
      case 4: line({x + hw, y + hh, x - hw, y - hh}); line({x - hw, y + hh, x + hw, y - hh}); break;
      case 5: line({x, y + hh, x + hw, y, x, y - hh, x - hw, y, x, y + hh}); break;
      case 6: {
        Shape s;
        s.kind = draw::SK_ELLIPSE;
        s.pen_col = m.pen_col;
        s.x = x - hw;
        s.y = y - hh;
        s.w = 2 * hw;
        s.h = 2 * hh;
        out->push_back(std::move(s));
        break;
      }
      // An unlisted marker becomes a plain dot, marker 0, which encode_wmf writes as one pixel
      // record.
      default: {
        Shape s;
        s.kind = draw::SK_MARKER;
        s.marker = 0;
        s.pen_col = m.pen_col;
        s.pts = {x, y};
        out->push_back(std::move(s));
      }
    }
  }
}

uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t rd32(const uint8_t* p) { return rd16(p) | static_cast<uint32_t>(rd16(p + 2)) << 16; }
using bytes::refuse;

}  // namespace

// Flattens markers into strokes, leaves images out, then writes each shape with its own objects
// and modes. The objects are deleted before the next shape, so numbering starts from 0 again each
// time. An empty list still gives a valid file of the header and the end record.
bool encode_wmf(const std::vector<draw::Shape>& shapes, std::vector<uint8_t>* out) {
  std::vector<Shape> flat;
  for (const Shape& s : shapes) {
    if (s.kind == draw::SK_MARKER && s.marker != 0) marker_strokes(s, &flat);
    else if (s.kind != draw::SK_IMAGE) flat.push_back(s);
  }
  Writer w;
  for (const Shape& s : flat) {
    // 13 is the plain copying mode that playback starts in. Another mode is set before its shape
    // and put back after it, so each shape can rely on 13 being in force.
    if (s.rop != 13) w.record(META_SETROP2, {static_cast<uint16_t>(s.rop)});
    w.record(META_SETBKMODE, {static_cast<uint16_t>(s.back ? 2 : 1)});
    if (s.back) w.record(META_SETBKCOLOR, Writer::cref(s.back_col));
    switch (s.kind) {
      case draw::SK_TEXT: {
        // No other object is alive at this point, so the font takes number 0.
        w.font(s.font);
        w.record(META_SELECTOBJECT, {0});
        w.record(META_SETTEXTCOLOR, Writer::cref(s.pen_col));
        // The bits are 6 for centre, 2 for right, 8 for bottom and 24 for baseline. Centre on the
        // baseline gives 30, which decode_wmf takes apart with the masks 6 and 24.
        uint16_t align = static_cast<uint16_t>((s.halign == 1 ? 6 : s.halign == 2 ? 2 : 0) |
                                               (s.valign == 2 ? 8 : s.valign == 3 ? 24 : 0));
        w.record(META_SETTEXTALIGN, {align});
        // One TEXTOUT a line, the lines one font height apart.
        size_t start = 0;
        int row = 0;
        // The test is ≤ so that empty text, and the empty line after a final newline, still get a
        // record: "ab\n" writes "ab" and then "".
        while (start <= s.text.size()) {
          size_t nl = s.text.find('\n', start);
          std::string line = s.text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
          if (line.size() > 4000) line.resize(4000);
          // The count is in bytes, while the text is padded to whole words: "abc" has count 3 and
          // takes two words. The y and x follow the padding, where the player looks for them after
          // the same rounding up.
          std::vector<uint16_t> p{static_cast<uint16_t>(line.size())};
          for (size_t i = 0; i < line.size(); i += 2)
            p.push_back(static_cast<uint16_t>(static_cast<uint8_t>(line[i]) |
                                              (i + 1 < line.size() ? static_cast<uint8_t>(line[i + 1]) : 0) << 8));
          // The step between lines is rounded up to a whole unit: a font of 16 gives 18.72, so 19,
          // and the third line lies 38 below the first. Played back, each line becomes a text
          // shape of its own.
          p.push_back(static_cast<uint16_t>(c16(s.y + row * std::ceil(s.font.px * 1.17))));
          p.push_back(static_cast<uint16_t>(c16(s.x)));
          w.record(META_TEXTOUT, p);
          if (nl == std::string::npos) break;
          start = nl + 1;
          ++row;
        }
        w.record(META_DELETEOBJECT, {0});
        break;
      }
      case draw::SK_MARKER:
        for (size_t i = 0; i + 1 < s.pts.size(); i += 2) {
          auto c = Writer::cref(s.pen_col);
          // The colour takes the first two words, then y, then x. Only dots get here, since the
          // other markers were turned into strokes above.
          w.record(META_SETPIXEL, {c[0], c[1], static_cast<uint16_t>(c16(s.pts[i + 1])), static_cast<uint16_t>(c16(s.pts[i]))});
        }
        break;
      default: {
        // Objects get no number in their records; a new one takes the lowest free place. Pen
        // before brush is thus what makes them 0 and 1 in the select and delete records below.
        w.pen(s, true);
        w.brush(s);
        w.record(META_SELECTOBJECT, {0});
        w.record(META_SELECTOBJECT, {1});
        if (s.kind == draw::SK_POLY) {
          w.poly(s.closed ? META_POLYGON : META_POLYLINE, s.pts);
        } else if (s.kind == draw::SK_RECT) {
          // Both radii must be positive; otherwise the plain rectangle record is used.
          if (s.rx > 0 && s.ry > 0) w.box(META_ROUNDRECT, s.x, s.y, s.w, s.h, {static_cast<uint16_t>(c16(s.ry)), static_cast<uint16_t>(c16(s.rx))});
          else w.box(META_RECTANGLE, s.x, s.y, s.w, s.h);
        } else if (s.kind == draw::SK_ELLIPSE) {
          if (!s.arc) {
            w.box(META_ELLIPSE, s.x, s.y, s.w, s.h);
          } else {
            double cx = s.x + s.w / 2, cy = s.y + s.h / 2;
            // The end point comes before the start point, each y first, and the sine is subtracted
            // because y grows downwards. A 100 × 100 box at the origin with start 0 and end π/2
            // gives 0, 50, 50, 100: the top of the circle, then its right side.
            std::vector<uint16_t> pre{static_cast<uint16_t>(c16(cy - s.h / 2 * std::sin(s.end))),
                                      static_cast<uint16_t>(c16(cx + s.w / 2 * std::cos(s.end))),
                                      static_cast<uint16_t>(c16(cy - s.h / 2 * std::sin(s.start))),
                                      static_cast<uint16_t>(c16(cx + s.w / 2 * std::cos(s.start)))};
            w.box(s.arcmode == 0 ? META_ARC : s.arcmode == 1 ? META_CHORD : META_PIE, s.x, s.y, s.w, s.h, pre);
          }
        }
        // Frees both numbers, so that the next shape's objects are 0 and 1 again.
        w.record(META_DELETEOBJECT, {0});
        w.record(META_DELETEOBJECT, {1});
      }
    }
    if (s.rop != 13) w.record(META_SETROP2, {13});
  }
  w.record(META_EOF, {});
  // The header: memory metafile, 9 words, version 3.
  std::vector<uint16_t> h{1, 9, 0x0300, 0, 0, 2, 0, 0, 0};
  // Counted in words with the 9 of the header, and taken after the end record is in. For an empty
  // list that is 9 + 3 = 12 words, and the largest record is 3.
  uint32_t total = 9 + static_cast<uint32_t>(w.w.size());
  h[3] = static_cast<uint16_t>(total);
  h[4] = static_cast<uint16_t>(total >> 16);
  h[6] = static_cast<uint16_t>(w.max_record);
  h[7] = static_cast<uint16_t>(w.max_record >> 16);
  out->clear();
  // Written byte by byte, low byte first, so the result does not depend on the byte order of the
  // machine.
  for (uint16_t v : h) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
  }
  for (uint16_t v : w.w) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
  }
  return true;
}

std::vector<uint8_t> placeable_header(int himetric_w, int himetric_h) {
  // Sizes come in hundredths of a millimetre, 2540 to the inch, and go out at 575 units to the
  // inch: 10000 becomes 2263, and reads back as 9996 because both divisions drop the fraction. The
  // product is taken in 64 bits so that it cannot overflow an int.
  uint16_t words[11] = {0xCDD7, 0x9AC6, 0, 0, 0, static_cast<uint16_t>(static_cast<int64_t>(himetric_w) * 575 / 2540),
                        static_cast<uint16_t>(static_cast<int64_t>(himetric_h) * 575 / 2540), 575, 0, 0, 0};
  uint16_t sum = 0;
  // The checksum is the XOR of the ten words before it, so it has to be computed last.
  for (int i = 0; i < 10; ++i) sum ^= words[i];
  words[10] = sum;
  std::vector<uint8_t> out;
  for (uint16_t v : words) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

// Walks the records once, keeping the selected pen, brush and font, the colours and the modes, and
// copies that state into each shape it adds. A refusal in mid-file leaves the shapes read so far
// in out, so the contents count only when it returns true.
bool decode_wmf(const uint8_t* b, size_t n, Metafile* out, std::string* why) {
  out->shapes.clear();
  // The size for a file without a placeable header: 10000 hundredths of a millimetre, or 100 mm
  // each way.
  out->himetric_w = out->himetric_h = 10000;
  size_t at = 0;
  if (n >= 22 && rd32(b) == 0x9AC6CDD7) {
    // The corners are signed, so a box may start left of or above the origin. Its size is the
    // absolute difference, which also takes a mirrored box.
    int16_t l = static_cast<int16_t>(rd16(b + 6)), t = static_cast<int16_t>(rd16(b + 8));
    int16_t r = static_cast<int16_t>(rd16(b + 10)), btm = static_cast<int16_t>(rd16(b + 12));
    uint16_t upi = rd16(b + 14);
    if (upi == 0) return refuse(why, "a placeable header of 0 units per inch");
    out->himetric_w = static_cast<int>(std::abs((r - l) * 2540 / upi));
    out->himetric_h = static_cast<int>(std::abs((btm - t) * 2540 / upi));
    at = 22;
  }
  // The subtraction cannot wrap: at is 22 only when the file has at least 22 bytes, and 0
  // otherwise.
  if (n - at < 18) return refuse(why, "not a metafile");
  uint16_t type = rd16(b + at), hsize = rd16(b + at + 2);
  if ((type != 1 && type != 2) || hsize < 9) return refuse(why, "not a metafile");
  // The header gives its own length in words, so one longer than 9 words is stepped over whole.
  size_t p = at + 2u * hsize;
  if (p > n) return refuse(why, "metafile header past the end");
  // Keeps the metafile without its placeable header, from the standard header to the end of the
  // bytes.
  out->body.assign(b + at, b + n);
  // Playback state.
  struct Obj {
    int kind = 0;  // 1 pen, 2 brush, 3 font
    Shape s;
  };
  // The position in this list is the object number that the records use, so entries are marked
  // free and reused but not removed.
  std::vector<Obj> objs;
  // The state before a record changes it: a white solid brush, black text, and an opaque white
  // background.
  Shape pen, brush;
  brush.fill = draw::FILL_SOLID;
  brush.fill_col = 0xFFFFFF;
  draw::Font font;
  uint32_t text_col = 0, bk_col = 0xFFFFFF;
  bool opaque = true;
  int rop = 13, align = 0;
  double cx = 0, cy = 0;
  // Copies the current pen, brush and modes into the shape, so later selections do not alter what
  // is already drawn. Text and pixels bypass it, as they take their colour from elsewhere.
  auto styled = [&](Shape s) {
    s.pen = pen.pen;
    s.pen_col = pen.pen_col;
    s.pen_w = pen.pen_w;
    s.pen_style = pen.pen_style;
    s.fill = brush.fill;
    s.fill_col = brush.fill_col;
    s.back = opaque;
    s.back_col = bk_col;
    s.rop = rop;
    return s;
  };
  size_t count = 0;
  while (p + 6 <= n) {
    uint32_t size = rd32(b + p);
    uint16_t fn = rd16(b + p + 4);
    // At least 3 words, or p would stop advancing on a size of 0. The remaining bytes are halved
    // rather than the size doubled, so a huge size cannot overflow its way past the test.
    if (size < 3 || size > (n - p) / 2) return refuse(why, "metafile record past the end");
    // Bounds the time and memory that a file of very many tiny records can take.
    if (++count > 1000000 || out->shapes.size() > 200000) return refuse(why, "too many metafile records");
    const uint8_t* a = b + p + 6;
    size_t np = size - 3;  // parameter words
    // A parameter beyond the record reads as 0, so short records need no test of their own unless
    // a missing value matters. The result is signed; colours are cast back to unsigned before
    // joining, or a low word such as 0x80FF would fill the upper half with ones.
    auto w = [&](size_t i) -> int16_t { return i < np ? static_cast<int16_t>(rd16(a + 2 * i)) : 0; };
    // Hands out the lowest free number, the rule encode_wmf counts on. At 1024 live objects it
    // returns null and the create record is ignored. The pointer holds only until the list next
    // grows.
    auto place = [&](int kind) {
      size_t k = 0;
      while (k < objs.size() && objs[k].kind) ++k;
      if (k == objs.size()) {
        if (objs.size() >= 1024) return static_cast<Obj*>(nullptr);
        objs.emplace_back();
      }
      objs[k].kind = kind;
      objs[k].s = Shape{};
      return &objs[k];
    };
    switch (fn) {
      case META_EOF: return true;
      case META_SETBKCOLOR: bk_col = from_colorref(static_cast<uint16_t>(w(0)) | static_cast<uint32_t>(static_cast<uint16_t>(w(1))) << 16); break;
      case META_SETBKMODE: opaque = w(0) == 2; break;
      // A mode outside 1 to 16 falls back to plain copying.
      case META_SETROP2: rop = w(0) >= 1 && w(0) <= 16 ? w(0) : 13; break;
      case META_SETTEXTCOLOR: text_col = from_colorref(static_cast<uint16_t>(w(0)) | static_cast<uint32_t>(static_cast<uint16_t>(w(1))) << 16); break;
      case META_SETTEXTALIGN: align = w(0); break;
      case META_CREATEPENINDIRECT:
        if (Obj* o = place(1)) {
          o->s.pen_style = w(0) >= 0 && w(0) <= 6 ? w(0) : 0;
          o->s.pen = w(0) != 5;
          // A width of 0, used for the thinnest line, becomes 1.
          o->s.pen_w = std::max<int>(1, std::min<int>(w(1), 1000));
          o->s.pen_col = from_colorref(static_cast<uint16_t>(w(3)) | static_cast<uint32_t>(static_cast<uint16_t>(w(4))) << 16);
        }
        break;
      case META_CREATEBRUSHINDIRECT:
        if (Obj* o = place(2)) {
          // The six hatches 0 to 5 become fills 1 to 6. A style that is neither solid nor hatched
          // paints nothing.
          o->s.fill = w(0) == 0 ? draw::FILL_SOLID : w(0) == 2 ? 1 + std::clamp<int>(w(3), 0, 5) : draw::FILL_NONE;
          o->s.fill_col = from_colorref(static_cast<uint16_t>(w(1)) | static_cast<uint32_t>(static_cast<uint16_t>(w(2))) << 16);
        }
        break;
      case META_CREATEFONTINDIRECT:
        if (Obj* o = place(3)) {
          // The height's sign is dropped, and a height of 0 becomes 1.
          o->s.font.px = std::clamp<double>(std::abs(w(0)), 1, 1000);
          o->s.font.rotate = w(2) * M_PI / 1800;
          o->s.font.weight = std::clamp<int>(w(4), 100, 1000);
          o->s.font.italic = (w(5) & 255) != 0;
          o->s.font.underline = (w(5) >> 8 & 255) != 0;
          std::string face;
          // The name ends at its first zero byte or with the record. If nothing was read, the font
          // keeps its default family.
          for (size_t i = 9; i < np && i < 25; ++i) {
            uint16_t v = static_cast<uint16_t>(w(i));
            for (char c : {static_cast<char>(v & 255), static_cast<char>(v >> 8)}) {
              if (!c) goto done;
              face += c;
            }
          }
        done:
          if (!face.empty()) o->s.font.family = face;
        }
        break;
      case META_SELECTOBJECT: {
        size_t k = static_cast<uint16_t>(w(0));
        // Selecting copies the object, so deleting it or reusing its number later leaves the
        // current pen, brush or font as it was. A free or unknown number changes nothing.
        if (k < objs.size()) {
          if (objs[k].kind == 1) pen = objs[k].s;
          else if (objs[k].kind == 2) brush = objs[k].s;
          else if (objs[k].kind == 3) font = objs[k].s.font;
        }
        break;
      }
      case META_DELETEOBJECT: {
        size_t k = static_cast<uint16_t>(w(0));
        if (k < objs.size()) objs[k].kind = 0;
        break;
      }
      case META_MOVETO: cy = w(0); cx = w(1); break;
      case META_LINETO: {
        Shape s = styled(Shape{});
        s.kind = draw::SK_POLY;
        s.pts = {cx, cy, static_cast<double>(w(1)), static_cast<double>(w(0))};
        out->shapes.push_back(s);
        // The current point moves to the end of the line, so a run of these records draws a
        // connected path.
        cy = w(0);
        cx = w(1);
        break;
      }
      case META_POLYLINE: case META_POLYGON: {
        size_t k = static_cast<uint16_t>(w(0));
        // Needed although w() would cover for missing words: without it a false count would add
        // points at 0, 0.
        if (1 + 2 * k > np) return refuse(why, "metafile points past the record");
        Shape s = styled(Shape{});
        s.kind = draw::SK_POLY;
        s.closed = fn == META_POLYGON;
        for (size_t i = 0; i < k; ++i) {
          s.pts.push_back(w(1 + 2 * i));
          s.pts.push_back(w(2 + 2 * i));
        }
        out->shapes.push_back(std::move(s));
        break;
      }
      case META_RECTANGLE: case META_ROUNDRECT: case META_ELLIPSE: case META_ARC: case META_PIE: case META_CHORD: {
        // The number of words ahead of the box: 2 for the corner radii, 4 for the two arc points.
        size_t o = fn == META_ROUNDRECT ? 2 : fn == META_ARC || fn == META_PIE || fn == META_CHORD ? 4 : 0;
        if (np < o + 4) return refuse(why, "metafile record too short");
        Shape s = styled(Shape{});
        double bottom = w(o), right = w(o + 1), top = w(o + 2), left = w(o + 3);
        // The corners may come in either order; the smaller becomes the origin and the size is
        // made positive. The words 60, 40, 20, 10 give x 10, y 20, w 30, h 40.
        s.x = std::min(left, right);
        s.y = std::min(top, bottom);
        s.w = std::fabs(right - left);
        s.h = std::fabs(bottom - top);
        s.kind = fn == META_RECTANGLE || fn == META_ROUNDRECT ? draw::SK_RECT : draw::SK_ELLIPSE;
        if (fn == META_ROUNDRECT) {
          s.ry = std::fabs(static_cast<double>(w(0)));
          s.rx = std::fabs(static_cast<double>(w(1)));
        }
        // An arc in a box without width or height has no angles to find, and this test also keeps
        // the divisions below away from 0.
        if (o == 4 && s.w > 0 && s.h > 0) {
          double mx = s.x + s.w / 2, my = s.y + s.h / 2;
          s.arc = true;
          // Undoes the arc points of encode_wmf: dividing by the half axes turns the ellipse into
          // a circle, and the minus turns y upwards. The point 50, 0 in a 100 × 100 box at the
          // origin gives atan2(1, 0) = π/2.
          s.end = std::atan2(-(w(0) - my) / (s.h / 2), (w(1) - mx) / (s.w / 2));
          s.start = std::atan2(-(w(2) - my) / (s.h / 2), (w(3) - mx) / (s.w / 2));
          // atan2 stays within -π to π, so an arc across the left side can seem to end before it
          // starts: 135° to -135° becomes 135° to 225°. Equal angles become a full turn.
          if (s.end <= s.start) s.end += 2 * M_PI;
          s.arcmode = fn == META_ARC ? 0 : fn == META_CHORD ? 1 : 2;
        }
        out->shapes.push_back(std::move(s));
        break;
      }
      case META_TEXTOUT: {
        size_t len = static_cast<uint16_t>(w(0));
        size_t words = (len + 1) / 2;
        // Covers the count word, the text rounded up to words, and the y and x after it. Text of 3
        // bytes needs 1 + 2 + 2 = 5 words.
        if (1 + words + 2 > np) return refuse(why, "metafile text past the record");
        Shape s;
        s.kind = draw::SK_TEXT;
        s.text.assign(reinterpret_cast<const char*>(a + 2), len);
        s.y = w(1 + words);
        s.x = w(2 + words);
        s.font = font;
        s.pen_col = text_col;
        s.back = opaque;
        s.back_col = bk_col;
        s.rop = rop;
        // Centre is tested first because its bits, 6, contain the 2 that means right; in the same
        // way 24 is tested before 8.
        s.halign = (align & 6) == 6 ? 1 : (align & 6) == 2 ? 2 : 0;
        s.valign = (align & 24) == 24 ? 3 : (align & 8) ? 2 : 0;
        out->shapes.push_back(std::move(s));
        break;
      }
      case META_SETPIXEL: {
        Shape s;
        // A pixel comes back as a marker of kind 0, which encode_wmf would again write as a pixel.
        s.kind = draw::SK_MARKER;
        s.marker = 0;
        s.pen_col = from_colorref(static_cast<uint16_t>(w(0)) | static_cast<uint32_t>(static_cast<uint16_t>(w(1))) << 16);
        s.pts = {static_cast<double>(w(3)), static_cast<double>(w(2))};
        s.rop = rop;
        out->shapes.push_back(std::move(s));
        break;
      }
      default: break;  // records this playback does not draw
    }
    // Steps by the record's stated size, not by the parameters used, so unknown records and extra
    // words are passed over. The size test above keeps p ≤ n.
    p += 2u * size;
  }
  // Reached when fewer than 6 bytes are left and no end record was met; the shapes read up to
  // there are accepted.
  return true;
}

}  // namespace tv::gui::image
