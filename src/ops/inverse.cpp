// The inverse of a function (f⍣¯1 and every negative power count). Each
// primitive has a known inverse, mostly another primitive applied to the
// arguments; a derived function is inverted through its operands' inverses;
// inverses that hold only on part of the domain are verified by applying
// the function to the answer; factorial and a commuted function without a
// closed form are searched for numerically. Only functions built of
// primitives and arrays are inverted, so every application here completes
// at once and nothing waits in the engine.
#include <cmath>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/token.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/constants.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);
constexpr int V_MONADIC = 1, V_RIGHT = 2, V_LEFT = 3;
constexpr uint32_t SEARCH_STEPS = 1000;
constexpr uint32_t TK_NOT_MATCH = 31, TK_TALLY = 31, TK_RHO = 32, TK_COMMA = 33, TK_COMMA_BAR = 34, TK_IOTA = 35,
                   TK_UP = 36, TK_DOWN = 37, TK_GRADE_DOWN = 39, TK_GRADE_UP = 40, TK_TRANSPOSE = 41, TK_ROTATE = 42,
                   TK_ROTATE_FIRST = 43, TK_DECODE = 45, TK_ENCODE = 46, TK_EXECUTE = 47, TK_FORMAT = 48,
                   TK_DOMINO = 49, TK_ENCLOSE = 50, TK_DISCLOSE = 51;

Ref take_slot(Ref s) {
  Ref p = slot_pocket(s);
  slot_pocket(s) = slot_interior(s) = slot_accessor(s) = 0;
  return p;
}

// A function word: an immediate, or a pocket held in a local-root slot
// (read again at every use: allocation moves it).
struct InverseFn {
  uint32_t imm = 0;
  Ref slot = 0;
  uint32_t get() const { return slot ? W(slot, 0) : imm; }
};

// A value held in a local-root slot.
class Vals {
 public:
  explicit Vals(uint32_t n) : r_(n) {}
  Ref s(uint32_t k) const { return r_.slot(k); }
  Ref get(uint32_t k) const { return r_.get(k); }
  void set(uint32_t k, Ref p) { r_.set(k, p); }
  void hold(uint32_t k, Ref p) { r_.hold(k, p); }
  InverseFn fn(uint32_t k, uint32_t f) {
    if (!is_pocket_ref(f)) return InverseFn{f, 0};
    r_.hold(k, f);
    return InverseFn{0, r_.slot(k)};
  }
  Ref take(uint32_t k) { return r_.take(k); }

 private:
  LocalRoots r_;
};

// f applied to the values in the slots (ls 0: monadically); the result
// with its own reference.
Ref ap(InverseFn f, Ref ls, Ref rs) {
  if (ls) {
    Ref l = W(ls, 0);
    pocket_ref(l);
    slot_set(SL, l);
  }
  Ref r = W(rs, 0);
  pocket_ref(r);
  slot_set(SR, r);
  const bool required = pflag(FLAG_RESULT_REQUIRED);
  pflag_set(FLAG_RESULT_REQUIRED, true);
  op_apply(f.get());
  pflag_set(FLAG_RESULT_REQUIRED, required);
  if (!slotp(SLOT_RESULT)) TV_SIGNAL(EN_VALUE, 22, "inverse", 100);
  return take_slot(SZ);
}
Ref ap(uint32_t code, Ref ls, Ref rs) { return ap(InverseFn{code, 0}, ls, rs); }

// A new function value of `code` with the operands (immediates or pockets,
// which gain a reference).
Ref derived(uint32_t code, uint32_t left, uint32_t right) {
  LocalRoots keep(2);
  if (is_pocket_ref(left)) pocket_ref(left), keep.set(0, left);
  if (is_pocket_ref(right)) pocket_ref(right), keep.set(1, right);
  Ref v = fn_pocket_new(code);
  W(v, 2) |= FN_CLOSED;
  W(v, 3) = is_pocket_ref(left) ? keep.take(0) : left;
  W(v, 5) = is_pocket_ref(right) ? keep.take(1) : right;
  return v;
}

bool is_function_value(uint32_t f) {
  return is_pocket_ref(f) && pocket_kind(f) == KIND_FUNCTION && !(type_word(f) & FN_TRAIN);
}

// Whether f is built of primitive functions and arrays only.
bool primitive_tree(uint32_t f, int depth = 0) {
  if (depth > 64) return false;
  if (!is_pocket_ref(f)) return f < static_cast<uint32_t>(PRIM_TABLE_SIZE);
  if (!is_function_value(f)) return false;
  if (is_pocket_ref(W(f, 4))) return false;  // a dfn or defined operator
  for (uint32_t w : {3u, 5u}) {
    uint32_t o = W(f, w);
    if (!o) continue;
    if (is_array_operand(o, false)) continue;
    if (!primitive_tree(o, depth + 1)) return false;
  }
  return true;
}

