// .NET objects reached through COM: an IDispatch answered by reflection over
// a library handle (names become DISPIDs as the object's members are found
// by name; Invoke converts VARIANTs to value trees and back; a .NET
// exception is DISP_E_EXCEPTION with its message), and the NDISPATCH proxy
// that every outside caller holds: its calls are requests (code, 8-byte
// words) carried out on the interpreter's thread, which alone calls the
// library; a request from another thread is posted to the event loop and
// waited for. ⎕NQ obj 'OLEQueryInterface' 'IDispatch' on a NetClient gives
// an OLEClient over such a proxy; any other interface is DOMAIN ERROR 87.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/abi.h"
#include "com/convert.h"
#include "com/hresult.h"
#include "dotnet/ndispatch.h"
#include "dotnet/net.h"
#include "base/error.h"
#include "gui/events.h"
#include "gui/nethooks.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/eventloop.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::dotnet {

namespace ndispatch_impl {

using namespace tv::com;

constexpr HResult kWrongThread = hr(0x8001010Eu), kBadIndex = hr(0x8002000Bu);
constexpr int kOnlyIDispatch = 87;

std::thread::id g_interpreter;
bool on_interpreter() { return std::this_thread::get_id() == g_interpreter; }

// ---- the dispatch answered by reflection (used on the interpreter's thread)

struct Member {
  std::u16string name;
  NetHandle* member = nullptr;
  int kind = 0;  // 1 property, 2 field, 3 method
  bool niladic = false;  // a method whose overloads all take no argument
  bool indexed = false;  // a property that takes indices (StringBuilder.Chars)
};
struct Reflect {
  const IDispatchVtbl* vtbl;
  std::atomic<uint32_t> refs{1};
  NetHandle* object = nullptr;  // the dispatch's own handle
  std::vector<Member> members;  // DISPID k+1 is members[k]
};

void handle_release(NetHandle* h) {
  if (BridgeContext* c = h ? ctx_of(h) : nullptr) c->m7_release(c, starvok(), h);
}

HResult r_qi(void* self, const Guid* iid, void** out);
uint32_t r_add_ref(void* self) { return ++static_cast<Reflect*>(self)->refs; }
uint32_t r_release(void* self) {
  auto* d = static_cast<Reflect*>(self);
  uint32_t n = d->refs.load();
  if (n == 0) return 0;
  n = --d->refs;
  if (n) return n;
  for (Member& m : d->members) handle_release(m.member);
  handle_release(d->object);
  delete d;
  return 0;
}
HResult r_count(void*, uint32_t* n) {
  if (!n) return E_POINTER_;
  *n = 0;
  return S_OK_;
}
HResult r_type_info(void*, uint32_t, uint32_t, void** out) {
  if (out) *out = nullptr;
  return kBadIndex;
}

// The DISPID of a member name: found by the library's reflection the first
// time and kept.
HResult r_ids(void* self, const Guid*, char16_t** names, uint32_t count, uint32_t, int32_t* ids) {
  auto* d = static_cast<Reflect*>(self);
  if (!names || !ids) return E_POINTER_;
  for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (count == 0) return S_OK_;
  if (!names[0]) return DISP_E_UNKNOWNNAME_;
  std::u16string name;
  for (const char16_t* p = names[0]; *p && name.size() < 1024; ++p) name.push_back(*p);
  // Named arguments are not taken: the other names stay unknown.
  HResult rest = count > 1 ? DISP_E_UNKNOWNNAME_ : S_OK_;
  for (size_t k = 0; k < d->members.size(); ++k)
    if (d->members[k].name == name) {
      ids[0] = static_cast<int32_t>(k + 1);
      return rest;
    }
  BridgeContext* c = ctx_of(d->object);
  if (!c) return E_UNEXPECTED_;
  NetHandle* m = nullptr;
  int flags = 0;
  int kind = c->m5_member(c, starvok(), d->object, nullptr, name.c_str(), &m, &flags);
  if (kind < 1 || kind > 3) {
    handle_release(m);
    return DISP_E_UNKNOWNNAME_;
  }
  d->members.push_back({name, m, kind, kind == 3 && (flags & 2) != 0, kind == 1 && (flags & 4) != 0});
  ids[0] = static_cast<int32_t>(d->members.size());
  return rest;
}

// ---- VARIANTs and value trees

const Variant& deref(const Variant& v) {
  if (v.vt == (VT_VARIANT | VT_BYREF) && v.byref) return deref(*static_cast<const Variant*>(v.byref));
  return v;
}

bool is_ours(void* p);
NetHandle* handle_of_dispatch(void* p);

// A foreign COM object as a .NET reference (a ComInterface holding its
// IDispatch), added to made; null: it has none.
NetHandle* foreign_reference(BridgeContext* c, void* o, std::vector<NetHandle*>* made) {
  void* d = nullptr;
  if (!c || !c->com_wrap || !made) return nullptr;
  if (vtbl_of<IUnknownVtbl>(o)->QueryInterface(o, &IID_IDispatch_, &d) < 0 || !d) return nullptr;
  NetHandle* h = c->com_wrap(c, starvok(), d);
  if (!h) {
    com_release(d);
    return nullptr;
  }
  made->push_back(h);
  return h;
}

// A VARIANT as a value tree (handles borrowed, but those of foreign COM
// objects, which are made for the context c and added to made); false: no
// .NET form.
bool to_net(const Variant& from, NetValue& out, BridgeContext* c, std::vector<NetHandle*>* made) {
  const Variant& v = deref(from);
  out = NetValue{};
  VarType vt = v.vt;
  bool ref = vt & VT_BYREF;
  if (vt & VT_ARRAY) return false;
  const void* p = ref ? v.byref : &v.llVal;
  if (ref && !p) return false;
  switch (vt & ~VT_BYREF) {
    case VT_EMPTY: case VT_NULL: out.tag = NV_NULL; return true;
    case VT_BOOL: out.tag = NV_BOOL; out.i = *static_cast<const int16_t*>(p) != 0; return true;
    case VT_I1: out.tag = NV_INT; out.i = *static_cast<const int8_t*>(p); return true;
    case VT_UI1: out.tag = NV_INT; out.i = *static_cast<const uint8_t*>(p); return true;
    case VT_I2: out.tag = NV_INT; out.i = *static_cast<const int16_t*>(p); return true;
    case VT_UI2: out.tag = NV_INT; out.i = *static_cast<const uint16_t*>(p); return true;
    case VT_I4: case VT_INT: out.tag = NV_INT; out.i = *static_cast<const int32_t*>(p); return true;
    case VT_UI4: case VT_UINT: out.tag = NV_INT; out.i = *static_cast<const uint32_t*>(p); return true;
    case VT_I8: out.tag = NV_INT; out.i = *static_cast<const int64_t*>(p); return true;
    case VT_R4: out.tag = NV_FLOAT; out.f = *static_cast<const float*>(p); return true;
    case VT_R8: out.tag = NV_FLOAT; out.f = *static_cast<const double*>(p); return true;
    case VT_BSTR: {
      Bstr b = *static_cast<const Bstr*>(p);
      out.tag = NV_STRING;
      out.count = sys_string_len(b);
      out.data = b;
      out.flags = NV_BORROWED;
      return true;
    }
    case VT_DISPATCH: case VT_UNKNOWN: {
      void* o = *static_cast<void* const*>(p);
      if (!o) {
        out.tag = NV_NULL;
        return true;
      }
      NetHandle* h = handle_of_dispatch(o);
      if (!h) h = foreign_reference(c, o, made);
      if (!h) return false;
      out.tag = NV_HANDLE;
      out.handle = h;
      return true;
    }
    default: return false;
  }
}

void* wrap_handle(NetHandle* h);

Bstr bstr_of(const char16_t* s, int64_t n) {
  return sys_alloc_string_len(s, static_cast<uint32_t>(n < 0 ? 0 : n > 0x3FFFFFFF ? 0x3FFFFFFF : n));
}

// Item k of a vector value (a held item is moved out of it).
NetValue item_of(NetValue& v, int64_t k) {
  NetValue one{};
  switch (v.elem) {
    case 0: one = static_cast<NetValue*>(v.data)[k]; static_cast<NetValue*>(v.data)[k] = NetValue{}; break;
    case NV_BOOL: one.tag = NV_BOOL; one.i = static_cast<uint8_t*>(v.data)[k]; break;
    case NV_INT: one.tag = NV_INT; one.i = static_cast<int64_t*>(v.data)[k]; break;
    case NV_FLOAT: one.tag = NV_FLOAT; one.f = static_cast<double*>(v.data)[k]; break;
    case NV_CHAR: one.tag = NV_CHAR; one.i = static_cast<uint16_t*>(v.data)[k]; break;
    case NV_STRING: {
      auto* offs = static_cast<int64_t*>(v.data);
      auto* units = reinterpret_cast<char16_t*>(offs + v.count + 1);
      one.tag = NV_STRING;
      one.flags = NV_BORROWED;
      one.data = units + offs[k];
      one.count = offs[k + 1] - offs[k];
      break;
    }
    default: break;
  }
  return one;
}

// A result value as a VARIANT (its handles taken over); false: none.
bool from_net(NetValue& v, Variant& out) {
  out = Variant{};
  switch (v.tag) {
    case NV_NONE: return true;
    case NV_NULL: out.vt = VT_NULL; return true;
    case NV_BOOL: out.vt = VT_BOOL; out.boolVal = v.i ? VARIANT_TRUE : 0; return true;
    case NV_INT:
      if (v.i >= INT32_MIN && v.i <= INT32_MAX) {
        out.vt = VT_I4;
        out.lVal = static_cast<int32_t>(v.i);
      } else {
        out.vt = VT_I8;
        out.llVal = v.i;
      }
      return true;
    case NV_FLOAT: out.vt = VT_R8; out.dblVal = v.f; return true;
    case NV_CHAR: {
      char16_t u = static_cast<char16_t>(v.i);
      out.vt = VT_BSTR;
      out.bstrVal = bstr_of(&u, 1);
      return out.bstrVal != nullptr;
    }
    case NV_STRING:
      out.vt = VT_BSTR;
      out.bstrVal = bstr_of(static_cast<const char16_t*>(v.data), v.count);
      return out.bstrVal != nullptr;
    case NV_HANDLE:
      out.vt = VT_DISPATCH;
      // A COM interface .NET held goes back as itself.
      if (BridgeContext* c = ctx_of(v.handle); c && c->com_pointer)
        if (void* o = c->com_pointer(c, starvok(), v.handle)) {
          com_add_ref(o);
          handle_release(v.handle);
          v.handle = nullptr;
          out.punkVal = o;
          return true;
        }
      out.punkVal = wrap_handle(v.handle);
      v.handle = nullptr;
      return out.punkVal != nullptr;
    case NV_ARRAY: {
      // A vector as a safe array of VARIANTs, item by item.
      if (v.rank != 1 || v.count > 0x7FFFFFFF) return false;
      SafeArrayBound b{static_cast<uint32_t>(v.count), 0};
      SafeArray* sa = safearray_create(VT_VARIANT, 1, &b);
      if (!sa) return false;
      auto* items = static_cast<Variant*>(sa->data);
      for (int64_t k = 0; k < v.count; ++k) {
        NetValue one = item_of(v, k);
        bool ok = from_net(one, items[k]);
        value_drop_handles(&one);
        net_value_clear(&one);
        if (!ok) {
          safearray_destroy(sa);
          return false;
        }
      }
      out.vt = VT_ARRAY | VT_VARIANT;
      out.parray = sa;
      return true;
    }
    default: return false;
  }
}

void fill_exception(ExcepInfo* ei, const char16_t* text, size_t n) {
  if (!ei) return;
  excepinfo_clear(*ei);
  *ei = ExcepInfo{};
  static const char16_t kSource[] = u".NET";
  ei->bstrSource = bstr_of(kSource, 4);
  ei->bstrDescription = bstr_of(text, static_cast<int64_t>(n));
  ei->scode = static_cast<int32_t>(E_FAIL_);
}

// A failed call's answer: a .NET exception (or the library's message) as
// DISP_E_EXCEPTION.
HResult failed(BridgeContext* c, int ev, ExcepInfo* ei) {
  Failure f = failure_take(c);
  std::u16string text;
  if (f.exception && f.context) {
    char16_t buf[1024];
    int n = f.context->m42_message(f.context, starvok(), f.exception, buf, 1024);
    text.assign(buf, static_cast<size_t>(n < 0 ? 0 : n > 1024 ? 1024 : n));
  }
  if (text.empty())
    for (const char16_t* p = f.message; *p; ++p) text.push_back(*p);
  if (text.empty()) {
    std::string n = std::to_string(ev);
    text = u"The .NET call failed (event " + std::u16string(n.begin(), n.end()) + u")";
  }
  failure_forget(f);
  fill_exception(ei, text.data(), text.size());
  return DISP_E_EXCEPTION_;
}

HResult r_invoke(void* self, int32_t id, const Guid*, uint32_t, uint16_t flags, DispParams* p, Variant* result,
                 ExcepInfo* ei, uint32_t* arg_err) {
  auto* d = static_cast<Reflect*>(self);
  if (id < 1 || static_cast<size_t>(id) > d->members.size()) return DISP_E_MEMBERNOTFOUND_;
  if (p && p->count && !p->args) return E_INVALIDARG_;
  Member& m = d->members[static_cast<size_t>(id - 1)];
  BridgeContext* c = ctx_of(d->object);
  if (!c) return E_UNEXPECTED_;
  uint32_t count = p ? p->count : 0;
  bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  if (put && m.kind == 3) return DISP_E_MEMBERNOTFOUND_;
  if (put && count == 0) return DISP_E_BADPARAMCOUNT_;
  uint32_t named = p ? p->named_count : 0;
  if (named > (put ? 1u : 0u)) return DISP_E_NONAMEDARGS_;
  if (!put && !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND_;
  // A property get of a method is no member (callers try a get first),
  // unless no overload takes an argument: it is read as a property.
  if (!put && !(flags & DISPATCH_METHOD) && m.kind == 3 && !(m.niladic && count == 0)) return DISP_E_MEMBERNOTFOUND_;
  // An indexed property read without its indices is a wrong count (a
  // caller without type information then calls it with arguments).
  if (!put && m.indexed && count == 0) return DISP_E_BADPARAMCOUNT_;
  // The arguments in the caller's order (DISPPARAMS holds them last first);
  // a put's value is the first held.
  uint32_t listed = put ? count - 1 : count;
  // References made for foreign COM objects are let go after the call (a
  // .NET object that keeps one holds it by its own reference).
  struct Made {
    std::vector<NetHandle*> h;
    ~Made() {
      for (NetHandle* x : h) handle_release(x);
    }
  } made;
  std::vector<NetValue> args(listed);
  for (uint32_t i = 0; i < listed; ++i)
    if (!to_net(p->args[count - 1 - i], args[i], c, &made.h)) {
      if (arg_err) *arg_err = count - 1 - i;
      return DISP_E_TYPEMISMATCH_;
    }
  // One argument goes alone, as APL passes one; several as a list.
  NetValue list{};
  list.tag = NV_ARRAY;
  list.rank = 1;
  list.shape[0] = list.count = listed;
  list.data = args.data();
  list.flags = NV_BORROWED;
  if (listed == 1) list = args[0];
  NetValue value{}, r{};
  if (put && !to_net(p->args[0], value, c, &made.h)) {
    if (arg_err) *arg_err = 0;
    return DISP_E_TYPEMISMATCH_;
  }
  int ev;
  if (put)
    ev = bridge_call(c, nullptr, kParkCall, [&] {
      return c->m15_set(c, starvok(), d->object, m.member, &value, listed ? &list : nullptr);
    });
  else
    ev = bridge_call(c, nullptr, kParkCall, [&] {
      return c->m9_call(c, starvok(), d->object, m.member, listed ? &list : nullptr, &r);
    });
  if (ev) {
    value_drop_handles(&r);
    net_value_clear(&r);
    return failed(c, ev, ei);
  }
  Variant out{};
  // A lent array is copied out item by item, then given back.
  bool ok = from_net(r, out);
  if ((r.flags & NV_BORROWED) && c->give_back) c->give_back(c, &r);
  value_drop_handles(&r);
  net_value_clear(&r);
  if (!ok) {
    variant_clear(out);
    return DISP_E_TYPEMISMATCH_;
  }
  if (result) *result = out;
  else variant_clear(out);
  return S_OK_;
}

const IDispatchVtbl kReflectVtbl = {{r_qi, r_add_ref, r_release}, r_count, r_type_info, r_ids, r_invoke};

HResult r_qi(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!guid_is(iid, IID_IUnknown_) && !guid_is(iid, IID_IDispatch_)) return E_NOINTERFACE_;
  *out = self;
  r_add_ref(self);
  return S_OK_;
}

// ---- requests: what the proxy asks of the interpreter's thread

enum Code : uint64_t { RQ_QI = 1, RQ_RELEASE = 3, RQ_COUNT = 4, RQ_TYPE_INFO = 5, RQ_IDS = 6, RQ_INVOKE = 7 };
struct Request {
  uint64_t w[12] = {};  // word 0 the code, word 3 the inner interface, then the method's arguments
  int64_t answer = 0;
};

void carry_out(Request& q) {
  void* inner = reinterpret_cast<void*>(q.w[3]);
  const auto* v = vtbl_of<IDispatchVtbl>(inner);
  auto ptr = [&](int k) { return reinterpret_cast<void*>(q.w[k]); };
  auto u32 = [&](int k) { return static_cast<uint32_t>(q.w[k]); };
  switch (q.w[0]) {
    case RQ_QI: q.answer = v->unk.QueryInterface(inner, static_cast<const Guid*>(ptr(4)), static_cast<void**>(ptr(5))); break;
    case RQ_RELEASE: q.answer = v->unk.Release(inner); break;
    case RQ_COUNT: q.answer = v->GetTypeInfoCount(inner, static_cast<uint32_t*>(ptr(4))); break;
    case RQ_TYPE_INFO: q.answer = v->GetTypeInfo(inner, u32(4), u32(5), static_cast<void**>(ptr(6))); break;
    case RQ_IDS:
      q.answer = v->GetIDsOfNames(inner, static_cast<const Guid*>(ptr(4)), static_cast<char16_t**>(ptr(5)), u32(6),
                                  u32(7), static_cast<int32_t*>(ptr(8)));
      break;
    case RQ_INVOKE:
      q.answer = v->Invoke(inner, static_cast<int32_t>(q.w[4]), static_cast<const Guid*>(ptr(5)), u32(6),
                           static_cast<uint16_t>(q.w[7]), static_cast<DispParams*>(ptr(8)),
                           static_cast<Variant*>(ptr(9)), static_cast<ExcepInfo*>(ptr(10)),
                           static_cast<uint32_t*>(ptr(11)));
      break;
    default: q.answer = E_NOTIMPL_;
  }
}

// A request from another thread: posted to the loop; the caller waits while
// it is pending at most a second (then it is never carried out) and, once
// it started, until it is done (it uses the caller's memory).
constexpr auto kPostedWait = std::chrono::milliseconds(1000);
struct Posted {
  std::mutex m;
  std::condition_variable cv;
  enum { PENDING, RUNNING, DONE, ABANDONED } state = PENDING;
  Request* q = nullptr;
};

void posted_run(void* arg) noexcept {
  std::shared_ptr<Posted> p = std::move(*static_cast<std::shared_ptr<Posted>*>(arg));
  delete static_cast<std::shared_ptr<Posted>*>(arg);
  {
    std::lock_guard<std::mutex> l(p->m);
    if (p->state == Posted::ABANDONED) return;
    p->state = Posted::RUNNING;
  }
  try {
    carry_out(*p->q);
  } catch (...) {
    p->q->answer = E_FAIL_;
  }
  std::lock_guard<std::mutex> l(p->m);
  p->state = Posted::DONE;
  p->cv.notify_all();
}

int64_t hand_over(Request& q) {
  if (on_interpreter()) {
    carry_out(q);
    return q.answer;
  }
  auto p = std::make_shared<Posted>();
  p->q = &q;
  auto* held = new std::shared_ptr<Posted>(p);
  if (!loop::post(posted_run, held)) {
    delete held;
    return E_FAIL_;
  }
  std::unique_lock<std::mutex> l(p->m);
  if (!p->cv.wait_for(l, kPostedWait, [&] { return p->state != Posted::PENDING; })) {
    p->state = Posted::ABANDONED;
    return E_FAIL_;
  }
  p->cv.wait(l, [&] { return p->state == Posted::DONE; });
  return q.answer;
}

// ---- the NDISPATCH proxy

struct Proxy {
  const IDispatchVtbl* vtbl;
  std::atomic<uint32_t> refs{0};
  void* inner = nullptr;  // an IDispatch of the library's objects
};

template <class... A>
int64_t request(void* self, uint64_t code, A... args) {
  Request q;
  q.w[0] = code;
  q.w[3] = reinterpret_cast<uint64_t>(static_cast<Proxy*>(self)->inner);
  int k = 4;
  ((q.w[k++] = [](auto a) {
     if constexpr (std::is_pointer_v<decltype(a)>) return reinterpret_cast<uint64_t>(a);
     else return static_cast<uint64_t>(a);
   }(args)),
   ...);
  return hand_over(q);
}

HResult p_qi(void* self, const Guid* iid, void** out);
uint32_t p_add_ref(void* self) { return ++static_cast<Proxy*>(self)->refs; }
uint32_t p_release(void* self) {
  auto* x = static_cast<Proxy*>(self);
  uint32_t n = x->refs.load();
  while (n && !x->refs.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 0) return 0;  // already at 0: nothing more to let go
  if (n - 1) return n - 1;
  request(self, RQ_RELEASE);
  delete x;
  return 0;
}
HResult p_count(void* self, uint32_t* n) { return static_cast<HResult>(request(self, RQ_COUNT, n)); }
HResult p_type_info(void* self, uint32_t i, uint32_t lcid, void** out) {
  return static_cast<HResult>(request(self, RQ_TYPE_INFO, i, lcid, out));
}
HResult p_ids(void* self, const Guid* iid, char16_t** names, uint32_t count, uint32_t lcid, int32_t* ids) {
  return static_cast<HResult>(request(self, RQ_IDS, iid, names, count, lcid, ids));
}
HResult p_invoke(void* self, int32_t id, const Guid* iid, uint32_t lcid, uint16_t flags, DispParams* p,
                 Variant* result, ExcepInfo* ei, uint32_t* arg_err) {
  return static_cast<HResult>(
      request(self, RQ_INVOKE, static_cast<uint32_t>(id), iid, lcid, flags, p, result, ei, arg_err));
}

const IDispatchVtbl kProxyVtbl = {{p_qi, p_add_ref, p_release}, p_count, p_type_info, p_ids, p_invoke};

// QueryInterface: IUnknown and IDispatch are the proxy itself; any other
// is asked of the inner interface (through a request on the interpreter's
// thread; elsewhere directly, as the caller already serves it).
HResult p_qi(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (guid_is(iid, IID_IUnknown_) || guid_is(iid, IID_IDispatch_)) {
    *out = self;
    p_add_ref(self);
    return S_OK_;
  }
  if (on_interpreter()) return static_cast<HResult>(request(self, RQ_QI, iid, out));
  void* inner = static_cast<Proxy*>(self)->inner;
  return vtbl_of<IUnknownVtbl>(inner)->QueryInterface(inner, iid, out);
}

bool is_ours(void* p) {
  const void* v = p ? *static_cast<const void* const*>(p) : nullptr;
  return v == &kProxyVtbl || v == &kReflectVtbl;
}

NetHandle* handle_of_dispatch(void* p) {
  if (p && vtbl_of<IDispatchVtbl>(p) == &kProxyVtbl) p = static_cast<Proxy*>(p)->inner;
  return p && vtbl_of<IDispatchVtbl>(p) == &kReflectVtbl ? static_cast<Reflect*>(p)->object : nullptr;
}

// A proxy over a new reflection dispatch for a handle (taken over).
void* wrap_handle(NetHandle* h) {
  if (!h) return nullptr;
  auto* d = new Reflect;
  d->vtbl = &kReflectVtbl;
  d->object = h;
  auto* x = new Proxy;
  x->vtbl = &kProxyVtbl;
  x->inner = d;
  x->refs = 1;
  return x;
}

// ---- COM interfaces held by .NET (ComInterface)

void put_text(char16_t* message, int capacity, const std::u16string& t) {
  if (!message || capacity < 1) return;
  size_t n = std::min(t.size(), static_cast<size_t>(capacity - 1));
  std::memcpy(message, t.data(), n * sizeof(char16_t));
  message[n] = 0;
}

// A member called by name through the interface's IDispatch, on the
// calling thread (the component's own; it touches nothing of the
// interpreter's): a method or a property read, the arguments in order.
int com_call_on(BridgeContext* c, void* iface, const char16_t* name, NetValue* args, NetValue* result,
                char16_t* message, int capacity) {
  constexpr int kDomain = 11;
  *result = NetValue{};
  const auto* v = vtbl_of<IDispatchVtbl>(iface);
  char16_t* names[1] = {const_cast<char16_t*>(name)};
  int32_t id = DISPID_UNKNOWN;
  HResult h = v->GetIDsOfNames(iface, &IID_NULL_, names, 1, 0, &id);
  std::vector<Variant> list;
  struct Clear {
    std::vector<Variant>& l;
    ~Clear() {
      for (Variant& x : l) variant_clear(x);
    }
  } clear{list};
  if (h >= 0) {
    int64_t n = args->tag == NV_ARRAY ? args->count : args->tag == NV_NONE ? 0 : 1;
    list.resize(static_cast<size_t>(n));
    for (int64_t k = 0; k < n && h >= 0; ++k) {
      NetValue one = args->tag == NV_ARRAY ? item_of(*args, k) : *args;
      if (args->tag != NV_ARRAY) *args = NetValue{};
      // DISPPARAMS holds the arguments last first.
      if (!from_net(one, list[static_cast<size_t>(n - 1 - k)])) h = DISP_E_TYPEMISMATCH_;
      value_drop_handles(&one);
      net_value_clear(&one);
    }
  }
  Variant r{};
  ExcepInfo ei{};
  if (h >= 0) {
    DispParams dp{};
    dp.args = list.empty() ? nullptr : list.data();
    dp.count = static_cast<uint32_t>(list.size());
    uint32_t bad = 0;
    h = v->Invoke(iface, id, &IID_NULL_, 0, static_cast<uint16_t>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), &dp, &r, &ei, &bad);
  }
  if (h < 0) {
    std::u16string t = hresult_name(static_cast<uint32_t>(h));
    if (h == DISP_E_EXCEPTION_ && ei.bstrDescription)
      t += u": " + std::u16string(ei.bstrDescription, sys_string_len(ei.bstrDescription));
    excepinfo_clear(ei);
    variant_clear(r);
    put_text(message, capacity, t);
    return kDomain;
  }
  excepinfo_clear(ei);
  std::vector<NetHandle*> made;
  NetValue out{};
  bool ok = to_net(r, out, c, &made);
  if (ok && out.tag == NV_STRING) {
    // The text outlives the VARIANT: a copy of its own.
    auto* t = static_cast<char16_t*>(std::malloc(static_cast<size_t>(out.count + 1) * sizeof(char16_t)));
    if (t) std::memcpy(t, out.data, static_cast<size_t>(out.count) * sizeof(char16_t));
    out.data = t;
    out.flags = 0;
    ok = t != nullptr;
  }
  // A .NET object coming back is a reference of the caller's own.
  if (ok && out.tag == NV_HANDLE && made.empty()) out.handle = c->m46_dup(c, starvok(), out.handle);
  variant_clear(r);
  if (!ok) {
    net_value_clear(&out);
    for (NetHandle* x : made) handle_release(x);
    put_text(message, capacity, u"The COM call's result has no .NET form");
    return kDomain;
  }
  *result = out;
  return 0;
}

