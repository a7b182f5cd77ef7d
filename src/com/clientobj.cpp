// OLEClient objects: an instance of a registered class per object, its
// members named in namespace syntax (obj.Method args, obj.Property,
// obj.Property←value) and called through IDispatch, typed by the class's
// registered type library when it has one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com/client.h"
#include "com/convert.h"
#include "com/convert_util.h"
#include "com/hresult.h"
#include "com/moniker.h"
#include "com/outproc.h"
#include "com/registry.h"
#include "com/server.h"
#include "com/tlbquery.h"
#include "com/tlbrec.h"
#include "engine/chain.h"
#include "engine/ctrl.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "base/error.h"
#include "engine/loop.h"
#include "engine/methodvalue.h"
#include "engine/ns.h"
#include "engine/state.h"
#include "fndef/lexer.h"
#include "gui/events.h"
#include "gui/gui.h"
#include "gui/popups.h"
#include "gui/nethooks.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "base/utf.h"
#include "struct/assign.h"
#include "threads/aplthreads.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/handles.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"

namespace tv::com {

void client_install();

namespace {

constexpr int MSG_BAD_CLSID = 340, MSG_NO_CLSID = 341, MSG_NO_FACTORY = 342, MSG_NOT_RUNNING = 344,
              MSG_NO_DISPATCH = 345, MSG_NOT_MADE = 347;
// A method value (engine/methodvalue.h) of sub-kind 2: its member is the
// member's name.
constexpr uint32_t kMethodSubkind = 2;

[[noreturn]] void fail(int en, int msg, int line) { TV_SIGNAL(en, msg, "com", line); }

struct Sink;
// A connected event set: the object's connection point and the cookie it
// gave the sink.
struct Connection {
  void* point = nullptr;
  uint32_t cookie = 0;
  Guid set{};
  Sink* sink = nullptr;
};
struct Row;
// A method's row as found for a name, while the libraries stay as they were.
struct CachedRow {
  std::u32string name;
  uint32_t generation = 0;
  std::shared_ptr<const Row> row;
};
struct Client {
  void* disp = nullptr;
  Guid clsid{};
  std::u32string name;
  std::u32string mode = U"ExistingFirst";  // InstanceMode as it reads back
  Guid lib{};  // its registered type library (zero: none)
  std::vector<Connection> connections;
  std::vector<CachedRow> methods;  // the most recently called last
  std::string file;  // bound through a file moniker: the file's absolute name
};
// Outgoing calls in progress: the interpreter waits in them, so an event
// they cause runs its callback at once.
int g_calls_out = 0;
struct CallingOut {
  CallingOut() { ++g_calls_out; }
  ~CallingOut() { --g_calls_out; }
};

std::map<uint32_t, Client>& clients() {
  static std::map<uint32_t, Client> m;
  return m;
}
// Made by the check of a ⎕WC, taken by its object once made.
Client g_pending;

// OLEClient objects, and the controls hosted in forms (hostctl.cpp), which
// are made and called the same way.
bool is_client_type(int type) { return type == gui::T_OLECLIENT || type == gui::T_OCXCONTROL; }

Client* client_of(uint32_t h) {
  auto it = clients().find(h);
  return it == clients().end() || !it->second.disp ? nullptr : &it->second;
}

// ---- the type library of a class

bool registered_library(const Guid& clsid, Guid& lib, int& major, int& minor) {
  std::string key = "CLSID\\" + guid_text(clsid);
  std::optional<std::string> id = reg_get(key + "\\TypeLib");
  if (!id || !guid_parse(std::u32string(id->begin(), id->end()), lib)) return false;
  major = 1, minor = 0;
  if (std::optional<std::string> v = reg_get(key + "\\Version")) {
    size_t dot = v->find('.');
    major = std::atoi(v->c_str());
    minor = dot == std::string::npos ? 0 : std::atoi(v->c_str() + dot + 1);
  }
  return true;
}

// The library read into records (from its registered file at first need).
void load_library(Client& c) {
  Guid lib{};
  int major = 1, minor = 0;
  if (!registered_library(c.clsid, lib, major, minor)) return;
  if (!tlib_find_library(lib, major, minor)) {
    std::string file = tlib_registered_file(lib, major, minor);
    if (file.empty() || !tlib_load_file(file, READ_QUIET)) return;
  }
  c.lib = lib;
}

// The dispatch interface of the object's class (borrowed), or 0.
Ref interface_of(const Client& c) {
  static const Guid none{};
  if (c.lib == none) return 0;
  Ref lib = tlib_find_library(c.lib, -1, 0);
  if (!lib) return 0;
  for (Ref k = rec_slot(lib, 3); k; k = W(k, 3))
    if (tlib_record_guid(k) == c.clsid) {
      Ref link = rec_slot(k, 1);
      return link ? rec_slot(link, 0) : 0;
    }
  return 0;
}

// ---- values

Ref text_value(const std::u32string& s) { return chars_pocket(s); }

std::u32string text_of_value(Ref v) {
  if (!gui::is_chars(v) || pocket_rank(v) > 1) fail(EN_DOMAIN, 0, 600);
  return pocket_chars(v);
}

// Heap VARIANTs of one call, cleared however the call ends.
struct CallArgs {
  DispatchCall call;
  std::vector<std::unique_ptr<Variant>> held;  // what by-reference arguments point to
  std::vector<uint16_t> out_param;             // per argument: 1 when it comes back
  ~CallArgs() {
    for (Variant& v : call.args)
      if (!(v.vt & VT_BYREF)) variant_clear_converted(v);
    for (auto& p : held) variant_clear_converted(*p);
    variant_clear(call.result);
    excepinfo_clear(call.excep);
  }
};

// One argument of parameter type `code` (0: untyped, passed as a reference
// to a VARIANT).
void add_argument(CallArgs& a, Ref value, uint32_t code, bool comes_back) {
  uint16_t vt = static_cast<uint16_t>(code & 0xFFFF);
  uint16_t base = vt & VT_TYPEMASK;
  bool plain = base < VT_RECORD && base != VT_USERDEFINED && base != VT_PTR && base != VT_SAFEARRAY &&
               base != VT_CARRAY && base != VT_HRESULT && base != VT_VOID && base != VT_EMPTY;
  if (code == 0 || !plain || base == VT_VARIANT) {
    // A reference to a VARIANT of the array's own type, or the VARIANT itself.
    auto held = std::make_unique<Variant>();
    held->vt = (vt & VT_ARRAY) && plain ? static_cast<uint16_t>(vt & ~VT_BYREF) : uint16_t{VT_VARIANT};
    array_to_variant(value, *held);
    Variant arg{};
    if (code == 0 || (vt & VT_BYREF)) {
      arg.vt = VT_VARIANT | VT_BYREF;
      arg.byref = held.get();
      a.held.push_back(std::move(held));
    } else {
      arg = *held;
      held->vt = VT_EMPTY;
    }
    a.call.args.push_back(arg);
    a.out_param.push_back(comes_back);
    return;
  }
  if (vt & VT_BYREF) {
    auto held = std::make_unique<Variant>();
    held->vt = static_cast<uint16_t>(vt & ~VT_BYREF);
    array_to_variant(value, *held);
    Variant arg{};
    arg.vt = vt;
    arg.byref = (vt & VT_ARRAY) ? static_cast<void*>(&held->parray) : static_cast<void*>(&held->llVal);
    a.held.push_back(std::move(held));
    a.call.args.push_back(arg);
    a.out_param.push_back(comes_back);
    return;
  }
  Variant arg{};
  arg.vt = vt;
  array_to_variant(value, arg);
  a.call.args.push_back(arg);
  a.out_param.push_back(false);
}

// The APL value of what a by-reference argument points to now.
Ref value_behind(const Variant& arg) {
  if (arg.vt == (VT_VARIANT | VT_BYREF)) return variant_to_array(*static_cast<const Variant*>(arg.byref));
  return variant_to_array(arg);
}

// A failed call: recorded against the object and the Root, then DOMAIN ERROR.
[[noreturn]] void call_failed(uint32_t h, HResult r, CallArgs& a) {
  record_ole_error(h, static_cast<uint32_t>(r), &a.call.excep, true);
  signal_last_ole_error();
}

// The result of a successful call into the result slot: the member's
// value (unless it gives none), then what came back through references;
// one item disclosed. False when there is nothing.
bool collect(CallArgs& a, bool wants_result) {
  LocalRoots r(2);
  std::vector<uint32_t> back;
  for (uint32_t i = 0; i < a.out_param.size(); ++i)
    if (a.out_param[i]) back.push_back(i);
  bool has_result = wants_result && a.call.result.vt != VT_EMPTY && a.call.result.vt != VT_VOID;
  uint32_t n = static_cast<uint32_t>(back.size()) + (has_result ? 1 : 0);
  if (n == 0) return false;
  if (n == 1) {
    Ref v = has_result ? variant_to_array(a.call.result) : value_behind(a.call.args[back[0]]);
    slot_set(sys_slot(SLOT_RESULT), v);
    return true;
  }
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  uint32_t k = 0;
  if (has_result) {
    Ref v = variant_to_array(a.call.result);
    W(pocket_data(r.get(0)), k++) = v;
  }
  for (uint32_t i : back) {
    Ref v = value_behind(a.call.args[i]);
    W(pocket_data(r.get(0)), k++) = v;
  }
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
  return true;
}

// ---- the member rows of the type library

struct Row {
  int32_t dispid = DISPID_UNKNOWN;
  uint32_t params = 0, optional = 0;
  std::vector<uint32_t> codes;  // per parameter: type code, flags in the high half
  std::vector<std::u32string> names;  // per parameter
  uint16_t result = VT_VARIANT;
  bool typed = false;
};

Row row_of(Ref table, uint32_t row) {
  Row m;
  m.typed = true;
  m.dispid = static_cast<int32_t>(rec_data(table, 2 * row));
  m.optional = rec_data(table, 2 * row + 1) & 0xFF;
  Ref names = rec_slot(table, 3 * row + 2);
  if (Ref pt = rec_slot(table, 3 * row))
    for (uint32_t k = 0; k < rec_slot_count(pt); ++k) {
      uint32_t c = rec_data(pt, k);
      if ((c >> 16) & PARAMFLAG_FRETVAL) continue;
      m.codes.push_back(c);
      m.names.push_back(tlib_name_at(names, k + 1));
    }
  m.params = static_cast<uint32_t>(m.codes.size());
  if (m.optional > m.params) m.optional = m.params;
  if (Ref rt = rec_slot(table, 3 * row + 1)) m.result = static_cast<uint16_t>(rec_data(rt, 0) & 0xFFFF);
  return m;
}

// The member's row for a kind of call (1 method, 2 get, 4 put), from the
// class's library; untyped (by its DISPID) when the library lacks it.
bool find_row(const Client& c, const std::u32string& name, int kind, Row& out) {
  if (Ref iface = interface_of(c)) {
    MemberBinding b;
    uint32_t f = kind == 1 ? tlib_lookup_method(iface, name, b, false, true)
                           : tlib_lookup_property(iface, name, b, false, true);
    int entry = kind == 1 ? ((f & 1) ? 0 : -1)
                          : kind == 2 ? ((f & 2) ? 2 : (f & 1) ? 1 : -1) : ((f & 4) ? 3 : (f & 1) ? 1 : -1);
    if (entry >= 0 && b.table[entry]) {
      out = row_of(b.table[entry], b.row[entry]);
      if (entry == 1) {  // a dispatch property: no parameters, its type the value's
        out.codes.clear();
        out.names.clear();
        out.params = out.optional = 0;
        if (kind == 4) out.codes.push_back(out.result), out.names.push_back(U""), out.params = 1;
      }
      return true;
    }
    if (f) return false;  // named, but not for this kind of call
  }
  std::u32string n32 = name;
  std::u16string n16(n32.begin(), n32.end());
  Row m;
  if (dispatch_id_of(c.disp, n16, m.dispid) < 0) return false;
  out = m;
  return true;
}

// Does the character vector hold the text?
bool same_text(Ref chars, const std::u32string& t) {
  uint32_t n = pocket_count(chars);
  if (n != t.size()) return false;
  switch (pocket_etype(chars)) {
    case ET_WCHAR16:
      for (uint32_t i = 0; i < n; ++i)
        if (pocket_data_as<uint16_t>(chars)[i] != t[i]) return false;
      return true;
    case ET_WCHAR32: return std::memcmp(pocket_data_as<char32_t>(chars), t.data(), 4 * n) == 0;
    default:
      for (uint32_t i = 0; i < n; ++i)
        if (pocket_data_as<uint8_t>(chars)[i] != t[i]) return false;
      return true;
  }
}

// The row of the method named by the character vector, found once for the
// object while no library is read, changed or unloaded (a call by each item
// of an array finds it once); null when the object has no such method.
std::shared_ptr<const Row> method_row(Client& c, Ref name) {
  uint32_t now = tlib_generation();
  for (size_t i = c.methods.size(); i-- > 0;)
    if (c.methods[i].generation == now && same_text(name, c.methods[i].name)) return c.methods[i].row;
  std::u32string text = pocket_chars(name);
  auto row = std::make_shared<Row>();
  if (!find_row(c, text, 1, *row)) return nullptr;
  if (c.methods.size() >= 16) c.methods.erase(c.methods.begin());
  c.methods.push_back({std::move(text), now, row});
  return row;
}

// Is the value one argument as it stands (not a list of them)?
bool whole_argument(Ref v, const Row& m) {
  if (!is_pocket_ref(v)) return true;
  if (ns_of_ref(v) || pocket_rank(v) >= 2) return true;
  if (pocket_kind(v) == KIND_SIMPLE && kElementTypes[pocket_etype(v)].char_class)
    return !m.typed || m.params - m.optional <= 1;
  return false;
}

// The parameter a (name value) item names (case ignored), else -1.
int named_parameter(Ref item, const Row& m) {
  if (!is_pocket_ref(item) || pocket_kind(item) != KIND_NESTED || pocket_rank(item) != 1 || pocket_count(item) != 2)
    return -1;
  Ref n = W(pocket_data(item), 0);
  if (!gui::is_chars(n) || pocket_rank(n) != 1) return -1;
  auto lower = [](std::u32string t) {
    for (char32_t& c : t)
      if (c >= U'A' && c <= U'Z') c += 32;
    return t;
  };
  std::u32string want = lower(pocket_chars(n));
  for (size_t k = 0; k < m.names.size(); ++k)
    if (!m.names[k].empty() && lower(m.names[k]) == want) return static_cast<int>(k);
  return -1;
}

// Calls member row m of object h with the argument in slot (0: none) as
// the kind of call given; the value (if any) into the result slot.
bool call_member(uint32_t h, const Row& m, uint16_t kind, Ref arg_slot) {
  Client* c = client_of(h);
  if (!c) fail(EN_VALUE, 0, 601);
  CallArgs a;
  if (arg_slot) {
    Ref v = slot_pocket(arg_slot);
    uint32_t d = whole_argument(v, m) ? 1 : pocket_count(v);
    if (m.typed && (d < m.params - m.optional || d > m.params)) fail(EN_LENGTH, 0, 602);
    bool named = false;
    uint32_t pos = 0;
    for (uint32_t j = 0; j < d; ++j, ++pos) {
      Ref x = slot_pocket(arg_slot);
      Ref item = d == 1 && whole_argument(x, m) ? x : 0;
      LocalRoots hold(2);
      if (!item) {
        item = array_item(x, j);
        hold.set(0, item);
      }
      if (m.typed && d > 1) {
        // (name value) names its parameter; the items after it follow on by name.
        int k = named_parameter(item, m);
        if (k >= 0) {
          named = true;
          pos = static_cast<uint32_t>(k);
          hold.set(1, array_item(item, 1));
          item = hold.get(1);
        }
        if (named) {
          if (pos >= m.params) break;
          a.call.named.push_back(static_cast<int32_t>(pos));
        }
      }
      uint32_t code = m.typed ? m.codes[pos] : 0;
      uint16_t flags = static_cast<uint16_t>(code >> 16);
      bool back = (code & VT_BYREF) && (flags == 0 || (flags & PARAMFLAG_FOUT));
      if (!m.typed) back = true;
      if (kind & DISPATCH_PROPERTYPUT) back = false;
      add_argument(a, item, code, back);
    }
  }
  bool wants = !(kind & DISPATCH_PROPERTYPUT) && (!m.typed || m.result != VT_VOID);
  HResult r;
  {
    CallingOut out;
    r = dispatch_invoke(client_of(h)->disp, m.dispid, kind, a.call);
  }
  if (r < 0) call_failed(h, r, a);
  return collect(a, wants);
}

// ---- namespace syntax

std::u32string node_name(Ref node) {
  uint32_t n = symbol_name_length(node);
  std::u32string s;
  if (type_word(node) & SYM_UTF16) {
    const char16_t* p = reinterpret_cast<const char16_t*>(wp(symbol_name_address(node)));
    s.assign(p, p + n);
  } else {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(wp(symbol_name_address(node)));
    s.assign(p, p + n);
  }
  return s;
}

bool is_method_value(Ref fn) {
  return is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_EXTFN && ((type_word(fn) >> 20) & 0xF) == kMethodSubkind &&
         block_words(fn) >= METHOD_VALUE_WORDS;
}

Ref method_value(Ref ns, const std::u32string& name) {
  LocalRoots r(2);
  r.hold(1, ns);
  r.set(0, chars_pocket(name));
  return method_value_make(kMethodSubkind, r);
}

// The symbol of a property in the object's space, holding a special that
// names the object and the property, for assignment.
Ref property_symbol(Ref ns, Ref node, uint32_t h, const std::u32string& name) {
  LocalRoots r(4);
  r.hold(0, ns);
  Ref sym = ns_symbol_by_node(ns, node, true);  // the node is read before anything allocates
  r.hold(1, sym);
  Ref who = pocket_alloc(ET_INT32, 1, 1);
  pocket_data_as<int32_t>(who)[0] = static_cast<int32_t>(h);
  r.set(2, who);
  r.set(3, chars_pocket(name));
  Ref sp = special_alloc(7, SPECIAL_OLE_PROPERTY);
  W(sp, 4) = r.take(2);
  W(sp, 5) = r.take(3);
  sym = r.get(1);
  uint32_t old = W(sym, 5);
  W(sym, 5) = sp;
  set_name_class(sym, NC_VARIABLE);
  if (is_pocket_ref(old)) pocket_release(old);
  return r.take(1);
}

// An event of the object's connected event sets by name (case kept):
// 600 + its index across the library's sets, or -1.
int event_number_of(uint32_t h, const std::u32string& name) {
  Client* c = h && is_client_type(gui::type_of(h)) ? client_of(h) : nullptr;
  Ref lib = c ? tlib_find_library(c->lib, -1, 0) : 0;
  if (!lib) return -1;
  std::vector<Guid> connected;
  for (const Connection& k : c->connections) connected.push_back(k.set);
  int64_t index = tlib_find_event(lib, connected, name, false);
  return index < 0 ? -1 : static_cast<int>(600 + index);
}

Ref sink_names(const Client& c);
int (*g_member_before)(Ref, Ref, bool, uint32_t*) = nullptr;
bool (*g_assign_before)(Ref) = nullptr;
int (*g_extfn_before)(Ref) = nullptr;
int (*g_extfn_value_before)(Ref) = nullptr;

uint32_t client_handle_of(Ref ns) {
  uint32_t h = gui::object_of_ns(ns);
  return h && is_client_type(gui::type_of(h)) && client_of(h) ? h : 0;
}

// Set while a link before a chain's last is read: its method is called.
bool g_stepping = false;

// Is a member named here applied to nothing? No value waits to its right
// for a function (a value read with no function yet), or a function waits
// for it as its left argument; not when an operator waits for its operand.
bool niladic_here() {
  if (g_stepping) return true;
  if (curfn()) return !eng::awaits_operand(curfn());
  return eng::slot_empty(SLOT_LEFT) && eng::slot_empty(SLOT_RESULT);
}

int chain_member(Ref ns, Ref node, bool target, uint32_t* out) {
  uint32_t h = W(ns, 9) ? client_handle_of(ns) : 0;
  if (!h) return g_member_before ? g_member_before(ns, node, target, out) : 0;
  std::u32string name = node_name(node);
  std::u16string n16(name.begin(), name.end());
  // OLEListEventSinks takes nothing: named with no value to its right, it
  // answers where it is named.
  if (!target && name == U"OLEListEventSinks" && niladic_here()) {
    *out = sink_names(*client_of(h));
    return CHAIN_VALUE;
  }
  // The object's own properties and events first.
  if (gui::find_prop_exact(n16.data(), static_cast<uint32_t>(n16.size()), gui::type_of(h)) >= 0)
    return g_member_before ? g_member_before(ns, node, target, out) : 0;
  const Client& c = *client_of(h);
  // onName: the binding of the library's event of that name.
  if (name.size() > 2 && name[0] == U'o' && name[1] == U'n') {
    if (int ev = event_number_of(h, name.substr(2)); ev > 0) {
      if (target) {
        *out = property_symbol(ns, node, h, name);
        return CHAIN_TARGET;
      }
      *out = gui::bindings_value(h, ev);
      return CHAIN_VALUE;
    }
  }
  Row m;
  if (target) {
    if (!find_row(c, name, 4, m)) return g_member_before ? g_member_before(ns, node, target, out) : 0;
    *out = property_symbol(ns, node, h, name);
    return CHAIN_TARGET;
  }
  if (find_row(c, name, 1, m) && m.typed) {
    // A method that needs no argument, named with no value to its right,
    // is called where it is named: c.Count, 1+c.Count.
    if (m.params == m.optional && !m.params && niladic_here()) {
      if (call_member(h, m, DISPATCH_METHOD, 0)) {
        *out = slot_pocket(sys_slot(SLOT_RESULT));
        pocket_ref(*out);
        slot_release(sys_slot(SLOT_RESULT));
      } else {
        *out = shared_empty_num();
        pocket_ref(*out);
        pflag_set(FLAG_SHY, true);
      }
      return CHAIN_VALUE;
    }
    *out = method_value(ns, name);
    return CHAIN_FUNCTION;
  }
  if (find_row(c, name, 2, m) && m.typed) {
    if (!call_member(h, m, DISPATCH_PROPERTYGET, 0)) fail(EN_VALUE, 0, 603);
    *out = slot_pocket(sys_slot(SLOT_RESULT));
    pocket_ref(*out);
    slot_release(sys_slot(SLOT_RESULT));
    return CHAIN_VALUE;
  }
  // Without type information: a property when a get without arguments
  // answers, else a method. A function that needs an argument refuses a get
  // without one (E_INVALIDARG): with a value to its right it is a method.
  if (!find_row(c, name, 1, m)) return g_member_before ? g_member_before(ns, node, target, out) : 0;
  CallArgs a;
  HResult r = dispatch_invoke(c.disp, m.dispid, DISPATCH_PROPERTYGET, a.call);
  if (r == DISP_E_MEMBERNOTFOUND_ || r == DISP_E_BADPARAMCOUNT_ || r == DISP_E_PARAMNOTFOUND_ ||
      (r == E_INVALIDARG_ && !niladic_here())) {
    *out = method_value(ns, name);
    return CHAIN_FUNCTION;
  }
  if (r < 0) call_failed(h, r, a);
  if (!collect(a, true)) return CHAIN_NONE;
  *out = slot_pocket(sys_slot(SLOT_RESULT));
  pocket_ref(*out);
  slot_release(sys_slot(SLOT_RESULT));
  return CHAIN_VALUE;
}

// A link before the last in the space of an OLE object: the namespace of
// the object its member gives (a method without parameters is called).
bool (*g_step_before)(Ref, Ref, uint32_t*) = nullptr;
bool chain_step(Ref ns, Ref node, uint32_t* out) {
  if (!W(ns, 9) || !client_handle_of(ns)) return g_step_before && g_step_before(ns, node, out);
  uint32_t got = 0;
  g_stepping = true;
  int k;
  try {
    k = chain_member(ns, node, false, &got);
  } catch (...) {
    g_stepping = false;
    throw;
  }
  g_stepping = false;
  if (k == CHAIN_VALUE && ns_of_ref(got)) {
    *out = got;
    return true;
  }
  if (k == CHAIN_VALUE || k == CHAIN_FUNCTION) pocket_release(got);
  return false;
}

// obj.Property←value.
bool assign_special(Ref sym) {
  uint32_t v = W(sym, 5);
  if (!is_special(v) || tw_special_subtype(type_word(v)) != SPECIAL_OLE_PROPERTY)
    return g_assign_before && g_assign_before(sym);
  uint32_t h = static_cast<uint32_t>(pocket_data_as<int32_t>(W(v, 4))[0]);
  std::u32string name = pocket_chars(W(v, 5));
  Client* c = client_of(h);
  if (!c) fail(EN_VALUE, 0, 604);
  if (name.size() > 2 && name[0] == U'o' && name[1] == U'n') {
    if (int ev = event_number_of(h, name.substr(2)); ev > 0) {
      // As ⎕WS 'Event' (ev value).
      LocalRoots r(2);
      Ref x = slot_pocket(sys_slot(SLOT_RIGHT));
      r.hold(1, x);
      special_force_value(r.slot(1));
      r.set(0, pocket_alloc(ET_NESTED, 1, 2));
      W(pocket_data(r.get(0)), 0) = 0;
      W(pocket_data(r.get(0)), 1) = 0;
      Ref n = scalar_int(ev);
      W(pocket_data(r.get(0)), 0) = n;
      W(pocket_data(r.get(0)), 1) = r.take(1);
      r.set(1, 0);
      gui::parse_event_value(gui::type_of(h), r.slot(0), r.slot(1));
      gui::bindings_apply(h, r.slot(1));
      return true;
    }
  }
  Row m;
  if (!find_row(*c, name, 4, m)) fail(EN_DOMAIN, 0, 605);
  LocalRoots r(1);
  Ref x = slot_pocket(sys_slot(SLOT_RIGHT));
  r.hold(0, x);
  special_force_value(r.slot(0));
  CallArgs a;
  uint32_t code = m.typed && !m.codes.empty() ? m.codes.back() : uint32_t{VT_VARIANT};
  if (m.typed && m.codes.empty()) code = m.result;
  add_argument(a, r.get(0), code & ~static_cast<uint32_t>(VT_BYREF), false);
  HResult hr = dispatch_invoke(c->disp, m.dispid, DISPATCH_PROPERTYPUT, a.call);
  if (hr < 0) call_failed(h, hr, a);
  return true;
}

// Reading the symbol of a property as a value elsewhere: its value now.
Ref special_fetch(Ref sp, uint32_t) {
  uint32_t h = static_cast<uint32_t>(pocket_data_as<int32_t>(W(sp, 4))[0]);
  std::u32string name = pocket_chars(W(sp, 5));
  Client* c = client_of(h);
  if (!c) fail(EN_VALUE, 0, 606);
  Row m;
  if (!find_row(*c, name, 2, m)) fail(EN_VALUE, 0, 607);
  if (!call_member(h, m, DISPATCH_PROPERTYGET, 0)) fail(EN_VALUE, 0, 608);
  Ref z = slot_pocket(sys_slot(SLOT_RESULT));
  pocket_ref(z);
  slot_release(sys_slot(SLOT_RESULT));
  return z;
}

// A method's call (apart, so that the check below costs other external
// functions no more than itself).
[[gnu::noinline]] int com_method_call(Ref fn) {
  if (slot_pocket(sys_slot(SLOT_LEFT))) fail(EN_NONCE, 0, 609);
  Ref ns = ns_of_ref(W(fn, MV_SPACE));
  uint32_t h = ns ? client_handle_of(ns) : 0;
  if (!h) fail(EN_VALUE, 0, 610);
  // (Held: a call may reach APL, which may call this object again.)
  std::shared_ptr<const Row> row = method_row(*client_of(h), W(fn, MV_MEMBER));
  if (!row) fail(EN_VALUE, 0, 611);
  const Row& m = *row;
  LocalRoots hold(1);
  Ref arg = slot_pocket(sys_slot(SLOT_RIGHT));
  hold.hold(0, arg);
  special_force_value(hold.slot(0));
  if (!call_member(h, m, m.typed ? DISPATCH_METHOD : DISPATCH_METHOD | DISPATCH_PROPERTYGET, hold.slot(0))) {
    Ref e = shared_empty_num();
    pocket_ref(e);
    slot_set(sys_slot(SLOT_RESULT), e);
    pflag_set(FLAG_SHY, true);
  }
  return 0;
}

int method_apply(Ref fn) {
  if (!is_method_value(fn)) return g_extfn_before ? g_extfn_before(fn) : 0;
  return com_method_call(fn);
}

int method_value_niladic(Ref fn) {
  if (!is_method_value(fn)) return g_extfn_value_before ? g_extfn_value_before(fn) : 0;
  fail(EN_SYNTAX, 0, 612);
}

// 3 ⎕NQ obj 'Member' arg…: the member called by name (its method, else its
// property get), each item after the name one argument; ⎕NQ's result is
// the call's.
bool nq_call(Ref slot) {
  Ref msg = slot_pocket(slot);
  if (pocket_count(msg) < 1) return false;
  uint32_t h = gui::gui_object_arg(W(pocket_data(msg), 0));
  if (!h || !is_client_type(gui::type_of(h))) return false;
  if (!client_of(h)) fail(EN_VALUE, 0, 630);
  if (pocket_rank(msg) != 1) fail(EN_RANK, 0, 631);
  uint32_t n = pocket_count(msg);
  if (n < 2) fail(EN_LENGTH, 0, 632);
  Ref e = W(pocket_data(msg), 1);
  if (!gui::is_chars(e)) fail(EN_DOMAIN, 0, 633);
  std::u32string name = pocket_chars(e).substr(0, 255);
  const Client& c = *client_of(h);
  Row m;
  uint16_t kind = DISPATCH_METHOD;
  if (find_row(c, name, 1, m)) {
    if (!m.typed) kind = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  } else if (find_row(c, name, 2, m)) {
    kind = DISPATCH_PROPERTYGET;
  } else {
    fail(EN_DOMAIN, 0, 634);
  }
  LocalRoots r(1);
  if (n > 2) {
    r.set(0, pocket_alloc(ET_NESTED, 1, n - 2));
    for (uint32_t i = 2; i < n; ++i) {
      Ref it = W(pocket_data(slot_pocket(slot)), i);
      pocket_ref(it);
      W(pocket_data(r.get(0)), i - 2) = it;
    }
  }
  if (!call_member(h, m, kind, n > 2 ? r.slot(0) : 0)) {
    Ref z = shared_empty_num();
    pocket_ref(z);
    slot_set(sys_slot(SLOT_RESULT), z);
    pflag_set(FLAG_SHY, true);
  }
  return true;
}

// ---- objects around interfaces that calls give back

// A new OLEClient object (in an unnamed namespace) for the interface.
Ref object_of_interface(void* unknown, VarType) {
  void* disp = nullptr;
  HResult r = vtbl_of<IUnknownVtbl>(unknown)->QueryInterface(unknown, &IID_IDispatch_, &disp);
  if (r < 0 || !disp) fail(EN_DOMAIN, MSG_NO_DISPATCH, 620);
  struct Guard {
    void* p;
    ~Guard() { com_release(p); }
  } guard{disp};
  gui::store_ensure();
  uint32_t parent = gui::parent_object_from(ns_current());
  if (!gui::can_own(gui::type_of(parent), gui::T_OLECLIENT)) parent = gui::ROOT_HANDLE;
  LocalRoots hold(1);
  hold.set(0, ns_create(0));
  uint32_t h = gui::store_new(gui::T_OLECLIENT, parent, hold.get(0));
  Client& c = clients()[h];
  com_release(c.disp);
  c = Client{};
  c.disp = disp;
  guard.p = nullptr;
  return hold.take(0);
}

void* interface_of_object(Ref value) {
  Ref ns = ns_of_ref(value);
  uint32_t h = ns ? client_handle_of(ns) : 0;
  if (!h) return nullptr;
  void* p = client_of(h)->disp;
  com_add_ref(p);
  return p;
}

// ---- :For over a collection: the enumerator its DISPID_NEWENUM gives

struct Enumerator {
  void* e = nullptr;  // IEnumVARIANT
  uint32_t object = 0, number = 0;
};
std::map<uint32_t, Enumerator*>& enumerators() {
  static std::map<uint32_t, Enumerator*> m;
  return m;
}
void enumerator_release(void* p) {
  auto* x = static_cast<Enumerator*>(p);
  enumerators().erase(x->number);
  com_release(x->e);
  delete x;
}

bool (*g_for_enumerate_before)(Ref, bool) = nullptr;
Ref (*g_for_take_next_before)(Ref) = nullptr;

// The object's IEnumVARIANT (a new reference); DOMAIN ERROR when it is no
// collection.
void* open_enumerator(uint32_t h) {
  CallArgs a;
  HResult r = dispatch_invoke(client_of(h)->disp, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, a.call);
  if (r < 0) call_failed(h, r, a);
  void* e = nullptr;
  VarType vt = a.call.result.vt;
  if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && a.call.result.punkVal)
    r = vtbl_of<IUnknownVtbl>(a.call.result.punkVal)->QueryInterface(a.call.result.punkVal, &IID_IEnumVARIANT_, &e);
  else
    r = E_NOINTERFACE_;
  if (r < 0 || !e) {
    record_ole_error(h, static_cast<uint32_t>(r < 0 ? r : E_NOINTERFACE_), nullptr, true);
    signal_last_ole_error();
  }
  return e;
}

// The next item into v (which the caller clears); false at the end.
bool enumerator_fetch(void* e, uint32_t h, Variant& v) {
  uint32_t got = 0;
  HResult r = vtbl_of<IEnumVARIANTVtbl>(e)->Next(e, 1, &v, &got);
  if (r < 0 || !got) variant_clear(v);
  if (r < 0) {
    record_ole_error(h, static_cast<uint32_t>(r), nullptr, true);
    signal_last_ole_error();
  }
  return got != 0;
}

struct Cleared {
  std::vector<Variant> v;
  ~Cleared() {
    for (Variant& x : v) variant_clear(x);
  }
};

bool for_enumerate(Ref slot, bool lazy) {
  Ref ns = ns_of_ref(slot_pocket(slot));
  uint32_t h = ns ? client_handle_of(ns) : 0;
  if (!h) return g_for_enumerate_before && g_for_enumerate_before(slot, lazy);
  auto* x = new Enumerator;
  x->object = h;
  struct Owned {
    Enumerator* x;
    ~Owned() {
      if (x) enumerator_release(x);
    }
  } owned{x};
  x->e = open_enumerator(h);
  if (lazy) {
    // In the handle table, released with the last pocket that holds it (the
    // loop's end, or an error leaving it).
    x->number = handle_new(x, enumerator_release);
    if (!x->number) fail(EN_LIMIT, 0, 640);
    owned.x = nullptr;
    enumerators()[x->number] = x;
    slot_set(slot, handle_pocket_new(HANDLE_DATA, x->number));
    return true;
  }
  // Every item at once: fetched first, then converted.
  Cleared items;
  for (;;) {
    items.v.push_back(Variant{});
    if (!enumerator_fetch(x->e, h, items.v.back())) break;
  }
  items.v.pop_back();
  LocalRoots r(1);
  uint32_t n = static_cast<uint32_t>(items.v.size());
  if (!n) {
    r.set(0, shared_empty_num());
    pocket_ref(r.get(0));
  } else {
    r.set(0, pocket_alloc(ET_NESTED, 1, n));
    for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(0)), i) = 0;
    for (uint32_t i = 0; i < n; ++i) {
      Ref item = variant_to_array(items.v[i]);
      W(pocket_data(r.get(0)), i) = item;
    }
  }
  slot_set(slot, r.take(0));
  return true;
}