// The answer z (taken over) after checking that applying f to it gives
// back what was given: f z, X f z or z f R.
Ref verified(InverseFn f, int valence, Ref xs, Ref ys, Ref z) {
  Vals v(2);
  v.set(0, z);
  if (valence == V_MONADIC) v.set(1, ap(f, 0, v.s(0)));
  else if (valence == V_RIGHT) v.set(1, ap(f, xs, v.s(0)));
  else v.set(1, ap(f, v.s(0), ys));
  Ref want = W(valence == V_LEFT ? xs : ys, 0);
  if (!match_arrays(v.get(1), want)) TV_SIGNAL(EN_DOMAIN, 0, "inverse", 1450);
  return v.take(0);
}

// x with F x matching the target, by secant steps of fixed increment.
Ref search(InverseFn f, Ref start, Ref target) {
  Vals v(8);  // 0 x, 1 f x, 2 x+h, 3 f(x+h), 4 h, 5 work, 6 work
  v.set(0, start);
  v.set(4, scalar_float(1e-7));
  for (uint32_t i = 0; i < SEARCH_STEPS; ++i) {
    v.set(1, ap(f, 0, v.s(0)));
    if (match_arrays(v.get(1), W(target, 0))) return v.take(0);
    v.set(2, ap(TK_PLUS, v.s(0), v.s(4)));
    v.set(3, ap(f, 0, v.s(2)));
    v.set(5, ap(TK_MINUS, v.s(1), target));
    v.set(5, ap(TK_TIMES, v.s(5), v.s(4)));
    v.set(6, ap(TK_MINUS, v.s(3), v.s(1)));
    v.set(5, ap(TK_DIVIDE, v.s(5), v.s(6)));
    v.set(0, ap(TK_MINUS, v.s(0), v.s(5)));
  }
  TV_SIGNAL(EN_DOMAIN, 0, "inverse", 2757);
}

// Both arguments must be Boolean (~ signals otherwise).
void boolean_check(Ref xs, Ref ys) {
  Vals v(1);
  if (xs) v.set(0, ap(TK_TILDE, 0, xs));
  v.set(0, ap(TK_TILDE, 0, ys));
}

// The rows of the result after dropping the known part K from the front
// (valence 2: K , Z = Y) or the back (valence 3: Z , K = Y) along the
// catenation's axis; one item left is taken out of that axis.
// With an axis, `checked` is the function with its axis (the check applies it).
Ref catenate_inverse(uint32_t code, int valence, Ref known, Ref whole, int given_axis = -1, InverseFn checked = InverseFn{}) {
  Ref y = W(whole, 0), k = W(known, 0);
  if (!is_array(y) || !is_array(k)) TV_SIGNAL(EN_DOMAIN, 0, "inverse", 1357);
  const uint32_t ry = pocket_rank(y), rk = pocket_rank(k);
  if (ry == 0 || ry < rk) TV_SIGNAL(EN_RANK, 0, "inverse", 1358);
  if (given_axis >= static_cast<int>(ry)) TV_SIGNAL(EN_INDEX, 0, "inverse", 1359);
  const uint32_t axis = given_axis >= 0 ? static_cast<uint32_t>(given_axis) : code == TK_COMMA ? ry - 1 : 0;
  const uint32_t d = rk == ry ? W(k, 3 + axis) : 1;
  uint32_t lengths[15] = {};
  lengths[axis] = d;
  pocket_ref(y);
  slot_set(SR, y);
  take_drop_kernel(1, 1u << axis, lengths, valence == V_LEFT ? 1u << axis : 0);
  slot_release(SR);
  Ref z = slotp(SLOT_RESULT);
  if (W(z, 3 + axis) == 1) {
    uint32_t shape[15], n = 0;
    for (uint32_t i = 0; i < ry; ++i)
      if (i != axis) shape[n++] = W(z, 3 + i);
    slot_move(SLOT_RIGHT, SLOT_RESULT);
    reshape_to(n, shape);
    slot_release(SR);
  }
  InverseFn f = checked.get() ? checked : InverseFn{code, 0};
  Ref r = take_slot(SZ);
  return valence == V_LEFT ? verified(f, V_LEFT, whole, known, r) : verified(f, V_RIGHT, known, whole, r);
}

Ref inverse(InverseFn f, int valence, Ref xs, Ref ys);

// A number of a simple numeric array.
double number_at(Ref a, uint32_t i, uint32_t line) {
  if (!is_array(a)) TV_SIGNAL(EN_DOMAIN, 0, "inverse", line);
  Ref d = pocket_data(a);
  switch (pocket_etype(a)) {
    case ET_BOOLEAN: return at<uint8_t>(d)[i >> 3] >> (7 - (i & 7)) & 1;
    case ET_INT8: return at<int8_t>(d)[i];
    case ET_INT16: return at<int16_t>(d)[i];
    case ET_INT32: return at<int32_t>(d)[i];
    case ET_FLOAT64: return at<double>(d)[i];
    default: TV_SIGNAL(EN_DOMAIN, 0, "inverse", line);
  }
}