int com_call(BridgeContext* c, void* iface, const char16_t* name, NetValue* args, NetValue* result,
             char16_t* message, int capacity) noexcept {
  try {
    return com_call_on(c, iface, name, args, result, message, capacity);
  } catch (...) {
    put_text(message, capacity, u"WS FULL");
    return 1;
  }
}

// The collector let a ComInterface go (on its own thread): the interface
// is released on the interpreter's thread, from the event loop. Once the
// loop is gone the reference is left (the process is ending).
void release_posted(void* iface) noexcept { com_release(iface); }
void com_release_later(void* iface) noexcept {
  try {
    if (iface) loop::post(release_posted, iface);
  } catch (...) {
  }
}

// ---- OLEQueryInterface of a NetClient

bool names_idispatch(Ref n) {
  if (!n || !gui::is_chars(n) || pocket_rank(n) > 1) return false;
  std::u32string t = pocket_chars(n);
  for (char32_t& ch : t)
    if (ch >= U'a' && ch <= U'z') ch -= 32;
  if (t == U"IDISPATCH") return true;
  Guid g;
  return guid_parse(pocket_chars(n), g) && g == IID_IDispatch_;
}

int process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if (ev != gui::events::kOLEQueryInterface || gui::type_of(h) != gui::T_NETCLIENT) return -1;
  if (!enabled) return 1;
  Ref m = gui::item(slot_pocket(rec_slot), gui::RI_MESSAGE);
  Ref n = m && gui::is_nested(m) && pocket_count(m) > 2 ? gui::item(m, 2) : 0;
  if (!names_idispatch(n)) TV_SIGNAL(EN_DOMAIN, kOnlyIDispatch, "ndispatch", 1);
  Ref ns = gui::ns_of_object(h);
  uint32_t number = 0;
  if (!ns || object_kind(ns, &number) != OBJ_CLIENT) TV_SIGNAL(EN_DOMAIN, 0, "ndispatch", 2);
  NetHandle* o = net_handle_of(number);
  BridgeContext* c = ctx_of(o);
  if (!c || !g_object_of_interface) TV_SIGNAL(EN_DOMAIN, 0, "ndispatch", 3);
  NetHandle* own = c->m46_dup(c, starvok(), o);
  if (!own) TV_SIGNAL(EN_DOMAIN, 0, "ndispatch", 4);
  void* x = wrap_handle(own);
  struct Drop {
    void* p;
    ~Drop() { com_release(p); }
  } drop{x};
  slot_set(work_slot, g_object_of_interface(x, VT_DISPATCH));
  return 1;
}

}  // namespace ndispatch_impl

void* ndispatch_wrap(NetHandle* h) { return ndispatch_impl::wrap_handle(h); }
void* ndispatch_new(void* inner) {
  auto* x = new ndispatch_impl::Proxy;
  x->vtbl = &ndispatch_impl::kProxyVtbl;
  x->inner = inner;
  com::com_add_ref(inner);
  return x;
}
bool is_ndispatch(void* p) { return ndispatch_impl::is_ours(p); }

[[gnu::cold]] void ndispatch_install() {
  ndispatch_impl::g_interpreter = std::this_thread::get_id();
  if (auto* cb = static_cast<NetCallbacks*>(starvok()->fields[STARVOK_NET_CALLBACKS])) {
    cb->com_call = ndispatch_impl::com_call;
    cb->com_release = ndispatch_impl::com_release_later;
  }
  static int (*next)(uint32_t, int, bool, Ref, Ref) = nullptr;
  next = gui::g_owner_process;
  gui::g_owner_process = [](uint32_t h, int ev, bool enabled, Ref rec, Ref work) {
    int rv = ndispatch_impl::process(h, ev, enabled, rec, work);
    return rv >= 0 || !next ? rv : next(h, ev, enabled, rec, work);
  };
}

}  // namespace tv::dotnet
