// Instances: ⎕NEW and constructors, ⎕CLASS, ⎕INSTANCES, member visibility
// and the pending-destructor queue.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/ctrl.h"
#include "platform/utf16.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/fnlines.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "ops/variant.h"
#include "oo/oo.h"
#include "oo/oo_internal.h"
#include "struct/assign.h"
#include "struct/structural.h"
#include "sysfn/dispatch.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

int (*g_new_gui_object)() = nullptr;
// The slot holding the (space, name) pair ⎕WC binds the instance ⎕NEW
// makes to, while ⎕WC's call runs (0 for a plain ⎕NEW).
Ref g_new_target_slot = 0;
int (*g_gui_type_named)(const std::u32string& name) = nullptr;
void (*g_gui_base_make)(Ref inst_slot, const std::u32string& type, Ref arg_slot) = nullptr;
bool (*g_new_net_object)(Ref cls_slot, Ref arg_slot) = nullptr;
bool (*g_class_net)(bool dyadic) = nullptr;

Ref class_info_item(Ref ns, uint32_t item) {
  Ref ci = W(ns, NSW_CLASSINFO);
  // A loaded image is taken as it is: anything but the vector reads as none.
  if (!is_nested_of(ci, CI_ITEMS)) return 0;
  Ref v = W(pocket_data(ci), item);
  if (!is_pocket_ref(v)) return 0;
  if (item == CI_CLASS || item == CI_BASE || item == CI_VIEWED) return ns_of_ref(v);
  if (item == CI_GUI_TYPE) return pocket_kind(v) == KIND_SIMPLE && kElementTypes[pocket_etype(v)].char_class ? v : 0;
  return pocket_kind(v) == KIND_NESTED ? v : 0;
}

void class_info_set(Ref ns, uint32_t item, Ref v) {
  LocalRoots r(2);
  r.hold(0, ns);
  r.set(1, v);
  if (!is_pocket_ref(W(ns, NSW_CLASSINFO))) {
    Ref ci = pocket_alloc(ET_NESTED, 1, CI_ITEMS);
    for (uint32_t k = 0; k < CI_ITEMS; ++k) W(pocket_data(ci), k) = 0;
    W(r.get(0), NSW_CLASSINFO) = ci;
  }
  Ref ci = W(r.get(0), NSW_CLASSINFO);
  Ref old = W(pocket_data(ci), item);
  W(pocket_data(ci), item) = r.take(1);
  pocket_release(old);
}

Ref class_of_space(Ref ns) {
  if (!ns) return 0;
  if (ns_flags(ns) & (NS_INSTANCE | NS_CAST_VIEW)) return class_info_item(ns, CI_CLASS);
  if (ns_flags(ns) & (NS_CLASS | NS_INTERFACE)) return ns;
  return 0;
}

bool is_nested_of(Ref v, uint32_t n) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED && pocket_rank(v) == 1 && W(v, 3) == n;
}

int64_t int_at(Ref v, uint32_t i) {
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE) return 0;
  const uint32_t r = pocket_rank(v);
  if (i >= (r == 0 ? 1 : r == 1 ? W(v, 3) : pocket_count(v))) return 0;
  switch (pocket_etype(v)) {
    case ET_BOOLEAN: return (pocket_data_as<uint8_t>(v)[i / 8] >> (7 - i % 8)) & 1;
    case ET_INT8: return pocket_data_as<int8_t>(v)[i];
    case ET_INT16: return pocket_data_as<int16_t>(v)[i];
    case ET_INT32: return pocket_data_as<int32_t>(v)[i];
    case ET_FLOAT64: {
      double d = pocket_data_as<double>(v)[i];
      return d == static_cast<double>(static_cast<int64_t>(d)) ? static_cast<int64_t>(d) : 0;
    }
    default: return 0;
  }
}

int64_t first_int(Ref v) { return int_at(v, 0); }

std::vector<MemberInfo> members_of(Ref cls) {
  std::vector<MemberInfo> out;
  Ref mt = class_info_item(cls, CI_MEMBERS);
  if (!is_nested_of(mt, MEM_ITEMS)) return out;
  Ref names = W(pocket_data(mt), MEM_NAMES), words = W(pocket_data(mt), MEM_WORDS);
  Ref kinds = W(pocket_data(mt), MEM_KINDS), texts = W(pocket_data(mt), MEM_TEXTS);
  if (!is_pocket_ref(words) || pocket_kind(words) != KIND_SIMPLE) return out;
  uint32_t n = pocket_count(words);
  if (!is_nested_of(names, n) || !is_nested_of(texts, n)) return out;
  for (uint32_t i = 0; i < n; ++i) {
    MemberInfo m;
    Ref nm = W(pocket_data(names), i);
    if (is_pocket_ref(nm) && pocket_kind(nm) == KIND_SIMPLE && pocket_count(nm)) m.name = pocket_chars(nm);
    m.word = static_cast<uint32_t>(int_at(words, i));
    m.kind = static_cast<uint32_t>(int_at(kinds, i));
    Ref t = W(pocket_data(texts), i);
    if (is_pocket_ref(t) && pocket_kind(t) == KIND_SIMPLE && pocket_count(t)) m.text = pocket_chars(t);
    out.push_back(std::move(m));
  }
  return out;
}

int run_in(Ref ns_slot, Ref fn_slot, Ref arg_slot, Ref result_slot) {
  si_push_space_frame();
  ns_switch(ns_of_ref(slot_pocket(ns_slot)));
  int en = apl_run_fn(fn_slot, 0, arg_slot, result_slot);
  si_pop_space_frame();
  return en;
}

