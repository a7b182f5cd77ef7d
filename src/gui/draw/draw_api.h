// The interface of the drawing module tarvok-draw.so (src/gui/draw and
// src/gui/image), opened with dlopen at the first drawing need: the program
// links no graphics library. The GUI objects (src/gui/canvas*.cpp) turn
// graphical objects into shapes in pixels; the module draws them with Cairo
// and Pango into a picture of ours, into a page of a PDF or PostScript
// document, or onto a window's cairo context, and reads and writes image
// files. Both sides are built by the same compiler from this header.
//
// Every drawing is exact: shapes without antialiasing, text with fixed font
// options (grey antialiasing, slight hinting), so a picture drawn headless
// and the same picture on a window have the same pixels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tv::gui::draw {

constexpr uint32_t DRAW_API_VERSION = 2;

// A picture: w × h colours 0xRRGGBB (the top byte unused), top row first.
struct Pixels {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
};

// An indexed picture: w × h colour indices (top row first) into the
// palette (0xRRGGBB), of 1, 4 or 8 bits a pixel.
struct Indexed {
  int w = 0, h = 0, bits = 8;
  std::vector<uint8_t> idx;
  std::vector<uint32_t> palette;
};

// An icon or cursor: the colours (indexed when ix.bits is 1-8), the mask
// (1: transparent; one a pixel, top row first) and a cursor's hot spot.
struct Icon {
  Pixels px;
  Indexed ix;
  std::vector<uint8_t> mask;
  bool cursor = false;
  int hot_x = 0, hot_y = 0;
};

// SK_EDGE: a three-dimensional edge round the box x y w h (right and
// bottom exclusive) in GDI lines (the end point never drawn): `marker` the
// EdgeStyle code (1 Plinth, 2 Recess, 3 Groove, 4 Ridge, 5 Shadow),
// `marker_size` the depth, `arcmode` the direction (1 inward, -1 outward),
// pen_col the light colour and fill_col the shadow colour.
enum ShapeKind : int { SK_POLY = 0, SK_MARKER, SK_ELLIPSE, SK_RECT, SK_TEXT, SK_IMAGE, SK_EDGE };

// Fill styles: FILL_NONE hollow, FILL_SOLID, 1-6 the hatches (horizontal,
// vertical, falling, rising, cross, diagonal cross).
constexpr int FILL_NONE = -1, FILL_SOLID = 0;

struct Font {
  std::string family = "DejaVu Sans";
  double px = 13;            // height in pixels
  int weight = 400;          // 100-900
  bool italic = false, underline = false;
  double rotate = 0;         // radians, counter-clockwise
};

// One element of a graphical object, in pixels of the target.
struct Shape {
  int kind = SK_POLY;
  std::vector<double> pts;   // x y pairs: a Poly's path, a Marker's centres
  bool closed = false;       // a Poly that is closed (and filled by `fill`)
  double x = 0, y = 0, w = 0, h = 0;  // the box of an Ellipse, Rect, Image; a Text's point
  // Ellipse: an arc from start to end (radians, counter-clockwise from
  // three o'clock) when `arc`; arcmode 0 the arc alone, 1 a chord, 2 a sector.
  bool arc = false;
  double start = 0, end = 0;
  int arcmode = 2;
  double rx = 0, ry = 0;     // a Rect's rounded corners
  // The pen: none when !pen.
  bool pen = true;
  uint32_t pen_col = 0;
  double pen_w = 1;
  int pen_style = 0;         // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 none
  int fill = FILL_NONE;
  uint32_t fill_col = 0;
  bool back = false;         // hatch gaps and dash gaps painted with back_col
  uint32_t back_col = 0;
  int rop = 13;              // raster operation 1-16 (13: the pen as it is)
  int marker = 1;            // Marker style 1-7
  double marker_size = 8;
  std::string text;          // Text: lines joined by '\n' (UTF-8)
  Font font;
  int halign = 0, valign = 0;  // 0 left/top, 1 centre, 2 right/bottom (valign 3 base line)
  const Pixels* image = nullptr;  // Image: drawn at x y scaled to w h
};

// A metafile: its records (the WMF bytes after any placeable header) and
// their shapes when played back; its size in HIMETRIC (0.01 mm).
struct Metafile {
  std::vector<Shape> shapes;
  std::vector<uint8_t> body;
  int himetric_w = 10000, himetric_h = 10000;
};

