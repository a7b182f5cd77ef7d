// Previews of GUI objects (preview.h): pictures copied in, metafiles and
// text drawn by the drawing module.
#include "gui/preview.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/eventloop.h"
#include "platform/utf8.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv::gui {
namespace preview_cpp {

constexpr int PV_MASK = 49, PV_PICSIZE = 56, PV_CHECKED = 149, PV_FONTOBJ = 152, PV_FONT = 151;
constexpr int PV_COLOR_MENU = 4, PV_COLOR_MENUTEXT = 7, PV_LIGHT = 20, PV_SHADOW = 16;

// A picture put at x y (clipped); with a mask, its set pixels stay clear.
void put_picture(draw::Pixels& t, const draw::Pixels& p, const std::vector<uint8_t>* mask, int x, int y) {
  for (int r = 0; r < p.h; ++r) {
    int ty = y + r;
    if (ty < 0 || ty >= t.h) continue;
    for (int c = 0; c < p.w; ++c) {
      int tx = x + c;
      if (tx < 0 || tx >= t.w) continue;
      size_t i = static_cast<size_t>(r) * p.w + c;
      if (mask && (*mask)[i]) continue;
      t.px[static_cast<size_t>(ty) * t.w + tx] = p.px[i] & 0xFFFFFF;
    }
  }
}

// The picture of a Bitmap, Icon or Cursor and, for the last two, its mask
// (empty when it has none of the picture's shape).
bool picture_of(uint32_t h, draw::Pixels* p, std::vector<uint8_t>* mask) {
  if (!bitmap_pixels(h, p) || p->w <= 0 || p->h <= 0) return false;
  mask->clear();
  if (type_of(h) == T_BITMAP) return true;
  Ref m = held_value(h, PV_MASK);
  if (!m || !is_num(m) || pocket_rank(m) != 2 || pocket_shape(m)[0] != static_cast<uint32_t>(p->h) ||
      pocket_shape(m)[1] != static_cast<uint32_t>(p->w))
    return true;
  mask->resize(p->px.size());
  double d = 0;
  for (size_t i = 0; i < mask->size(); ++i) (*mask)[i] = num_at(m, static_cast<uint32_t>(i), &d) && d != 0;
  return true;
}

// An ImageList: its pictures by the list's size (else the first picture's),
// a new row when x passes the width, none once y reaches the height.
bool image_list(uint32_t h, draw::Pixels& t) {
  int w = t.w - 20, ht = t.h - 20;
  int iw = 0, ih = 0;
  double d = 0;
  if (Ref s = held_value(h, PV_PICSIZE); s && is_num(s) && pocket_count(s) == 2) {
    if (num_at(s, 0, &d)) ih = static_cast<int>(d);
    if (num_at(s, 1, &d)) iw = static_cast<int>(d);
  }
  int x = 0, y = 0;
  for (uint32_t c : children_of(h)) {
    int ct = type_of(c);
    if (ct != T_BITMAP && ct != T_ICON) continue;
    draw::Pixels p;
    std::vector<uint8_t> mask;
    if (!picture_of(c, &p, &mask)) continue;
    if (iw <= 0 || ih <= 0) iw = p.w, ih = p.h;
    if (y >= ht) break;
    put_picture(t, p, mask.empty() ? nullptr : &mask, x, y);
    x += iw;
    if (x > w) {
      x = 0;
      y += ih;
    }
  }
  return true;
}

draw::Font font_held(uint32_t h) {
  if (Ref f = held_value(h, PV_FONTOBJ)) return font_of_value(f);
  if (Ref f = held_value(h, PV_FONT)) return font_of_value(f);
  return draw::Font{};
}

draw::Shape text_shape(const std::string& text, const draw::Font& f, double x, double y, uint32_t col) {
  draw::Shape s;
  s.kind = draw::SK_TEXT;
  s.text = text;
  s.font = f;
  s.x = x;
  s.y = y;
  s.pen_col = col;
  return s;
}

// 256 characters, 16 to a line; those without a glyph drawn as spaces.
std::string font_sample() {
  std::u32string s;
  for (char32_t c = 0; c < 256; ++c) {
    s += (c < 32 || (c >= 127 && c < 160)) ? U' ' : c;
    if (c % 16 == 15 && c != 255) s += U'\n';
  }
  return utf8_string(s);
}

bool menu(uint32_t h, draw::Pixels& t, draw::Module& m) {
  Backend& b = backend();
  const draw::Font f = font_held(h);
  const uint32_t fg = b.system_colour(PV_COLOR_MENUTEXT);
  const double width = std::max(0, t.w - 20);
  std::vector<draw::Shape> shapes;
  draw::Shape bg;
  bg.kind = draw::SK_RECT;
  bg.pen = false;
  bg.fill = draw::FILL_SOLID;
  bg.fill_col = b.system_colour(PV_COLOR_MENU);
  bg.w = width;
  shapes.push_back(bg);  // its height once the items are measured
  double y = 0, tw = 0, th = 0;
  for (uint32_t c : children_of(h)) {
    int ct = type_of(c);
    if (ct == T_SEPARATOR) {
      draw::Shape e;
      e.kind = draw::SK_EDGE;
      e.x = 2, e.y = y + 3, e.w = width - 4, e.h = 2;
      e.marker = 2, e.marker_size = 1, e.arcmode = 1;
      e.pen_col = b.system_colour(PV_LIGHT), e.fill_col = b.system_colour(PV_SHADOW);
      shapes.push_back(e);
      y += 8;
      continue;
    }
    if (ct != T_MENUITEM && ct != T_MENU) continue;
    std::u32string cap;
    if (Ref v = held_value(c, P_CAPTION); v && is_chars(v)) cap = pocket_chars(v);
    // An & marks the access key ("&&" is an & itself).
    std::u32string shown;
    for (size_t i = 0; i < cap.size(); ++i) {
      if (cap[i] == U'&' && i + 1 < cap.size()) ++i;
      shown += cap[i];
    }
    std::string text = utf8_string(shown);
    m.text_size(f, text.empty() ? std::string(" ") : text, &tw, &th);
    double ih = std::max(th, 12.0) + 6;
    double d = 0;
    if (Ref k = held_value(c, PV_CHECKED); ct == T_MENUITEM && k && is_num(k) && pocket_count(k) && num_at(k, 0, &d) && d != 0) {
      draw::Shape tick;
      tick.pts = {5, y + ih / 2, 8, y + ih / 2 + 3, 14, y + ih / 2 - 4};
      tick.pen_col = fg;
      tick.pen_w = 2;
      shapes.push_back(tick);
    }
    shapes.push_back(text_shape(text, f, 20, y + 3, fg));
    if (ct == T_MENU) {  // a submenu: its arrow
      draw::Shape a;
      a.pts = {width - 10, y + ih / 2 - 4, width - 6, y + ih / 2, width - 10, y + ih / 2 + 4};
      a.closed = true;
      a.fill = draw::FILL_SOLID;
      a.fill_col = a.pen_col = fg;
      shapes.push_back(a);
    }
    y += ih;
  }
  if (y <= 0) return true;
  shapes[0].h = y;
  draw::Shape frame;
  frame.kind = draw::SK_EDGE;
  frame.w = width, frame.h = y;
  frame.marker = 1, frame.marker_size = 1, frame.arcmode = 1;
  frame.pen_col = b.system_colour(PV_LIGHT), frame.fill_col = b.system_colour(PV_SHADOW);
  shapes.push_back(frame);
  m.render(t, shapes);
  return true;
}


constexpr int PV_FCOL = 163, PV_BCOL = 164, PV_BITMAP = 165, PV_PICTURE = 166, PV_BTNPIX = 168;
constexpr int PV_COLOR_BTNFACE = 15, PV_COLOR_BTNTEXT = 18, PV_COLOR_GRAYTEXT = 17;

// A push Button (no Style, or Push or DefPush) without colours of its own.
bool flat_push_button(uint32_t h) {
  if (held_value(h, PV_FCOL) || held_value(h, PV_BCOL)) return false;
  Ref st = held_value(h, P_STYLE);
  if (!st || !is_chars(st)) return true;
  std::u32string s = pocket_chars(st);
  return s == U"Push" || s == U"DefPush";
}

// The Bitmap a Button shows in its state: BtnPix's normal (enabled) or
// disabled picture, else its Picture (or Bitmap).
uint32_t button_bitmap(uint32_t h, bool enabled) {
  if (Ref bp = held_value(h, PV_BTNPIX); bp && is_pocket_ref(bp) && pocket_count(bp)) {
    if (!(is_nested(bp) && !ns_of_ref(bp))) return enabled ? named_object(bp) : 0;
    uint32_t i = enabled ? 0 : 2;
    return i < pocket_count(bp) ? named_object(item(bp, i)) : 0;
  }
  Ref pv = held_value(h, PV_PICTURE);
  if (!pv) pv = held_value(h, PV_BITMAP);
  if (pv && is_nested(pv) && !ns_of_ref(pv) && pocket_count(pv) == 2) pv = item(pv, 0);
  return pv ? named_object(pv) : 0;
}

// A flat button face the size of the Button at the area's top-left corner:
// the face colour in a raised edge, its picture and its caption centred
// (grey when the Button is not enabled).
bool button_face(uint32_t h, draw::Pixels& t, draw::Module& m) {
  Backend& b = backend();
  int x = 0, y = 0, w = 0, ht = 0;
  object_rect(h, &x, &y, &w, &ht);
  if (w <= 0 || ht <= 0) return false;
  bool enabled = true;
  double d = 1;
  if (Ref a = held_value(h, P_ACTIVE); a && is_num(a) && pocket_count(a) && num_at(a, 0, &d)) enabled = d != 0;
  std::vector<draw::Shape> shapes;
  draw::Shape face;
  face.kind = draw::SK_RECT;
  face.pen = false;
  face.fill = draw::FILL_SOLID;
  face.fill_col = b.system_colour(PV_COLOR_BTNFACE);
  face.w = w, face.h = ht;
  shapes.push_back(face);
  draw::Shape edge;
  edge.kind = draw::SK_EDGE;
  edge.w = w, edge.h = ht;
  edge.marker = 1, edge.marker_size = 1, edge.arcmode = 1;
  edge.pen_col = b.system_colour(PV_LIGHT), edge.fill_col = b.system_colour(PV_SHADOW);
  shapes.push_back(edge);
  std::u32string cap;
  if (Ref v = held_value(h, P_CAPTION); v && is_chars(v)) cap = pocket_chars(v);
  std::u32string shown;
  for (size_t i = 0; i < cap.size(); ++i) {
    if (cap[i] == U'&' && i + 1 < cap.size()) ++i;
    shown += cap[i];
  }
  if (!shown.empty()) {
    draw::Font f = font_held(h);
    std::string text = utf8_string(shown);
    double tw = 0, th = 0;
    m.text_size(f, text, &tw, &th);
    shapes.push_back(text_shape(text, f, (w - tw) / 2, (ht - th) / 2,
                                b.system_colour(enabled ? PV_COLOR_BTNTEXT : PV_COLOR_GRAYTEXT)));
  }
  m.render(t, shapes);
  if (uint32_t o = button_bitmap(h, enabled); o && type_of(o) == T_BITMAP) {
    draw::Pixels p;
    if (bitmap_pixels(o, &p) && p.w > 0 && p.h > 0) put_picture(t, p, nullptr, (w - p.w) / 2, (ht - p.h) / 2);
  }
  return true;
}

// A window drawn by the window system at x y of the area.
bool window_picture(uint32_t h, draw::Pixels& t, int x, int y) {
  uint32_t n = native_of(h);
  return n && backend().draw_window(n, t.px.data(), t.w, t.h, x, y);
}

// The preview windows registered (a handful at most: the tools'), whether
// a repaint of each is posted, and whether a preview is being drawn (its
// window's paints then invalidate nothing).
struct PreviewReg {
  uint32_t object = 0;
  int window = 0;
  bool posted = false;
};
std::vector<PreviewReg> g_preview_regs;
bool g_preview_drawing = false;
void (*g_preview_repaint)(int window, uint32_t h) = nullptr;

void preview_repaint_posted(void* arg) noexcept {
  const int window = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  for (PreviewReg& r : g_preview_regs)
    if (r.window == window && r.posted) {
      r.posted = false;
      if (g_preview_repaint) g_preview_repaint(window, r.object);
      return;
    }
}

}  // namespace preview_cpp

