// ActiveXControl objects served to container programs (see axexport.h).
// One block carries every interface of a control, each a table pointer in
// `faces`; the object's exported members are reached through a dispatch of
// the object (serverdisp.cpp) that the control's own IDispatch forwards to
// after the stock properties.
#include "com/axexport.h"
#include "com/emf.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "com/accel.h"
#include "com/convert.h"
#include "com/server.h"
#include "com/storage.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "base/config.h"
#include "platform/eventloop.h"
#include "platform/utf8.h"
#include "ws/constants.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::com {

namespace {
// OLE's own interface ids share one ending and differ only in the first 32 bits, so the helper
// below needs just that number: 0x112 becomes 00000112-0000-0000-C000-000000000046. The ids
// written out in full further down do not follow this pattern.
constexpr uint8_t kAxOleTail[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0x46};
constexpr Guid ax_ole_iid(uint32_t d1) { return {d1, 0, 0, {kAxOleTail[0], 0, 0, 0, 0, 0, 0, kAxOleTail[7]}}; }
}  // namespace

const Guid IID_IOleObject_ = ax_ole_iid(0x112), IID_IOleInPlaceObject_ = ax_ole_iid(0x113), IID_IOleWindow_ = ax_ole_iid(0x114),
           IID_IViewObject_ = ax_ole_iid(0x10D), IID_IPersist_ = ax_ole_iid(0x10C), IID_IOleClientSite_ = ax_ole_iid(0x118),
           IID_IOleInPlaceSite_ = ax_ole_iid(0x119), IID_IStream_ = ax_ole_iid(0xC), IID_ISequentialStream_ = ax_ole_iid(0xC30),
           IID_IOleControl_ = {0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}},
           IID_IOleControlSite_ = {0xB196B289, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}},
           IID_IPersistStreamInit_ = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}},
           IID_IPersistPropertyBag_ = {0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}},
           IID_IOleInPlaceActiveObject_ = ax_ole_iid(0x117), IID_IEnumOLEVERB_ = ax_ole_iid(0x104),
           IID_IEnumSTATDATA_ = ax_ole_iid(0x105),
           IID_IPersistStorage_ = ax_ole_iid(0x10A), IID_IDataObject_ = ax_ole_iid(0x10E);

