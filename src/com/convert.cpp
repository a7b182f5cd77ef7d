// Conversions between APL arrays and VARIANTs (scalars and references).
#include "com/convert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "com/convert_util.h"
#include "com/vtnames.h"
#include "base/error.h"
#include "engine/ns.h"
#include "gui/daynum.h"
#include "gui/gui.h"
#include "sysfn/values.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::com {

namespace {
void status_to_session(const std::string& line) { gui::gui_report_line(line); }

// The staging VARIANT: references made for VT_BYREF requests point into it.
Variant g_stage;
}  // namespace

// May be set to null, in which case vt_report drops its lines.
void (*g_com_status)(const std::string& line) = status_to_session;

// A depth rather than a flag, so that traps can nest: the outer one still holds after an inner one
// ends. Each thread has its own, so a trap in one does not change how another fails.
thread_local int t_conv_trap = 0;

void conv_fail(int en, int line) {
  // The exception carries the event number alone; the line number reaches only the signalled
  // error.
  if (t_conv_trap > 0) throw ConvError{en};
  TV_SIGNAL(en, 0, "com", line);
}

void vt_report(const char* message, uint32_t type_word) {
  if (g_com_status) g_com_status(std::string(message) + vt_describe(type_word));
}

// ---- reading APL values ----------------------------------------------------------

Element element_at(Ref v, uint32_t i) {
  // The caller keeps i below value_count(v), as the index is not checked here. A value that is
  // none of the handled types comes back as NONE, which the readers below refuse with DOMAIN
  // ERROR.
  Element e;
  if (!is_pocket_ref(v)) return e;
  if (is_null_value(v)) {
    e.kind = Element::NULLV;
    return e;
  }
  if (ns_of_ref(v)) {
    e.kind = Element::NSREF;
    e.ref = v;
    return e;
  }
  if (!kind_is_array(pocket_kind(v))) return e;
  Ref d = pocket_data(v);
  switch (pocket_etype(v)) {
    // Booleans are packed eight to a byte, the first in the highest bit: element 10 is in byte 1,
    // shifted right by 7 - 2 = 5.
    case ET_BOOLEAN: e.kind = Element::INT; e.i = (at<uint8_t>(d)[i >> 3] >> (7 - (i & 7))) & 1; break;
    case ET_INT8: e.kind = Element::INT; e.i = at<int8_t>(d)[i]; break;
    case ET_INT16: e.kind = Element::INT; e.i = at<int16_t>(d)[i]; break;
    case ET_INT32: e.kind = Element::INT; e.i = at<int32_t>(d)[i]; break;
    case ET_INT64: e.kind = Element::INT; e.i = at<int64_t>(d)[i]; break;
    case ET_FLOAT64: e.kind = Element::FLOAT; e.f = at<double>(d)[i]; break;
    case ET_CMPX:
      // A complex number with a zero imaginary part reads as its real part. With any other it
      // becomes OTHER, which has no numeric reading, although f is filled.
      e.kind = at<double>(d)[2 * i + 1] == 0 ? Element::FLOAT : Element::OTHER;
      e.f = at<double>(d)[2 * i];
      break;
    case ET_DECF_DPD: e.kind = Element::DEC; std::memcpy(&e.x, at<char>(d) + 16ull * i, 16); break;
    case ET_CHAR8: case ET_WCHAR8: e.kind = Element::CHAR; e.i = at<uint8_t>(d)[i]; break;
    case ET_WCHAR16: e.kind = Element::CHAR; e.i = at<uint16_t>(d)[i]; break;
    case ET_WCHAR32: e.kind = Element::CHAR; e.i = at<uint32_t>(d)[i]; break;
    case ET_NESTED: e.kind = Element::ITEM; e.ref = W(d, i); break;
    default: break;
  }
  return e;
}

uint32_t value_count(Ref v) {
  // Whatever is not an array counts as one element, itself; an empty array gives 0.
  if (!is_pocket_ref(v) || !kind_is_array(pocket_kind(v))) return 1;
  return pocket_count(v);
}

