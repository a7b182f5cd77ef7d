// Properties: reading, assigning and indexing a property calls its
// accessor functions.
//
// A property's name is bound, in its class and in every instance, to a
// property record: a special pocket (subtype 12) holding the get, set and
// shape functions, the property's access and kind word and its name. A
// record handed out for the bracket index that follows (o.K[i]) is a copy
// that also holds the space the property was read in.
//
// Every accessor runs in a nested run with the instance current; one that
// takes a right argument receives a new argument namespace holding Name,
// and as the call needs them Indexers (one item per axis, ⎕NULL where an
// axis is elided; a simple vector when every item is a simple scalar),
// IndexersSpecified and NewValue.
//
// Kinds: a simple property is read and assigned whole; a keyed one only
// through an index (its accessors see the indices as given); a numbered
// one has a shape function, and each of its elements is read or assigned
// by its own accessor call with that element's index.
#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "oo/oo.h"
#include "oo/oo_internal.h"
#include "struct/assign.h"
#include "struct/index.h"
#include "struct/structutil.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr uint32_t REC_BRACKET_INDICES = 7;  // the engine's record of the indices of A[I;J;…]

enum : uint32_t { PR_GET = 4, PR_SET = 5, PR_SHAPE = 6, PR_FLAGS = 7, PR_NAME = 8, PR_SPACE = 9, PR_WORDS = 13 };

bool is_property(Ref v) {
  return is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_SPECIAL &&
         tw_special_subtype(type_word(v)) == SPECIAL_CLASS_PROPERTY && (type_word(v) & SPECIAL_TW_FLAG);
}

uint32_t kind_of(Ref rec) { return W(rec, PR_FLAGS) & (PROP_KEYED | PROP_NUMBERED | PROP_SIMPLE); }

// A record like rec that also holds the space it was read in.
Ref record_in(Ref rec, Ref ns) {
  LocalRoots r(2);
  r.hold(0, rec);
  r.hold(1, ns);
  Ref z = special_alloc(PR_WORDS, SPECIAL_CLASS_PROPERTY);
  rec = r.get(0);
  for (uint32_t w : {PR_GET, PR_SET, PR_SHAPE, PR_NAME}) {
    W(z, w) = W(rec, w);
    if (is_pocket_ref(W(z, w))) pocket_ref(W(z, w));
  }
  W(z, PR_FLAGS) = W(rec, PR_FLAGS);
  W(z, PR_SPACE) = r.take(1);
  return z;
}

// The indices of a bracket, one slot per axis (empty: elided).
struct Indices {
  explicit Indices(uint32_t n) : slots(n ? n : 1), n(n) {}
  LocalRoots slots;
  uint32_t n;
  Ref get(uint32_t k) const { return slots.get(k); }
};

// What an accessor call receives beyond its name.
struct CallArgs {
  const Indices* ix = nullptr;  // Indexers and IndexersSpecified per axis
  Ref element = 0;              // or the index of one element (a slot)
  Ref value = 0;                // NewValue (a slot)
};

// A name of the argument namespace, which is current.
void put(Ref, const char16_t* name, Ref v) {
  std::u16string n(name);
  ns_assign_new(n.data(), static_cast<uint32_t>(n.size()), v);
}

