// The dispatch of an exported OLEServer: a client holding it calls the
// object's APL functions and reads and sets its variables through
// IDispatch, on the interpreter thread, each call one nested run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "com/abi.h"
#include "com/axexport.h"
#include "com/convert.h"
#include "com/convert_util.h"
#include "com/server.h"
#include "base/error.h"
#include "base/syserror.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "platform/eventloop.h"
#include "sysfn/dmx.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::com {

namespace {

struct ServerDispatch {
  const IDispatchVtbl* vtbl;
  std::atomic<uint32_t> refs{1};
  uint32_t object = 0;  // the OLEServer's handle; 0 once it has closed
  std::atomic<bool> going{false};  // released on another thread: deleted by a post
};

std::thread::id g_thread;
int g_incoming = 0;  // incoming calls running, one inside another
void* (*g_interface_before)(Ref) = nullptr;

// The members each object's dispatch answers for, made again only when the
// namespace's names may have changed (dispatch_signature). An identifier
// handed out stays with its name: a member added later gets a new one, an
// erased member's is never given to another name, so a client's identifiers
// keep naming what they named. The first list numbers as the type library
// does; a library written again starts the numbering afresh.
struct SdMember {
  DispatchMember m;
  std::u32string folded;      // as GetIDsOfNames compares
  std::u16string apl_name16;  // the symbol's name
};
using SdMemberVec = std::vector<SdMember>;
struct SdObjectMembers {
  Ref ns = 0;
  uint64_t signature = 0;
  std::shared_ptr<const SdMemberVec> list;  // a call running holds its own
  std::map<std::u32string, int32_t> given;
  int32_t next = 0;
};
std::map<uint32_t, SdObjectMembers>& sd_members_by_object() {
  static std::map<uint32_t, SdObjectMembers> m;
  return m;
}

// Every dispatch handed out, by object, so closing the object cuts them off.
std::multimap<uint32_t, ServerDispatch*>& handed_out() {
  static std::multimap<uint32_t, ServerDispatch*> m;
  return m;
}

bool same_guid(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof(Guid)) == 0; }

bool usable(const ServerDispatch* d) {
  const int t = d->object ? gui::type_of(d->object) : 0;
  return (t == gui::T_OLESERVER || t == gui::T_ACTIVEXCONTROL) && gui::ns_of_object(d->object);
}

HResult sd_query(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!iid) return E_INVALIDARG_;
  if (same_guid(*iid, IID_IUnknown_) || same_guid(*iid, IID_IDispatch_)) {
    *out = self;
    static_cast<ServerDispatch*>(self)->refs.fetch_add(1);
    return 0;
  }
  // The object's connection points (the workspace's, interpreter thread only).
  auto* d = static_cast<ServerDispatch*>(self);
  if (std::this_thread::get_id() == g_thread && usable(d)) *out = server_events_query(d->object, *iid);
  return *out ? S_OK_ : E_NOINTERFACE_;
}
uint32_t sd_add_ref(void* self) { return static_cast<ServerDispatch*>(self)->refs.fetch_add(1) + 1; }
void sd_delete(ServerDispatch* d) {
  const uint32_t h = d->object;
  auto [a, b] = handed_out().equal_range(h);
  for (auto i = a; i != b; ++i)
    if (i->second == d) {
      handed_out().erase(i);
      break;
    }
  delete d;
  // The object's last client reference went (an instance closes then).
  if (h && !handed_out().count(h)) {
    try {
      server_unreferenced(h);
    } catch (...) {
      // Closing failed: the object stays until its class goes.
    }
  }
}
void sd_delete_posted(void* p) noexcept { sd_delete(static_cast<ServerDispatch*>(p)); }
uint32_t sd_release(void* self) {
  auto* d = static_cast<ServerDispatch*>(self);
  uint32_t n = d->refs.fetch_sub(1) - 1;
  if (n == 0) {
    if (std::this_thread::get_id() == g_thread) {
      sd_delete(d);
    } else {
      // Released elsewhere: deleted on the interpreter thread (the list is
      // its); without a loop it stays, cut off, and goes with its object.
      d->going.store(true);
      if (!loop::post(sd_delete_posted, d)) d->going.store(false);
    }
  }
  return n;
}
HResult sd_type_info_count(void*, uint32_t* n) {
  if (!n) return E_POINTER_;
  *n = 0;
  return 0;
}
HResult sd_type_info(void*, uint32_t, uint32_t, void** out) {
  if (out) *out = nullptr;
  return hr(0x8002000Bu);  // DISP_E_BADINDEX
}

