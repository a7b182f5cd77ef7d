// .NET members from APL: names resolved through ⎕USING to type spaces,
// properties, fields and methods read, set and called in namespace syntax,
// method values (external functions of sub-kind 4), ⎕NEW of .NET types,
// and 2016⌶ 2017⌶ 2510⌶.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dotnet/net.h"
#include "engine/chain.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/loop.h"
#include "engine/methodvalue.h"
#include "engine/ns.h"
#include "engine/state.h"
#include "gui/nethooks.h"
#include "oo/oo.h"
#include "platform/utf16.h"
#include "ops/variant.h"
#include "struct/assign.h"
#include "sysfn/ibeam.h"
#include "sysfn/sysvars.h"
#include "ws/arena.h"
#include "ws/handles.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv::dotnet {

namespace {

// A method value (engine/methodvalue.h) of sub-kind 4: its member is the
// member's handle number.
constexpr uint32_t kMethodSubkind = 4;

int (*g_member_before)(Ref ns, Ref node, bool target, uint32_t* out) = nullptr;
bool (*g_unset_before)(Ref ns, Ref node) = nullptr;
bool (*g_assign_before)(Ref sym) = nullptr;
int (*g_extfn_before)(Ref fn) = nullptr;
int (*g_extfn_value_before)(Ref fn) = nullptr;

// The object of the assignment target a chain named last.
uint32_t g_target_object = 0;  // handle number (attached)

std::u16string node_name(Ref node) {
  const char16_t* p = reinterpret_cast<const char16_t*>(wp(symbol_name_address(node)));
  uint32_t n = symbol_name_length(node);
  if (!(type_word(node) & SYM_UTF16)) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(wp(symbol_name_address(node)));
    return std::u16string(b, b + n);
  }
  return std::u16string(p, p + n);
}

bool is_method_value(Ref fn) {
  return is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_EXTFN && ((type_word(fn) >> 20) & 0xF) == kMethodSubkind;
}

// The handle number in a handle pocket (0: none).
uint32_t number_in(Ref p) { return is_pocket_ref(p) && tw_kind(type_word(p)) == KIND_HANDLE ? handle_pocket_number(p) : 0; }

Ref handle_pocket(uint32_t number) { return handle_pocket_new(HANDLE_DATA, number); }

// The type handle of a type space, found again when its domain went.
NetHandle* live_type(Ref ns, uint32_t number) {
  NetHandle* t = net_handle_of(number);
  if (ctx_of(t)) return t;
  std::u16string full = type_full_name(ns);
  NetHandle* u = using_handle();
  BridgeContext* c = ctx_of(u);
  if (!c || full.empty()) return nullptr;
  NetHandle* found = nullptr;
  if (!c->m16_find_type(c, starvok(), u, full.c_str(), &found) || !found) return nullptr;
  type_space_renew(ns, net_handle_enter(found));
  return found;
}

struct Target {
  NetHandle* object = nullptr;  // an instance (null for a type's static members)
  NetHandle* type = nullptr;    // the type looked through
  ObjectKind kind = OBJ_NONE;
};

Target target_of(Ref ns) {
  Target t;
  uint32_t number = 0, cast = 0;
  t.kind = object_kind(ns, &number, &cast);
  if (t.kind == OBJ_TYPE) t.type = live_type(ns, number);
  if (t.kind == OBJ_CLIENT) {
    t.object = net_handle_of(number);
    t.type = net_handle_of(cast);
  }
  return t;
}

BridgeContext* context_for(const Target& t) {
  return ctx_of_pair(t.object, t.type);
}

// A call of a member with an argument (0: none) into the result: a new
// reference, or 0 for no value.
Ref member_call(BridgeContext* c, NetHandle* object, NetHandle* member, Ref arg, bool has_arg) {
  NetValue a{}, r{};
  if (has_arg) value_to_net(arg, &a, true);
  int ev = bridge_call(c, object, has_arg ? &a : nullptr, kParkCall,
                       [&] { return c->m9_call(c, starvok(), object, member, has_arg ? &a : nullptr, &r); });
  net_value_clear(&a);
  if (ev) {
    value_drop_handles(&r);
    net_value_clear(&r);
    signal_event(c, ev);
  }
  return value_from_net(&r);
}

