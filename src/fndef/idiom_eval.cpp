// Running idioms: the test the engine makes at an idiom's marker, and the
// idioms' kernels. Each idiom gives exactly what its primitives give, errors
// included: a kernel takes the arguments it knows (a plain array, most often
// without a left argument) and everything else runs through the primitives
// of the phrase, applied in turn as the engine would apply them.
#include <bit>
#include <cstring>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/idiom.h"
#include "fndef/token.h"
#include "kernels/blanks.h"
#include "kernels/select.h"
#include "ops/fnvalue.h"
#include "scalar/scalar.h"
#include "sort/grade.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

namespace {

// ---------------------------------------------------------------- the phrase

inline uint8_t line_byte(uint32_t pos) { return *at<uint8_t>(token_line() + pos); }

// The size of the token whose code byte is at pos, within a phrase.
uint32_t phrase_token_size(uint32_t pos) {
  switch (line_byte(pos)) {
    case TK_IDIOM: return 3;
    case TK_SCALAR_CONST: case TK_VECTOR_CONST: case TK_META: case TK_QSV: case TK_QSF: case TK_QSC: return 2;
    case TK_KEYWORD: return line_byte(pos - 1) == 35 ? 7 : 5;
    default: return 1;
  }
}

// The line positions of the phrase's tokens, right to left (markers left
// out), given its marker's position; the position left of the phrase.
struct Phrase {
  uint32_t pos[24];
  uint32_t n = 0;
  uint32_t left = 0;  // the code byte of the token left of the phrase
};
Phrase phrase_at(uint32_t marker) {
  Phrase ph;
  const uint32_t len = line_byte(marker - 2);
  const uint32_t end = marker - 3 - len;
  for (uint32_t p = marker - 3; p > end;) {
    if (line_byte(p) != TK_IDIOM && ph.n < 24) ph.pos[ph.n++] = p;
    p -= phrase_token_size(p);
  }
  ph.left = end;
  return ph;
}

// ---------------------------------------------------------------- the test

inline bool plain_array(Ref v) { return is_pocket_ref(v) && kind_is_array(pocket_kind(v)); }

Ref name_node(uint32_t pos) {
  const uint8_t b = line_byte(pos);
  uint32_t index;
  if (b >= TK_NAME) {
    index = b - TK_NAME;
  } else if (b == TK_LONG && line_byte(pos - 3) == TK_NAME) {
    index = static_cast<uint32_t>(line_byte(pos - 2)) << 8 | line_byte(pos - 1);
  } else {
    return 0;
  }
  const Ref list = line_symbols();
  if (!is_pocket_ref(list) || index >= tw_list_count(type_word(list))) return 0;
  const Ref node = W(list, 3 + index);
  return is_pocket_ref(node) && pocket_kind(node) == KIND_SYMBOL ? node : 0;
}
bool is_name(uint32_t pos) {
  const uint8_t b = line_byte(pos);
  return b >= TK_NAME || (b == TK_LONG && line_byte(pos - 3) == TK_NAME);
}

// Would the token left of the phrase take its first function as an operand?
bool left_binds(uint32_t left) {
  const uint8_t b = line_byte(left);
  switch (b) {
    case TK_JOT: case TK_DOT: case TK_POWER_OP: case TK_VARIANT: case TK_RANK: case TK_NDOT: case TK_NICS:
      return true;
    case TK_QSO:
      return line_byte(left - 1) & 8;
    case TK_KEYWORD:
      return line_byte(left - 1) == 32;  // } of a dfn that takes a right operand
    default:
      if (!is_name(left)) return false;
      const Ref node = name_node(left);
      return !node || symbol_class(node) == 4;
  }
}

// Can the token left of the phrase give a value (a left argument, or a
// strand with the phrase's leading constant)?
bool value_may_stand_left(uint32_t left) {
  const uint8_t b = line_byte(left);
  if ((b >= TK_PLUS && b <= TK_CIRCLE) || (b >= TK_TILDE && b <= TK_NOT_EQUAL) || (b >= TK_MATCH && b <= TK_SQUAD) ||
      (b >= TK_SLASH && b <= TK_SLOPE_BAR) || b == TK_LEFT_TACK || b == TK_RIGHT_TACK)
    return false;
  switch (b) {
    case TK_EOL: case TK_DIAMOND: case TK_LEFT_ARROW: case TK_RIGHT_ARROW: case TK_LEFT_PAREN: case TK_AXIS:
    case TK_SEMICOLON: case TK_COLON: case TK_EACH: case TK_SPAWN: case TK_COMMUTE: case TK_IBEAM: case TK_KEY:
    case TK_QSF:
      return false;
    case TK_KEYWORD: {
      const uint8_t k = line_byte(left - 1);
      return !(k == 27 || k == 28 || k == 29 || k == 35);  // { : ⋄ and the error guard
    }
    default:
      return true;
  }
}

bool is_variable_or_constant(uint32_t left) {
  const uint8_t b = line_byte(left);
  if (b == TK_SCALAR_CONST || b == TK_VECTOR_CONST || b == TK_ZILDE) return true;
  if (!is_name(left)) return false;
  const Ref node = name_node(left);
  return node && symbol_class(node) == 2;
}

// Rows that begin with a constant: X 0=⍴Y strands X with the 0.
constexpr bool leading_constant(uint32_t row) {
  return row == 15 || row == 16 || row == 17 || row == 36 || row == 37 || row == 38 || row == 56 || row == 57;
}

// The rows this interpreter runs.
constexpr bool runs(uint32_t row) {
  switch (row) {
    case 0: case 1: case 2: case 3: case 5: case 6: case 7: case 8: case 10: case 11: case 12: case 13: case 14:
    case 15: case 16: case 17: case 19: case 20: case 21: case 23: case 26: case 28: case 36: case 37: case 38:
    case 39: case 40: case 41: case 43: case 44: case 45: case 46: case 48: case 51: case 52: case 53: case 54:
    case 55: case 56: case 57: case 58: case 59:
      return true;
    default:
      return false;
  }
}

bool idiom_check(uint32_t row, uint32_t marker) {
  if (!g_idioms || row >= IDIOM_ROWS || !runs(row)) return false;
  // The arguments read so far are plain arrays (no selection, reference or
  // deferred value to hand on).
  for (uint32_t s : {SLOT_LEFT, SLOT_RIGHT})
    if (const Ref v = slotp(s); v && !plain_array(v)) return false;
  const Phrase ph = phrase_at(marker);
  if (left_binds(ph.left)) return false;
  if (leading_constant(row) && value_may_stand_left(ph.left)) return false;
  // B/⍳N: the slash is a compress only after an array.
  if ((row == 1 || row == 2) && !is_variable_or_constant(ph.left)) return false;
  return true;
}

// ---------------------------------------------------------------- through the primitives

// The phrase as its primitives run it: each step applies a function to the
// value in the right slot (with a constant left, or the idiom's left
// argument at the last step) and the result goes on to the next.
struct Runner {
  Phrase ph;
  LocalRoots keep{1};  // the idiom's left argument