// An int32 vector of the values.
Ref int_vector(const uint32_t* v, uint32_t n) {
  Ref p = pocket_alloc(ET_INT32, 1, n);
  for (uint32_t i = 0; i < n; ++i) at<int32_t>(pocket_data(p))[i] = static_cast<int32_t>(v[i]);
  return p;
}

// The first item of an array (first, whichever symbol ⎕ML gives it).
Ref first_of(Ref s) { return ap(quad_ml() >= 2 ? TK_UP : TK_DISCLOSE, 0, s); }

// The first n items of the array's ravel in the given shape: the first
// cell of its leading axes.
Ref first_cell(Ref s, const uint32_t* shape, uint32_t rank) {
  Vals v(1);
  v.set(0, int_vector(shape, rank));
  return ap(TK_RHO, v.s(0), s);
}

// perm ⍉ Y: axis a of Y becomes axis perm[a].
Ref transposed(Ref ys, const uint32_t* perm, uint32_t rank) {
  uint32_t p[15];
  for (uint32_t a = 0; a < rank; ++a) p[a] = perm[a] + static_cast<uint32_t>(quad_io());
  Vals v(1);
  v.set(0, int_vector(p, rank));
  return ap(TK_TRANSPOSE, v.s(0), ys);
}

// X ∘.f Z = Y (valence 2): Z is the inverse of f between X's first item and
// Y's first cell. Z ∘.f R = L (valence 3): the same with the sides exchanged,
// L transposed first so that R's axes lead.
Ref outer_inverse(InverseFn g, int valence, Ref xs, Ref ys) {
  Vals v(4);
  Ref known = W(valence == V_RIGHT ? xs : ys, 0), whole = W(valence == V_RIGHT ? ys : xs, 0);
  if (!is_array(known) || !is_array(whole)) TV_SIGNAL(EN_DOMAIN, 0, "inverse", 1627);
  const uint32_t rk = pocket_rank(known), rw = pocket_rank(whole);
  if (rk > rw) TV_SIGNAL(EN_RANK, 0, "inverse", 1628);
  uint32_t shape[15];
  if (valence == V_RIGHT) {
    for (uint32_t a = rk; a < rw; ++a) shape[a - rk] = W(whole, 3 + a);
    v.set(0, first_of(xs));
    v.set(1, first_cell(ys, shape, rw - rk));
    return inverse(g, V_RIGHT, v.s(0), v.s(1));
  }
  // L's axes: Z's (rw - rk of them) then R's; R's are moved to the front.
  const uint32_t rz = rw - rk;
  uint32_t perm[15];
  for (uint32_t a = 0; a < rw; ++a) perm[a] = a < rz ? rk + a : a - rz;
  for (uint32_t a = 0; a < rz; ++a) shape[a] = W(whole, 3 + a);
  v.set(2, transposed(xs, perm, rw));
  v.set(0, first_cell(v.s(2), shape, rz));
  v.set(1, first_of(ys));
  return inverse(g, V_LEFT, v.s(0), v.s(1));
}

bool scalar_with_axis(uint32_t c) {
  switch (c) {
    case TK_PLUS: case TK_MINUS: case TK_TIMES: case TK_DIVIDE: case TK_STAR: case TK_LOG: case TK_STILE:
    case TK_SHRIEK: case TK_CIRCLE: case TK_TILDE: case TK_EQUAL: case TK_NOT_EQUAL:
      return true;
    default:
      return false;
  }
}

