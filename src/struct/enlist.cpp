// Depth and enlist. Both walk the nested arrays of the argument depth first
// with a heap stack of levels (never the machine stack), so a value nested a
// million levels deep costs a million small stack entries. A level keeps the
// array and the index of its next item; the walks hold no references, and
// the one walk that allocates (enlist into a nested result) re-derives every
// level from the argument after each allocation.
#include <cstring>
#include <vector>

#include "base/error.h"
#include "engine/selassi.h"
#include "engine/si.h"
#include "struct/index.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/bulkcopy.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

bool is_nested_array(uint32_t v) { return is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED; }

bool is_ns_value(Ref p) {
  uint32_t tw = type_word(p) & 0xFFFF;
  return tw == 0x50F5 || tw == 0x58D5;
}

// Which empty nested arrays a walk enters: their prototype as their one
// item, or not at all.
enum class Empty { Prototype, Skip };

// Depth-first walk over the items of nested arrays. next() gives the leaves
// (values that are not entered) in ravel order with their level.
class NestWalk {
 public:
  NestWalk(uint32_t root, Empty empty) : empty_(empty) {
    if (enter(root)) return;
    pending_ = root;
  }
  // The next leaf, or false at the end.
  bool next(uint32_t* leaf, uint32_t* level) {
    if (pending_) {
      *leaf = pending_;
      *level = 0;
      pending_ = 0;
      return true;
    }
    while (!stack_.empty()) {
      Level& top = stack_.back();
      if (top.next >= top.n) {
        stack_.pop_back();
        continue;
      }
      uint32_t item = W(pocket_data(top.a), top.next++);
      uint32_t lv = static_cast<uint32_t>(stack_.size());
      if (enter(item)) continue;
      if (is_nested_array(item)) continue;  // an empty one skipped
      *leaf = item;
      *level = lv;
      return true;
    }
    return false;
  }
  // After an allocation: every level's array again, from the root in slot.
  void refresh(Ref slot) {
    uint32_t a = W(slot, 0);
    for (Level& l : stack_) {
      l.a = a;
      if (l.next) a = W(pocket_data(a), l.next - 1);
    }
  }
  // Appends the 1-based ravel positions that lead to the leaf last returned.
  void positions(std::vector<int32_t>& out) const {
    for (const Level& l : stack_) out.push_back(static_cast<int32_t>(l.next));
  }
  // The leaf last returned, after a refresh.
  uint32_t current() const {
    const Level& top = stack_.back();
    return W(pocket_data(top.a), top.next - 1);
  }

 private:
  struct Level {
    Ref a;
    uint32_t next, n;
  };
  bool enter(uint32_t v) {
    if (!is_nested_array(v)) return false;
    uint32_t n = pocket_count(v);
    if (n == 0) {
      if (empty_ == Empty::Skip) return false;
      n = 1;
    }
    stack_.push_back({v, 0, n});
    return true;
  }
  Empty empty_;
  uint32_t pending_ = 0;
  std::vector<Level> stack_;
};

// What a leaf adds to the depth beyond its level.
uint32_t leaf_depth(uint32_t v) {
  if (!is_pocket_ref(v)) return 0;
  uint32_t tw = type_word(v);
  switch (tw_kind(tw)) {
    case KIND_SIMPLE: return tw_rank(tw) ? 1 : 0;
    case KIND_RECORD: return is_ns_value(v) ? 0 : 1;
    case KIND_SPECIAL: return tw == KIND_SPECIAL || tw_special_subtype(tw) == 16 ? 0 : 1;  // ⎕NULL is a scalar
    default: return 1;
  }
}

int32_t depth_of(uint32_t root, bool negative_rule) {
  NestWalk walk(root, Empty::Prototype);
  uint32_t leaf, level, largest = 0, first = 0;
  bool any = false, uneven = false;
  while (walk.next(&leaf, &level)) {
    if (is_pocket_ref(leaf) && pocket_kind(leaf) == KIND_SPECIAL && type_word(leaf) != KIND_SPECIAL &&
        tw_special_subtype(type_word(leaf)) != 16)
      TV_SIGNAL(EN_NONCE, 0, "mixed", 1965);  // values fetched on demand come with their owners
    uint32_t c = level + leaf_depth(leaf);
    if (!any) first = c, largest = c, any = true;
    if (c != first) uneven = true;
    if (c > largest) largest = c;
  }
  int32_t d = static_cast<int32_t>(largest);
  return uneven && negative_rule ? -d : d;
}

