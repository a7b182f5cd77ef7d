// Modified assignment A f←B, and its indexed and selective forms A[I] f←B,
// (2↑A) f←B: f is applied to the selected elements one at a time, so an
// element selected twice changes twice (N[I]+←1 counts). The step keeps its
// state in a record on the SI and continues whenever an application of f
// returns through the engine; + on numbers and scalar primitives on distinct
// positions take native roads that never leave this file.
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/chain.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/token.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "struct/assign.h"
#include "struct/index.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Record words: references first, then the state.
enum : uint32_t {
  MW_FN = 5,      // the derived function f←
  MW_TARGET = 6,  // the name, the list of names or the placeholder
  MW_VALUE = 7,   // B
  MW_WORK = 8,    // the target's value being changed
  MW_POS = 9,     // the positions (simple int32) or paths (nested)
  MW_PATH = 10,   // the path of the element being changed
  MW_ITEMS = 11,  // the value for each path, when f¨ in the target grouped them (else 0)
  MW_STATE = 12,
  MW_INDEX = 13,
  MW_COUNT = 14,
  MW_WORDS = 11,
  MW_REFS = 7,
};
enum : uint32_t { ST_NAME = 0, ST_LIST = 1, ST_POS = 2 };

constexpr uint32_t TOK_PLUS = 2, TOK_COMMA = 33, TOK_COMMA_BAR = 34;

inline bool is_scalar_primitive(uint32_t f) { return f >= 2 && f <= 24 && f != 13; }

Ref fn_of(Ref rec) { return W(W(rec, MW_FN), 3); }

// The value of a name that f← changes: a variable's array, or the namespace
// a reference names (n,←x catenates it).
// A system variable named through another namespace (n.⎕IO): the record
// of the namespace and the variable's symbol.
bool qualified_sysvar(Ref t) {
  return is_pocket_ref(t) && tw_kind(type_word(t)) == KIND_RECORD &&
         tw_record_code(type_word(t)) == REC_QUALIFIED_TARGET && is_pocket_ref(W(t, 5)) && ns_of_ref(W(t, 5)) &&
         is_pocket_ref(W(t, 6)) && tw_kind(type_word(W(t, 6))) == KIND_SYMBOL && name_class(W(t, 6)) == NC_SYSVAR;
}

Ref modified_target_value(Ref sym) {
  if (qualified_sysvar(sym)) {
    // Its value in that namespace (the assignment goes there too).
    LocalRoots h(1);
    h.hold(0, sym);
    si_push_space_frame();
    ns_switch(ns_of_ref(W(h.get(0), 5)));
    Ref v = target_value(W(h.get(0), 6));
    si_pop_space_frame();
    return v;
  }
  uint32_t cls = name_class(sym);
  if ((cls == NC_NSREF || cls == NC_NETREF) && is_pocket_ref(W(sym, 5))) {
    pocket_ref(W(sym, 5));
    return W(sym, 5);
  }
  return target_value(sym);
}

// The name of the placeholder a slot holds (read again after each
// allocation: the symbol moves).
Ref ph_symbol(Ref ph_slot) { return W(W(ph_slot, 0), PH_TARGET); }

// Move a record word into a slot and back (the path helpers work on slots).
void word_to_slot(Ref rec_word, Ref slot) {
  slot_set(slot, W(rec_word, 0));
  W(rec_word, 0) = 0;
}

// Positions 1 when all are distinct and non-zero, 0 when one repeats, 2
// when one is 0.
int positions_classify(const int32_t* pos, uint32_t n, uint32_t count) {
  bool rising = true;
  for (uint32_t k = 0; k < n; ++k) {
    if (pos[k] == 0) return 2;
    if (k && pos[k] <= pos[k - 1]) rising = false;
  }
  if (rising) return 1;
  std::vector<uint64_t> seen((count + 63) / 64);
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t p = static_cast<uint32_t>(pos[k] - 1);
    uint64_t m = uint64_t{1} << (p & 63);
    if (seen[p >> 6] & m) return 0;
    seen[p >> 6] |= m;
  }
  return 1;
}

