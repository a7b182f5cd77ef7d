// .NET objects in the workspace: NetClient objects (instances) and NetType
// objects (the spaces that stand for types), their handles kept beside the
// object store by GUI handle, their display, and the current exception
// (⎕EXCEPTION).
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dotnet/net.h"
#include "dotnet/netcontrol.h"
#include "base/error.h"
#include "engine/ns.h"
#include "gui/nethooks.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "base/config.h"
#include "platform/utf16.h"
#include "sysfn/dmx.h"
#include "sysfn/errfns.h"
#include "sysfn/messages.h"
#include "sysfn/niladic.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/handles.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "struct/assign.h"

namespace tv::dotnet {

namespace {

struct Record {
  uint32_t number = 0;     // the object (NetClient) or the type (NetType)
  uint32_t cast = 0;       // a type seen through (NetClient)
  uint32_t sink = 0;       // a handle a .NET program stored on the object
  uint64_t domain_word = 0;  // a domain made by 2018⌶
  std::u16string full;     // NetType: the full name
  bool space = false;      // a .NET namespace (no type of its own)
  bool type = false;       // a NetType (else a NetClient)
};
std::map<uint32_t, Record> g_records;  // by GUI handle

constexpr int kMsgTwoTexts = 62;

void forget(Record& r) {
  uint32_t n = r.number, k = r.sink, c = r.cast;
  r.number = r.sink = r.cast = 0;
  handle_detach(n);
  handle_detach(k);
  handle_detach(c);
}

bool owner_parse(int, Ref, Ref) { return false; }
void owner_check(uint32_t, const std::vector<int>&, Ref) {}
bool owner_holds(int) { return false; }
void owner_nothing(uint32_t) {}
Ref owner_read(uint32_t, int) { return 0; }
void owner_closed(uint32_t h) {
  auto it = g_records.find(h);
  if (it == g_records.end()) return;
  Record r = std::move(it->second);
  g_records.erase(it);
  forget(r);
  methodinfo_forget(h);
}

// Base of a NetClient seen through another type (a cast): a new NetClient
// for the same object seen through its own type; DOMAIN ERROR when it is
// not seen through another type.
Ref owner_read_first(uint32_t h, int code) {
  if (code != gui::props::kBase) return 0;
  auto it = g_records.find(h);
  if (it == g_records.end() || gui::type_of(h) != gui::T_NETCLIENT) TV_SIGNAL(EN_DOMAIN, 0, "complus", 120);
  NetHandle* object = net_handle_of(it->second.number);
  NetHandle* seen = net_handle_of(it->second.cast);
  if (!object || !seen) TV_SIGNAL(EN_DOMAIN, 0, "complus", 121);
  BridgeContext* c = ctx_of_pair(object, seen);
  if (!c || !c->m59_own_type) TV_SIGNAL(EN_DOMAIN, 0, "complus", 122);
  NetHandle* own = c->m59_own_type(c, starvok(), object, seen);
  if (!own) TV_SIGNAL(EN_DOMAIN, 0, "complus", 123);
  c->m7_release(c, starvok(), own);  // its own type: no cast kept
  NetHandle* again = c->m46_dup(c, starvok(), object);
  if (!again) TV_SIGNAL(EN_DOMAIN, 0, "complus", 124);
  return client_new(net_handle_enter(again), 0);
}

gui::TypeOwner g_owner = {owner_parse,  owner_check, owner_holds,   owner_nothing, owner_nothing,
                          owner_read,   owner_closed, nullptr,       owner_read_first};

// A type space keeps the full name of its type (or .NET namespace) in a
// hidden name of its own, so that it is bound again when its workspace is
// loaded: the handles of the run that made it are gone by then.
constexpr const char16_t* kTypeName = u" NetType";
constexpr const char16_t* kSpaceName = u" NetNamespace";

void full_name_keep(Ref ns, const std::u16string& full, bool space) {
  LocalRoots r(2);
  r.hold(0, ns);
  r.set(1, charvec_from_utf16(full.c_str()));
  Ref sym = ns_symbol(r.get(0), space ? kSpaceName : kTypeName, true);
  Ref prev = W(sym, 5);
  W(sym, 5) = r.take(1);
  set_name_class(sym, 14);
  W(sym, 2) |= SYM_VISIBLE;
  pocket_release(prev);
}

// The record of a .NET object loaded with its workspace. A type space's
// comes from its hidden name, its type found again by name when first used
// (live_type). A NetClient's object was not saved (no handle survives its
// run): its record holds none, so it shows and acts as a null reference.
Record* record_restored(Ref ns, uint32_t h) {
  if (gui::type_of(h) == gui::T_NETCLIENT) {
    Record& rec = g_records[h];
    rec = Record{};
    return &rec;
  }
  if (gui::type_of(h) != gui::T_NETTYPE) return nullptr;
  bool space = false;
  Ref sym = ns_symbol(ns, kTypeName, false);
  if (!sym) {
    sym = ns_symbol(ns, kSpaceName, false);
    space = true;
  }
  Ref v = sym ? W(sym, 5) : 0;
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || !kElementTypes[pocket_etype(v)].char_class) return nullptr;
  std::u32string full = pocket_chars(v);
  if (full.empty()) return nullptr;
  Record& rec = g_records[h];
  rec = Record{};
  rec.full = utf16_of(full);
  rec.type = true;
  rec.space = space;
  return &rec;
}

Record* record_of(Ref ns) {
  if (!ns || !W(ns, 9)) return nullptr;
  uint32_t h = gui::object_of_ns(ns);
  if (!h || h == gui::ROOT_HANDLE) return nullptr;
  auto it = g_records.find(h);
  return it == g_records.end() ? record_restored(ns, h) : &it->second;
}

// The text of an object through method 48 (empty when none).
std::u32string object_text(NetHandle* h) {
  BridgeContext* c = ctx_of(h);
  if (!c) return U"(NULL)";
  NetValue v{};
  int ev = c->m48_text(c, starvok(), h, &v);
  std::u32string out;
  if (!ev && v.tag == NV_STRING) {
    out = utf32_of(std::u16string_view(static_cast<const char16_t*>(v.data), static_cast<size_t>(v.count)));
  }
  value_drop_handles(&v);
  net_value_clear(&v);
  if (ev) failure_drop(c);
  return out;
}

bool shown_text(Ref ns, std::u32string* out) {
  Record* r = record_of(ns);
  if (!r) return false;
  int type = gui::type_of(gui::object_of_ns(ns));
  if (type == gui::T_NETTYPE) {
    *out = U"(" + utf32_of(r->full) + U")";
    return true;
  }
  if (type != gui::T_NETCLIENT) return false;
  NetHandle* h = net_handle_of(r->number);
  *out = h ? object_text(h) : U"(NULL)";
  // Seen through another type: as the cast that made it.
  if (NetHandle* t = r->cast ? net_handle_of(r->cast) : nullptr) *out = object_text(t) + U" ⎕CLASS " + *out;
  return true;
}

Ref exception_symbol(bool create);

// The text of the current exception's message, cut at 256 with "...".
std::u32string exception_message() {
  Ref sym = exception_symbol(false);
  uint32_t number = 0;
  if (sym) object_kind(ns_of_ref(W(sym, 5)), &number);
  NetHandle* h = net_handle_of(number);
  BridgeContext* c = ctx_of(h);
  if (!c) return U"";
  char16_t buf[260];
  int n = c->m42_message(c, starvok(), h, buf, 256);
  std::u32string s = utf32_of(std::u16string_view(buf, n <= 0 ? 0 : static_cast<size_t>(n < 256 ? n : 256)));
  if (n > 256) s += U"...";
  return s;
}

// The root's hidden name that holds the current exception object.
Ref exception_symbol(bool create) { return ns_symbol(ns_root(), u" NetException", create); }

// ⎕EXCEPTION: a reference to the current exception object.
Ref quad_exception() {
  Ref sym = exception_symbol(false);
  if (!sym || !ns_of_ref(W(sym, 5))) {
    BridgeContext* c = bridge_load();
    if (!c) return null_value();
    const char16_t* text =
        u"An Exception occurred at a time when Tarvok was unable to save the exception information. Typical reasons "
        u"for this are:\rAttempting to access a .NET callback function that does not exist when the application is "
        u"not within a .NET function.\rAttempting to process a messagefor a .NET GUI application when already "
        u"within a callback for a .NET GUI message";
    NetHandle* h = c->m29_exception(c, starvok(), text);
    if (!h) return null_value();
    exception_set(h);
    sym = exception_symbol(false);
  }
  Ref v = W(sym, 5);
  pocket_ref(v);
  return v;
}

}  // namespace