// The argument of a method call as the bridge takes it: a simple character
// vector is one string (unless ⎕WX has the bit of value 2); an enclosed
// scalar is a list of its one item.
Ref call_argument(Ref v, LocalRoots& hold, uint32_t k) {
  if (is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED && pocket_rank(v) == 0) {
    Ref one = pocket_alloc(ET_NESTED, 1, 1);
    v = hold.get(k - 1);  // the argument, held by the caller in the slot before (blocks may move)
    Ref it = W(pocket_data(v), 0);
    pocket_ref(it);
    W(pocket_data(one), 0) = it;
    hold.set(k, one);
    return one;
  }
  return v;
}

bool wx_strings_split() { return (quad_wx() & 2) != 0; }

Ref method_value(Ref ns, uint32_t member_number) {
  LocalRoots r(2);
  r.hold(1, ns);
  r.set(0, handle_pocket(member_number));
  return method_value_make(kMethodSubkind, r);
}

// The symbol of a property or field in the object's space holding a member
// special, for assignment; with an event's name, the special of the event
// (word 4 its name) instead.
Ref member_symbol(Ref ns, Ref node, uint32_t member_number, uint32_t subtype, const std::u16string* event = nullptr) {
  LocalRoots r(3);
  r.hold(0, ns);
  Ref sym = ns_symbol_by_node(ns, node, true);  // the node is read before anything allocates
  r.hold(1, sym);
  if (event) {
    Ref text = pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(event->size()));
    if (!event->empty()) std::memcpy(wp(pocket_data(text)), event->data(), event->size() * 2);
    r.set(2, text);
  } else {
    r.set(2, handle_pocket(member_number));
  }
  Ref sp = special_alloc(7, subtype);
  W(sp, 4) = r.take(2);
  sym = r.get(1);
  uint32_t old = W(sym, 5);
  W(sym, 5) = sp;
  set_name_class(sym, NC_VARIABLE);
  if (is_pocket_ref(old)) pocket_release(old);
  return r.take(1);
}

// The name of the event an event special stands for (0: none).
Ref event_of(Ref special) {
  Ref x = W(special, 4);
  return is_pocket_ref(x) && pocket_kind(x) == KIND_SIMPLE && kElementTypes[pocket_etype(x)].char_class ? x : 0;
}

// A name inside the space of a .NET namespace: a type or a further
// namespace (its space made once, bound there), else false.
bool namespace_member(Ref ns, Ref node, uint32_t* out) {
  if (Ref sym = ns_symbol_by_node(ns, node, false)) {
    uint32_t v = W(sym, 5);
    if (is_pocket_ref(v) && ns_of_ref(v) && object_kind(ns_of_ref(v)) == OBJ_TYPE) {
      pocket_ref(v);
      *out = v;
      return true;
    }
  }
  std::u16string name = node_name(node);
  std::u16string full = type_full_name(ns) + u"." + name;
  NetHandle* u = using_handle();
  BridgeContext* c = ctx_of(u);
  if (!c) return false;
  LocalRoots hold(1);
  hold.hold(0, ns);
  NetHandle* type = nullptr;
  Ref made = 0;
  if (c->m16_find_type(c, starvok(), u, full.c_str(), &type) && type)
    made = type_space_new(hold.get(0), name, net_handle_enter(type), full);
  else if (c->m17_namespace(c, starvok(), u, full.c_str()))
    made = namespace_space_new(hold.get(0), name, full);
  if (!made) return false;
  Ref ref = W(made, NSW_REF);
  pocket_ref(ref);
  *out = ref;
  return true;
}

Ref special_fetch(Ref special, uint32_t);

// Set for the one look-up of a link before the last: a method there is
// called. Taken (and cleared) as the look-up starts.
bool g_reading_step = false;

