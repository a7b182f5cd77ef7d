// Shape, reshape, tally, prototypes and enclose.
#include <cstring>

#include "base/error.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/arena.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/walk.h"

namespace tv {

// ---------------------------------------------------------------- helpers

void slot_move(uint32_t to, uint32_t from) {
  // Ownership passes from one slot to the other without a change of reference count. The source
  // words are zeroed so that the same reference is not released twice. The two slots must differ,
  // as the target is released first.
  Ref t = sys_slot(to), f = sys_slot(from);
  slot_release(t);
  slot_pocket(t) = slot_pocket(f);
  slot_pocket(f) = slot_interior(f) = slot_accessor(f) = 0;
}

bool is_ref_item(uint32_t p) {
  if (!is_pocket_ref(p)) return false;
  uint32_t tw = type_word(p);
  if (tw == KIND_SPECIAL) return true;  // ⎕NULL
  return tw_kind(tw) == KIND_RECORD && ((tw & 0xFFFF) == 0x50F5 || (tw & 0xFFFF) == 0x58D5);
}

// Wraps a reference in a nested scalar so that array code can treat it as one item. The slot's
// reference becomes the item's, so no count changes. The slot is read after the allocation, which
// may move the pocket.
void ref_to_scalar(Ref slot) {
  if (!is_ref_item(W(slot, 0))) return;
  Ref z = pocket_alloc(ET_NESTED, 0, 1);
  W(z, 3) = W(slot, 0);
  W(slot, 0) = z;
}

void scalar_to_ref(Ref slot) {
  Ref p = W(slot, 0);
  if (!is_pocket_ref(p) || tw_kind(type_word(p)) != KIND_NESTED || tw_rank(type_word(p)) != 0) return;
  Ref it = W(p, 3);
  if (!is_ref_item(it)) return;
  // The item needs a reference of its own before slot_set replaces the scalar, which may be its
  // only holder.
  pocket_ref(it);
  slot_set(slot, it);
}

// For a borrowed pocket such as a shared constant: slot_set takes over a reference, so one is
// added first. A freshly allocated pocket goes to slot_set directly.
void result_set_ref(Ref p) {
  pocket_ref(p);
  slot_set(sys_slot(SLOT_RESULT), p);
}

// Reads the integers in a slot into out and returns how many there are. A list longer than max
// returns max + 1 with out untouched, so the caller can choose the error; rank_out is filled in
// either case.
uint32_t read_int_list(Ref slot, int kind, int64_t* out, uint32_t max, int errinfo, uint32_t* rank_out) {
  LocalAccessor a;
  acc_open(a.ref(), slot, errinfo);
  if (rank_out) *rank_out = static_cast<uint32_t>(a->rank);
  uint32_t n = static_cast<uint32_t>(a->count);
  if (n > max) {
    slot_accessor(slot) = 0;
    return max + 1;
  }
  acc_want(a.ref(), slot, kind, errinfo);
  for (uint32_t i = 0; i < n; ++i) {
    if (n > 1) acc_next(a.ref());
    // The kind decides where the value is found: bounded integers go through the 64-bit reader,
    // naturals and indices are taken straight from the accessor, and other kinds use acc_int.
    if (kind == ACC_INT_BOUNDED) out[i] = acc_int64(a.operator->());
    else if (kind == ACC_NATURAL || kind == ACC_INDEX) out[i] = a->value[0];
    else out[i] = acc_int(a.operator->());
  }
  slot_accessor(slot) = 0;
  return n;
}

namespace {

// An item of the constant list, with a new reference, or 0.
Ref const_item(uint32_t k) {
  // A missing list, a short list or an unset entry gives 0, which tells the callers to build an
  // equal value themselves. An entry that is a symbol is replaced by the value in its word 5.
  Ref list = sysptr(SP_CONST_LIST);
  if (!is_pocket_ref(list) || pocket_kind(list) != KIND_LIST || tw_list_count(type_word(list)) <= k) return 0;
  Ref v = W(list, 3 + k);
  if (!is_pocket_ref(v)) return 0;
  if (pocket_kind(v) == KIND_SYMBOL) v = W(v, 5);
  pocket_ref(v);
  return v;
}

}  // namespace

Ref shared_onevec(uint32_t v) {
  // Entries 4, 5 and 6 are the vectors for v = 0, 1 and 2, so v must not go above 2.
  if (Ref c = const_item(4 + v)) return c;
  Ref p = pocket_alloc(ET_INT8, 1, 1);
  // The whole data word is cleared before its first byte is written, so the three bytes behind the
  // element are defined. A vector has one length word, which puts its data at word 4; a scalar's
  // is at word 3.
  W(p, 4) = 0;
  *pocket_data_as<int8_t>(p) = static_cast<int8_t>(v);
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}

Ref shared_blank_ref() {
  if (Ref c = const_item(7)) return c;
  Ref p = pocket_alloc(ET_WCHAR8, 0, 1);
  W(p, 3) = 0;
  *pocket_data_as<uint8_t>(p) = ' ';
  W(p, 2) |= POCKET_SQUEEZED;
  return p;
}

Ref shared_enclosed_empty(bool chars) {
  if (Ref c = const_item(chars ? 9 : 10)) return c;
  Ref p = pocket_alloc(ET_NESTED, 0, 1);
  // The empty constant is looked up after the allocation, since constants can move, and gets its
  // own reference because the scalar will hold it.
  Ref e = chars ? shared_empty_char() : shared_empty_num();
  pocket_ref(e);
  W(p, 3) = e;
  return p;
}

void special_force(Ref slot) {
  if (!g_acc_special_force) TV_SIGNAL(EN_NONCE, 0, "mixed", 1961);
  Ref before = W(slot, 0);
  g_acc_special_force(slot);
  // An unchanged slot means that nothing was fetched. Signalling here keeps callers from going on
  // with the special pocket as if it were a value.
  if (W(slot, 0) == before) TV_SIGNAL(EN_INTERNAL, 0, "mixed", 1963);
}

// ---------------------------------------------------------------- shape and tally

int prim_shape() {
  Ref p = slotp(SLOT_RIGHT);
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_SELECTIVE) TV_SIGNAL(EN_SYNTAX, 0, "mixed", 251);
  if (!is_array(p) || pocket_rank(p) == 0) {
    result_set_ref(shared_empty_num());
    return 0;
  }
  uint32_t r = pocket_rank(p);
  // Vectors of length 0, 1 or 2 are answered from the shared constants, which already carry a new
  // reference for slot_set.
  if (r == 1 && W(p, 3) <= 2) {
    slot_set(sys_slot(SLOT_RESULT), shared_onevec(W(p, 3)));
    return 0;
  }
  // A length above 0x7FFFFFFF does not fit int32, and one such length turns the whole result into
  // float64.
  bool wide = false;
  for (uint32_t i = 0; i < r; ++i) wide |= W(p, 3 + i) > 0x7FFFFFFFu;
  Ref z = pocket_alloc(wide ? ET_FLOAT64 : ET_INT32, 1, r);
  p = slotp(SLOT_RIGHT);
  for (uint32_t i = 0; i < r; ++i) {
    if (wide) pocket_data_as<double>(z)[i] = W(p, 3 + i);
    else pocket_data_as<int32_t>(z)[i] = static_cast<int32_t>(W(p, 3 + i));
  }
  slot_set(sys_slot(SLOT_RESULT), z);
  return 0;
}