void depth_result(bool negative_rule) {
  Ref rs = sys_slot(SLOT_RIGHT);
  int32_t d = depth_of(slot_pocket(rs), negative_rule);
  slot_release(rs);
  slot_set(sys_slot(SLOT_RESULT), scalar_int(d));
}

}  // namespace

int prim_depth() {
  depth_result(quad_ml() < 2);
  return 0;
}

void depth_compute() { depth_result(quad_ml() < 2); }
void depth_signed() { depth_result(true); }

// ---------------------------------------------------------------- enlist

namespace {

// The element count and the element-type bits of the leaves.
uint32_t enlist_count(uint32_t root, uint32_t* bits) {
  NestWalk walk(root, Empty::Skip);
  uint32_t leaf, level, n = 0;
  *bits = 0;
  while (walk.next(&leaf, &level)) {
    uint32_t add = 1;
    if (is_array(leaf)) {
      add = pocket_count(leaf);
      *bits |= 1u << (is_shared01(leaf) ? ET_BOOLEAN : pocket_etype(leaf));
    } else {
      *bits |= 1u << ET_NESTED;
    }
    if (n + add < n) TV_SIGNAL(EN_LIMIT, 0, "enlist", is_array(leaf) ? 33 : 54);
    n += add;
  }
  return n;
}

// An empty result: of the class of the first simple array met in pre-order
// (prototypes included), or holding the first other value as its prototype.
void enlist_empty() {
  Ref rs = sys_slot(SLOT_RIGHT);
  NestWalk walk(slot_pocket(rs), Empty::Prototype);
  uint32_t leaf = 0, level;
  walk.next(&leaf, &level);
  Ref res = sys_slot(SLOT_RESULT);
  if (is_array(leaf)) {
    bool chars = kElementTypes[pocket_etype(leaf)].flags & ETF_CHAR;
    result_set_ref(chars ? shared_empty_char() : shared_empty_num());
    return;
  }
  pocket_ref(leaf);
  LocalRoots keep(1);
  keep.set(0, leaf);
  slot_set(res, pocket_alloc(ET_NESTED, 1, 0));
  W(pocket_data(slot_pocket(res)), 0) = keep.take(0);
}

// Every leaf's elements converted to the simple type t, through accessors.
void enlist_simple(uint32_t t, uint32_t n) {
  Ref res = sys_slot(SLOT_RESULT);
  slot_release(res);
  AccessorRec* z = acc_rec(ACC_RESULT);
  z->type = z->kind = static_cast<int32_t>(t);
  z->rank = 1;
  z->count = static_cast<int32_t>(n);
  z->shape[0] = n;
  acc_result_alloc();  // the only allocation: the walk below allocates nothing
  NestWalk walk(slotp(SLOT_RIGHT), Empty::Skip);
  uint32_t leaf, level;
  LocalRoots hold(1);
  LocalAccessor a;
  while (walk.next(&leaf, &level)) {
    uint32_t c = pocket_count(leaf);
    if (!c) continue;
    hold.hold(0, leaf);
    acc_open_info(a.ref(), hold.slot(0), static_cast<int32_t>(t), 0);
    acc_copy(acc_rec(ACC_RESULT), a.operator->(), c);
    slot_accessor(hold.slot(0)) = 0;
    hold.set(0, 0);
  }
  slot_accessor(res) = 0;
}

// A nested result: simple scalars and other leaves are stored as they are,
// the elements of other simple arrays as new scalars.
void enlist_nested(uint32_t n) {
  Ref res = sys_slot(SLOT_RESULT);
  Ref rs = sys_slot(SLOT_RIGHT);
  slot_set(res, pocket_alloc(ET_NESTED, 1, n));
  std::memset(at<uint32_t>(pocket_data(slot_pocket(res))), 0, 4ull * n);
  NestWalk walk(slot_pocket(rs), Empty::Skip);
  uint32_t leaf, level, pos = 0;
  while (walk.next(&leaf, &level)) {
    if (!is_array(leaf) || pocket_rank(leaf) == 0) {
      pocket_ref(leaf);
      W(pocket_data(slot_pocket(res)), pos++) = leaf;
      continue;
    }
    uint32_t c = pocket_count(leaf);
    for (uint32_t j = 0; j < c; ++j) {
      Ref s = array_item(leaf, j);  // may move everything
      walk.refresh(rs);
      leaf = walk.current();
      W(pocket_data(slot_pocket(res)), pos++) = s;
    }
  }
}

}  // namespace

