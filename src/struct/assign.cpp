// Name assignment: the name-class rules and the store.
#include "struct/assign.h"

#include "engine/dfn.h"
#include "base/error.h"
#include "engine/trigger.h"
#include "fndef/fntext.h"
#include "base/syserror.h"
#include "ws/accessor.h"
#include "ws/bulkcopy.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"
#include "struct/index.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include <cstring>
#include <optional>
#include <vector>

namespace tv {

uint32_t g_fn_assign_flag = 0;
void (*g_sysvar_assign)(uint32_t number) = nullptr;

namespace {

bool is_function_like(Ref v) {
  if (!is_pocket_ref(v)) return v != 0;
  uint32_t t = type_word(v);
  uint32_t k = tw_kind(t);
  return k == KIND_FUNCTION || k == KIND_DEFFN || k == KIND_EXTFN ||
         (k == KIND_RECORD && tw_record_code(t) == 20);
}

bool is_ns_reference(Ref v) {
  return is_pocket_ref(v) && (type_word(v) == 0x50F5 || type_word(v) == 0x58D5);
}

// A dfn just assigned to the name in the left slot for the first time is
// known by that name from then on. It keeps the name as text: a reference
// to the symbol would make a cycle through the symbol's value.
void name_dfn() {
  Ref d = value_dfn(W(slot_pocket(sys_slot(SLOT_LEFT)), 5));
  if (!d || W(d, DFR_NAME)) return;
  Ref name = symbol_name(slot_pocket(sys_slot(SLOT_LEFT)));
  W(value_dfn(W(slot_pocket(sys_slot(SLOT_LEFT)), 5)), DFR_NAME) = name;
}

// Store v in the node's cell: the new value gains a reference, the old goes.
void store(Ref node, Ref v) {
  pocket_ref(v);
  uint32_t old = W(node, 5);
  W(node, 5) = v;
  pocket_release(old);
}

}  // namespace

uint32_t (*g_assign_fix_function)(uint32_t value, Ref symbol) = nullptr;
uint32_t (*g_assign_qualified)() = nullptr;

bool (*g_assign_special)(Ref symbol) = nullptr;
void (*g_assign_watch)(Ref symbol) = nullptr;

uint32_t name_assign() {
  {
    // The most common assignment first: an array into a variable that holds
    // one and is watched by no trigger.
    const Ref lslot = sys_slot(SLOT_LEFT);
    const Ref node = slot_pocket(lslot), v = slot_pocket(sys_slot(SLOT_RIGHT));
    if (is_pocket_ref(node) && is_pocket_ref(v) && !g_fn_assign_flag && !g_assign_watch) {
      const uint32_t t = type_word(node);
      const Ref old = W(node, 5);
      if (tw_kind(t) == KIND_SYMBOL && ((t >> 12) & 0xF) == NC_VARIABLE && !(t & SYM_WATCHED) &&
          kind_is_array(tw_kind(type_word(v))) && is_pocket_ref(old) && kind_is_array(tw_kind(type_word(old)))) {
        store(node, v);
        if (symbol_drop_held(node))
          slot_pocket(lslot) = slot_interior(lslot) = slot_accessor(lslot) = 0;
        else
          slot_release(lslot);
        return 0;
      }
    }
  }
  {
    Ref l = slot_pocket(sys_slot(SLOT_LEFT));
    // A system variable of another namespace (n.⎕IO←0).
    if (is_pocket_ref(l) && pocket_kind(l) == KIND_RECORD && g_assign_qualified) return g_assign_qualified();
  }
  uint32_t flag = g_fn_assign_flag;
  g_fn_assign_flag = 0;
  Ref left = sys_slot(SLOT_LEFT);
  Ref node = slot_pocket(left);
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(node) || tw_kind(type_word(node)) != KIND_SYMBOL) TV_SIGNAL(EN_SYNTAX, 0, "iass", 480);
  if (g_assign_special && is_pocket_ref(W(node, 5)) && tw_kind(type_word(W(node, 5))) == KIND_SPECIAL &&
      g_assign_special(node)) {
    slot_release(left);
    return 0;
  }
  bool fn = is_function_like(v);
  if (fn && !flag) flag = 1;
  std::optional<LocalRoots> fixed;
  if (fn && g_assign_fix_function) {
    // A function qualified by a namespace is stored as the target's space needs it.
    fixed.emplace(1);
    fixed->set(0, g_assign_fix_function(v, node));
    v = fixed->get(0);
    node = slot_pocket(left);
  }
  uint32_t cls = (type_word(node) >> 12) & 0xF;
  // A watched variable: its old value is kept for the trigger call.
  std::optional<LocalRoots> watched;
  if ((type_word(node) & SYM_WATCHED) && !fn && cls != 15) {
    watched.emplace(1);
    node = slot_pocket(left);
    v = slot_pocket(sys_slot(SLOT_RIGHT));
    if (is_pocket_ref(W(node, 5))) {
      pocket_ref(W(node, 5));
      watched->set(0, W(node, 5));
    }
  }
  switch (cls) {
    case 0:
      if (is_pocket_ref(W(node, 5))) syserror(62);
      store(node, v);
      W(node, 2) = (W(node, 2) & ~(0xF000u | 0x40000000u)) |
                   (fn ? (flag == 2 ? 4u : 3u) : (is_ns_reference(v) ? 9u : 2u)) << 12;
      break;
    case 2:
      if (fn) TV_SIGNAL(EN_SYNTAX, 6, "iass", 503);
      store(node, v);
      if (is_ns_reference(v)) W(node, 2) = (W(node, 2) & ~0xF000u) | 9u << 12;
      break;
    case 3:
    case 4:
      if (!fn) TV_SIGNAL(EN_SYNTAX, 6, "iass", 594);
      store(node, v);
      W(node, 2) = (W(node, 2) & ~0xF000u) | (flag == 2 ? 4u : 3u) << 12;
      break;
    case 9:
    case 10:
      if (fn) TV_SIGNAL(EN_SYNTAX, 0, "iass", 599);
      store(node, v);
      W(node, 2) = (W(node, 2) & ~0xF000u) | (is_ns_reference(v) ? 9u : 2u) << 12;
      break;
    case 15:
      if (!g_sysvar_assign) TV_SIGNAL(EN_NONCE, 0, "iass", 610);
      g_sysvar_assign((type_word(node) >> 4) & 0x3F);
      break;
    default:
      TV_SIGNAL(EN_SYNTAX, 6, "iass", 614);
  }
  if (watched) trigger_assigned(left, watched->slot(0));
  if (fn) name_dfn();
  if (g_assign_watch) g_assign_watch(slot_pocket(left));
  slot_release(left);
  return flag;
}