// The argument namespace of an accessor call. Its names are made with it
// current; the space frame gives the space back, also when making one runs
// out of workspace.
Ref args_new(Ref rec_slot, const CallArgs& a) {
  LocalRoots r(2);
  r.set(0, ns_create(0));
  si_push_space_frame();
  ns_switch(ns_of_ref(r.get(0)));
  put(r.slot(0), u"Name", W(W(rec_slot, 0), PR_NAME));
  if (a.ix) {
    uint32_t n = a.ix->n;
    r.set(1, nested_zeroed(n));
    for (uint32_t k = 0; k < n; ++k) {
      Ref v = a.ix->get(k);
      if (v) pocket_ref(v);
      else v = null_value();
      W(pocket_data(r.get(1)), k) = v;
    }
    nested_to_simple(r.slot(1));
    put(r.slot(0), u"Indexers", r.get(1));
    r.set(1, pocket_alloc(ET_BOOLEAN, 1, n));
    uint8_t* bits = pocket_data_as<uint8_t>(r.get(1));
    for (uint32_t k = 0; k < (n + 7) / 8; ++k) bits[k] = 0;
    for (uint32_t k = 0; k < n; ++k)
      if (a.ix->get(k)) bits[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
    put(r.slot(0), u"IndexersSpecified", r.get(1));
  } else if (a.element) {
    put(r.slot(0), u"Indexers", W(a.element, 0));
  }
  if (a.value) put(r.slot(0), u"NewValue", W(a.value, 0));
  si_pop_space_frame();
  return r.take(0);
}

// Runs the accessor in word `which` of the record in rec_slot, in the space
// in space_slot; a get leaves its result in result_slot.
void accessor_run(Ref space_slot, Ref rec_slot, uint32_t which, const CallArgs& a, Ref result_slot) {
  Ref fn = W(W(rec_slot, 0), which);
  if (!is_pocket_ref(fn)) TV_SIGNAL(EN_SYNTAX, 0, "oo", 200);
  LocalRoots r(3);
  r.hold(0, fn);
  bool takes = tw_kind(type_word(fn)) == KIND_DEFFN && (deffn_flags(fn) & HDR_RIGHT);
  if (a.ix && !takes) TV_SIGNAL(EN_SYNTAX, 0, "oo", 201);  // an indexed accessor needs the indices
  if (takes) r.set(1, args_new(rec_slot, a));
  Ref out = result_slot ? result_slot : r.slot(2);
  int en = run_in(space_slot, r.slot(0), takes ? r.slot(1) : 0, out);
  if (en == RUN_LEAVE) run_pass_leave();
  if (en) TV_SIGNAL(en, 0, "oo", 202);
  if (which != PR_SET && !is_pocket_ref(W(out, 0))) TV_SIGNAL(EN_VALUE, 0, "oo", 203);
}

// A value given for (or got from) indexed access must fit the indices:
// one element, or the shapes of the given indices axis by axis (an elided
// axis any length).
void index_shape_check(const Indices& ix, Ref v) {
  if (ns_of_ref(v) || (is_array(v) && pocket_count(v) == 1)) return;
  std::vector<int64_t> want;
  for (uint32_t k = 0; k < ix.n; ++k) {
    Ref i = ix.get(k);
    if (!i) {
      want.push_back(-1);
      continue;
    }
    uint32_t r = is_array(i) ? pocket_rank(i) : 0;
    for (uint32_t d = 0; d < r; ++d) want.push_back(pocket_shape(i)[d]);
  }
  uint32_t vr = is_array(v) ? pocket_rank(v) : 0;
  if (vr != want.size()) TV_SIGNAL(EN_RANK, 0, "oo", 210);
  for (uint32_t d = 0; d < vr; ++d)
    if (want[d] >= 0 && want[d] != pocket_shape(v)[d]) TV_SIGNAL(EN_LENGTH, 0, "oo", 211);
}

// The indices of every element of a numbered property: ⍳ of what its shape
// function gives (a scalar shape gives scalar indices).
Ref element_indices(Ref space_slot, Ref rec_slot) {
  LocalRoots r(2);
  if (!is_pocket_ref(W(W(rec_slot, 0), PR_SHAPE))) TV_SIGNAL(EN_SYNTAX, 0, "oo", 220);
  accessor_run(space_slot, rec_slot, PR_SHAPE, CallArgs{}, r.slot(0));
  Ref s = r.get(0);
  if (!is_array(s) || pocket_kind(s) != KIND_SIMPLE || pocket_rank(s) > 1) TV_SIGNAL(EN_DOMAIN, 0, "oo", 221);
  if (pocket_count(s) && (kElementTypes[pocket_etype(s)].flags & ETF_CHAR)) TV_SIGNAL(EN_DOMAIN, 0, "oo", 221);
  uint32_t rank = pocket_count(s);
  if (rank > 15) TV_SIGNAL(EN_RANK, 0, "oo", 222);
  uint32_t shape[15];
  uint64_t count = 1;
  for (uint32_t d = 0; d < rank; ++d) {
    Ref one = array_item(r.get(0), d);
    int64_t len = first_int(one);
    pocket_release(one);
    if (len < 0 || len > 0x7FFFFFFF) TV_SIGNAL(EN_DOMAIN, 0, "oo", 223);
    shape[d] = static_cast<uint32_t>(len);
    count *= shape[d];
    if (count > 0x7FFFFFFF) TV_SIGNAL(EN_LIMIT, 0, "oo", 224);
  }
  int io = quad_io();
  bool scalar = pocket_rank(r.get(0)) == 0;
  if (scalar) {
    r.set(1, array_alloc(ET_INT32, 1, shape));
    for (uint32_t i = 0; i < count; ++i) pocket_data_as<int32_t>(r.get(1))[i] = static_cast<int32_t>(i) + io;
    return r.take(1);
  }
  r.set(1, array_alloc(ET_NESTED, rank, shape));
  for (uint32_t i = 0; i < count; ++i) W(pocket_data(r.get(1)), i) = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Ref v = pocket_alloc(ET_INT32, 1, rank);
    uint32_t rest = i;
    for (uint32_t d = rank; d-- > 0;) {
      pocket_data_as<int32_t>(v)[d] = static_cast<int32_t>(rest % shape[d]) + io;
      rest /= shape[d];
    }
    W(pocket_data(r.get(1)), i) = v;
  }
  return r.take(1);
}

