/*
 * Moves runs of elements between two accessors, with one routine instantiated for each pair of
 * source and destination. acc_copier picks the routine from two tables built at compile time:
 * kFill when the source has at most one element, else kCopy. copy_cell and fill_cell settle for
 * each pair whether it moves, signals an error or is a system error. The copies work at the raw
 * cursors and leave both accessors, with their bit masks for Boolean data, just past the last
 * element. The fills take their value from the source record and advance only the destination.
 */
#include "ws/bulkcopy.h"

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/syserror.h"
#include "ws/decimal.h"
#include "ws/bitcopy.h"
#include "ws/constants.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv {

namespace {

// Must stay exactly two adjacent doubles, since elements are moved as raw bytes and the cursors
// step by sizeof.
struct Cmpx {
  double re, im;
};

// The C++ type of one element of each element type (Boolean and rats have
// none: Boolean moves by bits, rats are never moved).
template <uint32_t T>
struct Elem {
  using type = uint8_t;
};
// Types without a specialization keep the default of one unsigned byte, which ET_CHAR8 and
// ET_WCHAR8 rely on.
template <> struct Elem<ET_INT8> { using type = int8_t; };
template <> struct Elem<ET_INT16> { using type = int16_t; };
template <> struct Elem<ET_INT32> { using type = int32_t; };
template <> struct Elem<ET_FLOAT64> { using type = double; };
template <> struct Elem<ET_NESTED> { using type = Ref; };
template <> struct Elem<ET_WCHAR16> { using type = uint16_t; };
template <> struct Elem<ET_WCHAR32> { using type = uint32_t; };
template <> struct Elem<ET_CMPX> { using type = Cmpx; };
template <> struct Elem<ET_DECF_DPD> { using type = Dec128; };
template <> struct Elem<ET_INT64> { using type = int64_t; };
template <uint32_t T>
using E = typename Elem<T>::type;

constexpr bool is_char(uint32_t t) {
  return t == ET_CHAR8 || t == ET_WCHAR8 || t == ET_WCHAR16 || t == ET_WCHAR32;
}
// ET_INT64 is left out on purpose of every test made with this, so code that takes it too must
// name it.
constexpr bool is_int(uint32_t t) { return t == ET_INT8 || t == ET_INT16 || t == ET_INT32; }

// ---------------------------------------------------------------- cells

enum Cell { IMPOSSIBLE, NOT_SUPPORTED, MOVE };

// The tests run in order, and each relies on the source types handled above it. The table is not
// symmetric: ET_INT32 to ET_INT64 moves, but ET_INT64 to ET_INT32 is not supported, and ET_CHAR8
// widens to ET_WCHAR8 while the way back is impossible.
constexpr Cell copy_cell(uint32_t s, uint32_t d) {
  if (s == ET_CHAR8) return is_char(d) || d == ET_NESTED ? MOVE : IMPOSSIBLE;  // widened by code
  if (is_char(s)) return (d == ET_NESTED || (is_char(d) && d != ET_CHAR8)) ? MOVE : IMPOSSIBLE;
  if (s == ET_RATS) return is_char(d) ? IMPOSSIBLE : NOT_SUPPORTED;
  if (s == ET_INT64) return d == ET_INT64 || d == ET_NESTED ? MOVE : is_char(d) ? IMPOSSIBLE : NOT_SUPPORTED;
  if (s == ET_NESTED) return d == ET_RATS || d == ET_INT64 ? NOT_SUPPORTED : MOVE;
  if (is_char(d)) return IMPOSSIBLE;
  if (d == ET_RATS) return NOT_SUPPORTED;
  if (d == ET_INT64) return s == ET_BOOLEAN || is_int(s) ? MOVE : NOT_SUPPORTED;
  return MOVE;
}

constexpr bool numeric_kind(uint32_t k) {
  return k == ET_BOOLEAN || is_int(k) || k == ET_FLOAT64 || k == ET_CMPX || k == ET_DECF_DPD;
}

// Here k is the kind of the value in the source record, not the element type of its data. The
// rules are stricter than for copies: a nested destination takes only a nested value, and a
// Boolean value does not fill ET_INT64 although Boolean data can be copied to it.
constexpr Cell fill_cell(uint32_t k, uint32_t d) {
  if (k == ET_CHAR8) return d == ET_CHAR8 ? MOVE : (d == ET_NESTED || d == ET_INT64) ? NOT_SUPPORTED : IMPOSSIBLE;
  if (numeric_kind(k))
    return numeric_kind(d) ? MOVE : (d == ET_NESTED || d == ET_RATS || d == ET_INT64) ? NOT_SUPPORTED : IMPOSSIBLE;
  if (k == ET_NESTED) return d == ET_NESTED ? MOVE : (d == ET_RATS || d == ET_INT64) ? NOT_SUPPORTED : IMPOSSIBLE;
  if (is_char(k))
    return (is_char(d) && d != ET_CHAR8) ? MOVE : (d == ET_NESTED || d == ET_INT64) ? NOT_SUPPORTED : IMPOSSIBLE;
  if (k == ET_RATS) return is_char(d) ? IMPOSSIBLE : NOT_SUPPORTED;
  if (k == ET_INT64) return d == ET_INT64 ? MOVE : NOT_SUPPORTED;
  return IMPOSSIBLE;  // the reading-only kinds
}

// With n zero this returns quietly, as not_supported does, so an empty move succeeds for every
// pair of types.
void impossible(AccessorRec*, AccessorRec*, uint32_t n) {
  if (n) syserror(199);
}
void not_supported(AccessorRec*, AccessorRec*, uint32_t n) {
  if (n) TV_SIGNAL(EN_NONCE, 0, "acc", 1990);
}

// ---------------------------------------------------------------- conversions

const Dec128& dec_bit(uint32_t b) {
  // Built on the first call and kept, so expanding Boolean data does no decimal conversion for
  // each element.
  static const Dec128 v[2] = {dec_from_int32(0), dec_from_int32(1)};
  return v[b];
}

// A numeric element of type S converted to type D (plain widening or
// narrowing; floats truncated).
template <uint32_t S, uint32_t D>
inline E<D> conv(const AccessorRec* src, const E<S>& v) {
  if constexpr (S == D) {
    return v;
  } else if constexpr (is_char(S)) {
    // Character elements are unsigned, so a code such as 200 keeps its value when widened.
    return static_cast<E<D>>(v);
  } else if constexpr (is_int(D) || D == ET_INT64) {
    // A float goes through int32_t first, which drops the fraction toward zero; a narrower type
    // then keeps the low bits. For ET_INT8, 2.9 gives 2 and 300.7 gives 300, then 44.
    if constexpr (is_int(S) || S == ET_INT64) return static_cast<E<D>>(v);
    else if constexpr (S == ET_FLOAT64) return static_cast<E<D>>(static_cast<int32_t>(v));
    else if constexpr (S == ET_CMPX) return static_cast<E<D>>(static_cast<int32_t>(v.re));
    else return static_cast<E<D>>(dec_to_int32(v));
  } else if constexpr (D == ET_FLOAT64) {
    if constexpr (S == ET_CMPX) return v.re;
    else if constexpr (S == ET_DECF_DPD) return dec_to_double(v);
    else return static_cast<double>(v);
  } else if constexpr (D == ET_CMPX) {
    // The one conversion that needs the accessor; src is passed through conv for it alone.
    if constexpr (S == ET_DECF_DPD) return Cmpx{acc_dec_to_float(src, &v), 0};
    else return Cmpx{static_cast<double>(v), 0};
  } else if constexpr (D == ET_DECF_DPD) {
    if constexpr (S == ET_FLOAT64) return dec_from_double(v);
    else if constexpr (S == ET_CMPX) return dec_from_double(v.re);
    else return dec_from_int32(static_cast<int32_t>(v));
  }
}

// The Boolean of a numeric element: bit 0 of an integer, non-zero otherwise.
template <uint32_t S>
inline uint32_t bit_of(const E<S>& v) {
  // For integers 3 gives 1 and 2 gives 0, while the float 2.0 gives 1. A Cmpx is judged by its
  // real part alone.
  if constexpr (is_int(S)) return static_cast<uint32_t>(v) & 1;
  else if constexpr (S == ET_FLOAT64) return v != 0;
  else if constexpr (S == ET_CMPX) return v.re != 0;
  else return !dec_is_zero(v);
}

// 0 or 1 as an element of type D (nested: the shared scalar, counted).
template <uint32_t D>
inline E<D> from_bit(uint32_t b) {
  if constexpr (D == ET_CMPX) return Cmpx{static_cast<double>(b), 0};
  else if constexpr (D == ET_DECF_DPD) return dec_bit(b);
  else if constexpr (D == ET_NESTED) {
    Ref s = b ? shared_one() : shared_zero();
    // Each item stored in a nested array is a counted reference, so the shared scalar gains one
    // count for every element written.
    ++W(s, 1);
    return s;
  } else return static_cast<E<D>>(b);
}

// The mask must have exactly one bit set, from 0x80 (offset 0) to 0x01 (offset 7); the builtin is
// undefined for zero.
inline uint32_t bit_offset(uint32_t mask) { return static_cast<uint32_t>(__builtin_clz(mask) - 24); }

// Mask 0x20 is offset 2; moving on by 15 gives 17, so the cursor gains 2 bytes and the mask
// becomes 0x40.
inline void advance_bits(AccessorRec* a, uint32_t n) {
  uint32_t total = bit_offset(a->mask) + n;
  a->cursor += total >> 3;
  a->mask = 0x80u >> (total & 7);
}

// The pointer does not follow a block that moves. to_nested and from_nested therefore go back to
// the cursor for every element instead of holding on to one.
template <uint32_t T>
inline E<T>* cur(const AccessorRec* a) {
  return at<E<T>>(a->cursor);
}

// Eight Boolean elements as eight bytes 0 or 1, most significant bit first.
const std::array<uint64_t, 256>& spread_table() {
  static const std::array<uint64_t, 256> t = [] {
    std::array<uint64_t, 256> r{};
    for (uint32_t b = 0; b < 256; ++b) {
      uint8_t bytes[8];
      for (uint32_t k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(b >> (7 - k) & 1);
      // Going through memory keeps the elements in order whatever the byte order of the machine:
      // 0xA0 becomes the bytes 1, 0, 1, 0, 0, 0, 0, 0.
      std::memcpy(&r[b], bytes, 8);
    }
    return r;
  }();
  return t;
}

// ---------------------------------------------------------------- Boolean runs

void bit_copy(AccessorRec* dst, AccessorRec* src, uint32_t n) {
  if (n == 0) return;
  uint8_t* d = at<uint8_t>(dst->cursor);
  const uint8_t* s = at<uint8_t>(src->cursor);
  if (n == 1) {
    uint8_t m = static_cast<uint8_t>(dst->mask);
    *d = static_cast<uint8_t>(*s & src->mask ? *d | m : *d & ~m);
  } else {
    bits_copy(d, bit_offset(dst->mask), s, bit_offset(src->mask), n);
  }
  advance_bits(dst, n);
  advance_bits(src, n);
}

// Works in three parts: single bits up to a byte boundary, whole source bytes, then the rest. If n
// runs out in the first part, the other loops do nothing and m still marks the next unread bit.
template <uint32_t D>
void expand(AccessorRec* dst, AccessorRec* src, uint32_t n) {
  const uint8_t* s = at<uint8_t>(src->cursor);
  uint32_t m = src->mask;
  E<D>* d = cur<D>(dst);
  uint32_t i = 0;
  for (; i < n && m != 0x80; ++i) {  // the bits left in the current byte
    d[i] = from_bit<D>((*s & m) != 0);
    m >>= 1;
    if (m == 0) {
      m = 0x80;
      ++s;
    }
  }
  if constexpr (D == ET_INT8) {
    const auto& t = spread_table();
    for (; i + 8 <= n; i += 8) std::memcpy(d + i, &t[*s++], 8);
  } else {
    for (; i + 8 <= n; i += 8) {
      uint32_t b = *s++;
      for (uint32_t k = 0; k < 8; ++k) d[i + k] = from_bit<D>(b >> (7 - k) & 1);
    }
  }
  // At most seven elements are left and m starts at 0x80, so it cannot run down to zero here.
  for (; i < n; ++i) {
    d[i] = from_bit<D>((*s & m) != 0);
    m >>= 1;
  }
  src->cursor = ref_of(s);
  src->mask = m;
  dst->cursor += n * static_cast<uint32_t>(sizeof(E<D>));
}

// The reverse of expand, split at the byte boundaries of the destination. Only whole bytes are
// written without reading them first; at both ends the neighbouring bits must survive. The
// integers 1, 0, 3, 2 from mask 0x80 set the bits 1, 0, 1, 0.
template <uint32_t S>
void pack(AccessorRec* dst, AccessorRec* src, uint32_t n) {
  const E<S>* s = cur<S>(src);
  uint8_t* d = at<uint8_t>(dst->cursor);
  uint32_t m = dst->mask;
  uint32_t i = 0;
  auto one = [&](uint32_t b) {
    *d = static_cast<uint8_t>(b ? *d | m : *d & ~m);
    m >>= 1;
    if (m == 0) {
      m = 0x80;
      ++d;
    }
  };
  for (; i < n && m != 0x80; ++i) one(bit_of<S>(s[i]));
  for (; i + 8 <= n; i += 8) {
    uint32_t b = 0;
    for (uint32_t k = 0; k < 8; ++k) b |= bit_of<S>(s[i + k]) << (7 - k);
    *d++ = static_cast<uint8_t>(b);
  }
  for (; i < n; ++i) one(bit_of<S>(s[i]));
  dst->cursor = ref_of(d);
  dst->mask = m;
  src->cursor += n * static_cast<uint32_t>(sizeof(E<S>));
}

void bit_fill(AccessorRec* dst, uint32_t bit, uint32_t n) {
  uint8_t* d = at<uint8_t>(dst->cursor);
  uint32_t off = bit_offset(dst->mask);
  uint8_t fill = bit ? 0xFF : 0x00;
  if (off) {
    uint32_t k = 8 - off < n ? 8 - off : n;
    // Builds k ones and shifts them to the offset. With off 3 and n 2, k is 2, the ones are 0xC0
    // and m is 0x18, the bits at offsets 3 and 4.
    uint8_t m = static_cast<uint8_t>(((0xFF00u >> k) & 0xFF) >> off);
    *d = static_cast<uint8_t>((*d & ~m) | (fill & m));
    n -= k;
    // The run ended inside this byte, so the cursor stays and only the mask moves.
    if (off + k < 8) {
      dst->mask = 0x80u >> (off + k);
      return;
    }
    ++d;
  }
  std::memset(d, fill, n >> 3);
  d += n >> 3;
  // When the run ends on a byte boundary the next byte is not touched, as it may lie past the
  // data.
  if (n & 7) {
    uint8_t m = static_cast<uint8_t>(0xFF00u >> (n & 7));
    *d = static_cast<uint8_t>((*d & ~m) | (fill & m));
  }
  dst->cursor = ref_of(d);
  dst->mask = 0x80u >> (n & 7);
}

// ---------------------------------------------------------------- nested runs

// Simple elements to new scalars (or the shared small integers).
template <uint32_t S>
void to_nested(AccessorRec* dst, AccessorRec* src, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    E<S> v;
    // The value is taken out before anything is allocated, because the source block may move.
    std::memcpy(&v, at<char>(src->cursor), sizeof v);
    Ref p;  // may allocate: both cursors move with their registered pockets
    if constexpr (is_int(S)) {
      p = scalar_int(v);
    } else if constexpr (S == ET_INT64) {
      // Passed as low and high halves: 0x100000002 gives 2 and 1.
      uint64_t u = static_cast<uint64_t>(v);
      p = scalar_int64(static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32));
    } else {
      p = pocket_alloc(S, 0, 1);
      uint32_t words = block_words(p);
      // A value may be shorter than the words behind the header, as a one-byte character is, so
      // they are cleared first and no stale bytes remain beside it.
      for (uint32_t w = 3; w < words; ++w) W(p, w) = 0;
      std::memcpy(at<char>(pocket_data(p)), &v, sizeof v);
    }
    *at<Ref>(dst->cursor) = p;
    // The cursors advance only after the item is stored, so they agree with the finished items at
    // each allocation.
    dst->cursor += 4;
    src->cursor += static_cast<uint32_t>(sizeof v);
  }
}