  Runner() {
    ph = phrase_at(g_eng.curfn_pos);
    const Ref l = sys_slot(SLOT_LEFT);
    keep.set(0, slot_pocket(l));
    slot_pocket(l) = slot_interior(l) = slot_accessor(l) = 0;
  }
  bool dyadic() const { return keep.get(0) != 0; }
  // Applies fn (the token k from the right reports its errors); left: a
  // value for the left slot (a new reference), or 0.
  void step(uint32_t k, uint32_t fn, Ref left) {
    if (left) slot_set(sys_slot(SLOT_LEFT), left);
    g_eng.error_pos = ph.pos[k < ph.n ? k : ph.n - 1];
    op_apply(fn);
    slot_move(SLOT_RIGHT, SLOT_RESULT);
  }
  // The last step takes the idiom's left argument.
  void last(uint32_t k, uint32_t fn) {
    if (keep.get(0)) slot_set(sys_slot(SLOT_LEFT), keep.take(0));
    g_eng.error_pos = ph.pos[k < ph.n ? k : ph.n - 1];
    op_apply(fn);
  }
};

// A derived function value; it takes a reference to each operand.
Ref derived(uint32_t op, uint32_t left, uint32_t right = 0) {
  LocalRoots h(2);  // the operands may move while the value is made
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t v = k ? right : left;
    if (!is_pocket_ref(v)) continue;
    h.hold(k, v);
  }
  Ref p = fn_pocket_new(op);
  W(p, 3) = is_pocket_ref(left) ? h.take(0) : left;
  W(p, 5) = is_pocket_ref(right) ? h.take(1) : right;
  return p;
}

