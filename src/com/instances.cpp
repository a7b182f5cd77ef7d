// Instances of exported classes: the class object of an OLEServer or an
// ActiveXControl and the run mode that decides who serves each client.
// MultiUse (and MultiUseSeparate) make every client an instance of its own,
// a copy of the class's namespace that becomes an object of the class's type
// (an ActiveXControl with its children made again: one control per
// client) and closes when the client's last reference goes; SingleUse and RunningObject hand the class
// object itself to the client. A SingleUse or RunningObject class object
// serving another process stops serving once its client let go (inside a
// host program it serves on).
//
// The instances a class made are held by the class's entry (a hidden
// property: a nested vector of their namespaces), so an instance lives while
// its class does and goes with it.
#include <atomic>
#include <cstring>
#include <map>
#include <set>

#include "com/abi.h"
#include "com/axexport.h"
#include "com/server.h"
#include "com/variant.h"
#include "base/error.h"
#include "engine/ns.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "base/config.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::com {

namespace {

constexpr int kInstancesProp = 328;  // no property of its own: never shown, never set by APL

std::map<uint32_t, uint32_t> g_instance_class;  // instance → its class
std::set<uint32_t> g_retired;                   // class objects whose client let go
std::atomic<int> g_locks{0};
bool g_out_of_process = false;

std::u32string lower_name(std::u32string s) {
  for (char32_t& c : s)
    if (c >= U'A' && c <= U'Z') c += 32;
  return s;
}

struct ModeName {
  int value;
  const char32_t* name;
};
constexpr ModeName kModes[] = {{RM_SINGLE_USE, U"SingleUse"},
                               {RM_MULTI_USE, U"MultiUse"},
                               {RM_MULTI_USE_SEPARATE, U"MultiUseSeparate"},
                               {RM_RUNNING_OBJECT, U"RunningObject"}};

// The instance list of a class (borrowed), or 0.
Ref instance_list(uint32_t cls) {
  Ref v = gui::held_value(cls, kInstancesProp);
  return v && gui::is_nested(v) ? v : 0;
}

// The list without `drop` and with `add` (either 0).
void instance_list_set(uint32_t cls, Ref drop, Ref add) {
  LocalRoots r(2);
  if (add) {
    r.hold(0, add);
  }
  Ref v = instance_list(cls);
  std::vector<uint32_t> keep;
  for (uint32_t i = 0, n = v ? pocket_count(v) : 0; i < n; ++i)
    if (gui::item(v, i) != drop && gui::item(v, i)) keep.push_back(i);
  const uint32_t n = static_cast<uint32_t>(keep.size()) + (add ? 1 : 0);
  r.set(1, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(1)), i) = 0;
  v = instance_list(cls);
  for (uint32_t i = 0; i < keep.size(); ++i) {
    Ref it = gui::item(v, keep[i]);
    pocket_ref(it);
    W(pocket_data(r.get(1)), i) = it;
  }
  if (add) W(pocket_data(r.get(1)), n - 1) = r.take(0);
  gui::hold_value(cls, kInstancesProp, r.slot(1));
}

struct SpaceFrame {
  SpaceFrame() { si_push_space_frame(); }
  ~SpaceFrame() { si_pop_space_frame(); }
};

// A new instance of the class: a copy of its namespace beside it, made an
// OLEServer of its own with the class's member information; 0 when it
// cannot be made.
uint32_t create_instance(uint32_t cls) {
  Ref ns = gui::ns_of_object(cls);
  if (!ns) return 0;
  LocalRoots r(2);
  r.hold(0, ns);
  if (!ns_parent(ns)) return 0;
  {
    SpaceFrame frame;
    // The frame's record moved the blocks: the parent is found again.
    ns_switch(ns_parent(r.get(0)));
    r.set(1, ns_copy_object_space(r.get(0)));
  }
  uint32_t h = gui::object_of_ns(r.get(1));
  if (!h || gui::type_of(h) != gui::type_of(cls)) return 0;
  server_state_copy(cls, h);
  instance_list_set(cls, 0, r.get(1));
  g_instance_class[h] = cls;
  return h;
}

// ---- the class object handed to clients

struct ClassFactory {
  const IClassFactoryVtbl* vtbl;
  std::atomic<uint32_t> refs{1};
  uint32_t object;
};

