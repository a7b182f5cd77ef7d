// ⎕UCS: characters to code points and back, and the UTF-8, UTF-16 and
// UTF-32 encodings.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "sysfn/avu.h"
#include "sysfn/errfns.h"
#include "sysfn/values.h"
#include "text/utf.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Converts between characters and code points or encoding units for ⎕UCS. quaducs checks the right
// argument, takes an encoding index from the left one, and uses that index together with the right
// argument's element type to pick one of six converters. Each converter collects its output in a
// std::vector and passes it to ucs_result, which allocates the pocket and fills the result slot.
// Elements are checked during collection, so a refused argument fails before a result is stored.
[[noreturn]] void ucs_fail(int en, int line) { TV_SIGNAL(en, 0, "quaducs", line); }

constexpr uint32_t MAX_CODE_POINT = 0x10FFFF;

// Element i of a numeric right argument as a 32-bit integer.
int64_t int_at(Ref v, uint32_t i, int line) {
  double x;
  // The floor comparison also refuses NaN, and the magnitude test refuses infinities and
  // -2147483648, so the cast below is exact.
  if (!number_at(v, i, x) || x != std::floor(x) || std::fabs(x) > 2147483647.0) ucs_fail(EN_DOMAIN, line);
  return static_cast<int64_t>(x);
}

void set_result(Ref p) {
  pocket_squeeze(p);
  slot_set(sys_slot(SLOT_RESULT), p);
}

// The elements e as the result, of the given element type: a vector, or
// shaped as the right argument (which has e.size() elements).
template <class E>
void ucs_result(uint32_t type, const std::vector<E>& e, bool vector) {
  const uint32_t n = static_cast<uint32_t>(e.size());
  Ref r;
  if (vector) {
    r = pocket_alloc(type, 1, n);
  } else {
    const Ref shape_of = slot_pocket(sys_slot(SLOT_RIGHT));
    const uint32_t rank = pocket_rank(shape_of);
    uint32_t shape[15];
    // The shape is copied to the stack before array_alloc, so nothing is read through shape_of
    // after the allocation.
    for (uint32_t i = 0; i < rank; ++i) shape[i] = W(shape_of, 3 + i);
    r = array_alloc(type, rank, shape);
  }
  // An empty vector's data() may be null, so memcpy is skipped for it.
  if (n) std::memcpy(at<char>(pocket_data(r)), e.data(), sizeof(E) * n);
  set_result(r);
}

void numbers_to_chars(Ref v, bool vector) {
  AvuPush translation;
  // From here on the Ref is the one the slot holds after the AvuPush, not the caller's.
  v = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t n = pocket_count(v);
  std::vector<uint32_t> cps(n);
  for (uint32_t i = 0; i < n; ++i) {
    int64_t x = int_at(v, i, 20);
    if (x < 0 || x > MAX_CODE_POINT) ucs_fail(EN_DOMAIN, 21);
    cps[i] = static_cast<uint32_t>(x);
  }
  ucs_result(ET_WCHAR32, cps, vector);
}

void chars_to_numbers(Ref v, bool vector) {
  uint32_t n = pocket_count(v);
  std::vector<int32_t> cps(n);
  for (uint32_t i = 0; i < n; ++i) cps[i] = static_cast<int32_t>(char_at(v, i));
  ucs_result(ET_INT32, cps, vector);
}

void ucs_from_utf16(Ref v) {
  AvuPush translation;
  v = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t n = pocket_count(v);
  std::vector<uint32_t> cps;
  cps.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    int64_t u = int_at(v, i, 30);
    if (u < 0) ucs_fail(EN_DOMAIN, 31);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate needs a low one after it, within the argument.
      if (i + 1 >= n) ucs_fail(EN_DOMAIN, 32);
      int64_t lo = int_at(v, i + 1, 33);
      if (lo < 0xDC00 || lo > 0xDFFF) ucs_fail(EN_DOMAIN, 34);
      // Each surrogate carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cps.push_back(static_cast<uint32_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
      ++i;
    } else {
      cps.push_back(static_cast<uint32_t>(u));
    }
  }
  ucs_result(ET_WCHAR32, cps, true);
}