// A name read or assigned last in a chain, in the space of a .NET object.
int chain_member(Ref ns, Ref node, bool target, uint32_t* out) {
  bool step = std::exchange(g_reading_step, false);
  Target t = target_of(ns);
  if (t.kind == OBJ_NONE) return g_member_before ? g_member_before(ns, node, target, out) : 0;
  if (is_namespace_space(ns)) {
    if (target) TV_SIGNAL(EN_SYNTAX, 0, "complus", 57);
    if (namespace_member(ns, node, out)) return CHAIN_VALUE;
    return g_member_before ? g_member_before(ns, node, target, out) : 0;
  }
  BridgeContext* c = context_for(t);
  if (!c) TV_SIGNAL(EN_VALUE, 0, "complus", 61);
  std::u16string name = node_name(node);
  NetHandle* member = nullptr;
  int flags = 0;
  int kind = c->m5_member(c, starvok(), t.object, t.type, name.c_str(), &member, &flags);
  if (!member && target && t.object && name.size() > 2 && name.compare(0, 2, u"on") == 0 && c->m2_is_event &&
      c->m2_is_event(c, starvok(), t.object, t.type, name.c_str() + 2)) {
    // obj.onX←handler: the symbol holds the event's special.
    LocalRoots keep(1);
    keep.hold(0, ns);
    std::u16string ev = name.substr(2);
    Ref sym = member_symbol(keep.get(0), node, 0, SPECIAL_NET_FIELD, &ev);
    uint32_t old = g_target_object;
    g_target_object = 0;
    handle_detach(old);
    uint32_t o = 0;
    object_kind(keep.get(0), &o);
    handle_attach(g_target_object = o);
    *out = sym;
    return CHAIN_TARGET;
  }
  if (!member && !target && name.size() > 2 && name.compare(0, 2, u"on") == 0)
    if (Ref sym = ns_symbol_by_node(ns, node, false); sym && is_special(W(sym, 5)) && event_of(W(sym, 5))) {
      // obj.onX reads as the handler's text (VALUE ERROR before one is set).
      *out = special_fetch(W(sym, 5), 0);
      return CHAIN_VALUE;
    }
  if (!member) return g_member_before ? g_member_before(ns, node, target, out) : 0;
  // The space is held from here on (blocks may move); the name node is read
  // only before the first allocation (member_symbol).
  LocalRoots keep(1);
  keep.hold(0, ns);
  uint32_t number = net_handle_enter(member);
  if (kind == 4) {
    std::u16string full = type_full_name(keep.get(0));
    if (target) {
      handle_detach(number);
      TV_SIGNAL(EN_SYNTAX, 0, "complus", 62);
    }
    Ref sp = type_space_new(keep.get(0), name, number, (full.empty() ? name : full + u"+" + name));
    pocket_ref(sp);
    *out = sp;
    return CHAIN_VALUE;
  }
  if (target) {
    if (kind == 3) {
      handle_detach(number);
      TV_SIGNAL(EN_SYNTAX, 0, "complus", 63);
    }
    Ref sym = member_symbol(keep.get(0), node, number, kind == 1 ? SPECIAL_NET_PROPERTY : SPECIAL_NET_FIELD);
    uint32_t old = g_target_object;
    g_target_object = 0;
    handle_detach(old);
    uint32_t o = 0;
    object_kind(keep.get(0), &o);
    if (t.kind == OBJ_CLIENT) handle_attach(g_target_object = o);
    *out = sym;
    return CHAIN_TARGET;
  }
  // A method one of whose overloads takes no argument is called so where
  // nothing stands to its right (sb.ToString), or before another link.
  bool called_alone = (flags & 8) && (step || chain_stands_alone());
  if (kind == 3 && !(flags & 2) && !called_alone) {
    *out = method_value(keep.get(0), number);
    return CHAIN_FUNCTION;
  }
  if (kind == 1 && (flags & 4)) {
    // A property that takes indices (o.Item[i]): the member and its object,
    // read when the bracket comes (index_object).
    LocalRoots r(1);
    r.set(0, handle_pocket(number));
    Ref sp = special_alloc(7, SPECIAL_NET_MEMBER_REF);
    W(sp, 4) = r.take(0);
    Ref ref = W(keep.get(0), NSW_REF);
    pocket_ref(ref);
    W(sp, 5) = ref;
    *out = sp;
    return CHAIN_VALUE;
  }
  // A property or field, or a method that takes no argument: its value now.
  LocalRoots r(1);
  r.set(0, handle_pocket(number));
  member = net_handle_of(number);
  Ref v = member_call(c, t.object, member, 0, false);
  if (!v) return CHAIN_NONE;  // a method that gives nothing
  *out = v;
  return CHAIN_VALUE;
}

// A link before the last in the space of a .NET object: the namespace of
// the object (or type) its member gives.
bool (*g_step_before)(Ref, Ref, uint32_t*) = nullptr;
bool chain_step(Ref ns, Ref node, uint32_t* out) {
  if (object_kind(ns) == OBJ_NONE) return g_step_before && g_step_before(ns, node, out);
  uint32_t got = 0;
  g_reading_step = true;
  int k = chain_member(ns, node, false, &got);
  if (k == CHAIN_VALUE && ns_of_ref(got)) {
    *out = got;
    return true;
  }
  if (k == CHAIN_VALUE || k == CHAIN_FUNCTION) pocket_release(got);
  if (k) TV_SIGNAL(EN_SYNTAX, 0, "complus", 58);
  TV_SIGNAL(EN_VALUE, 0, "complus", 59);
}

