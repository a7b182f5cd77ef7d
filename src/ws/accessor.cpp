// Element accessor: opening, choosing the kind, the reading routines and the
// numeric tests they apply.
#include "ws/accessor.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/error.h"
#include "ws/decimal.h"
#include "ws/constants.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv {

// Null until installed; acc_open then answers a special pocket with a nonce error. Once set, it
// must put a different pocket in the slot, because acc_open looks at the slot again after the
// call.
void (*g_acc_special_force)(Ref slot) = nullptr;
// Plays the same part for selective pockets: it must replace what the slot holds, or acc_open
// signals EN_INTERNAL.
void (*g_acc_stash_target)(Ref slot) = nullptr;
// While this is null, or returns false, a namespace reference opened through an accessor is a
// DOMAIN ERROR.
bool (*g_acc_ns_admitted)() = nullptr;

AccRoutine acc_put_routine_of(uint32_t type, uint32_t kind);  // accessor_put.cpp

// ---------------------------------------------------------------- values

double acc_double(const AccessorRec* a) {
  // The value field is made of 32-bit words, so eight-byte values are copied in and out with
  // memcpy instead of being reached through a cast pointer, which would break the aliasing rules.
  double x;
  std::memcpy(&x, a->value, 8);
  return x;
}
int64_t acc_int64(const AccessorRec* a) {
  int64_t v;
  std::memcpy(&v, a->value, 8);
  return v;
}
void acc_set_double(AccessorRec* a, double x) { std::memcpy(a->value, &x, 8); }
void acc_set_int64(AccessorRec* a, int64_t v) { std::memcpy(a->value, &v, 8); }

// ---------------------------------------------------------------- errors

namespace {

// A line counts as running when the first system slot holds a token pocket. The reference is
// tested first because pocket_kind would read through it.
bool line_running() {
  Ref line = slot_pocket(sys_slot(SLOT_FIRST));
  return is_pocket_ref(line) && pocket_kind(line) == KIND_TOKENS;
}

[[noreturn]] void nonce(int line) { TV_SIGNAL(EN_NONCE, 0, "acc", line); }

}  // namespace

// Signals the error and does not come back, so the conversions below use their results without a
// further test. The errinfo message goes along only while a line runs; acc may be null, which
// gives message 0.
void acc_fail(const AccessorRec* acc, int error) {
  int msg = acc && acc->errinfo && line_running() ? acc->errinfo : 0;
  TV_SIGNAL(error, msg, "acc", 310);
}

// ---------------------------------------------------------------- numeric tests

namespace {

// One tolerance in two forms: kTol is compared with differences, while kUp and kDown are 1 + 1e-14
// and 1 - 1e-14, used as factors or as the bounds around 1. Changing one means changing all three.
constexpr double kTol = 1e-14;
constexpr double kUp = 1.00000000000001;
constexpr double kDown = 0.99999999999999;

// The absolute test serves values near zero, the relative one large values. For an infinity or NaN
// the difference is NaN, both comparisons fail, and the value is not an integer.
inline bool near_integer(double x, double n) {
  double d = std::fabs(x - n);
  return d <= kTol || d <= kTol * std::fabs(x);
}

// Nearest integral value, ties to even.
inline double nearest(double x) { return std::nearbyint(x); }

// The imaginary part may be dropped when it is tiny by itself or beside the real part: 3J1e¯15
// counts as 3, 3J0.1 does not.
inline bool imag_negligible(double re, double im) {
  double m = std::fabs(im);
  return m <= kTol || m <= kTol * std::fabs(re);
}

// Built from text on first use. The entries stand in the order of the DC_ enumeration below, which
// indexes them, so both must change together. The limits ending in .5 are compared with values
// already rounded to an integer, so 4294967295 passes and 4294967296 fails.
const Dec128& dec_const(int k) {
  static const Dec128 c[] = {
      dec_from_string("1.7976931348623157E308"), dec_from_string("9223372036854775807.5"),
      dec_from_string("-9223372036854775808.5"), dec_from_string("4294967295.5"),
      dec_from_string("4294967295"),            dec_from_string("-4294967295"),
  };
  return c[k];
}
enum { DC_DBL_MAX, DC_I64_HI, DC_I64_LO, DC_U32_HI, DC_B_HI, DC_B_LO };

// Copies the 16 bytes because the source may be an element inside an array, with no promise of the
// alignment a Dec128 wants.
inline Dec128 load_dec(const void* p) {
  Dec128 d;
  std::memcpy(&d, p, 16);
  return d;
}

}  // namespace