std::u32string exception_text() { return exception_message(); }

// The NetControls' widgets' handle numbers, by GUI handle.
std::map<uint32_t, uint32_t> g_controls;

void net_control_bind(uint32_t h, uint32_t number) {
  Record& rec = g_records[h];
  forget(rec);
  rec = Record{};
  rec.number = number;
  g_controls[h] = number;
}
void net_control_unbind(uint32_t h) {
  g_controls.erase(h);
  owner_closed(h);
}

bool net_control_object(NetHandle* object) {
  if (!object) return false;
  for (auto& [gui, number] : g_controls)
    if (net_handle_of(number) == object) return true;
  return false;
}

ObjectKind object_kind(Ref ns, uint32_t* handle, uint32_t* cast) {
  Record* r = record_of(ns);
  if (!r) return OBJ_NONE;
  if (handle) *handle = r->number;
  if (cast) *cast = r->cast;
  return r->type ? OBJ_TYPE : OBJ_CLIENT;
}

NetHandle* handle_of_value(Ref v, bool types) {
  Ref ns = ns_of_ref(v);
  if (!ns) return nullptr;
  uint32_t n = 0;
  ObjectKind k = object_kind(ns, &n);
  if (k == OBJ_NONE || (k == OBJ_TYPE && !types)) return nullptr;
  return net_handle_of(n);
}

