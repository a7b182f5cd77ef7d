// Controls served by shared libraries, hosted in forms.
#include "com/hostctl.h"

#include <map>

#include "com/accel.h"
#include "com/axexport.h"
#include "com/hostsite.h"
#include "com/registry.h"

#include "gui/backend/backend.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/canvas.h"
#include "persist/bound.h"
#include "platform/fileview.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::com {

const Guid IID_IViewObject2_ = {0x00000127, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const Guid IID_IOleInPlaceObjectWindowless_ = {0x1C2056CC, 0x5EF4, 0x101B, {0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29}};

// The IDispatch of an OLEClient or OCXControl (borrowed), or null.
void* client_dispatch(uint32_t h);

namespace hostctl_detail {

using namespace tv::gui;

struct Hosted {
  void* view = nullptr;        // IViewObject2
  void* windowless = nullptr;  // IOleInPlaceObjectWindowless
  // A control with a window of its own, shown in a socket in its place.
  void* inplace = nullptr;  // IOleInPlaceObject
  void* ole = nullptr;      // IOleObject
  bool windowed = false;
  void* control = nullptr;  // IOleControl: mnemonics, ambient changes
  void* active = nullptr;   // IOleInPlaceActiveObject: its accelerators
  void* site = nullptr;     // the site it was given
  bool button = false;      // it acts like a button (default-button logic)
};
std::map<uint32_t, Hosted> g_hosted;
// The control each window's form gives its keys to.
std::map<uint32_t, uint32_t> g_key_control;
const TypeOwner* g_client_owner = nullptr;
TypeOwner g_ctl_owner;

void* ask(void* unknown, const Guid& iid) {
  void* out = nullptr;
  if (!unknown || vtbl_of<IUnknownVtbl>(unknown)->QueryInterface(unknown, &iid, &out) < 0) return nullptr;
  return out;
}

HostRect rect_of(uint32_t h) {
  int x = 0, y = 0, w = 0, ht = 0;
  object_rect(h, &x, &y, &w, &ht);
  return {x, y, x + w, y + ht};
}

void redraw(uint32_t h) {
  if (uint32_t n = native_of(parent_of(h))) backend().invalidate(n);
}

void place(uint32_t h) {
  auto it = g_hosted.find(h);
  if (it != g_hosted.end() && it->second.windowed) {
    // Its window fills the socket, placed where the object is.
    HostRect r = rect_of(h);
    HostRect own{0, 0, r.right - r.left, r.bottom - r.top};
    if (uint32_t n = native_of(h)) backend().set_geometry(n, r.left, r.top, own.right, own.bottom);
    vtbl_of<IOleInPlaceObjectWindowlessVtbl>(it->second.inplace)->SetObjectRects(it->second.inplace, &own, &own);
    return;
  }
  if (it == g_hosted.end() || !it->second.windowless) return;
  HostRect r = rect_of(h);
  vtbl_of<IOleInPlaceObjectWindowlessVtbl>(it->second.windowless)->SetObjectRects(it->second.windowless, &r, &r);
  redraw(h);
}

// A control that is not windowless makes its window when activated in
// place (DoVerb with the parent window: the socket made in the object's
// place, where the window it makes is taken in); one that made its window
// elsewhere is taken in by its id (IOleInPlaceObject::GetWindow). Without a
// socket (no window system, or not X11) it stays inactive.
void start_windowed(uint32_t h, Hosted& k, void* disp) {
  k.inplace = ask(disp, IID_IOleInPlaceObject_);
  const uint32_t n = native_of(h);
  if (!k.inplace || !k.ole || !n) return;
  const uintptr_t socket = backend().embed_socket(n, 0);
  if (!socket) return;
  k.windowed = true;
  com_release(k.view);  // it draws itself
  k.view = nullptr;
  HostRect r = rect_of(h);
  HostRect own{0, 0, r.right - r.left, r.bottom - r.top};
  void* ole = k.ole;
  com_add_ref(ole);  // the control may close while it runs
  vtbl_of<IOleObjectVtbl>(ole)->DoVerb(ole, OLEIVERB_INPLACEACTIVATE_, nullptr, nullptr, 0, socket, &own);
  com_release(ole);
  auto it = g_hosted.find(h);
  if (it == g_hosted.end() || !it->second.inplace) return;
  void* window = nullptr;
  if (vtbl_of<IOleInPlaceObjectWindowlessVtbl>(it->second.inplace)->GetWindow(it->second.inplace, &window) >= 0 && window)
    backend().embed_socket(n, reinterpret_cast<uintptr_t>(window));
}

// The control is told an ambient property changed (it reads it again
// through its site).
void ambient_changed(uint32_t c, int32_t id) {
  auto it = g_hosted.find(c);
  if (it == g_hosted.end() || !it->second.control) return;
  void* control = it->second.control;
  com_add_ref(control);  // the control may close while it runs
  vtbl_of<IOleControlVtbl>(control)->OnAmbientPropertyChange(control, id);
  com_release(control);
  if (entry_of(c)) redraw(c);
}

void ctl_created(uint32_t h) {
  g_client_owner->created(h);
  void* disp = client_dispatch(h);
  Hosted& k = g_hosted[h];
  k.view = ask(disp, IID_IViewObject2_);
  k.windowless = ask(disp, IID_IOleInPlaceObjectWindowless_);
  k.control = ask(disp, IID_IOleControl_);
  k.active = ask(disp, IID_IOleInPlaceActiveObject_);
  k.ole = ask(disp, IID_IOleObject_);
  if (k.ole) {
    // Its site (ambients, the keys it hands back) and whether it acts like
    // a button.
    k.site = host_site_new(h);
    void* ole = k.ole;
    com_add_ref(ole);
    vtbl_of<IOleObjectVtbl>(ole)->SetClientSite(ole, k.site);
    uint32_t misc = 0;
    if (vtbl_of<IOleObjectVtbl>(ole)->GetMiscStatus(ole, DVASPECT_CONTENT_, &misc) >= 0)
      if (auto it = g_hosted.find(h); it != g_hosted.end()) it->second.button = (misc & OLEMISC_ACTSLIKEBUTTON_) != 0;
    com_release(ole);
  }
  auto it = g_hosted.find(h);
  if (it == g_hosted.end()) return;
  if (!it->second.windowless) start_windowed(h, it->second, disp);
  place(h);
}

void ctl_changed(uint32_t h) {
  g_client_owner->changed(h);
  place(h);
}

void ctl_closed(uint32_t h) {
  if (auto it = g_hosted.find(h); it != g_hosted.end()) {
    Hosted k = it->second;
    g_hosted.erase(it);
    redraw(h);
    if (k.windowed) {
      vtbl_of<IOleInPlaceObjectWindowlessVtbl>(k.inplace)->InPlaceDeactivate(k.inplace);
      vtbl_of<IOleObjectVtbl>(k.ole)->Close(k.ole, 1);  // OLECLOSE_NOSAVE
    }
    if (k.site) {
      host_site_closed(k.site);
      vtbl_of<IOleObjectVtbl>(k.ole)->SetClientSite(k.ole, nullptr);
      com_release(k.site);
    }
    com_release(k.view);
    com_release(k.windowless);
    com_release(k.inplace);
    com_release(k.ole);
    com_release(k.control);
    com_release(k.active);
  }
  for (auto it = g_key_control.begin(); it != g_key_control.end();)
    it = it->second == h || it->first == h ? g_key_control.erase(it) : std::next(it);
  g_client_owner->closed(h);
}

// The form (or other top window) an object's keys belong to.
uint32_t key_window_of(uint32_t h) {
  uint32_t top = 0;
  for (uint32_t o = h; o && o != ROOT_HANDLE && entry_of(o); o = parent_of(o))
    if (type_of(o) == T_FORM || type_of(o) == T_SUBFORM) top = o;
  return top;
}

// The control form's keys go to (0: the form's own). A control that acts
// like a button shows as the form's default while it has them, and is told
// when that changes.
uint32_t key_control(uint32_t form) {
  auto it = form ? g_key_control.find(form) : g_key_control.end();
  return it == g_key_control.end() || !entry_of(it->second) ? 0 : it->second;
}
void give_keys(uint32_t form, uint32_t c) {
  if (!form) return;
  const uint32_t old = key_control(form);
  if (old == c) return;
  if (c) g_key_control[form] = c;
  else g_key_control.erase(form);
  for (uint32_t k : {old, c})
    if (auto it = k ? g_hosted.find(k) : g_hosted.end(); it != g_hosted.end() && it->second.button)
      ambient_changed(k, AMBIENT_DISPLAYASDEFAULT);
}

// The control of form whose mnemonics (IOleControl::GetControlInfo) hold
// key used with Alt, or 0.
uint32_t mnemonic_of(uint32_t form, int key) {
  auto upper = [](int k) { return k >= 'a' && k <= 'z' ? k - 32 : k; };
  for (const auto& [c, k] : g_hosted) {
    if (!k.control || key_window_of(c) != form) continue;
    ControlInfo info{sizeof(ControlInfo), nullptr, 0, 0};
    if (vtbl_of<IOleControlVtbl>(k.control)->GetControlInfo(k.control, &info) < 0 || !info.accel) continue;
    const auto* table = static_cast<const HostAccel*>(info.accel);
    for (uint16_t i = 0; i < info.count; ++i)
      if ((table[i].virt & FALT_) && upper(table[i].key) == upper(key)) return c;
  }
  return 0;
}

bool send(uint32_t c, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  auto it = g_hosted.find(c);
  if (it == g_hosted.end() || !it->second.windowless) return false;
  intptr_t result = 0;
  void* w = it->second.windowless;
  com_add_ref(w);  // the control may close while it runs
  HResult r = vtbl_of<IOleInPlaceObjectWindowlessVtbl>(w)->OnWindowMessage(w, msg, wparam, lparam, &result);
  com_release(w);
  if (entry_of(c)) redraw(c);
  return r == S_OK_;
}

uint32_t message_of_mouse(int event, int button) {
  static const uint32_t kDown[3] = {WM_LBUTTONDOWN_, WM_RBUTTONDOWN_, WM_MBUTTONDOWN_},
                        kUp[3] = {WM_LBUTTONUP_, WM_RBUTTONUP_, WM_MBUTTONUP_},
                        kDbl[3] = {WM_LBUTTONDBLCLK_, WM_RBUTTONDBLCLK_, WM_MBUTTONDBLCLK_};
  int b = button == 2 ? 1 : button == 4 ? 2 : 0;
  switch (event) {
    case E_MOUSEDOWN: return kDown[b];
    case E_MOUSEUP: return kUp[b];
    case E_MOUSEDBLCLICK: return kDbl[b];
    default: return WM_MOUSEMOVE_;
  }
}

void send_mnemonic(uint32_t c, int key) {
  auto it = g_hosted.find(c);
  if (it == g_hosted.end() || !it->second.control) return;
  void* control = it->second.control;
  HostMsg m{0, WM_KEYDOWN_, static_cast<uintptr_t>(key), 0, 0, 0, 0, 4};
  com_add_ref(control);
  vtbl_of<IOleControlVtbl>(control)->OnMnemonic(control, &m);
  com_release(control);
  if (entry_of(c)) redraw(c);
}

// Every hosted control at or below h hears that an ambient changed.
void ambient_below(uint32_t h, int32_t id) {
  std::vector<uint32_t> controls;
  for (const auto& [c, k] : g_hosted)
    for (uint32_t o = c; o && entry_of(o); o = parent_of(o)) {
      if (o == h) {
        controls.push_back(c);
        break;
      }
      if (o == ROOT_HANDLE) break;
    }
  for (uint32_t c : controls)
    if (entry_of(c)) ambient_changed(c, id);
}

// A control's toolbox bitmap (ToolboxBitmap) as a Bitmap's Bits and CMap:
// the bitmap its class registered (CLSID\{…}\ToolboxBitmap32: a file
// and the bitmap's number), read from that file's bound resources;
// without one a 0×0 matrix and a 0×3 colour map.
bool registered_bitmap(uint32_t h, draw::Pixels* px) {
  Ref id = g_client_owner->read(h, gui::props::kClassID319);
  std::u32string text = id && is_chars(id) ? pocket_chars(id) : U"";
  if (id) pocket_release(id);
  const std::optional<std::string> entry = reg_get("CLSID\\" + std::string(text.begin(), text.end()) + "\\ToolboxBitmap32");
  const size_t comma = entry ? entry->rfind(',') : std::string::npos;
  if (comma == std::string::npos) return false;
  const long number = std::strtol(entry->c_str() + comma + 1, nullptr, 10);
  platform::FileView view;
  BoundFile bound;
  if (number <= 0 || !view.open(entry->substr(0, comma).c_str()) ||
      bound_parse(view.data(), view.size(), &bound) != BOUND_OK)
    return false;
  const BoundEntry* e = bound.find(BR_BITMAP, static_cast<uint32_t>(number));
  std::string why;
  draw::Module* m = e ? drawing_module(&why) : nullptr;
  return m && m->decode(bound.bytes(*e), e->size, px, nullptr, &why) && px->w > 0 && px->h > 0;
}
Ref toolbox_bitmap_value(uint32_t h) {
  draw::Pixels px;
  if (!registered_bitmap(h, &px)) px = draw::Pixels{};
  // The colours in the order first met, row by row.
  std::vector<uint32_t> map;
  std::map<uint32_t, int32_t> index;
  std::vector<int32_t> bits(px.px.size());
  for (size_t i = 0; i < px.px.size(); ++i) {
    const uint32_t c = px.px[i] & 0xFFFFFF;
    auto [it, fresh] = index.try_emplace(c, static_cast<int32_t>(map.size()));
    if (fresh) map.push_back(c);
    bits[i] = it->second;
  }
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 2));
  for (uint32_t i = 0; i < 2; ++i) W(pocket_data(r.get(0)), i) = 0;
  Ref b = matrix_alloc(ET_INT32, static_cast<uint32_t>(px.h), static_cast<uint32_t>(px.w));
  std::copy(bits.begin(), bits.end(), pocket_data_as<int32_t>(b));
  W(pocket_data(r.get(0)), 0) = b;
  Ref m = matrix_alloc(ET_INT32, static_cast<uint32_t>(map.size()), 3);
  int32_t* d = pocket_data_as<int32_t>(m);
  for (size_t k = 0; k < map.size(); ++k)
    d[3 * k] = static_cast<int32_t>(map[k] >> 16), d[3 * k + 1] = static_cast<int32_t>(map[k] >> 8 & 0xFF),
          d[3 * k + 2] = static_cast<int32_t>(map[k] & 0xFF);
  W(pocket_data(r.get(0)), 1) = m;
  return r.take(0);
}

}  // namespace hostctl_detail

