// Dotted name chains and namespace-qualified function values.
#include "engine/chain.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/localise.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "struct/assign.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "sysfn/quadnames.h"
#include "sysfn/sysvars.h"
#include "ws/special.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

int (*g_chain_special_read)(Ref ns, Ref sym, uint32_t* out) = nullptr;
int (*g_chain_member)(Ref ns, Ref node, bool target, uint32_t* out) = nullptr;
bool (*g_chain_step)(Ref ns, Ref node, uint32_t* out) = nullptr;
Ref (*g_chain_base)(Ref node) = nullptr;

namespace {

// A path from the root to a name in the deepest space: #, 256 levels, the name.
constexpr uint32_t MAX_LINKS = NS_MAX_DEPTH + 2;

inline uint8_t byte_at(Ref p) { return *at<uint8_t>(p); }

// Bytes of the token whose last byte is at p.
uint32_t token_size(Ref p) {
  uint8_t b = byte_at(p);
  if (b >= 112) return 1;
  switch (b) {
    case 95: return byte_at(p - 3) == 112 ? 4 : 5;
    case 61: case 62: case 63: case 69: case 76: case 86: case 87: case 94: return 2;
    case 13: case 26: case 27: case 28: case 29: case 81: case 102: return 3;
    case 25: case 101: return 2u + byte_at(p - 1);
    default: return 1;
  }
}

// A link: offsets of its first and last byte from the token line.
struct Link {
  uint32_t first, last;
};

// The links of the chain that lies from offset `start` to `last` of the line.
std::vector<Link> chain_links(Ref line, uint32_t start, uint32_t last) {
  std::vector<Link> links;
  links.reserve(4);  // most chains have a few links: one allocation
  uint32_t end = last;
  int level = 0;
  for (uint32_t p = last; p >= start;) {
    uint8_t b = byte_at(line + p);
    if (b == 28 && level == 0 && p >= start + 3) {
      links.push_back({p + 1, end});
      if (links.size() >= MAX_LINKS) TV_SIGNAL(EN_LIMIT, 0, "engine", 110);
      end = p - 3;
      p -= 3;
      continue;
    }
    if (b == 97) ++level;
    if (b == 96) --level;
    uint32_t n = token_size(line + p);
    if (n > p) break;
    p -= n;
  }
  links.push_back({start, end});
  std::reverse(links.begin(), links.end());
  return links;
}

// The name a link token names (its symbol in the line's list), or 0.
Ref link_symbol(Ref line, const Link& l) {
  uint8_t b = byte_at(line + l.last);
  uint32_t index;
  if (b >= 112 && l.first == l.last) {
    index = b - 112u;
  } else if (b == 95 && l.last - l.first == 3 && byte_at(line + l.last - 3) == 112) {
    index = static_cast<uint32_t>(byte_at(line + l.last - 2)) << 8 | byte_at(line + l.last - 1);
  } else {
    return 0;
  }
  Ref list = line_symbols();
  if (!is_pocket_ref(list) || index >= tw_list_count(type_word(list))) TV_SIGNAL(EN_SYNTAX, 0, "engine", 111);
  Ref node = W(list, 3 + index);
  if (tw_kind(type_word(node)) != KIND_SYMBOL) TV_SIGNAL(EN_SYNTAX, 0, "engine", 112);
  return node;
}


// The symbol of a name read in namespace ns (aliases followed).
Ref name_in(Ref ns, Ref node, bool create) {
  // The line's node serves when it belongs to ns's own table.
  // A name localised by a running function (a method of an instance runs
  // with its class's table) is the node itself, as a plain name reads it.
  Ref sym = node;
  bool local = ns == ns_current() && (type_word(node) & SYM_LOCALISED);
  if (!local && (ns != ns_current() || W(node, 6) != W(ns, NSW_REF))) sym = ns_symbol_by_node(ns, node, create);
  for (int hops = 0; sym && symbol_class(sym) == SYM_CLASS_ALIAS && hops < 256; ++hops) {
    sym = W(sym, 5);
    if (is_pocket_ref(sym) && tw_kind(type_word(sym)) != KIND_SYMBOL) sym = W(sym, 6);
  }
  return sym;
}

bool is_ns_array(Ref v) {
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED) return false;
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i < n; ++i)
    if (!ns_of_ref(W(pocket_data(v), i))) return false;
  return n > 0;
}

// An array of namespaces whose items may themselves be arrays of namespaces
// ((refs).s with each s holding several): the rest of the chain runs in each
// item in turn.
bool is_ns_spread(Ref v) {
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED) return false;
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i < n; ++i) {
    Ref item = W(pocket_data(v), i);
    if (!ns_of_ref(item) && !is_ns_array(item)) return false;
  }
  return n > 0;
}

// The namespace (or array of namespaces) a link that is not the last leads
// to from ns; SYNTAX ERROR for anything else.
Ref step_value(const Link& l, Ref ns, bool first) {
  const Ref line = token_line();
  uint8_t b = byte_at(line + l.last);
  if (l.first == l.last && b == 78) return ns_root();
  if (l.first == l.last && b == 77) {
    Ref p = ns_parent(ns);
    return p && !(W(ns, NSW_FLAGS) & NSF_SESSION) ? p : ns;
  }
  if (first && b == 62 && l.last - l.first == 1 && byte_at(line + l.first) == SYSVAR_SE) {
    Ref s = ns_session();
    if (!s) TV_SIGNAL(EN_VALUE, 0, "engine", 113);
    return s;
  }
  if (first && b == 62 && l.last - l.first == 1 && byte_at(line + l.first) == SYSVAR_DMX) {
    if (!g_services.sysvar_value || !g_services.sysvar_value(SYSVAR_DMX)) TV_SIGNAL(EN_VALUE, 0, "engine", 113);
    Ref res = sys_slot(SLOT_RESULT);
    Ref v = slot_pocket(res);
    slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
    LocalRoots r(1);
    r.set(0, v);
    Ref n = ns_of_ref(v);
    if (!n) TV_SIGNAL(EN_SYNTAX, 0, "engine", 114);
    return n;  // held by the diagnostic record
  }
  if (first && b == 76 && l.last - l.first == 1 && byte_at(line + l.first) != 2 && byte_at(line + l.first) <= 4) {
    // ⍺ ⍵ ⍺⍺ or ⍵⍵ of the running dfn.
    uint32_t m = byte_at(line + l.first);
    uint32_t v = dfn_argument(m);
    if (!v) TV_SIGNAL(m <= 1 ? EN_VALUE : EN_SYNTAX, 0, "engine", 137);
    if (ns_of_ref(v)) return ns_of_ref(v);
    if (is_ns_spread(v)) return v;
    TV_SIGNAL(EN_SYNTAX, 0, "engine", 117);
  }
  if (first && b == 63 && l.last - l.first == 1) {
    std::u16string q = quadname_text(byte_at(line + l.first), QNC_NILADIC);
    if (q == u"⎕THIS") return ns_this();
    if ((q == u"⎕DMX" || q == u"⎕EXCEPTION") && g_services.niladic_value) {
      g_services.niladic_value(byte_at(line + l.first));
      Ref res = sys_slot(SLOT_RESULT);
      Ref v = slot_pocket(res);
      slot_pocket(res) = 0;
      LocalRoots r(1);
      r.set(0, v);
      Ref n = ns_of_ref(v);
      if (!n) TV_SIGNAL(EN_SYNTAX, 0, "engine", 114);
      return n;  // held by the ⎕DMX cell
    }
  }
  Ref node = link_symbol(token_line(), l);
  if (!node) TV_SIGNAL(EN_SYNTAX, 0, "engine", 115);
  Ref sym = name_in(ns, node, false);
  if ((!sym || !is_pocket_ref(W(sym, 5))) && g_ns_name_unset) {
    // A name resolved on first use (a .NET type through ⎕USING).
    LocalRoots hold(1);
    hold.hold(0, ns);
    if (g_ns_name_unset(hold.get(0), node)) sym = name_in(hold.get(0), link_symbol(token_line(), l), false);
  }
  if (!sym || !is_pocket_ref(W(sym, 5))) TV_SIGNAL(EN_VALUE, 0, "engine", 116);
  Ref v = W(sym, 5);
  if (tw_kind(type_word(v)) == KIND_SPECIAL && tw_special_subtype(type_word(v)) == SPECIAL_FUTURE) {
    // A future leads on with its value, waited for; the future, which the
    // name holds, holds the value.
    LocalRoots r(1);
    r.hold(0, v);
    special_force_slot(r.slot(0));
    v = r.get(0);
  }
  if (ns_of_ref(v)) return ns_of_ref(v);
  if (is_ns_spread(v)) return v;
  TV_SIGNAL(EN_SYNTAX, 0, "engine", 117);
}