void nested_to_nested(AccessorRec* dst, AccessorRec* src, uint32_t n) {
  const Ref* s = cur<ET_NESTED>(src);
  Ref* d = cur<ET_NESTED>(dst);
  for (uint32_t i = 0; i < n; ++i) {
    // The new item is counted, but what d[i] held before is overwritten without a release, so the
    // destination must not own references there yet.
    pocket_ref(s[i]);
    d[i] = s[i];
  }
  src->cursor += 4 * n;
  dst->cursor += 4 * n;
}

// Items read through their own element type's routine for kind D.
template <uint32_t D>
void from_nested(AccessorRec* dst, AccessorRec* src, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // Four words, enough for the 16 bytes of a Cmpx.
    uint32_t v[4] = {0, 0, 0, 0};
    acc_item_to_kind(src, v, static_cast<int>(D), *at<Ref>(src->cursor));
    src->cursor += 4;
    if constexpr (D == ET_BOOLEAN) {
      uint8_t* d = at<uint8_t>(dst->cursor);
      uint8_t m = static_cast<uint8_t>(dst->mask);
      *d = static_cast<uint8_t>(v[0] & 1 ? *d | m : *d & ~m);
      advance_bits(dst, 1);
    } else {
      E<D> e;
      // Small kinds arrive as a whole word in v[0] and are narrowed by value, not by copying its
      // first bytes.
      if constexpr (D == ET_INT8 || D == ET_CHAR8 || D == ET_WCHAR8) e = static_cast<E<D>>(v[0]);
      else if constexpr (D == ET_INT16 || D == ET_WCHAR16) e = static_cast<E<D>>(v[0]);
      else std::memcpy(&e, v, sizeof e);
      std::memcpy(at<char>(dst->cursor), &e, sizeof e);
      dst->cursor += static_cast<uint32_t>(sizeof e);
    }
  }
}