bool hosted_control_key(uint32_t h, const HostMsg* msg, uint32_t modifiers) {
  if (msg->message != WM_KEYDOWN_ && msg->message != WM_SYSKEYDOWN_) return false;
  const int key = static_cast<int>(msg->wparam & 0xFFFF), shift = static_cast<int>((msg->shift | modifiers) & 7);
  const uint32_t a = accelerator_find(accel_top_level_of(h), key, shift);
  if (!a) return false;
  gui::fire_native(a, gui::E_SELECT, nullptr, 0, 0);
  return true;
}

bool hosted_shows_default(uint32_t h) {
  using namespace hostctl_detail;
  auto it = g_hosted.find(h);
  return it != g_hosted.end() && it->second.button && key_control(key_window_of(h)) == h;
}

void hosted_focus(uint32_t h, bool got) {
  using namespace hostctl_detail;
  const uint32_t form = key_window_of(h);
  if (got) give_keys(form, h);
  else if (key_control(form) == h) give_keys(form, 0);
}

bool hosted_key_first(uint32_t h, const std::vector<int32_t>& args) {
  using namespace hostctl_detail;
  if (g_key_control.empty() || args.size() < 5 || !args[3]) return false;
  const uint32_t c = key_control(key_window_of(h));
  auto it = c ? g_hosted.find(c) : g_hosted.end();
  if (it == g_hosted.end() || !it->second.active) return false;
  void* active = it->second.active;
  HostMsg m{0, (args[4] & 4) ? WM_SYSKEYDOWN_ : WM_KEYDOWN_, static_cast<uintptr_t>(args[3]), 0, 0, 0, 0,
            static_cast<uint32_t>(args[4] & 7)};
  com_add_ref(active);  // the control may close while it runs
  const HResult r = vtbl_of<IOleInPlaceActiveObjectVtbl>(active)->TranslateAccelerator(active, &m);
  com_release(active);
  if (entry_of(c)) redraw(c);
  return r == S_OK_;
}