// N[I]+←B on numbers: int32 (with an overflow check) or float64 counts, in
// place when the target is unshared (an overflow undoes what was added),
// else on one private copy. Returns false, with the target unchanged, when
// the general road must run. ph_slot holds the placeholder of the target.
bool modified_plus(Ref ph_slot, Ref pos_slot, Ref val_slot) {
  Ref b = W(val_slot, 0);
  uint32_t bt = is_shared01(b) ? ET_BOOLEAN : pocket_etype(b);
  if (!is_array(b) || pocket_kind(b) != KIND_SIMPLE || bt < ET_BOOLEAN || bt > ET_FLOAT64) return false;
  LocalRoots h(2);  // 0 the target, 1 B as the kernel's type
  h.set(0, target_value(ph_symbol(ph_slot)));
  Ref t = h.get(0);
  // A mapped target keeps its type: the general road checks the values.
  if (pocket_kind(t) != KIND_SIMPLE || (type_word(t) & POCKET_MAPPED)) return false;
  uint32_t tt = pocket_etype(t);
  if (tt < ET_BOOLEAN || tt > ET_FLOAT64) return false;
  uint32_t count = pocket_count(t);
  uint32_t n = pocket_count(W(pos_slot, 0));
  {
    // Every position names an element (no 0).
    const int32_t* pos = pocket_data_as<int32_t>(W(pos_slot, 0));
    uint32_t bad = 0;
    for (uint32_t k = 0; k < n; ++k) bad |= static_cast<uint32_t>(pos[k]) - 1 >= count;
    if (bad) return false;
  }
  bool fl = tt == ET_FLOAT64 || bt == ET_FLOAT64;
  // Floats change in place only at distinct positions (their sums are
  // tested before any is stored); integer sums are undone on overflow.
  int cls = fl ? positions_classify(pocket_data_as<int32_t>(W(pos_slot, 0)), n, count) : 0;
  uint32_t kt = fl ? ET_FLOAT64 : ET_INT32;
  // Work in place when the target has the kernel's type and only the name
  // and this step hold it (floats also need distinct positions).
  bool in_place = tt == kt && W(t, 1) <= 2 && (!fl || cls == 1) && !(type_word(t) & POCKET_MAPPED);
  if (!in_place) {
    if (tt == kt) pocket_unshare(h.slot(0));
    else convert_for_merge(h.slot(0), kt);
  } else {
    mapped_write_check(t);
  }
  pocket_ref(W(val_slot, 0));
  h.set(1, W(val_slot, 0));
  bool single = pocket_count(h.get(1)) == 1;
  if (!single) {
    convert_for_merge(h.slot(1), fl ? ET_FLOAT64 : ET_INT32);
  }
  Ref tp = h.get(0);
  const int32_t* pos = pocket_data_as<int32_t>(W(pos_slot, 0));
  if (!fl) {
    int32_t* d = pocket_data_as<int32_t>(tp);
    int32_t one = single ? static_cast<int32_t>(
                               pocket_etype(h.get(1)) == ET_BOOLEAN
                                   ? (*pocket_data_as<uint8_t>(h.get(1)) >> 7)
                                   : pocket_etype(h.get(1)) == ET_INT8    ? *pocket_data_as<int8_t>(h.get(1))
                                   : pocket_etype(h.get(1)) == ET_INT16   ? *pocket_data_as<int16_t>(h.get(1))
                                                                          : *pocket_data_as<int32_t>(h.get(1)))
                         : 0;
    const int32_t* bv = single ? &one : pocket_data_as<int32_t>(h.get(1));
    uint32_t step = single ? 0 : 1;
    for (uint32_t k = 0; k < n; ++k) {
      int32_t& x = d[pos[k] - 1];
      int32_t y;
      if (__builtin_add_overflow(x, bv[k * step], &y)) {
        // Undo what was added; the general road widens.
        for (uint32_t j = k; j-- > 0;) d[pos[j] - 1] -= bv[j * step];
        return false;
      }
      x = y;
    }
  } else {
    double* d = pocket_data_as<double>(tp);
    double one = 0;
    if (single) {
      Ref bb = h.get(1);
      one = pocket_etype(bb) == ET_FLOAT64 ? *pocket_data_as<double>(bb)
            : pocket_etype(bb) == ET_BOOLEAN ? (*pocket_data_as<uint8_t>(bb) >> 7)
            : pocket_etype(bb) == ET_INT8    ? *pocket_data_as<int8_t>(bb)
            : pocket_etype(bb) == ET_INT16   ? *pocket_data_as<int16_t>(bb)
                                             : *pocket_data_as<int32_t>(bb);
    }
    const double* bv = single ? &one : pocket_data_as<double>(h.get(1));
    uint32_t step = single ? 0 : 1;
    if (in_place) {
      // Distinct positions: every sum is tested before any is stored.
      for (uint32_t k = 0; k < n; ++k)
        if (!std::isfinite(d[pos[k] - 1] + bv[k * step])) return false;
      for (uint32_t k = 0; k < n; ++k) d[pos[k] - 1] += bv[k * step];
    } else {
      for (uint32_t k = 0; k < n; ++k) {
        double& x = d[pos[k] - 1];
        x += bv[k * step];
        if (!std::isfinite(x)) return false;
      }
    }
  }
  W(tp, 2) &= ~POCKET_SQUEEZED;
  target_store(ph_symbol(ph_slot), tp);
  return true;
}