namespace axexport_detail {

using namespace tv::gui;

// The codes passed through `hr` are failures; OLE_S_USEREG_ is a success code, so a caller that
// tests for a negative result takes it as an answer.
constexpr HResult DV_E_DVASPECT_ = hr(0x8004006Bu), DV_E_TYMED_ = hr(0x80040069u),
                  OLE_E_NOCONNECTION_ = hr(0x80040004u), OLE_S_USEREG_ = 0x00040000,
                  RPC_E_WRONG_THREAD_ = hr(0x8001010Eu);
constexpr int32_t DISPID_AMBIENT_BACKCOLOR = -701, DISPID_AMBIENT_FONT = -703, DISPID_AMBIENT_FORECOLOR = -704,
                  DISPID_AMBIENT_UIDEAD = -710;

// Where each interface's table pointer sits in the block.
enum Face : int { F_UNKNOWN, F_DISPATCH, F_OLE, F_CONTROL, F_INPLACE, F_VIEW, F_STREAM, F_BAG, F_ACTIVE, F_STORAGE, F_DATA, F_COUNT };

// One cached ambient property. The cache owns `value`, and a new entry starts stale so that the
// first use asks the container.
struct Ambient {
  Variant value{};
  bool stale = true;
};

// The block behind all the interface pointers of one control. `faces` has to stay the first
// member: `of` steps back from a face pointer to the start of that array and takes the address for
// the block itself.
struct AxControl {
  const void* faces[F_COUNT];
  // Starts at 1 for the pointer that ax_control_new returns; the count covers the block as a
  // whole, whichever face was asked for.
  std::atomic<uint32_t> refs{1};
  std::atomic<bool> going{false};
  // The thread that made the control. AX_ENTER turns away calls from other threads, and the last
  // release hands the deletion back to this one.
  std::thread::id thread;
  uint32_t object = 0;  // the ActiveXControl; 0 once it closed
  void* inner = nullptr;  // the object's dispatch
  // The container's: its site and what the site answers for.
  void* site = nullptr;
  // This pointer, `control_site` and `ambient` are references of their own, queried from `site`.
  // set_site takes and drops them together, and each stays null when the site does not offer the
  // interface.
  void* inplace_site = nullptr;
  void* control_site = nullptr;
  void* ambient = nullptr;  // IDispatch
  void* advise = nullptr;   // IAdviseSink of IOleObject::Advise
  void* view_sink = nullptr;
  uint32_t view_aspects = 0, view_flags = 0;
  std::u16string host_app, host_object;
  // Indexed by aspect_index. Only the content entry is tied to the object's real size; the other
  // three just hold what the container last set.
  HostSize extent[4]{};  // HIMETRIC: content, thumbnail, icon, print
  // `resizing` is set while o_set_extent resizes the object, and turns away a nested SetExtent.
  // `shown`, `inplace_active` and `ui_active` remember which notices the site has had, so that
  // each is given once per change.
  bool resizing = false, shown = false, inplace_active = false, ui_active = false;
  uintptr_t host_window = 0;
  uintptr_t own_window = 0;  // its window in the container's (an XEmbed plug), or 0: windowless
  std::map<int32_t, Ambient> ambients;
  // The ambient font as the drawing takes it, read once until it changes.
  bool font_read = false, has_font = false;
  draw::Font font;
  // IDataObject::DAdvise sinks (IAdviseSink) by connection.
  struct DataSink {
    void* sink;
    FormatEtc format;  // as asked for (its target device not kept)
    uint32_t flags;
  };
  // Each entry holds a reference on its sink. Connections are numbered upwards, so walking the map
  // goes from the oldest to the newest.
  std::map<uint32_t, DataSink> data_sinks;
  // The last number given out. It is raised before use, so the first connection is 1, and it does
  // not go back when a connection ends.
  uint32_t data_connections = 0;
};

std::atomic<uint32_t> g_advise_counter{0};

// The controls by the object they serve. Several containers may hold a control of the same object,
// hence the multimap; a control whose object has closed stays listed under key 0 until its last
// release.
std::multimap<uint32_t, AxControl*>& controls() {
  static std::multimap<uint32_t, AxControl*> m;
  return m;
}

// From an interface pointer back to its block: `self` is the address of faces[F], so going back F
// pointers gives faces[0], where the block starts. For F_OLE, the third face, that is two pointers
// back. A function used with the wrong F would land outside the block's start.
template <Face F>
AxControl* of(void* self) {
  return reinterpret_cast<AxControl*>(static_cast<const void**>(self) - F);
}
// The inverse of `of`. Functions of one interface that call those of another must convert with
// this first, since each function recovers the block from its own face index.
void* face(AxControl* c, Face f) { return &c->faces[f]; }

bool is(const Guid* a, const Guid& b) { return a && std::memcmp(a, &b, sizeof b) == 0; }

// A control outlives its object, as the container may keep references. The handle is therefore
// checked again on every entry: it must still name an ActiveXControl that has a namespace.
bool live(const AxControl* c) {
  return c->object && entry_of(c->object) && type_of(c->object) == T_ACTIVEXCONTROL && ns_of_object(c->object);
}
bool here(const AxControl* c) { return std::this_thread::get_id() == c->thread; }

// Queries for another interface. A non-null result is a new reference that the caller releases; a
// null input or a refusal gives null.
void* ask(void* unknown, const Guid& iid) {
  void* out = nullptr;
  if (!unknown || vtbl_of<IUnknownVtbl>(unknown)->QueryInterface(unknown, &iid, &out) < 0) return nullptr;
  return out;
}
void drop(void*& p) {
  com_release(p);
  p = nullptr;
}

// ---- ambient properties: read from the container's dispatch once, kept
// until the container says they changed.

void ambients_clear(AxControl* c) {
  // The cache owns these values, so what they hold is released before the entries go.
  for (auto& [id, a] : c->ambients) variant_clear(a.value);
  c->ambients.clear();
}

// Gives an ambient property from the cache, asking the container only when the entry is stale. The
// result is good until the entry is read again or the cache is cleared, so callers use it at once
// and do not clear it.
HResult ambient_value(AxControl* c, int32_t id, Variant* out) {
  if (!c->ambient) return E_FAIL_;
  Ambient& a = c->ambients[id];
  if (a.stale) {
    variant_clear(a.value);
    DispParams none{nullptr, nullptr, 0, 0};
    HResult r = vtbl_of<IDispatchVtbl>(c->ambient)
                    ->Invoke(c->ambient, id, &IID_NULL_, 2048, DISPATCH_PROPERTYGET, &none, &a.value, nullptr, nullptr);
    // The entry stays stale after a failure, so the next call asks the container again; `out` is
    // not touched.
    if (r < 0) {
      variant_clear(a.value);
      return r;
    }
    a.stale = false;
  }
  *out = a.value;  // borrowed: the cache owns it
  return S_OK_;
}

// An ambient value as an integer. A true VT_BOOL becomes 1 whatever its stored bits are; types not
// listed count as no answer. The 32-bit cases are read through lVal, so a value such as 0x80000005
// comes out negative but keeps its top byte for the colour tests.
bool ambient_number(AxControl* c, int32_t id, int64_t* n) {
  Variant v{};
  if (ambient_value(c, id, &v) < 0) return false;
  switch (v.vt) {
    case VT_I2: *n = v.iVal; return true;
    case VT_BOOL: *n = v.boolVal ? 1 : 0; return true;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: *n = v.lVal; return true;
    default: return false;
  }
}

// ---- the object's look

// A colour property (r g b) as 0xRRGGBB, false when it is not set so.
bool held_colour(uint32_t h, int code, uint32_t* rgb) {
  Ref v = held_value(h, code);
  if (!v || !is_num(v) || pocket_count(v) != 3) return false;
  uint32_t out = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    double d = 0;
    num_at(v, i, &d);
    // Each pass moves the earlier components up one byte: 255 128 0 becomes 0xFF, then 0xFF80,
    // then 0xFF8000. Values outside 0 to 255 are clamped and fractions are cut off.
    out = out << 8 | static_cast<uint32_t>(std::clamp(d, 0.0, 255.0));
  }
  *rgb = out;
  return true;
}
// OLE_COLOR (0x00BBGGRR) and 0xRRGGBB, each way.
uint32_t swap_rb(uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

// The background as 0xRRGGBB: the object's own colour first, then the container's, then white.
uint32_t ground_of(AxControl* c) {
  uint32_t rgb = 0xFFFFFF;
  if (held_colour(c->object, gui::props::kBCol164, &rgb)) return rgb;
  int64_t ole = 0;
  // A colour with anything in its top byte is not a plain blue-green-red value, so it is passed
  // over and white is used. A plain 0x0000FF, which is red in OLE's order, becomes 0xFF0000.
  if (ambient_number(c, DISPID_AMBIENT_BACKCOLOR, &ole) && !(ole & 0xFF000000)) return swap_rb(static_cast<uint32_t>(ole));
  return 0xFFFFFF;
}

// The container's text colour (0xRRGGBB), false when it gives none.
bool host_fore(AxControl* c, uint32_t* rgb) {
  int64_t ole = 0;
  if (!ambient_number(c, DISPID_AMBIENT_FORECOLOR, &ole) || (ole & 0xFF000000)) return false;
  *rgb = swap_rb(static_cast<uint32_t>(ole));
  return true;
}

int screen_dpi();

// The container's font as the drawing takes it (its height in pixels at
// the window system's resolution).
const draw::Font* host_font(AxControl* c) {
  if (!c->font_read) {
    // Set before asking, so that a container without a usable font is asked only once. set_site
    // and c_ambient clear the flag when the answer may have changed.
    c->font_read = true;
    c->has_font = false;
    Variant v{};
    HostFont f;
    if (ambient_value(c, DISPID_AMBIENT_FONT, &v) >= 0 && (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal) {
      void* disp = v.vt == VT_DISPATCH ? v.punkVal : ask(v.punkVal, IID_IDispatch_);
      // A size that is missing, zero, negative or 1000 points and over makes the whole font count
      // as not given, and the text keeps its own look.
      if (disp && ax_read_font(disp, &f) && f.points > 0 && f.points < 1000) {
        std::u32string name(f.name.begin(), f.name.end());
        if (!name.empty()) c->font.family = utf8_string(name);
        // A point is 1/72 inch, so 12 points at 96 dots per inch give 16 pixels.
        c->font.px = std::round(f.points * screen_dpi() / 72.0);
        c->font.weight = f.bold ? 700 : 400;
        c->font.italic = f.italic;
        c->has_font = true;
      }
      if (disp && disp != v.punkVal) com_release(disp);
    }
  }
  return c->has_font ? &c->font : nullptr;
}

// The graphical children in OnTop order; a Text that sets no colour or
// font of its own takes the container's.
void host_look_shapes(AxControl* c, std::vector<draw::Shape>& shapes, std::deque<draw::Pixels>& pics) {
  std::vector<uint32_t> kids;
  for (uint32_t k : children_of(c->object)) {
    int t = type_of(k);
    if ((t >= T_POLY && t <= 23) || t == T_IMAGE) kids.push_back(k);
  }
  // An object with no OnTop value, or an empty one, lies in layer 0.
  auto layer = [](uint32_t k) {
    Ref v = held_value(k, gui::props::kOnTop);
    double d = 0;
    return v && pocket_count(v) && num_at(v, 0, &d) ? d : 0.0;
  };
  // The sort has to be stable: objects in the same layer keep their order as children, which
  // decides which of them is drawn over the other.
  std::stable_sort(kids.begin(), kids.end(), [&](uint32_t a, uint32_t b) { return layer(a) < layer(b); });
  uint32_t fore = 0;
  const bool has_fore = host_fore(c, &fore);
  const draw::Font* font = host_font(c);
  for (uint32_t k : kids) {
    // Marks where this object's shapes begin, as object_shapes appends to a shared list. The loop
    // below then changes only the shapes of this Text and not those of objects before it.
    const size_t first = shapes.size();
    object_shapes(k, &shapes, &pics);
    if (type_of(k) != T_TEXT) continue;
    // What counts is whether the property is held at all, not its value: a Text explicitly set to
    // black stays black in a container with another text colour.
    const bool own_colour = held_value(k, gui::props::kFCol27) != 0;
    const bool own_font = held_value(k, gui::props::kFont) || held_value(k, gui::props::kFontObj);
    for (size_t i = first; i < shapes.size(); ++i) {
      if (shapes[i].kind != draw::SK_TEXT) continue;
      if (has_fore && !own_colour) shapes[i].pen_col = fore;
      if (font && !own_font) shapes[i].font = *font;
    }
  }
}
void paint_with_host_look(AxControl* c, draw::Pixels& px) {
  std::vector<draw::Shape> shapes;
  std::deque<draw::Pixels> pics;
  host_look_shapes(c, shapes, pics);
  drawing().render(px, shapes);
}

// The data advise sinks hear that the picture changed (no data sent).
void data_changed(AxControl* c) {
  if (c->data_sinks.empty()) return;
  // The sinks are copied out with a reference each, because a container may add or end connections
  // from inside OnDataChange. Walking the map itself would then go through entries that are being
  // changed.
  std::vector<void*> sinks;
  for (auto& [k, d] : c->data_sinks) {
    com_add_ref(d.sink);
    sinks.push_back(d.sink);
  }
  for (void* s : sinks) {
    FormatEtc f{CF_ENHMETAFILE_, nullptr, DVASPECT_CONTENT_, -1, TYMED_ISTREAM_};
    StgMedium m{TYMED_NULL_, nullptr, nullptr};
    vtbl_of<IAdviseSinkVtbl>(s)->OnDataChange(s, &f, &m);
    com_release(s);
  }
}

// The window system's resolution, or 96 when the backend reports none. A positive result matters,
// since ax_himetric_of_pixels divides by it.
int screen_dpi() {
  int w = 0, h = 0, dpi = 96;
  backend().screen(&w, &h, &dpi);
  return dpi > 0 ? dpi : 96;
}

void notify_view_change(AxControl* c) {
  if (c->view_sink && c->view_aspects == DVASPECT_CONTENT_)
    vtbl_of<IAdviseSinkVtbl>(c->view_sink)->OnViewChange(c->view_sink, DVASPECT_CONTENT_, -1);
}

// The object takes a size in pixels (its Size in its own coordinates).
void resize_object(AxControl* c, int32_t w, int32_t hgt) {
  // A rectangle without area leaves the object at the size it has.
  if (!live(c) || w <= 0 || hgt <= 0) return;
  try {
    // The object's Size is height first, then width, so the two are swapped from the order of the
    // parameters.
    double in[2] = {static_cast<double>(hgt), static_cast<double>(w)}, out[2] = {0, 0};
    // Turns the pixels into the object's own coordinates; what is stored as its Size below is this
    // result and not the pixel count.
    object_from_pixels(c->object, in, out, true);
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_FLOAT64, 1, 2));
    pocket_data_as<double>(r.get(0))[0] = out[0];
    pocket_data_as<double>(r.get(0))[1] = out[1];
    // The value is stored first and then applied, so that prop_applied finds the new Size in
    // place.
    hold_value(c->object, P_SIZE, r.slot(0));
    prop_applied(c->object, P_SIZE);
  } catch (...) {
  }
}

int32_t object_pixels(AxControl* c, bool width) {
  int x = 0, y = 0, w = 0, hgt = 0;
  object_rect(c->object, &x, &y, &w, &hgt);
  return width ? w : hgt;
}

// An event of the object, its callbacks run at once (the container waits).
void raise_on(uint32_t h, int event, int32_t a1, int32_t a2 = 0, int32_t a3 = 0, int32_t a4 = 0) {
  try {
    // The first element is left 0 and the event's arguments follow it, padded with zeros to five
    // elements.
    int32_t a[5] = {0, a1, a2, a3, a4};
    fire_native(h, event, a, 5, 0);
    // Runs the callbacks that the event queued before returning to the container. The limit of 256
    // keeps a callback that goes on queueing new events from holding the container for ever.
    for (int k = 0; k < 256 && serve_one_queued(); ++k) {
    }
  } catch (...) {
  }
}
// Like raise_on, but for the control's own object, which may have closed since the calling method
// checked it: an earlier callback or a call to the container can do that. Exceptions end here and
// do not pass through the container's call.
void raise(AxControl* c, int event, int32_t a1, int32_t a2 = 0, int32_t a3 = 0, int32_t a4 = 0) {
  if (!live(c)) return;
  try {
    int32_t a[5] = {0, a1, a2, a3, a4};
    fire_native(c->object, event, a, 5, 0);
    for (int k = 0; k < 256 && serve_one_queued(); ++k) {
    }
  } catch (...) {
  }
}

// ---- activation states