bool is_function_class(uint32_t cls) { return cls == 3 || cls == 4; }

// The primitive function (or / ⌿ \ ⍀) a one-token link names, or 0.
uint32_t primitive_link(const Link& l) {
  if (l.first != l.last) return 0;
  uint32_t b = byte_at(token_line() + l.last);
  bool fn = (b >= 2 && b <= 12) || (b >= 14 && b <= 24) || (b >= 30 && b <= 55) || b == 82 || b == 83 ||
            (b >= 64 && b <= 67);
  return fn ? b : 0;
}

int symbol_link(const LocalRoots& hold, Ref sym, uint32_t* out);

// The last link in ns. *out receives a new reference.
int last_link(const Link& l, Ref ns_in, bool target, uint32_t* out) {
  LocalRoots hold(1);
  hold.hold(0, ns_in);
  const Ref line = token_line();  // nothing allocates before its last use
  uint8_t b = byte_at(line + l.last);
  uint32_t len = l.last - l.first + 1;
  if (len == 1 && (b == 77 || b == 78)) {
    Ref v = step_value(l, hold.get(0), false);
    pocket_ref(v);
    *out = v;
    return CHAIN_VALUE;
  }
  if (len == 2 && b == 62) {
    uint32_t n = byte_at(line + l.first);
    if (target) {
      Ref rec = record_new(REC_QUALIFIED_TARGET, 2, 2);
      W(rec, 5) = hold.get(0);
      pocket_ref(hold.get(0));
      LocalRoots r(1);
      r.set(0, rec);
      Ref sym = sysvar_symbol(n);
      pocket_ref(sym);
      W(r.get(0), 6) = sym;
      *out = r.take(0);
      return CHAIN_TARGET;
    }
    si_push_space_frame();
    ns_switch(hold.get(0));
    bool got = g_services.sysvar_value && g_services.sysvar_value(n);
    si_pop_space_frame();
    if (!got) TV_SIGNAL(EN_VALUE, 0, "engine", 118);
    Ref res = sys_slot(SLOT_RESULT);
    *out = slot_pocket(res);
    slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
    return CHAIN_VALUE;
  }
  if (len == 2 && b == 63) {
    if (!g_services.niladic_value) TV_SIGNAL(EN_NONCE, 0, "engine", 119);
    uint32_t code = byte_at(line + l.first);
    si_push_space_frame();
    ns_switch(hold.get(0));
    int rc = g_services.niladic_value(code);
    si_pop_space_frame();
    if (rc) TV_SIGNAL(EN_NONCE, 0, "engine", 120);
    Ref res = sys_slot(SLOT_RESULT);
    *out = slot_pocket(res);
    slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
    return CHAIN_VALUE;
  }
  if (len == 2 && b == 61) {
    // A system function runs in the namespace.
    *out = fnq_wrap(239 - byte_at(line + l.first), hold.get(0));
    return CHAIN_FUNCTION;
  }
  if (uint32_t code = primitive_link(l)) {
    // So does a primitive: ns.⍎ executes its text there.
    if (target) TV_SIGNAL(EN_SYNTAX, 0, "engine", 146);
    *out = fnq_wrap(code, hold.get(0));
    return CHAIN_FUNCTION;
  }
  Ref node = link_symbol(line, l);
  if (!node) TV_SIGNAL(EN_SYNTAX, 0, "engine", 121);
  if (g_chain_member) {
    if (int k = g_chain_member(hold.get(0), node, target, out)) return k;
    node = link_symbol(token_line(), l);
  }
  if (target) {
    if (g_ns_member_hidden) {
      Ref found = name_in(hold.get(0), node, false);
      if (found && symbol_class(found) && g_ns_member_hidden(hold.get(0), found)) TV_SIGNAL(EN_VALUE, 0, "engine", 135);
      node = link_symbol(token_line(), l);  // the look-up may have moved it
    }
    Ref sym = name_in(hold.get(0), node, true);
      pocket_ref(sym);
    *out = sym;
    return CHAIN_TARGET;
  }
  return symbol_link(hold, name_in(hold.get(0), node, false), out);
}

// What the symbol sym (or 0) a last link names in ns gives, read for its
// value; the caller holds ns in hold's first root. *out receives a new
// reference.
int symbol_link(const LocalRoots& hold, Ref sym, uint32_t* out) {
  uint32_t cls = sym ? symbol_class(sym) : 0;
  if (!sym || cls == 0) return CHAIN_UNDEFINED;
  if (g_ns_member_hidden && g_ns_member_hidden(hold.get(0), sym)) return CHAIN_UNDEFINED;
  uint32_t v = W(sym, 5);
  if (g_futures_live && g_future_read && (cls == NC_VARIABLE || cls == 9) && is_pocket_ref(v)) {
    if (Ref got = g_future_read(sym)) {
      *out = got;
      return CHAIN_VALUE;
    }
    v = W(sym, 5);
  }
  if (g_chain_special_read && is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_SPECIAL) {
    if (int k = g_chain_special_read(hold.get(0), sym, out)) return k;
    v = W(sym, 5);
  }
  if (cls == 4) {
    // The operator itself; one of another space runs there.
    uint32_t op = is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_FUNCTION ? W(v, 4) : v;
    if (!is_defined_operator(op) && !is_dfn_record(op) && !is_qualified_operator(op) && !is_operator_array(op))
      TV_SIGNAL(EN_SYNTAX, 0, "engine", 122);
    if (hold.get(0) == ns_current() || is_qualified_operator(op) || is_operator_array(op)) {
      pocket_ref(op);
      *out = op;
    } else {
      *out = fnq_wrap(op, hold.get(0));
    }
    return CHAIN_OPERATOR;
  }
  if (is_function_class(cls)) {
    bool niladic = cls == 3 && is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN && !(type_word(v) & 0xC0);
    *out = fnq_wrap(v, hold.get(0));
    return niladic ? CHAIN_NILADIC : CHAIN_FUNCTION;
  }
  if (!is_pocket_ref(v)) return CHAIN_UNDEFINED;
  pocket_ref(v);
  *out = v;
  return CHAIN_VALUE;
}

// A link before the last naming a value read on demand (a property of a GUI
// or COM object, of an instance): read as the last link would be, it leads
// on when it gives a reference. A new reference to the value, or 0 (the
// name is anything else, or its value leads nowhere).
Ref special_step(const Link& l, Ref ns) {
  Ref node = link_symbol(token_line(), l);
  Ref sym = node ? name_in(ns, node, false) : 0;
  if (!sym || !g_chain_special_read) return 0;
  Ref v = W(sym, 5);
  if (!is_pocket_ref(v) || tw_kind(type_word(v)) != KIND_SPECIAL || tw_special_subtype(type_word(v)) == SPECIAL_FUTURE)
    return 0;
  LocalRoots hold(2);
  hold.hold(0, ns);
  uint32_t got = 0;
  if (symbol_link(hold, sym, &got) != CHAIN_VALUE) {
    if (is_pocket_ref(got)) pocket_release(got);
    return 0;
  }
  hold.set(1, got);
  if (!ns_of_ref(hold.get(1))) return 0;
  return hold.take(1);
}

// A variable (or reference) named by the line's node, read in ns without
// the general last-link road: CHAIN_VALUE with *out a new reference, or 0
// when the name is anything else there. Allocates nothing.
int variable_in(Ref ns, Ref node, uint32_t* out) {
  Ref sym = name_in(ns, node, false);
  if (!sym) return 0;
  uint32_t cls = symbol_class(sym), v = W(sym, 5);
  if ((cls != NC_VARIABLE && cls != 9) || !is_pocket_ref(v) || tw_kind(type_word(v)) == KIND_SPECIAL) return 0;
  if (g_futures_live) return 0;  // the general road waits for them
  if (g_ns_member_hidden && g_ns_member_hidden(ns, sym)) return 0;
  pocket_ref(v);
  *out = v;
  return CHAIN_VALUE;
}