Ref for_take_next(Ref enumerator) {
  uint32_t number = is_pocket_ref(enumerator) && tw_kind(type_word(enumerator)) == KIND_HANDLE
                        ? handle_pocket_number(enumerator)
                        : 0;
  auto it = number ? enumerators().find(number) : enumerators().end();
  if (it == enumerators().end()) return g_for_take_next_before ? g_for_take_next_before(enumerator) : 0;
  Cleared v;
  v.v.push_back(Variant{});
  if (!enumerator_fetch(it->second->e, it->second->object, v.v[0])) {
    v.v.clear();
    return 0;
  }
  return variant_to_array(v.v[0]);
}

// ---- events: a sink on each event set of the class, its calls the object's events

std::thread::id g_interpreter;

struct Sink {
  const IDispatchVtbl* vtbl;
  std::atomic<uint32_t> refs{1};
  std::atomic<uint32_t> object{0};  // 0 once the object has closed
  Guid set{};
};

HResult sink_qi(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  auto* k = static_cast<Sink*>(self);
  if (!iid || !(*iid == IID_IUnknown_ || *iid == IID_IDispatch_ || *iid == k->set)) return E_NOINTERFACE_;
  ++k->refs;
  *out = self;
  return S_OK_;
}
uint32_t sink_add_ref(void* self) { return ++static_cast<Sink*>(self)->refs; }
uint32_t sink_release(void* self) {
  auto* k = static_cast<Sink*>(self);
  uint32_t n = --k->refs;
  if (!n) delete k;
  return n;
}
HResult sink_type_count(void*, uint32_t* n) {
  if (n) *n = 0;
  return S_OK_;
}
HResult sink_type_info(void*, uint32_t, uint32_t, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL_;
}
HResult sink_ids(void*, const Guid*, char16_t**, uint32_t n, uint32_t, int32_t* ids) {
  for (uint32_t i = 0; ids && i < n; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME_;
}

// An event raised inside a call whose callback runs before the call goes
// on: what the callback answers goes back to the component. A flag (a
// single number; a callback without a result says yes) answers S_OK or
// E_FAIL; a message the callback hands back writes its arguments through
// the component's by-reference ones.
struct EventCall {
  uint32_t h = 0;
  int ev = 0;
  Variant* args = nullptr;  // DISPPARAMS order: the last first
  uint32_t count = 0;
  HResult result = S_OK_;
};
EventCall* g_event_call = nullptr;

// Stores value through the reference of target as the type it points to.
void write_through(Variant& target, Ref value) {
  VarType base = static_cast<VarType>(target.vt & ~VT_BYREF);
  void* p = target.byref;
  if (!p) COM_FAIL(EN_DOMAIN, 640);
  Variant conv{};
  conv.vt = base;
  array_to_variant(value, conv);
  if (base == VT_VARIANT) {
    auto* t = static_cast<Variant*>(p);
    variant_clear(*t);
    *t = conv;
  } else if (base & VT_ARRAY) {
    auto** t = static_cast<SafeArray**>(p);
    safearray_destroy(*t);
    *t = conv.parray;
  } else if (base == VT_BSTR) {
    auto* t = static_cast<Bstr*>(p);
    sys_free_string(*t);
    *t = conv.bstrVal;
  } else if (base == VT_DISPATCH || base == VT_UNKNOWN) {
    auto* t = static_cast<void**>(p);
    com_release(*t);
    *t = conv.punkVal;
  } else if (base == VT_DECIMAL) {
    std::memcpy(p, &conv, 16);
    std::memset(p, 0, 2);  // the DECIMAL's reserved word, where the VT sat
  } else if (uint32_t size = element_size(base); size && size <= 8) {
    std::memcpy(p, &conv.llVal, size);
  } else {
    variant_clear_converted(conv);
    COM_FAIL(EN_DOMAIN, 641);
  }
}

// OLEAddEventSink, OLEDeleteEventSink and OLEListEventSinks.
constexpr int EV_ADD_SINK = 540, EV_DELETE_SINK = 541, EV_LIST_SINKS = 542;
void connect_events(uint32_t h, Client& c);
bool interface_named(const Client& c, const std::u32string& text, Guid& g);
std::u32string interface_name_of(const Client& c, const Guid& g);
uint32_t connect_set(uint32_t h, Client& c, const Guid& g);
void disconnect_one(Connection& k);

// The names of the connected event interfaces, the oldest first (a new
// reference).
Ref sink_names(const Client& c) {
  std::vector<std::u32string> names;
  for (const Connection& k : c.connections) names.push_back(interface_name_of(c, k.set));
  if (names.empty()) return pocket_alloc(ET_INT32, 1, 0);
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(names.size())));
  for (uint32_t i = 0; i < names.size(); ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < names.size(); ++i) {
    Ref t = chars_pocket(names[i]);
    W(pocket_data(r.get(0)), i) = t;
  }
  return r.take(0);
}