Element single_element(Ref v) {
  // Only the count is tested, so a one-element vector or matrix passes as a scalar does. One level
  // of enclosure is taken off below; anything deeper stays an ITEM, which the numeric readers
  // refuse.
  if (value_count(v) != 1) COM_FAIL(EN_LENGTH, 1);
  Element e = element_at(v, 0);
  // An enclosed simple scalar stands for the scalar.
  if (e.kind == Element::ITEM && is_pocket_ref(e.ref) && kind_is_array(pocket_kind(e.ref)) &&
      pocket_kind(e.ref) == KIND_SIMPLE && pocket_count(e.ref) == 1)
    e = element_at(e.ref, 0);
  return e;
}

int64_t integer_of(const Element& e) {
  switch (e.kind) {
    case Element::INT:
    case Element::CHAR: return e.i;
    case Element::FLOAT: {
      // The limit lies a little under 2^63 (about 9.223e18), so the cast below cannot overflow,
      // which would be undefined.
      if (!std::isfinite(e.f) || std::fabs(e.f) >= 9.2e18) COM_FAIL(EN_DOMAIN, 2);
      return static_cast<int64_t>(std::trunc(e.f));
    }
    case Element::DEC: {
      Dec128 t = dec_to_integral(e.x);
      // The bound is on the magnitude before rounding, so accepted decimals lie within 2^63 - 1 on
      // either side of zero.
      if (!dec_is_finite(t) || dec_gt(dec_abs(e.x), dec_from_int64(INT64_MAX))) COM_FAIL(EN_DOMAIN, 3);
      return dec_to_int64(e.x);
    }
    default: COM_FAIL(EN_DOMAIN, 4);
  }
}

double double_of(const Element& e) {
  switch (e.kind) {
    case Element::INT:
    case Element::CHAR: return static_cast<double>(e.i);
    // Infinities and NaN pass through unchanged; a caller that must not store them, as for VT_R4
    // and VT_R8, tests the result itself.
    case Element::FLOAT: return e.f;
    case Element::DEC: return dec_to_double(e.x);
    default: COM_FAIL(EN_DOMAIN, 5);
  }
}

Dec128 decimal_of_element(const Element& e) {
  switch (e.kind) {
    case Element::INT:
    case Element::CHAR: return dec_from_int64(e.i);
    case Element::FLOAT:
      if (!std::isfinite(e.f)) COM_FAIL(EN_DOMAIN, 6);
      return dec_from_double(e.f);
    case Element::DEC: return e.x;
    default: COM_FAIL(EN_DOMAIN, 7);
  }
}

int64_t int_in_range(const Element& e, int64_t lo, int64_t hi) {
  // The fraction goes before the bounds are tested, and both bounds are allowed: with 0 to 255, a
  // float 255.9 gives 255 and -0.5 gives 0, while 256 fails.
  int64_t k = integer_of(e);
  if (k < lo || k > hi) COM_FAIL(EN_DOMAIN, 8);
  return k;
}

// ---- text ----------------------------------------------------------------------------