namespace {

// The element type of a target of type t (row) after values of type v
// (column) are stored in it.
constexpr uint8_t BO = ET_BOOLEAN, I8 = ET_INT8, I16 = ET_INT16, I32 = ET_INT32, F64 = ET_FLOAT64,
                  NE = ET_NESTED, W8 = ET_WCHAR8, W16 = ET_WCHAR16, W32 = ET_WCHAR32, CX = ET_CMPX, RA = ET_RATS,
                  DE = ET_DECF_DPD, I64 = ET_INT64;
constexpr uint8_t kPromote[ET_COUNT][ET_COUNT] = {
    {W32, NE, NE, NE, NE, NE, NE, NE, NE, NE, NE, NE, NE, NE},
    {NE, BO, I8, I16, I32, F64, NE, NE, NE, NE, CX, RA, DE, I64},
    {NE, I8, I8, I16, I32, F64, NE, NE, NE, NE, CX, RA, DE, I64},
    {NE, I16, I16, I16, I32, F64, NE, NE, NE, NE, CX, RA, DE, I64},
    {NE, I32, I32, I32, I32, F64, NE, NE, NE, NE, CX, RA, DE, I64},
    {NE, F64, F64, F64, F64, F64, NE, NE, NE, NE, CX, F64, DE, F64},
    {NE, NE, NE, NE, NE, NE, NE, NE, NE, NE, NE, NE, NE, NE},
    {NE, NE, NE, NE, NE, NE, NE, W8, W16, W32, NE, NE, NE, NE},
    {NE, NE, NE, NE, NE, NE, NE, W16, W16, W32, NE, NE, NE, NE},
    {NE, NE, NE, NE, NE, NE, NE, W32, W32, W32, NE, NE, NE, NE},
    {NE, CX, CX, CX, CX, CX, NE, NE, NE, NE, CX, CX, CX, CX},
    {NE, RA, RA, RA, RA, F64, NE, NE, NE, NE, CX, RA, DE, RA},
    {NE, DE, DE, DE, DE, DE, NE, NE, NE, NE, CX, DE, DE, DE},
    {NE, I64, I64, I64, I64, F64, NE, NE, NE, NE, CX, RA, DE, I64},
};

// The type a value counts as: the shared 0 and 1 are Boolean.
uint32_t value_type(Ref v) { return is_shared01(v) ? ET_BOOLEAN : pocket_etype(v); }

// A mapped array written where it lies (a writable mapping), whoever else
// holds it: its data is the file's.
bool writes_file(Ref a) { return is_pocket_ref(a) && (type_word(a) & POCKET_MAPPED) && pocket_kind(a) == KIND_SIMPLE; }

// The target of an indexed assignment that lives in a mapped file. A
// read-only mapping is copied into the workspace, where the change is made.
// A writable one keeps its type and shape, so the value must go into its
// element type as it is (numbers into numbers, characters into characters,
// squeezed when wider): FILE ACCESS ERROR otherwise, nothing changed.
void mapped_target_prepare(Ref target_slot, Ref val_slot) {
  Ref a = W(target_slot, 0);
  if (!writes_file(a)) return;
  if (!g_mapped_writable || !g_mapped_writable(a)) {
    pocket_unshare(target_slot);
    return;
  }
  Ref v = W(val_slot, 0);
  constexpr int kFileAccess = 19;
  if (!is_array(v) || pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(kFileAccess, 0, "iass", 306);
  uint32_t t = pocket_etype(a);
  auto chars = [](uint32_t e) { return (kElementTypes[e].flags & ETF_CHAR) != 0; };
  if (chars(t) != chars(value_type(v))) TV_SIGNAL(kFileAccess, 0, "iass", 312);
  if (kPromote[t][value_type(v)] != t) pocket_squeeze(v);
  if (kPromote[t][value_type(v)] != t) TV_SIGNAL(kFileAccess, 0, "iass", 319);
}

// Element i of a simple numeric array as an integer or a float.
int64_t int_at(Ref p, uint32_t i) {
  Ref d = pocket_data(p);
  switch (pocket_etype(p)) {
    case ET_BOOLEAN: return at<uint8_t>(d)[i >> 3] >> (7 - (i & 7)) & 1;
    case ET_INT8: return at<int8_t>(d)[i];
    case ET_INT16: return at<int16_t>(d)[i];
    case ET_INT32: return at<int32_t>(d)[i];
    default: return at<int64_t>(d)[i];
  }
}
double float_at(Ref p, uint32_t i) {
  uint32_t t = pocket_etype(p);
  if (t == ET_FLOAT64) return pocket_data_as<double>(p)[i];
  return static_cast<double>(int_at(p, i));
}
uint32_t char_at(Ref p, uint32_t i) {
  switch (kElementTypes[pocket_etype(p)].bytes) {
    case 1: return pocket_data_as<uint8_t>(p)[i];
    case 2: return pocket_data_as<uint16_t>(p)[i];
    default: return pocket_data_as<uint32_t>(p)[i];
  }
}

}  // namespace

void convert_for_merge(Ref slot, uint32_t nt) {
  Ref p = W(slot, 0);
  uint32_t t = pocket_etype(p);
  if (t == nt) return;
  if (nt == ET_NESTED) {
    pocket_nest(slot);
    return;
  }
  uint32_t rank = pocket_rank(p);
  uint32_t shape[15];
  std::memcpy(shape, pocket_shape(p), 4 * rank);
  if (nt == ET_RATS || nt == ET_DECF_DPD || t == ET_RATS || t == ET_DECF_DPD) {
    // Decimal (⎕FR 1287) and its neighbours convert through accessors.
    LocalAccessor z, a;
    AccessorRec* zr = z.operator->();
    zr->type = zr->kind = static_cast<int32_t>(nt);
    zr->rank = static_cast<int32_t>(rank);
    zr->count = static_cast<int32_t>(pocket_count(p));
    std::memcpy(zr->shape, shape, 4 * rank);
    LocalRoots keep(1);
    acc_alloc(z.ref(), keep.slot(0));
    acc_open_info(a.ref(), slot, static_cast<int32_t>(nt), 0);
    acc_copy(z.operator->(), a.operator->(), static_cast<uint32_t>(zr->count));
    slot_accessor(slot) = 0;
    slot_accessor(keep.slot(0)) = 0;
    slot_set(slot, keep.take(0));
    return;
  }
  Ref q = array_alloc(nt, rank, shape);
  p = W(slot, 0);
  uint32_t n = pocket_count(p);
  Ref d = pocket_data(q);
  for (uint32_t i = 0; i < n; ++i) {
    switch (nt) {
      case ET_BOOLEAN: {
        uint8_t m = static_cast<uint8_t>(0x80u >> (i & 7));
        if (int_at(p, i)) at<uint8_t>(d)[i >> 3] |= m;
        else at<uint8_t>(d)[i >> 3] &= static_cast<uint8_t>(~m);
        break;
      }
      case ET_INT8: at<int8_t>(d)[i] = static_cast<int8_t>(int_at(p, i)); break;
      case ET_INT16: at<int16_t>(d)[i] = static_cast<int16_t>(int_at(p, i)); break;
      case ET_INT32: at<int32_t>(d)[i] = static_cast<int32_t>(int_at(p, i)); break;
      case ET_INT64: at<int64_t>(d)[i] = int_at(p, i); break;
      case ET_FLOAT64: at<double>(d)[i] = float_at(p, i); break;
      case ET_CMPX:
        if (t == ET_CMPX) {
          std::memcpy(at<double>(d) + 2 * i, pocket_data_as<double>(p) + 2 * i, 16);
        } else {
          at<double>(d)[2 * i] = float_at(p, i);
          at<double>(d)[2 * i + 1] = 0;
        }
        break;
      case ET_WCHAR16: at<uint16_t>(d)[i] = static_cast<uint16_t>(char_at(p, i)); break;
      case ET_WCHAR32: at<uint32_t>(d)[i] = char_at(p, i); break;
      default: TV_SIGNAL(EN_NONCE, 0, "iass", 761);
    }
  }
  slot_set(slot, q);
}

namespace {

void convert_in_slot(Ref slot, uint32_t nt) { convert_for_merge(slot, nt); }

// Store the values at the 1-based positions (0: nothing stored), value k at
// position k, or the one value everywhere.
template <class E>
void store_positions(E* dst, const int32_t* pos, uint32_t n, const E* src, bool single) {
  for (uint32_t k = 0; k < n; ++k)
    if (int32_t p = pos[k]) dst[p - 1] = src[single ? 0 : k];
}

// The simple positions array as int32 (its slot replaced when converted).
void positions_int32(Ref slot) {
  if (pocket_etype(W(slot, 0)) != ET_INT32) convert_in_slot(slot, ET_INT32);
}

// Release-and-set of one item of a nested array.
void set_item(Ref a, uint32_t i, Ref item) {
  Ref* w = pocket_data_as<Ref>(a) + i;
  pocket_ref(item);
  Ref old = *w;
  *w = item;
  pocket_release(old);
}

// Store `item` (held by the caller) at 1-based position p of the array in
// `slot`, unsharing it and widening its type (or nesting it) as needed.
// mine: the references that are the assignment's own (the array is changed
// in place while it has no more).
void put_item(Ref slot, uint32_t p, Ref item, uint32_t mine = 1) {
  if (p == 0) return;
  // The item moves with every allocation below: c holds it.
  LocalRoots c(1);
  c.hold(0, item);
  Ref a = W(slot, 0);
  if (!is_array(a)) {
    // A namespace reference holds the value as a nested scalar.
    if (p != 1) TV_SIGNAL(EN_INDEX, 0, "iass", 1181);
    Ref z = pocket_alloc(ET_NESTED, 0, 1);
    W(z, 3) = W(slot, 0);
    W(slot, 0) = z;
    a = z;
    item = c.get(0);
  }
  if (p > pocket_count(a)) TV_SIGNAL(EN_INDEX, 0, "iass", 1233);
  if (pocket_kind(a) == KIND_SIMPLE && is_array(item) && pocket_kind(item) == KIND_SIMPLE && pocket_rank(item) == 0) {
    uint32_t nt = kPromote[pocket_etype(a)][value_type(item)];
    if (nt != ET_NESTED) {
      if (nt != pocket_etype(a)) convert_in_slot(slot, nt);
      else if (W(a, 1) > mine && !writes_file(a)) pocket_unshare(slot);
      convert_in_slot(c.slot(0), nt);
      a = W(slot, 0);
      mapped_write_check(a);
      W(a, 2) &= ~POCKET_SQUEEZED;
      Ref src = pocket_data(c.get(0)), dst = pocket_data(a);
      if (nt == ET_BOOLEAN) {
        uint8_t m = static_cast<uint8_t>(0x80u >> ((p - 1) & 7));
        if (*at<uint8_t>(src) & 0x80) at<uint8_t>(dst)[(p - 1) >> 3] |= m;
        else at<uint8_t>(dst)[(p - 1) >> 3] &= static_cast<uint8_t>(~m);
      } else {
        uint32_t b = kElementTypes[nt].bytes;
        std::memcpy(at<char>(dst) + static_cast<size_t>(p - 1) * b, at<char>(src), b);
      }
      return;
    }
  }
  if (pocket_kind(a) != KIND_NESTED) pocket_nest(slot);
  else if (W(a, 1) > mine) pocket_unshare(slot);
  set_item(W(slot, 0), p - 1, c.get(0));
}

}  // namespace

void store_at_path(Ref target_slot, Ref path_slot, Ref item, uint32_t expected) {
  uint32_t d = pocket_count(W(path_slot, 0));
  if (d == 0) {
    pocket_ref(item);
    slot_set(target_slot, item);
    return;
  }
  auto pos = [&](uint32_t i) { return static_cast<uint32_t>(pocket_data_as<int32_t>(W(path_slot, 0))[i]); };
  for (uint32_t i = 0; i < d; ++i)
    if (pos(i) == 0) return;
  // The item moves with the allocations below: held here.
  LocalRoots held(1);
  held.hold(0, item);
  // chain i: the array at depth i of the path; mine i: the references to it
  // that are the walk's own and its container's. An array held by nothing
  // else, in a container that is itself the assignment's alone, is changed
  // in place; any other is copied as it changes.
  LocalRoots chain(d);
  uint32_t mine_few[8];
  std::vector<uint32_t> mine_many(d > 8 ? d : 0);
  uint32_t* mine = d > 8 ? mine_many.data() : mine_few;
  for (uint32_t i = 0; i < d; ++i) mine[i] = 1;
  chain.set(0, W(target_slot, 0));
  pocket_ref(chain.get(0));
  mine[0] = expected + 1;
  auto own = [&](uint32_t i) { return is_array(chain.get(i)) && W(chain.get(i), 1) <= mine[i]; };
  for (uint32_t i = 0; i + 1 < d; ++i) {
    Ref cur = chain.get(i);
    if (!is_array(cur) || pocket_rank(cur) == 0) {
      if (pos(i) != 1) TV_SIGNAL(EN_INDEX, 0, "iass", 1308);
    } else if (pos(i) > pocket_count(cur)) {
      TV_SIGNAL(EN_INDEX, 0, "iass", 1233);
    }
    if (!is_array(cur)) {
      chain.hold(i + 1, cur);
    } else {
      if (own(i) && pocket_kind(cur) == KIND_NESTED) mine[i + 1] = 2;
      chain.set(i + 1, array_item(cur, pos(i) - 1));
    }
  }
  put_item(chain.slot(d - 1), pos(d - 1), held.get(0), mine[d - 1]);
  for (uint32_t i = d - 1; i-- > 0;) {
    nested_to_simple(chain.slot(i + 1));
    // Changed where it lies: the arrays above it are as they were.
    Ref up = chain.get(i);
    if (own(i) && pocket_kind(up) == KIND_NESTED && W(pocket_data(up), pos(i) - 1) == chain.get(i + 1)) break;
    put_item(chain.slot(i), pos(i), chain.get(i + 1), mine[i]);
  }
  slot_set(target_slot, chain.take(0));
}

Ref item_at_path(Ref target_slot, Ref path_slot) {
  LocalRoots cur(1);
  pocket_ref(W(target_slot, 0));
  cur.set(0, W(target_slot, 0));
  uint32_t d = pocket_count(W(path_slot, 0));
  for (uint32_t i = 0; i < d; ++i) {
    uint32_t p = static_cast<uint32_t>(pocket_data_as<int32_t>(W(path_slot, 0))[i]);
    Ref c = cur.get(0);
    if (!is_array(c) || pocket_rank(c) == 0) {
      if (p != 1) TV_SIGNAL(EN_INDEX, 0, "iass", 1308);
      continue;
    }
    if (p == 0 || p > pocket_count(c)) TV_SIGNAL(EN_INDEX, 0, "iass", 1233);
    cur.set(0, array_item(c, p - 1));
  }
  return cur.take(0);
}

void assign_name_value(Ref sym, Ref value) {
  if (g_assign_watch) g_assign_watch(sym);
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  LentSlots lent(ls, rs);
  pocket_ref(sym);
  slot_set(ls, sym);
  pocket_ref(value);
  slot_set(rs, value);
  if (name_assign()) TV_SIGNAL(EN_SYNTAX, 0, "iass", 393);
  lent.give_back();
}

void target_store(Ref sym, Ref value) {
  // A target that is itself a special value (a selection of a class
  // property) takes the value through its owner.
  Ref cur = is_special(sym) ? sym : W(sym, 5);
  if (g_assign_watch && !is_special(sym)) g_assign_watch(sym);
  if (cur == value) return;
  if (!is_special(cur)) {
    assign_name_value(sym, value);
    return;
  }
  // A value fetched from its owner (an array held in a file) goes back to
  // the owner, which keeps the name's special value.
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  LentSlots lent(ls, rs);
  LocalRoots h(1);
  h.hold(0, cur);
  pocket_ref(value);
  slot_set(rs, value);
  special_assign(h.get(0), 8);
  lent.give_back();
}

void indexed_conform(Ref pos, Ref val) {
  if (is_array(val) && pocket_count(val) == 1) return;
  uint32_t pr = pocket_rank(pos), vr = is_array(val) ? pocket_rank(val) : 0;
  const uint32_t* ps = pocket_shape(pos);
  const uint32_t* vs = pocket_shape(val);
  uint32_t i = pr, j = vr;
  for (;;) {
    while (i && ps[i - 1] == 1) --i;
    while (j && vs[j - 1] == 1) --j;
    if (!i || !j) break;
    if (ps[i - 1] != vs[j - 1]) TV_SIGNAL(EN_LENGTH, 0, "iass", 979);
    --i, --j;
  }
  if (i || j) TV_SIGNAL(EN_LENGTH, 0, "iass", 982);
}

void indexed_merge_flat(Ref target_slot, Ref pos_in, Ref val_slot, uint32_t expected) {
  Ref v = W(val_slot, 0);
  if (!is_array(v)) TV_SIGNAL(EN_SYNTAX, 0, "iass", 756);
  LocalRoots h(2);  // 0 the positions, 1 the values in the new type
  h.hold(0, pos_in);
  indexed_conform(pos_in, v);
  uint32_t n = pocket_count(pos_in);
  if (n == 0) return;
  mapped_target_prepare(target_slot, val_slot);
  positions_int32(h.slot(0));
  Ref t_arr = W(target_slot, 0);
  uint32_t t = pocket_etype(t_arr);
  uint32_t count = pocket_count(t_arr);
  {
    const int32_t* pos = pocket_data_as<int32_t>(h.get(0));
    for (uint32_t k = 0; k < n; ++k)
      if (pos[k] < 0 || static_cast<uint32_t>(pos[k]) > count) TV_SIGNAL(EN_INDEX, 0, "iass", 831);
  }
  v = W(val_slot, 0);
  if (t < pocket_etype(v) && !is_shared01(v)) pocket_squeeze(v);
  uint32_t nt = kPromote[t][value_type(v)];
  if (nt == t) {
    if (W(t_arr, 1) > expected && !writes_file(t_arr)) pocket_unshare(target_slot);
    else mapped_write_check(t_arr);
    W(W(target_slot, 0), 2) &= ~POCKET_SQUEEZED;
  } else {
    convert_in_slot(target_slot, nt);
  }
  pocket_ref(W(val_slot, 0));
  h.set(1, W(val_slot, 0));
  convert_in_slot(h.slot(1), nt);
  Ref a = W(target_slot, 0);
  Ref src = pocket_data(h.get(1)), dst = pocket_data(a);
  const int32_t* pos = pocket_data_as<int32_t>(h.get(0));
  bool single = pocket_count(h.get(1)) == 1;
  switch (nt) {
    case ET_BOOLEAN: {
      const uint8_t* s = at<uint8_t>(src);
      uint8_t* d = at<uint8_t>(dst);
      for (uint32_t k = 0; k < n; ++k) {
        int32_t p = pos[k];
        if (!p) continue;
        uint32_t i = single ? 0 : k, j = static_cast<uint32_t>(p - 1);
        uint8_t m = static_cast<uint8_t>(0x80u >> (j & 7));
        if (s[i >> 3] >> (7 - (i & 7)) & 1) d[j >> 3] |= m;
        else d[j >> 3] &= static_cast<uint8_t>(~m);
      }
      break;
    }
    case ET_NESTED: {
      const Ref* s = at<Ref>(src);
      for (uint32_t k = 0; k < n; ++k)
        if (pos[k]) set_item(a, static_cast<uint32_t>(pos[k] - 1), s[single ? 0 : k]);
      break;
    }
    default:
      switch (kElementTypes[nt].bytes) {
        case 1: store_positions(at<uint8_t>(dst), pos, n, at<uint8_t>(src), single); break;
        case 2: store_positions(at<uint16_t>(dst), pos, n, at<uint16_t>(src), single); break;
        case 4: store_positions(at<uint32_t>(dst), pos, n, at<uint32_t>(src), single); break;
        case 8: store_positions(at<uint64_t>(dst), pos, n, at<uint64_t>(src), single); break;
        default: {
          struct E16 { uint64_t a, b; };
          store_positions(at<E16>(dst), pos, n, at<E16>(src), single);
          break;
        }
      }
  }
  if (nt == ET_NESTED) nested_to_simple(target_slot);
}

void indexed_merge_paths(Ref target_slot, Ref pos_in, Ref val_slot, uint32_t expected) {
  LocalRoots h(3);  // 0 the paths, 1 one path, 2 one value
  h.hold(0, pos_in);
  indexed_conform(pos_in, W(val_slot, 0));
  uint32_t n = pocket_count(pos_in);
  bool single = pocket_count(W(val_slot, 0)) == 1;
  if (n != 1 || pocket_kind(W(pocket_data(pos_in), 0)) != KIND_SIMPLE) {
    // Several paths: a later one may fail after an earlier one stored, so
    // they change a copy of the target the name does not see until all
    // have (one copy for them all).
    if (is_array(W(target_slot, 0)) && W(W(target_slot, 0), 1) > 1) pocket_unshare(target_slot);
    expected = 1;
  }
  for (uint32_t k = 0; k < n; ++k) {
    Ref path = W(pocket_data(h.get(0)), k);
    h.hold(1, path);
    h.set(2, array_item(W(val_slot, 0), single ? 0 : k));
    if (pocket_kind(h.get(1)) == KIND_NESTED) {
      // The paths one item of the selection stands for (f¨ in a selective
      // assignment): they take the matching item of the value.
      indexed_merge_paths(target_slot, h.get(1), h.slot(2), expected);
      continue;
    }
    if (pocket_kind(h.get(1)) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "iass", 1100);
    positions_int32(h.slot(1));
    mapped_target_prepare(target_slot, h.slot(2));
    store_at_path(target_slot, h.slot(1), h.get(2), expected);
  }
  nested_to_simple(target_slot);
}

namespace {

// A[I]←B with the placeholder in the left slot and B in the right slot.
void indexed_assign_complete() {
  LocalRoots h(4);  // 0 the placeholder, 1 the value, 2 the target's value, 3 its positions
  Ref ls = sys_slot(SLOT_LEFT);
  h.set(0, slot_pocket(ls));
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  Ref ph = h.get(0);
  Ref sym = W(ph, PH_TARGET);
  if (!is_pocket_ref(sym) || tw_kind(type_word(sym)) != KIND_SYMBOL) TV_SIGNAL(EN_SYNTAX, 0, "iass", 383);
  if (type_word(ph) & PH_STORED) {
    // The selection stored the values; the name takes the array when the
    // selection had to copy it.
    Ref arr = W(ph, PH_INDEX);
    target_store(sym, arr);
    return;
  }
  release_word(ph + 4 * PH_VALUE);
  h.hold(1, slot_pocket(sys_slot(SLOT_RIGHT)));
  if (type_word(ph) & PH_PICKS) {
    // One bare path: the value is stored whole.
    Ref z = pocket_alloc(ET_NESTED, 0, 1);
    W(z, 3) = h.take(1);
    h.set(1, z);
  }
  h.set(2, target_value(W(h.get(0), PH_TARGET)));
  Ref pos = W(h.get(0), PH_INDEX);
  h.hold(3, pos);
  if (!is_array(pos)) TV_SIGNAL(EN_SYNTAX, 0, "iass", 434);
  if (pocket_kind(pos) == KIND_NESTED) indexed_merge_paths(h.slot(2), pos, h.slot(1), 2);
  else indexed_merge_flat(h.slot(2), pos, h.slot(1), 2);
  sym = W(h.get(0), PH_TARGET);
  target_store(sym, h.get(2));
}

// A strand of names (symbols, or strands of names within: (a (b c))←)
// against the value it is given: every count is checked before anything is
// assigned. Each name takes the matching item; a scalar serves every name.
void strand_check(Ref names, Ref value, int depth) {
  if (depth > 255) TV_SIGNAL(EN_LIMIT, 0, "iass", 703);
  uint32_t n = pocket_count(names);
  uint32_t vt = is_pocket_ref(value) ? type_word(value) : 0;
  bool scalar = !is_pocket_ref(value) || (kind_is_array(tw_kind(vt)) && tw_rank(vt) == 0);
  if (is_pocket_ref(value) && !kind_is_array(tw_kind(vt))) TV_SIGNAL(EN_SYNTAX, 0, "iass", 700);
  if (!scalar && (tw_rank(vt) != 1 || pocket_count(value) != n)) TV_SIGNAL(EN_LENGTH, 0, "iass", 701);
  for (uint32_t i = 0; i < n; ++i) {
    Ref name = W(pocket_data(names), i);
    uint32_t k = tw_kind(type_word(name));
    if (k == KIND_SYMBOL) continue;
    if (k != KIND_NESTED || pocket_rank(name) != 1) TV_SIGNAL(EN_SYNTAX, 0, "iass", 702);
    // The item a strand within takes: a simple array's items are scalars.
    Ref item = value;
    if (!scalar) item = pocket_kind(value) == KIND_NESTED ? W(pocket_data(value), i) : 0;
    strand_check(name, item, depth + 1);
  }
}

// The strand of names in the left slot takes the value in the right slot
// (checked by strand_check); the slots are left empty.
void strand_assign() {
  LocalRoots r(2);
  r.set(0, slot_pocket(sys_slot(SLOT_LEFT)));
  slot_pocket(sys_slot(SLOT_LEFT)) = 0;
  r.set(1, slot_pocket(sys_slot(SLOT_RIGHT)));
  slot_pocket(sys_slot(SLOT_RIGHT)) = 0;
  uint32_t rt = type_word(r.get(1));
  bool scalar = tw_rank(rt) == 0;
  for (uint32_t i = 0, n = pocket_count(r.get(0)); i < n; ++i) {
    // Each item as a value of its own.
    Ref item;
    if (scalar) {
      // A scalar serves every name: an enclosed one gives its item.
      item = pocket_kind(r.get(1)) == KIND_NESTED ? W(pocket_data(r.get(1)), 0) : r.get(1);
      pocket_ref(item);
    } else {
      LocalRoots t(1);
      t.hold(0, r.get(1));
      pocket_nest(t.slot(0));
      item = W(pocket_data(t.get(0)), i);
      pocket_ref(item);
      // A simple scalar stays as it is; a nested item is the item itself.
    }
    Ref name = W(pocket_data(r.get(0)), i);
    pocket_ref(name);
    slot_set(sys_slot(SLOT_LEFT), name);
    slot_set(sys_slot(SLOT_RIGHT), item);
    if (tw_kind(type_word(name)) == KIND_NESTED) {
      strand_assign();  // a strand within: (a (b c))←1 (2 3)
    } else {
      name_assign();
    }
  }
}

}  // namespace

int prim_indexed_assign() {
  Ref left = slot_pocket(sys_slot(SLOT_LEFT));
  Ref right = slot_pocket(sys_slot(SLOT_RIGHT));
  if (is_pocket_ref(left) && (tw_kind(type_word(left)) == KIND_SYMBOL || tw_kind(type_word(left)) == KIND_RECORD)) {
    name_assign();
  } else if (is_pocket_ref(left) && tw_kind(type_word(left)) == KIND_NESTED) {
    strand_check(left, right, 0);
    LocalRoots r(1);
    r.hold(0, right);
    strand_assign();
    slot_set(sys_slot(SLOT_RIGHT), r.take(0));
  } else if (is_placeholder(left)) {
    indexed_assign_complete();
  } else {
    TV_SIGNAL(EN_SYNTAX, 0, "iass", 710);
  }
  // The statement's value is the assigned value.
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  pocket_ref(v);
  slot_set(sys_slot(SLOT_RESULT), v);
  return 0;
}

}  // namespace tv