int sink_method(uint32_t h, int ev, Ref rec_slot, Ref work_slot) {
  Client* c = client_of(h);
  if (!c) return -1;
  if (ev == EV_LIST_SINKS) {
    slot_set(work_slot, sink_names(*c));
    return 1;
  }
  Ref m = gui::item(slot_pocket(rec_slot), gui::RI_MESSAGE);
  Ref n = m && gui::is_nested(m) && pocket_count(m) > 2 ? gui::item(m, 2) : 0;
  if (!n || !gui::is_chars(n) || pocket_rank(n) > 1) fail(EN_DOMAIN, 0, 642);
  Guid g;
  uint32_t answer = 0;
  if (interface_named(*c, pocket_chars(n), g)) {
    if (ev == EV_ADD_SINK) {
      answer = connect_set(h, *c, g);
    } else {
      for (size_t i = 0; i < c->connections.size(); ++i)
        if (c->connections[i].set == g) {
          disconnect_one(c->connections[i]);
          c->connections.erase(c->connections.begin() + static_cast<std::ptrdiff_t>(i));
          answer = 1;
          break;
        }
    }
  }
  slot_set(work_slot, scalar_int(static_cast<int32_t>(answer)));
  return 1;
}

// ShowHelp: the help file of the class's library, for the class or for a
// member of it; the desktop's opener (xdg-open) shows it.
constexpr int EV_SHOW_HELP = 580;