Bstr array_to_bstr(Ref v) {
  if (!is_pocket_ref(v) || !kind_is_array(pocket_kind(v))) COM_FAIL(EN_DOMAIN, 10);
  // A matrix is accepted and its elements run together in storage order, with nothing put between
  // the rows.
  if (pocket_rank(v) > 2) COM_FAIL(EN_RANK, 11);
  uint32_t n = pocket_count(v);
  if (n && pocket_kind(v) != KIND_SIMPLE) COM_FAIL(EN_DOMAIN, 12);
  std::u16string t;
  t.reserve(n);
  // An empty array of whatever type skips the type tests and gives an empty string.
  uint32_t et = n ? pocket_etype(v) : ET_CHAR8;
  if (n && !is_char_etype(et)) {
    uint32_t sq = squeeze_type(v);
    // Numbers count as character codes only if the whole array squeezes to one of these three
    // integer types. Any other squeezed type, ET_BOOLEAN included, is a DOMAIN ERROR.
    if (sq != ET_INT8 && sq != ET_INT16 && sq != ET_INT32) COM_FAIL(EN_DOMAIN, 13);
    et = sq;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Element e = element_at(v, i);
    if (e.kind == Element::CHAR) {
      t.push_back(static_cast<char16_t>(e.i));  // the low 16 bits of a wide character
      continue;
    }
    int64_t k = integer_of(e);
    // The upper bound follows the squeezed type of the whole array: 127 for ET_INT8, what the type
    // itself holds for ET_INT16, and 65535 for ET_INT32. Negative codes fail for each of them.
    bool ok = et == ET_INT8 ? k >= 0 && k <= 127 : et == ET_INT16 ? k >= 0 : k >= 0 && k <= 65535;
    if (!ok || k > 65535) COM_FAIL(EN_DOMAIN, 14);
    t.push_back(static_cast<char16_t>(k));
  }
  // The string is allocated after the last check on the elements, so no failure above leaves one
  // behind. The length is passed, so zero characters inside the text are kept. The caller owns the
  // result.
  Bstr b = sys_alloc_string_len(t.data(), static_cast<uint32_t>(t.size()));
  if (!b) COM_FAIL(EN_LIMIT, 15);
  return b;
}

Ref bstr_to_text(Bstr b) {
  uint32_t n = 0;
  if (!bstr_units_checked(b, 0x3FFFFFFFu, n)) COM_FAIL(EN_DOMAIN, 16);
  if (n == 0) {
    // The shared empty vector gets a reference of its own, so the caller can release it like a
    // newly made result.
    Ref e = shared_empty_char();
    pocket_ref(e);
    return e;
  }
  Ref p = pocket_alloc(ET_WCHAR16, 1, n);
  // The units are copied as they are, two bytes each, so a surrogate pair stays two elements. The
  // squeeze afterwards may then pick a narrower type.
  std::memcpy(at<char>(pocket_data(p)), b, 2ull * n);
  pocket_squeeze(p);
  return p;
}

Ref bstr_to_codes(Bstr b) {
  uint32_t n = 0;
  if (!bstr_units_checked(b, 0x3FFFFFFFu, n)) COM_FAIL(EN_DOMAIN, 17);
  if (n == 0) {
    Ref e = shared_empty_num();
    pocket_ref(e);
    return e;
  }
  // Units run from 0 to 65535, more than a signed 16-bit element holds, so the codes are built as
  // 32-bit integers and squeezed once filled.
  Ref p = pocket_alloc(ET_INT32, 1, n);
  int32_t* d = pocket_data_as<int32_t>(p);
  for (uint32_t i = 0; i < n; ++i) d[i] = b[i];
  pocket_squeeze(p);
  return p;
}

// ---- dates -----------------------------------------------------------------------------

bool parts_to_ole_date(const int64_t p[6], double& d) {
  // These are coarse bounds that would let 31 February through, so the result of date_to_idn has
  // to be tested as well.
  if (p[1] < 1 || p[1] > 12 || p[2] < 1 || p[2] > 31) return false;
  if (p[3] < 0 || p[3] > 23 || p[4] < 0 || p[4] > 59 || p[5] < 0 || p[5] > 59) return false;
  int32_t idn = 0;
  if (!gui::date_to_idn(p[0], p[1], p[2], &idn) || idn < 1) return false;
  // OLE day numbers are one ahead of idn, and the time is the fraction of a day. 1900-01-01
  // 06:00:00 has idn 1, so d = 1 + 1 + 21600 / 86400 = 2.25.
  d = idn + 1 + static_cast<double>(p[3] * 3600 + p[4] * 60 + p[5]) / 86400.0;
  return true;
}

