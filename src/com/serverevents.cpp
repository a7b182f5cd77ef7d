// The connection points of an exported OLEServer: a client finds the point
// of the object's events interface (or of property notifications) through
// its container, advises its sink there, and hears the events APL raises
// with 4 ⎕NQ. One family of these objects a server object, made at a
// client's first question and gone when the object has closed and the last
// client reference is released.
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "com/abi.h"
#include "com/convert.h"
#include "com/server.h"
#include "base/error.h"
#include "engine/state.h"
#include "gui/gui.h"
#include "gui/nethooks.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::com {

namespace {

namespace serverevents {

// Clients name interfaces by these 16-byte identifiers, and same() compares them whole, so one
// changed byte makes the interface or point unfindable.
const Guid kEnumPoints = {0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const Guid kPropertyNotifySink = {0x9BFBBC02, 0xEFF1, 0x101A, {0x84, 0xED, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// Clients call through these slots by position, so the order must stay that of the COM interface:
// the three IUnknown entries first, then Next, Skip, Reset and Clone.
struct IEnumConnectionPointsVtbl {
  IUnknownVtbl unk;
  HResult (*Next)(void* self, uint32_t count, void** out, uint32_t* fetched);
  HResult (*Skip)(void* self, uint32_t count);
  HResult (*Reset)(void* self);
  HResult (*Clone)(void* self, void** out);
};

struct Family;

struct Sink {
  // The first cookie is 1, because last_cookie is incremented before use. 0 is what p_advise
  // leaves in the caller's variable when it fails.
  uint32_t cookie;
  void* disp;  // the sink's interface for the point's identifier
};

// A connection point: its identifier, its sinks (oldest first), its cookies.
struct Point {
  // The table pointer must stay the first member: the client's interface pointer is the address of
  // this struct, and calls go through its first word.
  const IConnectionPointVtbl* vtbl;
  Family* owner;
  Guid iid{};
  uint32_t last_cookie = 0;
  std::vector<Sink> sinks;
};

struct Container {
  const IConnectionPointContainerVtbl* vtbl;
  Family* owner;
};

struct Enumerator {
  const IEnumConnectionPointsVtbl* vtbl;
  Family* owner;
  std::atomic<uint32_t> refs{1};
  uint32_t position = 0;
};

// The interfaces of one object share one count of client references.
struct Family {
  // The family is deleted when object and refs are both 0. While the object is open it stays in
  // the map even without references, so sinks stay advised after the client has released the
  // container and the point.
  uint32_t object = 0;  // 0 once the object has closed
  // Counts the references to the container and both points, one for each living enumerator, and
  // one that nq_raise holds while it calls the sinks.
  std::atomic<uint32_t> refs{0};
  Container container;
  Point events, notify;
  // While this is set, nq_raise skips the sinks and answers as if none were connected.
  bool frozen = false;
};

// The thread that ran server_events_install. Finding a point, advising, unadvising and making an
// object's dispatch are refused on another thread; reference counts are atomic, since they may
// change from elsewhere.
std::thread::id g_thread;

// Never destroyed: the families of objects still open when the process
// ends stay reachable through it.
std::map<uint32_t, Family*>& families() {
  static auto* m = new std::map<uint32_t, Family*>;
  return *m;
}

bool same(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof(Guid)) == 0; }
bool on_thread() { return std::this_thread::get_id() == g_thread; }

void family_add(Family* f) { f->refs.fetch_add(1); }
uint32_t family_release(Family* f) {
  uint32_t n = f->refs.fetch_sub(1) - 1;
  // With the object still open, zero references delete nothing; the family waits in the map for
  // the next question. After a delete only the local n is used.
  if (n == 0 && !f->object) delete f;
  return n;
}

void release_sinks(Point& p) {
  std::vector<Sink> gone;
  // The list is emptied before the first release, because a release can run client code that calls
  // back into this point.
  gone.swap(p.sinks);
  for (Sink& s : gone) com_release(s.disp);
}

Enumerator* new_enumerator(Family* f);

// The family's answer for an interface (one reference), or null.
void* family_query(Family* f, const Guid& iid) {
  // The container and the events point are answered even after the object has closed, as they live
  // in the family itself. An enumerator or the object's dispatch needs an open object and the
  // right thread.
  void* out = nullptr;
  if (same(iid, IID_IConnectionPointContainer_)) out = &f->container;
  else if (same(iid, IID_IConnectionPoint_)) out = &f->events;
  else if (same(iid, kEnumPoints)) return f->object && on_thread() ? new_enumerator(f) : nullptr;
  else if (same(iid, IID_IDispatch_) || same(iid, IID_IUnknown_))
    return f->object && on_thread() ? server_dispatch_new(f->object) : nullptr;
  // The enumerator and dispatch branches have already returned: new_enumerator takes its own
  // family reference, and a second one here would keep the family from being freed.
  if (out) family_add(f);
  return out;
}

HResult part_query(Family* f, void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!iid) return E_INVALIDARG_;
  // A point answers for itself (the notifications point too).
  if (same(*iid, IID_IConnectionPoint_) && self == &f->notify) {
    // family_query would hand out the events point here, and a client holding the notifications
    // point would end up on the wrong sink list.
    family_add(f);
    *out = self;
    return S_OK_;
  }
  *out = family_query(f, *iid);
  // A null covers an unknown interface, a closed object and a call from the wrong thread alike;
  // the client sees E_NOINTERFACE_ in these cases.
  return *out ? S_OK_ : E_NOINTERFACE_;
}

// ---- IConnectionPointContainer

Family* container_family(void* self) { return static_cast<Container*>(self)->owner; }
HResult c_query(void* self, const Guid* iid, void** out) { return part_query(container_family(self), self, iid, out); }
uint32_t c_add_ref(void* self) {
  family_add(container_family(self));
  // The count is read in a second step, so it may already include another thread's change.
  return container_family(self)->refs.load();
}
uint32_t c_release(void* self) { return family_release(container_family(self)); }
HResult c_enum(void* self, void** out) {
  if (!out) return E_POINTER_;
  *out = family_query(container_family(self), kEnumPoints);
  return *out ? S_OK_ : E_FAIL_;
}
HResult c_find(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  Family* f = container_family(self);
  if (!iid || !f->object || !on_thread()) return CONNECT_E_NOCONNECTION_;
  if (same(*iid, f->events.iid)) *out = &f->events;
  else if (same(*iid, kPropertyNotifySink)) *out = &f->notify;
  if (!*out) return CONNECT_E_NOCONNECTION_;
  // Both points are stored inside the family, so a reference to a point is a reference to the
  // family.
  family_add(f);
  return S_OK_;
}
const IConnectionPointContainerVtbl kContainerTable = {{c_query, c_add_ref, c_release}, c_enum, c_find};

// ---- IConnectionPoint

Point* point_of(void* self) { return static_cast<Point*>(self); }
HResult p_query(void* self, const Guid* iid, void** out) { return part_query(point_of(self)->owner, self, iid, out); }
uint32_t p_add_ref(void* self) {
  family_add(point_of(self)->owner);
  return point_of(self)->owner->refs.load();
}
uint32_t p_release(void* self) { return family_release(point_of(self)->owner); }
HResult p_interface(void* self, Guid* iid) {
  if (!iid) return E_POINTER_;
  *iid = point_of(self)->iid;
  return S_OK_;
}
HResult p_container(void* self, void** out) {
  if (!out) return E_POINTER_;
  *out = family_query(point_of(self)->owner, IID_IConnectionPointContainer_);
  return *out ? S_OK_ : E_NOINTERFACE_;
}
HResult p_advise(void* self, void* sink, uint32_t* cookie) {
  if (!cookie) return E_POINTER_;
  *cookie = 0;
  if (!sink) return E_POINTER_;
  Point* p = point_of(self);
  if (!p->owner->object) return E_UNEXPECTED_;
  if (!on_thread()) return E_FAIL_;
  // A sink that does not answer for the point's interface is not connected.
  void* disp = nullptr;
  if (vtbl_of<IUnknownVtbl>(sink)->QueryInterface(sink, &p->iid, &disp) < 0 || !disp) return CONNECT_E_CANNOTCONNECT_;
  // The counter must not wrap: after 4294967295 would come 0, the failure value, and then cookies
  // already given out. The sink's reference has just been obtained, so it is given back before
  // refusing.
  if (p->last_cookie == UINT32_MAX) {
    com_release(disp);
    return CONNECT_E_CANNOTCONNECT_;
  }
  // The reference from QueryInterface now belongs to the list, until p_unadvise or release_sinks
  // gives it up. Appending keeps the oldest sink first.
  p->sinks.push_back({++p->last_cookie, disp});
  *cookie = p->last_cookie;
  return S_OK_;
}
HResult p_unadvise(void* self, uint32_t cookie) {
  Point* p = point_of(self);
  if (!on_thread()) return E_FAIL_;
  for (size_t i = 0; i < p->sinks.size(); ++i)
    if (p->sinks[i].cookie == cookie) {
      void* disp = p->sinks[i].disp;
      // The entry leaves the list before the release, since client code run by the release may
      // change the vector. Erasing keeps the order of the others, on which nq_raise relies.
      p->sinks.erase(p->sinks.begin() + static_cast<std::ptrdiff_t>(i));
      com_release(disp);
      return S_OK_;
    }
  // This is also the answer after the object has closed, when release_sinks has emptied the list.
  return CONNECT_E_NOCONNECTION_;
}
HResult p_connections(void*, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL_;
}
const IConnectionPointVtbl kPointTable = {{p_query, p_add_ref, p_release}, p_interface, p_container,
                                          p_advise, p_unadvise, p_connections};

// ---- IEnumConnectionPoints: the events point alone.

Enumerator* enum_of(void* self) { return static_cast<Enumerator*>(self); }
HResult e_query(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!iid) return E_INVALIDARG_;
  if (same(*iid, IID_IUnknown_) || same(*iid, kEnumPoints)) {
    // An enumerator has its own identity and count, so it answers for IUnknown itself; other
    // interfaces are left to the family.
    enum_of(self)->refs.fetch_add(1);
    *out = self;
    return S_OK_;
  }
  *out = family_query(enum_of(self)->owner, *iid);
  return *out ? S_OK_ : E_NOINTERFACE_;
}
uint32_t e_add_ref(void* self) { return enum_of(self)->refs.fetch_add(1) + 1; }
uint32_t e_release(void* self) {
  Enumerator* e = enum_of(self);
  uint32_t n = e->refs.fetch_sub(1) - 1;
  if (n == 0) {
    // The owner is read before the delete. The reference taken in new_enumerator is returned last,
    // and it may delete the family.
    Family* f = e->owner;
    delete e;
    family_release(f);
  }
  return n;
}
HResult e_next(void* self, uint32_t count, void** out, uint32_t* fetched) {
  Enumerator* e = enum_of(self);
  if (count && !out) return E_POINTER_;
  uint32_t got = 0;
  // The position is 0 or 1, as there is one point to give. A first call with count 3 stores one
  // point, sets fetched to 1 and returns S_FALSE_; the next call gives 0.
  if (count && e->position == 0) {
    out[0] = family_query(e->owner, IID_IConnectionPoint_);
    if (out[0]) got = 1;
  }
  if (fetched) *fetched = got;
  e->position += got;
  return got < count ? S_FALSE_ : S_OK_;
}
HResult e_skip(void*, uint32_t count) { return count == 0 ? S_OK_ : S_FALSE_; }
HResult e_reset(void* self) {
  enum_of(self)->position = 0;
  return S_OK_;
}
HResult e_clone(void* self, void** out) {
  if (!out) return E_POINTER_;
  *out = new_enumerator(enum_of(self)->owner);
  return S_OK_;
}
const IEnumConnectionPointsVtbl kEnumTable = {{e_query, e_add_ref, e_release}, e_next, e_skip, e_reset, e_clone};

Enumerator* new_enumerator(Family* f) {
  // This reference keeps the owner valid for as long as the enumerator lives; e_release returns
  // it. The enumerator's own count starts at 1, which belongs to the caller.
  family_add(f);
  auto* e = new Enumerator{&kEnumTable, f};
  return e;
}

Family* family_of(uint32_t h) {
  auto it = families().find(h);
  if (it != families().end()) return it->second;
  // A new family has no references: the map entry is not counted, and the caller adds one when it
  // hands out an interface.
  auto* f = new Family;
  f->object = h;
  f->container = {&kContainerTable, f};
  f->events.vtbl = &kPointTable;
  f->events.owner = f;
  f->events.iid = events_iid(h);
  f->notify.vtbl = &kPointTable;
  f->notify.owner = f;
  f->notify.iid = kPropertyNotifySink;
  families()[h] = f;
  return f;
}

// ---- Raising an event: 4 ⎕NQ obj 'Name' args…

[[noreturn]] void fail(int en, int line) { TV_SIGNAL(en, 0, "com", line); }

// The arguments after the object and the name, as ⎕NQ answers when no sink
// left a result (none: an empty vector of prototype ⍬).
Ref event_arguments(Ref msg_slot) {
  Ref m = slot_pocket(msg_slot);
  // nq_raise has already refused fewer than two elements, so this cannot go below zero. A message
  // of 5 elements gives 3 arguments.
  uint32_t n = pocket_count(m) - 2;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  if (n == 0) {
    Ref e = shared_empty_num();
    pocket_ref(e);
    W(pocket_data(r.get(0)), 0) = e;
    return r.take(0);
  }
  // The message is read again from its slot, so that the pocket found before the allocation is not
  // relied on.
  m = slot_pocket(msg_slot);
  for (uint32_t i = 0; i < n; ++i) {
    Ref x = W(pocket_data(m), i + 2);
    // The element now belongs to both the message and the answer, so it needs a reference for
    // each.
    pocket_ref(x);
    W(pocket_data(r.get(0)), i) = x;
  }
  nested_to_simple(r.slot(0));
  return r.take(0);
}

struct Params {
  std::vector<Variant> args;  // the last first
  // The converted arguments are shared by the Invoke calls to all sinks, so they are cleared once,
  // when the raise ends.
  ~Params() {
    for (Variant& v : args) variant_clear(v);
  }
};

bool nq_raise(Ref msg_slot) {
  Ref v = slot_pocket(msg_slot);
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED || !pocket_count(v)) return false;
  uint32_t h = gui::gui_object_arg(W(pocket_data(v), 0));
  // False means the message is not for a server object or control. It comes before the rank and
  // length checks, so such a message causes no error here.
  if (!h || (gui::type_of(h) != gui::T_OLESERVER && gui::type_of(h) != gui::T_ACTIVEXCONTROL)) return false;
  v = slot_pocket(msg_slot);
  if (pocket_rank(v) != 1) fail(EN_RANK, 600);
  uint32_t n = pocket_count(v);
  if (n < 2) fail(EN_LENGTH, 601);
  Ref name = W(pocket_data(v), 1);
  if (!gui::is_chars(name) || pocket_rank(name) > 1) fail(EN_DOMAIN, 602);
  // The name is cut to 255 characters before the lookup, and a negative identifier counts as an
  // unknown event.
  int32_t id = event_dispid(h, pocket_count(name) ? pocket_chars(name).substr(0, 255) : U"");
  if (id < 0) fail(EN_DOMAIN, 603);
  // The arguments, converted before any sink is called (a value no VARIANT
  // holds is the caller's error).
  Params params;
  params.args.resize(n - 2);
  for (uint32_t i = 2; i < n; ++i) {
    // IDispatch expects arguments in reverse. With n = 5, elements 2, 3 and 4 go to places 2, 1
    // and 0.
    Variant& a = params.args[n - 1 - i];
    a.vt = VT_VARIANT;
    array_to_variant(W(pocket_data(slot_pocket(msg_slot)), i), a);
  }
  // Each sink, newest first; one that fails does not stop the others. The
  // list is taken first: a sink may leave (or another come) during its call.
  Variant last{};
  auto it = families().find(h);
  if (it != families().end() && !it->second->frozen) {
    Family* f = it->second;
    // A handler may close the object during the loop; this reference keeps the family until
    // family_release below.
    family_add(f);
    std::vector<void*> sinks;
    for (const Sink& s : f->events.sinks) {
      // Each sink in the copied list has its own reference, so one that unadvises during the loop
      // is still valid when its turn comes. It is still called.
      com_add_ref(s.disp);
      sinks.push_back(s.disp);
    }
    for (size_t k = sinks.size(); k-- > 0;) {
      DispParams p{params.args.empty() ? nullptr : params.args.data(), nullptr,
                   static_cast<uint32_t>(params.args.size()), 0};
      Variant result{};
      ExcepInfo ei{};
      uint32_t arg_err = 0;
      HResult r = vtbl_of<IDispatchVtbl>(sinks[k])->Invoke(sinks[k], id, &IID_NULL_, 0, DISPATCH_METHOD, &p, &result,
                                                           &ei, &arg_err);
      excepinfo_clear(ei);
      com_release(sinks[k]);
      // A later result replaces an earlier one. As the newest sink is called first, the answer
      // comes from the oldest sink that succeeded and left a value.
      if (r >= 0 && result.vt != VT_EMPTY) {
        variant_clear(last);
        last = result;
      } else {
        variant_clear(result);
      }
    }
    family_release(f);
  }
  Ref answer = 0;
  if (last.vt != VT_EMPTY) {
    // The guard clears the variant after the conversion, also when variant_to_array leaves by an
    // exception.
    struct Clear {
      Variant& v;
      ~Clear() { variant_clear(v); }
    } clear{last};
    answer = variant_to_array(last);
  } else {
    answer = event_arguments(msg_slot);
  }
  slot_set(sys_slot(SLOT_RESULT), answer);
  return true;
}

}  // namespace serverevents

}  // namespace