std::string utf8_of16(const std::u16string& s) {
  std::string out(s.size() * 3, '\0');
  int64_t n = utf8_from_chars(s.data(), 2, s.size(), reinterpret_cast<uint8_t*>(out.data()), out.size());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

bool same_name_any_case(const std::u16string& a, const std::u32string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char32_t x = a[i], y = b[i];
    if (x < 128 && y < 128 ? std::tolower(static_cast<int>(x)) != std::tolower(static_cast<int>(y)) : x != y) return false;
  }
  return true;
}

}  // namespace

// A help file opened (xdg-open); a name without a folder lies beside the
// library's file. A file that is not there: the box saying so, 0.
int open_help_file(const std::u16string& helpfile, const std::string& library_file) {
  std::string file = utf8_of16(helpfile);
  if (file.empty()) return 0;
  if (file[0] != '/') {
    const size_t slash = library_file.rfind('/');
    // Never a word the opener could take for an option.
    file = (slash != std::string::npos ? library_file.substr(0, slash + 1) : "./") + file;
  }
  std::u16string file16(file.size() + 1, u'\0');
  file16.resize(platform::utf8_to_utf16(file16.data(), file16.size(), file.c_str()));
  if (platform::os_access(file16.c_str(), platform::FA_EXISTS) != 0) {
    gui::show_message_box(U"The file " + utf8_decode(file.c_str()) + U" could not be found.", U"Tarvok APL",
                          gui::MB_OK, gui::ID_OK);
    return 0;
  }
  int err = 0;
  return platform::spawn_detached({"xdg-open", file}, &err) > 0 ? 1 : 0;
}