// The tally is the first length, so a 3 by 4 matrix gives 3. Scalars and values that are not
// arrays count as 1.
int prim_tally() {
  Ref p = slotp(SLOT_RIGHT);
  if (is_array(p) && pocket_rank(p) >= 1) slot_set(sys_slot(SLOT_RESULT), scalar_uint(W(p, 3)));
  else result_set_ref(shared_one());
  return 0;
}

// ---------------------------------------------------------------- reshape

namespace {

void reshape_read_shape(int mode) {
  int64_t v[16];
  uint32_t rank = 0;
  // With a maximum of 15 an overlong list comes back as 16, which the limit test below catches.
  // The rank is valid even then, so it can be tested first.
  uint32_t n = read_int_list(sys_slot(SLOT_LEFT), ACC_NATURAL, v, 15, 0, &rank);
  if (rank > 1) TV_SIGNAL(EN_RANK, 0, "mixed", 2558);
  if (n > 15) TV_SIGNAL(EN_LIMIT, 46, "mixed", 2560);
  uint32_t len[15];
  for (uint32_t i = 0; i < n; ++i) len[i] = static_cast<uint32_t>(v[i]);
  reshape_worker(n, len, mode);
}

// Fill `bytes` bytes at d with copies of the `unit`-byte pattern at d.
void pattern_fill(char* d, const char* pat, uint32_t unit, uint64_t q) {
  // The count q is in units, not bytes, and the caller passes only units of 1, 2, 4 or 8. The
  // pattern is read into a local before the first store.
  switch (unit) {
    case 1: std::memset(d, *pat, q); break;
    case 2: {
      uint16_t v;
      std::memcpy(&v, pat, 2);
      uint16_t* o = reinterpret_cast<uint16_t*>(d);
      for (uint64_t i = 0; i < q; ++i) o[i] = v;
      break;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, pat, 4);
      uint32_t* o = reinterpret_cast<uint32_t*>(d);
      for (uint64_t i = 0; i < q; ++i) o[i] = v;
      break;
    }
    default: {
      uint64_t v;
      std::memcpy(&v, pat, 8);
      // Copying through memcpy places no 8-byte alignment demand on d.
      for (uint64_t i = 0; i < q; ++i) std::memcpy(d + 8 * i, &v, 8);
      break;
    }
  }
}

}  // namespace