// Whether a link names a function of one or two arguments in ns (a niladic
// function may give a namespace, so f.x stays a chain).
bool function_link(const Link& l, Ref ns) {
  Ref node = link_symbol(token_line(), l);
  Ref sym = node ? name_in(ns, node, false) : 0;
  if (!sym || symbol_class(sym) != 3) return false;
  Ref v = W(sym, 5);
  return !(is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN && !(type_word(v) & 0xC0));
}

// What a parenthesis read as an assignment's target gave: a name, a strand
// of names, or an indexed name's placeholder.
bool is_assignable_names(Ref v) {
  if (!is_pocket_ref(v)) return false;
  uint32_t k = tw_kind(type_word(v));
  if (k == KIND_SYMBOL || k == KIND_SELECTIVE) return true;
  if (k != KIND_NESTED || pocket_rank(v) != 1) return false;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) {
    Ref it = W(pocket_data(v), i);
    if (!is_pocket_ref(it) || tw_kind(type_word(it)) != KIND_SYMBOL) return false;
  }
  return true;
}

bool is_paren_link(const Link& l) {
  const Ref line = token_line();
  return byte_at(line + l.first) == 96 && byte_at(line + l.last) == 97;
}

// The chain waits on the SI for the engine to evaluate a parenthesised link
// in a chain record of code 70: words 5 and 6 (references) the namespaces
// the link runs in one after the other and the values it gave there, 7 and 8
// the chain's first and last byte, 9 the target flag, 10 the link's first
// byte, 11 whether a space frame under the record made the link's namespace
// current, 12 the item of the namespaces that runs now, 13 the engine's
// function-result word, kept apart while the link is evaluated.
// A chain that called a niladic function waits in the same record for it to
// return: word 14 says how (WAIT_STEP: the link at word 10 leads on to the
// rest of the chain; WAIT_SPREAD: word 6 holds the values and, still to be
// called, the functions of an array of namespaces, word 12 the item called;
// WAIT_SPREAD_STEP: the same for a link at word 10 that is not the last, the
// rest of the chain going on in the namespaces the values are),
// word 15 counts the calls that gave no value.
// The same record walks the rest of the chain, from the link at word 10,
// through each item of word 5 (a namespace or an array of them) in turn
// (WAIT_EACH_RUN while an item's walk runs, WAIT_EACH_CALL while it waits
// for the niladic function its last link named): word 6 collects what each
// item gave, word 12 is the item, word 15 counts the items that gave
// something and word 16 holds their kind. An item's walk may itself wait
// for the engine, in records above this one; when it is done the walk goes
// on with the next item.
enum : uint32_t {
  CR_SPACES = 5, CR_VALUES, CR_START, CR_LAST, CR_TARGET, CR_AT, CR_SPACED, CR_ITEM, CR_FNRESULT, CR_WAIT, CR_EMPTY,
  CR_KIND, CR_END
};
enum : uint32_t { WAIT_STEP = 1, WAIT_SPREAD = 2, WAIT_SPREAD_STEP = 3, WAIT_EACH_RUN = 4, WAIT_EACH_CALL = 5 };

bool is_niladic_fn(uint32_t v) {
  return is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN && !(type_word(v) & 0xC0);
}

// Whether a link other than the last leads from ns to a single namespace
// (not an array of them). Allocates nothing; what fails is left to the
// ordinary road, which reports it.
bool steps_to_one(const Link& l, Ref ns) {
  const Ref line = token_line();
  uint8_t b = byte_at(line + l.last);
  if (l.first == l.last && (b == 77 || b == 78)) return true;
  Ref node = link_symbol(line, l);
  Ref sym = node ? name_in(ns, node, false) : 0;
  if (!sym || !is_pocket_ref(W(sym, 5)) || !ns_of_ref(W(sym, 5))) return false;
  return !(g_ns_member_hidden && g_ns_member_hidden(ns, sym));
}

// Whether a link names a niladic defined function in ns. Allocates nothing.
bool names_niladic(const Link& l, Ref ns) {
  Ref node = link_symbol(token_line(), l);
  Ref sym = node ? name_in(ns, node, false) : 0;
  if (!sym || symbol_class(sym) != 3 || !is_niladic_fn(W(sym, 5))) return false;
  return !(g_ns_member_hidden && g_ns_member_hidden(ns, sym));
}

// The niladic defined function a link names in ns, qualified by ns (a new
// reference), or 0.
Ref niladic_link(const Link& l, Ref ns) {
  Ref node = link_symbol(token_line(), l);
  Ref sym = node ? name_in(ns, node, false) : 0;
  if (!sym || symbol_class(sym) != 3 || !is_niladic_fn(W(sym, 5))) return 0;
  if (g_ns_member_hidden && g_ns_member_hidden(ns, sym)) return 0;
  return fnq_wrap(W(sym, 5), ns);
}

// A chain record that waits for the niladic function fn (held by the caller)
// to be called and return.
Ref await_call(uint32_t wait, uint32_t at, uint32_t start, uint32_t last, bool target) {
  Ref rec = frame_push_record(REC_CHAIN, CR_END - 5, 2);
  W(rec, CR_START) = start;
  W(rec, CR_LAST) = last;
  W(rec, CR_TARGET) = target;
  W(rec, CR_AT) = at;
  W(rec, CR_WAIT) = wait;
  W(rec, CR_FNRESULT) = g_eng.fnresult;
  return rec;
}


Ref await_paren(const Link& l, uint32_t start, uint32_t last, bool target, bool spaced, bool names = false) {
  Ref rec = frame_push_record(REC_CHAIN, CR_END - 5, 2);
  W(rec, CR_START) = start;
  W(rec, CR_LAST) = last;
  W(rec, CR_TARGET) = target;
  W(rec, CR_AT) = l.first;
  W(rec, CR_SPACED) = spaced;
  token_ptr() = token_line() + l.last;
  // The expression is read for its value, or, as an assignment's last
  // link, for the names (or indexed name) it stores into.
  pflag_set(FLAG_TARGET, names);
  W(rec, CR_FNRESULT) = g_eng.fnresult;
  g_eng.fnresult = 0;
  return rec;
}

// A link other than the last names the niladic function fn (a new
// reference, taken over): it is called, and the chain goes on from the next
// link with its value.
int await_step(Ref fn, const Link& l, uint32_t start, uint32_t last, bool target, uint32_t* out) {
  LocalRoots f(1);
  f.set(0, fn);
  await_call(WAIT_STEP, l.first, start, last, target);
  *out = f.take(0);
  return CHAIN_NILADIC;
}

int run_links(const std::vector<Link>& links, size_t from, Ref start, bool target, uint32_t* out);
int each_begin(const std::vector<Link>& links, size_t from, Ref items, bool target, uint32_t* out);

// The next function still to be called of the waiting record's array of
// namespaces (CHAIN_NILADIC); after the last, the record goes and the
// values are the chain's. Calls that all give no value give none; some
// values and some none are SYNTAX ERROR.
int spread_next(uint32_t* out) {
  Ref top = si_top();
  Ref z = W(top, CR_VALUES);
  uint32_t n = pocket_count(z);
  for (uint32_t k = W(top, CR_ITEM); k < n; ++k) {
    Ref item = W(pocket_data(z), k);
    if (is_pocket_ref(item) && pocket_kind(item) == KIND_FUNCTION) {
      W(top, CR_ITEM) = k;
      pocket_ref(item);
      *out = item;
      return CHAIN_NILADIC;
    }
  }
  uint32_t empty = W(top, CR_EMPTY), start = W(top, CR_START), last = W(top, CR_LAST), at = W(top, CR_AT);
  bool step = W(top, CR_WAIT) == WAIT_SPREAD_STEP, target = W(top, CR_TARGET) != 0;
  g_eng.fnresult = W(top, CR_FNRESULT);
  LocalRoots r(1);
  r.set(0, W(top, CR_VALUES));
  W(top, CR_VALUES) = 0;
  frame_pop();
  token_ptr() = token_line() + start - 1;
  if (step) {
    // The rest of the chain in the namespaces the link gave.
    std::vector<Link> links = chain_links(token_line(), start, last);
    size_t k = 0;
    while (k + 1 < links.size() && links[k].first != at) ++k;
    if (empty || !is_ns_spread(r.get(0))) TV_SIGNAL(EN_SYNTAX, 0, "engine", 136);
    pflag_set(FLAG_TARGET, target);
    return run_links(links, k + 1, r.get(0), target, out);
  }
  if (empty == n) return CHAIN_NONE;
  if (empty) TV_SIGNAL(EN_SYNTAX, 0, "engine", 143);
  nested_to_simple(r.slot(0));
  *out = r.take(0);
  return CHAIN_VALUE;
}