namespace {

// The access word of a member found along a class chain; 0 when no class
// declares it.
bool member_word(Ref cls, std::u16string_view name, uint32_t* word) {
  for (uint32_t hops = 0; cls && hops < NS_MAX_DEPTH; ++hops, cls = class_info_item(cls, CI_BASE))
    if (class_declares(cls, name, word, nullptr)) return true;
  return false;
}

// The value of a name in a space's own table (borrowed), 0 when none.
Ref value_in(Ref ns, const std::u32string& name) {
  // A find allocates nothing: no space is made current for it.
  std::u16string n = utf16_of(name);
  Ref sym = symtab_find_in(ns == ns_current() ? symtab_current() : W(ns, NSW_SYMTAB), n.data(),
                           static_cast<uint32_t>(n.size()), 2, true);
  if (!sym || name_class(sym) == 0) return 0;
  return W(sym, 5);
}

// The classes of an instance's or a class's chain, most derived first.
std::vector<Ref> chain_of(Ref cls) {
  std::vector<Ref> out;
  for (uint32_t hops = 0; cls && hops < NS_MAX_DEPTH; ++hops, cls = class_info_item(cls, CI_BASE)) out.push_back(cls);
  return out;
}

// The k-th class of the chain from the class in slot s.
Ref chain_at(Ref s, size_t k) {
  Ref c = ns_of_ref(slot_pocket(s));
  while (c && k--) c = class_info_item(c, CI_BASE);
  return c;
}

// A shared field lives in its class alone: an instance's name for it is an
// alias of the class's symbol (name class 13), which every look-up of the
// name follows, so reading and assigning it in any instance or in the class
// reach one value. The object layer's own work on an instance's table sees
// the alias nodes themselves (AliasRaw).
bool g_alias_raw = false;

struct AliasRaw {
  bool was = g_alias_raw;
  AliasRaw() { g_alias_raw = true; }
  ~AliasRaw() { g_alias_raw = was; }
};

Ref alias_target(Ref node) {
  if (g_alias_raw) return node;
  Ref t = W(node, 5);
  return is_pocket_ref(t) && tw_kind(type_word(t)) == KIND_SYMBOL ? t : node;
}

// The names of a class's own shared fields (read in place).
void shared_fields(Ref cls, std::vector<std::u16string>& out) {
  out.clear();
  Ref mt = class_info_item(cls, CI_MEMBERS);
  if (!is_nested_of(mt, MEM_ITEMS)) return;
  Ref names = W(pocket_data(mt), MEM_NAMES), words = W(pocket_data(mt), MEM_WORDS);
  Ref kinds = W(pocket_data(mt), MEM_KINDS);
  if (!is_pocket_ref(names) || pocket_kind(names) != KIND_NESTED) return;
  for (uint32_t i = 0, n = pocket_count(names); i < n; ++i) {
    if (!(int_at(words, i) & ACC_SHARED) || int_at(kinds, i) != MK_FIELD) continue;
    Ref t = W(pocket_data(names), i);
    if (!is_pocket_ref(t) || pocket_kind(t) != KIND_SIMPLE) continue;
    std::u32string c = pocket_chars(t);
    out.emplace_back(c.begin(), c.end());
  }
}

// An instance whose class was fixed again: every name of the class's own
// tables goes into it, functions as they are, fields with the value the
// class holds, shared fields as aliases of the class's own; names of a
// derived class come over those of its base. With keep_fields, a field the
// instance already has keeps its value. The class tables are read where they lie; the instance
// is made current once for all the names.
void instance_fill(Ref cls_slot, Ref inst_slot, bool keep_fields = false) {
  AliasRaw raw;
  size_t depth = chain_of(ns_of_ref(slot_pocket(cls_slot))).size();
  // Kept from call to call (nothing here runs APL code): the names of one
  // class, each ending in 0, their name classes and places in the table.
  static std::u16string names;
  static std::vector<uint32_t> classes, kept;
  static std::vector<std::u16string> shared;
  si_push_space_frame();
  ns_switch(ns_of_ref(slot_pocket(inst_slot)));
  for (size_t k = depth; k-- > 0;) {
    names.clear();
    classes.clear();
    kept.clear();
    std::vector<std::u32string> fields;
    if (keep_fields) fields = member_names(chain_at(cls_slot, k), MK_FIELD);
    shared_fields(chain_at(cls_slot, k), shared);
    // Read without allocating: the class's nodes stay where they are.
    Ref table = W(chain_at(cls_slot, k), NSW_SYMTAB);
    uint32_t at = 0;
    for (Ref s = symtab_next_in(table, 0); s; s = symtab_next_in(table, s), ++at) {
      uint32_t nc = name_class(s);
      if (nc == 0 || !is_pocket_ref(W(s, 5))) continue;
      std::u16string n = symbol_text(s);
      if (keep_fields && std::find(fields.begin(), fields.end(), std::u32string(n.begin(), n.end())) != fields.end()) {
        Ref sym = symtab_find_in(symtab_current(), n.data(), static_cast<uint32_t>(n.size()), 2, true);
        if (sym && name_class(sym) != 0) continue;
      }
      names += n;
      names += u'\0';
      classes.push_back(std::find(shared.begin(), shared.end(), n) != shared.end() ? SYM_CLASS_ALIAS : nc);
      kept.push_back(at);
    }
    if (kept.empty()) continue;
    LocalRoots vals(1);
    vals.set(0, nested_zeroed(static_cast<uint32_t>(kept.size())));
    table = W(chain_at(cls_slot, k), NSW_SYMTAB);
    at = 0;
    size_t i = 0;
    for (Ref s = symtab_next_in(table, 0); s && i < kept.size(); s = symtab_next_in(table, s), ++at) {
      if (at != kept[i]) continue;
      Ref v = classes[i] == SYM_CLASS_ALIAS ? s : W(s, 5);
      pocket_ref(v);
      W(pocket_data(vals.get(0)), i++) = v;
    }
    const char16_t* n = names.data();
    for (i = 0; i < kept.size(); ++i) {
      uint32_t len = static_cast<uint32_t>(std::char_traits<char16_t>::length(n));
      Ref sym = symtab_lookup(n, len, 2, symbol_create, 0);
      n += len + 1;
      Ref v = W(pocket_data(vals.get(0)), i);
      pocket_ref(v);
      Ref old = W(sym, 5);
      W(sym, 5) = v;
      set_name_class(sym, classes[i]);
      pocket_release(old);
    }
  }
  si_pop_space_frame();
}

// A new instance's table is a copy of its class chain's own tables, made
// without look-ups: the names of every level are merged in table order (a
// derived class's name over its base's), the instance gets one node per name
// appended in that order, and the nodes then take the values the classes
// hold (shared fields as aliases of the class's symbol).
void instance_copy_levels(Ref cls_slot, Ref inst_slot) {
  AliasRaw raw;
  struct Entry {
    std::u16string name;
    uint32_t level, ordinal;
  };
  // Kept from call to call (nothing here runs APL code).
  static std::vector<Entry> entries;
  static std::vector<std::vector<Ref>> sources;
  static std::vector<std::vector<std::u16string>> shared;
  entries.clear();
  size_t depth = 0;
  for (Ref c = ns_of_ref(slot_pocket(cls_slot)); c && depth < NS_MAX_DEPTH; c = class_info_item(c, CI_BASE)) {
    if (shared.size() <= depth) shared.resize(depth + 1);
    shared_fields(c, shared[depth]);
    Ref table = W(c, NSW_SYMTAB);
    uint32_t at = 0;
    for (Ref s = symtab_next_in(table, 0); s; s = symtab_next_in(table, s), ++at)
      if (name_class(s) != 0 && is_pocket_ref(W(s, 5)))
        entries.push_back({symbol_text(s), static_cast<uint32_t>(depth), at});
    ++depth;
  }
  if (depth > 1) {
    // In name order, the most derived level first; its name hides the rest.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    entries.erase(std::unique(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name == b.name; }),
                  entries.end());
  }
  if (entries.empty()) return;
  Ref last = 0;
  for (const Entry& e : entries) {
    Ref inst = ns_of_ref(slot_pocket(inst_slot));
    last = symtab_append(W(inst, NSW_SYMTAB), last, e.name, W(inst, NSW_REF));
  }
  Ref root = W(ns_of_ref(slot_pocket(inst_slot)), NSW_SYMTAB);
  if (entries.size() > 3) symtab_rebalance(root);
  // Nothing allocates from here on: the classes' nodes stay where they are.
  if (sources.size() < depth) sources.resize(depth);
  size_t k = 0;
  for (Ref c = ns_of_ref(slot_pocket(cls_slot)); c && k < depth; c = class_info_item(c, CI_BASE), ++k) {
    sources[k].clear();
    Ref table = W(c, NSW_SYMTAB);
    for (Ref s = symtab_next_in(table, 0); s; s = symtab_next_in(table, s)) sources[k].push_back(s);
  }
  size_t i = 0;
  for (Ref n = symtab_next_in(root, 0); n && i < entries.size(); n = symtab_next_in(root, n), ++i) {
    const Entry& e = entries[i];
    Ref s = sources[e.level][e.ordinal];
    const std::vector<std::u16string>& sh = shared[e.level];
    bool alias = !sh.empty() && std::find(sh.begin(), sh.end(), e.name) != sh.end();
    Ref v = alias ? s : W(s, 5);
    pocket_ref(v);
    W(n, 5) = v;
    set_name_class(n, alias ? SYM_CLASS_ALIAS : name_class(s));
  }
}