bool ole_date_to_parts(double d, int32_t parts[7]) {
  // The magnitude limit also keeps the cast of the day number to an integer within range.
  if (!std::isfinite(d) || std::fabs(d) > 1e8) return false;
  double n = std::trunc(d);
  // The half rounds to the nearest second, as the fraction is seldom exact in binary. For 2.25
  // this gives 21600, which the divisions below split into 6, 0 and 0.
  int64_t secs = static_cast<int64_t>((d - n) * 86400 + 0.5);
  gui::CivilDate c;
  if (!gui::idn_to_date(static_cast<int64_t>(n) - 1, &c)) return false;
  if (secs < 0) secs = 0;
  parts[0] = c.year;
  parts[1] = c.month;
  parts[2] = c.day;
  parts[3] = static_cast<int32_t>(secs / 3600);
  parts[4] = static_cast<int32_t>(secs % 3600 / 60);
  parts[5] = static_cast<int32_t>(secs % 60);
  // The time was rounded to whole seconds, so the milliseconds item has nothing to hold.
  parts[6] = 0;
  return true;
}

// ---- substitutes ---------------------------------------------------------------------

Ref conversion_substitute(int item) {
  // The slot is trusted only if it holds a record of the right code whose item count, in word 4,
  // is 2. The items follow in words 5 and 6, so item must be 1 or 2. No reference is added for the
  // caller.
  Ref r = sysptr(SP_COM_SUBSTITUTES);
  if (!is_pocket_ref(r) || pocket_kind(r) != KIND_RECORD || tw_record_code(type_word(r)) != REC_COM_SUBSTITUTES ||
      W(r, 4) != 2)
    return 0;
  Ref v = W(r, 4 + item);
  return is_pocket_ref(v) ? v : 0;
}

// ---- APL to VARIANT ---------------------------------------------------------------------

