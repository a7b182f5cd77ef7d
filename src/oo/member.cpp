// Member look-up beyond an instance's own table: what a class's code may
// see of its base classes, ⎕BASE, and members reached through a cast view.
//
// An instance holds every member of its class chain in one table, so the
// ordinary look-up of a method's names would see a base class's private
// members too. A name of a method's line is a symbol of the table of the
// class the method was fixed in: that class is the code's class, and its
// member tables say what the code may see. A name the code's class declares
// is its own; otherwise the first base class that declares it decides: a
// public member is seen, any other is hidden. Constructors and destructors
// are never called by name.
//
// ⎕BASE.name and a cast view (B ⎕CLASS d) look a member up from a given
// class of the instance's chain: the first class from there that declares
// it gives the function or property (its own, not an override further
// down), fields are the instance's.
#include <string>

#include "engine/chain.h"
#include "base/error.h"
#include "engine/localise.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "fndef/deffn.h"
#include "oo/oo.h"
#include "oo/oo_internal.h"
#include "ops/fnvalue.h"
#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "sysfn/niladic.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

namespace {

template <typename C>
bool same_chars(const C* a, std::u16string_view name) {
  for (size_t i = 0; i < name.size(); ++i)
    if (a[i] != name[i]) return false;
  return true;
}

// A member table's names are character vectors: most differ from the name
// sought in their length, read from the shape word.
bool same_name(Ref p, std::u16string_view name) {
  if (!is_pocket_ref(p)) return false;
  const uint32_t t = type_word(p);
  if (tw_kind(t) != KIND_SIMPLE) return false;
  const uint32_t n = tw_rank(t) == 1 ? W(p, 3) : pocket_count(p);
  if (n != name.size()) return false;
  switch (tw_etype(t)) {
    case ET_CHAR8:
    case ET_WCHAR8: return same_chars(pocket_data_as<uint8_t>(p), name);
    case ET_WCHAR16: return same_chars(pocket_data_as<uint16_t>(p), name);
    case ET_WCHAR32: return same_chars(pocket_data_as<uint32_t>(p), name);
    default: return name.empty();
  }
}

const uint32_t ROLE_NOT_BY_NAME = ROLE_CONSTRUCTOR | ROLE_DESTRUCTOR;
const uint32_t ROLE_ACCESSOR = ROLE_PROPERTY_GET | ROLE_PROPERTY_SET | ROLE_PROPERTY_SHAPE;

}  // namespace

bool class_declares(Ref cls, std::u16string_view name, uint32_t* word, uint32_t* kind) {
  Ref mt = class_info_item(cls, CI_MEMBERS);
  if (!is_nested_of(mt, MEM_ITEMS)) return false;
  Ref names = W(pocket_data(mt), MEM_NAMES);
  if (!is_pocket_ref(names) || pocket_kind(names) != KIND_NESTED) return false;
  const uint32_t n = pocket_rank(names) == 1 ? W(names, 3) : pocket_count(names);
  const Ref items = pocket_data(names);  // nothing below allocates
  for (uint32_t i = 0; i < n; ++i) {
    if (!same_name(W(items, i), name)) continue;
    if (word) *word = static_cast<uint32_t>(int_at(W(pocket_data(mt), MEM_WORDS), i));
    if (kind) *kind = static_cast<uint32_t>(int_at(W(pocket_data(mt), MEM_KINDS), i));
    return true;
  }
  return false;
}