// f[k]⍣¯1. The axis array is in slot 1 of v; f in slot 0.
Ref axis_inverse(InverseFn f, int valence, Ref xs, Ref ys) {
  Vals v(6);
  InverseFn g = v.fn(0, W(f.get(), 3));
  Ref ax = W(f.get(), 5);
  v.hold(1, ax);
  const uint32_t c = g.get();
  if (scalar_with_axis(c)) {
    // Both sides brought to one shape, then the inverse without the axis.
    if (valence == V_MONADIC) TV_SIGNAL(EN_SYNTAX, 0, "inverse", 1757);
    Ref x = W(xs, 0), y = W(ys, 0);
    if (!is_array(x) || !is_array(y)) TV_SIGNAL(EN_DOMAIN, 0, "inverse", 1758);
    const uint32_t rx = pocket_rank(x), ry = pocket_rank(y);
    v.set(2, derived(FC_AXIS, TK_PLUS, v.get(1)));
    v.set(5, shared_zero());
    pocket_ref(v.get(5));
    Ref a = xs, b = ys;
    if (rx < ry) {
      v.set(4, ap(TK_TIMES, v.s(5), ys));
      v.set(3, ap(InverseFn{0, v.s(2)}, v.s(4), xs));
      a = v.s(3);
    } else if (ry < rx) {
      v.set(4, ap(TK_TIMES, v.s(5), xs));
      v.set(3, ap(InverseFn{0, v.s(2)}, v.s(4), ys));
      b = v.s(3);
    } else {
      uint32_t axes[15];
      pocket_ref(v.get(1));
      slot_set(axis_slot(), v.get(1));
      const uint32_t n = read_axis_spec(axes, 15);
      if (n != rx) {
        // The first cell along the named axes of each side.
        v.set(2, derived(FC_AXIS, TK_ENCLOSE, v.get(1)));
        v.set(3, ap(InverseFn{0, v.s(2)}, 0, xs));
        v.set(3, first_of(v.s(3)));
        v.set(4, ap(InverseFn{0, v.s(2)}, 0, ys));
        v.set(4, first_of(v.s(4)));
        a = v.s(3);
        b = v.s(4);
      }
    }
    return inverse(g, valence, a, b);
  }
  if (c == TK_COMMA || c == TK_COMMA_BAR) {
    Ref a1 = v.get(1);
    if (!is_array(a1) || pocket_count(a1) != 1) TV_SIGNAL(EN_LENGTH, 0, "inverse", 1356);
    const int axis = static_cast<int>(std::ceil(number_at(a1, 0, 1355))) - quad_io();
    if (axis < 0) TV_SIGNAL(EN_INDEX, 0, "inverse", 1359);
    if (valence == V_MONADIC) TV_SIGNAL(EN_DOMAIN, 0, "inverse", 363);
    return valence == V_RIGHT ? catenate_inverse(c, V_RIGHT, xs, ys, axis, f) : catenate_inverse(c, V_LEFT, ys, xs, axis, f);
  }
  // Along the last axis: ⌽ for ⌽ ⊖, / for / ⌿, \ for \ ⍀, f\ for f\ f⍀.
  uint32_t last = 0;
  switch (c) {
    case TK_ROTATE: case TK_ROTATE_FIRST: last = TK_ROTATE; break;
    case TK_SLASH: case TK_SLASH_BAR: last = TK_SLASH; break;
    case TK_SLOPE: case TK_SLOPE_BAR: last = TK_SLOPE; break;
    default:
      if (is_function_value(c) && (W(c, 4) == FC_SCAN || W(c, 4) == FC_SCAN_FIRST)) break;
      TV_SIGNAL(EN_DOMAIN, 0, "inverse", 1728);
  }
  // What the left inverse along an axis should be is not settled.
  if (valence == V_LEFT) TV_SIGNAL(EN_NONCE, 0, "inverse", 1729);
  Ref a1 = v.get(1);
  if (!is_array(a1) || pocket_count(a1) != 1) TV_SIGNAL(EN_LENGTH, 0, "inverse", 2527);
  const double kv = number_at(a1, 0, 2538);
  if (kv != std::floor(kv)) TV_SIGNAL(EN_DOMAIN, 0, "inverse", 2538);
  const int64_t k = static_cast<int64_t>(kv) - quad_io();
  Ref y = W(ys, 0);
  const uint32_t r = is_array(y) ? pocket_rank(y) : 0;
  if (k < 0 || k >= static_cast<int64_t>(r)) TV_SIGNAL(EN_RANK, 0, "inverse", 2584);
  const uint32_t kk = static_cast<uint32_t>(k);
  uint32_t there[15], back[15];
  for (uint32_t a = 0; a < r; ++a) {
    there[a] = a < kk ? a : a == kk ? r - 1 : a - 1;
    back[a] = a < kk ? a : a == r - 1 ? kk : a + 1;
  }
  InverseFn h = last ? InverseFn{last, 0} : InverseFn{};
  if (!last) {
    v.set(2, derived(FC_SCAN, W(c, 3), 0));
    h = InverseFn{0, v.s(2)};
  }
  v.set(3, transposed(ys, there, r));
  v.set(4, inverse(h, valence, valence == V_RIGHT ? xs : 0, v.s(3)));
  Ref z = v.get(4);
  if (!is_array(z) || pocket_rank(z) != r) return v.take(4);
  return transposed(v.s(4), back, r);
}