uint32_t object_for_handle(NetHandle* h) {
  if (!h) return 0;
  // The candidates first: asking the library may run managed code.
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  for (auto& [g, rec] : g_records) {
    if (!rec.number || rec.cast || rec.space || !gui::entry_of(g)) continue;
    int type = gui::type_of(g);
    bool kind = type == gui::T_NETCLIENT || type == gui::T_NETCONTROL || (type == gui::T_NETTYPE && g_net_mode == 0);
    if (kind) seen.emplace_back(g, rec.number);
  }
  for (auto& [g, number] : seen) {
    NetHandle* x = net_handle_of(number);
    if (x && same_object(x, h) && gui::entry_of(g)) return g;
  }
  return 0;
}

bool object_set_sink(uint32_t gui, uint32_t number) {
  Ref ns = gui > gui::ROOT_HANDLE && gui::entry_of(gui) ? gui::ns_of_object(gui) : 0;
  Record* r = ns ? record_of(ns) : nullptr;
  if (!r) {
    handle_detach(number);
    return false;
  }
  uint32_t was = r->sink;
  r->sink = number;
  handle_detach(was);
  return true;
}

Ref client_new(uint32_t number, uint32_t cast) {
  try {
    Ref in = ns_current();
    for (int hops = 0; in && in != ns_root() && object_kind(in) != OBJ_NONE && hops < 512; ++hops) in = ns_parent(in);
    if (!in) in = ns_root();
    // The space is held while the frame and the store grow (blocks may move).
    LocalRoots r(2);
    r.hold(1, in);
    si_push_space_frame();
    ns_switch(r.get(1));
    gui::store_ensure();
    r.set(0, ns_create(0));
    uint32_t parent = gui::parent_object_from(r.get(1));
    uint32_t h = gui::store_new(gui::T_NETCLIENT, parent, r.get(0));
    Record& rec = g_records[h];
    rec = Record{};
    rec.number = number;
    rec.cast = cast;
    number = cast = 0;
    si_pop_space_frame();
    return r.take(0);
  } catch (...) {
    handle_detach(number);
    handle_detach(cast);
    throw;
  }
}

namespace {

Ref space_new(Ref in, const std::u16string& name, uint32_t type_number, const std::u16string& full, bool space) {
  try {
    // Both spaces are held while the object store grows (blocks may move).
    LocalRoots r(2);
    r.hold(0, in);
    gui::store_ensure();
    r.set(1, ns_create_child(r.get(0), name.data(), static_cast<uint32_t>(name.size())));
    uint32_t h = gui::store_new(gui::T_NETTYPE, gui::parent_object_from(r.get(0)), r.get(1));
    Record& rec = g_records[h];
    rec = Record{};
    rec.number = type_number;
    type_number = 0;  // the record holds it now
    rec.full = full;
    rec.type = true;
    rec.space = space;
    full_name_keep(r.get(1), full, space);
    return r.get(1);  // borrowed: the name holds it
  } catch (...) {
    handle_detach(type_number);
    throw;
  }
}

}  // namespace

Ref type_space_new(Ref in, const std::u16string& name, uint32_t type_number, const std::u16string& full) {
  return space_new(in, name, type_number, full, false);
}

Ref namespace_space_new(Ref in, const std::u16string& name, const std::u16string& full) {
  return space_new(in, name, 0, full, true);
}

bool is_namespace_space(Ref ns) {
  Record* r = record_of(ns);
  return r && r->space;
}

std::u16string type_full_name(Ref ns) {
  Record* r = record_of(ns);
  return r ? r->full : std::u16string();
}

void type_space_renew(Ref ns, uint32_t number) {
  Record* r = record_of(ns);
  if (!r) {
    handle_detach(number);
    return;
  }
  uint32_t old = r->number;
  r->number = number;
  handle_detach(old);
}

void domain_word_bind(Ref v, uint64_t word) {
  if (Record* r = record_of(ns_of_ref(v))) r->domain_word = word;
}
uint64_t domain_word_of(Ref v) {
  Record* r = record_of(ns_of_ref(v));
  return r ? r->domain_word : 0;
}
void domain_word_clear(Ref v) {
  if (Record* r = record_of(ns_of_ref(v))) r->domain_word = 0;
}