// What the namespaces of an array gave, of one kind, collected in the array
// held by `slot` (of the array's shape; taken over), as the chain's: values,
// a function or operator array, or targets assigned together.
int gathered(int kind, Ref slot, uint32_t* out) {
  LocalRoots z(1);
  z.set(0, slot_pocket(slot));
  slot_pocket(slot) = 0;
  if (kind == CHAIN_VALUE) {
    nested_to_simple(z.slot(0));
    *out = z.take(0);
    return CHAIN_VALUE;
  }
  if (kind == CHAIN_TARGET) {
    Ref rec = record_new(REC_QUALIFIED_TARGET, 2, 2);
    W(rec, 5) = z.take(0);
    *out = rec;
    return CHAIN_TARGET;
  }
  // Bound to its operands, an operator array gives a function array.
  Ref f = fn_pocket_new(kind == CHAIN_OPERATOR ? FC_OP_ARRAY : FC_FN_ARRAY);
  W(f, 3) = z.take(0);
  if (kind != CHAIN_OPERATOR) W(f, 2) |= FN_CLOSED;
  *out = f;
  return kind;
}

// The links from `from` on, starting in the namespace (or array of
// namespaces) `start`. A parenthesised link, or a niladic function named
// before the last link, returns 0 or CHAIN_NILADIC with a record on the SI:
// the engine evaluates the expression or calls the function first, and the
// walk goes on when it is done (see chain_after_paren, chain_after_call).
int run_links(const std::vector<Link>& links, size_t from, Ref start, bool target, uint32_t* out) {
  LocalRoots r(1);
  r.hold(0, start);
  for (size_t i = from; i < links.size(); ++i) {
    Ref cur = r.get(0);
    const bool array = is_ns_array(cur);
    if (!array && is_ns_spread(cur)) {
      // Items that are arrays of namespaces themselves: the rest of the
      // chain runs in each item, one after the other.
      return each_begin(links, i, cur, target, out);
    }
    if (array && is_paren_link(links[i])) {
      // (refs).(expr): the expression runs in each namespace in turn, its
      // values collected in an array of the same shape.
      Ref z = array_alloc(ET_NESTED, pocket_rank(r.get(0)), pocket_shape(r.get(0)));
      LocalRoots zz(1);
      zz.set(0, z);
      si_push_space_frame();
      ns_switch(ns_of_ref(W(pocket_data(r.get(0)), 0)));
      Ref rec = await_paren(links[i], links.front().first, links.back().last, target, true,
                            target && i + 1 == links.size());
      W(rec, CR_SPACES) = r.take(0);
      W(rec, CR_VALUES) = zz.take(0);
      return 0;
    }
    if (array && i + 1 < links.size()) {
      // A link that leads from each namespace to one namespace: the rest of
      // the chain goes on across the namespaces reached, so that a
      // parenthesis or a niladic function further on runs as it would
      // right after the array.
      uint32_t n = pocket_count(cur);
      bool plain = true;
      for (uint32_t k = 0; k < n && plain; ++k) {
        Ref ns = ns_of_ref(W(pocket_data(cur), k));
        plain = !names_niladic(links[i], ns) && steps_to_one(links[i], ns);
      }
      if (plain) {
        LocalRoots z(1);
        z.set(0, array_alloc(ET_NESTED, pocket_rank(cur), pocket_shape(cur)));
        for (uint32_t k = 0; k < n; ++k) {
          Ref next = step_value(links[i], ns_of_ref(W(pocket_data(r.get(0)), k)), false);
          pocket_ref(next);
          W(pocket_data(z.get(0)), k) = next;
        }
        r.set(0, z.take(0));
        continue;
      }
      // A link that names a niladic function in any of the namespaces: each
      // is called, and the rest of the chain runs in the namespaces their
      // values are (a namespace's own variable serves as it is).
      bool calls = false;
      for (uint32_t k = 0; k < n && !calls; ++k)
        calls = names_niladic(links[i], ns_of_ref(W(pocket_data(cur), k)));
      if (calls) {
        LocalRoots z(1);
        z.set(0, array_alloc(ET_NESTED, pocket_rank(cur), pocket_shape(cur)));
        for (uint32_t k = 0; k < n; ++k) {
          Ref ns = ns_of_ref(W(pocket_data(r.get(0)), k));
          Ref item = niladic_link(links[i], ns);
          if (!item) {
            item = step_value(links[i], ns, false);
            pocket_ref(item);
          }
          W(pocket_data(z.get(0)), k) = item;
        }
        Ref rec = await_call(WAIT_SPREAD_STEP, links[i].first, links.front().first, links.back().last, target);
        W(rec, CR_VALUES) = z.take(0);
        return spread_next(out);
      }
      // Links that lead on to arrays of namespaces, or to what else must
      // wait for the engine: the rest of the chain in each namespace.
      return each_begin(links, i, cur, target, out);
    }
    if (array && target) {
      // (refs).name←: the targets of every namespace, assigned together.
      uint32_t n = pocket_count(cur);
      LocalRoots z(1);
      z.set(0, array_alloc(ET_NESTED, pocket_rank(cur), pocket_shape(cur)));
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t item = 0;
        last_link(links[i], ns_of_ref(W(pocket_data(r.get(0)), k)), true, &item);
        // Each target is assigned from inside its own namespace (a GUI
        // object's property is set on the object the namespace is).
        LocalRoots t(1);
        t.set(0, item);
        Ref each = record_new(REC_QUALIFIED_TARGET, 2, 2);
        Ref ns = ns_of_ref(W(pocket_data(r.get(0)), k));
        pocket_ref(ns);
        W(each, 5) = ns;
        W(each, 6) = t.take(0);
        W(pocket_data(z.get(0)), k) = each;
      }
      Ref rec = record_new(REC_QUALIFIED_TARGET, 2, 2);
      W(rec, 5) = z.take(0);
      *out = rec;
      return CHAIN_TARGET;
    }
    if (array) {
      // The last link in each namespace; values collect into an array of
      // the same shape, functions into a function array.
      uint32_t n = pocket_count(cur);
      LocalRoots z(1);
      z.set(0, array_alloc(ET_NESTED, pocket_rank(cur), pocket_shape(cur)));
      int kind = 0;
      uint32_t defined = 0;
      bool calls = false;
      Ref node = link_symbol(token_line(), links[i]);
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t item = 0;
        Ref ns = ns_of_ref(W(pocket_data(r.get(0)), k));
        int kk = node ? variable_in(ns, link_symbol(token_line(), links[i]), &item) : 0;
        if (!kk) kk = last_link(links[i], ns, false, &item);
        if (kk == CHAIN_NONE || kk == CHAIN_UNDEFINED) continue;
        if (kk == CHAIN_OPERATOR && kind == CHAIN_OPERATOR &&
            operator_is_dyadic(item) != operator_is_dyadic(W(pocket_data(z.get(0)), 0))) {
          pocket_release(item);
          TV_SIGNAL(EN_SYNTAX, 0, "engine", 145);  // operators of one and two operands
        }
        if (kk == CHAIN_NILADIC) {
          // Called once every namespace is looked at; its value is the item.
          calls = true;
          kk = CHAIN_VALUE;
        }
        ++defined;
        if (kind && kk != kind) {
          pocket_release(item);
          TV_SIGNAL(EN_SYNTAX, 0, "engine", 124);
        }
        kind = kk;
        W(pocket_data(z.get(0)), k) = item;
      }
      if (!defined) return CHAIN_NONE;
      if (defined != n) TV_SIGNAL(EN_VALUE, 0, "engine", 125);
      if (kind == CHAIN_VALUE && calls) {
        Ref rec = await_call(WAIT_SPREAD, links[i].first, links.front().first, links.back().last, target);
        W(rec, CR_VALUES) = z.take(0);
        return spread_next(out);
      }
      return gathered(kind, z.slot(0), out);
    }
    Ref ns = ns_of_ref(cur);
    if (!ns) TV_SIGNAL(EN_SYNTAX, 0, "engine", 126);
    if (is_paren_link(links[i])) {
      // ns.(expr): the expression runs with ns current.
      si_push_space_frame();
      ns_switch(ns_of_ref(r.get(0)));
      await_paren(links[i], links.front().first, links.back().last, target, true, target && i + 1 == links.size());
      return 0;
    }
    if (i + 1 == links.size()) return last_link(links[i], ns, target, out);
    if (i + 2 == links.size() && !target && primitive_link(links[i + 1]) && function_link(links[i], ns)) {
      // ns.f.× : the inner product of f, run in ns, and the primitive.
      Ref sym = name_in(ns, link_symbol(token_line(), links[i]), false);
      LocalRoots p(1);
      p.set(0, fnq_wrap(W(sym, 5), ns));
      Ref f = fn_pocket_new(68);
      W(f, 2) |= FN_CLOSED;
      W(f, 3) = p.take(0);
      W(f, 5) = primitive_link(links[i + 1]);
      *out = f;
      return CHAIN_FUNCTION;
    }
    if (Ref fn = niladic_link(links[i], ns)) {
      return await_step(fn, links[i], links.front().first, links.back().last, target, out);
    }
    if (Ref node = g_chain_step ? link_symbol(token_line(), links[i]) : 0) {
      uint32_t got = 0;
      if (g_chain_step(ns, node, &got)) {
        r.set(0, got);
        continue;
      }
    }
    if (Ref got = special_step(links[i], ns)) {
      r.set(0, got);
      continue;
    }
    Ref next = step_value(links[i], ns_of_ref(r.get(0)), false);
    r.hold(0, next);
  }
  TV_SIGNAL(EN_SYNTAX, 0, "engine", 127);
}