// The derived functions the phrases hold, made as their operators make them.
void run_derived(uint32_t row, Runner& r) {
  LocalRoots f(2);
  switch (row) {
    case 3:  // ⊃¨⊂
      r.step(0, TK_MATCH + 20, 0);
      f.set(0, derived(TK_EACH, TK_MATCH + 21));
      r.last(1, f.get(0));
      return;
    case 10: case 48: case 52: case 53: case 54: case 55: {
      const uint32_t op = row == 54 || row == 55 ? TK_SLASH_BAR : TK_SLASH;
      const uint32_t fn = row == 10 ? TK_MATCH + 3 : row == 48 ? TK_MATCH + 4 : row == 52 || row == 54 ? TK_LEFT_TACK : TK_RIGHT_TACK;
      f.set(0, derived(op, fn));
      r.last(0, f.get(0));
      return;
    }
    case 40: case 41:  // ⊃∘⍴¨ ↑∘⍴¨
      f.set(0, derived(TK_JOT, row == 40 ? TK_MATCH + 21 : TK_MATCH + 6, TK_MATCH + 2));
      f.set(1, derived(TK_EACH, f.get(0)));
      r.last(0, f.get(1));
      return;
    default:
      break;
  }
}

constexpr uint32_t kRho = TK_MATCH + 2, kRavel = TK_MATCH + 3, kIota = TK_MATCH + 5, kUp = TK_MATCH + 6,
                   kDown = TK_MATCH + 7, kTranspose = TK_MATCH + 11, kReverse = TK_MATCH + 12,
                   kMember = TK_MATCH + 14, kEnclose = TK_MATCH + 20, kDisclose = TK_MATCH + 21;

void general(uint32_t row) {
  Runner r;
  LocalRoots f(2);
  auto zero = [] {
    pocket_ref(shared_zero());
    return shared_zero();
  };
  switch (row) {
    case 0: r.step(0, kRho, 0); r.last(1, kRho); return;
    case 59: r.step(0, kRho, 0); r.last(1, TK_MATCH + 1); return;
    case 1: r.step(0, kIota, 0); r.last(1, TK_SLASH); return;
    case 2: r.step(0, kRho, 0); r.step(1, kIota, 0); r.last(2, TK_SLASH); return;
    case 11: case 12: r.step(0, kReverse, 0); r.last(1, row == 11 ? kDisclose : kUp); return;
    case 13: case 14: r.step(0, kRavel, 0); r.step(1, kReverse, 0); r.last(2, row == 13 ? kDisclose : kUp); return;
    case 15: r.step(0, kRho, 0); break;
    case 16: r.step(0, kRho, 0); r.step(1, kRho, 0); break;
    case 17: case 36: r.step(0, TK_MATCH, 0); break;
    case 37: r.step(0, kRavel, 0); r.step(1, TK_MATCH, 0); break;
    case 38: r.step(0, kRho, 0); break;
    case 39: r.step(0, kRho, 0); r.step(1, kMember, zero()); r.last(3, TK_TILDE); return;
    case 56: case 57: r.step(0, kRho, 0); r.step(1, kDisclose, 0); break;
    case 19: case 20: r.step(0, row == 19 ? kUp : kDisclose, 0); r.step(1, kTranspose, 0); r.last(2, kDown); return;
    case 21: case 23: case 28: {
      // Errors of a derived function are its operator's.
      const uint32_t scan = row == 21 ? 0 : 2;
      if (row != 21) r.step(0, TK_EQUAL, scalar_char32(U' '));
      f.set(0, derived(TK_SLOPE, TK_AND));
      if (row == 28) {
        r.last(scan, f.get(0));
        return;
      }
      r.step(scan, f.get(0), 0);
      f.set(1, derived(TK_SLASH, TK_PLUS));
      r.last(scan + 2, f.get(1));
      return;
    }
    case 26: {  // ~∘' '¨↓
      r.step(0, kDown, 0);
      LocalRoots b(1);
      b.set(0, scalar_char32(U' '));
      f.set(0, derived(TK_JOT, TK_TILDE, b.get(0)));
      f.set(1, derived(TK_EACH, f.get(0)));
      r.last(1, f.get(1));
      return;
    }
    case 51: r.step(0, TK_CIRCLE, 0); r.last(1, TK_STAR); return;
    case 58: r.step(0, TK_PLUS, scalar_float(0.5)); r.last(2, TK_DOWNSTILE); return;
    default:
      run_derived(row, r);
      return;
  }
  // The constant's function ends the phrase: 0= 1= 0∊ 0≠.
  const uint32_t fn = row == 38 ? kMember : row == 57 ? uint32_t{TK_NOT_EQUAL} : uint32_t{TK_EQUAL};
  const uint32_t k = row == 37 || row == 56 || row == 57 || row == 16 ? 2 : 1;
  if (row == 36 || row == 37) pocket_ref(shared_one());
  r.step(k, fn, row == 36 || row == 37 ? shared_one() : zero());
  slot_move(SLOT_RESULT, SLOT_RIGHT);
}