namespace {

void convert_one(Ref value, VarType vt, const ParamType* type, Variant& out);

void to_interface(Ref value, Variant& out) {
  // An object of the component runtime gives its interface; otherwise only
  // the null interface (the number 0) converts. A number is never taken as
  // a pointer.
  if (g_interface_of_object && is_pocket_ref(value) && ns_of_ref(value)) {
    // The reference that comes with the pointer passes to out. When the object gives no interface,
    // control falls to the tests below, which end in an error for a namespace.
    if (void* p = g_interface_of_object(value)) {
      out.punkVal = p;
      return;
    }
  }
  Element e = single_element(value);
  if ((e.kind == Element::INT || e.kind == Element::FLOAT) && double_of(e) == 0) {
    out.punkVal = nullptr;
    return;
  }
  // Reached only with exactly one element, since single_element has already signalled LENGTH ERROR
  // for other counts. RANK ERROR is therefore left for a one-element matrix or higher array.
  if (is_pocket_ref(value) && kind_is_array(pocket_kind(value)) && pocket_rank(value) > 1)
    COM_FAIL(EN_RANK, 20);
  COM_FAIL(EN_DOMAIN, 21);
}

void to_date(Ref value, Variant& out) {
  if (!is_pocket_ref(value) || !kind_is_array(pocket_kind(value)) || pocket_rank(value) != 1)
    COM_FAIL(EN_RANK, 22);
  // Seven items are required, as in ⎕TS, but the loop reads six: an OLE date made here has no
  // milliseconds.
  if (pocket_count(value) != 7) COM_FAIL(EN_LENGTH, 23);
  int64_t p[6];
  for (uint32_t i = 0; i < 6; ++i) {
    Element e = element_at(value, i);
    // Characters are refused here because integer_of would take them as their code points.
    if (e.kind == Element::CHAR || e.kind == Element::ITEM) COM_FAIL(EN_DOMAIN, 24);
    p[i] = integer_of(e);
  }
  double d = 0;
  if (!parts_to_ole_date(p, d)) COM_FAIL(EN_DOMAIN, 25);
  out.date = d;
}

void to_currency(Ref value, Variant& out) {
  uint32_t n = value_count(value);
  // Every element's type is tested before the count is looked at. An enclosed scalar is opened
  // only when it is the whole value; in a pair it fails.
  for (uint32_t i = 0; i < n; ++i) {
    Element e = element_at(value, i);
    if (e.kind == Element::ITEM && n == 1) e = single_element(value);
    if (e.kind != Element::INT && e.kind != Element::FLOAT && e.kind != Element::DEC) COM_FAIL(EN_DOMAIN, 26);
  }
  if (n == 1) {
    int64_t cy = 0;
    if (!dec128_to_currency(decimal_of_element(single_element(value)), cy)) COM_FAIL(EN_DOMAIN, 27);
    out.cyVal = cy;
    return;
  }
  if (n != 2) COM_FAIL(EN_DOMAIN, 28);
  Element hi = element_at(value, 0), lo = element_at(value, 1);
  // Each half of a pair must be whole. The test comes first because int_in_range would silently
  // drop a fraction.
  auto exact = [](const Element& e, int64_t lo_, int64_t hi_) {
    if (e.kind == Element::FLOAT && e.f != std::trunc(e.f)) COM_FAIL(EN_DOMAIN, 29);
    if (e.kind == Element::DEC && !dec_eq(dec_to_integral(e.x), e.x)) COM_FAIL(EN_DOMAIN, 29);
    return int_in_range(e, lo_, hi_);
  };
  int64_t h = exact(hi, INT32_MIN, INT32_MAX), l = exact(lo, 0, 4294967295ll);
  // A pair gives the raw 64-bit amount, which currency counts in ten-thousandths: a signed high
  // half and an unsigned low half. So 1 0 is 4294967296, or 429496.7296, and ¯1 4294967295 is -1,
  // or -0.0001. Unsigned arithmetic keeps the shift of a negative half well defined.
  out.cyVal = static_cast<int64_t>(static_cast<uint64_t>(h) << 32 | static_cast<uint64_t>(l));
}

void to_lpstr(Ref value, Variant& out) {
  if (!is_pocket_ref(value) || !kind_is_array(pocket_kind(value))) COM_FAIL(EN_DOMAIN, 30);
  uint32_t n = pocket_count(value);
  if (n && (pocket_kind(value) != KIND_SIMPLE || !is_char_etype(pocket_etype(value))))
    COM_FAIL(EN_DOMAIN, 31);
  std::string s;
  for (uint32_t i = 0; i < n; ++i) {
    Element e = element_at(value, i);
    // Each character becomes one byte holding its code point, so anything past 255 cannot be
    // carried.
    if (e.i > 255) COM_FAIL(EN_DOMAIN, 32);
    s.push_back(static_cast<char>(e.i));
  }
  if (pocket_rank(value) > 1) COM_FAIL(EN_RANK, 33);
  // All checks on the value come before this, so no failure has a buffer to free. The extra byte
  // is for the closing zero, which c_str supplies to the copy.
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) COM_FAIL(EN_LIMIT, 34);
  std::memcpy(p, s.c_str(), s.size() + 1);
  out.pszVal = p;
}

void to_colour(Ref value, Variant& out) {
  uint32_t n = value_count(value);
  if (n == 3) {
    int64_t c[3];
    for (uint32_t i = 0; i < 3; ++i) c[i] = int_in_range(element_at(value, i), 0, 255);
    // Three numbers are red, green and blue, with red in the lowest byte: 255 128 0 gives 255 +
    // 256 × 128 = 33023.
    out.lVal = static_cast<int32_t>(c[0] + 256 * c[1] + 65536 * c[2]);
    return;
  }
  Element e = single_element(value);
  if (e.kind == Element::CHAR) COM_FAIL(EN_DOMAIN, 35);
  // A single number is taken as the finished colour. Negative ones pass, which is how OLE system
  // colours, with their top bit set, read as signed integers.
  out.lVal = static_cast<int32_t>(int_in_range(e, INT32_MIN, INT32_MAX));
}