// Reads (value_slot 0) or assigns each element whose index is an item of
// the array in idx_slot; a read leaves an array of that shape in out_slot.
void elements_each(Ref space_slot, Ref rec_slot, Ref idx_slot, Ref value_slot, Ref out_slot) {
  uint32_t n = pocket_count(W(idx_slot, 0));
  LocalRoots r(4);  // 0 the index, 1 the accessor's result, 2 the value, 3 the result
  if (value_slot) {
    Ref v = W(value_slot, 0);
    if (!ns_of_ref(v) && (!is_array(v) || pocket_count(v) != 1)) {
      uint32_t vr = is_array(v) ? pocket_rank(v) : 0, ir = pocket_rank(W(idx_slot, 0));
      if (vr != ir) TV_SIGNAL(EN_RANK, 0, "oo", 230);
      for (uint32_t d = 0; d < vr; ++d)
        if (pocket_shape(v)[d] != pocket_shape(W(idx_slot, 0))[d]) TV_SIGNAL(EN_LENGTH, 0, "oo", 231);
    }
  } else {
    Ref ix = W(idx_slot, 0);
    r.set(3, array_alloc(ET_NESTED, pocket_rank(ix), pocket_shape(ix)));
    for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(3)), i) = 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // An element's index: a scalar as it is, a vector enclosed.
    r.set(0, array_item(W(idx_slot, 0), i));
    if (is_array(r.get(0)) && pocket_rank(r.get(0)) > 0) {
      Ref z = pocket_alloc(ET_NESTED, 0, 1);
      W(z, 3) = r.take(0);
      r.set(0, z);
    }
    CallArgs a;
    a.element = r.slot(0);
    if (value_slot) {
      Ref v = W(value_slot, 0);
      if (ns_of_ref(v)) {
        r.hold(2, v);
      } else {
        r.set(2, array_item(v, pocket_count(v) == 1 ? 0 : i));
      }
      a.value = r.slot(2);
      accessor_run(space_slot, rec_slot, PR_SET, a, 0);
      continue;
    }
    r.set(1, 0);
    accessor_run(space_slot, rec_slot, PR_GET, a, r.slot(1));
    Ref got = r.get(1);
    if (is_array(got) && pocket_rank(got) > 0) TV_SIGNAL(EN_RANK, 0, "oo", 232);
    Ref item = is_array(got) ? array_item(got, 0) : (pocket_ref(got), got);
    W(pocket_data(r.get(3)), i) = item;
  }
  if (!value_slot) {
    nested_to_simple(r.slot(3));
    slot_set(out_slot, r.take(3));
  }
}

// The default property of an instance's class chain (borrowed), or 0.
Ref default_property(Ref ns) {
  if (!(ns_flags(ns) & NS_INSTANCE)) return 0;
  for (Ref c = class_info_item(ns, CI_CLASS); c; c = class_info_item(c, CI_BASE)) {
    for (const MemberInfo& m : members_of(c)) {
      if (m.kind != MK_PROPERTY || !(m.word & PROP_DEFAULT)) continue;
      Ref sym = ns_symbol(ns, std::u16string(m.name.begin(), m.name.end()), false);
      if (sym && is_property(W(sym, 5))) return W(sym, 5);
    }
  }
  return 0;
}

