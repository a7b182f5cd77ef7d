// Controls served by shared libraries, hosted in forms.
#include "com/hostctl.h"

#include <map>

#include "com/axexport.h"

#include "gui/backend/backend.h"
#include "gui/evnames.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"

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
  k.ole = ask(disp, IID_IOleObject_);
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

void ctl_created(uint32_t h) {
  g_client_owner->created(h);
  void* disp = client_dispatch(h);
  Hosted& k = g_hosted[h];
  k.view = ask(disp, IID_IViewObject2_);
  k.windowless = ask(disp, IID_IOleInPlaceObjectWindowless_);
  if (!k.windowless) start_windowed(h, k, disp);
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
    com_release(k.view);
    com_release(k.windowless);
    com_release(k.inplace);
    com_release(k.ole);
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

}  // namespace hostctl_detail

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
    auto it = form ? g_key_control.find(form) : g_key_control.end();
    if (it == g_key_control.end() || !entry_of(it->second)) return false;
    uint32_t c = it->second;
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
  if (!hit) return false;
  if (event == E_MOUSEDOWN)
    if (uint32_t form = key_window_of(hit)) g_key_control[form] = hit;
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
  set_type_owner(T_OCXCONTROL, &g_ctl_owner);
  g_hosted_hooks.any = [](uint32_t window) {
    for (const auto& [c, k] : g_hosted)
      if (k.view && parent_of(c) == window) return true;
    return false;
  };
  g_hosted_hooks.paint = hosted_paint;
  g_hosted_hooks.input = hosted_input;
  g_hosted_hooks.draw = hosted_draw;
  g_hosted_hooks.ready = [](uint32_t h) {
    auto it = g_hosted.find(h);
    return it != g_hosted.end() && it->second.view != nullptr;
  };
}

}  // namespace tv::com