// Scalar primitives on distinct positions: one gather, one application, one
// merge.
bool modified_gather_apply(uint32_t f, Ref ph_slot, Ref pos_slot, Ref val_slot) {
  uint32_t n = pocket_count(W(pos_slot, 0));
  LocalRoots h(3);  // 0 the target, 1 the ravelled positions, 2 the result
  h.set(0, target_value(ph_symbol(ph_slot)));
  if (positions_classify(pocket_data_as<int32_t>(W(pos_slot, 0)), n, pocket_count(h.get(0))) != 1) return false;
  h.set(1, vector_alloc_fixed(ET_INT32, n));
  std::memcpy(pocket_data_as<int32_t>(h.get(1)), pocket_data_as<int32_t>(W(pos_slot, 0)), 4ull * n);
  Ref x = gather_positions(h.slot(0), h.slot(1));
  slot_set(sys_slot(SLOT_LEFT), x);
  Ref b = W(val_slot, 0);
  pocket_ref(b);
  slot_set(sys_slot(SLOT_RIGHT), b);
  if (pocket_rank(b) > 1) {
    // Ravelled, to meet the ravelled elements.
    uint32_t c = pocket_count(b), t = pocket_etype(b);
    Ref v = pocket_alloc(t, 1, c);
    b = slot_pocket(sys_slot(SLOT_RIGHT));
    elems_copy(pocket_data(v), 0, pocket_data(b), 0, c, t);
    slot_set(sys_slot(SLOT_RIGHT), v);
  }
  if (op_apply_code(f)) TV_SIGNAL(EN_NONCE, 0, "op", 4900);
  Ref res = sys_slot(SLOT_RESULT);
  h.set(2, slot_pocket(res));
  slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
  indexed_merge_flat(h.slot(0), h.get(1), h.slot(2), 2);
  target_store(ph_symbol(ph_slot), h.get(0));
  return true;
}

// The paths that f¨ in the target groups by item (an item's group is a
// nested array of paths, or again groups) meet B as an assignment would:
// each group takes B's matching item (a one-item side goes to every group),
// each path within it that item's matching item. One leaf: a path and the
// value it gets, as array_item(`value`, `item`) (item -1: value itself).
struct PathLeaf {
  Ref path, value;
  int64_t item;
};

// Visits the leaves under the paths `pos` with the value `v` (`j` as in
// PathLeaf); a path through a fill (a 0) stores nothing and is left out.
// Nothing here allocates.
template <class Visit>
void path_leaves(Ref pos, Ref v, int64_t j, Visit&& visit) {
  if (j >= 0 && pocket_kind(v) == KIND_NESTED) {
    Ref item = W(pocket_data(v), pocket_count(v) == 1 ? 0 : static_cast<uint32_t>(j));
    if (is_array(item)) v = item, j = -1;
  }
  if (j < 0) indexed_conform(pos, v);
  bool whole = j >= 0 || pocket_count(v) == 1;
  for (uint32_t k = 0, n = pocket_count(pos); k < n; ++k) {
    Ref path = W(pocket_data(pos), k);
    int64_t jj = j >= 0 ? j : whole ? 0 : k;
    if (pocket_kind(path) == KIND_NESTED) {
      path_leaves(path, v, jj, visit);
      continue;
    }
    if (pocket_kind(path) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "iass", 1100);
    if (pocket_etype(path) != ET_INT32) TV_SIGNAL(EN_DOMAIN, 0, "iass", 1101);
    const int32_t* d = pocket_data_as<int32_t>(path);
    bool fill = false;
    for (uint32_t i = 0, m = pocket_count(path); i < m; ++i) fill |= d[i] == 0;
    if (!fill) visit(PathLeaf{path, v, jj});
  }
}