void activate_in_place(AxControl* c, bool on) {
  auto* s = c->inplace_site ? vtbl_of<IOleInPlaceSiteVtbl>(c->inplace_site) : nullptr;
  if (on && !c->inplace_active) {
    // A site may refuse activation; the control then stays inactive and the site gets no
    // OnInPlaceActivate.
    if (s && s->CanInPlaceActivate(c->inplace_site) != S_OK_) return;
    if (s) s->OnInPlaceActivate(c->inplace_site);
    c->inplace_active = true;
  } else if (!on && c->inplace_active) {
    if (s) s->OnInPlaceDeactivate(c->inplace_site);
    c->inplace_active = false;
  }
}

void ui_activate(AxControl* c, bool on) {
  auto* s = c->inplace_site ? vtbl_of<IOleInPlaceSiteVtbl>(c->inplace_site) : nullptr;
  if (on && !c->ui_active) {
    if (s) s->OnUIActivate(c->inplace_site);
    c->ui_active = true;
  } else if (!on && c->ui_active) {
    // The 0 says that the control keeps no undo state for the container to return to.
    if (s) s->OnUIDeactivate(c->inplace_site, 0);
    c->ui_active = false;
  }
}

// Takes the rectangle the container gives. The extent is then worked out from the pixels the
// object really has, not from the rectangle, so GetExtent agrees with the object when it did not
// take the size as asked.
void place(AxControl* c, const HostRect& r) {
  resize_object(c, r.right - r.left, r.bottom - r.top);
  c->extent[0] = {ax_himetric_of_pixels(object_pixels(c, true)), ax_himetric_of_pixels(object_pixels(c, false))};
}

// Whether the container's site takes windowless controls
// (IOleInPlaceSiteWindowless).
bool windowless_site(AxControl* c) {
  static const Guid kSiteWindowless = {0x922EADA0, 0x3424, 0x11CF, {0xB6, 0x70, 0x00, 0xAA, 0x00, 0x4C, 0xD6, 0xD8}};
  // Asked only to learn whether the interface is there. The reference is released at once, and
  // afterwards the pointer is merely compared with null.
  void* s = ask(c->site, kSiteWindowless);
  com_release(s);
  return s != nullptr;
}

// The container's own main loop serves the interpreter between its calls
// (the backend's source): -1 while APL runs (a call of the container's is
// served, or a wait of ours iterates that loop itself) or the interpreter
// has ended, 1 when GUI events wait for their callbacks, else 0.
int ax_host_loop_ready() noexcept {
  if (!g_server_ready() || engine_active()) return -1;
  return queue_count() > 0 ? 1 : 0;
}
// A round without blocking: what the event loop has ready (timers, posts
// of other threads, descriptors), requests of other threads, then the
// queued events' callbacks, as the session's prompt serves them.
void ax_host_loop_round() noexcept {
  if (ax_host_loop_ready() < 0) return;
  try {
    // The order matters: timers and posts run first and may queue events, which the last hook then
    // serves in the same round. The function is noexcept, so an exception that got past the catch
    // would end the program.
    loop::dispatch_ready();
    loop::run_hook(loop::HOOK_THREAD_REQUESTS);
    loop::run_hook(loop::HOOK_PROMPT_EVENTS);
  } catch (...) {
  }
}

// Shown in the container's window: the first time the control takes its
// place there and raises Create.
HResult show_control(AxControl* c, const HostRect* pos) {
  if (!c->shown) {
    // Set before the calls to the container and the Create event below, either of which can lead
    // to another DoVerb; that one then takes the other branch and does not raise Create again.
    c->shown = true;
    uintptr_t w = 0;
    if (c->inplace_site && vtbl_of<IOleInPlaceSiteVtbl>(c->inplace_site)->GetWindow(c->inplace_site, &w) == S_OK_)
      c->host_window = w;
    // A container that does not take windowless controls gets a window:
    // the object shown in a plug of the container's socket window.
    if (c->host_window && !windowless_site(c)) {
      // Only an object that has a native window can be put in a plug. Without one `own_window`
      // stays 0 and i_window answers with the container's window.
      if (uint32_t n = native_of(c->object)) c->own_window = backend().embed_plug(n, c->host_window);
    }
    // In a program of its own the container runs its loop, not ours.
    if (g_hosted && loop::init())
      backend().serve_in_host_loop(loop::epoll_fd(), ax_host_loop_ready, ax_host_loop_round);
    // The size is set before Create is raised, so that its callbacks see the dimensions the
    // container chose.
    if (pos) place(c, *pos);
    raise(c, E_CREATE, 0);
    if (c->site) vtbl_of<IOleClientSiteVtbl>(c->site)->ShowObject(c->site);
  } else if (pos) {
    place(c, *pos);
  }
  activate_in_place(c, true);
  return S_OK_;
}

void hide_control(AxControl* c) {
  if (!c->shown) return;
  c->shown = false;
  // The reverse of how activation goes: the user interface state ends first, then the in-place
  // state. The sinks are told afterwards, when the control is already hidden.
  ui_activate(c, false);
  activate_in_place(c, false);
  data_changed(c);
  notify_view_change(c);
}

// Replaces the container's site, or only lets go of it when `site` is null, and renews everything
// that was learned from it.
void set_site(AxControl* c, void* site) {
  // The new reference is taken before the old one is dropped. If the container sets the same site
  // again, releasing first could destroy it.
  com_add_ref(site);
  drop(c->site);
  drop(c->inplace_site);
  drop(c->control_site);
  drop(c->ambient);
  // Cached ambient values and the font came from the previous container and must not carry over to
  // the next.
  ambients_clear(c);
  c->font_read = false;
  if (!site) return;
  c->site = site;
  c->inplace_site = ask(site, IID_IOleInPlaceSite_);
  c->control_site = ask(site, IID_IOleControlSite_);
  c->ambient = ask(site, IID_IDispatch_);
}

// ---- IUnknown, shared by every face

void ax_delete(AxControl* c) {
  // The list is searched under the current `object`, which is 0 after a close; ax_controls_closed
  // keeps the key and the field in step. Only this control's entry goes, as others may serve the
  // same object.
  auto [a, b] = controls().equal_range(c->object);
  for (auto i = a; i != b; ++i)
    if (i->second == c) {
      controls().erase(i);
      break;
    }
  set_site(c, nullptr);
  drop(c->advise);
  drop(c->view_sink);
  for (auto& [k, d] : c->data_sinks) com_release(d.sink);
  drop(c->inner);
  delete c;
}
void ax_delete_posted(void* p) noexcept { ax_delete(static_cast<AxControl*>(p)); }

HResult ax_query(AxControl* c, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!iid) return E_INVALIDARG_;
  // Several ids lead to one face because the shorter interfaces are the beginning of the longer
  // ones: IOleWindow of IOleInPlaceObject, IViewObject of IViewObject2 and IPersist of
  // IPersistStreamInit. IUnknown has a fixed face, which COM requires so that containers can
  // compare identities.
  struct Row {
    const Guid* iid;
    Face f;
  };
  static const Row kRows[] = {
      {&IID_IUnknown_, F_UNKNOWN},           {&IID_IDispatch_, F_DISPATCH},
      {&IID_IOleObject_, F_OLE},             {&IID_IOleControl_, F_CONTROL},
      {&IID_IOleWindow_, F_INPLACE},         {&IID_IOleInPlaceObject_, F_INPLACE},
      {&IID_IOleInPlaceObjectWindowless_, F_INPLACE}, {&IID_IViewObject_, F_VIEW},
      {&IID_IViewObject2_, F_VIEW},          {&IID_IPersist_, F_STREAM},
      {&IID_IPersistStreamInit_, F_STREAM},  {&IID_IPersistPropertyBag_, F_BAG},
      {&IID_IOleInPlaceActiveObject_, F_ACTIVE},      {&IID_IPersistStorage_, F_STORAGE},
      {&IID_IDataObject_, F_DATA},
  };
  for (const Row& r : kRows)
    if (is(iid, *r.iid)) {
      c->refs.fetch_add(1);
      *out = face(c, r.f);
      return S_OK_;
    }
  // The events of the object (its connection points) are the dispatch's.
  if (c->inner && here(c) && live(c)) return vtbl_of<IUnknownVtbl>(c->inner)->QueryInterface(c->inner, iid, out);
  return E_NOINTERFACE_;
}
uint32_t ax_add_ref(AxControl* c) { return c->refs.fetch_add(1) + 1; }
uint32_t ax_release(AxControl* c) {
  uint32_t n = c->refs.fetch_sub(1) - 1;
  if (n) return n;
  // The last release may come from any thread, but the sites, sinks and dispatch are let go on the
  // control's own one. From elsewhere the deletion is therefore posted to the loop.
  if (here(c)) {
    ax_delete(c);
  } else {
    c->going.store(true);
    if (!loop::post(ax_delete_posted, c)) c->going.store(false);
  }
  return 0;
}

// The three IUnknown functions are made once per face, since each must know its F to get from
// `self` to the block. They all end in the same count and the same table of interfaces.
template <Face F>
HResult q(void* self, const Guid* iid, void** out) {
  return ax_query(of<F>(self), iid, out);
}
template <Face F>
uint32_t add(void* self) {
  return ax_add_ref(of<F>(self));
}
template <Face F>
uint32_t rel(void* self) {
  return ax_release(of<F>(self));
}
// Heads the function table of every face; for F_UNKNOWN it is the whole table.
template <Face F>
constexpr IUnknownVtbl kUnk = {q<F>, add<F>, rel<F>};

