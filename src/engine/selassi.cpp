// Selective assignment: recognition at the right parenthesis, the placeholder
// that stands for the target while the selection runs, and the positions it
// yields at the left parenthesis.
#include "engine/selassi.h"

#include <cstring>
#include <vector>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/localise.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "oo/oo.h"
#include "engine/aplmon.h"
#include "struct/assign.h"
#include "struct/index.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/util.h"

namespace tv {

namespace {

inline uint8_t byte_at(Ref p) { return *at<uint8_t>(p); }

// Bytes of the token whose code byte is at p (operands lie to its left).
uint32_t token_size(Ref p) {
  uint8_t b = byte_at(p);
  if (b >= 112) return 1;
  switch (b) {
    case 13: case 26: case 27: case 28: case 29: case 81: case 102: return 3;
    case 25: case 101: return 2 + byte_at(p - 1);
    case 61: case 62: case 63: case 69: case 76: case 86: case 87: case 94: return 2;
    case 95: {
      uint8_t sub = byte_at(p - 3);
      return sub == 86 || sub == 87 || sub == 94 ? 5 : 4;
    }
    case 111: return byte_at(p - 1) == 35 ? 7 : 5;
    default: return 1;
  }
}

// The symbol of the name token at q as the line was read (0 when it is not one).
Ref line_node(Ref q) {
  uint8_t b = byte_at(q);
  uint32_t i;
  if (b >= 112) i = b - 112u;
  else if (b == 95 && byte_at(q - 3) == 112) i = static_cast<uint32_t>(byte_at(q - 2)) << 8 | byte_at(q - 1);
  else return 0;
  Ref list = line_symbols();
  if (!is_pocket_ref(list) || i >= tw_list_count(type_word(list))) return 0;
  Ref node = W(list, 3 + i);
  return is_pocket_ref(node) && tw_kind(type_word(node)) == KIND_SYMBOL ? node : 0;
}

// The symbol of a name token at p (0 when it is not a name, or, setting
// *named, a name the current space does not hold).
Ref name_at(Ref p, bool* named = nullptr) {
  Ref node = line_node(p);
  if (!node) return 0;
  if (named) *named = true;
  if (name_class(node) != 15 && !(type_word(node) & SYM_LOCALISED) && W(node, 6) && ns_current() &&
      W(node, 6) != W(ns_current(), NSW_REF)) {
    // The line runs in another space than it was read in (ns.(2↑v)←).
    node = ns_symbol_by_node(ns_current(), node, false);
    if (!node) return 0;
  }
  // Aliases lead to their final symbol.
  for (int hops = 0; name_class(node) == NC_ALIAS && hops < 256; ++hops) {
    node = W(node, 5);
    if (!is_pocket_ref(node)) return 0;
    if (tw_kind(type_word(node)) != KIND_SYMBOL) node = W(node, 6);
  }
  return node;
}

bool target_ok(Ref node);

// The name in ns that the line's symbol node stands for (found, not made).
Ref name_in_space(Ref ns, Ref node) {
  if (W(node, 6) && W(node, 6) == W(ns, NSW_REF)) return node;
  return ns_symbol_by_node(ns, node, false);
}

// A dotted name ending at p (the chain's end token), such as ns.v or
// #.a.b.v, whose links before the last are names of plain namespaces (or #
// first, or ##): the variable it names, else 0. *left receives the token
// left of the chain. Nothing is allocated and no code runs.
Ref dotted_target(Ref p, Ref* left) {
  Ref line = token_line();
  uint32_t length = static_cast<uint32_t>(byte_at(p - 2)) << 8 | byte_at(p - 1);
  Ref end_first = p - 2;
  if (length < 3 || end_first < line + 16 + length) return 0;
  Ref start = end_first - length;
  *left = start - 1;
  std::vector<Ref> links;  // the code byte of each link, right to left
  for (Ref q = end_first - 1;;) {
    links.push_back(q);
    q -= token_size(q);
    if (q < start) {
      if (q != start - 1) return 0;
      break;
    }
    if (byte_at(q) != 28) return 0;  // the dot between two links
    q -= token_size(q);
    if (q < start) return 0;
  }
  if (links.size() < 2 || links.size() > NS_MAX_DEPTH) return 0;
  Ref ns = ns_current();
  for (size_t k = links.size() - 1; k > 0; --k) {
    Ref q = links[k];
    uint8_t b = byte_at(q);
    if (b == 78 && k == links.size() - 1) {
      ns = ns_root();
    } else if (b == 77) {
      if (ns_parent(ns) && !(W(ns, NSW_FLAGS) & NSF_SESSION)) ns = ns_parent(ns);
    } else {
      Ref node = line_node(q);
      if (!node) return 0;
      Ref sym = name_in_space(ns, node);
      if (!sym || name_class(sym) != NC_NSREF) return 0;
      ns = ns_of_ref(W(sym, 5));
      if (!ns) return 0;
    }
    // Classes and instances decide themselves what is seen of them.
    if (W(ns, NSW_FLAGS) & (NS_CLASS | NS_INTERFACE | NS_INSTANCE | NS_CAST_VIEW)) return 0;
  }
  Ref node = line_node(links[0]);
  if (!node) return 0;
  Ref sym = name_in_space(ns, node);
  return target_ok(sym) ? sym : 0;
}

// The operand ⍺⍺ (m 3) or ⍵⍵ (m 4) of the dfn the line runs in, or 0.
uint32_t dfn_operand(uint8_t m) {
  for (Ref f = si_top(); is_pocket_ref(f); f = W(f, 3)) {
    if (type_word(f) == DFN_TYPE_WORD) return W(f, m == 3 ? DFR_LEFT_OPERAND : DFR_RIGHT_OPERAND);
    uint32_t cls = frame_class(f);
    if ((cls == SI_FUNCTION && frame_code(f) != FN_EXECUTE) || si_is_floor(f)) return 0;
  }
  return 0;
}

// Tokens that may stand at the outer level of a selection: the selection
// functions, constants and values.
bool selection_token(uint8_t b, Ref p) {
  switch (b) {
    case 0: case 1: case 32: case 33: case 34: case 36: case 37: case 41: case 42: case 43: case 44:
    case 51: case 55: case 64: case 65: case 66: case 67: case 68: case 71: case 104: case 107:
    case 86: case 87: case 62: case 63: case 13: case 26: case 94:
      return true;
    case 95: {
      uint8_t sub = byte_at(p - 3);
      return sub == 86 || sub == 87 || sub == 94;
    }
    case 76: {
      uint8_t m = byte_at(p - 1);
      if (m <= 1) return true;  // ⍺ and ⍵
      if (m != 3 && m != 4) return false;
      // An operand of the dfn (⍺⍺, ⍵⍵): an array as a constant, a
      // primitive function as its own token.
      uint32_t v = dfn_operand(m);
      if (is_pocket_ref(v)) return kind_is_array(tw_kind(type_word(v)));
      return v && v < 112 && v != 76 && v != 95 && selection_token(static_cast<uint8_t>(v), p);
    }
    default: return false;
  }
}

// The variable a selective assignment can target: a name whose value is an array.
bool target_ok(Ref node) {
  if (!node) return false;
  uint32_t cls = name_class(node);
  Ref v = W(node, 5);
  return cls == NC_VARIABLE && is_pocket_ref(v) &&
         (kind_is_array(tw_kind(type_word(v))) ||
          (is_special(v) && tw_special_subtype(type_word(v)) == SPECIAL_DATABOUND));
}

}  // namespace

int selassi_scan() {
  AplmonItemScope timing(APLMON_ITEM_SELASSI_SCAN, g_eng.aplmon);
  Ref line = token_line();
  Ref p = token_ptr();
  Ref stop = line + 16;
  if (p <= stop) return SEL_NONE;
  uint8_t first = byte_at(p);
  if (first == 99) return SEL_BRACKET;
  bool names_only = true;
  // A system variable may be the target too: (1↑⎕LX)←'x'; so may a
  // variable of another namespace: (1↑ns.v)←0.
  Ref left_of_chain = 0;
  bool dotted = first == 29 && dotted_target(p, &left_of_chain);
  bool selective = target_ok(name_at(p)) || first == 62 || dotted;
  int depth = 1;
  for (bool at_first = true; p > stop; at_first = false) {
    if (at_first && dotted) {
      names_only = false;
      p = left_of_chain;
      continue;
    }
    uint8_t b = byte_at(p);
    if (b == 102 || b == 103 || b == 106) return SEL_NONE;
    if (b == 27) {  // an idiom's marker: its phrase is read as primitives here
      p -= 3;
      continue;
    }
    bool named = false;
    Ref node = name_at(p, &named);
    if (b == 96) {
      if (--depth == 0) break;
    } else if (b == 97) {
      ++depth;
    } else if (b == 99) {
      ++depth;
      names_only = false;
    } else if (b == 98) {
      --depth;
    } else if (named) {
      uint32_t cls = node ? name_class(node) : NC_NONE;
      if (cls != NC_NONE && cls != NC_VARIABLE && cls != NC_NSREF) names_only = false;
    } else if (b == 62 || b == 59 || b == 60) {
      // A system variable counts as a name of the list: (⎕IO ⎕ML)←0 1;
      // so do ⎕ and ⍞, which show or write what they are given.
    } else {
      names_only = false;
      if (depth == 1 && !at_first && !selection_token(b, p)) selective = false;
    }
    p -= token_size(p);
  }
  if (depth != 0) return SEL_NONE;
  if (names_only) return SEL_NAMES;
  return selective ? SEL_TARGET : SEL_NONE;
}

int selassi_begin() {
  Ref p = token_ptr();
  const bool sysvar = byte_at(p) == 62;
  const uint32_t number = sysvar ? byte_at(p - 1) : 0;
  Ref node = sysvar ? 0 : name_at(p);
  token_ptr() = p - token_size(p);
  if (byte_at(p) == 29) {
    Ref left = 0;
    node = dotted_target(p, &left);
    if (!node) TV_SIGNAL(EN_SYNTAX, 0, "selassi", 436);
    token_ptr() = left;
  }
  LocalRoots h(2);
  if (sysvar) {
    // A system variable: a copy of its value, which it keeps until the
    // changed one passes its checks.
    h.set(1, target_value(sysvar_symbol(number)));
    if (!is_array(h.get(1))) TV_SIGNAL(EN_SYNTAX, 0, "selassi", 433);
    node = sysvar_symbol(number);
  } else {
    pocket_ref(W(node, 5));
    h.set(1, W(node, 5));
    // A variable bound to .NET: its array is the target; the changed one
    // goes back through the binding.
    if (is_special(h.get(1)) && tw_special_subtype(type_word(h.get(1))) == SPECIAL_DATABOUND)
      special_force_slot(h.slot(1));
  }
  h.set(0, placeholder_new(node, h.get(1)));
  Ref top = si_top();
  pocket_ref(h.get(0));
  W(top, CF_PLACEHOLDER) = h.get(0);
  slot_set(sys_slot(SLOT_RESULT), h.take(0));
  pflag_set(FLAG_ONE_ITEM, true);
  return ACT_VALUE;
}

bool selassi_meets_itself(uint32_t f, bool dyadic) {
  if (dyadic) return f == 51;  // pick
  int ml = quad_ml();
  return f == (ml < 2 ? 51u : 36u) || (f == 44 && ml >= 1);  // first, enlist
}

void selassi_stash(Ref slot) {
  Ref ph = W(slot, 0);
  if (type_word(ph) & PH_PATHS) {
    // After ∊: the function selects among the paths found.
    slot_set(slot, index_array_for(W(ph, PH_INDEX)));
    return;
  }
  // Functions whose result does not come from the target's elements.
  uint32_t f = curfn();
  // A primitive given an axis is judged as the primitive: ↑[k] as ↑.
  if (is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_FUNCTION && W(f, 4) == 98) f = W(f, 3);
  bool dyadic = slot_pocket(sys_slot(SLOT_LEFT)) != 0;
  bool mix = f == (quad_ml() < 2 ? 36u : 51u);
  bool type = f == 44 && !dyadic && quad_ml() < 1;  // ∊ under ⎕ML 0
  if ((f == 32 && !dyadic) || ((f == 33 || f == 34) && dyadic) || (mix && !dyadic) || (f == 37 && !dyadic) || type)
    TV_SIGNAL(EN_SYNTAX, 0, "selassi", 1002);
  if (W(ph, PH_INDEX)) TV_SIGNAL(EN_SYNTAX, 0, "selassi", 1001);
  slot_set(slot, index_array_for(W(ph, PH_VALUE)));
}

bool selassi_chose_positions(Ref slot) {
  Ref top = si_top();
  if (frame_class(top) != SI_PENDING || frame_code(top) != 1) return false;
  Ref ph = W(top, CF_PLACEHOLDER);
  if (!is_placeholder(ph) || W(ph, PH_INDEX) || (type_word(ph) & PH_PATHS)) return false;
  Ref r = W(slot, 0);
  if (!is_pocket_ref(r) || pocket_kind(r) != KIND_SIMPLE) return false;
  uint32_t t = pocket_etype(r);
  return t == ET_BOOLEAN || t == ET_INT8 || t == ET_INT16 || t == ET_INT32;
}

namespace {

// The integer in a simple integer scalar.
int32_t scalar_position(Ref qs) {
  switch (pocket_etype(qs)) {
    case ET_BOOLEAN: return pocket_data_as<uint8_t>(qs)[0] >> 7;
    case ET_INT8: return pocket_data_as<int8_t>(qs)[0];
    case ET_INT16: return pocket_data_as<int16_t>(qs)[0];
    default: return pocket_data_as<int32_t>(qs)[0];
  }
}

}  // namespace

void selassi_choose_path(Ref slot, Ref qs) {
  int32_t q = scalar_position(qs);
  Ref ph = W(slot, 0);
  Ref paths = W(ph, PH_INDEX);
  if (q <= 0 || static_cast<uint32_t>(q) > pocket_count(paths)) TV_SIGNAL(EN_INDEX, 0, "selassi", 1088);
  Ref path = W(pocket_data(paths), q - 1);
  if (pocket_kind(path) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "selassi", 1100);
  uint32_t m = W(ph, PH_PATH) ? pocket_count(W(ph, PH_PATH)) : 0, d = pocket_count(path);
  for (uint32_t k = 0; k < d; ++k)
    if (pocket_data_as<int32_t>(path)[k] == 0) TV_SIGNAL(EN_INDEX, 0, "selassi", 1088);  // a fill
  LocalRoots h(3);  // 0 the path chosen, 1 its steps below the current value, 2 the value
  h.hold(0, path);
  h.set(1, vector_alloc_fixed(ET_INT32, d - m));
  std::memcpy(pocket_data_as<int32_t>(h.get(1)), pocket_data_as<int32_t>(h.get(0)) + m, 4ull * (d - m));
  ph = W(slot, 0);
  pocket_ref(W(ph, PH_VALUE));
  h.set(2, W(ph, PH_VALUE));
  h.set(2, item_at_path(h.slot(2), h.slot(1)));
  ph = W(slot, 0);
  release_word(ph + 4 * PH_INDEX);
  W(ph, PH_INDEX) = 0;
  W(ph, 2) &= ~PH_PATHS;
  release_word(ph + 4 * PH_PATH);
  W(ph, PH_PATH) = h.take(0);
  release_word(ph + 4 * PH_VALUE);
  W(ph, PH_VALUE) = h.take(2);
}

void selassi_descend(Ref slot, Ref qs) {
  int32_t q = scalar_position(qs);
  Ref ph = W(si_top(), CF_PLACEHOLDER);
  Ref v = W(ph, PH_VALUE);
  uint32_t limit = is_array(v) ? pocket_count(v) : 1;
  if (q <= 0 || static_cast<uint32_t>(q) > limit) TV_SIGNAL(EN_INDEX, 0, "selassi", 1088);
  LocalRoots h(2);  // 0 the item, 1 the longer path
  if (is_array(v)) {
    h.set(0, array_item(v, static_cast<uint32_t>(q - 1)));
  } else {
    h.hold(0, v);
  }
  ph = W(si_top(), CF_PLACEHOLDER);
  uint32_t m = W(ph, PH_PATH) ? pocket_count(W(ph, PH_PATH)) : 0;
  h.set(1, vector_alloc_fixed(ET_INT32, m + 1));
  ph = W(si_top(), CF_PLACEHOLDER);
  if (m) std::memcpy(pocket_data_as<int32_t>(h.get(1)), pocket_data_as<int32_t>(W(ph, PH_PATH)), 4ull * m);
  pocket_data_as<int32_t>(h.get(1))[m] = q;
  release_word(ph + 4 * PH_PATH);
  W(ph, PH_PATH) = h.take(1);
  release_word(ph + 4 * PH_VALUE);
  W(ph, PH_VALUE) = h.take(0);
  pocket_ref(ph);
  slot_set(slot, ph);
}

void selassi_finish(Ref ph_slot) {
  Ref res = sys_slot(SLOT_RESULT);
  Ref r = slot_pocket(res);
  Ref ph = W(ph_slot, 0);
  LocalRoots h(2);  // 0 the positions, 1 a path being built
  if (r == ph && (type_word(ph) & PH_PATHS)) {
    // ∊ last (and first after it): its paths are the positions.
    pocket_ref(ph);
    slot_set(res, ph);
    return;
  }
  if (r == ph) {
    // Picks only: the positions are one bare path.
    Ref path = W(ph, PH_PATH);
    if (!path) path = vector_alloc_fixed(ET_INT32, 0);
    else pocket_ref(path);
    h.set(1, path);
    h.set(0, pocket_alloc(ET_NESTED, 0, 1));
    W(pocket_data(h.get(0)), 0) = h.take(1);
    ph = W(ph_slot, 0);
    W(ph, 2) |= PH_PICKS;
  } else {
    // Nested positions would come from an each over the target: not built.
    if (is_pocket_ref(r) && tw_kind(type_word(r)) == KIND_NESTED) TV_SIGNAL(EN_NONCE, 0, "selassi", 1099);
    if (!is_pocket_ref(r) || tw_kind(type_word(r)) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "selassi", 1100);
    uint32_t t = tw_etype(type_word(r));
    if (t != ET_BOOLEAN && t != ET_INT8 && t != ET_INT16 && t != ET_INT32 && pocket_count(r) != 0)
      TV_SIGNAL(EN_DOMAIN, 0, "selassi", 1101);
    // As int32 positions.
    uint32_t n = pocket_count(r);
    h.set(0, pocket_rank(r) ? array_alloc(ET_INT32, pocket_rank(r), pocket_shape(r)) : pocket_alloc(ET_INT32, 0, 1));
    W(h.get(0), 2) |= POCKET_FIXED;
    {
      LocalAccessor a;
      acc_open_want(a.ref(), res, ET_INT32);
      int32_t* out = pocket_data_as<int32_t>(h.get(0));
      for (uint32_t i = 0; i < n; ++i) {
        if (n > 1) acc_next(a.ref());
        out[i] = acc_int(at<AccessorRec>(a.ref()));
      }
      slot_accessor(res) = 0;
    }
    ph = W(ph_slot, 0);
    if (type_word(ph) & PH_PATHS) {
      // Functions after ∊: each position chooses one of its paths (0, a
      // fill, stores nothing).
      LocalRoots z(1);
      z.set(0, pocket_rank(h.get(0)) ? array_alloc(ET_NESTED, pocket_rank(h.get(0)), pocket_shape(h.get(0)))
                                     : pocket_alloc(ET_NESTED, 0, 1));
      uint32_t count = pocket_count(W(W(ph_slot, 0), PH_INDEX));
      for (uint32_t i = 0; i < (n ? n : 1); ++i) {
        int32_t q = n ? pocket_data_as<int32_t>(h.get(0))[i] : 0;
        if (q < 0 || static_cast<uint32_t>(q) > count) TV_SIGNAL(EN_INDEX, 0, "selassi", 1102);
        Ref v;
        if (q == 0) {
          v = vector_alloc_fixed(ET_INT32, 1);
          pocket_data_as<int32_t>(v)[0] = 0;
        } else {
          v = W(pocket_data(W(W(ph_slot, 0), PH_INDEX)), q - 1);
          pocket_ref(v);
        }
        W(pocket_data(z.get(0)), i) = v;
      }
      h.set(0, z.take(0));
    } else if (Ref path = W(ph, PH_PATH)) {
      // Picks, then functions on the item picked: each position ends a path.
      uint32_t m = pocket_count(path);
      LocalRoots z(1);
      z.set(0, pocket_rank(h.get(0)) ? array_alloc(ET_NESTED, pocket_rank(h.get(0)), pocket_shape(h.get(0)))
                                     : pocket_alloc(ET_NESTED, 0, 1));
      if (n == 0) {
        Ref none = vector_alloc_fixed(ET_INT32, 0);
        W(pocket_data(z.get(0)), 0) = none;
      }
      for (uint32_t i = 0; i < n; ++i) {
        Ref v = vector_alloc_fixed(ET_INT32, m + 1);
        path = W(W(ph_slot, 0), PH_PATH);
        std::memcpy(pocket_data_as<int32_t>(v), pocket_data_as<int32_t>(path), 4 * m);
        pocket_data_as<int32_t>(v)[m] = pocket_data_as<int32_t>(h.get(0))[i];
        W(pocket_data(z.get(0)), i) = v;
      }
      h.set(0, z.take(0));
    }
  }
  ph = W(ph_slot, 0);
  release_word(ph + 4 * PH_INDEX);
  W(ph, PH_INDEX) = h.take(0);
  pocket_ref(ph);
  slot_set(res, ph);
}

}  // namespace tv