int prim_reshape() {
  reshape_read_shape(MODE_PRIMITIVE);
  return 0;
}

void reshape_internal() { reshape_read_shape(MODE_INTERNAL); }

void reshape_to(uint32_t count, const uint32_t* lengths) { reshape_worker(count, lengths, MODE_INTERNAL); }

// Builds the result from the right slot in one of three ways: a constant fill, a prefix copy, or a
// cyclic repeat. An empty argument or result first turns the argument into its enclosed prototype,
// so the later code has at least one element to copy. At most 15 lengths fit.
void reshape_worker(uint32_t count, const uint32_t* lengths_in, int mode) {
  uint32_t len[15];
  std::memcpy(len, lengths_in, 4ull * count);  // the caller's list may live in the workspace
  uint32_t n = shape_count(count, len);
  Ref rs = sys_slot(SLOT_RIGHT);
  ref_to_scalar(rs);
  {
    LocalAccessor a;
    acc_open(a.ref(), rs, 0);  // fetches special values, resolves placeholders
    slot_accessor(rs) = 0;
  }
  Ref p = slot_pocket(rs);
  if (!is_array(p)) TV_SIGNAL(EN_DOMAIN, 0, "mixed", 2570);
  uint32_t c = pocket_count(p);
  // Squeezing before the repeat works on c elements instead of n, and the repeated result then has
  // the squeezed type.
  if (n > c && pocket_kind(p) == KIND_SIMPLE) pocket_squeeze(p);
  bool markers = false;
  if (n == 0 || c == 0) {
    int f = enclosed_prototype();
    result_to_right();
    // Markers matter only if prototype items really appear in the result; an empty one does not
    // complete them.
    markers = f && n != 0;
    c = 1;
  }
  p = slot_pocket(rs);
  uint32_t t = pocket_etype(p);
  uint32_t fill_n = n;
  if (n == 0) {
    if (t == ET_NESTED) {
      // An empty nested array still stores one item, its prototype, so one item is copied although
      // n is 0.
      fill_n = 1;  // the prototype slot of the empty nested result
    } else if (count == 1) {
      bool numeric = kElementTypes[t].flags & ETF_NUMERIC;
      result_set_ref(numeric ? shared_empty_num() : shared_empty_char());
      return;
    }
  }
  Ref res = sys_slot(SLOT_RESULT);
  // The shared 0 and 1 need no element copy: the result is a Boolean array of equal bits.
  if (is_shared01(p)) {
    const bool one = p == shared_one();  // the constants move when the result is allocated
    slot_set(res, array_alloc(ET_BOOLEAN, count, len));
    // Rounds up to whole bytes, so n = 9 sets 2. The test on n also keeps n - 1 from wrapping at
    // zero.
    if (n) std::memset(pocket_data_as<uint8_t>(slot_pocket(res)), one ? 0xFF : 0, ((n - 1) >> 3) + 1);
  } else if (fill_n <= c) {
    slot_set(res, array_alloc(t, count, len));
    p = slot_pocket(rs);
    Ref z = slot_pocket(res);
    elems_copy(pocket_data(z), 0, pocket_data(p), 0, fill_n, t);
    // Leaving out items, or making a scalar of one item, can leave only simple scalars, so the
    // nested form is checked again.
    if (t == ET_NESTED && (n < c || (count == 0 && n == 1))) nested_to_simple(res);
  } else {
    slot_set(res, array_alloc(t, count, len));
    p = slot_pocket(rs);
    Ref z = slot_pocket(res);
    uint32_t tw = type_word(p);
    // A Boolean argument that does not fill whole bytes gets 0 here, which sends it to the bitwise
    // copy, since its repeats would not start on byte boundaries.
    uint64_t bytes = t == ET_BOOLEAN ? (c % 8 ? 0 : c / 8) : static_cast<uint64_t>(c) * et_bytes(t);
    char* zd = at<char>(pocket_data(z));
    const char* pd = at<char>(pocket_data(p));
    if (t != ET_NESTED && (bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8)) {
      // There are q whole copies and r elements left over. For two int16 elements and n = 7 the
      // pattern is 4 bytes, q is 3, r is 1, and 2 more bytes are copied.
      uint64_t q = n / c, r = n % c;
      pattern_fill(zd, pd, static_cast<uint32_t>(bytes), q);
      uint64_t rb = t == ET_BOOLEAN ? (r + 7) / 8 : r * et_bytes(t);
      std::memcpy(zd + q * bytes, pd, rb);
    } else {
      elems_copy(pocket_data(z), 0, pocket_data(p), 0, c, t);
      uint64_t k = c;
      // The filled part is doubled from itself. For c = 3 and n = 20, k goes 3, 6, 12 and the last
      // copy adds 8. Because k is then more than half of n, source and target never overlap.
      while (k <= n / 2) {
        elems_copy(pocket_data(z), k, pocket_data(z), 0, k, t);
        k *= 2;
      }
      elems_copy(pocket_data(z), k, pocket_data(z), 0, n - k, t);
    }
    // Repeating adds no new values, so the squeezed mark carries over. A single int8 is the
    // exception: shared_onevec marks a lone 0 or 1 as squeezed in int8, and that does not hold for
    // a longer array.
    bool one_int8 = t == ET_INT8 && c == 1;
    if ((tw & POCKET_SQUEEZED) && !one_int8) W(z, 2) |= POCKET_SQUEEZED;
  }
  if (markers) prototype_complete(1, mode);
}