void objects_forget_all() {
  for (auto& [h, r] : g_records) forget(r);
}

void objects_forget_context(BridgeContext* c) {
  for (auto& [h, r] : g_records) {
    NetHandle* x = net_handle_of(r.number);
    if (x && x->context == c) forget(r);
  }
}

void exception_set(NetHandle* h) {
  uint32_t n = net_handle_enter(h);
  si_push_space_frame();
  ns_switch(ns_root());
  LocalRoots r(1);
  r.set(0, client_new(n));
  si_pop_space_frame();
  exception_hold(r.get(0));
}

void exception_hold(Ref v) {
  LocalRoots r(1);
  pocket_ref(v);
  r.set(0, v);  // held while the hidden name is made
  Ref sym = exception_symbol(true);
  Ref old = W(sym, 5);
  W(sym, 5) = r.take(0);
  set_name_class(sym, 14);
  W(sym, 2) |= SYM_VISIBLE;
  pocket_release(old);
}

[[noreturn]] void signal_text(int en, const std::u32string& text, const char* where) {
  std::u16string t = utf16_of(text);
  std::u16string none;
  MsgArg args[2] = {MsgArg(t.c_str()), MsgArg(none.c_str())};
  dmx_pending_args(args, 2);
  signal_error_at(en, kMsgTwoTexts, 0, where, 0);
}

// A failure a call on an APL thread's worker left, given back here on the
// interpreter's thread for the signal that follows.
Failure g_deposit;

void failure_deposit(const Failure& f) {
  failure_forget(g_deposit);
  g_deposit = f;
}

Failure failure_take(BridgeContext* c) {
  Failure f;
  if (g_deposit.valid) {
    f = g_deposit;
    g_deposit = Failure{};
    return f;
  }
  if (c && c->take_failure) {
    c->take_failure(c, &f.exception, f.message);
    f.context = c;
    f.valid = true;
  }
  return f;
}

void failure_forget(Failure& f) {
  if (f.exception && f.context) f.context->m7_release(f.context, starvok(), f.exception);
  f = Failure{};
}

void failure_drop(BridgeContext* c) {
  Failure f = failure_take(c);
  failure_forget(f);
}

void signal_event(BridgeContext* c, int ev) {
  events_leave_if_asked();
  if (!ev) return;
  Failure f = failure_take(c);
  if (ev == 90 && f.exception) {
    NetHandle* e = f.exception;
    f.exception = nullptr;
    exception_set(e);
    // Its text is ⎕EXCEPTION's; the error says where to look.
    TV_SIGNAL(90, 0, "complus", 51);
  }
  std::u32string m;
  for (const char16_t* p = f.message; *p; ++p) m.push_back(*p);
  failure_forget(f);
  if (!m.empty()) signal_text(ev, m, "complus");
  TV_SIGNAL(ev, 0, "complus", 50);
}

// A workspace replaced (cleared, loaded) takes its objects along without
// closing them one by one, and its handles were let go with it: its
// records go too, or the next workspace's objects, which are given the
// same GUI handles, would be read through them (a NetClient as a NetType).
void forget_workspace() {
  if (!arena_is_main()) return;
  g_records.clear();
  methodinfo_forget_all();
}

[[gnu::cold]] void objects_install() {
  ws_clear_register(forget_workspace);
  gui::set_type_owner(gui::T_NETCLIENT, &g_owner);
  gui::set_type_owner(gui::T_NETTYPE, &g_owner);
  g_ns_shown_text = shown_text;
  g_niladic_owners[46] = quad_exception;
}

}  // namespace tv::dotnet

namespace tv::dotnet {

namespace {

// ⎕SIGNAL 90 with a text: a .NET exception with it as the message.
void signal_exception() {
  Ref left = slot_pocket(sys_slot(SLOT_LEFT));
  bool chars = is_pocket_ref(left) && pocket_kind(left) == KIND_SIMPLE && kElementTypes[pocket_etype(left)].char_class;
  if (!chars) TV_SIGNAL(EN_DOMAIN, 0, "complus", 100);
  if (pocket_rank(left) > 1) TV_SIGNAL(EN_RANK, 0, "complus", 101);
  BridgeContext* c = bridge_load();
  if (!c) TV_SIGNAL(EN_NONCE, 0, "complus", 102);
  std::u16string u = utf16_of(pocket_chars(left));
  NetHandle* h = c->m29_exception(c, starvok(), u.c_str());
  if (!h) TV_SIGNAL(EN_DOMAIN, 0, "complus", 103);
  exception_set(h);
}

}  // namespace

[[gnu::cold]] void signal_install() { g_signal_exception = signal_exception; }

}  // namespace tv::dotnet