void hosted_prop_applied(uint32_t h, int code) {
  using namespace hostctl_detail;
  if (g_hosted.empty()) return;
  switch (code) {
    case gui::props::kFont:
    case gui::props::kFontObj: ambient_below(h, AMBIENT_FONT); break;
    case gui::props::kBCol164: ambient_below(h, AMBIENT_BACKCOLOR); break;
    case gui::props::kFCol163: ambient_below(h, AMBIENT_FORECOLOR); break;
    default: break;
  }
}

void hosted_paint(uint32_t window, uint32_t* px, int w, int h) {
  using namespace hostctl_detail;
  if (!px || w <= 0 || h <= 0) return;
  HostCanvas canvas{px, w, h, w * 4};
  for (uint32_t c : children_of(window)) {
    if (type_of(c) != T_OCXCONTROL) continue;
    auto it = g_hosted.find(c);
    if (it == g_hosted.end() || !it->second.view) continue;
    HostRect r = rect_of(c);
    vtbl_of<IViewObject2Vtbl>(it->second.view)
        ->Draw(it->second.view, DVASPECT_CONTENT_, -1, nullptr, nullptr, nullptr, &canvas, &r, nullptr, nullptr, 0);
  }
}

bool hosted_draw(uint32_t h, uint32_t* px, int w, int ht) {
  using namespace hostctl_detail;
  auto it = g_hosted.find(h);
  if (!px || w <= 0 || ht <= 0 || it == g_hosted.end() || !it->second.view) return false;
  HostCanvas canvas{px, w, ht, w * 4};
  HostRect r = rect_of(h);
  HostRect at{0, 0, r.right - r.left, r.bottom - r.top};
  vtbl_of<IViewObject2Vtbl>(it->second.view)
      ->Draw(it->second.view, DVASPECT_CONTENT_, -1, nullptr, nullptr, nullptr, &canvas, &at, nullptr, nullptr, 0);
  return true;
}