void* server_events_query(uint32_t h, const Guid& iid) {
  using namespace serverevents;
  // The test comes before family_of, so a question for another interface creates no family.
  if (!same(iid, IID_IConnectionPointContainer_) && !same(iid, IID_IConnectionPoint_) && !same(iid, kEnumPoints))
    return nullptr;
  return family_query(family_of(h), iid);
}

// The family is made if there is none yet, so the flag also holds for sinks that advise later.
void server_events_freeze(uint32_t h, bool frozen) { serverevents::family_of(h)->frozen = frozen; }

void server_events_closed(uint32_t h) {
  using namespace serverevents;
  auto it = families().find(h);
  if (it == families().end()) return;
  Family* f = it->second;
  // Once out of the map, the family is no longer found by nq_raise for this handle.
  families().erase(it);
  // From here on p_advise and c_find refuse, and family_release may delete the family at the last
  // client reference.
  f->object = 0;
  release_sinks(f->events);
  release_sinks(f->notify);
  if (f->refs.load() == 0) delete f;
}

[[gnu::cold]] void server_events_install() {
  // Must run on the thread that will own the objects, since on_thread compares with the identifier
  // stored here.
  serverevents::g_thread = std::this_thread::get_id();
  gui::g_nq_com_raise = serverevents::nq_raise;
}

}  // namespace tv::com