// The chain record on top of the SI, when it walks the items of an array
// and an item's walk runs.
bool each_running() {
  Ref top = si_top();
  return is_pocket_ref(top) && frame_class(top) == SI_RECORD && frame_code(top) == REC_CHAIN &&
         W(top, CR_WAIT) == WAIT_EACH_RUN;
}

// The index of the link of `links` that starts at byte `at`.
size_t chain_link_at(const std::vector<Link>& links, uint32_t at) {
  size_t k = 0;
  while (k < links.size() && links[k].first != at) ++k;
  if (k == links.size()) TV_SIGNAL(EN_SYNTAX, 0, "engine", 139);
  return k;
}

// What an item's walk gave (kind, and value *got: a new reference, taken
// over) becomes the item of the walk on top of the SI.
void each_store(int kind, uint32_t got) {
  LocalRoots g(1);
  g.set(0, got);
  Ref top = si_top();
  uint32_t k = W(top, CR_ITEM)++;
  if (kind == CHAIN_NONE || kind == CHAIN_UNDEFINED) return;
  const uint32_t was = W(top, CR_KIND);
  if (was && static_cast<uint32_t>(kind) != was) TV_SIGNAL(EN_SYNTAX, 0, "engine", 124);
  if (kind == CHAIN_OPERATOR && was == CHAIN_OPERATOR) {
    Ref z = W(top, CR_VALUES);
    uint32_t first = 0;
    while (!W(pocket_data(z), first)) ++first;
    if (operator_is_dyadic(g.get(0)) != operator_is_dyadic(W(pocket_data(z), first)))
      TV_SIGNAL(EN_SYNTAX, 0, "engine", 145);  // operators of one and two operands
  }
  W(top, CR_KIND) = kind;
  ++W(top, CR_EMPTY);
  W(pocket_data(W(top, CR_VALUES)), k) = g.take(0);
}

// The items' walks are all done: the record goes, and what they gave is the
// chain's.
int each_finish(uint32_t* out) {
  Ref top = si_top();
  const int kind = static_cast<int>(W(top, CR_KIND));
  const uint32_t defined = W(top, CR_EMPTY), n = pocket_count(W(top, CR_SPACES)), start = W(top, CR_START);
  const bool target = W(top, CR_TARGET) != 0;
  g_eng.fnresult = W(top, CR_FNRESULT);
  LocalRoots z(1);
  z.set(0, W(top, CR_VALUES));
  W(top, CR_VALUES) = 0;
  frame_pop();
  token_ptr() = token_line() + start - 1;
  pflag_set(FLAG_TARGET, target);
  if (!defined) return CHAIN_NONE;
  if (defined != n) TV_SIGNAL(EN_VALUE, 0, "engine", 125);
  return gathered(kind, z.slot(0), out);
}

// The walk of the record on top of the SI goes on from its item: each
// item's walk runs to its end before the next begins. Returns when one
// waits for the engine (0 or CHAIN_NILADIC, records above this one, or this
// one waiting for the niladic function *out) or when all are done.
int each_next(uint32_t* out) {
  for (;;) {
    Ref top = si_top();
    const uint32_t k = W(top, CR_ITEM);
    if (k == pocket_count(W(top, CR_SPACES))) return each_finish(out);
    const bool target = W(top, CR_TARGET) != 0;
    const uint32_t start = W(top, CR_START);
    std::vector<Link> links = chain_links(token_line(), start, W(top, CR_LAST));
    const size_t i = chain_link_at(links, W(top, CR_AT));
    g_eng.fnresult = W(top, CR_FNRESULT);
    pflag_set(FLAG_TARGET, target);
    token_ptr() = token_line() + start - 1;
    Ref item = W(pocket_data(W(top, CR_SPACES)), k);
    uint32_t got = 0;
    int kind = run_links(links, i, ns_of_ref(item) ? ns_of_ref(item) : item, target, &got);
    if (kind == 0 || !each_running() || kind == CHAIN_NILADIC) {
      // The item's walk waits for the engine; or its last link names a
      // niladic function, which the engine calls now for this record.
      if (kind == CHAIN_NILADIC && each_running()) W(si_top(), CR_WAIT) = WAIT_EACH_CALL;
      *out = got;
      return kind;
    }
    each_store(kind, got);
  }
}

int each_begin(const std::vector<Link>& links, size_t from, Ref items, bool target, uint32_t* out) {
  LocalRoots r(2);
  r.hold(0, items);
  r.set(1, array_alloc(ET_NESTED, pocket_rank(items), pocket_shape(items)));
  Ref rec = frame_push_record(REC_CHAIN, CR_END - 5, 2);
  W(rec, CR_SPACES) = r.take(0);
  W(rec, CR_VALUES) = r.take(1);
  W(rec, CR_START) = links.front().first;
  W(rec, CR_LAST) = links.back().last;
  W(rec, CR_TARGET) = target;
  W(rec, CR_AT) = links[from].first;
  W(rec, CR_WAIT) = WAIT_EACH_RUN;
  W(rec, CR_FNRESULT) = g_eng.fnresult;
  return each_next(out);
}

// A walk that has come back from the engine is done (kind, *out): when it
// was an item's walk of the record below, that walk goes on with its next
// item, and so on down.
int settle(int kind, uint32_t* out) {
  while (kind && each_running()) {
    if (kind == CHAIN_NILADIC) {
      // The item's last link names a niladic function: called now.
      W(si_top(), CR_WAIT) = WAIT_EACH_CALL;
      return kind;
    }
    each_store(kind, *out);
    *out = 0;
    kind = each_next(out);
  }
  return kind;
}

// name.name read for its value, the first naming one namespace: the second
// read there without the general walk (no list of links; a variable without
// a hold on the namespace). What the chain gives, or 0 when the first name
// is anything else (nothing done then).
int quick_pair(Ref line, uint32_t start, uint32_t last, uint32_t* out) {
  const uint32_t n1 = token_size(line + last);
  if (n1 > last || last - n1 < start + 3) return 0;
  const Link l1{last - n1 + 1, last}, l0{start, l1.first - 4};
  if (byte_at(line + l1.first - 1) != 28) return 0;
  Ref node = link_symbol(line, l0);
  if (!node || !link_symbol(line, l1)) return 0;
  Ref sym = name_in(ns_current(), node, false);
  if (!sym) return 0;
  const uint32_t cls = symbol_class(sym), v = W(sym, 5);
  if ((cls != NC_VARIABLE && cls != 9) || !is_pocket_ref(v)) return 0;
  const Ref ns = ns_of_ref(v);
  if (!ns) return 0;
  node = link_symbol(line, l1);
  // A member the class layer reads its own way (through a cast, say); the
  // namespace stays held by the variable that named it.
  if (g_chain_member)
    if (int k = g_chain_member(ns, node, false, out)) return k;
  sym = name_in(ns, node, false);
  if (sym && (symbol_class(sym) == NC_VARIABLE || symbol_class(sym) == 9)) {
    const uint32_t v1 = W(sym, 5);
    if (is_pocket_ref(v1) && tw_kind(type_word(v1)) != KIND_SPECIAL &&
        !(g_ns_member_hidden && g_ns_member_hidden(ns, sym))) {
      pocket_ref(v1);
      *out = v1;
      return CHAIN_VALUE;
    }
  }
  LocalRoots hold(1);
  hold.hold(0, ns);
  return symbol_link(hold, sym, out);
}

}  // namespace