// The bracket on top: its indices, one per axis.
void take_indices(Ref spec, Indices& ix) {
  if (is_pocket_ref(spec) && pocket_kind(spec) == KIND_RECORD &&
      type_word(spec) == record_type_word(SI_RECORD, REC_BRACKET_INDICES)) {
    for (uint32_t k = 0; k < ix.n; ++k) {
      Ref v = W(spec, 5 + k);
      if (v) pocket_ref(v);
      ix.slots.set(k, v);
    }
    return;
  }
  if (spec) pocket_ref(spec);
  ix.slots.set(0, spec);
}

uint32_t axis_count(Ref spec) {
  if (is_pocket_ref(spec) && pocket_kind(spec) == KIND_RECORD &&
      type_word(spec) == record_type_word(SI_RECORD, REC_BRACKET_INDICES))
    return W(spec, 4);
  return 1;
}

// A selection of a property as an assignment target: an element
// reference (special subtype 14) holding what was read (word 3), the
// property's record with its space (4) and what selects (5): a numbered
// property's element indices, or a keyed one's indices per axis (0 where
// elided). The assignment changes the value read and hands it back, and
// the set function takes it for the same selection. Leaves the
// placeholder in the result slot.
enum : uint32_t { EL_VALUE = 3, EL_RECORD = 4, EL_SELECT = 5, EL_WORDS = 8 };

void selection_target(Ref space_slot, Ref rec_slot, const Indices& ix, Ref elements_slot, Ref value_slot) {
  LocalRoots r(4);  // 0 the record with its space, 1 what selects, 2 the element reference, 3 the placeholder
  r.set(0, record_in(W(rec_slot, 0), ns_of_ref(W(space_slot, 0))));
  if (kind_of(r.get(0)) & PROP_NUMBERED) {
    Ref e = W(elements_slot, 0);
    r.hold(1, e);
  } else {
    r.set(1, nested_zeroed(ix.n));
    for (uint32_t k = 0; k < ix.n; ++k) {
      Ref v = ix.get(k);
      if (v) pocket_ref(v);
      W(pocket_data(r.get(1)), k) = v;
    }
  }
  r.set(2, special_alloc(EL_WORDS, SPECIAL_PROPERTY_SETTER));
  Ref el = r.get(2);
  Ref v = W(value_slot, 0);
  pocket_ref(v);
  W(el, EL_VALUE) = v;
  W(el, EL_RECORD) = r.take(0);
  W(el, EL_SELECT) = r.take(1);
  r.set(3, placeholder_new(r.get(2), W(value_slot, 0)));
  Ref pos = index_array_for(W(value_slot, 0));
  W(r.get(3), PH_INDEX) = pos;
  slot_set(sys_slot(SLOT_RESULT), r.take(3));
}

// The value an element reference read.
Ref selection_fetch(Ref el, uint32_t) {
  Ref v = W(el, EL_VALUE);
  if (!is_pocket_ref(v)) TV_SIGNAL(EN_VALUE, 0, "oo", 243);
  pocket_ref(v);
  return v;
}

// The value in the right slot goes to the selection through the set function.
void selection_assign(Ref el, uint32_t) {
  LocalRoots r(4);  // 0 the space, 1 the record, 2 what selects, 3 the value
  Ref rec = W(el, EL_RECORD), sel = W(el, EL_SELECT);
  Ref space = is_property(rec) ? ns_of_ref(W(rec, PR_SPACE)) : 0;
  if (!space || !is_pocket_ref(sel)) TV_SIGNAL(EN_DOMAIN, 0, "oo", 244);
  r.hold(0, space);
  r.hold(1, rec);
  r.hold(2, sel);
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  r.hold(3, v);
  if (kind_of(r.get(1)) & PROP_NUMBERED) {
    elements_each(r.slot(0), r.slot(1), r.slot(2), r.slot(3), 0);
    return;
  }
  uint32_t n = pocket_count(r.get(2));
  Indices ix(n);
  for (uint32_t k = 0; k < n; ++k) {
    Ref i = W(pocket_data(r.get(2)), k);
    if (i) pocket_ref(i);
    ix.slots.set(k, i);
  }
  index_shape_check(ix, r.get(3));
  CallArgs args;
  args.ix = &ix;
  args.value = r.slot(3);
  accessor_run(r.slot(0), r.slot(1), PR_SET, args, 0);
}

