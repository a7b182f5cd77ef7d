// VARIANT, BSTR, SAFEARRAY, DECIMAL and CY in native memory.
#include "com/variant.h"

#include <cstdlib>
#include <cstring>

#include "platform/random.h"

namespace tv::com {

// Comparing raw bytes works because the fields fill all 16 bytes, leaving no padding that could
// differ between equal values.
bool operator==(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string guid_text(const Guid& g) {
  // The text takes 38 characters and a terminator, which fits in 40.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

namespace {
int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
}  // namespace

// The braces are taken off only as a pair around 36 characters. The digits are then read in twos
// into b in text order, and out is written only after the whole text has been read, so a failed
// parse leaves it alone.
bool guid_parse(const std::u32string& text, Guid& out) {
  std::u32string s = text;
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  uint8_t b[16];
  size_t k = 0;
  for (size_t i = 0; i < 36;) {
    if (s[i] == '-') {
      ++i;
      continue;
    }
    int h = hex_digit(s[i]), l = hex_digit(s[i + 1]);
    if (h < 0 || l < 0) return false;
    b[k++] = static_cast<uint8_t>(h << 4 | l);
    i += 2;
  }
  // The first three fields are numbers whose text starts with the highest byte, so they are put
  // together by shifts rather than copied: "12345678-9ABC-" gives data1 0x12345678 and data2
  // 0x9ABC on a machine of either byte order. The last eight bytes keep their text order.
  out.data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  out.data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  out.data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
  std::memcpy(out.data4, b + 8, 8);
  return true;
}

Guid guid_new() {
  Guid g{};
  uint8_t b[16] = {};
  platform::random_bytes(b, sizeof b);
  // Only the upper four bits are replaced, so a random 0xAB becomes 0x4B and the third group of
  // the text starts with 4.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // the standard variant
  g.data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  g.data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  g.data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
  std::memcpy(g.data4, b + 8, 8);
  return g;
}

// ---- BSTR ---------------------------------------------------------------------

Bstr sys_alloc_string_len(const char16_t* s, uint32_t n) {
  // This bound keeps the byte count, twice n, within the 32-bit prefix.
  if (n > 0x3FFFFFF0u) return nullptr;
  // The block holds a four-byte count, the text and a two-byte terminator. Callers get a pointer
  // to the text, so the string must be released with sys_free_string, which steps back to the
  // start of the block.
  auto* p = static_cast<char*>(std::malloc(4 + 2 * size_t(n) + 2));
  if (!p) return nullptr;
  uint32_t bytes = 2 * n;
  std::memcpy(p, &bytes, 4);
  auto* t = reinterpret_cast<char16_t*>(p + 4);
  if (s)
    std::memcpy(t, s, 2 * size_t(n));
  else
    std::memset(t, 0, 2 * size_t(n));
  t[n] = 0;
  return t;
}

void sys_free_string(Bstr b) {
  if (b) std::free(reinterpret_cast<char*>(b) - 4);
}

// The length comes from the stored count and not from a search for the terminator, so text with
// NULs inside keeps its full length.
uint32_t sys_string_len(Bstr b) {
  if (!b) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<char*>(b) - 4, 4);
  return bytes / 2;
}

// A null string is valid and has no units. On failure units stays 0, so a caller does not see the
// rejected length.
bool bstr_units_checked(Bstr b, uint32_t limit_units, uint32_t& units) {
  units = 0;
  if (!b) return true;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<char*>(b) - 4, 4);
  if (bytes & 1) return false;
  if (bytes / 2 > limit_units) return false;
  units = bytes / 2;
  return true;
}

// ---- SAFEARRAY -------------------------------------------------------------------

uint32_t element_size(VarType vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    case VT_VARIANT: return sizeof(Variant);
    case VT_DECIMAL: return sizeof(Decimal);
    default: return 0;
  }
}

namespace {
// Each descriptor is allocated with 16 bytes before it; its element type
// sits in the last four of them.
constexpr size_t kPrefix = 16;
constexpr uint64_t kMaxDataBytes = 1ull << 31;
}  // namespace

