// The drawing module's Canvas: shapes drawn with Cairo into our pictures,
// onto a window's context or into the pages of a document, text laid out
// with Pango. Shapes are drawn without antialiasing, text with fixed font
// options, so every target shows the same pixels.
#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "gui/draw/draw_api.h"
#include "gui/image/codecs.h"

namespace tv::gui::draw {

namespace {

// Takes the colour as 0xRRGGBB and ignores the top byte, so the source is opaque: 0xFF8000 becomes
// 1.0, about 0.502 and 0.
void set_colour(cairo_t* cr, uint32_t c) {
  cairo_set_source_rgb(cr, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0);
}

// A cairo surface over a picture's pixels (RGB24: the same layout).
cairo_surface_t* surface_of(const Pixels& p) {
  // The surface borrows the pixels and copies nothing, so the picture must outlive it. The
  // const_cast is there because Cairo takes a mutable pointer; callers here use the surface only
  // as a source. Rows are packed, hence the stride of w * 4 bytes.
  return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(p.px.data())),
                                             CAIRO_FORMAT_RGB24, p.w, p.h, p.w * 4);
}

// The dash pattern of a line style for a width.
void set_dash(cairo_t* cr, int style, double w) {
  // Dash lengths grow with the pen, with one pixel as the smallest unit: style 1 at width 2 gives
  // 12 on and 4 off, at width 0 it gives 6 and 2.
  double u = std::max(w, 1.0);
  switch (style) {
    case 1: { double d[] = {6 * u, 2 * u}; cairo_set_dash(cr, d, 2, 0); break; }
    case 2: { double d[] = {u, u}; cairo_set_dash(cr, d, 2, 0); break; }
    case 3: { double d[] = {6 * u, 2 * u, u, 2 * u}; cairo_set_dash(cr, d, 4, 0); break; }
    case 4: { double d[] = {6 * u, 2 * u, u, 2 * u, u, 2 * u}; cairo_set_dash(cr, d, 6, 0); break; }
    // Clears the pattern, since a dash set for an earlier shape stays in the context.
    default: cairo_set_dash(cr, nullptr, 0, 0); break;
  }
}

// A hatch of 8 × 8 pixels in the colour, over the background or clear.
cairo_pattern_t* hatch(int style, uint32_t colour, bool back, uint32_t back_col) {
  // Builds one tile that the pattern repeats. ARGB32 is premultiplied, but the pixels here are
  // either fully opaque or fully clear, so the colours can be written unchanged.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
  cairo_surface_flush(s);
  auto* d = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
  // Cairo gives the stride in bytes; the loop indexes 32-bit pixels.
  int stride = cairo_image_surface_get_stride(s) / 4;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      bool on = false;
      switch (style) {
        case 1: on = y == 0; break;
        case 2: on = x == 0; break;
        // Style 3 runs from the top left to the bottom right, style 4 the other way: in row 0 they
        // set x = 0 and x = 7. A style without a case fills the whole tile.
        case 3: on = x == y; break;
        case 4: on = x == 7 - y; break;
        case 5: on = x == 0 || y == 0; break;
        case 6: on = x == y || x == 7 - y; break;
        default: on = true; break;
      }
      d[y * stride + x] = on ? (0xFF000000u | colour) : back ? (0xFF000000u | back_col) : 0;
    }
  cairo_surface_mark_dirty(s);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
  // The pattern holds its own reference to the surface, so this one can go.
  cairo_surface_destroy(s);
  // The tile repeats from the user-space origin, not from the shape's corner, so hatches of
  // neighbouring shapes line up. The shift in render_rop moves the origin too and keeps the hatch
  // in phase.
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
  return p;
}

// Fills the current path but preserves it, so that stroke_path can follow with the same outline.
// Call it with the plain transformation in force, or the hatch is scaled with the shape.
void fill_path(cairo_t* cr, const Shape& s) {
  if (s.fill == FILL_NONE || s.fill < 0) return;
  if (s.fill == FILL_SOLID) {
    set_colour(cr, s.fill_col);
    cairo_fill_preserve(cr);
    return;
  }
  cairo_pattern_t* p = hatch(s.fill, s.fill_col, s.back, s.back_col);
  cairo_set_source(cr, p);
  cairo_fill_preserve(cr);
  // The context keeps a reference while the pattern is its source.
  cairo_pattern_destroy(p);
}