// The record's placeholder holds grouped paths: the record takes them one
// path a time (MW_POS) with the value for each (MW_ITEMS).
void ungroup_paths(Ref rec) {
  uint32_t m = 0;
  path_leaves(W(W(rec, MW_TARGET), PH_INDEX), W(rec, MW_VALUE), -1, [&](const PathLeaf&) { ++m; });
  if (m == 0) {
    Ref none = vector_alloc_fixed(ET_INT32, 0);
    W(si_top(), MW_POS) = none;
    W(si_top(), MW_COUNT) = 0;
    return;
  }
  LocalRoots h(3);  // 0 the paths, 1 the values (first the arrays they come from), 2 their items
  h.set(0, pocket_alloc(ET_NESTED, 1, m));
  h.set(1, pocket_alloc(ET_NESTED, 1, m));
  h.set(2, vector_alloc_fixed(ET_INT32, m));
  rec = si_top();
  uint32_t k = 0;
  path_leaves(W(W(rec, MW_TARGET), PH_INDEX), W(rec, MW_VALUE), -1, [&](const PathLeaf& leaf) {
    pocket_ref(leaf.path);
    W(pocket_data(h.get(0)), k) = leaf.path;
    pocket_ref(leaf.value);
    W(pocket_data(h.get(1)), k) = leaf.value;
    pocket_data_as<int32_t>(h.get(2))[k++] = static_cast<int32_t>(leaf.item);
  });
  for (k = 0; k < m; ++k) {
    uint32_t j = static_cast<uint32_t>(pocket_data_as<int32_t>(h.get(2))[k]);
    Ref v = array_item(W(pocket_data(h.get(1)), k), j);
    Ref slot = pocket_data(h.get(1)) + 4 * k;
    release_word(slot);
    W(slot, 0) = v;
  }
  rec = si_top();
  W(rec, MW_POS) = h.take(0);
  W(rec, MW_ITEMS) = h.take(1);
  W(rec, MW_COUNT) = m;
}

// The step is done: the record goes and the value B is the result (none
// when the statement ends here).
int modified_finish(bool resumed) {
  Ref rec = si_top();
  Ref b = W(rec, MW_VALUE);
  pocket_ref(b);
  frame_pop();
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  uint8_t next = *at<uint8_t>(token_ptr());
  bool ends = next == 102 || next == 103 || next == 106;
  if (resumed && ends && !pendfn()) {
    pocket_release(b);
    slot_release(sys_slot(SLOT_RESULT));
  } else {
    slot_set(sys_slot(SLOT_RESULT), b);
  }
  pflag_set(FLAG_SHY, true);
  return 0;
}