int chain_read(bool target, uint32_t* out) {
  // hi, lo, 29: the chain's length before the end token.
  Ref line = token_line();
  uint32_t tp = token_ptr() - line;  // on lo
  uint32_t length = static_cast<uint32_t>(byte_at(line + tp - 1)) << 8 | byte_at(line + tp);
  uint32_t end_first = tp - 1;  // the end token's first byte
  if (length > end_first) TV_SIGNAL(EN_SYNTAX, 0, "engine", 128);
  uint32_t start = end_first - length;
  token_ptr() = line + start - 1;
  if (!target)
    if (int k = quick_pair(line, start, end_first - 1, out)) return k;
  std::vector<Link> links = chain_links(line, start, end_first - 1);
  if (links.size() > MAX_LINKS) TV_SIGNAL(EN_LIMIT, 0, "engine", 129);
  if (is_paren_link(links[0])) {
    // (expr).name: the engine evaluates the parenthesis first.
    await_paren(links[0], start, end_first - 1, target, false);
    return 0;
  }
  token_ptr() = line + start - 1;
  if (links.size() == 1) TV_SIGNAL(EN_SYNTAX, 0, "engine", 130);
  Ref ns = ns_current();
  const Link& l0 = links[0];
  if (byte_at(line + l0.last) == 63 && l0.last - l0.first == 1 &&
      quadname_text(byte_at(line + l0.first), QNC_NILADIC) == std::u16string(u"⎕BASE")) {
    // ⎕BASE.name: the members of the base class of the class whose code runs.
    Ref node = link_symbol(line, links.back());
    if (!g_chain_base || !node) TV_SIGNAL(EN_SYNTAX, 0, "engine", 142);
    LocalRoots base(1);
    base.set(0, g_chain_base(node));
    return run_links(links, 1, base.get(0), target, out);
  }
  if (!target && links.size() == 2 && function_link(l0, ns)) {
    // f.g where f names a function when the line runs: the inner product.
    // Its links are read again as the operands of the dot between them.
    token_ptr() = line + links[1].last;
    return 0;
  }
  if (Ref fn = niladic_link(l0, ns)) return await_step(fn, l0, start, end_first - 1, target, out);
  Ref v = step_value(l0, ns, true);
  return run_links(links, 1, v, target, out);
}

bool chain_stands_alone() {
  return !pendfn() && !curfn() && !slot_pocket(sys_slot(SLOT_LEFT)) && !slot_pocket(sys_slot(SLOT_RESULT));
}

bool chain_waits_at(Ref pos) {
  Ref top = si_top();
  return is_pocket_ref(top) && frame_class(top) == SI_RECORD && frame_code(top) == REC_CHAIN &&
         W(top, CR_WAIT) < WAIT_EACH_RUN && W(top, CR_AT) == pos - token_line();
}

namespace {

int paren_done(Ref v, uint32_t fn, uint32_t* out) {
  Ref top = si_top();
  uint32_t start = W(top, CR_START), last = W(top, CR_LAST), at = W(top, CR_AT);
  bool target = W(top, CR_TARGET) != 0, spaced = W(top, CR_SPACED) != 0;
  uint32_t fnresult = W(top, CR_FNRESULT);
  if (!v && !fn) TV_SIGNAL(EN_VALUE, 0, "engine", 141);
  if (W(top, CR_SPACES)) {
    // One namespace of (refs).(expr) done: its value is kept and the next
    // one runs the expression again.
    // A function keeps the namespace it was given in; names to assign
    // ((refs).(a b)←) are kept with the namespace they are its.
    const Ref line = token_line();
    std::vector<Link> links = chain_links(line, start, last);
    size_t at_link = 0;
    while (at_link < links.size() && links[at_link].first != at) ++at_link;
    if (at_link == links.size()) TV_SIGNAL(EN_SYNTAX, 0, "engine", 139);
    const bool names = target && at_link + 1 == links.size();
    uint32_t k = W(top, CR_ITEM);
    if (fn) {
      if (names) TV_SIGNAL(EN_SYNTAX, 0, "engine", 134);
      v = fnq_wrap(fn, ns_current());
    } else if (names) {
      if (!is_assignable_names(v)) TV_SIGNAL(EN_SYNTAX, 0, "engine", 134);
      LocalRoots t(1);
      t.hold(0, v);
      Ref rec = record_new(REC_QUALIFIED_TARGET, 2, 2);
      W(rec, 5) = ns_current();
      pocket_ref(ns_current());
      W(rec, 6) = t.take(0);
      v = rec;
    } else {
      pocket_ref(v);
    }
    top = si_top();
    Ref spaces = W(top, CR_SPACES);
    W(pocket_data(W(top, CR_VALUES)), k) = v;
    if (++k < pocket_count(spaces)) {
      W(top, CR_ITEM) = k;
      ns_switch(ns_of_ref(W(pocket_data(spaces), k)));
      token_ptr() = token_line() + links[at_link].last;
      pflag_set(FLAG_TARGET, names);
      return 0;
    }
    LocalRoots z(1);
    z.set(0, W(top, CR_VALUES));
    W(top, CR_VALUES) = 0;
    frame_pop();
    si_pop_space_frame();
    g_eng.fnresult = fnresult;
    pflag_set(FLAG_TARGET, target);
    token_ptr() = token_line() + start - 1;
    if (names) {
      // The targets of every namespace, assigned together.
      Ref rec = record_new(REC_QUALIFIED_TARGET, 2, 2);
      W(rec, 5) = z.take(0);
      *out = rec;
      return CHAIN_TARGET;
    }
    // Functions from every namespace make a function array; functions
    // from some and values from others are SYNTAX ERROR.
    uint32_t n = pocket_count(z.get(0)), fns = 0;
    for (uint32_t i = 0; i < n; ++i) {
      Ref item = W(pocket_data(z.get(0)), i);
      fns += is_pocket_ref(item) && pocket_kind(item) == KIND_FUNCTION;
    }
    if (fns && fns != n) {
      g_eng.error_pos = g_eng.token_start = start;  // shown at the chain
      TV_SIGNAL(EN_SYNTAX, 0, "engine", 124);
    }
    if (at_link + 1 < links.size()) {
      // (refs).(expr).name: the rest of the chain in the namespaces the
      // expression gave.
      if (fns || !is_ns_spread(z.get(0))) TV_SIGNAL(EN_SYNTAX, 0, "engine", 131);
      return run_links(links, at_link + 1, z.get(0), target, out);
    }
    if (fns) {
      Ref f = fn_pocket_new(FC_FN_ARRAY);
      W(f, 3) = z.take(0);
      W(f, 2) |= FN_CLOSED;
      *out = f;
      return CHAIN_FUNCTION;
    }
    nested_to_simple(z.slot(0));
    *out = z.take(0);
    return CHAIN_VALUE;
  }
  frame_pop();
  LocalRoots hold(3);
  if (v) {
    hold.hold(1, v);
  }
  if (spaced) {
    // Back to the space the chain was read in; a function the expression
    // gave keeps the namespace it came from, names to assign stay its.
    if (fn) hold.set(0, fnq_wrap(fn, ns_current()));
    hold.hold(2, ns_current());
    si_pop_space_frame();
  }
  pflag_set(FLAG_TARGET, target);
  g_eng.fnresult = fnresult;
  Ref line = token_line();
  std::vector<Link> links = chain_links(line, start, last);
  token_ptr() = line + start - 1;
  size_t k = 0;
  while (k < links.size() && links[k].first != at) ++k;
  if (k == links.size()) TV_SIGNAL(EN_SYNTAX, 0, "engine", 139);
  if (fn && k == 0 && links.size() == 2 && !target &&
      (primitive_link(links[1]) || function_link(links[1], ns_current()))) {
    // (f).g with a function in the parenthesis and a function after the
    // dot: the inner product. Its links are read again as the operands of
    // the dot between them.
    token_ptr() = line + links[1].last;
    return 0;
  }
  if (k + 1 == links.size()) {
    if (target) {
      // ns.(a b)←, ns.(a)←, ns.(a[i])←: the names are ns's, assigned there.
      if (fn || !hold.get(2) || !is_assignable_names(hold.get(1))) TV_SIGNAL(EN_SYNTAX, 0, "engine", 134);
      Ref rec = record_new(REC_QUALIFIED_TARGET, 2, 2);
      W(rec, 5) = hold.take(2);
      W(rec, 6) = hold.take(1);
      *out = rec;
      return CHAIN_TARGET;
    }
    if (fn) {
      if (!hold.get(0)) TV_SIGNAL(EN_SYNTAX, 0, "engine", 85);
      *out = hold.take(0);
      return CHAIN_FUNCTION;
    }
    *out = hold.take(1);
    return CHAIN_VALUE;
  }
  if (fn || (!ns_of_ref(hold.get(1)) && !is_ns_spread(hold.get(1)))) TV_SIGNAL(EN_SYNTAX, 0, "engine", 131);
  return run_links(links, k + 1, hold.get(1), target, out);
}

int call_done(uint32_t* out) {
  Ref res = sys_slot(SLOT_RESULT);
  LocalRoots v(1);
  v.set(0, slot_pocket(res));
  slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
  Ref top = si_top();
  if (W(top, CR_WAIT) == WAIT_EACH_CALL) {
    // An item's last link: the function's value is what the item gave.
    W(top, CR_WAIT) = WAIT_EACH_RUN;
    g_eng.error_pos = g_eng.token_start = W(top, CR_START);
    *out = v.take(0);
    return *out ? CHAIN_VALUE : CHAIN_NONE;
  }
  // What goes wrong now is shown at the chain (a spread) or at the link
  // that was called.
  uint32_t pos = W(top, CR_START);
  if (W(top, CR_WAIT) == WAIT_STEP) {
    for (const Link& l : chain_links(token_line(), W(top, CR_START), W(top, CR_LAST)))
      if (l.first == W(top, CR_AT)) pos = l.last;
  }
  g_eng.error_pos = g_eng.token_start = pos;
  if (W(top, CR_WAIT) == WAIT_SPREAD || W(top, CR_WAIT) == WAIT_SPREAD_STEP) {
    uint32_t k = W(top, CR_ITEM);
    Ref* item = &W(pocket_data(W(top, CR_VALUES)), k);
    Ref was = *item;
    *item = v.take(0);
    if (!*item) ++W(top, CR_EMPTY);
    W(top, CR_ITEM) = k + 1;
    pocket_release(was);
    return spread_next(out);
  }
  W(top, CR_WAIT) = 0;
  return paren_done(v.get(0), 0, out);
}

}  // namespace