// Every method that touches the workspace runs on the interpreter thread
// while the object lives.
#define AX_ENTER(F)                                   \
  AxControl* c = of<F>(self);                         \
  if (!here(c)) return RPC_E_WRONG_THREAD_;           \
  if (!live(c)) return E_UNEXPECTED_

HResult class_id(AxControl* c, Guid* id) {
  if (!id) return E_POINTER_;
  Ref v = held_value(c->object, gui::props::kClassID319);
  Guid g;
  if (v && is_chars(v) && guid_parse(pocket_chars(v), g)) *id = g;
  return S_OK_;
}

// ---- IDispatch: the stock properties, then the object's members

HResult stock(AxControl* c, int32_t id, Variant* result) {
  auto number = [&](int32_t n) {
    if (!result) return DISP_E_PARAMNOTFOUND_;
    *result = Variant{};
    result->vt = VT_I4;
    result->lVal = n;
    return S_OK_;
  };
  uint32_t rgb = 0;
  switch (id) {
    case -518: case -517:  // caption, text: the object shows none
      if (!result) return DISP_E_PARAMNOTFOUND_;
      *result = Variant{};
      result->vt = VT_BSTR;
      result->bstrVal = sys_alloc_string_len(u"", 0);
      return S_OK_;
    case -515: return number(static_cast<int32_t>(c->host_window));
    // An object with no Active value set counts as enabled.
    case -514: {
      Ref v = held_value(c->object, P_ACTIVE);
      double d = 1;
      if (v && is_num(v) && pocket_count(v)) num_at(v, 0, &d);
      return number(d != 0);
    }
    case -513:  // its own FCol, else the container's text colour, else black
      // Containers expect OLE's byte order: a text colour of 255 0 0 is held as 0xFF0000 and
      // handed out as 0x0000FF.
      if (held_colour(c->object, gui::props::kFCol163, &rgb) || host_fore(c, &rgb))
        return number(static_cast<int32_t>(swap_rb(rgb)));
      return number(0);
    case -501: return number(static_cast<int32_t>(swap_rb(ground_of(c))));
    case -500: return number(0);
    default: break;
  }
  // Inclusive ranges of standard ids that the control refuses outright. For example, -510 lies in
  // the range from -512 to -507 and is answered here, while -506 lies in none and goes on to the
  // object's dispatch.
  static const int32_t kNone[][2] = {{-803, -800}, {-728, -728}, {-726, -726}, {-716, -705}, {-703, -702},
                                     {-609, -600}, {-552, -550}, {-525, -519}, {-516, -516}, {-512, -507},
                                     {-505, -502}};
  for (const auto& r : kNone)
    if (id >= r[0] && id <= r[1]) return DISP_E_MEMBERNOTFOUND_;
  return E_FAIL_;
}

HResult d_count(void* self, uint32_t* n) {
  AxControl* c = of<F_DISPATCH>(self);
  return vtbl_of<IDispatchVtbl>(c->inner)->GetTypeInfoCount(c->inner, n);
}
HResult d_info(void* self, uint32_t i, uint32_t lcid, void** out) {
  AxControl* c = of<F_DISPATCH>(self);
  return vtbl_of<IDispatchVtbl>(c->inner)->GetTypeInfo(c->inner, i, lcid, out);
}
HResult d_ids(void* self, const Guid* iid, char16_t** names, uint32_t n, uint32_t lcid, int32_t* ids) {
  AxControl* c = of<F_DISPATCH>(self);
  return vtbl_of<IDispatchVtbl>(c->inner)->GetIDsOfNames(c->inner, iid, names, n, lcid, ids);
}
HResult d_invoke(void* self, int32_t id, const Guid* iid, uint32_t lcid, uint16_t flags, DispParams* p, Variant* result,
                 ExcepInfo* ei, uint32_t* arg_err) {
  AxControl* c = of<F_DISPATCH>(self);
  // Only reads of negative ids, made on the control's thread, are tried as stock properties. Puts,
  // method calls and ids from 0 up go straight to the object's dispatch.
  if (id < 0 && (flags & DISPATCH_PROPERTYGET) && here(c)) {
    if (!live(c)) return E_UNEXPECTED_;
    HResult r = stock(c, id, result);
    if (r != E_FAIL_) return r;
  }
  return vtbl_of<IDispatchVtbl>(c->inner)->Invoke(c->inner, id, iid, lcid, flags, p, result, ei, arg_err);
}
const IDispatchVtbl kDispatch = {kUnk<F_DISPATCH>, d_count, d_info, d_ids, d_invoke};

// ---- IOleObject

HResult o_set_site(void* self, void* site) {
  AX_ENTER(F_OLE);
  set_site(c, site);
  return S_OK_;
}
// The caller gets a reference of its own. A closed object does not matter here, as the site
// belongs to the block and not to the object.
HResult o_get_site(void* self, void** out) {
  if (!out) return E_POINTER_;
  AxControl* c = of<F_OLE>(self);
  *out = c->site;
  com_add_ref(c->site);
  return S_OK_;
}
HResult o_host_names(void* self, const char16_t* app, const char16_t* obj) {
  AxControl* c = of<F_OLE>(self);
  // Copies the name, at most 255 units of it, since the container's string need not outlive the
  // call. A null pointer gives an empty name.
  auto cut = [](const char16_t* s) {
    std::u16string t;
    for (; s && *s && t.size() < 255; ++s) t.push_back(*s);
    return t;
  };
  c->host_app = cut(app);
  c->host_object = cut(obj);
  return S_OK_;
}
HResult o_close(void* self, uint32_t) {
  AX_ENTER(F_OLE);
  hide_control(c);
  // hide_control returns early for a control that was never shown, yet a mouse press in i_message
  // can have activated it in place. This call covers that case and does nothing otherwise.
  activate_in_place(c, false);
  // Comes after the deactivation calls, which need the in-place site that is dropped here.
  set_site(c, nullptr);
  if (void* s = c->advise) vtbl_of<IAdviseSinkVtbl>(s)->OnClose(s);
  return S_OK_;
}
HResult o_notimpl2(void*, uint32_t, void*) { return E_NOTIMPL_; }
// The out pointer is nulled even though the call fails, so that a container which looks at it
// anyway finds no stray address. The other refused methods with an out pointer do the same.
HResult o_get_moniker(void*, uint32_t, uint32_t, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL_;
}
HResult o_init_data(void*, void*, int32_t, uint32_t) { return E_NOTIMPL_; }
HResult o_clip(void*, uint32_t, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL_;
}
HResult o_do_verb(void* self, int32_t verb, void*, void*, int32_t, uintptr_t, const HostRect* pos) {
  AX_ENTER(F_OLE);
  switch (verb) {
    case OLEIVERB_HIDE_: hide_control(c); return S_OK_;
    case OLEIVERB_PROPERTIES_: return S_OK_;
    // These verbs also take the user interface focus. Those that reach the default only show the
    // control and activate it in place.
    case OLEIVERB_PRIMARY_: case OLEIVERB_UIACTIVATE_: case OLEIVERB_INPLACEACTIVATE_: {
      HResult r = show_control(c, pos);
      ui_activate(c, true);
      return r;
    }
    default: return show_control(c, pos);
  }
}
// ---- the verbs DoVerb acts on, listed for the container's menus

const OleVerb kVerbs[] = {
    {OLEIVERB_PRIMARY_, u"&Show", 0, 2},  // on the container's menu
    {OLEIVERB_INPLACEACTIVATE_, u"Activate in place", 0, 0},
    {OLEIVERB_UIACTIVATE_, u"Activate", 0, 0},
    {OLEIVERB_HIDE_, u"Hide", 0, 0},
};
constexpr uint32_t kVerbCount = sizeof kVerbs / sizeof *kVerbs;

// An enumerator over kVerbs. `vtbl` has to be the first member, because the object's address
// itself serves as the interface pointer. `at` runs from 0 to kVerbCount and does not pass it.
struct VerbList {
  const IEnumOleVerbVtbl* vtbl;
  std::atomic<uint32_t> refs{1};
  uint32_t at = 0;
};
VerbList* verbs_of(void* self) { return static_cast<VerbList*>(self); }
VerbList* verbs_new(uint32_t at);
HResult ev_query(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!is(iid, IID_IUnknown_) && !is(iid, IID_IEnumOLEVERB_)) return E_NOINTERFACE_;
  verbs_of(self)->refs.fetch_add(1);
  *out = self;
  return S_OK_;
}
uint32_t ev_add(void* self) { return verbs_of(self)->refs.fetch_add(1) + 1; }
uint32_t ev_release(void* self) {
  uint32_t n = verbs_of(self)->refs.fetch_sub(1) - 1;
  if (!n) delete verbs_of(self);
  return n;
}
// Copies up to `count` verbs and moves on. With four verbs and `at` at 3, a request for three
// copies one, reports 1 fetched and returns S_FALSE_, which tells the caller that the list has
// ended.
HResult ev_next(void* self, uint32_t count, OleVerb* out, uint32_t* fetched) {
  VerbList* e = verbs_of(self);
  if (!out && count) return E_POINTER_;
  uint32_t n = 0;
  for (; n < count && e->at < kVerbCount; ++n) out[n] = kVerbs[e->at++];
  if (fetched) *fetched = n;
  return n == count ? S_OK_ : S_FALSE_;
}
HResult ev_skip(void* self, uint32_t count) {
  VerbList* e = verbs_of(self);
  const uint32_t left = kVerbCount - e->at;
  // Limited to what is left, so that `at` stops at the end: skipping three with one left moves by
  // one and returns S_FALSE_.
  e->at += std::min(count, left);
  return count <= left ? S_OK_ : S_FALSE_;
}
HResult ev_reset(void* self) {
  verbs_of(self)->at = 0;
  return S_OK_;
}
HResult ev_clone(void* self, void** out) {
  if (!out) return E_POINTER_;
  *out = verbs_new(verbs_of(self)->at);
  return S_OK_;
}
const IEnumOleVerbVtbl kVerbTable = {{ev_query, ev_add, ev_release}, ev_next, ev_skip, ev_reset, ev_clone};
VerbList* verbs_new(uint32_t at) {
  // The count starts at 1, and that reference belongs to whoever receives the enumerator.
  auto* e = new VerbList;
  e->vtbl = &kVerbTable;
  e->at = at;
  return e;
}