namespace {

int show_help(uint32_t h, Ref rec_slot, Ref work_slot) {
  Client* c = client_of(h);
  if (!c) return -1;
  Ref m = gui::item(slot_pocket(rec_slot), gui::RI_MESSAGE);
  Ref n = m && gui::is_nested(m) && pocket_count(m) > 2 ? gui::item(m, 2) : 0;
  std::u32string member;
  if (n) {
    if (!gui::is_chars(n)) fail(EN_DOMAIN, 0, 643);
    if (pocket_rank(n) > 1) fail(EN_RANK, 0, 643);
    member = pocket_chars(n);
    bool name = !member.empty() && member.size() <= 255 && lex_name_start(member[0]);
    for (char32_t ch : member) name = name && lex_name_char(ch);
    if (!name) fail(EN_DOMAIN, 0, 643);
  }
  Guid lib;
  int major = 1, minor = 0;
  std::shared_ptr<const TypeLib> model =
      registered_library(c->clsid, lib, major, minor) ? tlib_registered_model(lib, major, minor) : nullptr;
  if (!model || model->helpfile.empty()) fail(EN_DOMAIN, 0, 644);
  // A member named must be one of the library's (its help context has no
  // use here: the opener shows the file from its start).
  bool found = member.empty();
  for (const TypeInfo& t : model->types) {
    for (const FuncInfo& f : t.funcs) found = found || same_name_any_case(f.name, member);
    for (const VarInfo& v : t.vars) found = found || same_name_any_case(v.name, member);
  }
  if (!found) fail(EN_DOMAIN, 0, 645);
  slot_set(work_slot, scalar_int(open_help_file(model->helpfile, tlib_registered_file(lib, major, minor))));
  return 1;
}

int client_event_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if (ev >= EV_ADD_SINK && ev <= EV_LIST_SINKS) return enabled ? sink_method(h, ev, rec_slot, work_slot) : 1;
  if (ev == EV_SHOW_HELP) return enabled ? show_help(h, rec_slot, work_slot) : 1;
  EventCall* e = g_event_call;
  if (!e || e->h != h || e->ev != ev) return -1;
  // Called again when the callback handed back a message: the last says.
  e->result = enabled ? S_OK_ : E_FAIL_;
  if (!enabled) return 1;
  Ref m = gui::item(slot_pocket(rec_slot), gui::RI_MESSAGE);
  if (!m || pocket_kind(m) != KIND_NESTED || pocket_count(m) != e->count + 2) {
    e->result = DISP_E_TYPEMISMATCH_;
    return 1;
  }
  // A value the reference cannot take is the component's failure, not an
  // APL error.
  try {
    ConvTrap trap;
    for (uint32_t i = 0; i < e->count; ++i) {
      Variant& target = e->args[e->count - 1 - i];
      if (!(target.vt & VT_BYREF)) continue;
      Ref item = gui::item(gui::item(slot_pocket(rec_slot), gui::RI_MESSAGE), i + 2);
      write_through(target, item);
    }
  } catch (const ConvError&) {
    e->result = DISP_E_TYPEMISMATCH_;
  }
  return 1;
}