// A name a space does not define: a .NET type through ⎕USING.
bool name_unset(Ref ns, Ref node) {
  if (g_unset_before && g_unset_before(ns, node)) return true;
  if (!ns || object_kind(ns) != OBJ_NONE || ns != ns_current()) return false;
  std::u16string name = node_name(node);
  if (name.empty() || name[0] == u' ') return false;
  std::u16string full;
  uint32_t number = using_find_type(name, &full);
  if (number) {
    type_space_new(ns, name, number, full);
    return true;
  }
  // A .NET namespace, as it stands or inside a namespace of ⎕USING.
  NetHandle* u = using_handle();
  BridgeContext* c = ctx_of(u);
  if (!c) return false;
  std::vector<std::u16string> tries{name};
  for (const std::u16string& e : using_entries()) {
    std::u16string part = e.substr(0, e.find(u','));
    if (!part.empty()) tries.push_back(part + u"." + name);
  }
  for (const std::u16string& t : tries)
    if (c->m17_namespace(c, starvok(), u, t.c_str())) {
      namespace_space_new(ns, name, t);
      return true;
    }
  return false;
}

}  // namespace

uint32_t take_target_object() {
  uint32_t o = g_target_object;
  g_target_object = 0;
  return o;
}

namespace {

// Assignment to a property or field named in namespace syntax.
bool assign_special(Ref sym) {
  uint32_t v = W(sym, 5);
  uint32_t st = is_special(v) ? tw_special_subtype(type_word(v)) : 0xFFF;
  if (st != SPECIAL_NET_PROPERTY && st != SPECIAL_NET_FIELD) return g_assign_before && g_assign_before(sym);
  uint32_t object = g_target_object;
  g_target_object = 0;
  if (Ref ev = event_of(v)) {
    // obj.onX←'fn': the function bound in place of the one bound so before
    // ('' binds none); the special keeps the text for reading.
    std::u16string event = utf16_of(pocket_chars(ev));
    LocalRoots hold(3);
    pocket_ref(sym);
    hold.set(1, sym);  // before the first allocation: blocks may move
    hold.set(0, handle_pocket(object));
    Ref x = slot_pocket(sys_slot(SLOT_RIGHT));
    hold.hold(2, x);
    special_force_value(hold.slot(2));
    std::u16string fn = event_handler_text(hold.get(2));
    NetHandle* o = net_handle_of(object);
    BridgeContext* c = ctx_of(o);
    if (!c || !c->m11_add_handler) TV_SIGNAL(EN_VALUE, 0, "complus", 152);
    int e = c->m11_add_handler(c, starvok(), o, event.c_str(), fn.c_str(), 1);
    if (e) signal_event(c, e == 90 ? 90 : EN_DOMAIN);
    Ref sp = W(hold.get(1), 5);
    Ref kept = hold.take(2);
    Ref was = W(sp, 5);
    W(sp, 5) = kept;
    if (is_pocket_ref(was)) pocket_release(was);
    return true;
  }
  NetHandle* member = net_handle_of(number_in(W(v, 4)));  // read before the special may move
  LocalRoots hold(1);
  hold.set(0, handle_pocket(object));  // the pocket takes the attached user
  NetHandle* o = net_handle_of(object);
  BridgeContext* c = ctx_of(member);
  if (!c) TV_SIGNAL(EN_VALUE, 0, "complus", 64);
  LocalRoots r(1);
  Ref x = slot_pocket(sys_slot(SLOT_RIGHT));
  r.hold(0, x);
  special_force_value(r.slot(0));
  NetValue a{};
  value_to_net(r.get(0), &a, true);
  int ev = bridge_call(c, o, &a, kParkCall, [&] { return c->m15_set(c, starvok(), o, member, &a, nullptr); });
  net_value_clear(&a);
  signal_event(c, ev);
  return true;
}

Ref special_fetch(Ref special, uint32_t) {
  // An event's handler reads as the text it was given last.
  if (event_of(special) && is_pocket_ref(W(special, 5))) {
    Ref v = W(special, 5);
    pocket_ref(v);
    return v;
  }
  TV_SIGNAL(EN_VALUE, 0, "complus", 65);
}

// Parameter types given with ⍠: OverloadTypes (the principal option) and
// CastToTypes, each a list of type handles (borrowed from their spaces).
struct TypeLists {
  std::vector<NetHandle*> list[2];
};

const VariantOption kTypeOptions[] = {{0, U"OverloadTypes"}, {1, U"CastToTypes"}, {0, nullptr}};

// The type a reference stands for: a type space's type, else its .NET
// object (the bridge refuses one that is no type).
NetHandle* type_entry(Ref v) {
  Ref ns = is_pocket_ref(v) ? ns_of_ref(v) : 0;
  Target t = ns ? target_of(ns) : Target{};
  NetHandle* h = t.kind == OBJ_TYPE ? t.type : t.kind == OBJ_CLIENT ? t.object : nullptr;
  if (!h) TV_SIGNAL(EN_DOMAIN, 0, "complus", 130);
  return h;
}

void type_option(int index, Ref value, void* data) {
  std::vector<NetHandle*>& out = static_cast<TypeLists*>(data)->list[index == 1 ? 1 : 0];
  out.clear();
  if (is_pocket_ref(value) && ns_of_ref(value)) {
    out.push_back(type_entry(value));
    return;
  }
  if (!is_pocket_ref(value) || pocket_rank(value) != 1 ||
      (pocket_kind(value) != KIND_NESTED && pocket_count(value) != 0))
    TV_SIGNAL(EN_DOMAIN, 0, "complus", 131);
  uint32_t n = pocket_count(value);
  if (n > 255) TV_SIGNAL(EN_DOMAIN, 0, "complus", 132);
  for (uint32_t i = 0; i < n; ++i) out.push_back(type_entry(W(pocket_data(value), i)));
}

bool takes_options(Ref fn) { return is_method_value(fn); }

// A .NET method applied to the right argument (apart, so that the check
// below costs other external functions no more than itself).
[[gnu::noinline]] int net_method_call(Ref fn) {
  if (slot_pocket(sys_slot(SLOT_LEFT))) TV_SIGNAL(EN_SYNTAX, 0, "complus", 66);
  LocalRoots hold(3);
  hold.hold(0, fn);
  Ref ns = ns_of_ref(W(fn, MV_SPACE));
  if (!ns) TV_SIGNAL(EN_VALUE, 0, "complus", 67);
  Target t = target_of(ns);
  NetHandle* member = net_handle_of(number_in(W(hold.get(0), MV_MEMBER)));
  BridgeContext* c = ctx_of(member);
  if (!c || t.kind == OBJ_NONE) TV_SIGNAL(EN_VALUE, 0, "complus", 68);
  Ref arg = slot_pocket(sys_slot(SLOT_RIGHT));
  hold.hold(1, arg);
  special_force_value(hold.slot(1));
  arg = hold.get(1);
  NetValue a{}, r{};
  bool split = wx_strings_split();
  if (!split) call_argument(arg, hold, 2);
  // Parameter types bound with ⍠, one per item of the argument.
  TypeLists types;
  if (Ref derived = variant_derived()) {
    variant_apply(derived, kTypeOptions, true, type_option, &types);
    arg = hold.get(2) ? hold.get(2) : hold.get(1);
    // A character vector is one argument (a string) unless ⎕WX splits it;
    // given one type it is one argument either way.
    size_t n0 = types.list[0].size(), n1 = types.list[1].size();
    bool text = is_pocket_ref(arg) && pocket_kind(arg) == KIND_SIMPLE && kElementTypes[pocket_etype(arg)].char_class;
    if (text && split && (n0 == 1 || n1 == 1)) split = false;
    bool one_string = text && !split;
    size_t items = is_pocket_ref(arg) && pocket_rank(arg) == 1 && !one_string ? pocket_count(arg) : 1;
    if ((n0 && n0 != items) || (n1 && n1 != items)) TV_SIGNAL(EN_DOMAIN, 0, "complus", 133);
    // Objects the lists name may have been found again: the targets too.
    t = target_of(ns_of_ref(W(hold.get(0), MV_SPACE)));
    member = net_handle_of(number_in(W(hold.get(0), MV_MEMBER)));
    c = ctx_of(member);
    if (!c || t.kind == OBJ_NONE) TV_SIGNAL(EN_VALUE, 0, "complus", 68);
    for (auto& l : types.list)
      for (NetHandle* h : l)
        if (ctx_of(h) != c) TV_SIGNAL(EN_DOMAIN, 0, "complus", 134);
  }
  arg = hold.get(2) ? hold.get(2) : hold.get(1);
  value_to_net(arg, &a, !split);
  int ev;
  if (types.list[0].empty() && types.list[1].empty()) {
    ev = bridge_call(c, t.object, &a, kParkCall, [&] { return c->m9_call(c, starvok(), t.object, member, &a, &r); });
  } else {
    auto& l0 = types.list[0];
    auto& l1 = types.list[1];
    ev = bridge_call(c, t.object, &a, kParkCall, [&] {
      return c->m63_call_typed(c, starvok(), t.object, member, &a, l0.empty() ? nullptr : l0.data(),
                               static_cast<int>(l0.size()), l1.empty() ? nullptr : l1.data(),
                               static_cast<int>(l1.size()), &r);
    });
  }
  net_value_clear(&a);
  if (ev) {
    value_drop_handles(&r);
    net_value_clear(&r);
    signal_event(c, ev);
  }
  Ref v = value_from_net(&r);
  if (!v) {
    v = sysw(SW_EMPTY_NUM);
    pocket_ref(v);
    slot_set(sys_slot(SLOT_RESULT), v);
    pflag_set(FLAG_SHY, true);
    return 0;
  }
  slot_set(sys_slot(SLOT_RESULT), v);
  return 0;
}

int method_apply(Ref fn) {
  if (!is_method_value(fn)) return g_extfn_before ? g_extfn_before(fn) : 0;
  return net_method_call(fn);
}

int method_value_niladic(Ref fn) {
  if (!is_method_value(fn)) return g_extfn_value_before ? g_extfn_value_before(fn) : 0;
  TV_SIGNAL(EN_SYNTAX, 0, "complus", 69);
}

// ⎕NEW of a .NET type: true when the class slot names a type space.
bool new_object(Ref cls_slot, Ref arg_slot) {
  Ref ns = slot_pocket(cls_slot);
  if (object_kind(ns) != OBJ_TYPE) return false;
  net_new(ns, arg_slot);
  return true;
}

// 2017⌶: a type by name through ⎕USING, as a NetClient of the type object.
void ibeam_2017(bool) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || !kElementTypes[pocket_etype(v)].char_class)
    TV_SIGNAL(EN_DOMAIN, 0, "complus", 70);
  if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "complus", 71);
  std::u16string full;
  uint32_t number = using_find_type(utf16_of(pocket_chars(v)), &full);
  if (!number) TV_SIGNAL(EN_DOMAIN, 0, "complus", 72);
  slot_set(sys_slot(SLOT_RESULT), client_new(number));
}