HResult o_enum_verbs(void*, void** out) {
  if (!out) return E_POINTER_;
  *out = verbs_new(0);
  return S_OK_;
}
// Fills both the Update and the IsUpToDate slots. The control keeps no finished picture, as each
// Draw paints anew, so there is nothing to bring up to date.
HResult o_ok(void*) { return S_OK_; }
HResult o_class(void* self, Guid* id) {
  AX_ENTER(F_OLE);
  return class_id(c, id);
}
// The code returned tells the container to look up the type's name in the registry itself.
HResult o_user_type(void*, uint32_t, char16_t** out) {
  if (out) *out = nullptr;
  return OLE_S_USEREG_;
}
// Aspects are single bits, mapped to the index of their extent. A combination such as 3 matches
// none and gives -1.
int aspect_index(uint32_t aspect) {
  switch (aspect) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
  }
}
HResult o_set_extent(void* self, uint32_t aspect, const HostSize* size) {
  AX_ENTER(F_OLE);
  if (!size) return E_POINTER_;
  int k = aspect_index(aspect);
  // Resizing the object can run callbacks that lead the container to call SetExtent again; such a
  // nested call is answered without storing or resizing anything. An unknown aspect is answered
  // the same way.
  if (k < 0 || c->resizing) return S_OK_;
  c->extent[k] = *size;
  // Only the content extent changes the object. The thumbnail, icon and print sizes are kept just
  // to be handed back.
  if (k == 0) {
    c->resizing = true;
    resize_object(c, ax_pixels_of_himetric(size->cx), ax_pixels_of_himetric(size->cy));
    c->resizing = false;
  }
  data_changed(c);
  notify_view_change(c);
  return S_OK_;
}
HResult o_get_extent(void* self, uint32_t aspect, HostSize* size) {
  if (!size) return E_POINTER_;
  AxControl* c = of<F_OLE>(self);
  int k = aspect_index(aspect);
  *size = k < 0 ? HostSize{0, 0} : c->extent[k];
  return k < 0 ? DV_E_DVASPECT_ : S_OK_;
}
HResult o_advise(void* self, void* sink, uint32_t* cookie) {
  AxControl* c = of<F_OLE>(self);
  if (!cookie) return E_POINTER_;
  // Referenced before the old sink is dropped, as the container may pass the same one again. One
  // sink is held at a time, so a new one takes the place of the last.
  com_add_ref(sink);
  drop(c->advise);
  c->advise = sink;
  *cookie = g_advise_counter.fetch_add(1) + 1;
  return S_OK_;
}
HResult o_unadvise(void* self, uint32_t) {
  drop(of<F_OLE>(self)->advise);
  return S_OK_;
}
HResult o_enum_advise(void*, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL_;
}
HResult o_misc(void*, uint32_t, uint32_t* status) {
  if (!status) return E_POINTER_;
  *status = kAxMiscStatus;
  return S_OK_;
}
HResult o_scheme(void*, void*) { return E_NOTIMPL_; }
const IOleObjectVtbl kOleObject = {kUnk<F_OLE>, o_set_site, o_get_site, o_host_names, o_close, o_notimpl2,
                                   o_get_moniker, o_init_data, o_clip, o_do_verb, o_enum_verbs, o_ok, o_ok,
                                   o_class, o_user_type, o_set_extent, o_get_extent, o_advise, o_unadvise,
                                   o_enum_advise, o_misc, o_scheme};

// ---- IOleControl

HResult c_info(void*, ControlInfo* info) {
  // Reports no accelerator table. Keys reach the control's objects through a_translate instead.
  if (info) {
    info->accel = nullptr;
    info->count = 0;
    info->flags = 0;
  }
  return E_NOTIMPL_;
}
HResult c_mnemonic(void*, void*) { return E_NOTIMPL_; }
HResult c_ambient(void* self, int32_t id) {
  AX_ENTER(F_CONTROL);
  // The font is cached twice, as the raw value and in the form the drawing takes, so both must be
  // marked for reading again.
  if (id == DISPID_UNKNOWN || id == DISPID_AMBIENT_FONT) c->font_read = false;
  // DISPID_UNKNOWN stands for several properties changed at once. Entries are marked stale and not
  // erased, and each is asked for again only when next needed.
  if (id == DISPID_UNKNOWN) {
    for (auto& [k, a] : c->ambients) a.stale = true;
  } else if (auto it = c->ambients.find(id); it != c->ambients.end()) {
    it->second.stale = true;
  }
  // Before the control is shown the object has not had its Create event yet, so the change is only
  // noted in the cache.
  if (c->shown) raise(c, gui::events::kAmbientChanged, id);
  notify_view_change(c);
  return S_OK_;
}
// While frozen, the control's events reach none of its client's sinks.
HResult c_freeze(void* self, int32_t freeze) {
  AX_ENTER(F_CONTROL);
  server_events_freeze(c->object, freeze != 0);
  return S_OK_;
}
const IOleControlVtbl kOleControl = {kUnk<F_CONTROL>, c_info, c_mnemonic, c_ambient, c_freeze};

// ---- IOleInPlaceObjectWindowless

HResult i_window(void* self, void** out) {
  if (!out) return E_POINTER_;
  AxControl* c = of<F_INPLACE>(self);
  // Its own plug window when it has one, else the container's. Before the control is shown both
  // are normally 0 and the call fails.
  const uintptr_t w = c->own_window ? c->own_window : c->host_window;
  *out = reinterpret_cast<void*>(w);
  return w ? S_OK_ : E_FAIL_;
}
HResult i_help(void*, int32_t) { return E_NOTIMPL_; }
HResult i_deactivate(void* self) {
  AX_ENTER(F_INPLACE);
  ui_activate(c, false);
  activate_in_place(c, false);
  return S_OK_;
}
HResult i_ui_deactivate(void* self) {
  AX_ENTER(F_INPLACE);
  ui_activate(c, false);
  return S_OK_;
}
HResult i_rects(void* self, const HostRect* pos, const HostRect*) {
  AX_ENTER(F_INPLACE);
  if (!pos) return E_POINTER_;
  place(c, *pos);
  return S_OK_;
}
HResult i_undo(void*) { return E_NOTIMPL_; }

// A window message the container hands on: the mouse (positions relative
// to the control) and typed characters become the object's events.
HResult i_message(void* self, uint32_t msg, uintptr_t wparam, intptr_t lparam, intptr_t* result) {
  AX_ENTER(F_INPLACE);
  if (result) *result = 0;
  const bool mouse = msg >= WM_MOUSEMOVE_ && msg <= WM_MBUTTONDBLCLK_;
  // S_FALSE_ hands the message back, so that the container can give it its default treatment.
  if (!mouse && msg != WM_CHAR_ && msg != WM_KEYDOWN_) return S_FALSE_;
  // While the container says its interface is dead, the control takes no input.
  int64_t dead = 0;
  if (ambient_number(c, DISPID_AMBIENT_UIDEAD, &dead) && dead) return S_OK_;
  if (msg == WM_KEYDOWN_) return S_FALSE_;  // its character follows as WM_CHAR
  if (msg == WM_CHAR_) {
    // With no action bound to KeyPress the character goes back to the container and is not
    // swallowed.
    if (binding_action(c->object, E_KEYPRESS) == A_NONE) return S_FALSE_;
    raise(c, E_KEYPRESS, 0, static_cast<int32_t>(wparam));
    return S_OK_;
  }
  // The values describe a plain move, event and button alike; the switch changes them for presses,
  // releases and double clicks, with 1, 2 and 4 for the left, right and middle button.
  int event = E_MOUSEMOVE, button = 0;
  switch (msg) {
    case WM_LBUTTONDOWN_: event = E_MOUSEDOWN, button = 1; break;
    case WM_RBUTTONDOWN_: event = E_MOUSEDOWN, button = 2; break;
    case WM_MBUTTONDOWN_: event = E_MOUSEDOWN, button = 4; break;
    case WM_LBUTTONUP_: event = E_MOUSEUP, button = 1; break;
    case WM_RBUTTONUP_: event = E_MOUSEUP, button = 2; break;
    case WM_MBUTTONUP_: event = E_MOUSEUP, button = 4; break;
    case WM_LBUTTONDBLCLK_: event = E_MOUSEDBLCLICK, button = 1; break;
    case WM_RBUTTONDBLCLK_: event = E_MOUSEDBLCLICK, button = 2; break;
    case WM_MBUTTONDBLCLK_: event = E_MOUSEDBLCLICK, button = 4; break;
    default: break;
  }
  // A press makes the control the active one of its container.
  if (event == E_MOUSEDOWN) {
    // Both calls reach into the container, which may close the object meanwhile; `raise` below
    // checks for that itself.
    activate_in_place(c, true);
    ui_activate(c, true);
  }
  // Each half goes through a signed 16-bit type, so that positions left of or above the control
  // stay negative: a low half of 0xFFFF is -1 and not 65535.
  const int32_t x = static_cast<int16_t>(lparam & 0xFFFF), y = static_cast<int16_t>(lparam >> 16 & 0xFFFF);
  // Rearranges the message's key bits: 4 for Shift becomes 1 and 8 for Ctrl becomes 2, so a wparam
  // of 12 gives 3.
  const int32_t shift = (wparam & 4 ? 1 : 0) | (wparam & 8 ? 2 : 0);
  // The vertical position goes before the horizontal one in the event's arguments.
  raise(c, event, button, shift, y, x);
  notify_view_change(c);
  return S_OK_;
}
HResult i_drop(void*, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL_;
}
const IOleInPlaceObjectWindowlessVtbl kInPlace = {kUnk<F_INPLACE>, i_window,  i_help,    i_deactivate, i_ui_deactivate,
                                                  i_rects,         i_undo,    i_message, i_drop};