// ---------------------------------------------------------------- kernels

inline Ref right() { return slotp(SLOT_RIGHT); }
inline bool monadic() { return slotp(SLOT_LEFT) == 0; }
void result(Ref v) { slot_set(sys_slot(SLOT_RESULT), v); }
void result_ref(Ref v) {
  pocket_ref(v);
  result(v);
}
Ref bool_scalar(bool b) {
  Ref z = pocket_alloc(ET_BOOLEAN, 0, 1);
  *pocket_data_as<uint8_t>(z) = b ? 0x80 : 0;
  return z;
}
inline bool is_char_type(uint32_t t) { return kElementTypes[t].flags & ETF_CHAR; }
inline bool bit(Ref v, uint64_t i) { return pocket_data_as<uint8_t>(v)[i >> 3] >> (7 - (i & 7)) & 1; }

// ⊃⌽ and its spellings: the last element along the last axis (of the
// ravel) where the glyph means first.
bool last_item(bool ravel, bool first) {
  const Ref v = right();
  if (!monadic() || !first || !plain_array(v)) return false;
  const uint32_t n = pocket_count(v), r = pocket_rank(v), t = pocket_etype(v);
  if (n == 0) return false;  // the prototype: the primitives
  const uint64_t p = r == 0 ? 0 : ravel ? n - 1 : W(v, 3 + r - 1) - 1;
  if (t == ET_NESTED) {
    const Ref item = pocket_data_as<uint32_t>(v)[p];
    if (!plain_array(item)) return false;
    result_ref(item);
    return true;
  }
  // An element of a simple array as the primitives make it a scalar.
  result(array_item(v, p));
  return true;
}

Ref bool_vector1(bool b) {
  Ref z = pocket_alloc(ET_BOOLEAN, 1, 1);
  *pocket_data_as<uint8_t>(z) = b ? 0x80 : 0;
  return z;
}

Ref onevec_int8(uint32_t k) {
  if (k <= 2) return shared_onevec(k);
  Ref z = pocket_alloc(ET_INT8, 1, 1);
  *pocket_data_as<int8_t>(z) = static_cast<int8_t>(k);
  return z;
}

// Shape, depth and emptiness: read from the header.
bool shape_test(uint32_t row) {
  const Ref v = right();
  if (!monadic() || !plain_array(v)) return false;
  const uint32_t r = pocket_rank(v), n = pocket_count(v);
  const bool simple = pocket_kind(v) == KIND_SIMPLE;
  switch (row) {
    case 0: result(onevec_int8(r)); return true;
    case 59: result(scalar_int(static_cast<int32_t>(r))); return true;
    case 15: if (r != 1) return false; result(bool_vector1(n == 0)); return true;
    case 16: result(bool_vector1(r == 0)); return true;
    case 17: result_ref(simple && r == 0 ? shared_one() : shared_zero()); return true;
    case 36: if (!simple) return false; result_ref(r >= 1 ? shared_one() : shared_zero()); return true;
    case 37: if (!simple) return false; result_ref(shared_one()); return true;
    case 38: result(bool_scalar(n == 0)); return true;
    case 39: result(bool_scalar(n != 0)); return true;
    case 56: case 57: {
      if (quad_ml() >= 2) return false;
      const bool empty_axis = r == 0 || W(v, 3) == 0;
      result_ref(empty_axis == (row == 56) ? shared_one() : shared_zero());
      return true;
    }
    default:
      return false;
  }
}