int32_t acc_float_int(const AccessorRec* acc, double x) {
  // Stretches x away from zero and later shrinks it towards zero; if the truncated results differ,
  // an integer lies between. For x = 3 they are 3 and 2, so 3 is returned; for 2.5 both are 2, a
  // DOMAIN ERROR. Negative values work alike, as truncation goes towards zero.
  double a = x * kUp;
  // Written as a negated range test so that NaN fails too. It must come before the cast, which is
  // undefined for a double outside int32; the extra half leaves room for the stretched limits, as
  // 2147483647 becomes about 2147483647.00002.
  if (!(a >= -2147483648.5 && a <= 2147483647.5)) acc_fail(acc, EN_DOMAIN);
  int32_t i = static_cast<int32_t>(a);
  // Zero needs its own test: nothing near it changes its truncated value when scaled, so the
  // comparison below would reject it.
  if (i == 0 && x >= -kTol && x <= kTol) return 0;
  double b = x * kDown;
  if (!(b >= -2147483648.5 && b <= 2147483647.5)) acc_fail(acc, EN_DOMAIN);
  if (static_cast<int32_t>(b) == i) acc_fail(acc, EN_DOMAIN);  // no integer within tolerance
  return i;
}

// Reads a float64 straight from the cursor and returns it without touching the value words. The
// cursor moves before the test, so after an error it already stands past the offending element.
int32_t acc_next_float_int(AccessorRec* acc) {
  double x;
  std::memcpy(&x, at<char>(acc->cursor), 8);
  acc->cursor += 8;
  return acc_float_int(acc, x);
}

int32_t acc_next_cmpx_int(AccessorRec* acc) {
  double z[2];
  std::memcpy(z, at<char>(acc->cursor), 16);
  // The imaginary part is tested before the cursor moves, so that error leaves the cursor on the
  // element; a real part that is no integer fails only after the move.
  double re = acc_real_part(acc, z[0], z[1]);
  acc->cursor += 16;
  return acc_float_int(acc, re);
}

double acc_real_part(const AccessorRec* acc, double re, double im) {
  if (!imag_negligible(re, im)) acc_fail(acc, EN_DOMAIN);
  return re;
}

int64_t acc_float_to_int64(const AccessorRec* acc, double x) {
  // Rounds first and then asks whether the rounding was within tolerance, instead of the two
  // truncations of acc_float_int, because an int64 limit has no room for a scaled margin.
  double n = nearest(x);
  if (!near_integer(x, n)) acc_fail(acc, EN_DOMAIN);
  // The upper limit is exclusive: 2 to the power 63 is exact as a double but one more than int64
  // holds, and the largest int64 itself has no double.
  if (!(n >= -9223372036854775808.0 && n < 9223372036854775808.0)) acc_fail(acc, EN_DOMAIN);
  return static_cast<int64_t>(n);
}

// Returns the error instead of signalling it, so each caller can choose its own. A fraction is
// EN_DOMAIN and is tested first; an integer outside 0 to 4294967295 is EN_INDEX. On an error *out
// is not written.
int acc_float_to_uint(double x, uint32_t* out) {
  double n = nearest(x);
  if (!near_integer(x, n)) return EN_DOMAIN;
  if (n < 0 || n >= 4294967296.0) return EN_INDEX;
  *out = static_cast<uint32_t>(n);
  return 0;
}

int64_t acc_float_to_bounded(const AccessorRec* acc, double x) {
  // Bounds the magnitude first, so that converting the absolute value can then fail only for a
  // fraction. The sign is put back in 64 bits, as ¯4294967295 does not fit in 32.
  if (!(x >= -4294967295.0 && x <= 4294967295.0)) acc_fail(acc, EN_DOMAIN);
  uint32_t u;
  if (acc_float_to_uint(std::fabs(x), &u)) acc_fail(acc, EN_DOMAIN);
  return x < 0 ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
}

uint32_t acc_float_to_index(const AccessorRec* acc, double x) {
  uint32_t u = 0;
  if (int e = acc_float_to_uint(x, &u)) acc_fail(acc, e);
  return u;
}

double acc_dec_to_float(const AccessorRec* acc, const void* p) {
  Dec128 d = load_dec(p);
  const Dec128& m = dec_const(DC_DBL_MAX);
  Dec128 neg_m = m;
  // Flips the top bit of the high half, the decimal's sign, to get the lower limit from the upper
  // one.
  neg_m.hi ^= 1ull << 63;
  if (dec_gt(d, m) || dec_lt(d, neg_m)) acc_fail(acc, EN_DOMAIN);
  return dec_to_double(d);
}

int64_t acc_dec_to_int64(const AccessorRec* acc, const void* p) {
  Dec128 d = load_dec(p);
  Dec128 v = dec_to_integral(d);
  // The rounded value is range-checked before dec_to_int64, and the original must lie near it: 2.5
  // rounds to an integer in range but still fails here.
  if (!dec_is_finite(v) || dec_gt(v, dec_const(DC_I64_HI)) || dec_lt(v, dec_const(DC_I64_LO)) ||
      !dec_near_integral(d, v))
    acc_fail(acc, EN_DOMAIN);
  return dec_to_int64(v);
}

