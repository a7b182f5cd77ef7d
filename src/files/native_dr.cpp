// ⎕DR: the data-representation code of an array, and its bits taken as
// another element type, optionally converted to a third with a mask of the
// elements that converted exactly.
#include <cmath>
#include <cstring>

#include "base/error.h"
#include "files/native.h"
#include "ws/decimal.h"
#include "scalar/scalar.h"
#include "sysfn/dispatch.h"
#include "sysfn/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

struct CodeRow {
  int32_t code;
  uint32_t type;
};
// Codes a caller may name, each with its element type. dr_code_type searches this table only, so a
// type without a row here cannot be requested as a target.
constexpr CodeRow kCodes[] = {
    {11, ET_BOOLEAN}, {83, ET_INT8},  {163, ET_INT16},   {323, ET_INT32},    {645, ET_FLOAT64},
    {80, ET_WCHAR8},  {160, ET_WCHAR16}, {320, ET_WCHAR32}, {1289, ET_CMPX}, {1287, ET_DECF_DPD},
};
// Indexed by element type, so its order must follow the ET_ numbering. It is not the inverse of
// kCodes: 326 and 643 can be reported but have no row there, so dr_code_type refuses them.
constexpr int32_t kReported[ET_COUNT] = {82, 11, 83, 163, 323, 645, 326, 80, 160, 320, 1289, -1, 1287, 643};

uint32_t bits_of(uint32_t type) { return type == ET_BOOLEAN ? 1 : 8u * kElementTypes[type].bytes; }

Ref right_value() { return slot_pocket(sys_slot(SLOT_RIGHT)); }
Ref left_value() { return slot_pocket(sys_slot(SLOT_LEFT)); }

// Y's bits as the target type: a new array (scalars become one-element
// vectors), the last axis rescaled.
Ref reinterpret(uint32_t target, Ref y) {
  uint32_t have = pocket_etype(y);
  uint32_t rank = pocket_rank(y);
  uint32_t shape[15];
  if (rank == 0) {
    rank = 1;
    shape[0] = 1;
  } else {
    std::memcpy(shape, pocket_shape(y), 4 * rank);
  }
  // Only the last axis is rescaled, so its bits must divide evenly. Three INT32 elements hold 96
  // bits: as INT8 they become 12 elements, but as FLOAT64 they leave 32 bits over and signal
  // LENGTH ERROR.
  uint64_t bits = static_cast<uint64_t>(shape[rank - 1]) * bits_of(have);
  uint64_t last = bits / bits_of(target);
  if (bits % bits_of(target) || last > 0x7FFFFFFFull) nfile_error(EN_LENGTH, NM_BITS, 0, 300);
  uint64_t count = pocket_count(y);
  uint64_t bytes = (count * bits_of(have) + 7) / 8;
  shape[rank - 1] = static_cast<uint32_t>(last);
  Ref r = array_alloc(target, rank, shape);
  // Y is fetched again from its slot because the allocation may have moved it, leaving the earlier
  // Ref stale.
  y = right_value();
  uint8_t* d = pocket_data_as<uint8_t>(r);
  if (bytes) std::memcpy(d, pocket_data_as<uint8_t>(y), bytes);
  // 8-bit characters go through the output table of tie entry 0, so the result holds translated
  // bytes. The change is made in the new array and Y keeps its own.
  if (have == ET_CHAR8 && ntie_entry0().xlate) {
    const uint8_t* out = ntie_entry0().out;
    for (uint64_t i = 0; i < bytes; ++i) d[i] = out[d[i]];
  }
  // Arbitrary bits can form a NaN or an infinity in these types, while every bit pattern is a
  // valid integer. The new array is rooted during the check because no slot holds it yet.
  if (target == ET_FLOAT64 || target == ET_CMPX || target == ET_DECF_DPD) {
    LocalRoots roots(1);
    roots.set(0, r);
    check_finite_array(r, pocket_count(r));
    r = roots.take(0);
  }
  return r;
}

// Gives a character type the integer type of the same width, so number_at and store can handle its
// elements as numbers.
uint32_t int_like(uint32_t type) {
  switch (type) {
    case ET_WCHAR8: return ET_INT8;
    case ET_WCHAR16: return ET_INT16;
    case ET_WCHAR32: return ET_INT32;
    default: return type;
  }
}

// Range of the pair form's integer targets.
bool in_range(uint32_t c, int64_t v) {
  switch (c) {
    case ET_BOOLEAN: return v == 0 || v == 1;
    case ET_INT8: return v >= -128 && v <= 127;
    case ET_INT16: return v >= -32768 && v <= 32767;
    case ET_INT32: return v >= INT32_MIN && v <= INT32_MAX;
    default: return true;
  }
}