// The constructors of a class: name, right-argument names (-1 one name, 0
// none) and :Base text.
struct Ctor {
  std::u32string name;
  int k;
  std::u32string base;
};
std::vector<Ctor> ctors_of(Ref cls) {
  // Only the constructors' entries of the member table are read out.
  std::vector<Ctor> out;
  Ref mt = class_info_item(cls, CI_MEMBERS);
  if (!is_nested_of(mt, MEM_ITEMS)) return out;
  Ref names = W(pocket_data(mt), MEM_NAMES), words = W(pocket_data(mt), MEM_WORDS);
  Ref texts = W(pocket_data(mt), MEM_TEXTS);
  if (!is_pocket_ref(words) || pocket_kind(words) != KIND_SIMPLE) return out;
  uint32_t n = pocket_count(words);
  if (!is_nested_of(names, n) || !is_nested_of(texts, n)) return out;
  auto chars = [](Ref p) {
    return is_pocket_ref(p) && pocket_kind(p) == KIND_SIMPLE && pocket_count(p) ? pocket_chars(p) : std::u32string();
  };
  for (uint32_t i = 0; i < n; ++i) {
    if (!(static_cast<uint32_t>(int_at(words, i)) & ROLE_CONSTRUCTOR)) continue;
    std::u32string name = chars(W(pocket_data(names), i)), text = chars(W(pocket_data(texts), i));
    size_t sep = text.rfind(U'\x01');
    Ctor c{name, 0, sep == std::u32string::npos ? text : text.substr(0, sep)};
    if (sep != std::u32string::npos) c.k = std::stoi(std::string(text.begin() + static_cast<long>(sep) + 1, text.end())) - 1;
    out.push_back(std::move(c));
  }
  return out;
}

// Constructions in progress are records on the SI (REC_CONSTRUCT) under the
// constructor each runs: the engine calls the constructor in the instance's
// space and hands its end back to the record through the dispatcher's
// continuation (construct_resume), so a chain of constructors, however
// deep, never nests on the machine stack, and an interrupt or an error in
// one finds the SI as any call leaves it (an instance whose construction is
// cut away stays marked as one never destroyed). The record ⎕NEW pushes
// gives the instance as its value; the one :Implements Constructor pushes
// runs the base class's constructor, after its :Base expression (run by ⍎
// where the constructor was fixed), and gives nothing.
enum : uint32_t {
  CR_INST = 5,  // the instance
  CR_ARG,       // the constructor's argument (0: none)
  CR_BASE,      // the :Base text of the constructor running (0: none)
  CR_TARGET,    // ⎕WC's: (space, name) the instance is bound to (0: none)
  CR_INDEX,     // its class's place in the instance's chain
  CR_STATE,     // CS_* bits
};
constexpr uint32_t CR_WORDS = 6, CR_SLOTS = 4;
enum : uint32_t {
  CS_NEW = 1,        // ⎕NEW's own record: the instance is its value
  CS_BASE_TEXT = 2,  // the :Base expression runs; its value is the argument
  CS_BASE_DONE = 4,  // the constructor running has run its base's
};

void gui_base_complete(Ref rec, bool with_arg);