// Scans along the last axis: the items back from the running values.
Ref scan_inverse(InverseFn scan, Ref ys) {
  Ref y = W(ys, 0);
  if (!is_array(y) || pocket_rank(y) == 0) {
    pocket_ref(y);
    return y;
  }
  const uint32_t r = pocket_rank(y);
  const uint32_t n = W(y, 3 + r - 1);
  if (n == 0) return ap(scan, 0, ys);
  const uint32_t op = W(scan.get(), 3);
  if (op == TK_EQUAL || op == TK_NOT_EQUAL) boolean_check(0, ys);
  uint32_t step;
  switch (op) {
    case TK_PLUS:
    case TK_MINUS:
      step = TK_MINUS;
      break;
    case TK_TIMES:
    case TK_DIVIDE:
      step = TK_DIVIDE;
      break;
    case TK_EQUAL:
    case TK_NOT_EQUAL:
      step = op;
      break;
    default:
      TV_SIGNAL(EN_NONCE, 0, "inverse", 1950);
  }
  Vals v(5);  // 0 first column, 1 the pairs' steps, 2 work, 3 the pairwise reduce
  uint32_t lengths[15] = {};
  lengths[r - 1] = 1;
  y = W(ys, 0);  // the check allocated
  pocket_ref(y);
  slot_set(SR, y);
  take_drop_kernel(0, 1u << (r - 1), lengths, 0);
  slot_release(SR);
  v.set(0, take_slot(SZ));
  v.set(3, derived(FC_REDUCE, step, 0));
  v.set(2, scalar_int(-2));
  v.set(1, ap(InverseFn{0, v.s(3)}, v.s(2), ys));
  if (op == TK_MINUS || op == TK_DIVIDE) {
    // Neighbours alternate in orientation: every other step is turned.
    Ref d = v.get(1);
    uint32_t shape[15];
    for (uint32_t i = 0; i < r; ++i) shape[i] = W(d, 3 + i);
    Ref s = pocket_alloc(ET_INT8, 1, n - 1);
    int8_t* p = at<int8_t>(pocket_data(s));
    for (uint32_t i = 0; i + 1 < n; ++i) p[i] = (i & 1) ? 1 : -1;
    slot_set(SR, s);
    reshape_to(r, shape);
    slot_release(SR);
    v.set(2, take_slot(SZ));
    v.set(1, ap(op == TK_MINUS ? TK_TIMES : TK_STAR, v.s(1), v.s(2)));
  }
  return ap(TK_COMMA, v.s(0), v.s(1));
}