// Writes x as element i of type c. The integer casts don't check the range, so the caller must
// pass a value that fits.
void store(Ref r, uint32_t c, uint32_t i, double x) {
  uint8_t* d = pocket_data_as<uint8_t>(r);
  switch (c) {
    case ET_BOOLEAN:
      // Bits are packed from the high end of each byte: element 10 is in byte 1 under mask 0x20.
      if (x) d[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
      else d[i >> 3] &= static_cast<uint8_t>(~(0x80 >> (i & 7)));
      break;
    case ET_INT8: reinterpret_cast<int8_t*>(d)[i] = static_cast<int8_t>(x); break;
    case ET_INT16: { int16_t k = static_cast<int16_t>(x); std::memcpy(d + 2 * i, &k, 2); break; }
    case ET_INT32: { int32_t k = static_cast<int32_t>(x); std::memcpy(d + 4 * i, &k, 4); break; }
    case ET_FLOAT64: std::memcpy(d + 8 * i, &x, 8); break;
    case ET_CMPX: { double z[2] = {x, 0}; std::memcpy(d + 16 * i, z, 16); break; }
    case ET_DECF_DPD: {
      // Whole values below 9e15 in size fit int64 exactly, so they take the integer route to
      // decimal; the rest are converted from the double.
      Dec128 k = x == std::floor(x) && std::fabs(x) < 9e15 ? dec_from_int64(static_cast<int64_t>(x))
                                                            : dec_from_double(x);
      std::memcpy(d + 16 * i, &k, 16);
      break;
    }
  }
}

// The pair form: Y's bits as t, converted to u, and the mask of the
// elements that converted exactly.
void convert_pair(uint32_t t, uint32_t u) {
  LocalRoots roots(3);
  roots.set(0, reinterpret(t, right_value()));
  Ref a = roots.get(0);
  uint32_t ti = int_like(t), c = int_like(u);
  uint32_t rank = pocket_rank(a);
  uint32_t shape[15];
  std::memcpy(shape, pocket_shape(a), 4 * rank);
  uint32_t n = pocket_count(a);
  Ref mask = array_alloc(ET_BOOLEAN, rank, shape);
  roots.set(1, mask);
  // Every element starts as converted, and the loop below clears the bits of those that fail. The
  // spare bits of the last byte are set too.
  if (n) std::memset(pocket_data_as<uint8_t>(mask), 0xFF, (n + 7) / 8);
  Ref r;
  // Equal widths need no numeric conversion: the same bits are only relabelled as u further down,
  // and the mask stays all ones.
  if (bits_of(ti) == bits_of(c)) {
    r = roots.take(0);
    roots.set(0, r);
  } else {
    r = array_alloc(c, rank, shape);
    roots.set(2, r);
    a = roots.get(0);
    mask = roots.get(1);
    W(a, 2) = (W(a, 2) & ~0xF00u) | ti << 8;  // read character bits as integers
    bool widen = bits_of(ti) < bits_of(c);
    for (uint32_t i = 0; i < n; ++i) {
      double x = 0;
      bool ok = number_at(a, i, x);
      if (!widen) {
        // The size test comes before the cast to int64, which would be undefined for a huge
        // double. FLOAT64 40000 aimed at INT16 passes it but fails in_range, so 0 is stored and
        // its mask bit is cleared.
        ok = ok && x == std::floor(x) && std::fabs(x) <= 2147483647.0 && in_range(c, static_cast<int64_t>(x));
        // For decimals this verdict replaces the one above and is reached from the value after
        // conversion to double.
        if (ti == ET_DECF_DPD) {
          Dec128 k;
          std::memcpy(&k, pocket_data_as<uint8_t>(a) + 16 * i, 16);
          x = dec_to_double(k);
          ok = x == std::floor(x) && std::fabs(x) <= 2147483647.0 && in_range(c, static_cast<int64_t>(x));
        }
        if (!ok) {
          x = 0;
          uint8_t* m = pocket_data_as<uint8_t>(mask);
          m[i >> 3] &= static_cast<uint8_t>(~(0x80 >> (i & 7)));
        }
      }
      store(r, c, i, x);
    }
    roots.set(0, roots.take(2));
    r = roots.get(0);
  }
  // Unconverted elements of a character target are blanks.
  r = roots.get(0);
  // The element type sits in bits 8 to 11 of word 2. Setting it in place cannot affect Y, since
  // reinterpret returns a new array even when the type is unchanged.
  W(r, 2) = (W(r, 2) & ~0xF00u) | u << 8 | POCKET_FIXED;
  // Mask bits are cleared only when narrowing, so equal widths have nothing to blank out.
  if (is_char_etype(u) && !(bits_of(ti) == bits_of(c))) {
    mask = roots.get(1);
    for (uint32_t i = 0; i < n; ++i)
      if (!((pocket_data_as<uint8_t>(mask)[i >> 3] >> (7 - (i & 7))) & 1)) store(r, int_like(u), i, 32);
  }
  // Both parts stay rooted while the pair is allocated, then pass to it: item 0 is the converted
  // array, item 1 the mask.
  Ref pair = pocket_alloc(ET_NESTED, 1, 2);
  W(pocket_data(pair), 0) = roots.take(0);
  W(pocket_data(pair), 1) = roots.take(1);
  slot_set(sys_slot(SLOT_RESULT), pair);
}

}  // namespace

