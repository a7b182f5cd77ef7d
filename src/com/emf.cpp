// The enhanced metafile of a control's picture (emf.h).
#include "com/emf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/utf16.h"
#include "platform/utf8.h"

namespace tv::com {

namespace {

using gui::draw::Shape;

// Stock objects, and the handles of the objects each shape makes.
constexpr uint32_t kNullBrush = 0x80000005, kNullPen = 0x80000008;
// Handle 0 belongs to the metafile itself, so the objects start at 1 and kHandles counts four
// slots. Shapes reuse the same numbers, so each must delete its objects before the next makes its
// own.
constexpr uint32_t kPen = 1, kBrush = 2, kFont = 3, kHandles = 4;
constexpr uint32_t kSolidBrush = 0, kHatchedBrush = 2, kTransparent = 1, kSourceCopy = 0x00CC0020;
constexpr uint32_t kAlignLeft = 0, kAlignRight = 2, kAlignCentre = 6, kAlignBottom = 8, kAlignBaseline = 24;
constexpr double kScreenDpi = 96, kMmPerInch = 25.4;

// Builds the metafile as little-endian bytes. A record is opened by begin, filled by the number
// writers and closed by end; start remembers only one open record, so records cannot be nested.
struct EmfWriter {
  std::vector<uint8_t> out;
  uint32_t records = 0;
  size_t start = 0;

  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void u16(uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  void f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    u32(v);
  }
  void rect(int32_t l, int32_t t, int32_t r, int32_t b) { i32(l), i32(t), i32(r), i32(b); }
  void begin(uint32_t type) {
    start = out.size();
    u32(type);
    u32(0);  // the size, once the record is whole
  }
  void end() {
    while ((out.size() - start) % 4) out.push_back(0);
    // Records must be a multiple of four bytes long, so the size is taken after the padding and
    // written over the placeholder that follows the type. A text record of three characters has 76
    // + 6 = 82 bytes and becomes 84.
    uint32_t n = static_cast<uint32_t>(out.size() - start);
    std::memcpy(out.data() + start + 4, &n, 4);
    ++records;
  }
  void record(uint32_t type, std::initializer_list<uint32_t> words) {
    begin(type);
    for (uint32_t w : words) u32(w);
    end();
  }
};

int32_t px(double v) { return static_cast<int32_t>(std::lround(v)); }
// Shapes hold red in the high byte and metafiles in the low one, so the two ends are swapped:
// 0xFF8000 becomes 0x0080FF.
uint32_t colorref(uint32_t rgb) { return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16; }

// The shape's pen and brush made and chosen (deleted by done()); which of
// the two were made.
constexpr int kMadePen = 1, kMadeBrush = 2;
// A pen and a brush are selected in every case, the null ones if need be, so nothing chosen for an
// earlier shape carries over. The result must be handed to done after drawing.
int tools(EmfWriter& w, const Shape& s, bool filled) {
  int made = 0;
  if (s.pen && s.pen_style != 5) {
    made |= kMadePen;
    w.record(EMR_CREATEPEN_, {kPen, static_cast<uint32_t>(s.pen_style), static_cast<uint32_t>(std::max(0, px(s.pen_w))),
                              0, colorref(s.pen_col)});
    w.record(EMR_SELECTOBJECT_, {kPen});
  } else {
    w.record(EMR_SELECTOBJECT_, {kNullPen});
  }
  if (filled && s.fill != gui::draw::FILL_NONE) {
    // A positive fill is a hatch, numbered from 1 in shapes and from 0 in the record, hence the
    // minus one below.
    bool hatch = s.fill > 0;
    made |= kMadeBrush;
    w.record(EMR_CREATEBRUSHINDIRECT_, {kBrush, hatch ? kHatchedBrush : kSolidBrush, colorref(s.fill_col),
                                        hatch ? static_cast<uint32_t>(s.fill - 1) : 0});
    w.record(EMR_SELECTOBJECT_, {kBrush});
  } else {
    w.record(EMR_SELECTOBJECT_, {kNullBrush});
  }
  return made;
}
void done(EmfWriter& w, int made) {
  // The stock objects chosen again before the shape's own are deleted.
  w.record(EMR_SELECTOBJECT_, {kNullPen});
  w.record(EMR_SELECTOBJECT_, {kNullBrush});
  if (made & kMadePen) w.record(EMR_DELETEOBJECT_, {kPen});
  if (made & kMadeBrush) w.record(EMR_DELETEOBJECT_, {kBrush});
}

// Leaves the record open, so the caller adds any further fields and must call end. Right and
// bottom are rounded from the sums, not from the size, so shapes that touch still share an edge
// after rounding.
void box(EmfWriter& w, uint32_t type, double x, double y, double bw, double bh) {
  w.begin(type);
  w.rect(px(x), px(y), px(x + bw), px(y + bh));
}

// A path of points: a polygon or a line.
void path(EmfWriter& w, const std::vector<double>& pts, bool closed) {
  size_t n = pts.size() / 2;
  if (n < 2) return;
  // The bounds come from the rounded points, so they agree with the coordinates written below.
  int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
  for (size_t i = 0; i < n; ++i) {
    l = std::min(l, px(pts[2 * i])), r = std::max(r, px(pts[2 * i]));
    t = std::min(t, px(pts[2 * i + 1])), b = std::max(b, px(pts[2 * i + 1]));
  }
  w.begin(closed ? EMR_POLYGON_ : EMR_POLYLINE_);
  w.rect(l, t, r, b);
  w.u32(static_cast<uint32_t>(n));
  for (size_t i = 0; i < 2 * n; ++i) w.i32(px(pts[i]));
  w.end();
}

void ellipse(EmfWriter& w, const Shape& s) {
  if (!s.arc) {
    box(w, EMR_ELLIPSE_, s.x, s.y, s.w, s.h);
    return w.end();
  }
  // The arc's ends on the ellipse, counter-clockwise from three o'clock.
  double cx = s.x + s.w / 2, cy = s.y + s.h / 2, rx = s.w / 2, ry = s.h / 2;
  box(w, s.arcmode == 0 ? EMR_ARC_ : s.arcmode == 1 ? EMR_CHORD_ : EMR_PIE_, s.x, s.y, s.w, s.h);
  // The sine is subtracted because y grows downwards. In a box 100 by 50 at the origin, angle 0
  // gives (100, 25) and a quarter turn gives (50, 0), the top.
  w.i32(px(cx + rx * std::cos(s.start))), w.i32(px(cy - ry * std::sin(s.start)));
  w.i32(px(cx + rx * std::cos(s.end))), w.i32(px(cy - ry * std::sin(s.end)));
  w.end();
}

// A three-dimensional edge: its light and dark sides, line by line inward.
void edge(EmfWriter& w, const Shape& s) {
  bool raised = s.marker == 1 || s.marker == 4 || s.marker == 5;
  int depth = std::max(1, px(s.marker_size));
  for (int pass = 0; pass < 2; ++pass) {
    Shape side = s;
    side.pen_w = 1;
    side.pen_style = 0;
    // The first pass draws the left and top sides, the second the right and bottom. A raised edge
    // has pen_col at the left and top and fill_col opposite; otherwise the two colours change
    // places.
    side.pen_col = (pass == 0) == raised ? s.pen_col : s.fill_col;
    int made = tools(w, side, false);
    for (int d = 0; d < depth; ++d) {
      // The extra 1 keeps the last line inside the shape: a width of 10 at x = 0 ends at 9, then
      // at 8 for the next line inward.
      double l = s.x + d, t = s.y + d, r = s.x + s.w - 1 - d, b = s.y + s.h - 1 - d;
      if (pass == 0)
        path(w, {l, b, l, t, r, t}, false);
      else
        path(w, {r, t, r, b, l, b}, false);
    }
    done(w, made);
  }
}

void text(EmfWriter& w, const Shape& s) {
  const gui::draw::Font& f = s.font;
  w.begin(EMR_EXTCREATEFONTINDIRECTW_);
  w.u32(kFont);
  // A negative height asks for the character height itself; a positive one would mean the cell,
  // with its internal leading.
  w.i32(-px(f.px));
  w.i32(0);
  // The angle goes from radians to tenths of a degree, so π/2 gives 900. It is written twice, for
  // the line of text and for its characters.
  int32_t tenths = px(f.rotate * 1800 / M_PI);
  w.i32(tenths), w.i32(tenths);
  w.i32(f.weight);
  w.out.push_back(f.italic), w.out.push_back(f.underline), w.out.push_back(0), w.out.push_back(1);
  w.out.insert(w.out.end(), {0, 0, 0, 0});
  std::u16string face = utf16_of(utf8_decode(f.family.c_str()));
  // The face name is a fixed field of 32 units: longer names are cut at 31, shorter ones filled
  // with zeros, and the closing zero follows the loop.
  face.resize(31);
  for (char16_t c : face) w.u16(c);
  w.u16(0);
  w.end();
  w.record(EMR_SELECTOBJECT_, {kFont});
  w.record(EMR_SETTEXTCOLOR_, {colorref(s.pen_col)});
  uint32_t align = (s.halign == 1 ? kAlignCentre : s.halign == 2 ? kAlignRight : kAlignLeft) |
                   (s.valign == 2 ? kAlignBottom : s.valign == 3 ? kAlignBaseline : 0);
  w.record(22 /* EMR_SETTEXTALIGN */, {align});
  // One record a line, each a line's height below the one before.
  size_t at = 0;
  // The comparison includes the end of the text, so an empty text or one ending in a newline still
  // writes an empty last line. After the last line, at is one past the size and the loop stops.
  for (int line = 0; at <= s.text.size(); ++line) {
    size_t nl = s.text.find('\n', at);
    if (nl == std::string::npos) nl = s.text.size();
    std::u16string t = utf16_of(utf8_decode(s.text.substr(at, nl - at).c_str()));
    at = nl + 1;
    // Middle alignment has no flag here, so the lines are moved up by half the font height: at y =
    // 100 with a 16-pixel font they start at 92, then 108.
    double y = s.y + line * f.px - (s.valign == 1 ? f.px / 2 : 0);
    w.begin(EMR_EXTTEXTOUTW_);
    w.rect(-1, -1, -1, -1);  // bounds not worked out
    w.u32(1);                // compatible graphics mode
    w.f32(0), w.f32(0);
    w.i32(px(s.x)), w.i32(px(y));
    w.u32(static_cast<uint32_t>(t.size()));
    // Counted from the start of the record, so it must change if a field is added before the text.
    w.u32(76);  // the text follows the fixed part
    w.u32(0);
    w.rect(0, 0, 0, 0);
    w.u32(0);  // no spacing given
    for (char16_t c : t) w.u16(c);
    w.end();
  }
  w.record(EMR_SELECTOBJECT_, {0x8000000D /* SYSTEM_FONT */});
  w.record(EMR_DELETEOBJECT_, {kFont});
}

void image(EmfWriter& w, const Shape& s) {
  const gui::draw::Pixels* p = s.image;
  // The pixel count must match the dimensions, because the record states both and a player reads
  // as many pixels as the dimensions call for.
  if (!p || p->w <= 0 || p->h <= 0 || p->px.size() != static_cast<size_t>(p->w) * p->h) return;
  uint32_t bits = static_cast<uint32_t>(p->px.size() * 4);
  box(w, EMR_STRETCHDIBITS_, s.x, s.y, s.w - 1, s.h - 1);
  w.i32(px(s.x)), w.i32(px(s.y));
  w.i32(0), w.i32(0), w.i32(p->w), w.i32(p->h);
  // Offsets and lengths within the record: the 40-byte bitmap header comes after the 80 bytes of
  // fixed fields, and the pixels after it, at 120.
  w.u32(80), w.u32(40), w.u32(120), w.u32(bits);
  w.u32(0);  // the colours are the pixels'
  w.u32(kSourceCopy);
  w.i32(px(s.w)), w.i32(px(s.h));
  // A top-down 32-bit bitmap.
  w.u32(40), w.i32(p->w), w.i32(-p->h), w.u16(1), w.u16(32), w.u32(0), w.u32(bits);
  w.u32(0), w.u32(0), w.u32(0), w.u32(0);
  // The top byte is cleared. No colour swap is needed, since bitmap pixels have blue in the lowest
  // byte, unlike the colours of pens and brushes.
  for (uint32_t c : p->px) w.u32(c & 0xFFFFFF);
  w.end();
}

}  // namespace

// Writes the header, the ground as a first rectangle, the shapes in their order so that later ones
// cover earlier ones, and the closing record. The totals in the header are filled in last.
std::vector<uint8_t> emf_of_shapes(const std::vector<Shape>& shapes, int w, int h, uint32_t ground) {
  EmfWriter o;
  w = std::max(w, 1), h = std::max(h, 1);
  // Sizes in millimetres assume 96 pixels to the inch, so 96 pixels give 25. The minimum of 1
  // keeps a tiny picture from stating a size of zero.
  int32_t mm_w = std::max(1, px(w * kMmPerInch / kScreenDpi)), mm_h = std::max(1, px(h * kMmPerInch / kScreenDpi));
  o.begin(EMR_HEADER_);
  o.rect(0, 0, w - 1, h - 1);
  // The frame is in hundredths of a millimetre, 2540 to the inch, and like the bounds above it
  // ends on the last pixel.
  o.rect(0, 0, px((w - 1) * 2540 / kScreenDpi), px((h - 1) * 2540 / kScreenDpi));
  o.u32(kEmfSignature);
  o.u32(0x10000);
  o.u32(0), o.u32(0);  // bytes and records, once known
  o.u16(kHandles), o.u16(0);
  o.u32(0), o.u32(0), o.u32(0);  // no description, no palette
  o.i32(w), o.i32(h), o.i32(mm_w), o.i32(mm_h);
  o.end();
  // Leaves the gaps in text and hatching unpainted, so that what was drawn before shows through.
  o.record(EMR_SETBKMODE_, {kTransparent});
  Shape back;
  back.kind = gui::draw::SK_RECT;
  back.pen = false;
  back.fill = gui::draw::FILL_SOLID;
  back.fill_col = ground;
  back.w = w, back.h = h;
  for (size_t i = 0; i <= shapes.size(); ++i) {
    const Shape& s = i == 0 ? back : shapes[i - 1];
    int made = 0;
    switch (s.kind) {
      case gui::draw::SK_RECT:
        made = tools(o, s, true);
        if (s.rx > 0 || s.ry > 0) {
          box(o, EMR_ROUNDRECT_, s.x, s.y, s.w, s.h);
          // The record wants the full width and height of the corner ellipse, so the radii are
          // doubled.
          o.i32(px(2 * s.rx)), o.i32(px(2 * s.ry));
        } else {
          box(o, EMR_RECTANGLE_, s.x, s.y, s.w, s.h);
        }
        o.end();
        done(o, made);
        break;
      case gui::draw::SK_ELLIPSE:
        made = tools(o, s, s.arcmode != 0);
        ellipse(o, s);
        done(o, made);
        break;
      case gui::draw::SK_POLY:
        made = tools(o, s, s.closed);
        path(o, s.pts, s.closed);
        done(o, made);
        break;
      case gui::draw::SK_MARKER:
        // Each marker as a round dot of its size.
        made = tools(o, s, true);
        for (size_t k = 0; k + 1 < s.pts.size(); k += 2) {
          double r = s.marker_size / 2;
          box(o, EMR_ELLIPSE_, s.pts[k] - r, s.pts[k + 1] - r, 2 * r, 2 * r);
          o.end();
        }
        done(o, made);
        break;
      case gui::draw::SK_EDGE: edge(o, s); break;
      case gui::draw::SK_TEXT: text(o, s); break;
      case gui::draw::SK_IMAGE: image(o, s); break;
      default: break;
    }
  }
  // No palette entries, the offset where they would be, and the record's own size of 20 bytes
  // repeated at its end.
  o.record(EMR_EOF_, {0, 16, 20});
  uint32_t bytes = static_cast<uint32_t>(o.out.size()), records = o.records;
  // The header is the first record, so its fields are at fixed places: total bytes at 48, record
  // count at 52. Both were read after the closing record, which they must include.
  std::memcpy(o.out.data() + 48, &bytes, 4);
  std::memcpy(o.out.data() + 52, &records, 4);
  return std::move(o.out);
}

}  // namespace tv::com