// Draws nothing without a pen or with pen style 5. The width is cut to whole pixels, at least one:
// 2.7 strokes as 2 and 0 as 1. The path is preserved; draw_shape clears it at the end.
void stroke_path(cairo_t* cr, const Shape& s) {
  if (!s.pen || s.pen_style == 5) return;
  set_colour(cr, s.pen_col);
  cairo_set_line_width(cr, std::max(1.0, std::floor(s.pen_w)));
  set_dash(cr, s.pen_style, s.pen_w);
  cairo_stroke_preserve(cr);
}

// Half a pixel for lines of odd width: their centres lie on pixel centres.
double centre(const Shape& s) {
  // Widths 0, 1 and 3.9 count as 1, 1 and 3 and give 0.5; width 2 gives 0, as its edges already
  // lie on pixel borders.
  int w = std::max(1, static_cast<int>(s.pen_w));
  return w % 2 ? 0.5 : 0.0;
}

// Both draw_text and text_size get their layout here, so measured and drawn text agree. The caller
// owns the result and releases it with g_object_unref.
PangoLayout* layout_for(cairo_t* cr, const Font& f, const std::string& text) {
  PangoLayout* l = pango_cairo_create_layout(cr);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(pango_layout_get_context(l), o);
  pango_cairo_context_set_resolution(pango_layout_get_context(l), 96);
  // Needed after changing the context's options and resolution, so that the layout drops whatever
  // it computed from the old ones.
  pango_layout_context_changed(l);
  cairo_font_options_destroy(o);
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, f.family.c_str());
  // An absolute size counts in device units rather than points, scaled by PANGO_SCALE (1024): 12
  // px is passed as 12288. Sizes below one pixel are raised to one.
  pango_font_description_set_absolute_size(d, std::max(1.0, f.px) * PANGO_SCALE);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(std::clamp(f.weight, 100, 1000)));
  pango_font_description_set_style(d, f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(l, d);
  pango_font_description_free(d);
  if (f.underline) {
    PangoAttrList* a = pango_attr_list_new();
    // A new attribute spans the whole text by default, so no range is set.
    pango_attr_list_insert(a, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(l, a);
    pango_attr_list_unref(a);
  }
  pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
  return l;
}

// The point (x, y) is an anchor: halign 1 centres the text on it and 2 ends it there, while valign
// 1, 2 and 3 put the middle, the bottom or the baseline on it. Other values start the text at the
// point.
void draw_text(cairo_t* cr, const Shape& s) {
  PangoLayout* l = layout_for(cr, s.font, s.text);
  pango_layout_set_alignment(l, s.halign == 1 ? PANGO_ALIGN_CENTER : s.halign == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(l, &w, &h);
  double dx = s.halign == 1 ? -w / 2.0 : s.halign == 2 ? -w : 0;
  double dy = s.valign == 1 ? -h / 2.0 : s.valign == 2 ? -h : 0;
  // The baseline is measured in Pango units from the top of the layout to its first line, so
  // lifting the text by it puts that line's baseline on y.
  if (s.valign == 3) dy = -pango_layout_get_baseline(l) / static_cast<double>(PANGO_SCALE);
  cairo_save(cr);
  cairo_translate(cr, s.x, s.y);
  // Cairo turns positive angles clockwise when y points down, so the minus makes a positive
  // rotation, in radians, counter-clockwise. Standing between the two translations, it turns the
  // text about its anchor.
  if (s.font.rotate != 0) cairo_rotate(cr, -s.font.rotate);
  // Whole-pixel offsets keep centred text off half pixels: a width of 25 gives -12.5, rounded to
  // -13.
  cairo_translate(cr, std::round(dx), std::round(dy));
  if (s.back) {
    set_colour(cr, s.back_col);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
  }
  set_colour(cr, s.pen_col);
  // The layout was made before the translation and rotation, so it has to be told of the context's
  // new transformation.
  pango_cairo_update_layout(cr, l);
  pango_cairo_show_layout(cr, l);
  cairo_restore(cr);
  g_object_unref(l);
}

void draw_marker(cairo_t* cr, const Shape& s) {
  // Half the size is the reach from the centre: size 8 reaches 4 pixels each way. A size of zero
  // or less reaches 1.
  double hh = s.marker_size > 0 ? s.marker_size / 2 : 1, hw = hh;
  set_colour(cr, s.pen_col);
  cairo_set_line_width(cr, 1);
  cairo_set_dash(cr, nullptr, 0, 0);
  auto r = [](double v) { return std::round(v); };
  // Points are x, y pairs; an odd coordinate left at the end is ignored.
  for (size_t i = 0; i + 1 < s.pts.size(); i += 2) {
    double x = s.pts[i], y = s.pts[i + 1];
    auto line = [&](double a, double b, double c, double d) {
      // Rounding and then adding a half puts the one-pixel line on pixel centres.
      cairo_move_to(cr, r(a) + 0.5, r(b) + 0.5);
      cairo_line_to(cr, r(c) + 0.5, r(d) + 0.5);
    };
    // Shortens the diagonals to the length of the upright strokes: a reach of 4 becomes about 2.83
    // along each axis.
    double k = 1 / std::sqrt(2.0);
    switch (s.marker) {
      case 1: line(x, y + hh, x, y - hh); line(x + hw, y, x - hw, y); break;
      case 2:
        line(x, y + hh, x, y - hh); line(x + hw, y, x - hw, y);
        line(x + hw * k, y + hh * k, x - hw * k, y - hh * k); line(x - hw * k, y + hh * k, x + hw * k, y - hh * k);
        break;
      case 3:
        // The size is the difference of the rounded edges, not a rounded size, so both sides land
        // where x - hw and x + hw round to: x = 10.3 with a reach of 4 gives 6 to 14.
        cairo_rectangle(cr, r(x - hw) + 0.5, r(y - hh) + 0.5, r(x + hw) - r(x - hw), r(y + hh) - r(y - hh));
        break;
      case 4: line(x + hw, y + hh, x - hw, y - hh); line(x - hw, y + hh, x + hw, y - hh); break;
      case 5:
        cairo_move_to(cr, r(x) + 0.5, r(y + hh) + 0.5);
        cairo_line_to(cr, r(x + hw) + 0.5, r(y) + 0.5);
        cairo_line_to(cr, r(x) + 0.5, r(y - hh) + 0.5);
        cairo_line_to(cr, r(x - hw) + 0.5, r(y) + 0.5);
        cairo_close_path(cr);
        break;
      case 6:
        cairo_save(cr);
        cairo_translate(cr, r(x) + 0.5, r(y) + 0.5);
        cairo_scale(cr, std::max(hw, 0.5), std::max(hh, 0.5));
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        // Restoring drops the scale but keeps the path, so the stroke below is still one pixel
        // wide.
        cairo_restore(cr);
        break;
      default:
        cairo_rectangle(cr, r(x), r(y), 1, 1);
        cairo_fill(cr);
        // The single pixel is already filled, so the shared stroke after the switch is skipped.
        continue;
    }
    cairo_stroke(cr);
  }
}

// Stretches the picture over the box and clips it there; a missing or empty picture draws nothing.
// A 16-pixel picture in a 32-pixel box is scaled by 2, each pixel becoming a 2 × 2 block.
void draw_image(cairo_t* cr, const Shape& s) {
  if (!s.image || s.image->w <= 0 || s.image->h <= 0) return;
  cairo_surface_t* src = surface_of(*s.image);
  cairo_save(cr);
  cairo_rectangle(cr, s.x, s.y, s.w, s.h);
  cairo_clip(cr);
  cairo_translate(cr, s.x, s.y);
  if (s.w != s.image->w || s.h != s.image->h) cairo_scale(cr, s.w / s.image->w, s.h / s.image->h);
  cairo_set_source_surface(cr, src, 0, 0);
  // The filter belongs to the source pattern, so it can be set only once the surface has become
  // the source. Nearest keeps the picture's own colours, with no blending between pixels.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(src);
}

// One shape as drawn with the pen and brush as they are.
void draw_shape(cairo_t* cr, const Shape& s) {
  // The path and the drawing modes outlive a shape in the context, so each shape starts by setting
  // them afresh. Edges have no case here: render_into hands them to draw_edge.
  cairo_new_path(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  double c = centre(s);
  switch (s.kind) {
    case SK_POLY: {
      if (s.pts.size() < 2) return;
      cairo_move_to(cr, s.pts[0] + c, s.pts[1] + c);
      for (size_t i = 2; i + 1 < s.pts.size(); i += 2) cairo_line_to(cr, s.pts[i] + c, s.pts[i + 1] + c);
      // Only a closed polygon is filled; an open one is just stroked.
      if (s.closed) {
        cairo_close_path(cr);
        fill_path(cr, s);
      }
      stroke_path(cr, s);
      break;
    }
    case SK_RECT: {
      // Moves the outline inwards so that a one-pixel pen stays within the box: x = 10 and w = 20
      // put the side lines at 10.5 and 29.5, inking pixels 10 to 29.
      double x = s.x + c, y = s.y + c, w = s.w - 2 * c, h = s.h - 2 * c;
      if (s.rx > 0 && s.ry > 0) {
        // The shape's rx and ry are full corner widths, halved here into radii. The cap at half
        // the box keeps opposite corners from overlapping.
        double rx = std::min(s.rx / 2, w / 2), ry = std::min(s.ry / 2, h / 2);
        cairo_save(cr);
        cairo_new_sub_path(cr);
        // Adds a quarter circle from angle a0, scaled into an ellipse. Cairo joins each arc to the
        // previous one with a straight line, which makes the sides, so the corners must come in
        // turn: top right, bottom right, bottom left, top left.
        auto corner = [&](double cx, double cy, double a0) {
          cairo_save(cr);
          cairo_translate(cr, cx, cy);
          cairo_scale(cr, rx, ry);
          cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
          cairo_restore(cr);
        };
        corner(x + w - rx, y + ry, -M_PI / 2);
        corner(x + w - rx, y + h - ry, 0);
        corner(x + rx, y + h - ry, M_PI / 2);
        corner(x + rx, y + ry, M_PI);
        cairo_close_path(cr);
        cairo_restore(cr);
      } else {
        cairo_rectangle(cr, x, y, w, h);
      }
      fill_path(cr, s);
      stroke_path(cr, s);
      break;
    }
    case SK_ELLIPSE: {
      if (s.w <= 0 || s.h <= 0) return;
      double rx = (s.w - 2 * c) / 2, ry = (s.h - 2 * c) / 2;
      double cx = s.x + c + rx, cy = s.y + c + ry;
      cairo_save(cr);
      cairo_translate(cr, cx, cy);
      // A scale of zero would make the transformation impossible to invert; a box one pixel wide
      // with a one-pixel pen has rx = 0, so half a pixel is the least.
      cairo_scale(cr, std::max(rx, 0.5), std::max(ry, 0.5));
      if (s.arc) {
        // Mode 2 starts at the centre, so the arc is joined to it and closing gives a pie slice.
        // Mode 1 closes with a chord, mode 0 leaves the arc open and unfilled.
        if (s.arcmode == 2) cairo_move_to(cr, 0, 0);
        // Counter-clockwise with y upwards: clockwise negative angles here.
        cairo_arc_negative(cr, 0, 0, 1, -s.start, -s.end);
        if (s.arcmode >= 1) cairo_close_path(cr);
      } else {
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_close_path(cr);
      }
      // The scale must be gone before filling and stroking, or the hatch and the pen would be
      // stretched with the ellipse.
      cairo_restore(cr);
      if (!s.arc || s.arcmode >= 1) fill_path(cr, s);
      stroke_path(cr, s);
      break;
    }
    case SK_MARKER: draw_marker(cr, s); break;
    case SK_TEXT: draw_text(cr, s); break;
    case SK_IMAGE: draw_image(cr, s); break;
    default: break;
  }
  cairo_new_path(cr);
}

// GDI lines from the current point (the end point not drawn), horizontal
// or vertical, in one colour: the strokes of an edge.
struct Lines {
  cairo_t* cr;
  uint32_t colour = 0;
  int cx = 0, cy = 0;
  void move(int x, int y) {
    cx = x;
    cy = y;
  }
  // Draws and then moves to the end point, so that calls chain. A slanted or zero-length line
  // draws nothing but still moves.
  void line(int x, int y) {
    int x0 = std::min(cx, x), x1 = std::max(cx, x), y0 = std::min(cy, y), y1 = std::max(cy, y);
    // The pixels from the current point up to, not including, the end.
    if (cy == y && cx != x) {
      // Going from 2 to 6 covers pixels 2 to 5; going back from 6 to 2 starts at 3 and covers 3 to
      // 6. The end is left out both ways.
      int a = cx < x ? cx : x + 1;
      cairo_rectangle(cr, a, cy, x1 - x0, 1);
    } else if (cx == x && cy != y) {
      int a = cy < y ? cy : y + 1;
      cairo_rectangle(cr, cx, a, 1, y1 - y0);
    }
    set_colour(cr, colour);
    cairo_fill(cr);
    move(x, y);
  }
};

// Reads the edge from fields other shapes use differently: marker is the style, marker_size the
// thickness, and the sign of arcmode says whether it grows into the box (zero or more) or out of
// it. R and B lie one past the last pixel inside.
void draw_edge(cairo_t* cr, const Shape& s) {
  int style = s.marker, n = static_cast<int>(s.marker_size), a = s.arcmode >= 0 ? 1 : -1;
  int L = static_cast<int>(s.x), T = static_cast<int>(s.y), R = static_cast<int>(s.x + s.w), B = static_cast<int>(s.y + s.h);
  Lines g{cr};
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  if (style == 3 || style == 4) {
    n = std::max(n, 2);
    int l = L, t = T, r = R, b = B;
    // Makes room for the frames, which shift one pixel right and down per pass. With n = 2 on a
    // box from 0 to 20 growing inwards, the first frame spans pixels 0 to 18 and the second 1 to
    // 19, just filling the box.
    if (a == 1) {
      r -= n;
      b -= n;
    } else {
      l -= n;
      t -= n;
    }
    uint32_t first = style == 3 ? s.fill_col : s.pen_col, second = style == 3 ? s.pen_col : s.fill_col;
    // Half the passes use each colour, and an odd thickness loses a pixel: n = 3 draws one frame
    // of each. The second colour goes over the first where they cross.
    for (int k = 0; k < 2 * (n / 2); ++k) {
      g.colour = k < n / 2 ? first : second;
      g.move(l, t);
      g.line(l, b);
      g.line(r, b);
      g.line(r, t);
      g.line(l, t);
      ++l, ++t, ++r, ++b;
    }
  } else if (style == 1 || style == 2 || style == 5) {
    // The first colour goes to the left and top sides, the second to the bottom and right; style 1
    // takes the pen colour first, styles 2 and 5 the fill colour.
    uint32_t first = style == 1 ? s.pen_col : s.fill_col, second = style == 1 ? s.fill_col : s.pen_col;
    int l, t, r, b;
    if (a == -1) l = L - 1, t = T - 1, r = R + 1, b = B;
    else l = L, t = T, r = R - 1, b = B - 1;
    g.colour = first;
    // The test on the sides stops a thick inward edge when they meet: a box of 10 × 10 takes at
    // most 5 rings, whatever n is.
    for (int k = 0; k < n && l <= r && t <= b; ++k) {
      g.move(l, b);
      g.line(l, t);
      g.line(r, t);
      t += a, l += a, b -= a, r -= a;
    }
    if (a == -1) l = L, t = T - 1, r = R, b = B;
    else l = L, t = T - 1, r = R - 1, b = B - 1;
    g.colour = second;
    for (int k = 0; k < n && l <= r && t <= b; ++k) {
      g.move(l, b);
      g.line(r, b);
      g.line(r, t);
      l += a, t += a, b -= a, r -= a;
    }
  }
  cairo_restore(cr);
}

// The destination of raster operations: w × h colours, or none (a window
// or a page, where every shape is drawn as it is).
struct RopTarget {
  uint32_t* px = nullptr;
  int w = 0, h = 0;
};

// One raster operation over a box of the target: where the shape's mask
// has coverage, the destination combined with the mask's colour.
#if defined(__GNUC__) && !defined(__clang__)
#define TV_VECTORISE __attribute__((optimize("O3")))
#else
#define TV_VECTORISE
#endif
// The mode is a template argument, so each instance has its operation fixed outside the pixel
// loop. Nothing is checked here: the box must already lie within the target, and mask rows are bw
// pixels wide with no padding.
template <int M>
TV_VECTORISE void combine_box(uint32_t* px, int w, const uint32_t* mask, int bx, int by, int bw, int bh) {
  for (int y = 0; y < bh; ++y) {
    const uint32_t* row = mask + static_cast<size_t>(y) * bw;
    uint32_t* d = px + static_cast<size_t>(by + y) * w + bx;
    for (int x = 0; x < bw; ++x) {
      const uint32_t m = row[x], old = d[x];
      // Any alpha above zero counts as full coverage. A mask pixel of 0 gives all ones and keeps
      // the old colour; 0xFFFF0000 gives 0 and takes the result of rop2.
      const uint32_t keep = (m >> 24) ? 0u : ~0u;  // no coverage: as it was
      d[x] = (old & keep) | (rop2(M, old, m) & ~keep);
    }
  }
}
using CombineFn = void (*)(uint32_t*, int, const uint32_t*, int, int, int, int);
template <size_t... I>
constexpr auto combine_table(std::index_sequence<I...>) {
  return std::array<CombineFn, sizeof...(I)>{&combine_box<static_cast<int>(I)>...};
}
// Seventeen entries let modes 1 to 16 serve directly as the index; render_rop does not use entry
// 0.
constexpr auto kCombine = combine_table(std::make_index_sequence<17>{});

// The mask a raster operation draws into, kept between shapes (the
// interpreter's thread alone draws).
std::vector<uint32_t> g_mask;

// A shape under a raster operation: drawn apart into a mask over the box
// its ink covers, then combined with the target pixel by pixel.
void render_rop(const Shape& s, const RopTarget& t) {
  // Mode 11 leaves the destination as it is, so there is nothing to draw.
  if (s.rop == 11) return;
  // The first drawing goes to an unbounded recording, only to learn where the ink falls. The
  // second then needs a mask no larger than that box.
  cairo_surface_t* rec = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  cairo_t* rc = cairo_create(rec);
  draw_shape(rc, s);
  cairo_destroy(rc);
  double ex = 0, ey = 0, ew = 0, eh = 0;
  cairo_recording_surface_ink_extents(rec, &ex, &ey, &ew, &eh);
  cairo_surface_destroy(rec);
  // Rounds the box outwards to whole pixels and clips it to the target: ink from 3.2 to 8.7 gives
  // columns 3 to 8. This clipping is what combine_box relies on.
  const int bx = std::max(0, static_cast<int>(std::floor(ex))), by = std::max(0, static_cast<int>(std::floor(ey)));
  const int bx1 = std::min(t.w, static_cast<int>(std::ceil(ex + ew))), by1 = std::min(t.h, static_cast<int>(std::ceil(ey + eh)));
  if (bx1 <= bx || by1 <= by) return;
  const int bw = bx1 - bx, bh = by1 - by;
  // Clears the mask to no coverage while reusing the memory of earlier shapes.
  g_mask.assign(static_cast<size_t>(bw) * bh, 0);
  cairo_surface_t* m = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(g_mask.data()),
                                                           CAIRO_FORMAT_ARGB32, bw, bh, bw * 4);
  cairo_t* mc = cairo_create(m);
  // A shift by whole pixels, so the shape lands on the same pixels as in the target.
  cairo_translate(mc, -bx, -by);
  draw_shape(mc, s);
  cairo_destroy(mc);
  // Cairo must finish its pending drawing before the mask's memory is read directly.
  cairo_surface_flush(m);
  cairo_surface_destroy(m);
  // A mode outside 1 to 16 is treated as 13, which also keeps the table index in range.
  const int mode = s.rop >= 1 && s.rop <= 16 ? s.rop : 13;
  kCombine[static_cast<size_t>(mode)](t.px, t.w, g_mask.data(), bx, by, bw, bh);
}

// Draws the shapes; true when Cairo drew straight into a target of ours
// (whose unused top bytes it may then have set).
bool render_into(cairo_t* cr, const RopTarget* target, const std::vector<Shape>& shapes) {
  bool direct = false;
  for (const Shape& s : shapes) {
    // Edges are drawn directly whatever their raster operation.
    if (s.kind == SK_EDGE) {
      draw_edge(cr, s);
      direct = true;
      continue;
    }
    if (s.rop == 13 || !target) {
      draw_shape(cr, s);
      direct = true;
      continue;
    }
    // The raster operation changes the pixels behind Cairo's back: the flush completes earlier
    // drawing first, and marking the surface dirty afterwards makes Cairo drop anything it has
    // cached.
    cairo_surface_flush(cairo_get_target(cr));
    render_rop(s, *target);
    cairo_surface_mark_dirty(cairo_get_target(cr));
  }
  return direct;
}

// Handed out by doc_open as an opaque pointer and freed by doc_close. The path is kept so that an
// unwanted document can be deleted.
struct Doc {
  cairo_surface_t* surface = nullptr;
  std::string path;
};

class CairoModule final : public Module {
 public:
  void render(Pixels& target, const std::vector<Shape>& shapes) override {
    // Checks that the vector really holds w × h pixels, since render_raw gets only a pointer and
    // cannot tell.
    if (target.w <= 0 || target.h <= 0 || target.px.size() < static_cast<size_t>(target.w) * target.h) return;
    render_raw(target.px.data(), target.w, target.h, shapes);
  }
  void render_raw(uint32_t* px, int w, int h, const std::vector<Shape>& shapes) override {
    if (w <= 0 || h <= 0) return;
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px), CAIRO_FORMAT_RGB24, w, h, w * 4);
    cairo_t* cr = cairo_create(s);
    RopTarget t{px, w, h};
    const bool direct = render_into(cr, &t, shapes);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    // Clears the unused top byte so that colours read as plain 0xRRGGBB: 0xFF112233 becomes
    // 0x112233. The pass over the picture is skipped when Cairo drew nothing directly.
    if (direct)
      for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) px[i] &= 0xFFFFFF;
  }
  // The context belongs to the caller and gets its state back. The picture lands unscaled at the
  // context's current origin.
  void blit(void* context, const Pixels& p) override {
    if (p.w <= 0 || p.h <= 0) return;
    auto* cr = static_cast<cairo_t*>(context);
    cairo_surface_t* s = surface_of(p);
    cairo_save(cr);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
  }
  bool decode(const uint8_t* bytes, size_t n, Pixels* out, Indexed* ix, std::string* why) override {
    return image::decode_any(bytes, n, out, ix, why);
  }
  bool encode_bmp(const Pixels* p, const Indexed* ix, std::vector<uint8_t>* out) override {
    return image::encode_bmp(p, ix, out);
  }
  bool encode_png(const Pixels& p, std::vector<uint8_t>* out) override { return image::encode_png(p, out); }
  bool encode_gif(const Pixels& p, std::vector<uint8_t>* out) override { return image::encode_gif(p, out); }
  void text_size(const Font& f, const std::string& text, double* w, double* h) override {
    // A layout needs a context, so a throwaway surface of one pixel supplies it; nothing is drawn.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* l = layout_for(cr, f, text);
    int pw = 0, ph = 0;
    pango_layout_get_pixel_size(l, &pw, &ph);
    g_object_unref(l);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    *w = pw;
    *h = ph;
  }
  // Finds which family Pango really picks for a name by loading the font and reading its
  // description back. The name asked for is returned if no font loads or the font reports no
  // family.
  std::string face_chosen(const std::string& family) override {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* ctx = pango_font_map_create_context(map);
    PangoFontDescription* want = pango_font_description_new();
    pango_font_description_set_family(want, family.c_str());
    pango_font_description_set_absolute_size(want, 12 * PANGO_SCALE);
    std::string out = family;
    if (PangoFont* f = pango_font_map_load_font(map, ctx, want)) {
      PangoFontDescription* got = pango_font_describe(f);
      if (const char* n = pango_font_description_get_family(got); n && *n) out = n;
      pango_font_description_free(got);
      g_object_unref(f);
    }
    pango_font_description_free(want);
    g_object_unref(ctx);
    return out;
  }
  std::vector<std::string> families() override {
    std::vector<std::string> out;
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoFontFamily** fams = nullptr;
    int n = 0;
    pango_font_map_list_families(map, &fams, &n);
    for (int i = 0; i < n; ++i) out.emplace_back(pango_font_family_get_name(fams[i]));
    // Only the array is ours to free; the families belong to the font map.
    g_free(fams);
    std::sort(out.begin(), out.end());
    return out;
  }
  void* doc_open(const std::string& path, double w, double h, bool ps, std::string* why) override {
    cairo_surface_t* s = ps ? cairo_ps_surface_create(path.c_str(), w, h) : cairo_pdf_surface_create(path.c_str(), w, h);
    // Cairo returns a surface in an error state rather than null, so the status has to be checked,
    // and even a failed surface is destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      *why = cairo_status_to_string(cairo_surface_status(s));
      cairo_surface_destroy(s);
      return nullptr;
    }
    auto* d = new Doc;
    d->surface = s;
    d->path = path;
    return d;
  }
  // Each call makes one page. With no raster target, shapes are drawn plainly whatever their
  // operation.
  void doc_page(void* doc, const std::vector<Shape>& shapes) override {
    auto* d = static_cast<Doc*>(doc);
    cairo_t* cr = cairo_create(d->surface);
    render_into(cr, nullptr, shapes);
    cairo_show_page(cr);
    cairo_destroy(cr);
  }
  bool decode_icon(const uint8_t* b, size_t n, Icon* out, std::string* why) override {
    return image::decode_ico(b, n, out, why);
  }
  bool encode_icon(const Icon& ic, std::vector<uint8_t>* out) override { return image::encode_ico(ic, out); }
  bool encode_wmf(const std::vector<Shape>& shapes, std::vector<uint8_t>* out) override {
    return image::encode_wmf(shapes, out);
  }
  bool decode_wmf(const uint8_t* b, size_t n, Metafile* out, std::string* why) override {
    return image::decode_wmf(b, n, out, why);
  }
  std::vector<uint8_t> wmf_header(int w, int h) override { return image::placeable_header(w, h); }
  bool encode_svg(const std::vector<Shape>& shapes, int w, int h, uint32_t ground,
                  std::vector<uint8_t>* out) override {
    // Refused before out is cleared, so the caller's buffer stays unchanged.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
    const cairo_rectangle_t box = {0, 0, static_cast<double>(w), static_cast<double>(h)};
    cairo_surface_t* rec = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &box);
    cairo_t* cr = cairo_create(rec);
    set_colour(cr, ground);
    cairo_paint(cr);
    render_into(cr, nullptr, shapes);
    cairo_destroy(cr);
    out->clear();
    // Cairo hands over the file in pieces, which are appended in order. The lambda captures
    // nothing, as it must convert to a plain function pointer; the vector comes through the first
    // argument.
    auto write = [](void* to, const unsigned char* data, unsigned int n) {
      auto* v = static_cast<std::vector<uint8_t>*>(to);
      v->insert(v->end(), data, data + n);
      return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* svg = cairo_svg_surface_create_for_stream(write, out, w, h);
    cr = cairo_create(svg);
    cairo_set_source_surface(cr, rec, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Finishing writes out the rest of the file, so the status and the size of out mean something
    // only after it.
    cairo_surface_finish(svg);
    const bool ok = cairo_surface_status(svg) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(svg);
    cairo_surface_destroy(rec);
    return ok && !out->empty();
  }
  // Finishing completes the file, so the deletion has to come after it. The handle is invalid once
  // this returns.
  void doc_close(void* doc, bool keep) override {
    auto* d = static_cast<Doc*>(doc);
    cairo_surface_finish(d->surface);
    cairo_surface_destroy(d->surface);
    if (!keep) std::remove(d->path.c_str());
    delete d;
  }
};

}  // namespace

}  // namespace tv::gui::draw

// Exported under its unmangled C name. A caller built for another interface version gets null.
// Otherwise each call returns the same static module, made on the first one, which the caller must
// not delete.
extern "C" __attribute__((visibility("default"))) tv::gui::draw::Module* tarvok_draw_module_v1(uint32_t version) {
  if (version != tv::gui::draw::DRAW_API_VERSION) return nullptr;
  static tv::gui::draw::CairoModule m;
  return &m;
}