// 2510⌶: references to null objects become ⎕NULL.
Ref nulls_replaced(Ref v, int depth) {
  if (Ref ns = ns_of_ref(v)) {
    uint32_t number = 0;
    if (object_kind(ns, &number) != OBJ_NONE && !net_handle_of(number)) return null_value();
    pocket_ref(v);
    return v;
  }
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED || depth > 256) {
    pocket_ref(v);
    return v;
  }
  uint32_t n = pocket_count(v);
  LocalRoots r(2);
  r.hold(0, v);
  r.set(1, array_alloc(ET_NESTED, pocket_rank(v), pocket_shape(v)));
  Ref zero = sysw(SW_ZERO);
  for (uint32_t i = 0; i < (n ? n : 1); ++i) W(pocket_data(r.get(1)), i) = zero;
  W(zero, 1) += n ? n : 1;
  for (uint32_t i = 0; i < (n ? n : 1); ++i) {
    Ref x = nulls_replaced(W(pocket_data(r.get(0)), i), depth + 1);
    Ref d = pocket_data(r.get(1)) + 4 * i;
    Ref old = W(d, 0);
    W(d, 0) = x;
    pocket_release(old);
  }
  return r.take(1);
}

void ibeam_2510(bool) { slot_set(sys_slot(SLOT_RESULT), nulls_replaced(slot_pocket(sys_slot(SLOT_RIGHT)), 0)); }

