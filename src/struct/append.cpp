// A,←B and A⍪←B grow the variable's array where it lies: the block absorbs
// the free block that follows it, and when it has to move, it moves into a
// block with about a tenth more room (at least 100 words) left free behind
// it, ready for the next append. A loop of appends so copies each element a
// bounded number of times. Whatever this road does not cover is left to the
// general modified assignment.
#include <cstring>

#include "struct/index.h"
#include "base/syserror.h"
#include "struct/structutil.h"
#include "ws/arena.h"
#include "ws/symtab.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/walk.h"
#include "ws/special.h"
#include "struct/assign.h"

namespace tv {

namespace {

// Element-type classes: character 1, numeric 2, nested 4.
uint32_t type_class(uint32_t t) {
  switch (t) {
    case ET_CHAR8: case ET_WCHAR8: case ET_WCHAR16: case ET_WCHAR32: return 1;
    case ET_NESTED: return 4;
    default: return 2;
  }
}

// Bit s of entry t: a value of type s is written into an array of type t by
// widening each element. Rationals, decimals from integers and complex from
// reals are left to the general road.
constexpr uint16_t bit(uint32_t t) { return static_cast<uint16_t>(1u << t); }
constexpr uint16_t kInts = bit(ET_BOOLEAN) | bit(ET_INT8) | bit(ET_INT16) | bit(ET_INT32);
constexpr uint16_t kFits[ET_COUNT] = {
    bit(ET_CHAR8),                                                 // char8
    bit(ET_BOOLEAN),                                               // Boolean
    bit(ET_BOOLEAN) | bit(ET_INT8),                                // int8
    bit(ET_BOOLEAN) | bit(ET_INT8) | bit(ET_INT16),                // int16
    kInts,                                                         // int32
    kInts | bit(ET_FLOAT64),                                       // float64
    bit(ET_NESTED),                                                // nested
    bit(ET_CHAR8) | bit(ET_WCHAR8),                                // wchar8
    bit(ET_CHAR8) | bit(ET_WCHAR8) | bit(ET_WCHAR16),              // wchar16
    bit(ET_CHAR8) | bit(ET_WCHAR8) | bit(ET_WCHAR16) | bit(ET_WCHAR32),  // wchar32
    bit(ET_CMPX),                                                  // complex
    0,                                                             // rationals
    bit(ET_DECF_DPD),                                              // decimal
    0,                                                             // int64
};

bool fits(uint32_t t, uint32_t s) { return (kFits[t] >> s) & 1; }

// Element i of simple data of type s, widened.
int64_t int_of(Ref d, uint32_t s, uint64_t i) {
  switch (s) {
    case ET_BOOLEAN: return at<uint8_t>(d)[i >> 3] >> (7 - (i & 7)) & 1;
    case ET_INT8: return at<int8_t>(d)[i];
    case ET_INT16: return at<int16_t>(d)[i];
    default: return at<int32_t>(d)[i];
  }
}
uint32_t char_of(Ref d, uint32_t s, uint64_t i) {
  switch (et_bytes(s)) {
    case 1: return at<uint8_t>(d)[i];
    case 2: return at<uint16_t>(d)[i];
    default: return at<uint32_t>(d)[i];
  }
}

// Copy c elements of B (type s; a single element repeated when `one`) to
// element h onward of A's data (type t).
void copy_widened(Ref dst, uint32_t t, uint64_t h, Ref src, uint32_t s, uint64_t c, bool one) {
  if (s == t && !one) {
    elems_copy(dst, h, src, 0, c, t);
    return;
  }
  for (uint64_t k = 0; k < c; ++k) {
    uint64_t i = one ? 0 : k, j = h + k;
    switch (t) {
      case ET_BOOLEAN: {
        uint8_t m = static_cast<uint8_t>(0x80u >> (j & 7));
        if (int_of(src, s, i)) at<uint8_t>(dst)[j >> 3] |= m;
        else at<uint8_t>(dst)[j >> 3] &= static_cast<uint8_t>(~m);
        break;
      }
      case ET_INT8: at<int8_t>(dst)[j] = static_cast<int8_t>(int_of(src, s, i)); break;
      case ET_INT16: at<int16_t>(dst)[j] = static_cast<int16_t>(int_of(src, s, i)); break;
      case ET_INT32: at<int32_t>(dst)[j] = static_cast<int32_t>(int_of(src, s, i)); break;
      case ET_FLOAT64:
        at<double>(dst)[j] = s == ET_FLOAT64 ? at<double>(src)[i] : static_cast<double>(int_of(src, s, i));
        break;
      case ET_CHAR8: case ET_WCHAR8: at<uint8_t>(dst)[j] = static_cast<uint8_t>(char_of(src, s, i)); break;
      case ET_WCHAR16: at<uint16_t>(dst)[j] = static_cast<uint16_t>(char_of(src, s, i)); break;
      case ET_WCHAR32: at<uint32_t>(dst)[j] = char_of(src, s, i); break;
      default: elems_copy(dst, j, src, i, 1, t); break;  // same type, one element
    }
  }
}

}  // namespace

uint64_t g_append_moves = 0;

bool append_assign(Ref sym_slot, Ref val_slot, bool first_axis) {
  Ref sym = W(sym_slot, 0);
  if (!is_pocket_ref(sym) || tw_kind(type_word(sym)) != KIND_SYMBOL || name_class(sym) != NC_VARIABLE) return false;
  if (type_word(sym) & SYM_WATCHED) return false;  // its trigger sees the old value
  if (g_assign_watch) return false;                 // an edit window follows assignments
  Ref a = W(sym, 5), b = W(val_slot, 0);
  if (!is_array(a) || !is_array(b) || is_special(a)) return false;
  if (type_word(a) & POCKET_MAPPED) return false;  // its data lies in a file
  uint32_t t = pocket_etype(a);
  if (type_class(t) != type_class(pocket_etype(b))) return false;
  if (!fits(t, pocket_etype(b))) {
    // A narrower form of B may fit; squeezing that changes nothing cannot.
    if (!pocket_squeeze(b) || !fits(t, pocket_etype(b))) return false;
  }
  uint32_t ra = pocket_rank(a), rb = pocket_rank(b);
  uint64_t h = pocket_count(a), c = pocket_count(b), cells;
  bool one = false;  // a scalar B extended to a major cell
  if (!first_axis) {
    if (ra != 1 || rb > 1) return false;
    cells = c;
  } else {
    if (ra == 0) return false;
    uint64_t cell = 1;
    for (uint32_t i = 1; i < ra; ++i) cell *= pocket_shape(a)[i];
    if (rb == 0) {
      cells = 1;
      one = cell != 1;
      c = cell;
    } else if (rb == ra - 1) {
      if (std::memcmp(pocket_shape(a) + 1, pocket_shape(b), 4 * rb)) return false;
      cells = 1;
    } else if (rb == ra) {
      if (std::memcmp(pocket_shape(a) + 1, pocket_shape(b) + 1, 4 * (rb - 1))) return false;
      cells = pocket_shape(b)[0];
    } else {
      return false;
    }
  }
  if (h == 0) return false;  // the general road gives an empty A its type
  if (c == 0) return true;
  if (h + c > 0x7FFFFFFFull || pocket_shape(a)[0] + cells > 0x7FFFFFFFull) return false;
  uint32_t e = pocket_words(t, ra, static_cast<uint32_t>(h + c));
  if (W(a, 1) != 1 || !pocket_extend_in_place(a, t, ra, static_cast<uint32_t>(h + c))) {
    // Move into a block with room behind it; the name keeps the copy.
    ++g_append_moves;
    uint32_t cur = block_words(a);
    uint32_t room = e <= 1000 ? e + 100 : e + e / 10;
    Ref q = getspace_aligned(room, ra, kElementTypes[t].align);
    sym = W(sym_slot, 0);
    a = W(sym, 5);
    block_shrink(q, cur);
    std::memcpy(wp(q) + 1, wp(a) + 1, 4ull * (cur - 1));
    W(q, 1) = 1;
    if (W(a, 1) > 1) {
      --W(a, 1);
      pocket_children([](Ref field) { pocket_ref(W(field, 0)); }, q);
    } else {
      W(a, 1) = 0;  // its references now live in the copy
      block_free(a);
    }
    W(sym, 5) = q;
    a = q;
    if (!pocket_extend_in_place(a, t, ra, static_cast<uint32_t>(h + c))) syserror(175);
  }
  b = W(val_slot, 0);
  copy_widened(pocket_data(a), t, h, pocket_data(b), pocket_etype(b), c, one);
  if (t == ET_BOOLEAN && ((h + c) & 7)) {
    // The bits past the end stay clear.
    uint8_t* last = at<uint8_t>(pocket_data(a)) + ((h + c) >> 3);
    *last &= static_cast<uint8_t>(0xFF00u >> ((h + c) & 7));
  }
  W(a, 3) += static_cast<uint32_t>(cells);  // the first axis
  return true;
}

}  // namespace tv