// Continue at the record's state; `after` is set when an application of f
// has just returned its value in the result slot.
int modified_loop(bool after, bool resumed) {
  for (;;) {
    Ref rec = si_top();
    uint32_t state = W(rec, MW_STATE);
    uint32_t k = W(rec, MW_INDEX), n = W(rec, MW_COUNT);
    Ref res = sys_slot(SLOT_RESULT);
    if (after) {
      LocalRoots h(1);
      h.set(0, slot_pocket(res));
      slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
      if (!h.get(0)) TV_SIGNAL(EN_VALUE, 0, "op", 5940);
      rec = si_top();
      if (state == ST_NAME) {
        assign_name_value(W(rec, MW_TARGET), h.get(0));
        return modified_finish(resumed);
      }
      if (state == ST_LIST) {
        assign_name_value(W(pocket_data(W(rec, MW_TARGET)), k), h.get(0));
      } else {
        LocalRoots w(2);
        word_to_slot(rec + 4 * MW_WORK, w.slot(0));
        word_to_slot(si_top() + 4 * MW_PATH, w.slot(1));
        store_at_path(w.slot(0), w.slot(1), h.get(0));
        W(si_top(), MW_WORK) = w.take(0);
      }
      rec = si_top();
      W(rec, MW_INDEX) = ++k;
    }
    after = true;
    if (state == ST_NAME) {
      slot_set(sys_slot(SLOT_LEFT), modified_target_value(W(rec, MW_TARGET)));
    } else if (state == ST_LIST) {
      if (k == n) return modified_finish(resumed);
      Ref sym = W(pocket_data(W(rec, MW_TARGET)), k);
      if (!is_pocket_ref(sym) || tw_kind(type_word(sym)) != KIND_SYMBOL) TV_SIGNAL(EN_SYNTAX, 0, "op", 5933);
      slot_set(sys_slot(SLOT_LEFT), modified_target_value(sym));
    } else {
      // The next position that is not 0.
      for (;;) {
        rec = si_top();
        if (k == n) {
          LocalRoots w(1);
          word_to_slot(rec + 4 * MW_WORK, w.slot(0));
          nested_to_simple(w.slot(0));
          Ref ph = W(si_top(), MW_TARGET);
          target_store(W(ph, PH_TARGET), w.get(0));
          return modified_finish(resumed);
        }
        Ref pos = W(rec, MW_POS);
        Ref path;
        if (pocket_kind(pos) == KIND_NESTED) {
          path = W(pocket_data(pos), k);
          pocket_ref(path);
        } else {
          int32_t p = pocket_data_as<int32_t>(pos)[k];
          if (p == 0) {
            W(rec, MW_INDEX) = ++k;
            continue;
          }
          path = vector_alloc_fixed(ET_INT32, 1);
          *pocket_data_as<int32_t>(path) = p;
          rec = si_top();
        }
        release_word(rec + 4 * MW_PATH);
        W(rec, MW_PATH) = path;
        break;
      }
      LocalRoots w(2);
      pocket_ref(W(rec, MW_WORK));
      w.set(0, W(rec, MW_WORK));
      pocket_ref(W(rec, MW_PATH));
      w.set(1, W(rec, MW_PATH));
      slot_set(sys_slot(SLOT_LEFT), item_at_path(w.slot(0), w.slot(1)));
    }
    rec = si_top();
    Ref b = W(rec, MW_VALUE);
    uint32_t bi = state == ST_NAME ? 0 : (pocket_count(b) == 1 ? 0 : k);
    if (Ref items = W(rec, MW_ITEMS)) {
      Ref v = W(pocket_data(items), k);
      pocket_ref(v);
      slot_set(sys_slot(SLOT_RIGHT), v);
    } else {
      slot_set(sys_slot(SLOT_RIGHT), state == ST_NAME ? (pocket_ref(b), b) : array_item(b, bi));
    }
    rec = si_top();
    W(rec, MW_INDEX) = k;
    if (int rc = op_apply_code(fn_of(rec))) return rc;
  }
}

}  // namespace