// ---- IViewObject2

HResult v_draw(void* self, uint32_t aspect, int32_t, void*, void*, void*, void* hdc, const HostRect* bounds,
               const HostRect*, void*, uintptr_t) {
  AX_ENTER(F_VIEW);
  if (aspect != DVASPECT_CONTENT_) return DV_E_DVASPECT_;
  // Here `hdc` points to a HostCanvas, a block of pixels with its size and stride, and not to a
  // device context of the window system.
  auto* canvas = static_cast<HostCanvas*>(hdc);
  if (!canvas || !canvas->px || !bounds) return E_INVALIDARG_;
  const int w = bounds->right - bounds->left, hgt = bounds->bottom - bounds->top;
  // An empty rectangle, or one with a side over 16384, draws nothing and still succeeds. The limit
  // is checked before memory is taken for the picture below.
  if (w <= 0 || hgt <= 0 || w > 16384 || hgt > 16384) return S_OK_;
  draw::Pixels px;
  px.w = w;
  px.h = hgt;
  try {
    // The picture starts out filled with the background colour, and the shapes are painted over
    // it.
    px.px.assign(static_cast<size_t>(w) * hgt, ground_of(c));
    paint_with_host_look(c, px);
  } catch (...) {
    return E_FAIL_;
  }
  // Clips to the canvas: with `top` at -10 the copy starts at row 10 of the picture, and it stops
  // once top + y reaches the canvas height. The inner loop does the same for columns.
  for (int y = std::max(0, -bounds->top); y < hgt && bounds->top + y < canvas->h; ++y) {
    // The stride is in bytes, so the row is found through a byte pointer before it is used as
    // pixels. The top byte of each pixel is then set, which makes it opaque.
    auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(canvas->px) +
                                            static_cast<size_t>(bounds->top + y) * canvas->stride);
    for (int x = std::max(0, -bounds->left); x < w && bounds->left + x < canvas->w; ++x)
      row[bounds->left + x] = px.px[static_cast<size_t>(y) * w + x] | 0xFF000000u;
  }
  return S_OK_;
}
HResult v_colours(void*, uint32_t, int32_t, void*, void*, void*, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL_;
}
HResult v_freeze(void*, uint32_t, int32_t, void*, uint32_t*) { return E_NOTIMPL_; }
HResult v_unfreeze(void*, uint32_t) { return E_NOTIMPL_; }
HResult v_set_advise(void* self, uint32_t aspects, uint32_t flags, void* sink) {
  AxControl* c = of<F_VIEW>(self);
  // The new sink is referenced before the old one is released, in case they are the same.
  com_add_ref(sink);
  drop(c->view_sink);
  c->view_sink = sink;
  c->view_aspects = aspects;
  c->view_flags = flags;
  return S_OK_;
}
HResult v_get_advise(void* self, uint32_t* aspects, uint32_t* flags, void** sink) {
  AxControl* c = of<F_VIEW>(self);
  if (aspects) *aspects = c->view_aspects;
  if (flags) *flags = c->view_flags;
  if (sink) {
    *sink = c->view_sink;
    com_add_ref(c->view_sink);
  }
  return S_OK_;
}
HResult v_extent(void* self, uint32_t aspect, int32_t, void*, int32_t* size) {
  if (!size) return E_POINTER_;
  HostSize s{};
  // o_get_extent finds the block from the F_OLE face, so that pointer is passed and not `self`.
  // For an unknown aspect it gives a size of zero, which is copied out along with the error.
  HResult r = o_get_extent(face(of<F_VIEW>(self), F_OLE), aspect, &s);
  size[0] = s.cx;
  size[1] = s.cy;
  return r;
}
const IViewObject2Vtbl kView = {kUnk<F_VIEW>, v_draw,       v_colours,    v_freeze,
                                v_unfreeze,   v_set_advise, v_get_advise, v_extent};

// ---- IOleInPlaceActiveObject: the keys the container offers first

HResult a_window(void* self, void** out) { return i_window(face(of<F_ACTIVE>(self), F_INPLACE), out); }
// A key press an accelerator of the control's objects takes raises that
// object's Select; any other goes to the container's own accelerators.
HResult a_translate(void* self, const HostMsg* msg) {
  AX_ENTER(F_ACTIVE);
  if (!msg) return E_INVALIDARG_;
  if (msg->message == WM_KEYDOWN_) {
    // Only the low two bits of the shift state are matched against the accelerators.
    const int key = static_cast<int>(msg->wparam & 0xFFFF), shift = static_cast<int>(msg->shift & 3);
    uint32_t a = 0;
    try {
      // The search starts at the ActiveXControl, which counts as a top-level window for
      // accelerators. An exception is treated as no match, so the key goes on to the container.
      a = accelerator_find(c->object, key, shift);
    } catch (...) {
      a = 0;
    }
    if (a) {
      // The event is raised on the object that owns the accelerator, not on the control, hence
      // raise_on with its handle.
      raise_on(a, E_SELECT, 0);
      notify_view_change(c);
      return S_OK_;
    }
  }
  if (!c->control_site) return E_FAIL_;
  return vtbl_of<IOleControlSiteVtbl>(c->control_site)
      ->TranslateAccelerator(c->control_site, const_cast<HostMsg*>(msg), 0);
}
HResult a_flag(void*, int32_t) { return S_OK_; }
HResult a_border(void*, const HostRect*, void*, int32_t) { return S_OK_; }
const IOleInPlaceActiveObjectVtbl kActive = {kUnk<F_ACTIVE>, a_window, i_help,  a_translate,
                                             a_flag,         a_flag,   a_border, a_flag};

// ---- IDataObject: the control's picture as an enhanced metafile or SVG

bool format_ok(const FormatEtc* f) {
  // `tymed` is a set of bits, so a caller that lists several media passes when one of the two is
  // among them. An aspect of 0 is taken as content.
  return f && f->format == CF_ENHMETAFILE_ && (f->tymed & (TYMED_ISTREAM_ | TYMED_ENHMF_)) &&
         (f->aspect == DVASPECT_CONTENT_ || f->aspect == 0);
}
HResult x_get(void* self, const FormatEtc* f, StgMedium* m) {
  AX_ENTER(F_DATA);
  if (!m) return E_POINTER_;
  *m = StgMedium{TYMED_NULL_, nullptr, nullptr};
  if (!format_ok(f)) return DV_E_TYMED_;
  // The picture has the size of the content extent, turned from HIMETRIC back into pixels.
  const int w = ax_pixels_of_himetric(c->extent[0].cx), hgt = ax_pixels_of_himetric(c->extent[0].cy);
  // The metafile when the caller takes one, else the SVG document.
  const bool metafile = f->tymed & TYMED_ENHMF_;
  std::vector<uint8_t> bytes;
  try {
    std::vector<draw::Shape> shapes;
    std::deque<draw::Pixels> pics;
    host_look_shapes(c, shapes, pics);
    if (metafile)
      bytes = emf_of_shapes(shapes, w, hgt, ground_of(c));
    else if (!drawing().encode_svg(shapes, w, hgt, ground_of(c), &bytes))
      return DV_E_TYMED_;
  } catch (...) {
    return DV_E_TYMED_;
  }
  m->tymed = metafile ? TYMED_ENHMF_ : TYMED_ISTREAM_;
  // Either way the bytes travel in a stream object; `tymed` tells the caller which of the two
  // kinds they are.
  m->data = stream_of_bytes(std::move(bytes));
  return S_OK_;
}
HResult x_here(void*, const FormatEtc*, StgMedium*) { return E_NOTIMPL_; }
HResult x_query(void*, const FormatEtc* f) { return format_ok(f) ? S_OK_ : DV_E_TYMED_; }
HResult x_canonical(void*, const FormatEtc*, FormatEtc* out) {
  if (out) out->target = nullptr;
  return E_NOTIMPL_;
}
HResult x_set(void*, const FormatEtc*, StgMedium*, int32_t) { return E_NOTIMPL_; }
HResult x_enum(void*, uint32_t, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL_;
}
HResult x_advise(void* self, const FormatEtc* format, uint32_t flags, void* sink, uint32_t* connection) {
  AX_ENTER(F_DATA);
  if (!sink || !connection) return E_INVALIDARG_;
  com_add_ref(sink);
  *connection = ++c->data_connections;
  // A sink that names no format is recorded with the one data_changed announces.
  FormatEtc f = format ? *format : FormatEtc{CF_ENHMETAFILE_, nullptr, DVASPECT_CONTENT_, -1, TYMED_ISTREAM_};
  // The target device is a pointer into the caller's memory, which need not last beyond this call.
  f.target = nullptr;
  c->data_sinks[*connection] = {sink, f, flags};
  return S_OK_;
}
HResult x_unadvise(void* self, uint32_t connection) {
  AX_ENTER(F_DATA);
  auto it = c->data_sinks.find(connection);
  if (it == c->data_sinks.end()) return OLE_E_NOCONNECTION_;
  // The entry is taken out of the map before the sink is released, so the map no longer holds it
  // if the release calls back into the control.
  void* s = it->second.sink;
  c->data_sinks.erase(it);
  com_release(s);
  return S_OK_;
}