// The construction on top of the SI is over: popped, and for ⎕NEW's the
// instance, made, in the result slot (0); for a base class's, the
// constructor that ran :Implements Constructor reads on after it (ACT_READ,
// as after any control keyword).
int construct_done() {
  slot_release(sys_slot(SLOT_RESULT));  // a constructor's value is not the instance's
  Ref rec = si_top();
  const bool is_new = W(rec, CR_STATE) & CS_NEW;
  // Constructors that never ran their base's still make the object.
  if (is_new) {
    gui_base_complete(rec, false);
    rec = si_top();
  }
  LocalRoots r(1);
  if (is_new) {
    const Ref inst = W(rec, CR_INST);
    r.hold(0, inst);
    if (Ref ns = ns_of_ref(inst)) W(ns, NSW_FLAGS) &= ~NS_DESTRUCT_QUEUED;
  }
  LocalRoots t(1);
  if (is_new) {
    Ref target = W(rec, CR_TARGET);
    t.hold(0, target);
  }
  frame_pop();
  if (Ref target = t.get(0); is_pocket_ref(target)) {
    // ⎕WC's: the name is bound to the instance; the result is its path.
    std::u32string name = pocket_chars(W(pocket_data(target), 1));  // allocates nothing
    std::u16string n16(name.begin(), name.end());
    Ref ns = ns_of_ref(W(pocket_data(target), 0));
    if (!ns) TV_SIGNAL(EN_VALUE, 0, "oo", 122);
    std::u32string path = ns_path(ns) + U"." + name;
    ns_assign_in(ns, n16.data(), static_cast<uint32_t>(n16.size()), r.get(0));
    slot_set(sys_slot(SLOT_RESULT), chars_pocket(path));
    // Shy: as ⎕WC's own value when no constructor ran, else as the value
    // the construction record gives back.
    if (g_new_target_slot) pflag_set(FLAG_SHY, true);
    else g_eng.result_shy = true;
    return 0;
  }
  if (!is_new) {
    // The constructor called is done with, as a call's return leaves it.
    const uint32_t called = curfn();
    curfn() = 0;
    pocket_release(called);
    pflag_set(FLAG_TARGET, false);
    pflag_set(FLAG_STMT_START, true);
    return ACT_READ;
  }
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
  return 0;
}

// The construction record on top calls the constructor that takes its
// argument, of its class or, where that class has none and no argument is
// given, the nearest base class that has: the action code that calls it,
// or 0 when the record is done.
// The object type a class or one of its bases is based on (empty: none).
std::u32string gui_type_of_chain(Ref cls) {
  for (uint32_t hops = 0; cls && hops < 4096; ++hops, cls = class_info_item(cls, CI_BASE))
    if (Ref t = class_info_item(cls, CI_GUI_TYPE); is_pocket_ref(t)) return pocket_chars(t);
  return U"";
}

// Past the last class of the chain: an instance of a class based on an
// object type becomes an object of it, the argument its properties.
void gui_base_complete(Ref rec, bool with_arg) {
  Ref inst = ns_of_ref(W(rec, CR_INST));
  if (!inst || W(inst, 9) || !g_gui_base_make) return;
  std::u32string type = gui_type_of_chain(class_info_item(inst, CI_CLASS));
  if (type.empty()) return;
  LocalRoots r(2);
  r.hold(0, inst);
  if (Ref a = W(rec, CR_ARG); with_arg && is_pocket_ref(a)) {
    r.hold(1, a);
  }
  g_gui_base_make(r.slot(0), type, r.slot(1));
}

int construct_step() {
  Ref rec = si_top();
  Ref inst = ns_of_ref(W(rec, CR_INST));
  if (!inst) TV_SIGNAL(EN_VALUE, 0, "oo", 100);
  uint32_t index = W(rec, CR_INDEX);
  Ref cls = class_info_item(inst, CI_CLASS);
  for (uint32_t i = 0; i < index && cls; ++i) cls = class_info_item(cls, CI_BASE);
  Ref arg = W(rec, CR_ARG);
  const bool has = is_pocket_ref(arg);
  for (; cls; cls = class_info_item(cls, CI_BASE), ++index) {
    std::vector<Ctor> list = ctors_of(cls);
    uint32_t n = 0;
    bool vector = false;
    if (has) {
      n = ns_of_ref(arg) && pocket_kind(arg) != KIND_NESTED ? 1 : pocket_count(arg);
      vector = pocket_kind(arg) == KIND_SPECIAL || pocket_rank(arg) == 1 || tw_kind(type_word(arg)) == KIND_RECORD;
      if (ns_of_ref(arg)) vector = false;
    }
    const Ctor* pick = nullptr;
    const Ctor* single = nullptr;
    for (const Ctor& c : list) {
      if (c.k == -1) {
        if (has) single = &c;
        continue;
      }
      if (c.k == 0 && !has) {
        pick = &c;
        break;
      }
      if (c.k > 0 && has && vector && n == static_cast<uint32_t>(c.k)) {
        pick = &c;
        break;
      }
    }
    if (!pick) pick = single;
    if (!pick) {
      // A class without constructors passes an argument on to the object
      // type its chain is based on.
      if (list.empty() && (!has || !gui_type_of_chain(cls).empty())) continue;
      TV_SIGNAL(EN_LENGTH, 0, "oo", 101);
    }
    LocalRoots r(2);
    Ref fn = value_in(cls, pick->name);
    if (!fn) TV_SIGNAL(EN_VALUE, 0, "oo", 102);
    r.hold(0, fn);
    if (!pick->base.empty()) r.set(1, chars_pocket(pick->base));
    rec = si_top();
    W(rec, CR_INDEX) = index;
    release_word(rec + 4 * CR_BASE);
    W(rec, CR_BASE) = r.take(1);
    // The argument is the constructor's right argument; it runs in the
    // instance as ns.f runs there.
    if (has) {
      arg = W(rec, CR_ARG);
      pocket_ref(arg);
      slot_set(sys_slot(SLOT_RIGHT), arg);
    } else {
      slot_release(sys_slot(SLOT_RIGHT));
    }
    slot_release(sys_slot(SLOT_LEFT));
    r.set(1, fnq_wrap(r.get(0), ns_of_ref(W(si_top(), CR_INST))));
    if (int rc = op_apply_code(r.get(1))) return rc;
    return construct_done();  // it ran at once
  }
  gui_base_complete(si_top(), true);
  return construct_done();
}