bool hosted_input(uint32_t h, int event, const std::vector<int32_t>& args) {
  using namespace hostctl_detail;
  if (g_hosted.empty() || args.size() < 5) return false;
  if (event == E_KEYPRESS) {
    uint32_t form = key_window_of(h);
    // Alt with a control's mnemonic: the control takes the keys and hears it.
    if ((args[4] & 4) && args[3])
      if (uint32_t m = mnemonic_of(form, args[3])) {
        give_keys(form, m);
        send_mnemonic(m, args[3]);
        return true;
      }
    uint32_t c = key_control(form);
    if (!c) return false;
    bool taken = args[3] && send(c, WM_KEYDOWN_, static_cast<uintptr_t>(args[3]), 0);
    if (entry_of(c) && args[2]) taken = send(c, WM_CHAR_, static_cast<uintptr_t>(args[2]), 0) || taken;
    return taken;
  }
  if (event != E_MOUSEDOWN && event != E_MOUSEUP && event != E_MOUSEMOVE && event != E_MOUSEDBLCLICK) return false;
  const int y = args[3], x = args[4];
  uint32_t hit = 0;
  HostRect r{};
  for (uint32_t c : children_of(h)) {
    if (type_of(c) != T_OCXCONTROL || !g_hosted.count(c)) continue;
    HostRect k = rect_of(c);
    if (x >= k.left && x < k.right && y >= k.top && y < k.bottom) hit = c, r = k;  // the last made is on top
  }
  // A press elsewhere in the form takes its keys from the control.
  if (event == E_MOUSEDOWN) give_keys(key_window_of(hit ? hit : h), hit);
  if (!hit) return false;
  uintptr_t keys = (args[2] & 1 ? 4 : 0) | (args[2] & 2 ? 8 : 0);
  intptr_t at = static_cast<intptr_t>(static_cast<uint32_t>(y - r.top) << 16 | static_cast<uint16_t>(x - r.left));
  return send(hit, message_of_mouse(event, args[1]), keys, at);
}