// ---- Calls from other threads: copied, posted to the interpreter thread's
// loop and made there; the caller waits at most a second (E_FAIL after).

HResult sd_ids(void* self, const Guid* iid, char16_t** names, uint32_t count, uint32_t, int32_t* ids);
HResult sd_invoke(void* self, int32_t id, const Guid* iid, uint32_t, uint16_t flags, DispParams* p, Variant* result,
                  ExcepInfo* ei, uint32_t*);

constexpr auto kForwardWait = std::chrono::milliseconds(1000);

struct Forwarded {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, abandoned = false, started = false;
  ServerDispatch* d = nullptr;  // a reference held for the call
  bool names = false;           // GetIDsOfNames, else Invoke
  std::vector<std::u16string> texts;
  std::vector<int32_t> ids;
  int32_t id = 0;
  uint16_t flags = 0;
  std::vector<Variant> args;
  std::vector<int32_t> named;
  bool want_result = false, want_exception = false;
  Variant result{};
  ExcepInfo exception{};
  HResult answer = E_FAIL_;
  ~Forwarded() {
    for (Variant& v : args) variant_clear(v);
    variant_clear(result);
    excepinfo_clear(exception);
  }
};

// A copy of an argument for the other thread's call: plain values and texts.
bool copy_argument(const Variant& from, Variant& to) {
  to = Variant{};
  VarType vt = from.vt;
  if (vt & (VT_ARRAY | VT_BYREF)) return false;
  switch (vt) {
    case VT_BSTR:
      to.vt = VT_BSTR;
      to.bstrVal = sys_alloc_string_len(from.bstrVal, sys_string_len(from.bstrVal));
      return to.bstrVal || !from.bstrVal;
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_ERROR: case VT_BOOL: case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8:
    case VT_UI8: case VT_INT: case VT_UINT:
      to = from;
      return true;
    default: return false;
  }
}

void forwarded_run(void* arg) noexcept {
  std::shared_ptr<Forwarded> q = std::move(*static_cast<std::shared_ptr<Forwarded>*>(arg));
  delete static_cast<std::shared_ptr<Forwarded>*>(arg);
  {
    // Given up before it started: the caller took its reference back.
    std::lock_guard<std::mutex> l(q->m);
    if (q->abandoned) return;
    q->started = true;
  }
  HResult r = E_FAIL_;
  {
    if (q->names) {
      std::vector<char16_t*> names;
      for (std::u16string& t : q->texts) names.push_back(t.data());
      q->ids.assign(names.size(), DISPID_UNKNOWN);
      r = sd_ids(q->d, &IID_NULL_, names.data(), static_cast<uint32_t>(names.size()), 0, q->ids.data());
    } else {
      DispParams p{q->args.empty() ? nullptr : q->args.data(), q->named.empty() ? nullptr : q->named.data(),
                   static_cast<uint32_t>(q->args.size()), static_cast<uint32_t>(q->named.size())};
      r = sd_invoke(q->d, q->id, &IID_NULL_, 0, q->flags, &p, q->want_result ? &q->result : nullptr,
                    q->want_exception ? &q->exception : nullptr, nullptr);
    }
  }
  sd_release(q->d);
  std::lock_guard<std::mutex> l(q->m);
  q->answer = r;
  q->done = true;
  q->cv.notify_all();
}

// Posts the call and waits for its answer; false when it did not come in time.
bool post_and_wait(const std::shared_ptr<Forwarded>& q, void* self) {
  q->d = static_cast<ServerDispatch*>(self);
  sd_add_ref(self);
  auto* held = new std::shared_ptr<Forwarded>(q);
  if (!loop::post(forwarded_run, held)) {
    delete held;
    // The caller's own reference keeps the object: this one only counts.
    static_cast<ServerDispatch*>(self)->refs.fetch_sub(1);
    return false;
  }
  std::unique_lock<std::mutex> l(q->m);
  if (!q->cv.wait_for(l, kForwardWait, [&] { return q->done; })) {
    q->abandoned = true;
    // Not started: the request no longer holds the object (it may never
    // run, when the interpreter does not wait again).
    if (!q->started) static_cast<ServerDispatch*>(self)->refs.fetch_sub(1);
    return false;
  }
  return true;
}