bool set_preview_window(uint32_t h, int window) {
  using namespace preview_cpp;
  if (!h || !entry_of(h) || kTypeClass[type_of(h)] != 1 || window < 0) return false;
  std::erase_if(g_preview_regs, [&](const PreviewReg& r) { return r.object == h || r.window == window; });
  if (window) g_preview_regs.push_back(PreviewReg{h, window, false});
  return true;
}

int preview_window(uint32_t h) {
  for (const preview_cpp::PreviewReg& r : preview_cpp::g_preview_regs)
    if (r.object == h) return r.window;
  return 0;
}

void invalidate_preview(uint32_t h) {
  using namespace preview_cpp;
  if (g_preview_regs.empty() || g_preview_drawing) return;
  for (uint32_t k = h; k && entry_of(k); k = parent_of(k))
    for (PreviewReg& r : g_preview_regs)
      if (r.object == k && !r.posted) {
        r.posted = loop::post(preview_repaint_posted, reinterpret_cast<void*>(static_cast<intptr_t>(r.window)));
        // Without the loop the registration goes: the tool, finding none,
        // draws the picture the next time it shows it.
        if (!r.posted) r.object = 0;
      }
  std::erase_if(g_preview_regs, [](const PreviewReg& r) { return r.object == 0; });
}