// Every failure, a fraction included, gets the caller's error. Hence 2.5 as an index is EN_INDEX
// from a decimal, but EN_DOMAIN from a float through acc_float_to_index.
uint32_t acc_dec_to_uint(const AccessorRec* acc, const void* p, int error) {
  Dec128 d = load_dec(p);
  Dec128 v = dec_to_integral(d);
  if (!dec_is_finite(v) || dec_is_negative(v) || dec_gt(v, dec_const(DC_U32_HI)) ||
      !dec_near_integral(d, v))
    acc_fail(acc, error);
  return dec_to_uint32(v);
}

uint32_t acc_dec_to_index(const AccessorRec* acc, const void* p) {
  return acc_dec_to_uint(acc, p, EN_INDEX);
}

// ---------------------------------------------------------------- conversions
//
// Each family converts one source value to the wanted kind into `out` (the
// accessor's value words). The kind is a compile-time constant in the
// element routines, so each switch folds away; the nested row, which meets
// items of any type, calls the same functions with a run-time kind.

void acc_item_to_kind(const AccessorRec* a, uint32_t* out, int kind, Ref item);

namespace {

#define TV_INLINE inline __attribute__((always_inline))

// Writes one word only and leaves the other value words as they were, so a reader must take just
// the width its kind calls for. Narrow signed values arrive here already sign-extended to 32 bits.
TV_INLINE void put32(uint32_t* out, uint32_t v) { out[0] = v; }
TV_INLINE void put_d(uint32_t* out, double x) { std::memcpy(out, &x, 8); }
TV_INLINE void put_z(uint32_t* out, double re, double im) {
  std::memcpy(out, &re, 8);
  std::memcpy(out + 2, &im, 8);
}
TV_INLINE void put_i64(uint32_t* out, int64_t v) { std::memcpy(out, &v, 8); }
TV_INLINE void put_dec(uint32_t* out, const Dec128& d) { std::memcpy(out, &d, 16); }

// Integer sources (Boolean, int8, int16, int32).
TV_INLINE void from_int(const AccessorRec* a, uint32_t* out, int kind, int32_t v) {
  // Out-of-range values are DOMAIN ERROR, except for ACC_INDEX, where a negative value is
  // EN_INDEX. The 32-bit and wider numeric targets need no test, since they hold every int32
  // exactly.
  switch (kind) {
    case ET_BOOLEAN:
      if (v != 0 && v != 1) acc_fail(a, EN_DOMAIN);
      put32(out, static_cast<uint32_t>(v));
      return;
    case ET_INT8:
      if (v < -128 || v > 127) acc_fail(a, EN_DOMAIN);
      put32(out, static_cast<uint32_t>(v));
      return;
    case ET_INT16:
      if (v < -32768 || v > 32767) acc_fail(a, EN_DOMAIN);
      put32(out, static_cast<uint32_t>(v));
      return;
    case ET_INT32: put32(out, static_cast<uint32_t>(v)); return;
    case ET_FLOAT64: put_d(out, v); return;
    case ET_CMPX: put_z(out, v, 0); return;
    case ET_DECF_DPD: put_dec(out, dec_from_int32(v)); return;
    case ET_INT64:
    case ACC_INT_BOUNDED: put_i64(out, v); return;
    case ACC_NATURAL:
      if (v < 0) acc_fail(a, EN_DOMAIN);
      put32(out, static_cast<uint32_t>(v));
      return;
    case ACC_INDEX:
      if (v < 0) acc_fail(a, EN_INDEX);
      put32(out, static_cast<uint32_t>(v));
      return;
    case ET_RATS: nonce(420);
    default: acc_fail(a, EN_DOMAIN);  // characters
  }
}

// Float64 sources (and the real parts of complex and decimal sources).
TV_INLINE void from_float(const AccessorRec* a, uint32_t* out, int kind, double x) {
  switch (kind) {
    case ET_BOOLEAN:
      // Boolean takes values within tolerance of 0 or 1 and stores a clean 0 or 1; 0.5 fails both
      // ranges.
      if (x >= -kTol && x <= kTol) put32(out, 0);
      else if (x >= kDown && x <= kUp) put32(out, 1);
      else acc_fail(a, EN_DOMAIN);
      return;
    case ET_INT8:
    case ET_INT16: {
      // acc_float_int settles both the tolerance and the int32 range, so the narrower limit is
      // tested on an exact integer: 127.999999999999999 becomes 128 and fails for int8.
      int32_t i = acc_float_int(a, x);
      int32_t lim = kind == ET_INT8 ? 128 : 32768;
      if (i < -lim || i >= lim) acc_fail(a, EN_DOMAIN);
      put32(out, static_cast<uint32_t>(i));
      return;
    }
    case ET_INT32: put32(out, static_cast<uint32_t>(acc_float_int(a, x))); return;
    case ET_FLOAT64: put_d(out, x); return;
    case ET_CMPX: put_z(out, x, 0); return;
    case ET_DECF_DPD: put_dec(out, dec_from_double(x)); return;
    case ET_INT64: put_i64(out, acc_float_to_int64(a, x)); return;
    case ACC_NATURAL: {
      uint32_t u = 0;
      if (acc_float_to_uint(x, &u)) acc_fail(a, EN_DOMAIN);
      put32(out, u);
      return;
    }
    case ACC_INT_BOUNDED: put_i64(out, acc_float_to_bounded(a, x)); return;
    case ACC_INDEX: put32(out, acc_float_to_index(a, x)); return;
    case ET_RATS: nonce(460);
    default: acc_fail(a, EN_DOMAIN);
  }
}

TV_INLINE void from_cmpx(const AccessorRec* a, uint32_t* out, int kind, double re, double im) {
  switch (kind) {
    case ET_CMPX: put_z(out, re, im); return;
    case ET_RATS: nonce(468);
    case ET_CHAR8:
    case ET_WCHAR8:
    case ET_WCHAR16:
    case ET_WCHAR32: acc_fail(a, EN_DOMAIN);
    // Any other target takes the real part alone, once the imaginary part has proved negligible,
    // and then follows the float rules.
    default: from_float(a, out, kind, acc_real_part(a, re, im));
  }
}

TV_INLINE void from_dec(const AccessorRec* a, uint32_t* out, int kind, const void* d) {
  switch (kind) {
    case ET_DECF_DPD: std::memcpy(out, d, 16); return;
    case ET_FLOAT64: put_d(out, acc_dec_to_float(a, d)); return;
    case ET_BOOLEAN:
    case ET_INT8:
    case ET_INT16:
    // Going through a double is enough for these kinds, since it holds every int32 exactly. The
    // 64-bit and unsigned kinds below stay in decimal, because a double has only 53 bits of
    // precision.
    case ET_INT32: from_float(a, out, kind, acc_dec_to_float(a, d)); return;
    case ET_CMPX: put_z(out, acc_dec_to_float(a, d), 0); return;
    case ET_INT64: put_i64(out, acc_dec_to_int64(a, d)); return;
    case ACC_NATURAL: put32(out, acc_dec_to_uint(a, d, EN_DOMAIN)); return;
    case ACC_INT_BOUNDED: {
      int64_t v = acc_dec_to_int64(a, d);
      if (v < -4294967295ll || v > 4294967295ll) acc_fail(a, EN_DOMAIN);
      put_i64(out, v);
      return;
    }
    case ACC_INDEX: put32(out, acc_dec_to_index(a, d)); return;
    case ET_RATS: nonce(493);
    default: acc_fail(a, EN_DOMAIN);
  }
}

TV_INLINE void from_int64(const AccessorRec* a, uint32_t* out, int kind, int64_t v) {
  switch (kind) {
    case ET_INT64: put_i64(out, v); return;
    case ACC_INDEX:
      if (v < 0 || v >= 4294967296ll) acc_fail(a, EN_INDEX);
      put32(out, static_cast<uint32_t>(v));
      return;
    // Only int64 and index targets are provided for an int64 source; every other kind, characters
    // included, is a nonce error.
    default: nonce(504);
  }
}

// Characters of source type t (classic char8 or the Unicode widths).
TV_INLINE void from_char(const AccessorRec* a, uint32_t* out, int kind, uint32_t t, uint32_t c) {
  // Classic and Unicode characters do not convert into each other: either direction is a nonce
  // error. Unicode widths convert among themselves when the code fits the target, so code 300
  // fails for WCHAR8 but passes for WCHAR16.
  if (t == ET_CHAR8) {
    if (kind == ET_CHAR8) return put32(out, c);
    if (kind == ET_WCHAR8 || kind == ET_WCHAR16 || kind == ET_WCHAR32) nonce(512);
    acc_fail(a, EN_DOMAIN);
  }
  switch (kind) {
    case ET_WCHAR8:
      if (c > 0xFF) acc_fail(a, EN_DOMAIN);
      return put32(out, c);
    case ET_WCHAR16:
      if (c > 0xFFFF) acc_fail(a, EN_DOMAIN);
      return put32(out, c);
    case ET_WCHAR32: return put32(out, c);
    case ET_CHAR8: nonce(524);
    default: acc_fail(a, EN_DOMAIN);
  }
}

// One element of type t at p (Boolean: the bit under mask) to a kind other
// than nested: the route of items of a nested array.
void convert_element(const AccessorRec* a, uint32_t* out, int kind, uint32_t t, const uint8_t* p,
                     uint8_t mask) {
  // Picks by run-time type what rd picks at compile time. The mask matters only for a Boolean, and
  // the memcpy copies make no demand on the alignment of p.
  switch (t) {
    case ET_BOOLEAN: return from_int(a, out, kind, (*p & mask) != 0);
    case ET_INT8: return from_int(a, out, kind, *reinterpret_cast<const int8_t*>(p));
    case ET_INT16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return from_int(a, out, kind, v);
    }
    case ET_INT32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return from_int(a, out, kind, v);
    }
    case ET_FLOAT64: {
      double x;
      std::memcpy(&x, p, 8);
      return from_float(a, out, kind, x);
    }
    case ET_CMPX: {
      double z[2];
      std::memcpy(z, p, 16);
      return from_cmpx(a, out, kind, z[0], z[1]);
    }
    case ET_DECF_DPD: return from_dec(a, out, kind, p);
    case ET_INT64: {
      int64_t v;
      std::memcpy(&v, p, 8);
      return from_int64(a, out, kind, v);
    }
    case ET_CHAR8:
    case ET_WCHAR8: return from_char(a, out, kind, t, *p);
    case ET_WCHAR16: {
      uint16_t c;
      std::memcpy(&c, p, 2);
      return from_char(a, out, kind, t, c);
    }
    case ET_WCHAR32: {
      uint32_t c;
      std::memcpy(&c, p, 4);
      return from_char(a, out, kind, t, c);
    }
    case ET_RATS:
      if (kind == ET_CHAR8) acc_fail(a, EN_DOMAIN);
      nonce(566);
    default: acc_fail(a, EN_DOMAIN);
  }
}