// The inverse of a derived function.
Ref inverse_derived(InverseFn f, int valence, Ref xs, Ref ys) {
  Vals v(6);
  const uint32_t code = W(f.get(), 4);
  // A prepared A∘⍋ or X∘⍳ (which keeps a table) inverts as the compose it was.
  if (const uint32_t prim = prepared_primitive(f.get())) {
    if (valence != V_MONADIC) TV_SIGNAL(EN_SYNTAX, 0, "inverse", 1525);
    Ref a = W(f.get(), 3);
    v.hold(0, a);
    return inverse(InverseFn{prim, 0}, V_RIGHT, v.s(0), ys);
  }
  switch (code) {
    case FC_COMPOSE: {
      uint32_t a = W(f.get(), 3), b = W(f.get(), 5);
      const bool aa = is_array_operand(a, true), ba = is_array_operand(b, true);
      if (aa && ba) return ap(f, xs, ys);  // compose itself signals
      if (aa) {
        if (valence != V_MONADIC) TV_SIGNAL(EN_SYNTAX, 0, "inverse", 1525);
        v.hold(0, a);
        InverseFn g = v.fn(1, W(f.get(), 5));
        return inverse(g, V_RIGHT, v.s(0), ys);
      }
      if (ba) {
        if (valence != V_MONADIC) TV_SIGNAL(EN_SYNTAX, 0, "inverse", 1512);
        v.hold(0, b);
        InverseFn g = v.fn(1, W(f.get(), 3));
        return inverse(g, V_LEFT, ys, v.s(0));
      }
      InverseFn ff = v.fn(1, a);
      InverseFn g = v.fn(2, W(f.get(), 5));
      if (valence == V_LEFT) {
        // Z f (g R) = L.
        v.set(0, ap(g, 0, ys));
        return inverse(ff, V_LEFT, xs, v.s(0));
      }
      v.set(0, inverse(ff, valence, xs, ys));
      return inverse(g, V_MONADIC, 0, v.s(0));
    }
    case FC_EACH:
    case FC_QUALIFIED: {
      v.set(0, inverse_value_new(W(f.get(), 3), static_cast<uint32_t>(valence)));
      v.set(1, derived(code, v.get(0), 0));
      return ap(InverseFn{0, v.s(1)}, valence == V_MONADIC ? 0 : xs, ys);
    }
    case FC_COMMUTE: {
      InverseFn g = v.fn(1, W(f.get(), 3));
      if (valence == V_RIGHT) return inverse(g, V_LEFT, ys, xs);
      if (valence == V_LEFT) return inverse(g, V_RIGHT, ys, xs);
      uint32_t op = g.get();
      if (op == TK_PLUS || op == TK_TIMES) {
        v.set(0, scalar_float(0.5));
        return ap(op == TK_PLUS ? TK_TIMES : TK_STAR, ys, v.s(0));
      }
      if (!primitive_tree(f.get())) TV_SIGNAL(EN_DOMAIN, 0, "inverse", 1583);
      v.set(0, scalar_float(1.00000000000001));
      return search(f, v.take(0), ys);
    }
    case FC_POWER: {
      if (fn_inverse_valence(type_word(f.get()))) TV_SIGNAL(EN_DOMAIN, 0, "inverse", 1484);
      uint32_t g = W(f.get(), 5);
      if (!is_array_operand(g, true)) {
        // Only fixed points invert.
        Ref y = W(ys, 0);
        pocket_ref(y);
        return verified(f, valence, xs, ys, y);
      }
      v.set(0, derived(FC_POWER, W(f.get(), 3), 0));
      Ref count = W(f.get(), 5);
      v.hold(1, count);
      v.set(2, ap(TK_MINUS, 0, v.s(1)));
      Ref p = v.get(0);
      W(p, 5) = v.take(2);
      if (valence == V_LEFT) TV_SIGNAL(EN_DOMAIN, 0, "inverse", 1484);
      return ap(InverseFn{0, v.s(0)}, valence == V_MONADIC ? 0 : xs, ys);
    }
    case FC_PRODUCT: {
      if (valence == V_MONADIC) TV_SIGNAL(EN_SYNTAX, 0, "inverse", 1599);
      if (W(f.get(), 3) == TK_JOT) {
        InverseFn g = v.fn(1, W(f.get(), 5));
        return outer_inverse(g, valence, xs, ys);
      }
      if (W(f.get(), 3) != TK_PLUS || W(f.get(), 5) != TK_TIMES) TV_SIGNAL(EN_NONCE, 0, "inverse", 1660);
      if (valence == V_RIGHT) return ap(TK_DOMINO, ys, xs);
      // Z+.×R = L: Z is ⍉(⍉L)⌹⍉R.
      v.set(0, ap(TK_TRANSPOSE, 0, xs));
      v.set(1, ap(TK_TRANSPOSE, 0, ys));
      v.set(2, ap(TK_DOMINO, v.s(0), v.s(1)));
      return ap(TK_TRANSPOSE, 0, v.s(2));
    }
    case FC_SCAN:
      if (valence != V_MONADIC) TV_SIGNAL(EN_SYNTAX, 0, "inverse", 1948);
      return scan_inverse(f, ys);
    case FC_SCAN_FIRST: {
      if (valence != V_MONADIC) TV_SIGNAL(EN_SYNTAX, 0, "inverse", 1948);
      v.set(0, derived(FC_SCAN, W(f.get(), 3), 0));
      v.set(1, ap(TK_TRANSPOSE, 0, ys));
      v.set(2, scan_inverse(InverseFn{0, v.s(0)}, v.s(1)));
      return ap(TK_TRANSPOSE, 0, v.s(2));
    }
    case FC_AXIS:
      return axis_inverse(f, valence, xs, ys);
    default:
      TV_SIGNAL(EN_DOMAIN, 0, "inverse", 1484);
  }
}

Ref inverse_monadic(InverseFn f, Ref ys) {
  const uint32_t c = f.get();
  const bool ml2 = quad_ml() >= 2;
  switch (c) {
    case TK_PLUS: case TK_MINUS: case TK_DIVIDE: case TK_TILDE: case TK_TRANSPOSE: case TK_ROTATE:
    case TK_ROTATE_FIRST: case TK_DOMINO: case TK_RIGHT_TACK:
      return ap(c, 0, ys);
    case TK_TIMES:
    case TK_STILE:
    case TK_GRADE_UP:
      return verified(f, V_MONADIC, 0, ys, ap(c, 0, ys));
    case TK_STAR:
      return ap(TK_LOG, 0, ys);
    case TK_LOG:
      return ap(TK_STAR, 0, ys);
    case TK_SHRIEK: {
      Vals v(1);
      v.set(0, scalar_int(170));
      return search(f, v.take(0), ys);
    }
    case TK_CIRCLE: {
      Vals v(1);
      v.set(0, scalar_float(M_PI));
      return ap(TK_DIVIDE, ys, v.s(0));
    }
    case TK_IOTA:
      return verified(f, V_MONADIC, 0, ys, ap(TK_RHO, 0, ys));
    case TK_UP:
      return ap(ml2 ? TK_ENCLOSE : TK_DOWN, 0, ys);
    case TK_DOWN:
      return verified(f, V_MONADIC, 0, ys, ap(ml2 ? TK_DISCLOSE : TK_UP, 0, ys));
    case TK_GRADE_DOWN: {
      Vals v(1);
      v.set(0, ap(TK_ROTATE, 0, ys));
      return verified(f, V_MONADIC, 0, ys, ap(TK_GRADE_UP, 0, v.s(0)));
    }
    case TK_EXECUTE:
      return verified(f, V_MONADIC, 0, ys, ap(TK_FORMAT, 0, ys));
    case TK_FORMAT:
      return verified(f, V_MONADIC, 0, ys, ap(TK_EXECUTE, 0, ys));
    case TK_ENCLOSE:
      return verified(f, V_MONADIC, 0, ys, ap(ml2 ? TK_UP : TK_DISCLOSE, 0, ys));
    case TK_DISCLOSE:
      return ap(ml2 ? TK_DOWN : TK_ENCLOSE, 0, ys);
    case TK_LEFT_TACK:
      return ap(TK_RIGHT_TACK, 0, ys);
    default:
      if (is_function_value(c)) return inverse_derived(f, V_MONADIC, 0, ys);
      TV_SIGNAL(EN_DOMAIN, 0, "inverse", 363);
  }
}