namespace {

// The paths from a value down to each of its simple scalars, each after
// `prefix`, appended to `flat` (`ends` marks where each path ends).
void leaf_paths(Ref v, const std::vector<int32_t>& prefix, std::vector<int32_t>& flat, std::vector<uint32_t>& ends) {
  std::vector<int32_t> at;
  NestWalk walk(v, Empty::Skip);
  uint32_t leaf, level;
  while (walk.next(&leaf, &level)) {
    if (is_nested_array(leaf)) continue;  // an empty root
    at = prefix;
    walk.positions(at);
    // A simple array of rank 1 or more has a path to each element (an
    // empty one has none); anything else is one scalar.
    bool array = is_pocket_ref(leaf) && pocket_kind(leaf) == KIND_SIMPLE && pocket_rank(leaf);
    uint32_t n = array ? pocket_count(leaf) : 1;
    for (uint32_t j = 0; j < n; ++j) {
      if (ends.size() >= 0x7FFFFFFFu) TV_SIGNAL(EN_LIMIT, 0, "enlist", 90);
      flat.insert(flat.end(), at.begin(), at.end());
      if (array) flat.push_back(static_cast<int32_t>(j + 1));
      ends.push_back(static_cast<uint32_t>(flat.size()));
    }
  }
}

// The paths gathered, as a nested vector of int32 vectors (the empty
// numeric vector when there are none).
Ref paths_vector(const std::vector<int32_t>& flat, const std::vector<uint32_t>& ends) {
  if (ends.empty()) {
    pocket_ref(shared_empty_num());
    return shared_empty_num();
  }
  LocalRoots z(1);
  z.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(ends.size())));
  for (size_t k = 0, from = 0; k < ends.size(); from = ends[k++]) {
    Ref one = vector_alloc_fixed(ET_INT32, static_cast<uint32_t>(ends[k] - from));
    std::memcpy(pocket_data_as<int32_t>(one), flat.data() + from, 4 * (ends[k] - from));
    W(pocket_data(z.get(0)), k) = one;
  }
  return z.take(0);
}

// (∊A)←B: the placeholder takes, as its positions, the paths from its value
// down to each simple scalar (after the picks that reached the value), and
// stays the result. A simple value is ravelled, as ravel meets placeholders.
int enlist_placeholder() {
  Ref rs = sys_slot(SLOT_RIGHT);
  Ref ph = slot_pocket(rs);
  if (type_word(ph) & PH_PATHS) {
    // Paths found already (by ∊, or by an each before): each is extended to
    // the simple scalars below where it ends. A path through a fill (a 0)
    // stays as it is.
    Ref paths = W(ph, PH_INDEX);
    uint32_t m = W(ph, PH_PATH) ? pocket_count(W(ph, PH_PATH)) : 0;
    std::vector<int32_t> flat, at;
    std::vector<uint32_t> ends;
    for (uint32_t i = 0, n = pocket_count(paths); i < n; ++i) {
      Ref p = W(pocket_data(paths), i);
      if (pocket_kind(p) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "selassi", 1100);
      const int32_t* d = pocket_data_as<int32_t>(p);
      at.assign(d, d + pocket_count(p));
      Ref v = W(ph, PH_VALUE);
      bool fill = false;
      for (size_t k = m; k < at.size() && v; ++k) {
        fill |= at[k] == 0;
        if (fill) break;
        v = is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED ? W(pocket_data(v), static_cast<uint32_t>(at[k] - 1)) : 0;
      }
      if (fill || !v) {
        flat.insert(flat.end(), at.begin(), at.end());
        ends.push_back(static_cast<uint32_t>(flat.size()));
      } else {
        leaf_paths(v, at, flat, ends);
      }
    }
    LocalRoots z(1);
    z.set(0, paths_vector(flat, ends));
    ph = slot_pocket(rs);
    release_word(ph + 4 * PH_INDEX);
    W(ph, PH_INDEX) = z.take(0);
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return 0;
  }
  Ref v = W(ph, PH_VALUE);
  if (is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE) return prim_ravel();
  // The paths, gathered before anything is allocated.
  std::vector<int32_t> pick;
  if (Ref path = W(ph, PH_PATH))
    pick.assign(pocket_data_as<int32_t>(path), pocket_data_as<int32_t>(path) + pocket_count(path));
  std::vector<int32_t> flat;
  std::vector<uint32_t> ends;
  leaf_paths(v, pick, flat, ends);
  LocalRoots z(1);
  z.set(0, paths_vector(flat, ends));
  ph = slot_pocket(rs);
  release_word(ph + 4 * PH_INDEX);
  W(ph, PH_INDEX) = z.take(0);
  W(ph, 2) |= PH_PATHS;
  slot_move(SLOT_RESULT, SLOT_RIGHT);
  return 0;
}