// Bracket indexing of a property or of an instance's default property.
bool index_object(int use) {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  Ref a = slot_pocket(ls);
  Ref space = 0, rec = 0;
  Ref sym = 0;
  if (tw_kind(type_word(a)) == KIND_SYMBOL) {
    sym = a;
    Ref v = W(sym, 5);
    if (is_property(v)) {
      rec = v;
      space = ns_of_ref(W(sym, 6));
    } else if (Ref inst = ns_of_ref(v)) {
      rec = default_property(inst);
      space = inst;
    }
  } else if (is_property(a)) {
    rec = a;
    space = ns_of_ref(W(a, PR_SPACE));
  } else if (Ref inst = ns_of_ref(a)) {
    rec = default_property(inst);
    space = inst;
  }
  if (!rec || !space) return false;
  // Only a symbol is a target; through it a plain ← assigns, and any other
  // assignment (o.K[i]+←v) changes a selection read now and set after.
  bool assign = sym && use == BR_ASSIGN;
  bool select = sym && !assign;
  LocalRoots r(6);  // 0 the space, 1 the record, 2 the target symbol, 3 the value, 4 the indices, 5 the result
  r.hold(0, space);
  r.hold(1, rec);
  if (sym) {
    r.hold(2, sym);
  }
  if (assign) {
    Ref v = W(si_top(), CF_RIGHT);
    r.hold(3, v);
  }
  Indices ix(axis_count(slot_pocket(rs)));
  take_indices(slot_pocket(rs), ix);
  slot_release(ls);
  slot_release(rs);
  uint32_t kind = kind_of(r.get(1));
  if (kind & PROP_NUMBERED) {
    // The elements the bracket selects from ⍳shape.
    r.set(4, element_indices(r.slot(0), r.slot(1)));
    slot_set(ls, r.take(4));
    if (ix.n == 1) {
      Ref v = ix.get(0);
      if (v) pocket_ref(v);
      slot_set(rs, v);
    } else {
      Ref spec = record_new(REC_BRACKET_INDICES, ix.n, ix.n);
      for (uint32_t k = 0; k < ix.n; ++k) {
        Ref v = ix.get(k);
        if (v) pocket_ref(v);
        W(spec, 5 + k) = v;
      }
      slot_set(rs, spec);
    }
    prim_bracket_index(BR_READ);
    Ref sel = slot_pocket(sys_slot(SLOT_RESULT));
    r.hold(4, sel);
    slot_release(sys_slot(SLOT_RESULT));
    if (!is_array(r.get(4)) || (pocket_kind(r.get(4)) != KIND_NESTED && pocket_kind(r.get(4)) != KIND_SIMPLE))
      TV_SIGNAL(EN_DOMAIN, 0, "oo", 241);
    elements_each(r.slot(0), r.slot(1), r.slot(4), assign ? r.slot(3) : 0, r.slot(5));
  } else if (kind & PROP_KEYED) {
    CallArgs args;
    args.ix = &ix;
    if (assign) {
      index_shape_check(ix, r.get(3));
      args.value = r.slot(3);
      accessor_run(r.slot(0), r.slot(1), PR_SET, args, 0);
    } else {
      accessor_run(r.slot(0), r.slot(1), PR_GET, args, r.slot(5));
      index_shape_check(ix, r.get(5));
    }
  } else {
    TV_SIGNAL(EN_NONCE, 0, "oo", 242);  // a simple property is indexed through its value
  }
  if (select) {
    selection_target(r.slot(0), r.slot(1), ix, r.slot(4), r.slot(5));
    return true;
  }
  if (assign) {
    // The accessor took the value: the assignment has nothing left to store.
    Ref target = r.get(2);
    Ref cur = W(target, 5);
    Ref ph = placeholder_new(target, cur);
    W(ph, 2) |= PH_STORED;
    pocket_ref(W(r.get(2), 5));
    W(ph, PH_INDEX) = W(r.get(2), 5);
    slot_set(sys_slot(SLOT_RESULT), ph);
    return true;
  }
  slot_set(sys_slot(SLOT_RESULT), r.take(5));
  return true;
}