// 2016⌶: (type value) converted to the type.
void ibeam_2016(bool) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "complus", 73);
  if (pocket_rank(v) != 1) TV_SIGNAL(EN_RANK, 0, "complus", 74);
  if (pocket_count(v) != 2) TV_SIGNAL(EN_LENGTH, 0, "complus", 75);
  Ref tns = ns_of_ref(W(pocket_data(v), 0));
  Target t = tns ? target_of(tns) : Target{};
  if (t.kind != OBJ_TYPE || !t.type) TV_SIGNAL(EN_DOMAIN, 0, "complus", 76);
  BridgeContext* c = ctx_of(t.type);
  if (!c) TV_SIGNAL(EN_VALUE, 0, "complus", 77);  // its domain went
  NetValue a{}, r{};
  value_to_net(W(pocket_data(v), 1), &a, true);
  int ev = c->m36_cast(c, starvok(), t.type, &a, &r);
  net_value_clear(&a);
  if (ev) {
    value_drop_handles(&r);
    net_value_clear(&r);
    signal_event(c, ev);
  }
  Ref z = value_from_net(&r);
  slot_set(sys_slot(SLOT_RESULT), z ? z : null_value());
}

// ⎕CLASS of a .NET reference: its type and the type's bases; dyadic, the
// value cast to the .NET type on the left.
bool class_net(bool dyadic) {
  Ref right = slot_pocket(sys_slot(SLOT_RIGHT));
  if (dyadic) {
    Ref lns = ns_of_ref(slot_pocket(sys_slot(SLOT_LEFT)));
    Target lt = lns ? target_of(lns) : Target{};
    NetHandle* rh = handle_of_value(right, false);
    if (lt.kind != OBJ_TYPE && !rh) return false;
    if (lt.kind != OBJ_TYPE || !lt.type) TV_SIGNAL(EN_DOMAIN, 0, "complus", 110);
    BridgeContext* c = ctx_of(lt.type);
    if (!c) TV_SIGNAL(EN_VALUE, 0, "complus", 111);
    NetValue a{}, r{};
    value_to_net(right, &a, true);
    int ev = c->m36_cast(c, starvok(), lt.type, &a, &r);
    net_value_clear(&a);
    if (ev) {
      value_drop_handles(&r);
      net_value_clear(&r);
      signal_event(c, ev);
    }
    if (r.tag == NV_HANDLE && r.handle) {
      // The object seen through the type: a NetClient with that cast type.
      NetHandle* h = r.handle;
      r.tag = NV_NONE;
      r.handle = nullptr;
      uint32_t number = net_handle_enter(h);
      NetHandle* t2 = c->m46_dup(c, starvok(), lt.type);
      uint32_t cast = 0;
      try {
        cast = net_handle_enter(t2);
      } catch (...) {
        handle_detach(number);
        throw;
      }
      slot_set(sys_slot(SLOT_RESULT), client_new(number, cast));
      return true;
    }
    Ref z = value_from_net(&r);
    slot_set(sys_slot(SLOT_RESULT), z ? z : null_value());
    return true;
  }
  Ref ns = ns_of_ref(right);
  if (!ns) return false;
  Target t = target_of(ns);
  if (t.kind == OBJ_NONE) return false;
  NetHandle* h = t.kind == OBJ_TYPE ? t.type : t.object;
  BridgeContext* c = ctx_of(h);
  if (!c) TV_SIGNAL(EN_DOMAIN, 0, "complus", 112);
  NetValue r{};
  int ev = c->m79_class(c, starvok(), h, &r);
  if (ev) {
    value_drop_handles(&r);
    net_value_clear(&r);
    signal_event(c, ev);
  }
  Ref z = value_from_net(&r);
  slot_set(sys_slot(SLOT_RESULT), z ? z : null_value());
  return true;
}