// ---------------------------------------------------------------- copy table

template <uint32_t S, uint32_t D>
void copy(AccessorRec* dst, AccessorRec* src, uint32_t n) {
  // Only the chosen branch is compiled for a pair, so the helpers need not handle pairs the table
  // rules out. The order counts: the Boolean and nested cases must come before the plain block
  // move and the converting loop.
  constexpr Cell cell = copy_cell(S, D);
  if constexpr (cell == IMPOSSIBLE) {
    impossible(dst, src, n);
  } else if constexpr (cell == NOT_SUPPORTED) {
    not_supported(dst, src, n);
  } else if constexpr (S == ET_BOOLEAN && D == ET_BOOLEAN) {
    bit_copy(dst, src, n);
  } else if constexpr (S == ET_BOOLEAN) {
    expand<D>(dst, src, n);
  } else if constexpr (S == ET_NESTED && D == ET_NESTED) {
    nested_to_nested(dst, src, n);
  } else if constexpr (S == ET_NESTED) {
    from_nested<D>(dst, src, n);
  } else if constexpr (D == ET_NESTED) {
    to_nested<S>(dst, src, n);
  } else if constexpr (D == ET_BOOLEAN) {
    pack<S>(dst, src, n);
  } else if constexpr (S == D) {
    std::memmove(at<char>(dst->cursor), at<char>(src->cursor), sizeof(E<S>) * n);
    dst->cursor += static_cast<uint32_t>(sizeof(E<S>)) * n;
    src->cursor += static_cast<uint32_t>(sizeof(E<S>)) * n;
  } else {
    const E<S>* s = cur<S>(src);
    E<D>* d = cur<D>(dst);
    for (uint32_t i = 0; i < n; ++i) d[i] = conv<S, D>(src, s[i]);
    dst->cursor += static_cast<uint32_t>(sizeof(E<D>)) * n;
    src->cursor += static_cast<uint32_t>(sizeof(E<S>)) * n;
  }
}