// The event's arguments, first parameter first (DISPPARAMS holds them last
// first), raised as event 600 + its index across the library's event sets.
// With run_now an event raised inside an outgoing call runs its callback
// before the call goes on; otherwise it waits in the queue.
HResult raise_event(uint32_t h, const Guid& set, int32_t id, Variant* args, uint32_t count, bool run_now) {
  Client* c = h && gui::entry_of(h) && is_client_type(gui::type_of(h)) ? client_of(h) : nullptr;
  if (!c) return S_OK_;
  Ref lib = tlib_find_library(c->lib, -1, 0);
  if (!lib) return S_OK_;
  std::vector<Guid> connected;
  for (const Connection& k : c->connections) connected.push_back(k.set);
  int64_t index = tlib_find_event_by_dispid(lib, connected, set, id);
  if (index < 0) return S_OK_;  // no event of the set: nobody hears it
  int ev = static_cast<int>(600 + index);
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, count));
  for (uint32_t i = 0; i < count; ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Ref v = value_behind(args[count - 1 - i]);
    W(pocket_data(r.get(0)), i) = v;
  }
  if (gui::fire_message(h, ev, r.slot(0)) != 1 || !run_now || !g_calls_out) return S_OK_;
  // QueueEvents 1: every event waits for ⎕DQ, even one raised inside a call.
  double queued = 0;
  if (Ref q = gui::held_value(h, gui::props::kQueueEvents); q && gui::num_at(q, 0, &queued) && queued != 0)
    return S_OK_;
  Ref head = gui::queue_peek();
  if (!head || gui::record_words(head)[gui::R_EVENT] != ev ||
      static_cast<uint32_t>(gui::record_words(head)[gui::R_OBJECT]) != h)
    return S_OK_;
  EventCall call{h, ev, args, count, S_OK_};
  struct Restore {
    EventCall* before = g_event_call;
    ~Restore() { g_event_call = before; }
  } restore;
  g_event_call = &call;
  gui::serve_one_queued();
  return call.result;
}

// An event from another thread: copied, posted to the interpreter thread
// and queued there; the caller waits at most a second for that.
struct Posted {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, abandoned = false;
  HResult result = E_FAIL_;
  uint32_t object = 0;
  Guid set{};
  int32_t id = 0;
  std::vector<Variant> args;
  ~Posted() {
    for (Variant& v : args) variant_clear(v);
  }
};

// A copy of an argument another thread hands over: plain values and texts.
bool copy_argument(const Variant& from, Variant& to) {
  to = Variant{};
  VarType vt = from.vt;
  if (vt & (VT_ARRAY | VT_BYREF)) return false;
  switch (vt) {
    case VT_DISPATCH: case VT_UNKNOWN: case VT_VARIANT: case VT_RECORD: return false;
    case VT_BSTR:
      to.vt = VT_BSTR;
      to.bstrVal = sys_alloc_string_len(from.bstrVal, sys_string_len(from.bstrVal));
      return to.bstrVal || !from.bstrVal;
    default: to = from; return vt < VT_BSTR || vt == VT_ERROR || vt == VT_BOOL || vt == VT_DECIMAL ||
                             (vt >= VT_I1 && vt <= VT_UINT);
  }
}

void posted_run(void* arg) noexcept {
  auto* p = static_cast<std::shared_ptr<Posted>*>(arg);
  std::shared_ptr<Posted> q = std::move(*p);
  delete p;
  HResult r = E_FAIL_;
  bool wanted;
  {
    std::lock_guard<std::mutex> l(q->m);
    wanted = !q->abandoned;
  }
  if (wanted) {
    try {
      r = raise_event(q->object, q->set, q->id, q->args.data(), static_cast<uint32_t>(q->args.size()), false);
    } catch (...) {
      r = E_FAIL_;
    }
  }
  std::lock_guard<std::mutex> l(q->m);
  q->result = r;
  q->done = true;
  q->cv.notify_all();
}