namespace {

// The class of the code whose line holds the symbol node (the table it was
// made in), when that is a class.
Ref code_class(Ref node) {
  if (!(type_word(node) & SYM_SECOND)) return 0;
  Ref c = ns_of_ref(W(node, 6));
  return c && (ns_flags(c) & NS_CLASS) ? c : 0;
}

enum class Sight { SEEN, HIDDEN, NOT_BY_NAME };

// How the code of class c sees a name of an instance of its chain: its own
// members and a base's public ones are seen, a base's other members are
// hidden; constructors and destructors are never named.
Sight sight_from(Ref c, const std::u16string& name) {
  uint32_t word = 0;
  for (uint32_t hops = 0; c && hops <= NS_MAX_DEPTH; ++hops, c = class_info_item(c, CI_BASE)) {
    if (!class_declares(c, name, &word, nullptr)) continue;
    if (word & ROLE_NOT_BY_NAME) return Sight::NOT_BY_NAME;
    return hops == 0 || (word & ACC_PUBLIC) ? Sight::SEEN : Sight::HIDDEN;
  }
  return Sight::SEEN;
}

// A name of a class's code read in an instance: hidden when a base class
// declares it and it is not public there; a constructor or destructor is
// SYNTAX ERROR.
bool name_guarded(Ref node) {
  Ref cur = ns_current();
  if (!cur || !(ns_flags(cur) & NS_INSTANCE)) return false;
  uint32_t cls = symbol_class(node);
  if (cls != 0 && cls != 3) return false;  // fields and other values of the code's class are its own
  Ref c = code_class(node);
  if (!c || !(ns_flags(c) & NS_MEMBER_GUARDS)) return false;
  Sight s = sight_from(c, symbol_text(node));
  if (s == Sight::NOT_BY_NAME) TV_SIGNAL(EN_SYNTAX, 0, "oo", 300);
  return s == Sight::HIDDEN;
}

// A guarded name of a class's code in the current instance: the symbol of
// that class's own names (made with the space when `create`), or 0.
Ref name_own(Ref node, bool create) {
  Ref inst = ns_current();
  Ref c = code_class(node);
  if (!inst || !c || !(ns_flags(inst) & NS_INSTANCE)) return 0;
  uint32_t k = 0, depth = 0;
  for (Ref cls = class_info_item(inst, CI_CLASS); cls && depth < NS_MAX_DEPTH; cls = class_info_item(cls, CI_BASE)) {
    if (cls == c) k = depth;
    ++depth;
  }
  if (k >= depth) return 0;
  std::u16string name = symbol_text(node);
  Ref list = class_info_item(inst, CI_OWN_NAMES);
  Ref space = list && k < pocket_count(list) ? W(pocket_data(list), k) : 0;
  if (!is_pocket_ref(space)) {
    if (!create) return 0;
    LocalRoots r(2);  // 0 the list, 1 the space
    if (!list || pocket_count(list) != depth) {
      r.set(0, nested_zeroed(depth));
      Ref old = class_info_item(ns_current(), CI_OWN_NAMES);
      for (uint32_t i = 0; old && i < depth && i < pocket_count(old); ++i) {
        Ref v = W(pocket_data(old), i);
        if (is_pocket_ref(v)) pocket_ref(v);
        W(pocket_data(r.get(0)), i) = v;
      }
      pocket_ref(r.get(0));
      class_info_set(ns_current(), CI_OWN_NAMES, r.get(0));
    } else {
      r.hold(0, list);
    }
    r.set(1, ns_create(0));
    W(pocket_data(r.get(0)), k) = r.take(1);
    space = W(pocket_data(r.get(0)), k);
  }
  return ns_symbol(space, name, create);
}

// ⍎ in the code of a class running in an instance: that class, whose
// table holds the running method's names, so that the executed names are
// read as the method's own and guarded the same way.
Ref code_space() {
  Ref cur = ns_current();
  if (!cur || !(ns_flags(cur) & NS_INSTANCE)) return 0;
  for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = W(f, 3)) {
    if (frame_class(f) != SI_FUNCTION) continue;
    uint32_t code = frame_code(f);
    if (code == 0 || code == FN_INPUT) return 0;
    if (code != FN_RUNNING && code != FN_SUSPENDED) continue;
    Ref list = W(W(f, FF_FUNCTION), DF_LIST);
    if (!is_pocket_ref(list)) return 0;
    uint32_t n = tw_list_count(type_word(list));
    for (uint32_t i = 0; i < n; ++i) {
      Ref node = W(list, 3 + i);
      if (!is_pocket_ref(node) || tw_kind(type_word(node)) != KIND_SYMBOL) continue;
      Ref c = code_class(node);
      return c;
    }
    return 0;
  }
  return 0;
}

// A system function called through a reference (ref.⎕NL) from code that
// runs in another space: the instance is looked at from outside its class.
bool viewed_from_outside(Ref inst) {
  for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = W(f, 3)) {
    if (frame_class(f) == SI_FUNCTION) return false;
    if (frame_class(f) == SI_RECORD && frame_code(f) == FC_QUALIFIED) return W(f, 5) != inst;
  }
  return false;
}