// ---------------------------------------------------------------- fill table

template <uint32_t D, class V>
void fill_with(AccessorRec* dst, const V& v, uint32_t n) {
  E<D>* d = cur<D>(dst);
  for (uint32_t i = 0; i < n; ++i) d[i] = v;
  dst->cursor += static_cast<uint32_t>(sizeof(E<D>)) * n;
}

template <uint32_t K, uint32_t D>
void fill(AccessorRec* dst, AccessorRec* src, uint32_t n) {
  constexpr Cell cell = fill_cell(K, D);
  if constexpr (cell == IMPOSSIBLE) {
    impossible(dst, src, n);
  } else if constexpr (cell == NOT_SUPPORTED) {
    not_supported(dst, src, n);
  } else if constexpr (K == ET_NESTED) {
    Ref r = src->value[0];
    // All n references are counted at once, as fill_with only stores the bits. An item that is not
    // a pocket has no count to raise.
    if (is_pocket_ref(r)) W(r, 1) += n;
    fill_with<D>(dst, r, n);
  } else if constexpr (is_char(K)) {
    // Only as many low bits of the value word are used as the kind is wide.
    uint32_t c = K == ET_WCHAR16 ? static_cast<uint16_t>(src->value[0])
                 : K == ET_WCHAR32 ? src->value[0]
                                   : static_cast<uint8_t>(src->value[0]);
    fill_with<D>(dst, static_cast<E<D>>(c), n);
  } else if constexpr (K == ET_INT64) {
    fill_with<D>(dst, acc_int64(src), n);
  } else {
    // A numeric value: as the element type of its kind (a Boolean value is
    // one byte 0 or 1), then converted once.
    constexpr uint32_t S = K == ET_BOOLEAN ? ET_INT8 : K;
    E<S> v;
    std::memcpy(&v, src->value, sizeof v);
    if constexpr (D == ET_BOOLEAN) {
      if (n == 0) return;
      bit_fill(dst, static_cast<uint32_t>(conv<S, ET_INT32>(src, v)) & 1, n);
    } else {
      E<D> e = conv<S, D>(src, v);
      fill_with<D>(dst, e, n);
    }
  }
}