// Scalars count as text too, as does a nested vector whose items are all simple character scalars.
// An empty nested vector does not.
bool is_text_rank1(Ref value) {
  if (!is_pocket_ref(value) || !kind_is_array(pocket_kind(value)) || pocket_rank(value) > 1) return false;
  uint32_t n = pocket_count(value);
  if (pocket_kind(value) == KIND_SIMPLE) return is_char_etype(pocket_etype(value));
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = W(pocket_data(value), i);
    if (!is_pocket_ref(it) || !kind_is_array(pocket_kind(it)) || pocket_kind(it) != KIND_SIMPLE ||
        pocket_rank(it) != 0 || !is_char_etype(pocket_etype(it)))
      return false;
  }
  return n > 0;
}

void to_safearray_variant(Ref value, VarType elem, Variant& out) {
  int err = 0;
  VarType vt = elem;
  SafeArray* sa = array_to_safearray(value, vt, err);
  // An element type of 65535 asks for the type to be chosen, and the choice comes back in vt. If
  // no array is made and no event is given, LIMIT ERROR stands in.
  if (!sa) COM_FAIL(err ? err : EN_LIMIT, 36);
  VarType stored = stored_vt(vt);
  out.vt = static_cast<VarType>(VT_ARRAY | stored);
  out.parray = sa;
}

// The order of tests decides the type: ⎕NULL, an object, text, a simple scalar, then a safe array
// for the rest. A float scalar becomes VT_R8, a decimal VT_DECIMAL and any other VT_I4, so a whole
// number beyond 32 bits fails. A one-element numeric vector is not a scalar and becomes a safe
// array.
void to_variant_choice(Ref value, Variant& out) {
  if (is_null_value(value)) {
    out.vt = VT_NULL;
    return;
  }
  if (is_pocket_ref(value) && ns_of_ref(value)) {
    out.vt = VT_DISPATCH;
    to_interface(value, out);
    return;
  }
  if (!is_pocket_ref(value) || !kind_is_array(pocket_kind(value))) COM_FAIL(EN_DOMAIN, 37);
  if (is_text_rank1(value) || (pocket_kind(value) == KIND_SIMPLE && pocket_count(value) == 0 && pocket_rank(value) == 1 &&
                               is_char_etype(pocket_etype(value)))) {
    out.vt = VT_BSTR;
    out.bstrVal = array_to_bstr(value);
    return;
  }
  if (pocket_kind(value) == KIND_SIMPLE && pocket_rank(value) == 0) {
    uint32_t et = pocket_etype(value);
    if (et == ET_FLOAT64) {
      convert_one(value, VT_R8, nullptr, out);
      out.vt = VT_R8;
    } else if (et == ET_DECF_DPD) {
      convert_one(value, VT_DECIMAL, nullptr, out);
    } else {
      convert_one(value, VT_I4, nullptr, out);
      out.vt = VT_I4;
    }
    return;
  }
  to_safearray_variant(value, 65535, out);
}