// The class whose code looks at the current instance's names: the class of
// the method running in it when that is of the instance's chain, else the
// instance's own class (ref.(expr), or the instance made current); *k its
// place in the chain. 0 outside an instance, or when the instance is looked
// at from outside (*outside then set). Allocates nothing.
Ref viewing_class(uint32_t* k, bool* outside = nullptr) {
  Ref inst = ns_current();
  if (!inst || !(ns_flags(inst) & NS_INSTANCE)) return 0;
  Ref top = class_info_item(inst, CI_CLASS);
  if (outside && viewed_from_outside(inst)) {
    *outside = true;
    return 0;
  }
  Ref code = code_space();
  uint32_t depth = 0;
  for (Ref c = top; code && c && depth < NS_MAX_DEPTH; c = class_info_item(c, CI_BASE), ++depth)
    if (c == code) {
      *k = depth;
      return c;
    }
  *k = 0;
  return top;
}

// The space of names the viewing class's code set over a base's private
// members (borrowed), or 0.
Ref viewing_own_space(uint32_t k) {
  Ref list = class_info_item(ns_current(), CI_OWN_NAMES);
  Ref space = list && k < pocket_count(list) ? W(pocket_data(list), k) : 0;
  return is_pocket_ref(space) ? space : 0;
}

// What the code looking at the current instance sees under the name of one
// of its symbols: the symbol, the name its own class set in its place, or
// 0 (a base class's private member).
Ref name_seen(Ref sym) {
  uint32_t k = 0;
  bool outside = false;
  Ref c = viewing_class(&k, &outside);
  if (outside) {
    // Only the public members of the instance's chain: the first class
    // that declares the name decides.
    std::u16string name = symbol_text(sym);
    uint32_t word = 0, depth = 0;
    for (Ref d = class_info_item(ns_current(), CI_CLASS); d && depth <= NS_MAX_DEPTH; d = class_info_item(d, CI_BASE), ++depth)
      if (class_declares(d, name, &word, nullptr)) return word & ACC_PUBLIC ? sym : 0;
    return 0;
  }
  if (!c || !(ns_flags(c) & NS_MEMBER_GUARDS)) return sym;
  std::u16string name = symbol_text(sym);
  if (sight_from(c, name) != Sight::HIDDEN) return sym;
  Ref own = viewing_own_space(k);
  return own ? ns_symbol(own, name, false) : 0;
}

Ref names_own_space() {
  uint32_t k = 0;
  bool outside = false;
  Ref c = viewing_class(&k, &outside);
  return c ? viewing_own_space(k) : 0;
}

// The symbol of a name in a space's own table (borrowed), or 0.
Ref own_symbol(Ref ns, const std::u16string& name) { return ns_symbol(ns, name, false); }

// A member read through a cast view: from the class the view was cast to.
// A class's instance field read through the class (B.bx) has no value
// there: only its instances hold one.
void instance_field_check(Ref cls, Ref node) {
  std::u16string name = symbol_text(node);
  uint32_t word = 0, kind = 0;
  for (Ref c = cls; c; c = class_info_item(c, CI_BASE)) {
    if (!class_declares(c, name, &word, &kind)) continue;
    if (kind != MK_FIELD || !(word & ACC_INSTANCE)) return;
    MsgArg arg(u"Cannot access instance field from within a class");
    dmx_pending_args(&arg, 1);
    TV_SIGNAL(cls == ns_current() ? EN_SYNTAX : EN_VALUE, 37, "oo", 312);
  }
}