// The index is source times ET_COUNT plus destination, undone here by division and remainder.
// acc_copier computes the same index, so the two must change together.
template <size_t... I>
constexpr std::array<BulkFn, sizeof...(I)> copy_routines(std::index_sequence<I...>) {
  return {&copy<static_cast<uint32_t>(I / ET_COUNT), static_cast<uint32_t>(I % ET_COUNT)>...};
}
template <size_t... I>
constexpr std::array<BulkFn, sizeof...(I)> fill_routines(std::index_sequence<I...>) {
  return {&fill<static_cast<uint32_t>(I / ET_COUNT), static_cast<uint32_t>(I % ET_COUNT)>...};
}
constexpr auto kCopy = copy_routines(std::make_index_sequence<ET_COUNT * ET_COUNT>());
constexpr auto kFill = fill_routines(std::make_index_sequence<ACC_KIND_COUNT * ACC_TYPES>());

}  // namespace

// A fill is chosen by the kind of the value held in the record, a copy by the type of the source
// data. No routine checks n against the room or the elements left, so the caller must keep it
// within both.
BulkFn acc_copier(const AccessorRec* dst, const AccessorRec* src) {
  uint32_t d = static_cast<uint32_t>(dst->type);
  if (src->count <= 1) return kFill[static_cast<uint32_t>(src->kind) * ET_COUNT + d];
  return kCopy[static_cast<uint32_t>(src->type) * ET_COUNT + d];
}

}  // namespace tv