// 4 ⎕NQ obj 'Event' args…: the object's event raised.
bool nq_raise(Ref slot) {
  Ref v = slot_pocket(slot);
  NetHandle* h = is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED && pocket_count(v)
                     ? handle_of_value(W(pocket_data(v), 0), false)
                     : nullptr;
  if (!h) return false;
  if (pocket_rank(v) != 1) TV_SIGNAL(EN_RANK, 0, "complus", 120);
  uint32_t n = pocket_count(v);
  if (n < 2) TV_SIGNAL(EN_LENGTH, 0, "complus", 121);
  Ref name = W(pocket_data(v), 1);
  if (!is_pocket_ref(name) || pocket_kind(name) != KIND_SIMPLE || !kElementTypes[pocket_etype(name)].char_class ||
      pocket_rank(name) != 1)
    TV_SIGNAL(EN_DOMAIN, 0, "complus", 122);
  std::u16string u = utf16_of(pocket_chars(name).substr(0, 255));
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, n - 2));
  Ref zero = sysw(SW_ZERO);
  if (n == 2) {
    W(pocket_data(r.get(0)), 0) = zero;
    ++W(zero, 1);
  }
  v = slot_pocket(slot);
  for (uint32_t i = 2; i < n; ++i) {
    Ref x = W(pocket_data(v), i);
    pocket_ref(x);
    W(pocket_data(r.get(0)), i - 2) = x;
  }
  h = handle_of_value(W(pocket_data(slot_pocket(slot)), 0), false);
  BridgeContext* c = ctx_of(h);
  if (!c) TV_SIGNAL(EN_VALUE, 0, "complus", 123);
  NetValue a{};
  value_to_net(r.get(0), &a, true);
  int ev = bridge_call(c, h, &a, kParkEvent, [&] { return c->m24_raise(c, starvok(), h, u.c_str(), &a); });
  net_value_clear(&a);
  signal_event(c, ev);
  slot_set(sys_slot(SLOT_RESULT), pocket_alloc(ET_INT8, 1, 0));
  pflag_set(FLAG_SHY, true);
  return true;
}

}  // namespace