HResult sink_invoke(void* self, int32_t id, const Guid*, uint32_t, uint16_t, DispParams* params, Variant* result,
                    ExcepInfo*, uint32_t*) {
  auto* k = static_cast<Sink*>(self);
  if (result) *result = Variant{};
  if (!params || (params->count && !params->args) || params->named_count > params->count ||
      (params->named_count && !params->named))
    return E_INVALIDARG_;
  uint32_t h = k->object;
  if (!h) return S_OK_;
  if (std::this_thread::get_id() == g_interpreter) {
    // No APL error goes back through the component's frames.
    try {
      return raise_event(h, k->set, id, params->args, params->count, true);
    } catch (...) {
      return E_FAIL_;
    }
  }
  auto q = std::make_shared<Posted>();
  q->object = h;
  q->set = k->set;
  q->id = id;
  q->args.resize(params->count);
  for (uint32_t i = 0; i < params->count; ++i)
    if (!copy_argument(params->args[i], q->args[i])) return DISP_E_BADVARTYPE_;
  if (!loop::post(posted_run, new std::shared_ptr<Posted>(q))) return E_FAIL_;
  std::unique_lock<std::mutex> l(q->m);
  if (!q->cv.wait_for(l, std::chrono::milliseconds(1000), [&] { return q->done; })) {
    q->abandoned = true;
    return E_FAIL_;
  }
  return q->result;
}

const IDispatchVtbl kSinkTable = {{sink_qi, sink_add_ref, sink_release}, sink_type_count, sink_type_info, sink_ids,
                                  sink_invoke};

// A sink advised on the object's connection point for an event set: the
// connection's cookie, or 0 when the object offers no such point.
uint32_t connect_set(uint32_t h, Client& c, const Guid& g) {
  for (const Connection& k : c.connections)
    if (k.set == g) return k.cookie;  // connected once
  void* container = nullptr;
  if (!c.disp ||
      vtbl_of<IUnknownVtbl>(c.disp)->QueryInterface(c.disp, &IID_IConnectionPointContainer_, &container) < 0 ||
      !container)
    return 0;
  void* point = nullptr;
  HResult found = vtbl_of<IConnectionPointContainerVtbl>(container)->FindConnectionPoint(container, &g, &point);
  com_release(container);
  if (found < 0 || !point) return 0;
  auto* sink = new Sink{&kSinkTable};
  sink->object = h;
  sink->set = g;
  uint32_t cookie = 0;
  if (vtbl_of<IConnectionPointVtbl>(point)->Advise(point, sink, &cookie) < 0 || !cookie) {
    com_release(point);
    sink_release(sink);
    return 0;
  }
  c.connections.push_back({point, cookie, g, sink});
  return cookie;
}

// A sink on every event set of the object's class that its connection
// points take.
void connect_events(uint32_t h, Client& c) {
  static const Guid none{};
  if (c.lib == none || !c.disp) return;
  Ref lib = tlib_find_library(c.lib, -1, 0);
  Ref cls = 0;
  for (Ref k = lib ? rec_slot(lib, 3) : 0; k && !cls; k = W(k, 3))
    if (tlib_record_guid(k) == c.clsid) cls = k;
  if (!cls) return;
  std::vector<Guid> sets;
  for (Ref link = rec_slot(cls, 2); link; link = W(link, 3))
    if (Ref set = rec_slot(link, 0)) sets.push_back(tlib_record_guid(set));
  for (const Guid& g : sets) connect_set(h, c, g);
}

void disconnect_one(Connection& k) {
  k.sink->object = 0;
  vtbl_of<IConnectionPointVtbl>(k.point)->Unadvise(k.point, k.cookie);
  com_release(k.point);
  sink_release(k.sink);
}

// An interface named by its identifier in braces or by its name in the
// class's library (an event set first).
bool interface_named(const Client& c, const std::u32string& text, Guid& g) {
  if (!text.empty() && text[0] == U'{') return guid_parse(text, g);
  static const Guid none{};
  Ref lib = c.lib == none ? 0 : tlib_find_library(c.lib, -1, 0);
  if (!lib) return false;
  Ref r = tlib_find_interface_by_name(lib, text, true);
  if (!r) r = tlib_find_interface_by_name(lib, text, false);
  if (!r) return false;
  g = tlib_record_guid(r);
  return true;
}

// The name an interface has in the class's library, else its identifier.
std::u32string interface_name_of(const Client& c, const Guid& g) {
  static const Guid none{};
  if (Ref lib = c.lib == none ? 0 : tlib_find_library(c.lib, -1, 0))
    for (uint32_t chain : {4u, 1u})
      for (Ref k = rec_slot(lib, chain); k; k = W(k, 3))
        if (tlib_record_guid(k) == g) return tlib_record_name(k);
  std::string t = guid_text(g);
  return std::u32string(t.begin(), t.end());
}

void disconnect_events(Client& c) {
  for (Connection& k : c.connections) disconnect_one(k);
  c.connections.clear();
}

// ---- the owner of OLEClient objects

bool owns(int code) {
  return code == gui::props::kClassName || code == gui::props::kClassID319 || code == gui::props::kMoniker ||
         code == gui::props::kInstanceMode;
}

bool parse(int code, Ref value_slot, Ref out_slot) {
  if (!owns(code)) return false;
  Ref v = slot_pocket(value_slot);
  text_of_value(v);
  pocket_ref(v);
  slot_set(out_slot, v);
  return true;
}

void forget_pending() {
  com_release(g_pending.disp);
  if (!g_pending.file.empty()) file_moniker_released(g_pending.file);
  g_pending = Client{};
}

std::u32string lower_text(std::u32string s) {
  for (char32_t& ch : s)
    if (ch >= U'A' && ch <= U'Z') ch += 32;
  return s;
}

// MK_E_UNAVAILABLE: no running object answers the name.
constexpr HResult kNotRunning = static_cast<HResult>(0x800401E3u);

// The running object of a class (a new reference to its dispatch), or null:
// the class object of a RunningObject OLEServer of this workspace, else the
// object of a server of the class already running in another process.
void* running_object(const Guid& clsid) {
  void* factory = nullptr;
  if (uint32_t k = server_of_class(clsid); k && run_mode(k) == RM_RUNNING_OBJECT) {
    factory = server_class_factory_new(k);
  } else if (std::optional<std::string> local = reg_get("CLSID\\" + guid_text(clsid) + "\\LocalServer32");
             local && !local->empty() && !reg_get("CLSID\\" + guid_text(clsid) + "\\InProcServer32")) {
    if (outproc_class_object(clsid, std::string(), &factory) < 0) factory = nullptr;
  }
  if (!factory) return nullptr;
  void* d = nullptr;
  if (vtbl_of<IClassFactoryVtbl>(factory)->CreateInstance(factory, nullptr, &IID_IDispatch_, &d) < 0) d = nullptr;
  com_release(factory);
  return d;
}

// The class a display name names: {CLSID}, clsid:{CLSID} or a ProgID.
bool class_of_display_name(std::u32string text, Guid& clsid) {
  if (text.size() > 6 && lower_text(text.substr(0, 6)) == U"clsid:") text = text.substr(6);
  if (!text.empty() && text[0] != U'{' && text.size() == 36) text = U"{" + text + U"}";
  std::string server;
  if (!text.empty() && text[0] == U'{') return guid_parse(text, clsid);
  return class_lookup(text, clsid, server) >= 0;
}

// An APL thread other than the first makes an object of a class served by
// another library on its own OS thread (its worker: the thread its other
// work outside the interpreter runs on), the class object and the instance
// both; a failure is the class object's. The classes of the interpreter's
// own library live in the workspace and are made here, as are those of
// other processes. False when it was not made apart.
struct MadeApart {
  GetClassObjectFn get = nullptr;
  Guid clsid{};
  void* disp = nullptr;
  HResult r = 0;
};
void make_apart(void* arg) {
  auto* m = static_cast<MadeApart*>(arg);
  void* factory = nullptr;
  m->r = m->get(&m->clsid, &IID_IClassFactory_, &factory);
  if (m->r >= 0 && !factory) m->r = E_UNEXPECTED_;
  if (m->r < 0) return;
  m->r = vtbl_of<IClassFactoryVtbl>(factory)->CreateInstance(factory, nullptr, &IID_IDispatch_, &m->disp);
  if (m->r >= 0 && !m->disp) m->r = E_UNEXPECTED_;
  com_release(factory);
}
bool made_apart(Client& c, const std::string& server, HResult* r) {
  if (thread_current_tid() == 0 || server.empty() || server[0] == kLocalServerMark[0]) return false;
  MadeApart m;
  bool own = false;
  if (inproc_entry(server, &m.get, &own) < 0 || own) return false;
  m.clsid = c.clsid;
  thread_run_on_worker(make_apart, &m);
  *r = m.r;
  if (m.r < 0) {
    com_release(m.disp);
    return true;
  }
  c.disp = m.disp;
  return true;
}