// EnumDAdvise: the connections as they were when it was asked for, oldest
// first; each sink handed out holds a reference the caller releases.
struct AdviseList {
  const IEnumStatDataVtbl* vtbl;
  std::atomic<uint32_t> refs{1};
  std::vector<StatData> items;  // their sinks held
  uint32_t at = 0;
  // Gives back the references that advises_new took, one for each item.
  ~AdviseList() {
    for (StatData& d : items) com_release(d.sink);
  }
};
AdviseList* advises_of(void* self) { return static_cast<AdviseList*>(self); }
AdviseList* advises_new(const std::vector<StatData>& items, uint32_t at);
HResult ea_query(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!is(iid, IID_IUnknown_) && !is(iid, IID_IEnumSTATDATA_)) return E_NOINTERFACE_;
  advises_of(self)->refs.fetch_add(1);
  *out = self;
  return S_OK_;
}
uint32_t ea_add(void* self) { return advises_of(self)->refs.fetch_add(1) + 1; }
uint32_t ea_release(void* self) {
  uint32_t n = advises_of(self)->refs.fetch_sub(1) - 1;
  if (!n) delete advises_of(self);
  return n;
}
HResult ea_next(void* self, uint32_t count, StatData* out, uint32_t* fetched) {
  AdviseList* e = advises_of(self);
  if (!out && count) return E_POINTER_;
  uint32_t n = 0;
  for (; n < count && e->at < e->items.size(); ++n) {
    out[n] = e->items[e->at++];
    // The copy handed out needs a reference of its own, as the list keeps holding the item for
    // later calls and clones.
    com_add_ref(out[n].sink);
  }
  if (fetched) *fetched = n;
  return n == count ? S_OK_ : S_FALSE_;
}
HResult ea_skip(void* self, uint32_t count) {
  AdviseList* e = advises_of(self);
  const uint32_t left = static_cast<uint32_t>(e->items.size()) - e->at;
  e->at += std::min(count, left);
  return count <= left ? S_OK_ : S_FALSE_;
}
HResult ea_reset(void* self) {
  advises_of(self)->at = 0;
  return S_OK_;
}
HResult ea_clone(void* self, void** out) {
  if (!out) return E_POINTER_;
  *out = advises_new(advises_of(self)->items, advises_of(self)->at);
  return S_OK_;
}
const IEnumStatDataVtbl kAdviseListTable = {{ea_query, ea_add, ea_release}, ea_next, ea_skip, ea_reset, ea_clone};
// Builds both a fresh list and a clone. Each list takes its own references on the sinks, so it
// stays usable after the connections end or the list it was cloned from is released.
AdviseList* advises_new(const std::vector<StatData>& items, uint32_t at) {
  auto* e = new AdviseList;
  e->vtbl = &kAdviseListTable;
  e->items = items;
  for (StatData& d : e->items) com_add_ref(d.sink);
  e->at = at;
  return e;
}

HResult x_enum_advise(void* self, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  AX_ENTER(F_DATA);
  std::vector<StatData> items;
  for (const auto& [k, d] : c->data_sinks) items.push_back({d.format, d.flags, d.sink, k});
  *out = advises_new(items, 0);
  return S_OK_;
}
const IDataObjectVtbl kData = {kUnk<F_DATA>, x_get,  x_here,    x_query,      x_canonical,
                               x_set,        x_enum, x_advise,  x_unadvise,   x_enum_advise};

// ---- IPersistStreamInit

bool stream_read(void* stream, void* to, uint32_t n) {
  uint32_t done = 0;
  // A short read counts as a failure even when the stream reports success, as it may do at its
  // end. ax_state_load gets this function as its way to read.
  return vtbl_of<IStreamVtbl>(stream)->Read(stream, to, n, &done) >= 0 && done == n;
}

HResult s_class(void* self, Guid* id) {
  AX_ENTER(F_STREAM);
  return class_id(c, id);
}
// Also fills the IsDirty slot of the storage interface.
HResult s_dirty(void*) { return E_NOTIMPL_; }
HResult s_load(void* self, void* stream) {
  AX_ENTER(F_STREAM);
  if (!stream) return E_POINTER_;
  bool ok = false;
  try {
    ok = ax_state_load(c->object, stream_read, stream);
  } catch (...) {
    ok = false;
  }
  if (ok) notify_view_change(c);
  return ok ? S_OK_ : E_FAIL_;
}
HResult s_save(void* self, void* stream, int32_t) {
  AX_ENTER(F_STREAM);
  if (!stream) return E_POINTER_;
  std::vector<uint8_t> bytes;
  try {
    // The whole state is built in memory before the first write, so a failure while collecting it
    // leaves the container's stream untouched.
    bytes = ax_state_bytes(c->object);
  } catch (...) {
    return E_FAIL_;
  }
  if (bytes.empty()) return E_FAIL_;
  uint32_t done = 0;
  HResult r = vtbl_of<IStreamVtbl>(stream)->Write(stream, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
  // Success needs the full count written, not just a good result code.
  return r >= 0 && done == bytes.size() ? S_OK_ : E_FAIL_;
}
HResult s_size(void* self, uint64_t* size) {
  AX_ENTER(F_STREAM);
  if (!size) return E_POINTER_;
  try {
    *size = ax_state_bytes(c->object).size();
  } catch (...) {
    return E_FAIL_;
  }
  return *size ? S_OK_ : E_FAIL_;
}
HResult s_init_new(void* self) {
  AX_ENTER(F_STREAM);
  raise(c, gui::events::kPreCreate, 2);
  return S_OK_;
}
const IPersistStreamInitVtbl kStream = {kUnk<F_STREAM>, s_class, s_dirty, s_load, s_save, s_size, s_init_new};

// ---- IPersistPropertyBag: the exported properties and variables, one
// named value each, read and set through the control's own dispatch.

HResult b_class(void* self, Guid* id) {
  AX_ENTER(F_BAG);
  return class_id(c, id);
}
HResult b_init_new(void*) { return S_OK_; }

// The members a bag holds: for reading (gets) or for setting (puts), one
// per dispatch identifier.
std::vector<DispatchMember> bag_members(AxControl* c, bool put) {
  std::vector<DispatchMember> out;
  std::set<int32_t> seen;
  try {
    // The masks are the dispatch invoke flags: 2 is a property get, and 12 is 4 for a put plus 8
    // for a put by reference. An id is marked as seen only after its kind fits, so the get entry
    // of a property does not hide its put entry.
    for (DispatchMember& m : dispatch_members(c->object))
      if ((m.variable || (m.invoke & (put ? 12u : 2u))) && seen.insert(m.id).second) out.push_back(std::move(m));
  } catch (...) {
    out.clear();
  }
  return out;
}
std::u16string wide(const std::u32string& s) {
  std::u16string t;
  // A character above 0xFFFF becomes a single question mark and not a surrogate pair. Loading and
  // saving both go through here, so the names match.
  for (char32_t ch : s) t.push_back(ch < 0x10000 ? static_cast<char16_t>(ch) : u'?');
  return t;
}

HResult b_load(void* self, void* bag, void* log) {
  AX_ENTER(F_BAG);
  if (!bag) return E_POINTER_;
  void* disp = face(c, F_DISPATCH);
  for (const DispatchMember& m : bag_members(c, true)) {
    std::u16string name = wide(m.name);
    Variant v{};  // VT_EMPTY: the bag gives the value in its own type
    // A value that the bag does not have is skipped, and the property keeps what it holds.
    if (vtbl_of<IPropertyBagVtbl>(bag)->Read(bag, name.c_str(), &v, log) < 0) {
      variant_clear(v);
      continue;
    }
    // A property put has to name its one argument with this id; that is how IDispatch marks the
    // new value.
    int32_t named = DISPID_PROPERTYPUT;
    DispParams p{&v, &named, 1, 1};
    vtbl_of<IDispatchVtbl>(disp)->Invoke(disp, m.id, &IID_NULL_, 2048, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr,
                                         nullptr);
    variant_clear(v);
    // Setting a property can run callbacks that close the object, and the members after it would
    // then have nothing to act on.
    if (!live(c)) break;
  }
  notify_view_change(c);
  return S_OK_;
}
HResult b_save(void* self, void* bag, int32_t, int32_t) {
  AX_ENTER(F_BAG);
  if (!bag) return E_POINTER_;
  void* disp = face(c, F_DISPATCH);
  for (const DispatchMember& m : bag_members(c, false)) {
    Variant v{};
    DispParams p{nullptr, nullptr, 0, 0};
    if (vtbl_of<IDispatchVtbl>(disp)->Invoke(disp, m.id, &IID_NULL_, 2048, DISPATCH_PROPERTYGET, &p, &v, nullptr,
                                             nullptr) >= 0) {
      std::u16string name = wide(m.name);
      vtbl_of<IPropertyBagVtbl>(bag)->Write(bag, name.c_str(), &v);
    }
    variant_clear(v);
    if (!live(c)) break;
  }
  return S_OK_;
}
const IPersistPropertyBagVtbl kBag = {kUnk<F_BAG>, b_class, b_init_new, b_load, b_save};

// ---- IPersistStorage: the stream's state under a name made from the class
// name, in the container's storage.

std::u16string state_stream_name(AxControl* c) {
  // g_save and g_load both get the name from here and must agree: a change to how it is made
  // leaves state saved earlier out of reach.
  std::u32string name;
  if (Ref cn = held_value(c->object, gui::props::kClassName); cn && is_chars(cn)) name = pocket_chars(cn);
  // A client's own copy is named as its class is: any copy reads what
  // another saved.
  const uint32_t cls = instance_class(c->object) && entry_of(instance_class(c->object)) ? instance_class(c->object)
                                                                                        : c->object;
  // With no class name set, the last part of the namespace path serves: a path ending in .Dial
  // gives DialStreamStorage.
  if (name.empty()) {
    std::u32string path = ns_path(ns_of_object(cls));
    size_t dot = path.rfind(U'.');
    name = dot == std::u32string::npos ? path : path.substr(dot + 1);
  }
  std::u16string out = wide(name + U"StreamStorage");
  for (char16_t& ch : out)
    if (ch == u'/' || ch == u'\\' || ch == u':' || ch == u'!') ch = u'_';
  // The most a compound file's element name holds.
  if (out.size() > kStorageNameMax) out.resize(kStorageNameMax);
  return out;
}
HResult g_class(void* self, Guid* id) {
  AX_ENTER(F_STORAGE);
  return class_id(c, id);
}
HResult g_init_new(void*, void*) { return S_OK_; }
HResult g_load(void* self, void* storage) {
  AX_ENTER(F_STORAGE);
  if (!storage) return E_POINTER_;
  const std::u16string name = state_stream_name(c);
  void* stream = nullptr;
  if (vtbl_of<IStorageVtbl>(storage)->OpenStream(storage, name.c_str(), nullptr, STGM_READ_ | STGM_SHARE_EXCLUSIVE_,
                                                 0, &stream) < 0 ||
      !stream)
    return E_FAIL_;
  // s_load finds the block from the F_STREAM face, so the pointer is converted first. g_save does
  // the same for s_save.
  HResult r = s_load(face(c, F_STREAM), stream);
  com_release(stream);
  return r;
}
HResult g_save(void* self, void* storage, int32_t) {
  AX_ENTER(F_STORAGE);
  if (!storage) return E_POINTER_;
  const std::u16string name = state_stream_name(c);
  void* stream = nullptr;
  if (vtbl_of<IStorageVtbl>(storage)->CreateStream(storage, name.c_str(),
                                                   STGM_CREATE_ | STGM_SHARE_EXCLUSIVE_ | STGM_WRITE_, 0, 0,
                                                   &stream) < 0 ||
      !stream)
    return E_FAIL_;
  HResult r = s_save(face(c, F_STREAM), stream, 0);
  // The stream is committed only after a complete write, and a failed commit makes the whole save
  // fail.
  if (r >= 0) r = vtbl_of<IStreamFullVtbl>(stream)->Commit(stream, 0) >= 0 ? S_OK_ : E_FAIL_;
  com_release(stream);
  return r;
}
HResult g_notimpl(void*, void*) { return E_NOTIMPL_; }
HResult g_hands_off(void*) { return E_NOTIMPL_; }
const IPersistStorageVtbl kStorage = {kUnk<F_STORAGE>, g_class,   s_dirty, g_init_new, g_load,
                                      g_save,          g_notimpl, g_hands_off};

#undef AX_ENTER

}  // namespace axexport_detail