// With chars82 set, code 82 yields the marker DR_CHARS82, which is not an element type. ⎕DR passes
// false, so there 82 is a DOMAIN ERROR.
uint32_t dr_code_type(double code, bool chars82) {
  // A NaN fails the floor comparison and so ends in the DOMAIN ERROR as well.
  if (code == std::floor(code) && std::fabs(code) < 2147483648.0) {
    if (chars82 && code == 82) return DR_CHARS82;
    for (const CodeRow& r : kCodes)
      if (r.code == code) return r.type;
  }
  nfile_error(EN_DOMAIN, NM_CODE, 0, 310);
}

int32_t dr_report(Ref v) {
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) return 326;
  return kReported[pocket_etype(v)];
}

// Boolean bits round up to whole bytes, so 9 elements take 2 bytes.
uint64_t dr_bytes(uint32_t type, uint64_t n) {
  if (type == ET_BOOLEAN) return (n + 7) / 8;
  return n * kElementTypes[type].bytes;
}

// Not an exact inverse of dr_bytes: 2 bytes give 16 booleans, not 9. For other types a trailing
// partial element is dropped, so 10 bytes hold 2 INT32 elements.
uint64_t dr_elements(uint32_t type, uint64_t b) {
  if (type == ET_BOOLEAN) return 8 * b;
  return b / kElementTypes[type].bytes;
}

int quaddr() {
  Ref x = left_value();
  // Without a left argument the call only reports the code of Y, whatever Y is.
  if (!is_pocket_ref(x)) {
    slot_set(sys_slot(SLOT_RESULT), scalar_int(dr_report(right_value())));
    return 0;
  }
  if (!is_array_value(x) || pocket_kind(x) != KIND_SIMPLE) nfile_error(EN_DOMAIN, NM_BAD_LEFT, 0, 320);
  if (pocket_rank(x) > 1) nfile_error(EN_RANK, NM_BAD_LEFT, 0, 321);
  uint32_t n = pocket_count(x);
  double codes[3];
  // Tested ahead of the general length check so that three codes give DOMAIN ERROR rather than
  // LENGTH ERROR.
  if (n == 3) nfile_error(EN_DOMAIN, NM_THREE, 0, 322);
  if (n < 1 || n > 3) nfile_error(EN_LENGTH, NM_BAD_LEFT, 0, 323);
  for (uint32_t i = 0; i < n; ++i)
    if (!number_at(x, i, codes[i])) nfile_error(EN_DOMAIN, NM_CODE, 0, 324);
  uint32_t t = dr_code_type(codes[0], false);
  uint32_t u = n == 2 ? dr_code_type(codes[1], false) : 0;
  Ref y = right_value();
  if (!is_array_value(y) || pocket_kind(y) != KIND_SIMPLE) nfile_error(EN_DOMAIN, NM_BAD_RIGHT, 0, 325);
  if (n == 2) {
    convert_pair(t, u);
    return 0;
  }
  slot_set(sys_slot(SLOT_RESULT), reinterpret(t, y));
  return 0;
}

// 181⌶ is ⎕DR: its argument is squeezed to its narrowest type first, in
// place, as every system function's simple argument is, so both report the
// type the array is then stored in.
void dr_ibeam(bool) {
  Ref y = right_value();
  // A nested or other non-simple argument is left as it is and reports 326.
  if (is_array_value(y) && pocket_kind(y) == KIND_SIMPLE) pocket_squeeze(y);
  slot_set(sys_slot(SLOT_RESULT), scalar_int(dr_report(right_value())));
}

}  // namespace tv