// X f Z = Y.
Ref inverse_right(InverseFn f, Ref xs, Ref ys) {
  const uint32_t c = f.get();
  Vals v(4);
  switch (c) {
    case TK_PLUS: return ap(TK_MINUS, ys, xs);
    case TK_MINUS: return ap(TK_MINUS, xs, ys);
    case TK_TIMES: return ap(TK_DIVIDE, ys, xs);
    case TK_DIVIDE: return verified(f, V_RIGHT, xs, ys, ap(TK_DIVIDE, xs, ys));
    case TK_STAR: return ap(TK_LOG, xs, ys);
    case TK_LOG: return ap(TK_STAR, xs, ys);
    case TK_STILE:
    case TK_RIGHT_TACK:
      return ap(c, xs, ys);
    case TK_SHRIEK: {
      v.set(0, derived(FC_COMPOSE, W(xs, 0), TK_SHRIEK));
      v.set(1, ap(TK_PLUS, xs, xs));
      return search(InverseFn{0, v.s(0)}, v.take(1), ys);
    }
    case TK_CIRCLE: case TK_ROTATE: case TK_ROTATE_FIRST:
      v.set(0, ap(TK_MINUS, 0, xs));
      return ap(c, v.s(0), ys);
    case TK_TILDE:
      return verified(f, V_RIGHT, xs, ys, ap(TK_TILDE, xs, ys));
    case TK_EQUAL:
    case TK_NOT_EQUAL:
      boolean_check(xs, ys);
      return ap(c, xs, ys);
    case TK_MATCH:
    case TK_NOT_MATCH: {
      Ref x = W(xs, 0);
      pocket_ref(x);
      return verified(f, V_RIGHT, xs, ys, x);
    }
    case TK_COMMA:
    case TK_COMMA_BAR:
      return catenate_inverse(c, V_RIGHT, xs, ys);
    case TK_IOTA:
      v.set(0, ap(TK_ENCLOSE, 0, ys));
      return verified(f, V_RIGHT, xs, ys, ap(TK_SQUAD, v.s(0), xs));
    case TK_UP: {
      Ref y = W(ys, 0);
      pocket_ref(y);
      return verified(f, V_RIGHT, xs, ys, y);
    }
    case TK_DOWN: {
      // Y overtaken back to the length before the drop, the fill on the
      // side the drop took from.
      v.set(0, ap(TK_TIMES, 0, xs));
      v.set(1, ap(TK_RHO, 0, ys));
      v.set(2, ap(TK_TALLY, 0, xs));
      v.set(1, ap(TK_UP, v.s(2), v.s(1)));
      v.set(0, ap(TK_TIMES, v.s(0), v.s(1)));
      v.set(0, ap(TK_PLUS, xs, v.s(0)));
      v.set(0, ap(TK_MINUS, 0, v.s(0)));
      return ap(TK_UP, v.s(0), ys);
    }
    case TK_TRANSPOSE:
      v.set(0, ap(TK_GRADE_UP, 0, xs));
      return verified(f, V_RIGHT, xs, ys, ap(TK_TRANSPOSE, v.s(0), ys));
    case TK_DECODE: {
      Ref x = W(xs, 0);
      if (is_array(x) && pocket_rank(x) >= 2) TV_SIGNAL(EN_NONCE, 0, "inverse", 771);
      if (is_array(x) && pocket_rank(x) == 1) return ap(TK_ENCODE, xs, ys);
      // n digits, n = ⌈X⍟1+⌈/,|Y.
      v.set(0, ap(TK_STILE, 0, ys));
      v.set(0, ap(TK_COMMA, 0, v.s(0)));
      v.set(1, derived(FC_REDUCE, TK_UPSTILE, 0));
      v.set(2, shared_zero());
      pocket_ref(v.get(2));
      v.set(3, ap(TK_COMMA, v.s(2), v.s(0)));
      v.set(0, ap(InverseFn{0, v.s(1)}, 0, v.s(3)));
      v.set(2, shared_one());
      pocket_ref(v.get(2));
      v.set(0, ap(TK_PLUS, v.s(2), v.s(0)));
      v.set(0, ap(TK_LOG, xs, v.s(0)));
      v.set(0, ap(TK_UPSTILE, 0, v.s(0)));
      v.set(0, ap(TK_RHO, v.s(0), xs));
      return ap(TK_ENCODE, v.s(0), ys);
    }
    case TK_ENCODE:
      return ap(TK_DECODE, xs, ys);
    case TK_SLASH:
    case TK_SLASH_BAR:
      return ap(c == TK_SLASH ? TK_SLOPE : TK_SLOPE_BAR, xs, ys);
    case TK_SLOPE:
    case TK_SLOPE_BAR:
      return verified(f, V_RIGHT, xs, ys, ap(c == TK_SLOPE ? TK_SLASH : TK_SLASH_BAR, xs, ys));
    default:
      if (is_function_value(c)) return inverse_derived(f, V_RIGHT, xs, ys);
      TV_SIGNAL(EN_DOMAIN, 0, "inverse", 525);
  }
}