// A fresh scalar of type t holding the bytes at v, delivered borrowed (its
// count one below what it was made with).
Ref fresh_scalar(uint32_t t, const void* v) {
  // The count stays as allocated here; the callers pass the result through borrowed() to lower it.
  Ref p = pocket_alloc(t, 0, 1);
  uint32_t words = block_words(p);
  // Clears the body from word 3 on, because a one- or two-byte element fills only part of its word
  // and the rest would hold old memory.
  for (uint32_t i = 3; i < words; ++i) W(p, i) = 0;
  uint32_t bytes = t == ET_BOOLEAN ? 1 : kElementTypes[t].bytes;
  std::memcpy(at<char>(pocket_data(p)), v, bytes);
  return p;
}

// Word 1 is the reference count. It is lowered without freeing anything, so the accessor's value
// word owns no reference, and whoever keeps the pocket must take one.
inline Ref borrowed(Ref p) {
  --W(p, 1);
  return p;
}

// The shared blank scalar of the constant list, or a fresh borrowed one.
Ref shared_blank() {
  Ref list = sysptr(SP_CONST_LIST);
  // Entry 7 is used only if the list is really there, is longer than 7 and holds a pocket at that
  // place; its items start at word 3.
  if (is_pocket_ref(list) && pocket_kind(list) == KIND_LIST && tw_list_count(type_word(list)) > 7 &&
      is_pocket_ref(W(list, 3 + 7)))
    return shared_constant(7);  // the list holds interned nodes
  uint8_t blank = ' ';
  return borrowed(fresh_scalar(ET_WCHAR8, &blank));
}