// There are 2540 HIMETRIC units to the inch, and adding half the divisor rounds to the nearest. At
// 96 dots per inch 100 pixels give 254048 / 96, which is 2646. The 64-bit product keeps large
// sizes from overflowing.
int32_t ax_himetric_of_pixels(int32_t px) {
  const int64_t dpi = axexport_detail::screen_dpi();
  return static_cast<int32_t>((static_cast<int64_t>(px) * 2540 + dpi / 2) / dpi);
}
// The way back, rounded likewise: 2646 units at 96 dots per inch give 255286 / 2540, which is 100
// pixels again.
int32_t ax_pixels_of_himetric(int32_t him) {
  const int64_t dpi = axexport_detail::screen_dpi();
  return static_cast<int32_t>((static_cast<int64_t>(him) * dpi + 1270) / 2540);
}

// Makes a control for an ActiveXControl object, or returns null for any other handle. The IUnknown
// pointer returned carries the first reference, and the control belongs to the calling thread from
// here on.
void* ax_control_new(uint32_t h) {
  using namespace axexport_detail;
  if (!entry_of(h) || type_of(h) != T_ACTIVEXCONTROL) return nullptr;
  auto* c = new AxControl;
  // `faces` has no initial value, so each Face needs its table set here; a new entry in the enum
  // without one would hand containers a wild pointer.
  c->faces[F_UNKNOWN] = &kUnk<F_UNKNOWN>;
  c->faces[F_DISPATCH] = &kDispatch;
  c->faces[F_OLE] = &kOleObject;
  c->faces[F_CONTROL] = &kOleControl;
  c->faces[F_INPLACE] = &kInPlace;
  c->faces[F_VIEW] = &kView;
  c->faces[F_STREAM] = &kStream;
  c->faces[F_BAG] = &kBag;
  c->faces[F_ACTIVE] = &kActive;
  c->faces[F_STORAGE] = &kStorage;
  c->faces[F_DATA] = &kData;
  c->thread = std::this_thread::get_id();
  c->object = h;
  c->inner = server_dispatch_new(h);
  // Needs `object` to be set, since the size is read from the object itself.
  c->extent[0] = {ax_himetric_of_pixels(object_pixels(c, true)), ax_himetric_of_pixels(object_pixels(c, false))};
  controls().emplace(h, c);
  return face(c, F_UNKNOWN);
}

// Called with the handle of an object that closes. The containers still hold their pointers, so
// the blocks stay: they are cut loose from the object, after which AX_ENTER refuses their calls.
void ax_controls_closed(uint32_t h) {
  using namespace axexport_detail;
  auto [a, b] = controls().equal_range(h);
  // The pointers are collected first, as erasing the range makes its iterators useless. Each
  // control then goes back in under 0, where ax_delete will look for it.
  std::vector<AxControl*> cut;
  for (auto i = a; i != b; ++i) cut.push_back(i->second);
  controls().erase(a, b);
  for (AxControl* c : cut) {
    c->object = 0;
    controls().emplace(0, c);
  }
}

// Counts the controls whose object has closed as well, until their containers release them.
size_t ax_live_controls() { return axexport_detail::controls().size(); }

Ref ax_container(uint32_t h) {
  using namespace axexport_detail;
  void* disp = nullptr;
  auto [a, b] = controls().equal_range(h);
  // Takes the first control of the object whose site names a container that answers with a
  // dispatch. Controls with no site, or whose site has no container, are passed over.
  for (auto i = a; i != b && !disp; ++i) {
    AxControl* c = i->second;
    void* cont = nullptr;
    if (!c->site || vtbl_of<IOleClientSiteVtbl>(c->site)->GetContainer(c->site, &cont) < 0 || !cont) continue;
    disp = ask(cont, IID_IDispatch_);
    com_release(cont);
  }
  if (!disp || !g_object_of_interface) {
    com_release(disp);
    Ref e = shared_empty_num();
    // The empty vector is shared, so the caller's reference is added before it is returned.
    pocket_ref(e);
    return e;
  }
  // Releases the dispatch when the function ends, also when the conversion below throws.
  struct Hold {
    void* p;
    ~Hold() { com_release(p); }
  } hold{disp};
  return g_object_of_interface(disp, VT_DISPATCH);
}

// Reads a font through its dispatch by the standard ids: 0 name, 2 size, 3 bold and 4 italic. What
// the font does not answer keeps its value in `out`. True means that a name or a size was found;
// the style flags alone do not count.
bool ax_read_font(void* disp, HostFont* out) {
  if (!disp) return false;
  auto get = [&](int32_t id, Variant* v) {
    *v = Variant{};
    DispParams none{nullptr, nullptr, 0, 0};
    return vtbl_of<IDispatchVtbl>(disp)->Invoke(disp, id, &IID_NULL_, 2048, DISPATCH_PROPERTYGET, &none, v, nullptr,
                                                nullptr) >= 0;
  };
  Variant v{};
  bool any = false;
  if (get(0, &v) && v.vt == VT_BSTR && v.bstrVal) {
    uint32_t n = 0;
    if (bstr_units_checked(v.bstrVal, 255, n)) out->name.assign(v.bstrVal, n), any = true;
  }
  variant_clear(v);
  if (get(2, &v)) {
    // A currency value is an integer scaled by 10000, so a size of 8.25 points arrives as 82500.
    if (v.vt == VT_CY) out->points = static_cast<double>(v.cyVal) / 10000, any = true;
    else if (v.vt == VT_R8) out->points = v.dblVal, any = true;
    else if (v.vt == VT_I4) out->points = v.lVal, any = true;
  }
  variant_clear(v);
  if (get(3, &v) && v.vt == VT_BOOL) out->bold = v.boolVal != 0;
  variant_clear(v);
  if (get(4, &v) && v.vt == VT_BOOL) out->italic = v.boolVal != 0;
  variant_clear(v);
  return any;
}

}  // namespace tv::com