int modified_assign() {
  if (g_eng.op_stage) return modified_loop(true, true);
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  Ref target = slot_pocket(ls);
  if (!target) {
    // F←1 where F names a function or operator: the name cannot change
    // its class. Only a primitive (+←1) is a modified assignment without
    // a target.
    bool named = *at<uint8_t>(token_line() + g_eng.curfn_pos) >= TK_NAME;
    TV_SIGNAL(EN_SYNTAX, named ? 6 : 7, "op", 4874);
  }
  if (g_fn_assign_flag) TV_SIGNAL(EN_SYNTAX, 6, "op", 4876);
  uint32_t kind = tw_kind(type_word(target));
  uint32_t f = W(curfn(), 3);
  uint32_t state;
  if (kind == KIND_SYMBOL && (f == TOK_COMMA || f == TOK_COMMA_BAR) && append_assign(ls, rs, f == TOK_COMMA_BAR)) {
    // Appended where the variable's array lies.
    slot_release(ls);
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    pflag_set(FLAG_SHY, true);
    return 0;
  }
  if (kind == KIND_SYMBOL || qualified_sysvar(target)) {
    state = ST_NAME;
  } else if (kind == KIND_NESTED) {
    state = ST_LIST;
    Ref b = slot_pocket(rs);
    if (!is_array(b)) TV_SIGNAL(EN_SYNTAX, 0, "op", 5012);
    if (pocket_rank(b) > 1) TV_SIGNAL(EN_RANK, 0, "op", 5235);
    if (pocket_count(b) != 1 && pocket_count(b) != pocket_count(target)) TV_SIGNAL(EN_LENGTH, 0, "op", 5233);
  } else if (is_placeholder(target)) {
    state = ST_POS;
    if (type_word(target) & PH_PICKS) {
      // One bare path: B is applied whole.
      Ref z = pocket_alloc(ET_NESTED, 0, 1);
      W(z, 3) = slot_pocket(rs);
      slot_pocket(rs) = z;
      slot_interior(rs) = slot_accessor(rs) = 0;
    }
    target = slot_pocket(ls);
    release_word(target + 4 * PH_VALUE);
    Ref pos = W(target, PH_INDEX);
    if (!is_array(pos)) TV_SIGNAL(EN_SYNTAX, 0, "op", 4888);
    if (!is_array(slot_pocket(rs))) TV_SIGNAL(EN_SYNTAX, 0, "op", 5012);
    indexed_conform(pos, slot_pocket(rs));
    if (pocket_kind(pos) == KIND_SIMPLE) {
      LocalRoots h(1);
      h.hold(0, pos);
      if (pocket_etype(pos) != ET_INT32) convert_for_merge(h.slot(0), ET_INT32);
      bool done = pocket_count(h.get(0)) == 0;
      if (!done && f == TOK_PLUS) done = modified_plus(ls, h.slot(0), rs);
      if (!done && is_scalar_primitive(f)) {
        LocalRoots keep(3);
        keep.set(0, slot_pocket(ls));
        keep.set(1, slot_pocket(rs));
        keep.set(2, curfn());
        slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
        slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
        curfn() = 0;
        done = modified_gather_apply(f, keep.slot(0), h.slot(0), keep.slot(1));
        slot_set(ls, keep.take(0));
        slot_set(rs, keep.take(1));
        curfn() = keep.take(2);
      }
      if (done) {
        Ref b = slot_pocket(rs);
        if (type_word(slot_pocket(ls)) & PH_PICKS) b = W(b, 3);
        pocket_ref(b);
        slot_release(ls);
        slot_release(rs);
        slot_set(sys_slot(SLOT_RESULT), b);
        pflag_set(FLAG_SHY, true);
        return 0;
      }
    }
  } else {
    TV_SIGNAL(EN_SYNTAX, 0, "op", 5012);
  }
  // The general road: the record keeps the state across applications of f.
  Ref rec = frame_push_record(FC_MODASSIGN, MW_WORDS, MW_REFS);
  W(rec, MW_FN) = curfn();
  curfn() = 0;
  W(rec, MW_TARGET) = slot_pocket(ls);
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  W(rec, MW_VALUE) = slot_pocket(rs);
  slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
  W(rec, MW_STATE) = state;
  W(rec, MW_INDEX) = 0;
  W(rec, MW_COUNT) = state == ST_LIST ? pocket_count(W(rec, MW_TARGET)) : 1;
  if (state == ST_POS) {
    Ref ph = W(rec, MW_TARGET);
    Ref pos = W(ph, PH_INDEX);
    bool grouped = false;
    if (pocket_kind(pos) == KIND_NESTED)
      for (uint32_t i = 0, n = pocket_count(pos); i < n && !grouped; ++i)
        grouped = pocket_kind(W(pocket_data(pos), i)) == KIND_NESTED;
    if (grouped) {
      ungroup_paths(rec);
    } else {
      pocket_ref(pos);
      W(rec, MW_POS) = pos;
      W(rec, MW_COUNT) = pocket_count(pos);
    }
    rec = si_top();
    if (pocket_kind(pos) == KIND_SIMPLE && pocket_etype(pos) != ET_INT32) {
      LocalRoots h(1);
      word_to_slot(rec + 4 * MW_POS, h.slot(0));
      convert_for_merge(h.slot(0), ET_INT32);
      W(si_top(), MW_POS) = h.take(0);
    }
    Ref v = target_value(W(W(si_top(), MW_TARGET), PH_TARGET));
    W(si_top(), MW_WORK) = v;
  }
  return modified_loop(false, false);
}

}  // namespace tv