// ---------------------------------------------------------------- element routines

void rd_none(AccessorRec*) {}

template <uint32_t T>
TV_INLINE void advance(AccessorRec* a) {
  if constexpr (T == ET_BOOLEAN) {
    // Bits run from the high end of each byte: the mask goes 0x80, 0x40 and so on down to 1, then
    // starts again at 0x80 in the next byte.
    if (a->mask == 1) {
      a->mask = 0x80;
      ++a->cursor;
    } else {
      a->mask >>= 1;
    }
  } else {
    a->cursor += kElementTypes[T].bytes;
  }
}

template <class V>
TV_INLINE V load(Ref r) {
  V v;
  std::memcpy(&v, at<char>(r), sizeof v);
  return v;
}

// Reads the element of type T at the cursor, leaves it as kind K in the value words, then
// advances. A failing conversion signals before the advance, so the cursor still marks the bad
// element. For the nested kind, value[0] receives a pocket that the accessor does not own.
template <uint32_t T, uint32_t K>
void rd(AccessorRec* a) {
  constexpr int k = static_cast<int>(K);
  if constexpr (K == ET_RATS) {
    if constexpr (T == ET_CHAR8 || T == ET_WCHAR8 || T == ET_WCHAR16 || T == ET_WCHAR32) acc_fail(a, EN_DOMAIN);
    else nonce(610);
  } else if constexpr (T == ET_RATS) {
    if constexpr (K == ET_CHAR8) acc_fail(a, EN_DOMAIN);
    else nonce(615);
  } else if constexpr (T == ET_BOOLEAN) {
    int32_t v = (*at<uint8_t>(a->cursor) & a->mask) != 0;
    if constexpr (K == ET_NESTED) a->value[0] = v ? shared_one() : shared_zero();
    else from_int(a, a->value, k, v);
    advance<T>(a);
  } else if constexpr (T == ET_INT8 || T == ET_INT16 || T == ET_INT32) {
    using S = std::conditional_t<T == ET_INT8, int8_t, std::conditional_t<T == ET_INT16, int16_t, int32_t>>;
    int32_t v = load<S>(a->cursor);
    if constexpr (K == ET_NESTED) a->value[0] = borrowed(scalar_int(v));
    else from_int(a, a->value, k, v);
    advance<T>(a);
  } else if constexpr (T == ET_FLOAT64) {
    double x = load<double>(a->cursor);
    if constexpr (K == ET_NESTED) {
      // A whole float becomes an integer scalar, so 3.0 gives 3 while 3.5 stays a float. The range
      // test comes first because casting a double outside int32 is undefined; the comparison is
      // exact, without tolerance.
      bool whole = x >= -2147483648.0 && x <= 2147483647.0 && static_cast<double>(static_cast<int32_t>(x)) == x;
      a->value[0] = borrowed(whole ? scalar_int(static_cast<int32_t>(x)) : fresh_scalar(ET_FLOAT64, &x));
    } else {
      from_float(a, a->value, k, x);
    }
    advance<T>(a);
  } else if constexpr (T == ET_CMPX) {
    double z[2];
    std::memcpy(z, at<char>(a->cursor), 16);
    if constexpr (K == ET_NESTED) {
      // Only an imaginary part of exactly 0 allows the integer form: 3J0 gives the integer 3, but
      // 2.5J0 stays a complex scalar.
      bool whole = z[1] == 0 && z[0] >= -2147483648.0 && z[0] <= 2147483647.0 &&
                   static_cast<double>(static_cast<int32_t>(z[0])) == z[0];
      a->value[0] = borrowed(whole ? scalar_int(static_cast<int32_t>(z[0])) : fresh_scalar(ET_CMPX, z));
    } else {
      from_cmpx(a, a->value, k, z[0], z[1]);
    }
    advance<T>(a);
  } else if constexpr (T == ET_DECF_DPD) {
    if constexpr (K == ET_NESTED) {
      Dec128 d = load<Dec128>(a->cursor);
      int32_t i;
      a->value[0] = borrowed(dec_to_int32_exact(&i, d) ? scalar_int(i) : fresh_scalar(ET_DECF_DPD, &d));
    } else {
      from_dec(a, a->value, k, at<char>(a->cursor));
    }
    advance<T>(a);
  } else if constexpr (T == ET_INT64) {
    int64_t v = load<int64_t>(a->cursor);
    if constexpr (K == ET_NESTED) {
      uint64_t u = static_cast<uint64_t>(v);
      a->value[0] = borrowed(scalar_int64(static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32)));
    } else {
      from_int64(a, a->value, k, v);
    }
    advance<T>(a);
  } else if constexpr (T == ET_CHAR8 || T == ET_WCHAR8 || T == ET_WCHAR16 || T == ET_WCHAR32) {
    using C = std::conditional_t<T == ET_WCHAR16, uint16_t, std::conditional_t<T == ET_WCHAR32, uint32_t, uint8_t>>;
    uint32_t c = load<C>(a->cursor);
    if constexpr (K == ET_NESTED) {
      C cc = static_cast<C>(c);
      a->value[0] = borrowed(fresh_scalar(T, &cc));
    } else {
      from_char(a, a->value, k, T, c);
    }
    advance<T>(a);
  } else if constexpr (T == ET_NESTED) {
    Ref item = load<Ref>(a->cursor);
    if constexpr (K == ET_NESTED) {
      // The item itself is handed out with its count unchanged, so it stays valid only as long as
      // something else, such as the array, holds it.
      a->value[0] = item;
    } else {
      acc_item_to_kind(a, a->value, k, item);
    }
    advance<T>(a);
  }
}