// (∊1↓A)←B: positions chosen in a selective target's nested value; the
// target's placeholder takes the paths to every simple scalar of the items
// at them (a fill position stands for one path through the fill) and
// becomes the result.
int enlist_positions() {
  Ref rs = sys_slot(SLOT_RIGHT);
  Ref pos = slot_pocket(rs);
  Ref ph = W(si_top(), CF_PLACEHOLDER);
  Ref v = W(ph, PH_VALUE);
  std::vector<int32_t> pick;
  if (Ref path = W(ph, PH_PATH))
    pick.assign(pocket_data_as<int32_t>(path), pocket_data_as<int32_t>(path) + pocket_count(path));
  std::vector<int32_t> flat;
  std::vector<uint32_t> ends;
  uint32_t count = pocket_count(v);
  for (uint32_t i = 0, n = pocket_count(pos); i < n; ++i) {
    int32_t q;
    switch (pocket_etype(pos)) {
      case ET_BOOLEAN: q = (pocket_data_as<uint8_t>(pos)[i >> 3] >> (7 - (i & 7))) & 1; break;
      case ET_INT8: q = pocket_data_as<int8_t>(pos)[i]; break;
      case ET_INT16: q = pocket_data_as<int16_t>(pos)[i]; break;
      default: q = pocket_data_as<int32_t>(pos)[i]; break;
    }
    if (q < 0 || static_cast<uint32_t>(q) > count) TV_SIGNAL(EN_INDEX, 0, "selassi", 1102);
    pick.push_back(q);
    if (q == 0) {
      flat.insert(flat.end(), pick.begin(), pick.end());
      ends.push_back(static_cast<uint32_t>(flat.size()));
    } else {
      leaf_paths(W(pocket_data(v), q - 1), pick, flat, ends);
    }
    pick.pop_back();
  }
  LocalRoots z(1);
  z.set(0, paths_vector(flat, ends));
  ph = W(si_top(), CF_PLACEHOLDER);
  release_word(ph + 4 * PH_INDEX);
  W(ph, PH_INDEX) = z.take(0);
  W(ph, 2) |= PH_PATHS;
  pocket_ref(ph);
  slot_set(sys_slot(SLOT_RESULT), ph);
  slot_release(rs);
  return 0;
}

}  // namespace

int prim_enlist() {
  Ref rs = sys_slot(SLOT_RIGHT);
  Ref p = slot_pocket(rs);
  if (is_placeholder(p)) return enlist_placeholder();
  if (selassi_chose_positions(rs)) {
    Ref v = W(W(si_top(), CF_PLACEHOLDER), PH_VALUE);
    if (is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED) return enlist_positions();
  }
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_SIMPLE) return prim_ravel();
  uint32_t bits;
  uint32_t n = enlist_count(p, &bits);
  if (n == 0) enlist_empty();
  else if (uint32_t t = type_common(bits); t == ET_NESTED) enlist_nested(n);
  else enlist_simple(t, n);
  slot_release(rs);
  return 0;
}

}  // namespace tv