int chain_after_paren(Ref v, uint32_t fn, uint32_t* out) { return settle(paren_done(v, fn, out), out); }

bool chain_waits_call() {
  Ref top = si_top();
  return is_pocket_ref(top) && frame_class(top) == SI_RECORD && frame_code(top) == REC_CHAIN && W(top, CR_WAIT) &&
         W(top, CR_WAIT) != WAIT_EACH_RUN;
}

int chain_after_call(uint32_t* out) { return settle(call_done(out), out); }

Ref fnq_wrap(uint32_t fn, Ref ns) {
  LocalRoots r(2);
  r.hold(0, ns);
  r.hold(1, fn);
  Ref f = fn_pocket_new(FC_QUALIFIED);
  W(f, 2) |= FN_CLOSED;
  W(f, 3) = r.take(1);
  W(f, 5) = r.take(0);
  return f;
}

int fnq_apply(int stage) {
  if (stage) {
    // The function returned: back to the space it was called from.
    si_pop_space_frame();
    return 0;
  }
  Ref cf = curfn();
  Ref ns = ns_of_ref(W(cf, 5));
  if (!ns) TV_SIGNAL(EN_VALUE, 0, "engine", 132);  // its namespace has gone
  if (W(ns, NSW_FLAGS) & NSF_CLOSED) TV_SIGNAL(EN_DOMAIN, 0, "engine", 133);
  Ref rec = frame_push_record(FC_QUALIFIED, 2, 2);
  W(rec, 5) = ns_current();
  pocket_ref(W(rec, 5));
  W(rec, 6) = sysw(SW_THIS);
  pocket_ref(W(rec, 6));
  ns_switch(ns_of_ref(W(curfn(), 5)));
  if (int rc = op_apply_code(W(curfn(), 3))) return rc;
  si_pop_space_frame();
  return 0;
}

namespace {

// The derived function or operator `value` (a new reference, taken over)
// whose operator is another space's, stored into `home`: the operator
// itself when it is home's own, held weakly when its space encloses home.
uint32_t fix_qualified_operator(uint32_t value, Ref home) {
  LocalRoots r(2);
  r.set(0, value);
  Ref q = W(value, 4);
  Ref ns = ns_of_ref(W(q, 5));
  if (!ns || (ns != home && (!ns_is_within(home, ns) || W(q, 5) == W(ns, NSW_REF)))) return r.take(0);
  uint32_t word4;
  if (ns == home) {
    word4 = W(q, 3);
    pocket_ref(word4);
  } else {
    Ref c = fn_pocket_new(FC_QUALIFIED);
    q = W(r.get(0), 4);
    W(c, 2) = type_word(q);
    W(c, 3) = W(q, 3);
    pocket_ref(W(c, 3));
    Ref weak = W(ns_of_ref(W(q, 5)), NSW_REF);
    pocket_ref(weak);
    W(c, 5) = weak;
    word4 = c;
  }
  r.set(1, word4);
  Ref p = fn_pocket_new(0);
  Ref old = r.get(0);
  W(p, 2) = type_word(old);
  W(p, 3) = W(old, 3);
  W(p, 5) = W(old, 5);
  pocket_ref(W(p, 3));
  pocket_ref(W(p, 5));
  W(p, 4) = r.take(1);
  return p;
}

}  // namespace

namespace {

// Is fn the value of the name it carries in the current space? Such a
// function, stored under a name of another space, keeps the current space as
// its home; a dfn written in the assignment itself has no such name.
uint32_t plain_function(uint32_t fn) {
  if (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_FUNCTION && W(fn, 4) == 0 &&
      !(type_word(fn) & FN_TRAIN))
    return W(fn, 3);
  return fn;
}

bool named_here(uint32_t fn) {
  fn = plain_function(fn);
  if (!is_pocket_ref(fn)) return false;
  std::u32string name;
  if (tw_kind(type_word(fn)) == KIND_DEFFN) name = deffn_name(fn);
  else if (is_dfn_record(fn)) name = dfn_display_name(fn);
  else return false;
  if (name.empty()) return false;
  std::u16string u(name.begin(), name.end());
  Ref sym = symtab_find_text(u.data(), static_cast<uint32_t>(u.size()));
  return sym && plain_function(W(sym, 5)) == fn;
}

}  // namespace