HResult forward_ids(void* self, char16_t** names, uint32_t count, int32_t* ids) {
  auto q = std::make_shared<Forwarded>();
  q->names = true;
  for (uint32_t i = 0; i < count; ++i) {
    std::u16string t;
    for (const char16_t* c = names[i]; c && *c && t.size() < 256; ++c) t.push_back(*c);
    q->texts.push_back(std::move(t));
  }
  if (!post_and_wait(q, self)) return E_FAIL_;
  for (uint32_t i = 0; i < count && i < q->ids.size(); ++i) ids[i] = q->ids[i];
  return q->answer;
}

HResult forward_invoke(void* self, int32_t id, uint16_t flags, const DispParams& p, Variant* result, ExcepInfo* ei) {
  auto q = std::make_shared<Forwarded>();
  q->id = id;
  q->flags = flags;
  q->args.resize(p.count);
  for (uint32_t i = 0; i < p.count; ++i)
    if (!copy_argument(p.args[i], q->args[i])) return DISP_E_BADVARTYPE_;
  q->named.assign(p.named, p.named + p.named_count);
  q->want_result = result != nullptr;
  q->want_exception = ei != nullptr;
  if (!post_and_wait(q, self)) return E_FAIL_;
  // Handed over to the caller (the lock is held: the call is done).
  if (result) {
    *result = q->result;
    q->result = Variant{};
  }
  if (ei) {
    *ei = q->exception;
    q->exception = ExcepInfo{};
  }
  return q->answer;
}

std::u32string folded(std::u32string s) {
  for (char32_t& c : s)
    if (c >= U'a' && c <= U'z') c -= 32;
  return s;
}

std::shared_ptr<const SdMemberVec> sd_members_of(uint32_t h) {
  uint64_t signature = dispatch_signature(h);
  SdObjectMembers& o = sd_members_by_object()[h];
  if (o.list && o.signature == signature) return o.list;
  Ref ns = gui::ns_of_object(h);
  if (o.ns != ns) {
    o = SdObjectMembers{};
    o.ns = ns;
  }
  const bool first = !o.list;
  auto list = std::make_shared<SdMemberVec>();
  for (DispatchMember& m : dispatch_members(h)) {
    auto [at, fresh] = o.given.emplace(m.name, first ? m.id : o.next);
    if (fresh && !first) ++o.next;
    m.id = at->second;
    if (first) o.next = std::max(o.next, m.id + 1);
    list->push_back({m, folded(m.name), std::u16string(m.apl_name.begin(), m.apl_name.end())});
  }
  o.signature = signature;
  o.list = std::move(list);
  return o.list;
}

HResult sd_ids(void* self, const Guid* iid, char16_t** names, uint32_t count, uint32_t, int32_t* ids) {
  if (!names || !ids) return E_POINTER_;
  if (!iid || !same_guid(*iid, IID_NULL_)) return E_INVALIDARG_;
  for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!count) return 0;
  if (std::this_thread::get_id() != g_thread) return forward_ids(self, names, count, ids);
  auto* d = static_cast<ServerDispatch*>(self);
  if (!usable(d) || !names[0]) return DISP_E_UNKNOWNNAME_;
  try {
    std::u32string want;
    for (const char16_t* c = names[0]; *c && want.size() < 256; ++c) want.push_back(*c);
    want = folded(want);
    for (const SdMember& m : *sd_members_of(d->object))
      if (m.folded == want) {
        ids[0] = m.m.id;
        break;
      }
  } catch (...) {
    return E_FAIL_;
  }
  // The APL functions take no named arguments.
  return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME_ : 0;
}

Bstr bstr_u32(const std::u32string& t) {
  std::u16string s;
  for (char32_t c : t.substr(0, 255)) s.push_back(c < 0x10000 ? static_cast<char16_t>(c) : u'?');
  return sys_alloc_string_len(s.data(), static_cast<uint32_t>(s.size()));
}

std::u32string text_of_value(Ref v) {
  std::u32string s;
  if (v && is_pocket_ref(v) && kind_is_array(pocket_kind(v)) && pocket_kind(v) == KIND_SIMPLE &&
      kElementTypes[pocket_etype(v)].char_class)
    s = pocket_chars(v);
  return s;
}