// ⍺/⍳⍵ and ⍺/⍳⍴⍵ for a Boolean mask: the positions of its ones.
bool where(uint32_t row) {
  const Ref b = slotp(SLOT_LEFT), v = right();
  if (!b || !plain_array(b) || !plain_array(v) || pocket_etype(b) != ET_BOOLEAN || pocket_rank(b) != 1) return false;
  int64_t n;
  if (row == 2) {
    if (pocket_rank(v) != 1) return false;
    n = pocket_count(v);
  } else {
    if (pocket_rank(v) > 1 || pocket_count(v) != 1) return false;
    switch (pocket_etype(v)) {
      case ET_BOOLEAN: n = bit(v, 0); break;
      case ET_INT8: n = *pocket_data_as<int8_t>(v); break;
      case ET_INT16: n = *pocket_data_as<int16_t>(v); break;
      case ET_INT32: n = *pocket_data_as<int32_t>(v); break;
      default: return false;
    }
    if (n < 0) return false;
  }
  const uint64_t len = pocket_count(b);
  if (static_cast<int64_t>(len) != n) return false;  // extension and errors: the primitives
  const uint8_t* d = pocket_data_as<uint8_t>(b);
  const uint64_t ones = bits_count(d, len);
  const int io = quad_io();
  if (ones == 0) {
    result_ref(shared_empty_num());
    return true;
  }
  // The last one's position gives the type: the last byte that holds a one
  // (the spare bits of the mask's last byte left out), then its last one.
  const uint64_t bytes = (len + 7) / 8;
  auto byte_at = [&](uint64_t i) -> uint32_t {
    return i + 1 == bytes && (len & 7) ? d[i] & (0xFF00u >> (len & 7)) : d[i];
  };
  uint64_t used = bytes;
  while (!byte_at(used - 1)) --used;  // there is a one
  const uint64_t lastpos = 8 * used - static_cast<uint64_t>(std::countr_zero(byte_at(used - 1)));
  const int64_t top = static_cast<int64_t>(lastpos) - 1 + io;
  if (top > INT32_MAX) return false;  // float64 indices: the primitives
  const uint32_t t = top <= 127 ? ET_INT8 : top <= 32767 ? ET_INT16 : ET_INT32;
  Ref z = pocket_alloc(t, 1, static_cast<uint32_t>(ones));
  d = pocket_data_as<uint8_t>(slotp(SLOT_LEFT));
  auto fill = [&](auto* out) {
    using T = std::remove_pointer_t<decltype(out)>;
    uint64_t k = 0, from = 0;
    // The last byte, whose spare bits may be set, is left to the loops below.
    if constexpr (sizeof(T) == 4) from = mask_positions_i32(out, ones, d, used - 1, io, &k);
    // Whole 64-bit words, then the bytes of the tail (the last always).
    const uint64_t words = from + (used - 1 - from) / 8 * 8;
    for (uint64_t i = from; i < words; i += 8) {
      uint64_t x;
      std::memcpy(&x, d + i, 8);
      x = __builtin_bswap64(x);
      const int64_t base = static_cast<int64_t>(8 * i) + io;
      while (x) {
        const int lead = std::countl_zero(x);
        out[k++] = static_cast<T>(base + lead);
        x ^= (uint64_t{1} << 63) >> lead;
      }
    }
    for (uint64_t i = words; i < used; ++i) {
      uint32_t byte = d[i];
      if (i == used - 1 && (lastpos & 7)) byte &= 0xFF00u >> (lastpos & 7);
      while (byte) {
        const int lead = std::countl_zero(static_cast<uint8_t>(byte));
        out[k++] = static_cast<T>(static_cast<int64_t>(i * 8) + lead + io);
        byte &= ~(0x80u >> lead);
      }
    }
  };
  if (t == ET_INT8) fill(pocket_data_as<int8_t>(z));
  else if (t == ET_INT16) fill(pocket_data_as<int16_t>(z));
  else fill(pocket_data_as<int32_t>(z));
  result(z);
  return true;
}

// The rows of a simple array: count, length.
struct Rows {
  uint64_t count, len;
};
Rows rows_of(Ref v) {
  const uint32_t r = pocket_rank(v);
  if (r == 0) return {1, 1};
  const uint64_t len = W(v, 3 + r - 1);
  return {len ? pocket_count(v) / len : 0, len};
}
Rows rows_by_shape(Ref v) {
  const uint32_t r = pocket_rank(v);
  uint64_t c = 1;
  for (uint32_t i = 0; i + 1 < r; ++i) c *= W(v, 3 + i);
  return {c, r ? W(v, 3 + r - 1) : 1};
}