template <size_t... I>
constexpr std::array<AccRoutine, sizeof...(I)> read_routines(std::index_sequence<I...>) {
  return {&rd<static_cast<uint32_t>(I / ACC_KIND_COUNT), static_cast<uint32_t>(I % ACC_KIND_COUNT)>...};
}
constexpr auto kReadRoutines = read_routines(std::make_index_sequence<ACC_TYPES * ACC_KIND_COUNT>());

}  // namespace

void acc_item_to_kind(const AccessorRec* a, uint32_t* out, int kind, Ref item) {
  uint32_t tw = type_word(item);
  // Only a simple scalar can stand for one element; an enclosed vector or a deeper item is a
  // DOMAIN ERROR.
  if (tw_kind(tw) != KIND_SIMPLE || tw_rank(tw) != 0 || tw_etype(tw) == ET_NESTED) acc_fail(a, EN_DOMAIN);
  if (kind == ET_RATS) nonce(650);
  // A scalar has a single element, so a Boolean one keeps its bit at the top of the first byte,
  // hence the mask 0x80.
  convert_element(a, out, kind, tw_etype(tw), at<uint8_t>(pocket_data(item)), 0x80);
}

// All null until accessor_install runs, which must therefore come before any element is read.
// Accessor records hold a number into this table, not a pointer.
AccRoutine g_acc_routines[ACC_ROUTINE_COUNT] = {};