void net_new(Ref type_ns, Ref arg_slot) {
  LocalRoots hold(2);
  hold.hold(0, type_ns);
  Ref arg = arg_slot ? slot_pocket(arg_slot) : 0;
  bool has = is_pocket_ref(arg);
  if (has) {
    hold.hold(1, arg);
  }
  // ⎕NEW⍠('OverloadTypes' types): the constructor whose parameters are
  // exactly those types; ⍠('CastToTypes' types): each argument converted to
  // its type first. A list gives one type per item of the argument.
  TypeLists types;
  if (Ref derived = variant_derived()) {
    variant_apply(derived, kTypeOptions, true, type_option, &types);
    Ref given = hold.get(1);
    bool one_string = has && pocket_kind(given) == KIND_SIMPLE && kElementTypes[pocket_etype(given)].char_class;
    size_t items = !has ? 0 : pocket_rank(given) == 1 && !one_string ? pocket_count(given) : 1;
    size_t n0 = types.list[0].size(), n1 = types.list[1].size();
    if ((n0 && n0 != items) || (n1 && n1 != items) || (!n0 && !n1 && items))
      TV_SIGNAL(EN_DOMAIN, 0, "complus", 136);
  }
  Target t = target_of(hold.get(0));
  BridgeContext* c = ctx_of(t.type);
  if (!c) TV_SIGNAL(EN_VALUE, 0, "complus", 80);
  for (auto& l : types.list)
    for (NetHandle* h : l)
      if (ctx_of(h) != c) TV_SIGNAL(EN_DOMAIN, 0, "complus", 134);
  NetValue a{}, r{};
  if (has) value_to_net(hold.get(1), &a, true);
  auto& l0 = types.list[0];
  auto& l1 = types.list[1];
  int ev = bridge_call(c, has ? &a : nullptr, kParkCall, [&] {
    return c->m32_new(c, starvok(), t.type, has ? &a : nullptr, l0.empty() ? nullptr : l0.data(),
                      static_cast<int>(l0.size()), l1.empty() ? nullptr : l1.data(), static_cast<int>(l1.size()),
                      &r);
  });
  net_value_clear(&a);
  if (ev) {
    value_drop_handles(&r);
    net_value_clear(&r);
    signal_event(c, ev);
  }
  Ref z = value_from_net(&r);
  slot_set(sys_slot(SLOT_RESULT), z ? z : null_value());
}

[[gnu::cold]] void members_install() {
  g_member_before = g_chain_member;
  g_chain_member = chain_member;
  g_step_before = g_chain_step;
  g_chain_step = chain_step;
  g_unset_before = g_ns_name_unset;
  g_ns_name_unset = name_unset;
  g_assign_before = g_assign_special;
  g_assign_special = assign_special;
  g_extfn_before = g_services.extfn_apply;
  g_services.extfn_apply = method_apply;
  g_extfn_value_before = g_services.extfn_value;
  g_services.extfn_value = method_value_niladic;
  g_special_owners[SPECIAL_NET_PROPERTY] = {special_fetch, nullptr};
  g_special_owners[SPECIAL_NET_FIELD] = {special_fetch, nullptr};
  g_new_net_object = new_object;
  g_class_net = class_net;
  gui::g_nq_net_raise = nq_raise;
  g_variant_takes_options = takes_options;
  ibeam_register(2017, ibeam_2017, IBEAM_MONADIC);
  ibeam_register(2510, ibeam_2510, IBEAM_MONADIC);
  ibeam_register(2016, ibeam_2016, IBEAM_MONADIC);
}

}  // namespace tv::dotnet