// An int32 array of ⍵'s shape without its last axis.
Ref counts_result(Ref v) {
  const uint32_t r = pocket_rank(v);
  Ref z = pocket_alloc(ET_INT32, r - 1, static_cast<uint32_t>(rows_by_shape(v).count));
  const Ref v2 = right();
  for (uint32_t i = 0; i + 1 < r; ++i) W(z, 3 + i) = W(v2, 3 + i);
  return z;
}

uint64_t leading_blanks_at(Ref v, uint64_t from, uint64_t len) {
  const unsigned width = kElementTypes[pocket_etype(v)].bytes;
  return leading_blank_count(pocket_data_as<uint8_t>(v) + from * width, len, width);
}

uint64_t leading_ones(const uint8_t* d, uint64_t from, uint64_t len) {
  uint64_t k = 0;
  while (k < len && ((from + k) & 7)) {
    if (!(d[(from + k) >> 3] >> (7 - ((from + k) & 7)) & 1)) return k;
    ++k;
  }
  while (k + 64 <= len) {
    uint64_t w;
    std::memcpy(&w, d + ((from + k) >> 3), 8);
    w = __builtin_bswap64(w);
    if (w != ~uint64_t{0}) return k + std::countl_one(w);
    k += 64;
  }
  while (k < len && (d[(from + k) >> 3] >> (7 - ((from + k) & 7)) & 1)) ++k;
  return k;
}

// +/∧\⍵ (Boolean) and +/∧\' '=⍵ (characters): the leading count of each row.
bool leading_counts(uint32_t row) {
  const Ref v = right();
  if (!monadic() || !plain_array(v) || pocket_kind(v) != KIND_SIMPLE || pocket_rank(v) == 0) return false;
  const uint32_t t = pocket_etype(v);
  if (row == 21 ? t != ET_BOOLEAN : !is_char_type(t)) return false;
  const Rows rw = rows_by_shape(v);
  // Rows of 0 or 1 item: +/ keeps their Boolean type.
  if (rw.len <= 1 || rw.len > 0x7FFFFFFF) return false;
  LocalRoots z(1);
  z.set(0, counts_result(v));
  const Ref w = right();
  int32_t* out = pocket_data_as<int32_t>(z.get(0));
  if (row == 21) {
    for (uint64_t i = 0; i < rw.count; ++i)
      out[i] = static_cast<int32_t>(leading_ones(pocket_data_as<uint8_t>(w), i * rw.len, rw.len));
  } else {
    leading_blank_counts(out, pocket_data_as<uint8_t>(w), rw.count, rw.len, kElementTypes[t].bytes);
  }
  pocket_squeeze(z.get(0));
  result_ref(z.get(0));
  return true;
}

// ∧\' '=⍵: the leading blanks of each row as ones.
bool leading_mask() {
  const Ref v = right();
  if (!monadic() || !plain_array(v) || pocket_kind(v) != KIND_SIMPLE || !is_char_type(pocket_etype(v)) ||
      pocket_rank(v) == 0)
    return false;
  const uint32_t r = pocket_rank(v);
  LocalRoots z(1);
  z.set(0, pocket_alloc(ET_BOOLEAN, r, pocket_count(v)));
  const Ref w = right();
  const Ref zz = z.get(0);
  for (uint32_t i = 0; i < r; ++i) W(zz, 3 + i) = W(w, 3 + i);
  uint8_t* out = pocket_data_as<uint8_t>(zz);
  std::memset(out, 0, (pocket_count(w) + 7) / 8);
  const Rows rw = rows_of(w);
  for (uint64_t i = 0; i < rw.count; ++i) {
    const uint64_t from = i * rw.len;
    const uint64_t k = leading_blanks_at(w, from, rw.len);
    for (uint64_t j = from; j < from + k; ++j) out[j >> 3] |= 0x80 >> (j & 7);
  }
  result_ref(zz);
  return true;
}