class Module {
 public:
  virtual ~Module() = default;
  virtual uint32_t version() const { return DRAW_API_VERSION; }
  // Draw the shapes in order into the picture.
  virtual void render(Pixels& target, const std::vector<Shape>& shapes) = 0;
  // The same into w × h colours held elsewhere (a workspace array, which
  // nothing may move meanwhile: the module allocates only its own memory).
  virtual void render_raw(uint32_t* px, int w, int h, const std::vector<Shape>& shapes) = 0;
  // Paint a picture at the origin of a cairo context (a window's).
  virtual void blit(void* cairo_context, const Pixels& p) = 0;
  // The picture of an image file's bytes (PNG, JPEG, GIF, BMP, ICO, CUR):
  // false with the reason when the bytes are no picture of these kinds.
  // An indexed file also fills *ix (when given; its bits 0 otherwise).
  virtual bool decode(const uint8_t* bytes, size_t n, Pixels* out, Indexed* ix, std::string* why) = 0;
  // A BMP file of the indexed picture (when ix) or of the colours (24 bits).
  virtual bool encode_bmp(const Pixels* p, const Indexed* ix, std::vector<uint8_t>* out) = 0;
  // Encoders: PNG (every colour), GIF (the colours reduced to 256 first).
  virtual bool encode_png(const Pixels& p, std::vector<uint8_t>* out) = 0;
  virtual bool encode_gif(const Pixels& p, std::vector<uint8_t>* out) = 0;
  // The size of text in a font (lines separated by '\n'): width and height.
  virtual void text_size(const Font& f, const std::string& text, double* w, double* h) = 0;
  // The font families fontconfig knows, sorted.
  virtual std::vector<std::string> families() = 0;
  // Documents: a PDF (or PostScript when ps) of pages w × h points;
  // nullptr with the reason when the file cannot be made.
  virtual void* doc_open(const std::string& path, double w_pt, double h_pt, bool ps, std::string* why) = 0;
  // One page of the document from the shapes (coordinates in points).
  virtual void doc_page(void* doc, const std::vector<Shape>& shapes) = 0;
  // Finish the document (written) or drop it (its file removed).
  virtual void doc_close(void* doc, bool keep) = 0;
  // ICO and CUR files.
  virtual bool decode_icon(const uint8_t* bytes, size_t n, Icon* out, std::string* why) = 0;
  virtual bool encode_icon(const Icon& ic, std::vector<uint8_t>* out) = 0;
  // WMF: the records of shapes (no placeable header); a file's bytes played
  // back (false with the reason for no metafile); the placeable header of a
  // size in HIMETRIC.
  virtual bool encode_wmf(const std::vector<Shape>& shapes, std::vector<uint8_t>* out) = 0;
  virtual bool decode_wmf(const uint8_t* bytes, size_t n, Metafile* out, std::string* why) = 0;
  virtual std::vector<uint8_t> wmf_header(int himetric_w, int himetric_h) = 0;
  // SVG of w × h pixels: the ground colour, then the shapes, recorded and
  // played into the SVG document.
  virtual bool encode_svg(const std::vector<Shape>& shapes, int w, int h, uint32_t ground,
                          std::vector<uint8_t>* out) = 0;
  // The face the font machinery takes for a family name (an unknown one
  // gets the face it falls back to).
  virtual std::string face_chosen(const std::string& family) = 0;
};

// The module's entry: its Module, or nullptr when the version differs.
using ModuleEntry = Module* (*)(uint32_t version);
#define TARVOK_DRAW_ENTRY "tarvok_draw_module_v1"

// The raster operations over a destination d and a pen p (colours of 24
// bits): the 16 modes of DrawMode.
inline uint32_t rop2(int mode, uint32_t d, uint32_t p) {
  uint32_t r;
  switch (mode) {
    case 1: r = 0; break;
    case 2: r = ~(d | p); break;
    case 3: r = d & ~p; break;
    case 4: r = ~p; break;
    case 5: r = p & ~d; break;
    case 6: r = ~d; break;
    case 7: r = d ^ p; break;
    case 8: r = ~(d & p); break;
    case 9: r = d & p; break;
    case 10: r = ~(d ^ p); break;
    case 11: r = d; break;
    case 12: r = d | ~p; break;
    case 14: r = p | ~d; break;
    case 15: r = d | p; break;
    case 16: r = 0xFFFFFF; break;
    default: r = p; break;
  }
  return r & 0xFFFFFF;
}

}  // namespace tv::gui::draw