int view_member(Ref view, Ref node, bool target, uint32_t* out) {
  if (!target && (ns_flags(view) & (NS_CLASS | NS_INSTANCE)) == NS_CLASS) instance_field_check(view, node);
  if (!(ns_flags(view) & NS_CAST_VIEW)) return 0;
  LocalRoots r(2);  // 0 the instance, 1 the class that declares the member
  Ref inst = class_info_item(view, CI_VIEWED);
  Ref from = class_info_item(view, CI_CLASS);
  if (!inst || !from) return CHAIN_UNDEFINED;
  r.hold(0, inst);
  std::u16string name = symbol_text(node);
  uint32_t word = 0, kind = 0;
  Ref decl = 0;
  if (ns_flags(from) & NS_INTERFACE) {
    // An interface's member is the instance's method that implements it.
    if (class_declares(from, name, &word, &kind)) {
      std::u32string want = ns_display_name(from) + U"." + std::u32string(name.begin(), name.end());
      for (Ref c = class_info_item(inst, CI_CLASS); c && !decl; c = class_info_item(c, CI_BASE))
        for (const MemberInfo& m : members_of(c))
          if (m.kind == MK_FUNCTION && (m.text == want || (m.text.empty() && m.name == std::u32string(name.begin(), name.end())))) {
            name.assign(m.name.begin(), m.name.end());
            word = m.word;
            decl = c;
            break;
          }
    }
  } else {
    for (Ref c = from; c && !decl; c = class_info_item(c, CI_BASE))
      if (class_declares(c, name, &word, &kind)) decl = c;
  }
  if (!decl || !(word & ACC_PUBLIC) || (word & (ROLE_NOT_BY_NAME | ROLE_ACCESSOR))) {
    if (target) TV_SIGNAL(EN_VALUE, 0, "oo", 310);
    return CHAIN_UNDEFINED;
  }
  r.hold(1, decl);
  if (target || kind == MK_FIELD) {
    Ref sym = own_symbol(r.get(0), name);
    if (!sym) TV_SIGNAL(EN_VALUE, 0, "oo", 311);
    if (target) {
      pocket_ref(sym);
      *out = sym;
      return CHAIN_TARGET;
    }
    Ref v = W(sym, 5);
    if (!is_pocket_ref(v)) return CHAIN_UNDEFINED;
    pocket_ref(v);
    *out = v;
    return CHAIN_VALUE;
  }
  Ref sym = own_symbol(r.get(1), name);
  if (!sym || !is_pocket_ref(W(sym, 5))) return CHAIN_UNDEFINED;
  if (kind == MK_PROPERTY) return g_chain_special_read ? g_chain_special_read(r.get(0), sym, out) : 0;
  Ref fn = W(sym, 5);
  bool niladic = tw_kind(type_word(fn)) == KIND_DEFFN && !(type_word(fn) & 0xC0);
  *out = fnq_wrap(fn, r.get(0));
  return niladic ? CHAIN_NILADIC : CHAIN_FUNCTION;
}

// ⎕BASE. in the code of a class: a view of the current instance from that
// class's base (in a class itself, the base class).
Ref base_space(Ref node) {
  Ref cur = ns_current();
  Ref c = code_class(node);
  if (!c) c = class_of_space(cur);
  if (!c) TV_SIGNAL(EN_DOMAIN, 0, "oo", 320);
  Ref base = class_info_item(c, CI_BASE);
  if (!base) TV_SIGNAL(EN_VALUE, 0, "oo", 321);
  Ref inst = cur && (ns_flags(cur) & NS_CAST_VIEW) ? class_info_item(cur, CI_VIEWED) : cur;
  if (!inst || !(ns_flags(inst) & NS_INSTANCE)) {
    pocket_ref(base);
    return base;
  }
  return cast_view_new(inst, base);
}

// ⎕NC ⎕NL: a class's field is 2.2 and its property 2.3 wherever the name
// stands for it (the class, an instance); a name of an instance, a class or
// an interface is 9.2, 9.4 or 9.5.
uint32_t space_subclass(Ref ns) {
  uint32_t f = ns ? ns_flags(ns) : 0;
  if (f & NS_INTERFACE) return 95;
  if (f & NS_CLASS) return 94;
  if (f & NS_INSTANCE) return 92;
  return 91;
}

uint32_t member_subclass(Ref sym, uint32_t code) {
  if (code == 91) return space_subclass(ns_of_ref(W(sym, 5)));
  if ((code != 21 && code != 26) || (type_word(sym) & SYM_LOCALISED) || !(type_word(sym) & SYM_SECOND)) return code;
  Ref c = class_of_space(ns_of_ref(W(sym, 6)));
  if (!c) return code;
  std::u16string name = symbol_text(sym);
  uint32_t kind = 0;
  for (uint32_t hops = 0; c && hops <= NS_MAX_DEPTH; ++hops, c = class_info_item(c, CI_BASE)) {
    if (!class_declares(c, name, nullptr, &kind)) continue;
    return kind == MK_FIELD ? 22 : kind == MK_PROPERTY ? 23 : code;
  }
  return code;
}

}  // namespace

[[gnu::cold]] void member_install() {
  g_ns_name_guarded = name_guarded;
  g_ns_name_own = name_own;
  g_ns_code_space = code_space;
  g_ns_name_seen = name_seen;
  g_ns_own_space = names_own_space;
  g_ns_member_subclass = member_subclass;
  g_ns_space_subclass = space_subclass;
  g_chain_member = view_member;
  g_chain_base = base_space;
  g_niladic_owners[50] = []() -> Ref { TV_SIGNAL(EN_SYNTAX, 0, "oo", 322); };  // ⎕BASE not followed by a dot
}

}  // namespace tv