// Z f R = L (L in ls, R in rs).
Ref inverse_left(InverseFn f, Ref ls, Ref rs) {
  const uint32_t c = f.get();
  Vals v(3);
  switch (c) {
    case TK_PLUS: return ap(TK_MINUS, ls, rs);
    case TK_MINUS: return ap(TK_PLUS, ls, rs);
    case TK_TIMES: return ap(TK_DIVIDE, ls, rs);
    case TK_DIVIDE: return verified(f, V_LEFT, ls, rs, ap(TK_TIMES, ls, rs));
    case TK_STAR:
      v.set(0, ap(TK_DIVIDE, 0, rs));
      return ap(TK_STAR, ls, v.s(0));
    case TK_LOG:
      v.set(0, ap(TK_DIVIDE, 0, ls));
      return ap(TK_STAR, rs, v.s(0));
    case TK_SHRIEK: {
      v.set(0, derived(FC_COMPOSE, TK_SHRIEK, W(rs, 0)));
      v.set(1, scalar_int(2));
      v.set(1, ap(TK_DIVIDE, rs, v.s(1)));
      return search(InverseFn{0, v.s(0)}, v.take(1), ls);
    }
    case TK_EQUAL:
    case TK_NOT_EQUAL:
      boolean_check(ls, rs);
      return ap(c, ls, rs);
    case TK_MATCH:
    case TK_NOT_MATCH: {
      Ref r = W(rs, 0);
      pocket_ref(r);
      return verified(f, V_LEFT, ls, rs, r);
    }
    case TK_COMMA:
    case TK_COMMA_BAR:
      return catenate_inverse(c, V_LEFT, rs, ls);
    case TK_DOMINO:
      v.set(0, derived(FC_PRODUCT, TK_PLUS, TK_TIMES));
      return ap(InverseFn{0, v.s(0)}, rs, ls);
    case TK_DISCLOSE:
      return verified(f, V_LEFT, ls, rs, ap(TK_IOTA, rs, ls));
    case TK_SLASH: case TK_SLASH_BAR: case TK_SLOPE: case TK_SLOPE_BAR:
      TV_SIGNAL(EN_NONCE, 0, "inverse", 1270);
    case TK_LEFT_TACK:
      return ap(c, ls, rs);
    default:
      if (is_function_value(c)) return inverse_derived(f, V_LEFT, ls, rs);
      TV_SIGNAL(EN_DOMAIN, 0, "inverse", 935);
  }
}

Ref inverse(InverseFn f, int valence, Ref xs, Ref ys) {
  if (valence == V_RIGHT) return inverse_right(f, xs, ys);
  if (valence == V_LEFT) return inverse_left(f, xs, ys);
  return inverse_monadic(f, ys);
}

}  // namespace

int inverse_apply(int stage, uint32_t valence) {
  (void)stage;
  Vals v(4);  // 0 the inverse's function value, 1 left, 2 right, 3 f
  v.set(0, curfn());
  curfn() = 0;
  v.set(1, take_slot(SL));
  v.set(2, take_slot(SR));
  const uint32_t f = W(v.get(0), 3);
  if (valence < 1 || valence > 3) valence = 1;
  if (valence != 1 && !v.get(1)) TV_SIGNAL(EN_SYNTAX, 0, "inverse", 238);
  if (!primitive_tree(f)) {
    const uint32_t line = valence == 1 ? 363 : valence == 2 ? 525 : 935;
    TV_SIGNAL(EN_DOMAIN, 0, "inverse", is_function_value(f) ? 1484 : line);
  }
  InverseFn fn = v.fn(3, f);
  Ref z = inverse(fn, static_cast<int>(valence), valence == 1 ? 0 : v.s(1), v.s(2));
  slot_set(SZ, z);
  return 0;
}

}  // namespace tv