// ,/ and ⍪/ of a vector of simple vectors of one element type: the items
// joined in one pass and enclosed.
bool join_reduce() {
  const Ref v = right();
  if (!monadic() || !plain_array(v) || pocket_kind(v) != KIND_NESTED || pocket_rank(v) != 1) return false;
  const uint32_t n = pocket_count(v);
  if (n < 2) return false;
  uint32_t t = ET_COUNT;
  uint64_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const Ref x = pocket_data_as<uint32_t>(v)[i];
    if (!plain_array(x) || pocket_kind(x) != KIND_SIMPLE || pocket_rank(x) != 1) return false;
    if (t != ET_COUNT && pocket_etype(x) != t) return false;
    t = pocket_etype(x);
    total += pocket_count(x);
  }
  if (total == 0 || total > 0x7FFFFFFF) return false;
  LocalRoots z(1);
  z.set(0, pocket_alloc(t, 1, static_cast<uint32_t>(total)));
  uint64_t to = 0;
  const uint32_t size = kElementTypes[t].bytes;
  const uint32_t* items = pocket_data_as<uint32_t>(right());
  if (size) {
    // Whole bytes: one copy an item.
    uint8_t* out = pocket_data_as<uint8_t>(z.get(0));
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t c = pocket_count(items[i]);
      std::memcpy(out + to * size, at<void>(pocket_data(items[i])), static_cast<size_t>(c) * size);
      to += c;
    }
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      const Ref x = items[i];
      const uint32_t c = pocket_count(x);
      elems_copy(pocket_data(z.get(0)), to, pocket_data(x), 0, c, t);
      to += c;
    }
  }
  Ref e = pocket_alloc(ET_NESTED, 0, 1);
  pocket_data_as<uint32_t>(e)[0] = z.take(0);
  result(e);
  return true;
}

// ⊣/ ⊢/ ⊣⌿ ⊢⌿ on a simple array: the first or last item of each row, or
// the first or last major cell, copied directly.
bool tack_reduce(uint32_t row) {
  const Ref v = right();
  if (!monadic() || !plain_array(v) || pocket_kind(v) != KIND_SIMPLE || pocket_rank(v) < 2) return false;
  const bool first_axis = row >= 54, last = row == 53 || row == 55;
  const uint32_t r = pocket_rank(v), t = pocket_etype(v), n = pocket_count(v);
  const uint32_t g = W(v, 3 + (first_axis ? 0 : r - 1));
  if (g <= 1 || n == 0) return false;  // DOMAIN ERROR, one item and empty results: the primitives
  // Numbers not yet at their narrowest (0 and 1 in int8) may become Booleans
  // in the primitives' result: theirs.
  if (!is_char_type(t) && t != ET_BOOLEAN && !(type_word(v) & POCKET_SQUEEZED)) return false;
  const uint32_t count = n / g;
  LocalRoots z(1);
  z.set(0, pocket_alloc(t, r - 1, count));
  const Ref w = right(), zz = z.get(0);
  for (uint32_t i = 0; i + 1 < r; ++i) W(zz, 3 + i) = W(w, 3 + (first_axis ? i + 1 : i));
  if (first_axis)
    elems_copy(pocket_data(zz), 0, pocket_data(w), last ? uint64_t{g - 1} * count : 0, count, t);
  else
    elems_gather(pocket_data(zz), 0, pocket_data(w), last ? g - 1 : 0, count, g, t);
  // Characters keep their type, numbers take their narrowest, as the primitives' do.
  if (is_char_type(t))
    W(zz, 2) |= POCKET_SQUEEZED;
  else
    pocket_squeeze(zz);
  result(z.take(0));
  return true;
}

// The sorts {⍵[⍋⍵]} and the like (the left argument is ignored). Errors
// are reported where the dfn reports them: at ⍋, and at the ⍵ indexed.
void sort_idiom(uint32_t row) {
  const int32_t dir = row == 43 || row == 45 ? 1 : -1;
  const uint32_t form = row <= 44 ? 1 : 2;
  const Phrase ph = phrase_at(g_eng.curfn_pos);
  const uint32_t grade_at = ph.pos[form + 2], indexed_at = ph.pos[form + 4];
  slot_release(sys_slot(SLOT_LEFT));
  const Ref v = right();
  const uint32_t r = plain_array(v) ? pocket_rank(v) : 0;
  if (r == form && pocket_kind(v) == KIND_SIMPLE && sort_values(dir)) return;
  // Grade, then select the major cells: (⊂⍋⍵)⌷⍵.
  LocalRoots k(1);
  k.set(0, v);
  pocket_ref(v);
  g_eng.error_pos = grade_at;
  op_apply(dir > 0 ? TK_MATCH + 10 : TK_MATCH + 9);  // ⍋ ⍒
  if (r != form) {
    g_eng.error_pos = indexed_at;
    TV_SIGNAL(EN_RANK, 0, "idiom", 2589);
  }
  slot_move(SLOT_RIGHT, SLOT_RESULT);
  op_apply(TK_MATCH + 20);  // ⊂
  slot_move(SLOT_LEFT, SLOT_RESULT);
  slot_set(sys_slot(SLOT_RIGHT), k.take(0));
  g_eng.error_pos = indexed_at;
  op_apply(TK_SQUAD);
}