void check(uint32_t h, const std::vector<int>& codes, Ref values_slot) {
  forget_pending();
  std::u32string name, id, moniker, mode;
  bool has_name = false, has_id = false;
  Ref vals = slot_pocket(values_slot);
  for (size_t i = 0; i < codes.size(); ++i) {
    Ref v = gui::item(vals, static_cast<uint32_t>(i));
    if (codes[i] == gui::props::kClassName) has_name = true, name = pocket_chars(v);
    if (codes[i] == gui::props::kClassID319) has_id = true, id = pocket_chars(v);
    if (codes[i] == gui::props::kMoniker && gui::is_chars(v)) moniker = pocket_chars(v);
    if (codes[i] == gui::props::kInstanceMode) {
      mode = gui::is_chars(v) ? lower_text(pocket_chars(v)) : U"?";
      if (mode != U"existingfirst" && mode != U"existingonly" && mode != U"new") fail(EN_DOMAIN, 0, 622);
    }
  }
  if (h) {
    // The object stands for its instance: its class cannot change.
    if (has_name || has_id || !moniker.empty()) fail(EN_DOMAIN, 0, 613);
    return;
  }
  Client c;
  c.mode = mode == U"existingonly" ? U"ExistingOnly" : mode == U"new" ? U"New" : U"ExistingFirst";
  if (!moniker.empty() && is_file_display_name(moniker)) {
    // A file's: its running object, or its kind's class loaded from it.
    if (HResult r = bind_file_moniker(moniker, &c.disp, &c.clsid, &c.file); r < 0) {
      record_ole_error(gui::ROOT_HANDLE, static_cast<uint32_t>(r), nullptr, true);
      fail(EN_DOMAIN, MSG_NOT_RUNNING, 623);
    }
    c.name = moniker;
    g_pending = c;
    return;
  }
  if (!moniker.empty()) {
    // Bound by its display name: the running object it names.
    if (!class_of_display_name(moniker, c.clsid) || !(c.disp = running_object(c.clsid))) {
      record_ole_error(gui::ROOT_HANDLE, static_cast<uint32_t>(kNotRunning), nullptr, true);
      fail(EN_DOMAIN, MSG_NOT_RUNNING, 619);
    }
    c.name = moniker;
    g_pending = c;
    return;
  }
  std::string server;
  if (has_id && !id.empty() && mode != U"new" && guid_parse(id, c.clsid)) {
    // InstanceMode: ExistingFirst (as unset) takes the running object when
    // there is one, ExistingOnly nothing else; New always makes one.
    if ((c.disp = running_object(c.clsid))) {
      g_pending = c;
      return;
    }
    if (mode == U"existingonly") {
      record_ole_error(gui::ROOT_HANDLE, static_cast<uint32_t>(kNotRunning), nullptr, true);
      fail(EN_DOMAIN, MSG_NOT_RUNNING, 621);
    }
  }
  if (has_id && !id.empty()) {
    if (!guid_parse(id, c.clsid)) fail(EN_DOMAIN, MSG_BAD_CLSID, 614);
    if (class_lookup(U"{" + id.substr(id[0] == U'{' ? 1 : 0, 36) + U"}", c.clsid, server) < 0) {
      record_ole_error(gui::ROOT_HANDLE, static_cast<uint32_t>(REGDB_E_CLASSNOTREG_), nullptr, true);
      fail(EN_DOMAIN, MSG_NO_FACTORY, 615);
    }
  } else if (!has_name || class_lookup(name, c.clsid, server) < 0) {
    fail(EN_DOMAIN, MSG_NO_CLSID, 616);
  }
  if (mode != U"new") {
    if ((c.disp = running_object(c.clsid))) {
      c.name = name;
      g_pending = c;
      return;
    }
    if (mode == U"existingonly") {
      record_ole_error(gui::ROOT_HANDLE, static_cast<uint32_t>(kNotRunning), nullptr, true);
      fail(EN_DOMAIN, MSG_NOT_RUNNING, 620);
    }
  }
  void* factory = nullptr;
  std::string why;
  HResult r = 0;
  if (made_apart(c, server, &r)) {
    if (r < 0) {
      record_ole_error(gui::ROOT_HANDLE, static_cast<uint32_t>(r), nullptr, true);
      fail(EN_DOMAIN, MSG_NO_FACTORY, 624);
    }
    c.name = name;
    g_pending = c;
    return;
  }
  r = get_class_object(c.clsid, server, &factory, &why);
  if (r < 0) {
    // A server that could not start says why: its reason is the LastError's
    // description, the class asked for its source.
    if (why.empty()) {
      record_ole_error(gui::ROOT_HANDLE, static_cast<uint32_t>(r), nullptr, true);
    } else {
      record_ole_failure(gui::ROOT_HANDLE, static_cast<uint32_t>(r), utf8_decode(why.c_str()),
                         has_name && !name.empty() ? name : utf8_decode(guid_text(c.clsid).c_str()), true);
    }
    fail(EN_DOMAIN, MSG_NO_FACTORY, 617);
  }
  r = vtbl_of<IClassFactoryVtbl>(factory)->CreateInstance(factory, nullptr, &IID_IDispatch_, &c.disp);
  com_release(factory);
  if (r < 0 || !c.disp) {
    c.disp = nullptr;
    record_ole_error(gui::ROOT_HANDLE, static_cast<uint32_t>(r < 0 ? r : E_UNEXPECTED_), nullptr, true);
    fail(EN_DOMAIN, r == E_NOINTERFACE_ ? MSG_NO_DISPATCH : MSG_NOT_MADE, 618);
  }
  c.name = name;
  g_pending = c;
}

void created(uint32_t h) {
  Client& c = clients()[h];
  com_release(c.disp);
  if (!c.file.empty()) file_moniker_released(c.file);
  c = g_pending;
  g_pending = Client{};
  load_library(c);
  connect_events(h, c);
}

void changed(uint32_t) {}

Ref client_read(uint32_t h, int code) {
  auto it = clients().find(h);
  if (it == clients().end()) return text_value(U"");
  if (code == gui::props::kClassID319) {
    std::string t = guid_text(it->second.clsid);
    return text_value(std::u32string(t.begin(), t.end()));
  }
  if (code == gui::props::kInstanceMode) return text_value(it->second.mode);
  return text_value(it->second.name);
}

Ref read_first(uint32_t h, int code) { return code == gui::props::kLastError ? read_last_error(h) : 0; }

void closed(uint32_t h) {
  auto it = clients().find(h);
  if (it == clients().end()) return;
  disconnect_events(it->second);
  void* d = it->second.disp;
  const std::string file = it->second.file;
  clients().erase(it);
  com_release(d);
  if (!file.empty()) file_moniker_released(file);
}

gui::TypeOwner g_owner = {parse, check, owns, created, changed, client_read, closed, client_event_process, read_first};

// Leaving the interpreter: the OLEClient objects still open let go of their
// instances (a server in another process hears it and lets go of its own).
EventHook g_event_before = nullptr;
[[gnu::cold]] void at_event(int type) {
  if (type == EV_LEAVE) {
    std::vector<uint32_t> open;
    for (const auto& [h, c] : clients())
      if (gui::type_of(h) == gui::T_OLECLIENT) open.push_back(h);
    for (uint32_t h : open) closed(h);
  }
  if (g_event_before) g_event_before(type);
}

}  // namespace

Ref client_interface_record(uint32_t h) {
  const Client* c = client_of(h);
  return c ? interface_of(*c) : 0;
}

void* client_dispatch(uint32_t h) {
  Client* c = client_of(h);
  return c ? c->disp : nullptr;
}

[[gnu::cold]] void client_install() {
  g_interpreter = std::this_thread::get_id();
  gui::set_type_owner(gui::T_OLECLIENT, &g_owner);
  g_member_before = g_chain_member;
  g_chain_member = chain_member;
  g_step_before = g_chain_step;
  g_chain_step = chain_step;
  g_assign_before = g_assign_special;
  g_assign_special = assign_special;
  g_extfn_before = g_services.extfn_apply;
  g_services.extfn_apply = method_apply;
  g_extfn_value_before = g_services.extfn_value;
  g_services.extfn_value = method_value_niladic;
  g_special_owners[SPECIAL_OLE_PROPERTY] = {special_fetch, nullptr};
  gui::g_nq_com_call = nq_call;
  g_object_of_interface = object_of_interface;
  g_for_enumerate_before = g_for_enumerate;
  g_for_enumerate = for_enumerate;
  g_for_take_next_before = g_for_take_next;
  g_for_take_next = for_take_next;
  g_interface_of_object = interface_of_object;
  g_event_before = event_hook_get(HOOK_WINDOW_MANAGER);
  event_hook_set(HOOK_WINDOW_MANAGER, at_event);
}

}  // namespace tv::com