// The argument of the call: one VARIANT alone, several as a vector in the
// caller's order (the last in the block is the first); missing ones
// (VT_ERROR) leave the count.
void arguments_to_array(const DispParams& p, Ref slot) {
  if (p.count == 1 && ((p.args[0].vt & VT_TYPEMASK) != VT_ERROR || (p.args[0].vt & VT_BYREF))) {
    slot_set(slot, variant_to_array(p.args[0]));
    return;
  }
  std::vector<const Variant*> given;
  for (uint32_t i = p.count; i-- > 0;)
    if ((p.args[i].vt & VT_TYPEMASK) != VT_ERROR || (p.args[i].vt & VT_BYREF)) given.push_back(&p.args[i]);
  if (given.size() == 1) {
    slot_set(slot, variant_to_array(*given[0]));
    return;
  }
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(given.size())));
  for (uint32_t i = 0; i < given.size(); ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < given.size(); ++i) {
    Ref item = variant_to_array(*given[i]);
    W(pocket_data(r.get(0)), i) = item;
  }
  nested_to_simple(r.slot(0));
  slot_set(slot, r.take(0));
}

void fill_exception(ExcepInfo* ei, uint32_t h, int en) {
  if (!ei) return;
  excepinfo_clear(*ei);
  *ei = ExcepInfo{};
  ei->wCode = static_cast<uint16_t>(en);
  LocalRoots r(1);
  r.set(0, dmx_property(DMXP_EM));
  std::u32string text = text_of_value(r.get(0));
  r.set(0, dmx_property(DMXP_MESSAGE));
  std::u32string message = text_of_value(r.get(0));
  if (!message.empty()) text += U": " + message;
  ei->bstrDescription = bstr_u32(text);
  Ref ns = gui::ns_of_object(h);
  ei->bstrSource = bstr_u32(ns ? ns_path(ns) : U"");
}

// One incoming call on the interpreter thread, inside the object's space.
HResult run_member(uint32_t h, const SdMember& member, uint16_t flags, const DispParams& p, Variant* result,
                   ExcepInfo* ei) {
  // The namespace and symbol are looked up again after anything that may
  // allocate: blocks move.
  LocalRoots r(4);  // function, argument, result, message
  const DispatchMember& m = member.m;
  const std::u16string& name = member.apl_name16;
  auto space = [&] { return gui::ns_of_object(h); };
  if (!ns_symbol(space(), name, false)) return DISP_E_MEMBERNOTFOUND_;
  clear_last_error(h);
  if (m.variable) {
    if (flags & DISPATCH_PROPERTYPUT) {
      if (p.count != 1 || p.named_count != 1 || p.named[0] != DISPID_PROPERTYPUT) return DISP_E_BADPARAMCOUNT_;
      {
        ConvTrap trap;
        r.set(1, variant_to_array(p.args[0]));
      }
      ns_assign_in(space(), name.data(), static_cast<uint32_t>(name.size()), r.get(1));
      if (result) *result = Variant{};
      return 0;
    }
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND_;
    if (p.count) return DISP_E_BADPARAMCOUNT_;
    if (!result) return E_FAIL_;
    si_push_space_frame();
    ns_switch(space());
    int en = apl_run_text(m.apl_name, r.slot(2), true);
    si_pop_space_frame();
    if (en || !r.get(2)) return en == EN_WS_FULL ? E_FAIL_ : DISP_E_MEMBERNOTFOUND_;
    Variant out{};
    out.vt = VT_VARIANT;
    {
      ConvTrap trap;
      array_to_variant(r.get(2), out);
    }
    *result = out;
    return 0;
  }
  // A property's put function takes the value put as its argument.
  const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  if (p.named_count && !(put && p.named_count == 1 && p.named[0] == DISPID_PROPERTYPUT)) return DISP_E_NONAMEDARGS_;
  uint32_t given = 0;
  for (uint32_t i = 0; i < p.count; ++i) given += (p.args[i].vt & VT_TYPEMASK) != VT_ERROR || (p.args[i].vt & VT_BYREF);
  if (m.takes_right ? given == 0 : given != 0) return E_INVALIDARG_;
  Ref sym = ns_symbol(space(), name, false);
  r.set(0, sym ? symbol_function(sym) : 0);
  if (!r.get(0)) return DISP_E_MEMBERNOTFOUND_;
  if (m.takes_right) {
    ConvTrap trap;
    arguments_to_array(p, r.slot(1));
  }
  si_push_space_frame();
  ns_switch(space());
  int en = apl_run_fn(r.slot(0), 0, m.takes_right ? r.slot(1) : 0, r.slot(2));
  si_pop_space_frame();
  if (en == RUN_LEAVE) return E_FAIL_;
  if (en) {
    if (!ei) return E_FAIL_;
    fill_exception(ei, h, en);
    return DISP_E_EXCEPTION_;
  }
  // The function may report its own exception through LastError.
  if (ei) {
    ExcepInfo mine{};
    if (uint32_t code = exception_from_last_error(h, mine)) {
      excepinfo_clear(*ei);
      *ei = mine;
      return static_cast<HResult>(code);
    }
  }
  if (result) {
    *result = Variant{};
    if (Ref v = r.get(2)) {
      Variant out{};
      out.vt = VT_VARIANT;
      {
        ConvTrap trap;
        array_to_variant(v, out);
      }
      *result = out;
    }
  }
  return 0;
}

