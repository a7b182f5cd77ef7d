// NetControl objects: a widget made by Gtk# (the toolkit's .NET binding) in
// the library's domain, shown in its GUI parent by the GTK backend, which is
// the same toolkit in this process. ClassName names the widget's type
// through ⎕USING (one not found: nothing is made); ConstructorArgs, when
// given, are the constructor's arguments. The object's namespace reaches
// the widget's .NET members as a NetClient's does (events bound with
// 2455⌶); the workspace holds the object's handle, never a toolkit pointer,
// and the toolkit is touched on the interpreter's thread only.
#include <string>
#include <vector>

#include "dotnet/net.h"
#include "dotnet/netcontrol.h"
#include "base/error.h"
#include "gui/backend/backend.h"
#include "gui/nethooks.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/utf16.h"
#include "ws/handles.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::dotnet {

namespace netcontrol_impl {

int g_count = 0;
// Made by the check of a ⎕WC, taken by the object once made.
struct Pending {
  uint32_t number = 0;  // the widget's handle
  void* widget = nullptr;
} g_pending;
bool g_toolkit_ready = false;
BridgeContext* g_toolkit_context = nullptr;  // the library's, Gtk# set up in it

void* callbacks_begin() {
  BridgeContext* c = g_toolkit_context;
  return c && c->callbacks_begin ? c->callbacks_begin(c) : nullptr;
}
void callbacks_end(void* word) {
  BridgeContext* c = g_toolkit_context;
  if (c && c->callbacks_end) c->callbacks_end(c, word);
}

[[noreturn]] void fail(int en, int line) { TV_SIGNAL(en, 0, "netcontrol", line); }

void pending_drop() {
  handle_detach(g_pending.number);
  g_pending = Pending{};
}

// The value of a staged property (0: not given).
Ref staged(const std::vector<int>& codes, Ref values_slot, int code) {
  for (size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == code) return gui::item(slot_pocket(values_slot), static_cast<uint32_t>(i));
  return 0;
}

// A static member of a type called with no argument; false when it failed.
bool call_static(BridgeContext* c, NetHandle* type, const char16_t* name) {
  NetHandle* m = nullptr;
  int flags = 0;
  if (c->m5_member(c, starvok(), nullptr, type, name, &m, &flags) != 3) {
    if (m) c->m7_release(c, starvok(), m);
    return false;
  }
  NetValue r{};
  int ev = c->m9_call(c, starvok(), nullptr, m, nullptr, &r);
  c->m7_release(c, starvok(), m);
  value_drop_handles(&r);
  net_value_clear(&r);
  if (ev) failure_drop(c);
  return ev == 0;
}

// Gtk# set up once (Application.Init), in the domain of the using list.
void toolkit_ready(BridgeContext* c, NetHandle* using_list) {
  if (g_toolkit_ready) return;
  NetHandle* app = nullptr;
  if (!c->m16_find_type(c, starvok(), using_list, u"Gtk.Application", &app) || !app) fail(EN_DOMAIN, 10);
  bool ok = call_static(c, app, u"Init");
  c->m7_release(c, starvok(), app);
  if (!ok) fail(EN_DOMAIN, 11);
  g_toolkit_ready = true;
  // The binding's objects call managed code back from inside the toolkit.
  g_toolkit_context = c;
  gui::toolkit_on_own_stack(callbacks_begin, callbacks_end);
}

// A member of an object read (a property), its value in *out (the
// caller clears it); false when it failed.
bool read_member(BridgeContext* c, NetHandle* object, const char16_t* name, NetValue* out) {
  NetHandle* m = nullptr;
  int flags = 0;
  int kind = c->m5_member(c, starvok(), object, nullptr, name, &m, &flags);
  if (kind < 1 || kind > 3) {
    if (m) c->m7_release(c, starvok(), m);
    return false;
  }
  int ev = c->m9_call(c, starvok(), object, m, nullptr, out);
  c->m7_release(c, starvok(), m);
  if (ev) failure_drop(c);
  return ev == 0;
}

// Whether an object is of the Gtk# type named (its own type or a base).
bool is_a(BridgeContext* c, NetHandle* using_list, NetHandle* object, const char16_t* type_name) {
  NetHandle* want = nullptr;
  if (!c->m16_find_type(c, starvok(), using_list, type_name, &want) || !want) return false;
  NetValue chain{};
  bool yes = false;
  int ev = c->m79_class(c, starvok(), object, &chain);
  if (ev) failure_drop(c);
  else if (chain.tag == NV_ARRAY && chain.elem == 0)
    for (int64_t k = 0; k < chain.count && !yes; ++k) {
      const NetValue& t = static_cast<const NetValue*>(chain.data)[k];
      yes = t.tag == NV_HANDLE && t.handle && c->m43_same(c, starvok(), t.handle, want) == 1;
    }
  value_drop_handles(&chain);
  net_value_clear(&chain);
  c->m7_release(c, starvok(), want);
  return yes;
}

// The widget's native pointer: its Handle (an IntPtr) as a number.
void* native_pointer(BridgeContext* c, NetHandle* widget) {
  NetValue h{};
  if (!read_member(c, widget, u"Handle", &h)) return nullptr;
  void* p = nullptr;
  if (h.tag == NV_INT) {
    p = reinterpret_cast<void*>(static_cast<intptr_t>(h.i));
  } else if (h.tag == NV_HANDLE && h.handle) {
    NetValue n{};
    if (read_member(c, h.handle, u"ToInt64", &n) && n.tag == NV_INT) p = reinterpret_cast<void*>(static_cast<intptr_t>(n.i));
    value_drop_handles(&n);
    net_value_clear(&n);
  }
  value_drop_handles(&h);
  net_value_clear(&h);
  return p;
}

bool owner_parse(int, Ref, Ref) { return false; }
bool owner_holds(int) { return false; }
void owner_nothing(uint32_t) {}
Ref owner_read(uint32_t, int) { return 0; }

void owner_check(uint32_t h, const std::vector<int>& codes, Ref values_slot) {
  if (h) {
    // The widget is made once: its type and arguments stay.
    for (int code : codes)
      if (code == gui::props::kClassName || code == gui::props::kConstructorArgs) fail(EN_DOMAIN, 1);
    return;
  }
  pending_drop();
  Ref name = staged(codes, values_slot, gui::props::kClassName);
  if (!name || !gui::is_chars(name) || pocket_rank(name) > 1 || pocket_count(name) == 0 || pocket_count(name) > 255)
    fail(EN_DOMAIN, 2);
  // Only the GTK window system shows another binding's widgets.
  if (std::string(gui::backend().name()) != "gtk") fail(EN_NONCE, 3);
  if (!bridge_load()) fail(EN_DOMAIN, 4);
  std::u16string full;
  uint32_t type_number = using_find_type(utf16_of(pocket_chars(name)), &full);
  if (!type_number) fail(EN_DOMAIN, 5);
  struct Type {
    uint32_t n;
    ~Type() { handle_detach(n); }
  } held{type_number};
  NetHandle* type = net_handle_of(type_number);
  BridgeContext* c = ctx_of(type);
  if (!c) fail(EN_DOMAIN, 6);
  toolkit_ready(c, using_handle());
  NetValue a{}, r{};
  Ref args = staged(codes, values_slot, gui::props::kConstructorArgs);
  if (args) value_to_net(args, &a, true);
  int ev = c->m32_new(c, starvok(), type, args ? &a : nullptr, nullptr, 0, nullptr, 0, &r);
  net_value_clear(&a);
  if (ev) {
    value_drop_handles(&r);
    net_value_clear(&r);
    signal_event(c, ev);
  }
  if (r.tag != NV_HANDLE || !r.handle) {
    value_drop_handles(&r);
    net_value_clear(&r);
    fail(EN_DOMAIN, 7);
  }
  uint32_t number = net_handle_enter(r.handle);
  r = NetValue{};
  // Only a widget's Handle is a toolkit object; a top-level window keeps
  // its own place.
  NetHandle* made = net_handle_of(number);
  NetHandle* u = using_handle();
  if (!is_a(c, u, made, u"Gtk.Widget") || is_a(c, u, made, u"Gtk.Window")) {
    handle_detach(number);
    fail(EN_DOMAIN, 9);
  }
  void* widget = native_pointer(c, made);
  if (!widget) {
    handle_detach(number);
    fail(EN_DOMAIN, 8);  // not a widget of the toolkit
  }
  g_pending = Pending{number, widget};
}

void owner_created(uint32_t h) {
  uint32_t number = g_pending.number;
  g_pending = Pending{};
  if (!number) return;
  net_control_bind(h, number);
  ++g_count;
}

void owner_closed(uint32_t h) { net_control_unbind(h); }

gui::TypeOwner g_owner = {owner_parse, owner_check, owner_holds, owner_created, owner_nothing,
                          owner_read,  owner_closed};

void* native_foreign(uint32_t) {
  void* w = g_pending.widget;
  g_pending.widget = nullptr;
  return w;
}

}  // namespace netcontrol_impl

int net_control_count() { return netcontrol_impl::g_count; }

[[gnu::cold]] void netcontrol_install() {
  gui::set_type_owner(gui::T_NETCONTROL, &netcontrol_impl::g_owner);
  gui::g_native_foreign = netcontrol_impl::native_foreign;
}

}  // namespace tv::dotnet