[[gnu::cold]] void accessor_install() {
  g_acc_routines[ACC_ROUTINE_NONE] = rd_none;
  for (uint32_t t = 0; t < ET_COUNT; ++t) {
    // Reading covers the extra ACC_ kinds such as index and natural; the put routines below cover
    // element types only.
    for (uint32_t k = 0; k < ACC_KIND_COUNT; ++k) g_acc_routines[acc_read_routine(t, k)] = kReadRoutines[t * ACC_KIND_COUNT + k];
    for (uint32_t k = 0; k < ET_COUNT; ++k) g_acc_routines[acc_put_routine(t, k)] = acc_put_routine_of(t, k);
  }
}

// ---------------------------------------------------------------- opening

namespace {

inline bool is_ns_ref(Ref p) {
  uint32_t tw = type_word(p) & 0xFFFF;
  return tw == TW_NSREF || tw == TW_NAMESPACE;
}

}  // namespace

// Resolves the slot to something readable and records its type, shape, count and data address.
// Cursor, mask, kind and routine are not set here, so acc_want must follow before elements are
// read.
void acc_open(Ref acc, Ref slot, int32_t errinfo) {
  AccessorRec* a = acc_rec(acc);
  a->value[0] = 0;
  a->errinfo = errinfo;
  for (;;) {
    Ref p = slot_pocket(slot);
    if (!is_pocket_ref(p)) acc_fail(a, EN_DOMAIN);
    uint32_t kind = pocket_kind(p);
    if (kind_is_array(kind)) break;
    if (kind == KIND_SPECIAL) {
      // Special pockets fetch their value from the owner on demand.
      if (!g_acc_special_force) nonce(700);
      g_acc_special_force(slot);
      // A hook that left the slot as it was would make this loop run for ever, so that case is an
      // internal error.
      if (slot_pocket(slot) == p) TV_SIGNAL(EN_INTERNAL, 0, "acc", 702);
      continue;
    }
    if (kind == KIND_RECORD && is_ns_ref(p)) {
      if (!g_acc_ns_admitted || !g_acc_ns_admitted()) acc_fail(a, EN_DOMAIN);
      // Every reference to one namespace reads as the same number: the link
      // word of its reference record.
      Ref nsref = acc_data_pocket(p);
      // Described as an int32 scalar whose single element is word 3 of the reference record, 12
      // bytes in. No shape or pocket of its own is needed.
      slot_accessor(slot) = acc;
      a->type = ET_INT32;
      a->rank = 0;
      a->count = 1;
      a->data = nsref + 12;
      return;
    }
    if (kind == KIND_SELECTIVE) {
      if (!g_acc_stash_target) nonce(720);
      g_acc_stash_target(slot);
      if (slot_pocket(slot) == p) TV_SIGNAL(EN_INTERNAL, 0, "acc", 722);
      continue;
    }
    acc_fail(a, EN_DOMAIN);
  }
  Ref p = slot_pocket(slot);
  slot_accessor(slot) = acc;
  uint32_t tw = type_word(p);
  uint32_t rank = tw_rank(tw);
  a->type = static_cast<int32_t>(tw_etype(tw));
  a->rank = static_cast<int32_t>(rank);
  // The elements follow three header words and one shape word per axis: for a matrix they start at
  // p + 20.
  a->data = p + 12 + 4 * rank;
  // Starting from 1 makes a scalar, which has no axes, count one element; any axis of length 0
  // makes the count 0.
  uint32_t count = 1;
  for (uint32_t i = 0; i < rank; ++i) {
    a->shape[i] = W(p, 3 + i);
    count *= a->shape[i];
  }
  a->count = static_cast<int32_t>(count);
}