// ---------------------------------------------------------------- prototypes

Ref (*g_instance_prototype)(Ref ns) = nullptr;

namespace {

// Set by prototype_visit when it meets a marker. It is shared by every walk, so a caller clears it
// before pocket_traverse and reads it straight after.
bool g_proto_markers = false;

constexpr uint32_t TW_DFN = 0x5145;

bool shape_is_ns(Ref p) {
  uint32_t tw = type_word(p) & 0xFFFF;
  return tw == 0x50F5 || tw == 0x58D5;
}

// A reference to a namespace that is not an instance of a class (words 9
// and 10 of the namespace record are its object entry and class): its own
// prototype.
bool is_plain_ns_value(Ref p) {
  if (!shape_is_ns(p)) return false;
  // One of the two record forms is the namespace itself; the other holds it in word 3. A word 3
  // that is no pocket counts as plain.
  Ref ns = (type_word(p) & 0xFFFF) == 0x58D5 ? p : W(p, 3);
  return !is_pocket_ref(ns) || (!W(ns, 9) && !W(ns, 10));
}

// A simple array becomes its fill: Boolean zeros or wchar8 blanks of its shape.
void simple_fill(Ref slot) {
  // The shape is kept and only the elements change: numbers become Boolean zeros, characters
  // wchar8 blanks. Scalars use the shared constants.
  Ref p = W(slot, 0);
  bool chars = kElementTypes[pocket_etype(p)].flags & ETF_CHAR;
  uint32_t r = pocket_rank(p);
  if (r == 0) {
    // shared_blank_ref already brings a new reference, while shared_zero is borrowed and needs one
    // added.
    Ref s = chars ? shared_blank_ref() : (pocket_ref(shared_zero()), shared_zero());
    slot_set(slot, s);
    return;
  }
  uint32_t sh[15];
  std::memcpy(sh, pocket_shape(p), 4 * r);
  Ref z = array_alloc(chars ? ET_WCHAR8 : ET_BOOLEAN, r, sh);
  uint32_t n = pocket_count(z);
  // Booleans are cleared by whole bytes, so n = 10 clears 2; blanks take one byte each.
  std::memset(at<char>(pocket_data(z)), chars ? ' ' : 0, chars ? n : (n + 7) / 8);
  slot_set(slot, z);
}

// The slot's instance replaced by its prototype (NONCE ERROR for a space
// that has none: a class, a GUI object).
void instance_to_prototype(Ref slot) {
  Ref p = W(slot, 0);
  Ref ns = (type_word(p) & 0xFFFF) == 0x58D5 ? p : W(p, 3);
  Ref z = is_pocket_ref(ns) && g_instance_prototype ? g_instance_prototype(ns) : 0;
  if (!z) TV_SIGNAL(EN_NONCE, 0, "mixed", 1960);
  slot_set(slot, z);
}

// Called by the walk for a slot, whose value it replaces by its prototype. The mask holds one bit
// per pocket kind, and both callers start with the nested bit, so that items of nested arrays are
// visited too. Functions, dfns and plain namespaces stay as they are.
uint64_t prototype_visit(Ref slot, uint32_t, uint64_t mask, uint32_t) {
  for (;;) {
    Ref p = W(slot, 0);
    if (!is_pocket_ref(p)) return mask;
    uint32_t tw = type_word(p);
    switch (tw_kind(tw)) {
      case KIND_SIMPLE:
        simple_fill(slot);
        return mask;
      case KIND_NESTED:
        pocket_unshare(slot);  // the walk changes items: never another holder's array
        return mask;
      case KIND_DEFFN:
      case KIND_FUNCTION:
        return mask;
      case KIND_RECORD:
        if ((tw & 0xFFFF) == TW_DFN || is_plain_ns_value(p)) return mask;
        if (shape_is_ns(p)) {
          instance_to_prototype(slot);
          return mask;
        }
        TV_SIGNAL(EN_NONCE, 0, "mixed", 1962);
      case KIND_SPECIAL: {
        uint32_t sub = tw_special_subtype(tw);
        if (tw == KIND_SPECIAL) return mask;  // ⎕NULL is its own prototype
        if (sub == 16) {
          // The marker stays in place and is only noted; the caller decides through
          // prototype_complete whether it can accept one.
          g_proto_markers = true;
          return mask;
        }
        if (sub == 14) TV_SIGNAL(EN_NONCE, 0, "mixed", 1964);  // property references come with classes
        special_force(slot);
        Ref v = W(slot, 0);
        if (is_pocket_ref(v) && pocket_kind(v) == KIND_NESTED) {
          // The fetched value is usually the owner's own array: copy before
          // the walk replaces its items.
          pocket_unshare(slot);
          return mask;
        }
        return mask & ~(1ull << KIND_NESTED);
      }
      default:
        TV_SIGNAL(EN_NONCE, 0, "mixed", 1962);
    }
  }
}

uint32_t prototype_post(Ref, uint32_t, uint64_t, uint32_t) { return 0; }

}  // namespace