SafeArray* safearray_create(VarType vt, uint32_t dims, const SafeArrayBound* bounds, bool zeroed) {
  uint32_t size = element_size(vt);
  if (!size || dims == 0 || dims > 60) return nullptr;
  uint64_t count = 1;
  for (uint32_t i = 0; i < dims; ++i) {
    count *= bounds[i].elements;
    // Checking after each dimension keeps the 64-bit product from wrapping: the bytes so far are
    // at most 2^31 and the next factor is below 2^32.
    if (count * size > kMaxDataBytes) return nullptr;
  }
  size_t desc = offsetof(SafeArray, bounds) + sizeof(SafeArrayBound) * dims;
  auto* base = static_cast<char*>(std::calloc(1, kPrefix + desc));
  if (!base) return nullptr;
  auto* sa = reinterpret_cast<SafeArray*>(base + kPrefix);
  uint32_t vt32 = vt;
  // safearray_vartype reads the type back from this place, four bytes before the descriptor, when
  // FADF_HAVEVARTYPE is set.
  std::memcpy(base + kPrefix - 4, &vt32, 4);
  sa->dims = static_cast<uint16_t>(dims);
  sa->features = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) sa->features |= FADF_BSTR;
  if (vt == VT_VARIANT) sa->features |= FADF_VARIANT;
  if (vt == VT_DISPATCH) sa->features |= FADF_DISPATCH;
  if (vt == VT_UNKNOWN) sa->features |= FADF_UNKNOWN;
  sa->element_bytes = size;
  // The bounds are stored in reverse. With two dimensions the caller's first goes to slot 1, which
  // is where safearray_bound looks for d = 1 (2 - 1).
  for (uint32_t i = 0; i < dims; ++i) sa->bounds[dims - 1 - i] = bounds[i];
  // Strings, variants and interface pointers are zeroed whatever the caller asked for, because
  // clearing an element that was never filled in would otherwise follow a garbage pointer.
  bool owns = vt == VT_BSTR || vt == VT_VARIANT || vt == VT_DISPATCH || vt == VT_UNKNOWN;
  // An array without elements still gets room for one, since an allocation of zero bytes may
  // return null and would look like a failure.
  sa->data = zeroed || owns ? std::calloc(count ? count : 1, size) : std::malloc(count ? count * size : size);
  if (!sa->data) {
    std::free(base);
    return nullptr;
  }
  return sa;
}

VarType safearray_vartype(const SafeArray* sa) {
  // Without this flag the four bytes before the descriptor are not read; the type is inferred from
  // the feature bits, or is VT_EMPTY when none of them tells.
  if (!(sa->features & FADF_HAVEVARTYPE)) {
    if (sa->features & FADF_BSTR) return VT_BSTR;
    if (sa->features & FADF_VARIANT) return VT_VARIANT;
    if (sa->features & FADF_DISPATCH) return VT_DISPATCH;
    if (sa->features & FADF_UNKNOWN) return VT_UNKNOWN;
    return VT_EMPTY;
  }
  uint32_t vt32;
  std::memcpy(&vt32, reinterpret_cast<const char*>(sa) - 4, 4);
  return static_cast<VarType>(vt32);
}

const SafeArrayBound& safearray_bound(const SafeArray* sa, uint32_t d) { return sa->bounds[sa->dims - d]; }

bool safearray_lock(SafeArray* sa) {
  if (!sa) return false;
  ++sa->locks;
  return true;
}

bool safearray_unlock(SafeArray* sa) {
  // Refusing at zero keeps the unsigned count from wrapping round.
  if (!sa || sa->locks == 0) return false;
  --sa->locks;
  return true;
}

void safearray_destroy(SafeArray* sa) {
  if (!sa) return;
  uint64_t count = 1;
  for (uint32_t d = 0; d < sa->dims; ++d) count *= sa->bounds[d].elements;
  VarType vt = safearray_vartype(sa);
  if (sa->data) {
    if (vt == VT_BSTR)
      for (uint64_t i = 0; i < count; ++i) sys_free_string(static_cast<Bstr*>(sa->data)[i]);
    else if (vt == VT_VARIANT)
      for (uint64_t i = 0; i < count; ++i) variant_clear(static_cast<Variant*>(sa->data)[i]);
    std::free(sa->data);
  }
  // The allocation starts kPrefix bytes before the descriptor, so this function suits only arrays
  // made by safearray_create.
  std::free(reinterpret_cast<char*>(sa) - kPrefix);
}