// Fills out (already zeroed) for one VT; out.vt is set to the result's VT.
void convert_one(Ref value, VarType vt, const ParamType* type, Variant& out) {
  // Set before the switch so that simple cases need only fill the value. Cases for types that
  // stand for another, such as VT_HANDLE or VT_COLOR, replace it afterwards with the type really
  // stored.
  out.vt = vt;
  switch (vt) {
    case VT_EMPTY: return;
    case VT_NULL:
      if (is_null_value(value)) return;
      // An empty array of any type is accepted as null, besides ⎕NULL itself.
      if (is_pocket_ref(value) && kind_is_array(pocket_kind(value)) && pocket_count(value) == 0) return;
      COM_FAIL(EN_DOMAIN, 40);
    case VT_I2: out.iVal = static_cast<int16_t>(int_in_range(single_element(value), -32768, 32767)); return;
    case VT_I4:
    case VT_INT:
    case VT_COORD: out.lVal = static_cast<int32_t>(int_in_range(single_element(value), INT32_MIN, INT32_MAX)); return;
    case VT_HANDLE:
      out.lVal = static_cast<int32_t>(int_in_range(single_element(value), INT32_MIN, INT32_MAX));
      out.vt = VT_I4;
      return;
    case VT_UI4:
    case VT_UINT:
      // Negative numbers are let in and stored as their 32-bit pattern, so -1 gives 4294967295.
      out.lVal = static_cast<int32_t>(static_cast<uint32_t>(int_in_range(single_element(value), INT32_MIN, 4294967295ll)));
      return;
    case VT_R4: {
      double d = double_of(single_element(value));
      // The limit is the largest finite float; casting a larger double would be undefined.
      if (!std::isfinite(d) || std::fabs(d) > 3.4028234663852886e38) COM_FAIL(EN_DOMAIN, 41);
      out.fltVal = static_cast<float>(d);
      return;
    }
    case VT_R8: {
      double d = double_of(single_element(value));
      if (!std::isfinite(d)) COM_FAIL(EN_DOMAIN, 42);
      out.dblVal = d;
      return;
    }
    case VT_CY: to_currency(value, out); return;
    case VT_DATE: to_date(value, out); return;
    case VT_BSTR:
    case VT_LPWSTR: out.bstrVal = array_to_bstr(value); return;
    case VT_ISTR: out.bstrVal = array_to_bstr(value); out.vt = VT_BSTR; return;
    case VT_DISPATCH:
    case VT_COCLASS: out.vt = VT_DISPATCH; to_interface(value, out); return;
    case VT_UNKNOWN: to_interface(value, out); return;
    // VARIANT_TRUE is -1, not 1, so the number cannot be stored as it is.
    case VT_BOOL: out.boolVal = int_in_range(single_element(value), 0, 1) ? VARIANT_TRUE : 0; return;
    case VT_VARIANT: to_variant_choice(value, out); return;
    case VT_DECIMAL: {
      Decimal d;
      if (!dec128_to_decimal(decimal_of_element(single_element(value)), d)) COM_FAIL(EN_DOMAIN, 43);
      // A DECIMAL fills the whole VARIANT and its reserved first word lies over vt, so this
      // assignment overwrites the type and it must be set again after it.
      decimal_of(out) = d;
      out.vt = VT_DECIMAL;
      return;
    }
    case VT_I1: out.bVal = static_cast<uint8_t>(int_in_range(single_element(value), -128, 127)); return;
    case VT_UI1: out.bVal = static_cast<uint8_t>(int_in_range(single_element(value), 0, 255)); return;
    case VT_BYTE: out.bVal = static_cast<uint8_t>(int_in_range(single_element(value), 0, 255)); out.vt = VT_UI1; return;
    case VT_UI2: out.iVal = static_cast<int16_t>(int_in_range(single_element(value), 0, 65535)); return;
    case VT_I8: {
      // Goes through decimals rather than integer_of, whose bounds on floats and decimals are
      // tighter: here the whole 64-bit range is accepted, down to -9223372036854775808.
      Dec128 x = dec_to_integral(decimal_of_element(single_element(value)));
      if (dec_gt(x, dec_from_int64(INT64_MAX)) || dec_lt(x, dec_from_int64(INT64_MIN))) COM_FAIL(EN_DOMAIN, 44);
      out.llVal = dec_to_int64(x);
      return;
    }
    case VT_SAFEARRAY: to_safearray_variant(value, 65535, out); return;
    case VT_USERDEFINED: {
      if (is_simple_char(value) && pocket_rank(value) <= 1) {
        // A name needs a declared enumeration that knows it. The constant then replaces the whole
        // of out, type included. Anything but text is sent as VT_R8.
        Variant c{};
        if (!type || !type->enum_constant || !type->enum_constant(pocket_chars(value), c)) COM_FAIL(EN_DOMAIN, 45);
        out = c;
        return;
      }
      convert_one(value, VT_R8, nullptr, out);
      return;
    }
    case VT_LPSTR: to_lpstr(value, out); return;
    case VT_COLOR: to_colour(value, out); out.vt = VT_I4; return;
    case VT_STRUCTURE: return;
    case VT_PICTURE:
    case VT_FONT:
      // Picture and font objects need the component runtime.
      COM_FAIL(EN_DOMAIN, 46);
    // These types are refused without a Status line; only types the switch does not know are
    // reported, below.
    case VT_ERROR:
    case 15:
    case VT_UI8:
    case VT_VOID:
    case VT_HRESULT:
    case VT_PTR:
    case VT_CARRAY: COM_FAIL(EN_DOMAIN, 47);
    default:
      vt_report("Cannot convert argument to type: ", vt);
      COM_FAIL(EN_DOMAIN, 48);
  }
}

}  // namespace