// Takes the argument from the right slot and leaves the prototype of its first item in the result
// slot. It returns 1 if markers remain in it, else 0.
int prototype_of() {
  Ref rs = sys_slot(SLOT_RIGHT);
  Ref p = slot_pocket(rs);
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_SIMPLE) {
    // For a simple array the type alone decides, so the shape and even emptiness do not matter.
    bool chars = kElementTypes[pocket_etype(p)].flags & ETF_CHAR;
    if (chars) slot_set(sys_slot(SLOT_RESULT), shared_blank_ref());
    else result_set_ref(shared_zero());
    return 0;
  }
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_NESTED) {
    // Reading item 0 is valid for an empty nested array too, because that place holds its
    // prototype. The walk then works in the result slot, and nested values are unshared there
    // before their items change.
    Ref item = W(pocket_data(p), 0);
    result_set_ref(item);
    g_proto_markers = false;
    pocket_traverse(prototype_visit, prototype_post, {sys_slot(SLOT_RESULT), 1ull << KIND_NESTED, 0});
    return g_proto_markers ? 1 : 0;
  }
  slot_move(SLOT_RESULT, SLOT_RIGHT);
  p = slot_pocket(sys_slot(SLOT_RESULT));
  if (is_pocket_ref(p) && pocket_kind(p) == KIND_RECORD && shape_is_ns(p) && !is_plain_ns_value(p))
    instance_to_prototype(sys_slot(SLOT_RESULT));
  return 0;
}