HResult sd_invoke(void* self, int32_t id, const Guid* iid, uint32_t, uint16_t flags, DispParams* p, Variant* result,
                  ExcepInfo* ei, uint32_t*) {
  if (!iid || !same_guid(*iid, IID_NULL_)) return E_INVALIDARG_;
  // The caller's block is checked before anything is read from it.
  if (!p || (p->count && !p->args) || p->named_count > p->count || (p->named_count && !p->named))
    return E_INVALIDARG_;
  // Only the interpreter thread touches the workspace: a call from another
  // thread is handed to it.
  if (std::this_thread::get_id() != g_thread) return forward_invoke(self, id, flags, *p, result, ei);
  auto* d = static_cast<ServerDispatch*>(self);
  if (!usable(d)) return E_UNEXPECTED_;
  com_call_enter();
  struct Depth {
    ~Depth() { com_call_leave(); }
  } depth;
  try {
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    // The list is held for the call: a call inside it may make a new one.
    std::shared_ptr<const SdMemberVec> list = sd_members_of(d->object);
    for (const SdMember& e : *list) {
      const DispatchMember& m = e.m;
      if (m.id == id && (m.variable || (put ? (m.invoke & 12) != 0 : (m.invoke & 3) != 0)))
        return run_member(d->object, e, flags, *p, result, ei);
    }
    return DISP_E_MEMBERNOTFOUND_;
  } catch (const ConvError& e) {
    // A conversion of an argument or the result failed.
    if (result) variant_clear(*result);
    return e.en == EN_WS_FULL ? E_FAIL_ : DISP_E_TYPEMISMATCH_;
  } catch (const AplError& e) {
    if (result) variant_clear(*result);
    return e.en == EN_WS_FULL ? E_FAIL_ : DISP_E_TYPEMISMATCH_;
  } catch (...) {
    if (result) variant_clear(*result);
    return E_FAIL_;
  }
}

const IDispatchVtbl kServerDispatch = {{sd_query, sd_add_ref, sd_release}, sd_type_info_count, sd_type_info, sd_ids,
                                       sd_invoke};

void* new_dispatch(uint32_t h) {
  auto* d = new ServerDispatch{&kServerDispatch};
  d->object = h;
  handed_out().emplace(h, d);
  return d;
}

// An OLEServer given as an argument hands over a dispatch of its own.
void* interface_of_object(Ref value) {
  Ref ns = ns_of_ref(value);
  uint32_t h = ns ? gui::object_of_ns(ns) : 0;
  if (!h || gui::type_of(h) != gui::T_OLESERVER) return g_interface_before ? g_interface_before(value) : nullptr;
  return new_dispatch(h);
}

}  // namespace

void* server_dispatch_new(uint32_t h) { return new_dispatch(h); }

size_t live_server_dispatches() {
  size_t n = 0;
  for (const auto& [h, d] : handed_out()) n += d->refs.load() != 0;
  return n;
}

void server_dispatch_closed(uint32_t h) {
  server_events_closed(h);
  ax_controls_closed(h);
  auto [a, b] = handed_out().equal_range(h);
  std::vector<ServerDispatch*> gone;
  for (auto i = a; i != b; ++i) {
    i->second->object = 0;
    if (i->second->refs.load() == 0 && !i->second->going.load()) gone.push_back(i->second);
  }
  handed_out().erase(a, b);
  for (ServerDispatch* d : gone) delete d;
  sd_members_by_object().erase(h);
}

void server_members_renumber() { sd_members_by_object().clear(); }

int incoming_call_depth() { return g_incoming; }

// Only the interpreter thread enters (calls of other threads are handed to
// it), so one count serves.
void com_call_enter() {
  if (g_incoming >= kMaxIncomingCalls) syserror(230);
  ++g_incoming;
}
void com_call_leave() { --g_incoming; }

[[gnu::cold]] void server_dispatch_install() {
  g_thread = std::this_thread::get_id();
  if (g_interface_of_object != interface_of_object) {
    g_interface_before = g_interface_of_object;
    g_interface_of_object = interface_of_object;
  }
}

}  // namespace tv::com