// The construction record on top continues: the :Base expression or the
// constructor it called has returned.
int construct_resume() {
  const Ref rec = si_top();
  if (!(W(rec, CR_STATE) & CS_BASE_TEXT)) return construct_done();
  // The expression's value (if any) is the argument of the base's constructor.
  W(rec, CR_STATE) &= ~CS_BASE_TEXT;
  const Ref res = sys_slot(SLOT_RESULT);
  release_word(rec + 4 * CR_ARG);
  W(rec, CR_ARG) = slot_pocket(res);
  slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
  return construct_step();
}

// :Implements Constructor while a constructor runs: the base class's
// constructor, with the :Base expression's value, in a record of its own.
int member_keyword(uint32_t k) {
  if (k != 44) return 0;
  // The construction whose constructor runs is the nearest one on the SI.
  Ref rec = 0;
  // (a prototype's constructor runs in a nested run over its record)
  for (Ref f = si_top(); is_pocket_ref(f); f = W(f, 3))
    if (frame_class(f) == SI_RECORD && frame_code(f) == REC_CONSTRUCT) {
      rec = f;
      break;
    }
  if (!rec) return 0;
  Ref inst = ns_of_ref(W(rec, CR_INST));
  if ((W(rec, CR_STATE) & CS_BASE_DONE) || !inst || inst != ns_current()) return 0;
  W(rec, CR_STATE) |= CS_BASE_DONE;
  const uint32_t index = W(rec, CR_INDEX);
  Ref own = class_info_item(inst, CI_CLASS);
  for (uint32_t i = 0; i < index && own; ++i) own = class_info_item(own, CI_BASE);
  // A class based on an object type has the type as its base.
  if (!own || (!class_info_item(own, CI_BASE) && !class_info_item(own, CI_GUI_TYPE))) return 0;
  LocalRoots r(3);
  Ref text = W(rec, CR_BASE);
  const bool base_text = is_pocket_ref(text) && pocket_chars(text).find_first_not_of(U" \t") != std::u32string::npos;
  r.hold(0, inst);
  if (base_text) {
    r.hold(1, text);
    r.hold(2, own);
  }
  Ref nr = frame_push_record(REC_CONSTRUCT, CR_WORDS, CR_SLOTS);
  W(nr, CR_INST) = r.take(0);
  W(nr, CR_INDEX) = index + 1;
  if (!base_text) return construct_step();
  W(nr, CR_STATE) = CS_BASE_TEXT;
  // Read where the constructor was fixed: its local names live there.
  slot_release(sys_slot(SLOT_LEFT));
  slot_set(sys_slot(SLOT_RIGHT), r.take(1));
  LocalRoots q(1);
  constexpr uint32_t kExecute = 47;  // ⍎
  q.set(0, fnq_wrap(kExecute, r.get(2)));
  if (int rc = op_apply_code(q.get(0))) return rc;
  return construct_resume();
}

Ref instance_make(Ref cls_slot);

// ⎕NEW class, ⎕NEW (class argument).
int quadnew() {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  LocalRoots r(3);
  if (!is_pocket_ref(v)) TV_SIGNAL(EN_DOMAIN, 0, "oo", 110);
  Ref cls = ns_of_ref(v);
  if (!cls && g_new_gui_object) {
    // A GUI object type given by name, alone or first.
    Ref first = pocket_kind(v) == KIND_NESTED && pocket_count(v) ? W(pocket_data(v), 0) : v;
    if (is_pocket_ref(first) && pocket_kind(first) == KIND_SIMPLE && kElementTypes[pocket_etype(first)].char_class)
      return variant_derived() ? (TV_SIGNAL(EN_NONCE, 0, "oo", 121), 0) : g_new_gui_object();
  }
  if (cls) {
    r.hold(0, cls);
  } else {
    if (pocket_kind(v) != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "oo", 111);
    if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "oo", 112);
    uint32_t n = pocket_count(v);
    if (n == 0 || n > 2) TV_SIGNAL(EN_LENGTH, 0, "oo", 113);
    cls = ns_of_ref(W(pocket_data(v), 0));
    if (!cls) TV_SIGNAL(EN_DOMAIN, 0, "oo", 114);
    r.hold(0, cls);
    if (n == 2) {
      Ref a = W(pocket_data(v), 1);
      r.hold(2, a);
    }
  }
  if (g_new_net_object && g_new_net_object(r.slot(0), r.slot(2))) return 0;
  // Options (⍠) choose the constructor of a .NET type only.
  if (variant_derived()) TV_SIGNAL(EN_NONCE, 0, "oo", 120);
  if (Ref target = g_new_target_slot ? slot_pocket(g_new_target_slot) : 0) {
    // ⎕WC's instance lives in the space its name is in.
    struct Back {
      LocalRoots sp{1};
      Back() {
        Ref cur = ns_current();
        sp.hold(0, cur);
      }
      ~Back() { ns_switch(sp.get(0)); }
    } back;
    ns_switch(ns_of_ref(W(pocket_data(target), 0)));
    r.set(1, instance_make(r.slot(0)));
  } else {
    r.set(1, instance_make(r.slot(0)));
  }
  // The constructors run from a record on the SI; the instance is its value.
  Ref rec = frame_push_record(REC_CONSTRUCT, CR_WORDS, CR_SLOTS);
  W(rec, CR_INST) = r.take(1);
  W(rec, CR_ARG) = r.take(2);
  W(rec, CR_STATE) = CS_NEW;
  if (g_new_target_slot) {
    Ref target = slot_pocket(g_new_target_slot);
    pocket_ref(target);
    W(rec, CR_TARGET) = target;
  }
  return construct_step();
}