// The dfn idioms that hand on an argument.
void dfn_constant(uint32_t row) {
  const bool has_left = !monadic();
  // A missing ⍺ is reported where the dfn reports it.
  if (!has_left && (row == 5 || row == 7)) g_eng.error_pos = phrase_at(g_eng.curfn_pos).pos[row == 5 ? 1 : 2];
  switch (row) {
    case 5:
      if (!has_left) TV_SIGNAL(EN_VALUE, 0, "idiom", 680);
      slot_move(SLOT_RESULT, SLOT_LEFT);
      return;
    case 6:
      slot_move(SLOT_RESULT, SLOT_RIGHT);
      return;
    case 7: {
      if (!has_left) TV_SIGNAL(EN_VALUE, 0, "idiom", 699);
      Ref z = pocket_alloc(ET_NESTED, 1, 2);
      uint32_t* d = pocket_data_as<uint32_t>(z);
      d[0] = slotp(SLOT_LEFT);
      d[1] = right();
      for (uint32_t k : {SLOT_LEFT, SLOT_RIGHT}) {
        const Ref s = sys_slot(k);
        slot_pocket(s) = slot_interior(s) = slot_accessor(s) = 0;
      }
      result(z);
      nested_to_simple(sys_slot(SLOT_RESULT));
      return;
    }
    default:
      result_ref(shared_zero());
      return;
  }
}

int idiom_eval(uint32_t row) {
  if (row >= IDIOM_ROWS || !runs(row)) TV_SIGNAL(EN_NONCE, 0, "engine", 31);
  const uint32_t ml = static_cast<uint32_t>(quad_ml());
  switch (row) {
    case 5: case 6: case 7: case 8:
      dfn_constant(row);
      return 0;
    case 43: case 44: case 45: case 46:
      sort_idiom(row);
      return 0;
    case 11: case 13:
      if (last_item(row == 13, ml < 2)) return 0;
      break;
    case 12: case 14:
      if (last_item(row == 14, ml >= 2)) return 0;
      break;
    case 0: case 59: case 15: case 16: case 17: case 36: case 37: case 38: case 39: case 56: case 57:
      if (shape_test(row)) return 0;
      break;
    case 1: case 2:
      if (where(row)) return 0;
      break;
    case 21: case 23:
      if (leading_counts(row)) return 0;
      break;
    case 28:
      if (leading_mask()) return 0;
      break;
    case 10:
      if (join_reduce()) return 0;
      break;
    case 52: case 53: case 54: case 55:
      if (tack_reduce(row)) return 0;
      break;
    case 51:
      // Fused on complex numbers: e (or ⍺) to the power π×⍵, exact where it
      // can be (*○0J1 is ¯1). Real numbers take ○ and * as they stand.
      // Errors are ○'s.
      if (!plain_array(right()) || !pocket_count(right()) || pocket_etype(right()) != ET_CMPX) break;
      g_eng.error_pos = phrase_at(g_eng.curfn_pos).pos[0];
      return monadic() ? scalar_monadic_fn(TK_FUSED_POWER_CIRCLE) : scalar_dyadic_fn(TK_FUSED_POWER_CIRCLE);
    case 58:
      // Fused ⌊0.5+⍵; its errors are +'s.
      if (!monadic() || !plain_array(right()) || !pocket_count(right())) break;
      g_eng.error_pos = phrase_at(g_eng.curfn_pos).pos[0];
      return scalar_monadic_fn(TK_OR);
    default:
      break;
  }
  general(row);
  return 0;
}

}  // namespace

[[gnu::cold]] void idiom_install() {
  g_idiom_check = idiom_check;
  g_idiom_eval = [](uint32_t row) { return idiom_eval(row); };
}

}  // namespace tv