void ucs_to_utf16(Ref v) {
  uint32_t n = pocket_count(v);
  // Units reach 65535, too large for int16. Code points above 0xFFFF add two units, so the result
  // can be longer than the argument.
  std::vector<int32_t> units;
  units.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t u[2];
    int k = utf16_encode_char(char_at(v, i), u);
    for (int j = 0; j < k; ++j) units.push_back(u[j]);
  }
  ucs_result(ET_INT32, units, true);
}

void ucs_from_utf8(Ref v) {
  AvuPush translation;
  v = slot_pocket(sys_slot(SLOT_RIGHT));
  uint32_t n = pocket_count(v);
  std::vector<uint32_t> cps;
  for (uint32_t i = 0; i < n;) {
    uint8_t b[6];
    // The window is cut at the end of the argument, so a truncated sequence never reads past it.
    // For 226 130 172 65 the first window holds 4 bytes, 3 are used giving 0x20AC, and the next
    // starts at 65.
    int avail = static_cast<int>(n - i < 6 ? n - i : 6);
    for (int k = 0; k < avail; ++k) {
      int64_t x = int_at(v, i + k, 40);
      if (x < 0 || x > 255) ucs_fail(EN_DOMAIN, 41);
      b[k] = static_cast<uint8_t>(x);
    }
    uint32_t cp;
    int len = utf8_decode_char(&cp, b, static_cast<size_t>(avail));
    if (len < 0 || cp > 0x10FFFF) ucs_fail(EN_DOMAIN, 42);  // past the last code point
    cps.push_back(cp);
    i += static_cast<uint32_t>(len);
  }
  ucs_result(ET_WCHAR32, cps, true);
}

void ucs_to_utf8(Ref v) {
  uint32_t n = pocket_count(v);
  // Bytes of 128 to 255 would turn negative in a signed 8-bit element, hence int16.
  std::vector<int16_t> bytes;
  bytes.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b[6];
    int len = utf8_encode_char(char_at(v, i), b);
    if (len < 0) ucs_fail(EN_DOMAIN, 43);
    for (int k = 0; k < len; ++k) bytes.push_back(b[k]);
  }
  ucs_result(ET_INT16, bytes, true);
}

}  // namespace

// Gives 0 both without a left argument and for "UTF-32", so callers must test the slot to tell
// them apart. The name must match exactly, case included.
int ucs_encoding_of_left() {
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  if (!is_pocket_ref(l)) return 0;
  if (!is_simple_char(l)) ucs_fail(EN_DOMAIN, 10);
  static const char* const names[3] = {"UTF-32", "UTF-16", "UTF-8"};
  uint32_t n = pocket_count(l);
  if (pocket_rank(l) <= 1) {
    for (int e = 0; e < 3; ++e) {
      if (std::strlen(names[e]) != n) continue;
      bool same = true;
      for (uint32_t i = 0; i < n && same; ++i) same = char_at(l, i) == static_cast<uint8_t>(names[e][i]);
      if (same) return e;
    }
  }
  ucs_fail(EN_DOMAIN, 11);
}

int quaducs() {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) ucs_fail(EN_DOMAIN, 1);
  bool dyadic = is_pocket_ref(slot_pocket(sys_slot(SLOT_LEFT)));
  int enc = ucs_encoding_of_left();
  // Only the monadic form keeps the right argument's shape; every dyadic result is a vector.
  if (dyadic && pocket_rank(v) > 1) ucs_fail(EN_RANK, 2);
  bool chars = is_char_etype(pocket_etype(v));
  // Even cases take numbers, odd ones characters: "UTF-8" with numbers is 2 * 2 + 0 = 4.
  switch (enc * 2 + (chars ? 1 : 0)) {
    case 0: numbers_to_chars(v, dyadic); break;
    case 1: chars_to_numbers(v, dyadic); break;
    case 2: ucs_from_utf16(v); break;
    case 3: ucs_to_utf16(v); break;
    case 4: ucs_from_utf8(v); break;
    default: ucs_to_utf8(v); break;
  }
  slot_release(sys_slot(SLOT_LEFT));
  return 0;
}

}  // namespace tv