void array_to_variant(Ref value, Variant& v, const ParamType* type) {
  // The request arrives in v.vt and must be read before v is zeroed. Zeroing releases nothing, so
  // v must not own anything on entry.
  VarType request = v.vt;
  std::memset(&v, 0, sizeof v);
  // Converted into a VARIANT of its own first: element conversions of a
  // safe array run inside this one.
  Variant staged{};
  VarType vt = request & VT_TYPEMASK;
  if (request & VT_ARRAY)
    to_safearray_variant(value, vt, staged);
  else
    convert_one(value, vt, type, staged);
  // Bits 12 to 15 of the request other than the reference bit are carried.
  uint16_t carried = request & (VT_VECTOR | 0x8000);
  if (request & VT_BYREF) {
    // The assignment does not release what the staging VARIANT held, so an earlier by-reference
    // result must be cleared before the next one is made.
    g_stage = staged;
    v.vt = static_cast<VarType>(staged.vt | VT_BYREF | carried);
    // A reference points at the value field, except for a DECIMAL, which starts at the first byte
    // of the VARIANT.
    v.byref = staged.vt == VT_DECIMAL ? static_cast<void*>(&g_stage) : static_cast<void*>(&g_stage.llVal);
  } else {
    v = staged;
    // The carried bits are not added to a DECIMAL, whose vt is left as plain VT_DECIMAL.
    if (staged.vt != VT_DECIMAL) v.vt = static_cast<VarType>(staged.vt | carried);
  }
}

// Both hooks are null until the runtime sets them; to_interface tests its hook before calling it.
Ref (*g_object_of_interface)(void*, VarType) = nullptr;
void* (*g_interface_of_object)(Ref) = nullptr;

void variant_clear_converted(Variant& v, bool free_text) {
  if (v.vt & VT_BYREF) {
    VarType base = v.vt & VT_TYPEMASK;
    // What the reference leads to is released through the pointer, since v itself owns only the
    // address. A referenced VARIANT is cleared by recursion.
    if (v.byref && (v.vt & VT_ARRAY)) safearray_destroy(*static_cast<SafeArray**>(v.byref));
    else if (v.byref && base == VT_VARIANT) variant_clear_converted(*static_cast<Variant*>(v.byref), free_text);
    else if (v.byref && base == VT_BSTR) sys_free_string(*static_cast<Bstr*>(v.byref));
    // The staging VARIANT is zeroed once its contents are freed, so that no stale pointer to them
    // stays in it.
    if (v.byref == &g_stage.llVal || v.byref == &g_stage) std::memset(&g_stage, 0, sizeof g_stage);
    std::memset(&v, 0, sizeof v);
    return;
  }
  // With free_text false the text stays allocated and only v forgets it, so whoever kept the
  // pointer must free it.
  if (v.vt == VT_LPSTR && !free_text) {
    std::memset(&v, 0, sizeof v);
    return;
  }
  variant_clear(v);
}

[[gnu::cold]] void conversion_substitutes_install() {}

}  // namespace tv::com