int prim_type() {
  Ref rs = sys_slot(SLOT_RIGHT);
  if (is_pocket_ref(slot_pocket(rs)) && tw_kind(type_word(slot_pocket(rs))) == KIND_SELECTIVE)
    TV_SIGNAL(EN_SYNTAX, 0, "mixed", 1970);
  // The argument with every simple array in it made of zeros and blanks.
  slot_move(SLOT_RESULT, SLOT_RIGHT);
  // Unlike prototype_of, the walk starts at the whole argument, so the outer shape and every
  // nested level remain.
  g_proto_markers = false;
  pocket_traverse(prototype_visit, prototype_post, {sys_slot(SLOT_RESULT), 1ull << KIND_NESTED, 0});
  prototype_complete(g_proto_markers ? 1 : 0, MODE_PRIMITIVE);
  return 0;
}

int enclosed_prototype() {
  int f = prototype_of();
  // prim_enclose reads the right slot, so the prototype has to move there first. It also looks at
  // the axis slot, which must be empty by now or the call would become enclose_axis.
  result_to_right();
  prim_enclose();
  ref_to_scalar(sys_slot(SLOT_RESULT));  // a reference prototype is held as an item
  return f;
}

// Without markers the mode is returned unchanged. With them only MODE_MARKERS gets through, and it
// returns 1 - 2 = -1; the other two modes signal.
int prototype_complete(int flag, int mode) {
  if (!flag) return mode;
  if (mode == MODE_INTERNAL) TV_SIGNAL(EN_NONCE, 0, "mixed", 2010);
  if (mode == MODE_PRIMITIVE) TV_SIGNAL(EN_NONCE, 0, "mixed", 2011);  // instances come with classes
  return mode - 2;
}

// ---------------------------------------------------------------- enclose

int prim_enclose() {
  if (axis_given()) return enclose_axis();
  Ref p = slotp(SLOT_RIGHT);
  if (!is_pocket_ref(p)) TV_SIGNAL(EN_DOMAIN, 0, "mixed", 2101);
  uint32_t tw = type_word(p);
  // A simple scalar or a reference encloses to itself, so the argument just moves to the result.
  if ((tw_kind(tw) == KIND_SIMPLE && tw_rank(tw) == 0) || is_ref_item(p)) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return 0;
  }
  // Enclosing a shared empty vector uses the ready-made constant; the right slot is then released
  // because its reference was not passed on.
  if (p == shared_empty_num() || p == shared_empty_char()) {
    slot_set(sys_slot(SLOT_RESULT), shared_enclosed_empty(p == shared_empty_char()));
    slot_release(sys_slot(SLOT_RIGHT));
    return 0;
  }
  Ref z = pocket_alloc(ET_NESTED, 0, 1);
  Ref rs = sys_slot(SLOT_RIGHT);
  // The slot is read after the allocation, and its reference becomes the item's. Zeroing the slot
  // words completes the handover without a change of count.
  W(z, 3) = slot_pocket(rs);
  slot_pocket(rs) = slot_interior(rs) = slot_accessor(rs) = 0;
  slot_set(sys_slot(SLOT_RESULT), z);
  return 0;
}

}  // namespace tv