HResult cf_query(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!guid_is(iid, IID_IUnknown_) && !guid_is(iid, IID_IClassFactory_)) return E_NOINTERFACE_;
  static_cast<ClassFactory*>(self)->refs.fetch_add(1);
  *out = self;
  return S_OK_;
}
uint32_t cf_add_ref(void* self) { return static_cast<ClassFactory*>(self)->refs.fetch_add(1) + 1; }
uint32_t cf_release(void* self) {
  auto* f = static_cast<ClassFactory*>(self);
  uint32_t n = f->refs.fetch_sub(1) - 1;
  if (n == 0) delete f;
  return n;
}
HResult cf_create(void* self, void* outer, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (outer && !guid_is(iid, IID_IUnknown_)) return CLASS_E_NOAGGREGATION_;
  if (!g_server_ready || !g_server_ready()) return E_UNEXPECTED_;
  const uint32_t cls = static_cast<ClassFactory*>(self)->object;
  uint32_t h = 0;
  try {
    h = create_for_client(cls);
  } catch (...) {
    h = 0;
  }
  if (!h) return E_UNEXPECTED_;
  // A control: its interfaces on the object (an instance of its own unless
  // the run mode shares the class object); it goes with the last of them.
  void* d = gui::type_of(h) == gui::T_ACTIVEXCONTROL ? ax_control_new(h) : server_dispatch_new(h);
  if (!d) return E_OUTOFMEMORY_;
  HResult r = vtbl_of<IUnknownVtbl>(d)->QueryInterface(d, iid, out);
  // A refused interface leaves no reference: an instance made for it goes.
  com_release(d);
  return r;
}
HResult cf_lock(void*, int32_t lock) {
  g_locks.fetch_add(lock ? 1 : -1);
  return S_OK_;
}
const IClassFactoryVtbl kClassFactory = {{cf_query, cf_add_ref, cf_release}, cf_create, cf_lock};

bool always_ready() { return true; }

}  // namespace

bool (*g_server_ready)() = always_ready;

int run_mode_value(const std::u32string& name) {
  for (const ModeName& m : kModes)
    if (lower_name(name) == lower_name(m.name)) return m.value;
  return -1;
}

std::u32string run_mode_name(int value) {
  for (const ModeName& m : kModes)
    if (m.value == value) return m.name;
  return U"";
}

int run_mode(uint32_t h) {
  // A server inside another server runs as MultiUse.
  for (uint32_t p = gui::parent_of(h), k = 0; p > gui::ROOT_HANDLE && k < 1024; p = gui::parent_of(p), ++k)
    if (gui::type_of(p) == gui::T_OLESERVER || gui::type_of(p) == gui::T_ACTIVEXCONTROL) return RM_MULTI_USE;
  Ref v = gui::held_value(h, gui::props::kRunMode);
  if (!v || !gui::is_chars(v) || pocket_count(v) == 0) return RM_MULTI_USE;
  return run_mode_value(pocket_chars(v));
}

uint32_t create_for_client(uint32_t cls) {
  if (!gui::entry_of(cls) || (gui::type_of(cls) != gui::T_OLESERVER && gui::type_of(cls) != gui::T_ACTIVEXCONTROL))
    return 0;
  switch (run_mode(cls)) {
    case RM_SINGLE_USE:
    case RM_RUNNING_OBJECT: return g_retired.count(cls) ? 0 : cls;
    case RM_MULTI_USE:
    case RM_MULTI_USE_SEPARATE: return create_instance(cls);
    default: return 0;
  }
}

uint32_t server_of_class(const Guid& id) {
  for (uint32_t h = 2; h < gui::capacity(); ++h) {
    if (!gui::entry_of(h) || instance_class(h)) continue;
    if (gui::type_of(h) != gui::T_OLESERVER && gui::type_of(h) != gui::T_ACTIVEXCONTROL) continue;
    Guid g = server_class_id(h);
    if (std::memcmp(&g, &id, sizeof g) == 0) return h;
  }
  return 0;
}

uint32_t instance_class(uint32_t h) {
  auto it = g_instance_class.find(h);
  return it == g_instance_class.end() ? 0 : it->second;
}

void server_unreferenced(uint32_t h) {
  auto it = g_instance_class.find(h);
  if (it != g_instance_class.end()) {
    uint32_t cls = it->second;
    g_instance_class.erase(it);
    LocalRoots r(2);
    Ref ns = gui::ns_of_object(h);
    if (ns) {
      r.hold(0, ns);
    }
    // The instance shares the class's functions, whose names belong to the
    // class's namespace: while it lived, it held that namespace. An
    // expunged class is held by nothing else once the instance goes, which
    // only a reference let go shows: one is taken here and let go last.
    if (Ref cns = gui::entry_of(cls) ? gui::ns_of_object(cls) : 0) {
      r.hold(1, cns);
    }
    if (gui::entry_of(h)) gui::store_close(h);
    if (gui::entry_of(cls) && r.get(0)) instance_list_set(cls, r.get(0), 0);
    r.set(0, 0);
    r.set(1, 0);
    return;
  }
  // A class object that served a client of another process serves no more.
  if (g_out_of_process && gui::entry_of(h) && (gui::type_of(h) == gui::T_OLESERVER || gui::type_of(h) == gui::T_ACTIVEXCONTROL)) {
    int mode = run_mode(h);
    if (mode == RM_SINGLE_USE || mode == RM_RUNNING_OBJECT) g_retired.insert(h);
  }
}

void server_instances_closed(uint32_t h) {
  g_instance_class.erase(h);
  g_retired.erase(h);
}

void set_out_of_process_server(bool on) { g_out_of_process = on; }

void* server_class_factory_new(uint32_t h) { return new ClassFactory{&kClassFactory, {1}, h}; }

int server_locks() { return g_locks.load(); }

}  // namespace tv::com