// Sets the kind to deliver and returns to the first element. It may be called again on an opened
// accessor, since it relies only on what acc_open recorded.
void acc_want(Ref acc, Ref slot, int32_t kind, int32_t errinfo) {
  AccessorRec* a = acc_rec(acc);
  a->mask = 0x80;
  a->kind = kind;
  a->cursor = a->data;
  a->errinfo = errinfo;
  uint32_t type = static_cast<uint32_t>(a->type);
  a->routine = acc_read_routine(type, static_cast<uint32_t>(kind));
  // A single element is converted now and the do-nothing routine installed, so further reads
  // repeat the same value. That lets a scalar be paired with a longer argument without a special
  // case.
  if (a->count == 1) {
    // A simple scalar is its own item, so the slot's pocket is given directly. A one-element
    // vector is not, and goes through acc_next to get a scalar.
    if (kind == ET_NESTED && type != ET_NESTED && a->rank == 0) a->value[0] = slot_pocket(slot);
    else acc_next(a);
    a->routine = ACC_ROUTINE_NONE;
  } else if (a->count == 0) {
    // An empty array delivers a fill value: blank for characters, otherwise 0. No conversion runs,
    // so an empty character array wanted as numbers gives 0 and not a DOMAIN ERROR. All the value
    // words are cleared because the wider kinds use several.
    std::memset(a->value, 0, sizeof a->value);
    switch (kind) {
      case ET_CHAR8:
      case ET_WCHAR8:
      case ET_WCHAR16:
      case ET_WCHAR32: a->value[0] = ' '; break;
      case ET_NESTED:
        // An empty nested array still stores one item, its prototype, at the start of its data.
        if (type == ET_NESTED) a->value[0] = W(a->data, 0);  // the prototype item
        else if (kElementTypes[type].flags & ETF_CHAR) a->value[0] = shared_blank();
        else a->value[0] = shared_zero();
        break;
      default: break;
    }
    a->routine = ACC_ROUTINE_NONE;
  }
}

void acc_open_info(Ref acc, Ref slot, int32_t kind, int32_t errinfo) {
  acc_open(acc, slot, errinfo);
  acc_want(acc, slot, kind, errinfo);
}

void acc_open_want(Ref acc, Ref slot, int32_t kind) { acc_open_info(acc, slot, kind, 0); }

// ---------------------------------------------------------------- positioning

namespace {

// Position relative to data, in elements.
inline void set_position(AccessorRec* a, int64_t index) {
  // Boolean index 10 is byte 1 with mask 0x80 >> 2 = 0x20. The 32-bit casts wrap, so index ¯1
  // gives the byte before data with mask 1, which lets a position pass below the start for a
  // moment.
  if (a->type == ET_BOOLEAN) {
    a->cursor = a->data + static_cast<uint32_t>(static_cast<uint64_t>(index) >> 3);
    a->mask = 0x80u >> (index & 7);
  } else {
    a->cursor = a->data + static_cast<uint32_t>(index * kElementTypes[a->type].bytes);
  }
}

inline int64_t position(const AccessorRec* a) {
  int64_t bytes = static_cast<int64_t>(a->cursor) - static_cast<int64_t>(a->data);
  // The inverse of set_position: mask 0x20 has 26 leading zeros in 32 bits, and 26 - 24 is bit 2,
  // so byte 1 gives 10 again.
  if (a->type == ET_BOOLEAN) return bytes * 8 + (__builtin_clz(a->mask) - 24);
  return bytes / kElementTypes[a->type].bytes;
}

}  // namespace

void acc_seek(Ref acc, uint32_t index, int no_run) {
  AccessorRec* a = acc_rec(acc);
  // Where acc_want installed the do-nothing routine, only the cursor moves; the value delivered
  // stays the same.
  set_position(a, index);
  if (!no_run) acc_next(a);
}

void acc_skip(Ref acc, uint32_t n, int forward, int no_run) {
  AccessorRec* a = acc_rec(acc);
  // After a read the cursor stands one past the current element, and the step allows for that.
  // With element 4 just read the cursor is at 5: one forward steps 0 and reads 5, one backward
  // steps 2 and reads 3. With no_run the cursor moves by n exactly.
  int64_t step = no_run ? n : forward ? static_cast<int64_t>(n) - 1 : static_cast<int64_t>(n) + 1;
  set_position(a, position(a) + (forward ? step : -step));
  if (!no_run) acc_next(a);
}

uint32_t acc_seek_index(Ref acc, const int32_t* indices) {
  AccessorRec* a = acc_rec(acc);
  uint32_t linear = 0;
  // Row-major order, last axis fastest: in a 2 by 3 matrix, indices 1 2 give 1 × 3 + 2 = 5. The
  // indices count from 0 and must lie within the shape; a scalar gives 0.
  for (int32_t i = 0; i < a->rank; ++i) linear = linear * a->shape[i] + static_cast<uint32_t>(indices[i]);
  acc_seek(acc, linear, 0);
  return linear;
}

}  // namespace tv