uint32_t fnq_fix_for_target(uint32_t value, Ref symbol) {
  {
    Ref home = ns_of_ref(W(symbol, 6));
    if (home && home != ns_current() && named_here(value)) {
      LocalRoots keep(1);  // the wrapping allocates: everything may move
      keep.hold(0, symbol);
      value = fnq_wrap(plain_function(value), ns_current());
      symbol = keep.get(0);
    } else {
      pocket_ref(value);
    }
  }
  if (is_pocket_ref(value) && pocket_kind(value) == KIND_FUNCTION && is_qualified_operator(W(value, 4))) {
    Ref home = ns_of_ref(W(symbol, 6));
    return fix_qualified_operator(value, home ? home : ns_current());
  }
  if (!is_pocket_ref(value) || pocket_kind(value) != KIND_FUNCTION || W(value, 4) != FC_QUALIFIED) return value;
  Ref ns = ns_of_ref(W(value, 5));
  Ref home = ns_of_ref(W(symbol, 6));
  if (!home) home = ns_current();
  if (!ns) return value;
  if (ns == home) {
    // The function belongs where it is stored: the function itself.
    uint32_t inner = W(value, 3);
    pocket_ref(inner);
    pocket_release(value);
    if (!is_pocket_ref(inner)) {
      Ref f = fn_pocket_new(0);
      W(f, 3) = inner;
      W(f, 2) |= FN_CLOSED;
      return f;
    }
    return inner;
  }
  bool weak = ns_is_within(home, ns);
  uint32_t want = weak ? W(ns, NSW_REF) : ns;
  if (W(value, 5) == want) return value;
  LocalRoots r(1);
  r.set(0, value);
  Ref c = fn_pocket_new(FC_QUALIFIED);
  value = r.get(0);
  W(c, 2) = type_word(value);
  W(c, 3) = W(value, 3);
  pocket_ref(W(c, 3));
  Ref target_ns = ns_of_ref(W(value, 5));
  uint32_t w = weak ? W(target_ns, NSW_REF) : target_ns;
  pocket_ref(w);
  W(c, 5) = w;
  return c;
}

bool is_qualified_operator(uint32_t code) {
  return is_pocket_ref(code) && tw_kind(type_word(code)) == KIND_FUNCTION && W(code, 4) == FC_QUALIFIED &&
         (is_defined_operator(W(code, 3)) || is_dfn_record(W(code, 3)));
}

bool is_operator_array(uint32_t code) {
  return is_pocket_ref(code) && tw_kind(type_word(code)) == KIND_FUNCTION && W(code, 4) == FC_OP_ARRAY &&
         is_pocket_ref(W(code, 3)) && pocket_kind(W(code, 3)) == KIND_NESTED && pocket_count(W(code, 3)) > 0;
}

Ref operator_array_call(Ref p) {
  LocalRoots r(3);
  r.hold(0, p);
  Ref ops = W(W(p, 4), 3);
  r.hold(1, ops);
  r.set(2, array_alloc(ET_NESTED, pocket_rank(ops), pocket_shape(ops)));
  for (uint32_t i = 0, n = pocket_count(r.get(1)); i < n; ++i) {
    Ref d = fn_pocket_new(0);
    p = r.get(0);
    W(d, 2) = type_word(p);
    for (uint32_t w = 3; w <= 5; w += 2) {
      W(d, w) = W(p, w);
      pocket_ref(W(d, w));
    }
    W(d, 4) = W(pocket_data(r.get(1)), i);
    pocket_ref(W(d, 4));
    W(pocket_data(r.get(2)), i) = d;
  }
  Ref f = fn_pocket_new(FC_FN_ARRAY);
  W(f, 3) = r.take(2);
  W(f, 2) |= FN_CLOSED;
  return f;
}

bool is_each_of_fn_array(Ref p) {
  if (!is_pocket_ref(p) || tw_kind(type_word(p)) != KIND_FUNCTION || W(p, 4) != FC_EACH) return false;
  Ref f = W(p, 3);
  return is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_FUNCTION && W(f, 4) == FC_FN_ARRAY &&
         is_pocket_ref(W(f, 3)) && pocket_kind(W(f, 3)) == KIND_NESTED;
}

Ref each_fn_array_call(Ref p) {
  // Each pairs the functions with the items as the function array itself
  // does: namespace i's function takes item i.
  Ref f = W(p, 3);
  pocket_ref(f);
  return f;
}

bool operator_is_dyadic(uint32_t code) {
  code = operator_itself(code);
  if (is_defined_operator(code)) return (deffn_flags(code) & HDR_DYADIC_OP) != 0;
  if (is_dfn_record(code)) return (W(code, DFR_FLAGS) & 0xFF) == 5;
  return false;
}

Ref qualified_operator_call(Ref p) {
  LocalRoots r(2);
  r.hold(0, p);
  Ref c = fn_pocket_new(0);
  p = r.get(0);
  W(c, 2) = type_word(p);
  W(c, 4) = W(W(p, 4), 3);
  pocket_ref(W(c, 4));
  r.set(1, c);
  if (!ns_of_ref(W(W(r.get(0), 4), 5))) TV_SIGNAL(EN_VALUE, 0, "engine", 132);  // its namespace has gone
  // The operands run where the call is made.
  for (uint32_t i = 3; i <= 5; i += 2) {
    uint32_t o = W(r.get(0), i);
    pocket_ref(o);
    o = operand_for_qualified(o);
    W(r.get(1), i) = o;
  }
  return fnq_wrap(r.get(1), ns_of_ref(W(W(r.get(0), 4), 5)));
}

uint32_t operand_for_qualified(uint32_t operand) {
  if (!is_pocket_ref(operand)) return operand;
  uint32_t k = tw_kind(type_word(operand));
  bool fn = k == KIND_DEFFN || k == KIND_EXTFN || is_dfn_record(operand) ||
            (k == KIND_FUNCTION && W(operand, 4) != FC_QUALIFIED);
  if (!fn) return operand;
  LocalRoots r(1);
  r.set(0, operand);
  return fnq_wrap(r.get(0), ns_current());
}

namespace {

// (refs).name←value: item k of the value (a single one to every namespace)
// goes to the target in namespace k.
uint32_t assign_spread() {
  Ref left = sys_slot(SLOT_LEFT), right = sys_slot(SLOT_RIGHT);
  LocalRoots keep(2);
  keep.set(0, W(slot_pocket(left), 5));
  pocket_ref(keep.get(0));
  slot_release(left);
  keep.set(1, slot_pocket(right));
  pocket_ref(keep.get(1));
  Ref targets = keep.get(0), v = keep.get(1);
  uint32_t n = pocket_count(targets);
  bool array = is_pocket_ref(v) && kind_is_array(pocket_kind(v));
  if (array && pocket_count(v) != 1) {
    if (pocket_rank(v) != pocket_rank(targets)) TV_SIGNAL(EN_RANK, 0, "iass", 482);
    for (uint32_t d = 0; d < pocket_rank(v); ++d)
      if (pocket_shape(v)[d] != pocket_shape(targets)[d]) TV_SIGNAL(EN_LENGTH, 0, "iass", 483);
  }
  uint32_t flag = 0;
  for (uint32_t k = 0; k < n; ++k) {
    Ref item = array ? array_item(keep.get(1), k) : (pocket_ref(keep.get(1)), keep.get(1));
    slot_set(right, item);
    Ref t = W(pocket_data(keep.get(0)), k);
    pocket_ref(t);
    slot_set(left, t);
    flag = name_assign();
  }
  slot_set(right, keep.take(1));
  return flag;
}

}  // namespace

namespace {
// While a qualified target is assigned inside its namespace, the space
// frame on top of the SI holds the space the assignment was written in.
struct QualifiedAssigning {
  QualifiedAssigning() { ++g_eng.qualified_assigning; }
  ~QualifiedAssigning() { --g_eng.qualified_assigning; }
};
}  // namespace

Ref ns_assignment_home() {
  Ref top = si_top();
  if (g_eng.qualified_assigning > 0 && top && tw_kind(type_word(top)) == KIND_RECORD &&
      tw_record_code(type_word(top)) == REC_SPACE_FRAME)
    if (Ref ns = ns_of_ref(W(top, 5))) return ns;
  return ns_current();
}

uint32_t assign_qualified() {
  Ref left = sys_slot(SLOT_LEFT);
  Ref rec = slot_pocket(left);
  if (tw_record_code(type_word(rec)) != REC_QUALIFIED_TARGET) TV_SIGNAL(EN_SYNTAX, 0, "iass", 481);
  if (!W(rec, 6)) return assign_spread();
  LocalRoots keep(1);
  keep.hold(0, rec);
  si_push_space_frame();
  QualifiedAssigning assigning;
  ns_switch(W(keep.get(0), 5));
  Ref sym = W(keep.get(0), 6);
  pocket_ref(sym);
  slot_set(left, sym);
  uint32_t flag = 0;
  if (tw_kind(type_word(sym)) == KIND_SYMBOL) {
    flag = name_assign();
  } else {
    // A strand of names or an indexed name, as the arrow takes them.
    prim_indexed_assign();
  }
  si_pop_space_frame();
  return flag;
}

}  // namespace tv