// The prototype of an instance: a new one of its class, made without an
// argument.
Ref instance_prototype(Ref ns) {
  if (!(ns_flags(ns) & NS_INSTANCE)) return 0;
  Ref cls = class_info_item(ns, CI_CLASS);
  if (!is_pocket_ref(cls)) return 0;
  // Wanted at once by native code: the niladic constructor runs in a nested
  // run, over a construction record that its :Implements Constructor finds.
  LocalRoots r(4);
  r.hold(1, cls);
  r.set(0, instance_make(r.slot(1)));
  cls = slot_pocket(r.slot(1));
  uint32_t index = 0;
  Ref fn = 0;
  for (; cls && !fn; cls = fn ? cls : class_info_item(cls, CI_BASE), index += fn ? 0 : 1) {
    std::vector<Ctor> list = ctors_of(cls);
    for (const Ctor& c : list)
      if (c.k == 0) fn = value_in(cls, c.name);
    if (!fn && !list.empty()) TV_SIGNAL(EN_LENGTH, 0, "oo", 101);
  }
  if (fn) {
    r.hold(2, fn);
    Ref rec = frame_push_record(REC_CONSTRUCT, CR_WORDS, CR_SLOTS);
    pocket_ref(r.get(0));
    W(rec, CR_INST) = r.get(0);
    W(rec, CR_INDEX) = index;
    int en = run_in(r.slot(0), r.slot(2), 0, r.slot(3));  // moves blocks
    if (frame_class(si_top()) == SI_RECORD && frame_code(si_top()) == REC_CONSTRUCT) frame_pop();
    if (en == RUN_LEAVE) run_pass_leave();
    if (en) TV_SIGNAL(en, 0, "oo", 103);
  }
  W(r.get(0), NSW_FLAGS) &= ~NS_DESTRUCT_QUEUED;
  return r.take(0);
}

// A new instance of the class in cls_slot, not yet constructed (marked as
// one never destroyed until its construction ends). A new reference.
Ref instance_make(Ref cls_slot) {
  Ref cls = slot_pocket(cls_slot);
  if (!(ns_flags(cls) & NS_CLASS)) TV_SIGNAL(EN_DOMAIN, 0, "oo", 115);
  if (ns_flags(cls) & NS_FIX_FAILED) TV_SIGNAL(EN_DOMAIN, 0, "oo", 116);
  LocalRoots r(1);
  r.set(0, ns_create(0));
  Ref inst = r.get(0);
  cls = slot_pocket(cls_slot);
  // Until it is made, the instance is marked as one never destroyed: should
  // anything on the way fail (the workspace fill, a constructor), it goes
  // without its destructor running.
  W(inst, NSW_FLAGS) |= NS_INSTANCE | NS_DESTRUCT_QUEUED | (ns_flags(cls) & NS_HAS_DESTRUCTOR);
  pocket_ref(cls);
  class_info_set(inst, CI_CLASS, cls);
  instance_copy_levels(cls_slot, r.slot(0));
  return r.take(0);
}

}  // namespace

// ⎕WC with a class: ⎕NEW of the right argument, the new instance bound to
// the name in target_slot's (space, name) pair.
int new_bound_instance(Ref target_slot) {
  g_new_target_slot = target_slot;
  struct Clear {
    ~Clear() { g_new_target_slot = 0; }
  } clear;
  return quadnew();
}


Ref instance_new_unconstructed(Ref cls_slot) {
  Ref inst = instance_make(cls_slot);
  W(inst, NSW_FLAGS) &= ~NS_DESTRUCT_QUEUED;
  return inst;
}

Ref cast_view_new(Ref inst, Ref cls) {
  LocalRoots h(3);
  h.hold(0, inst);
  h.hold(1, cls);
  h.set(2, ns_create(0));
  W(h.get(2), NSW_FLAGS) |= NS_CAST_VIEW;
  class_info_set(h.get(2), CI_CLASS, h.take(1));
  class_info_set(h.get(2), CI_VIEWED, h.take(0));
  return h.take(2);
}

namespace {

// ⎕CLASS: the chain of classes of an instance or class, each with the
// interfaces it implements.
int quadclass() {
  if (g_class_net && g_class_net(false)) return 0;
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  Ref ns = ns_of_ref(v);
  if (!ns) TV_SIGNAL(EN_DOMAIN, 0, "oo", 120);
  Ref cls = class_of_space(ns);
  if (!cls) TV_SIGNAL(EN_DOMAIN, 0, "oo", 121);
  LocalRoots r(2);
  r.hold(1, cls);
  size_t depth = chain_of(cls).size();
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(depth)));
  for (size_t k = 0; k < depth; ++k) W(pocket_data(r.get(0)), k) = 0;
  for (size_t k = 0; k < depth; ++k) {
    Ref c = chain_at(r.slot(1), k);
    Ref in = class_info_item(c, CI_INTERFACES);
    uint32_t ni = in ? pocket_count(in) : 0;
    Ref item = pocket_alloc(ET_NESTED, 1, 1 + ni);
    c = chain_at(r.slot(1), k);
    in = class_info_item(c, CI_INTERFACES);
    pocket_ref(c);
    W(pocket_data(item), 0) = c;
    for (uint32_t i = 0; i < ni; ++i) {
      Ref x = W(pocket_data(in), i);
      pocket_ref(x);
      W(pocket_data(item), 1 + i) = x;
    }
    W(pocket_data(r.get(0)), k) = item;
  }
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
  return 0;
}

// L ⎕CLASS R: the instance R (or the instance a cast view R views) seen as
// an instance of L, a class of its chain or an interface one implements;
// its own class gives the instance itself.
int quadclass_cast() {
  if (g_class_net && g_class_net(true)) return 0;
  Ref l = ns_of_ref(slot_pocket(sys_slot(SLOT_LEFT)));
  Ref r = ns_of_ref(slot_pocket(sys_slot(SLOT_RIGHT)));
  if (!l || !r || !(ns_flags(l) & (NS_CLASS | NS_INTERFACE))) TV_SIGNAL(EN_DOMAIN, 0, "oo", 140);
  Ref inst = (ns_flags(r) & NS_CAST_VIEW) ? class_info_item(r, CI_VIEWED) : r;
  if (!inst || !(ns_flags(inst) & NS_INSTANCE)) TV_SIGNAL(EN_DOMAIN, 0, "oo", 141);
  Ref own = class_info_item(inst, CI_CLASS);
  bool fits = false;
  for (Ref c : chain_of(own)) {
    fits |= c == l;
    if (Ref in = class_info_item(c, CI_INTERFACES))
      for (uint32_t i = 0; i < pocket_count(in); ++i) fits |= ns_of_ref(W(pocket_data(in), i)) == l;
  }
  if (!fits) TV_SIGNAL(EN_DOMAIN, 0, "oo", 142);
  if (l == own) {
    pocket_ref(inst);
    slot_set(sys_slot(SLOT_RESULT), inst);
    return 0;
  }
  slot_set(sys_slot(SLOT_RESULT), cast_view_new(inst, l));
  return 0;
}