void variant_clear(Variant& v) {
  // The order of the tests matters: a reference to an array carries both bits and must be left
  // alone, and an array of strings must not be taken for a single string. Arrays of variants come
  // back here through safearray_destroy.
  if (v.vt & VT_BYREF) {
    // A reference owns nothing.
  } else if (v.vt & VT_ARRAY) {
    safearray_destroy(v.parray);
  } else if (v.vt == VT_BSTR) {
    sys_free_string(v.bstrVal);
  } else if (v.vt == VT_LPSTR) {
    std::free(v.pszVal);
  } else if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal) {
    // IUnknown's Release, the third entry of its table.
    using ReleaseFn = uint32_t (*)(void*);
    (*reinterpret_cast<ReleaseFn const* const*>(v.punkVal))[2](v.punkVal);
  }
  // Zeroing leaves a VT_EMPTY value, so clearing the same variant again does nothing.
  std::memset(&v, 0, sizeof v);
}

// ---- DECIMAL and CY --------------------------------------------------------------

namespace {
Dec128 two32() { return dec_from_int64(4294967296ll); }

// Builds hi * 2^64 + lo from 32-bit pieces, highest first, multiplying by 2^32 before each
// addition. With hi = 1 and lo = 0 the steps are 1, 4294967296 and 18446744073709551616.
Dec128 dec_of_u96(uint32_t hi, uint64_t lo) {
  Dec128 k = two32();
  Dec128 x = dec_from_uint32(hi);
  x = dec_add(dec_mul(x, k), dec_from_uint32(static_cast<uint32_t>(lo >> 32)));
  x = dec_add(dec_mul(x, k), dec_from_uint32(static_cast<uint32_t>(lo)));
  return x;
}
}  // namespace

bool decimal_to_dec128(const Decimal& d, Dec128& out) {
  if (d.scale > 28) return false;
  // The 96-bit integer is divided by ten to the power of the scale: 12345 with scale 2 is 123.45.
  Dec128 x = dec_scaleb(dec_of_u96(d.hi32, d.lo64), -static_cast<int32_t>(d.scale));
  if (d.sign & 0x80) x = dec_neg(x);
  out = x;
  return true;
}

bool dec128_to_decimal(Dec128 x, Decimal& out) {
  if (!dec_is_finite(x)) return false;
  bool neg = dec_is_negative(x);
  Dec128 a = dec_abs(x);
  Dec128 limit = dec_of_u96(0xFFFFFFFFu, ~0ull);
  // The largest scale (up to 28) whose scaled value still fits 96 bits;
  // the first scale at which it is exact ends the search.
  int chosen = -1;
  Dec128 value{};
  // For 1.25 the scaled values are 1.25, 12.5 and 125; the last is a whole number, so scale 2 is
  // chosen. A value already above the limit at scale 0 leaves chosen at -1 and the conversion
  // fails.
  for (int s = 0; s <= 28; ++s) {
    Dec128 y = dec_scaleb(a, s);
    Dec128 r = dec_to_integral(y);
    if (dec_gt(r, limit)) break;
    chosen = s;
    value = r;
    if (dec_eq(r, y)) break;
  }
  if (chosen < 0) return false;
  Dec128 k = two32();
  uint32_t limb[3];
  // Splits the integer into 32-bit limbs, lowest first. Taking the remainder off before dividing
  // keeps the quotient whole: 4294967301 gives limb 5 and leaves 1.
  for (int i = 0; i < 3; ++i) {
    Dec128 r = dec_remainder(value, k);
    limb[i] = static_cast<uint32_t>(dec_to_int64(r));
    value = dec_div(dec_sub(value, r), k);
  }
  // In a DECIMAL that overlays a VARIANT this word is the type, so the caller must set vt after
  // the conversion, not before.
  out.reserved = 0;
  out.scale = static_cast<uint8_t>(chosen);
  // A value that is zero, or was rounded to zero, gets no sign.
  out.sign = neg && (limb[0] | limb[1] | limb[2]) ? 0x80 : 0;
  out.hi32 = limb[2];
  out.lo64 = uint64_t(limb[1]) << 32 | limb[0];
  return true;
}

// The integer counts ten-thousandths, so 12345 is 1.2345.
Dec128 currency_to_dec128(int64_t cy) { return dec_scaleb(dec_from_int64(cy), -4); }

bool dec128_to_currency(Dec128 x, int64_t& out) {
  if (!dec_is_finite(x)) return false;
  Dec128 y = dec_to_integral(dec_scaleb(x, 4));
  // The range is tested after rounding, on the very number that will be converted.
  if (dec_gt(y, dec_from_int64(INT64_MAX)) || dec_lt(y, dec_from_int64(INT64_MIN))) return false;
  out = dec_to_int64(y);
  return true;
}

}  // namespace tv::com