// Whether a bracket index waits for the value being read.
bool bracket_waits() {
  Ref top = si_top();
  if (!is_pocket_ref(top) || frame_class(top) != SI_PENDING || frame_code(top) != 3) return false;
  Ref f = curfn();
  return is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_FUNCTION && W(f, 4) == 98;
}

// ns.P read: a simple property gives its get function's value, a numbered
// one every element's; with a bracket to follow, the record (holding the
// space) goes to the indexing.
int read_property(Ref ns, Ref sym, uint32_t* out) {
  Ref rec = W(sym, 5);
  if (!is_property(rec)) return 0;
  if ((W(rec, PR_FLAGS) & ACC_INSTANCE) && !(ns_flags(ns) & NS_INSTANCE)) TV_SIGNAL(EN_VALUE, 0, "oo", 250);
  uint32_t kind = kind_of(rec);
  if (bracket_waits() && (kind & (PROP_KEYED | PROP_NUMBERED))) {
    *out = record_in(rec, ns);
    return CHAIN_VALUE;
  }
  if (kind & PROP_KEYED) TV_SIGNAL(EN_NONCE, 0, "oo", 251);  // a keyed property needs an index
  LocalRoots r(4);
  r.hold(0, ns);
  r.hold(1, rec);
  if (kind & PROP_NUMBERED) {
    r.set(2, element_indices(r.slot(0), r.slot(1)));
    elements_each(r.slot(0), r.slot(1), r.slot(2), 0, r.slot(3));
  } else {
    accessor_run(r.slot(0), r.slot(1), PR_GET, CallArgs{}, r.slot(3));
  }
  *out = r.take(3);
  return CHAIN_VALUE;
}

// The value a property's name gives as a target of a modified assignment
// (P+←1): what reading it gives, in the space that holds the name.
Ref property_target_value(Ref sym) {
  if (!is_property(W(sym, 5))) return 0;
  Ref space = ns_of_ref(W(sym, 6));
  if (!space) return 0;
  uint32_t out = 0;
  if (read_property(space, sym, &out) != CHAIN_VALUE) return 0;
  return out;
}

// P←v for a property: its set function takes v (each element of a numbered
// property its item).
bool assign_property(Ref sym) {
  Ref rec = W(sym, 5);
  if (!is_property(rec)) return false;
  Ref space = ns_of_ref(W(sym, 6));
  if (!space) return false;
  LocalRoots r(4);
  r.hold(0, space);
  r.hold(1, rec);
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  r.hold(2, v);
  uint32_t kind = kind_of(rec);
  if (kind & PROP_KEYED) TV_SIGNAL(EN_NONCE, 0, "oo", 260);  // a keyed property needs an index
  if (kind & PROP_NUMBERED) {
    r.set(3, element_indices(r.slot(0), r.slot(1)));
    elements_each(r.slot(0), r.slot(1), r.slot(3), r.slot(2), 0);
    return true;
  }
  CallArgs a;
  a.value = r.slot(2);
  accessor_run(r.slot(0), r.slot(1), PR_SET, a, 0);
  return true;
}

}  // namespace

Ref property_record_new(Ref get, Ref set, Ref shape, uint32_t word, const std::u32string& name) {
  LocalRoots r(4);
  for (uint32_t k = 0; k < 3; ++k) {
    Ref f = k == 0 ? get : k == 1 ? set : shape;
    if (f) pocket_ref(f);
    r.set(k, f);
  }
  r.set(3, chars_pocket(name));
  Ref z = special_alloc(PR_WORDS, SPECIAL_CLASS_PROPERTY);
  W(z, PR_GET) = r.take(0);
  W(z, PR_SET) = r.take(1);
  W(z, PR_SHAPE) = r.take(2);
  W(z, PR_NAME) = r.take(3);
  W(z, PR_FLAGS) = word;
  return z;
}

[[gnu::cold]] void prop_install() {
  g_chain_special_read = read_property;
  g_assign_special = assign_property;
  g_index_object = index_object;
  g_target_special = property_target_value;
  g_special_owners[SPECIAL_PROPERTY_SETTER] = {selection_fetch, selection_assign};
}

}  // namespace tv