struct InstanceSearch {
  Ref cls;
  std::vector<Ref> found;
};

Ref instance_visit(Ref block, void* arg) {
  auto* s = static_cast<InstanceSearch*>(arg);
  if (type_word(block) != NS_TYPE_WORD) return 0;
  uint32_t f = ns_flags(block);
  if (!(f & NS_INSTANCE) || (f & NS_DESTRUCT_QUEUED) || W(block, 1) == 0) return 0;
  for (Ref c = class_info_item(block, CI_CLASS); c; c = class_info_item(c, CI_BASE))
    if (c == s->cls) {
      s->found.push_back(block);
      break;
    }
  return 0;
}

// ⎕INSTANCES class: its live instances and those of classes derived from it.
int quadinstances() {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  Ref cls = ns_of_ref(v);
  if (!cls || !(ns_flags(cls) & (NS_CLASS | NS_INTERFACE))) TV_SIGNAL(EN_DOMAIN, 0, "oo", 130);
  InstanceSearch s{cls, {}};
  blocks_each_used(instance_visit, &s);
  uint32_t n = static_cast<uint32_t>(s.found.size());
  Ref z = pocket_alloc(ET_NESTED, 1, n);
  // The blocks have moved: search again.
  s.cls = ns_of_ref(slot_pocket(sys_slot(SLOT_RIGHT)));
  s.found.clear();
  blocks_each_used(instance_visit, &s);
  for (size_t i = 0; i < n; ++i) {
    pocket_ref(s.found[i]);
    W(pocket_data(z), i) = s.found[i];
  }
  if (s.found.empty()) {
    pocket_release(z);
    z = sysw(SW_EMPTY_NUM);
    pocket_ref(z);
  }
  slot_set(sys_slot(SLOT_RESULT), z);
  return 0;
}

// ---------------------------------------------------------------- destructors

bool g_draining = false;

// A namespace about to be freed: an instance whose chain has a destructor
// waits on the pending list instead.
bool keep_for_destructor(Ref ns) {
  uint32_t f = ns_flags(ns);
  if (!(f & NS_HAS_DESTRUCTOR) || (f & (NS_DESTRUCT_QUEUED | NS_CLASS)) || !(f & NS_INSTANCE)) return false;
  W(ns, NSW_FLAGS) |= NS_DESTRUCT_QUEUED;
  ++W(ns, 1);
  W(ns, NSW_QUEUE_LINK) = sysw(SW_DESTRUCT_Q);
  sysw(SW_DESTRUCT_Q) = ns;
  return true;
}

// The collector found ns unreachable: an instance waiting for its
// destructor stays (its count carries the collector's mark bit).
bool keep_unreachable(Ref b) { return type_word(b) == NS_TYPE_WORD && keep_for_destructor(b); }

Ref queue_live(Ref b, void*) {
  if (type_word(b) == NS_TYPE_WORD && W(b, 1) != 0) keep_for_destructor(b);
  return 0;
}

void destructors_run();

// Before the workspace is cleared: the destructors of every live instance
// (none to look for when no namespace can hold a destructor).
void destructors_run_all() {
  if (g_ws_ns_flags & NS_HAS_DESTRUCTOR) blocks_each_used(queue_live, nullptr);
  destructors_run();
}

// Runs the destructors of every instance on the pending list, each most
// derived first, in its instance.
void destructors_run() {
  if (g_draining) return;
  g_draining = true;
  struct Reset {
    ~Reset() { g_draining = false; }
  } reset;
  while (sysw(SW_DESTRUCT_Q)) {
    LocalRoots r(3);
    Ref ns = sysw(SW_DESTRUCT_Q);
    sysw(SW_DESTRUCT_Q) = W(ns, NSW_QUEUE_LINK);
    W(ns, NSW_QUEUE_LINK) = 0;
    r.set(0, ns);  // the list's reference
    Ref cls = class_info_item(ns, CI_CLASS);
    r.hold(1, cls);
    size_t depth = chain_of(cls).size();
    for (size_t k = 0; k < depth; ++k) {
      Ref c = chain_at(r.slot(1), k);
      std::u32string name;
      for (const MemberInfo& m : members_of(c))
        if (m.word & ROLE_DESTRUCTOR) name = m.name;
      if (name.empty()) continue;
      Ref fn = value_in(c, name);
      if (!fn) continue;
      r.hold(2, fn);
      LocalRoots out(1);
      int en = run_in(r.slot(0), r.slot(2), 0, out.slot(0));
      if (en == RUN_LEAVE) run_pass_leave();
    }
  }
}

// ref.name from outside a class or instance finds only public members.
// A symbol's name as code units: copied into buf when it is short (no
// allocation on a member access), else into *spill.
constexpr size_t kShortName = 64;
std::u16string_view name_units(Ref sym, char16_t (&buf)[kShortName], std::u16string* spill) {
  const Ref a = symbol_name_address(sym);
  size_t n = 0;
  if (type_word(sym) & SYM_UTF16) {
    for (const char16_t* s = at<char16_t>(a); s[n]; ++n) {
      if (n == kShortName) return *spill = symbol_text(sym);
      buf[n] = s[n];
    }
  } else {
    for (const uint8_t* s = at<uint8_t>(a); s[n]; ++n) {
      if (n == kShortName) return *spill = symbol_text(sym);
      buf[n] = s[n];
    }
  }
  return {buf, n};
}