bool hosted_extent(uint32_t h, int32_t* width, int32_t* height) {
  using namespace hostctl_detail;
  auto it = g_hosted.find(h);
  if (it == g_hosted.end() || !it->second.view) return false;
  int32_t size[2] = {0, 0};
  if (vtbl_of<IViewObject2Vtbl>(it->second.view)->GetExtent(it->second.view, DVASPECT_CONTENT_, -1, nullptr, size) < 0)
    return false;
  *width = size[0];
  *height = size[1];
  return true;
}

void hostctl_install() {
  using namespace hostctl_detail;
  g_client_owner = type_owner(T_OLECLIENT);
  if (!g_client_owner) return;
  g_ctl_owner = *g_client_owner;
  g_ctl_owner.created = ctl_created;
  g_ctl_owner.changed = ctl_changed;
  g_ctl_owner.closed = ctl_closed;
  static Ref (*client_first)(uint32_t, int) = g_client_owner->read_first;
  g_ctl_owner.read_first = [](uint32_t h, int code) -> Ref {
    if (code == gui::props::kToolboxBitmap) return toolbox_bitmap_value(h);
    return client_first ? client_first(h, code) : 0;
  };
  set_type_owner(T_OCXCONTROL, &g_ctl_owner);
  g_hosted_hooks.any = [](uint32_t window) {
    for (const auto& [c, k] : g_hosted)
      if (k.view && parent_of(c) == window) return true;
    return false;
  };
  g_hosted_hooks.paint = hosted_paint;
  g_hosted_hooks.input = hosted_input;
  g_hosted_hooks.draw = hosted_draw;
  g_hosted_hooks.key_first = hosted_key_first;
  g_hosted_hooks.prop_applied = hosted_prop_applied;
  g_hosted_hooks.key_window = key_window_of;
  g_hosted_hooks.keys_with = key_control;
  g_hosted_hooks.give_keys = give_keys;
  g_hosted_hooks.ready = [](uint32_t h) {
    auto it = g_hosted.find(h);
    return it != g_hosted.end() && it->second.view != nullptr;
  };
}

}  // namespace tv::com