bool preview_needs_control(uint32_t h) {
  if (!h || !entry_of(h)) return false;
  const int type = type_of(h);
  if (type != T_CLASS && type != T_OCXCLASS && type != T_OCXCONTROL && type != T_VBXCONTROL) return false;
  return g_hosted_hooks.ready && g_hosted_hooks.ready(h);
}

void set_preview_repaint(void (*repaint)(int window, uint32_t h)) { preview_cpp::g_preview_repaint = repaint; }

void preview_object_closed(uint32_t h) {
  std::erase_if(preview_cpp::g_preview_regs, [&](const preview_cpp::PreviewReg& r) { return r.object == h; });
}

bool draw_object_preview(uint32_t h, draw::Pixels& target) {
  using namespace preview_cpp;
  // Drawing a window paints it: that is no change to show.
  struct Drawing {
    bool was = g_preview_drawing;
    Drawing() { g_preview_drawing = true; }
    ~Drawing() { g_preview_drawing = was; }
  } drawing;
  if (!h || target.w <= 0 || target.h <= 0 || target.px.size() != static_cast<size_t>(target.w) * target.h)
    return false;
  const int type = type_of(h);
  // What the drawing module draws: nothing when it cannot be loaded.
  draw::Module* m = nullptr;
  if (type == T_METAFILE || type == T_FONT || type == T_MENU) {
    std::string why;
    if (!(m = drawing_module(&why))) return false;
  }
  switch (type) {
    case T_BITMAP:
    case T_ICON:
    case T_CURSOR: {
      draw::Pixels p;
      std::vector<uint8_t> mask;
      if (!picture_of(h, &p, &mask)) return false;
      put_picture(target, p, mask.empty() ? nullptr : &mask, 0, 0);
      return true;
    }
    case T_METAFILE: {
      std::vector<draw::Shape> shapes;
      if (!metafile_shapes(h, 0, 0, target.w, target.h, &shapes)) return false;
      m->render(target, shapes);
      return true;
    }
    case 54:  // ImageList
      return image_list(h, target);
    case T_FONT: {
      std::vector<draw::Shape> shapes{text_shape(font_sample(), font_of_object(h), 0, 0, 0)};
      m->render(target, shapes);
      return true;
    }
    case T_MENU:
      return menu(h, target, *m);
    case T_BUTTON:
      if (flat_push_button(h)) {
        std::string why;
        if (!(m = drawing_module(&why))) return false;
        return button_face(h, target, *m);
      }
      return window_picture(h, target, 0, 0);
    case 38:  // StatusField: 10 pixels in from the corner
      return window_picture(h, target, 10, 10);
    case T_OCXCONTROL:  // the COM layer draws a hosted control
      return g_hosted_hooks.draw && g_hosted_hooks.draw(h, target.px.data(), target.w, target.h);
    default:
      // Any other window object as the window system shows it; the others
      // (a Timer, a Class, an ActiveX class) have no picture.
      return h && kTypeClass[type] == 1 && window_picture(h, target, 0, 0);
  }
}

}  // namespace tv::gui