bool member_hidden(Ref ns, Ref sym) {
  if (!(ns_flags(ns) & (NS_CLASS | NS_INSTANCE | NS_INTERFACE))) return false;
  Ref cur = ns_current();
  if (cur == ns) return false;
  Ref cls = class_of_space(ns);
  uint32_t word = 0;
  char16_t buf[kShortName];
  std::u16string spill;
  if (!member_word(cls, name_units(sym, buf, &spill), &word)) {
    // Names the script's statements made, and nested classes.
    Ref v = W(sym, 5);
    Ref inner = ns_of_ref(v);
    return !(inner && (ns_flags(inner) & (NS_CLASS | NS_INTERFACE)) && !(ns_flags(inner) & NS_PRIVATE_NESTED));
  }
  if (!(word & ACC_PUBLIC)) return true;
  // A property's accessors are reached through the property only.
  if (word & (ROLE_PROPERTY_GET | ROLE_PROPERTY_SET | ROLE_PROPERTY_SHAPE)) return true;
  // Through a class only shared members.
  if ((ns_flags(ns) & NS_CLASS) && !(word & ACC_SHARED) && !(word & 0x12001A) && name_class(sym) != 3) return false;
  return (word & (ROLE_CONSTRUCTOR | ROLE_DESTRUCTOR)) != 0;
}

std::u32string unnamed_name(Ref ns) {
  if (ns_flags(ns) & (NS_INSTANCE | NS_CAST_VIEW)) {
    Ref cls = class_info_item(ns, CI_CLASS);
    if (cls) return U"[" + ns_display_name(cls) + U"]";
  }
  return U"[Namespace]";
}

}  // namespace

std::vector<std::u32string> member_names(Ref cls, uint32_t kind) {
  std::vector<std::u32string> out;
  for (const MemberInfo& m : members_of(cls))
    if (m.kind == kind) out.push_back(m.name);
  return out;
}

void members_publish(Ref) {}

namespace {

struct ClassSearch {
  Ref cls;
  std::vector<Ref> found;
};

Ref of_class_visit(Ref block, void* arg) {
  auto* s = static_cast<ClassSearch*>(arg);
  if (type_word(block) == NS_TYPE_WORD && (ns_flags(block) & NS_INSTANCE) && W(block, 1) != 0 &&
      class_info_item(block, CI_CLASS) == s->cls)
    s->found.push_back(block);
  return 0;
}

// Member names of every class of a chain, of one kind.
std::vector<std::u32string> chain_member_names(Ref cls, uint32_t kind) {
  std::vector<std::u32string> out;
  for (Ref c : chain_of(cls))
    for (std::u32string& n : member_names(c, kind)) out.push_back(std::move(n));
  return out;
}

}  // namespace

void class_replace(Ref old_cls, Ref new_cls) {
  LocalRoots r(4);  // 0 the old class, 1 the new, 2 the instances, 3 one instance
  r.hold(0, old_cls);
  r.hold(1, new_cls);
  // A method suspended in the old class goes on in the new class's text.
  for (const std::u32string& name : member_names(r.get(0), MK_FUNCTION)) {
    Ref was = value_in(r.get(0), name), now = value_in(r.get(1), name);
    if (was && now) si_redefine(was, now);
  }
  ClassSearch s{r.get(0), {}};
  blocks_each_used(of_class_visit, &s);
  uint32_t n = static_cast<uint32_t>(s.found.size());
  if (!n) return;
  r.set(2, nested_zeroed(n));
  s.cls = r.get(0);
  s.found.clear();
  blocks_each_used(of_class_visit, &s);
  for (uint32_t i = 0; i < n && i < s.found.size(); ++i) {
    pocket_ref(s.found[i]);
    W(pocket_data(r.get(2)), i) = s.found[i];
  }
  // Names the old class had that the new one has not go from the instances.
  std::vector<std::u32string> gone;
  for (uint32_t kind : {MK_FUNCTION, MK_FIELD, MK_PROPERTY}) {
    std::vector<std::u32string> now = chain_member_names(r.get(1), kind);
    for (std::u32string& m : chain_member_names(r.get(0), kind))
      if (std::find(now.begin(), now.end(), m) == now.end()) gone.push_back(std::move(m));
  }
  for (uint32_t i = 0; i < n; ++i) {
    Ref inst = W(pocket_data(r.get(2)), i);
    if (!inst) continue;
    r.hold(3, inst);
    {
      // Shared fields are the new class's: their aliases are made again.
      Ref table = W(r.get(3), NSW_SYMTAB);
      for (Ref s = symtab_next_in(table, 0); s; s = symtab_next_in(table, s)) {
        if (name_class(s) != SYM_CLASS_ALIAS) continue;
        Ref v = W(s, 5);
        W(s, 5) = 0;
        set_name_class(s, 0);
        pocket_release(v);
      }
    }
    for (const std::u32string& g : gone) {
      Ref sym = ns_symbol(r.get(3), utf16_of(g), false);
      if (!sym || name_class(sym) == 0) continue;
      Ref v = W(sym, 5);
      W(sym, 5) = 0;
      set_name_class(sym, 0);
      pocket_release(v);
    }
    pocket_ref(r.get(1));
    class_info_set(r.get(3), CI_CLASS, r.get(1));
    W(r.get(3), NSW_FLAGS) = (ns_flags(r.get(3)) & ~NS_HAS_DESTRUCTOR) | (ns_flags(r.get(1)) & NS_HAS_DESTRUCTOR);
    instance_fill(r.slot(1), r.slot(3), true);
  }
}

namespace {
void (*g_before_clear_next)() = nullptr;
void before_clear() {
  destructors_run_all();
  if (g_before_clear_next) g_before_clear_next();
}
}  // namespace

[[gnu::cold]] void new_install() {
  sysfn_install(u"NEW", quadnew, nullptr);
  sysfn_install(u"CLASS", quadclass, quadclass_cast);
  sysfn_install(u"INSTANCES", quadinstances, nullptr);
  g_ns_keep_hook = keep_for_destructor;
  g_symbol_resolve_alias = alias_target;
  g_gc_keep = keep_unreachable;
  // Before a clear: the destructors, then whatever else was installed first.
  if (g_ws_before_clear != before_clear) {
    g_before_clear_next = g_ws_before_clear;
    g_ws_before_clear = before_clear;
  }
  g_ns_pending_run = destructors_run;
  g_ns_member_hidden = member_hidden;
  g_ns_unnamed_name = unnamed_name;
  g_ctrl_member_keyword = member_keyword;
  g_instance_prototype = instance_prototype;
  g_record_resume = [](uint32_t) { return construct_resume(); };
}

[[gnu::cold]] void oo_install() {
  static bool done = false;
  if (done) return;
  done = true;
  fix_install();
  new_install();
  prop_install();
  member_install();
}

}  // namespace tv
