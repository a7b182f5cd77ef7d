// VARIANTs to APL arrays: the VARIANT's own type drives the conversion.
#include <cmath>
#include <cstring>

#include "com/convert.h"
#include "com/convert_util.h"
#include "com/vtnames.h"
#include "base/error.h"
#include "engine/ns.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::com {

namespace {

// The reference taken here belongs to the caller, as with a freshly made array; a zero Ref means
// no substitute is set, and the conversion fails with a domain error carrying the caller's line.
Ref substitute_or_domain(int item, int line) {
  Ref s = conversion_substitute(item);
  if (!s) COM_FAIL(EN_DOMAIN, line);
  pocket_ref(s);
  return s;
}

Ref decimal_scalar(Dec128 x) {
  uint32_t w[4];
  std::memcpy(w, &x, 16);
  return scalar_dec128(w[0], w[1], w[2], w[3]);
}

Ref int_vector(const int32_t* v, uint32_t n) {
  Ref p = pocket_alloc(ET_INT32, 1, n);
  std::memcpy(pocket_data_as<int32_t>(p), v, 4ull * n);
  pocket_squeeze(p);
  return p;
}

// The value part of v, or what its reference points to (null pointers refused).
const void* value_of(const Variant& v, size_t bytes) {
  // A by-value payload is taken at the address of llVal whatever its type, because the members of
  // the VARIANT's value union share one start.
  if (!(v.vt & VT_BYREF)) return &v.llVal;
  if (!v.byref) COM_FAIL(EN_DOMAIN, 100);
  (void)bytes;
  return v.byref;
}

// T alone decides how many bytes are read, so each case must name the type its tag stands for.
// Copying the bytes avoids any need for the referenced data to be aligned. With VT_BYREF and a
// pointer type, the result is the pointer stored at the referenced place.
template <class T>
T read(const Variant& v) {
  T t;
  std::memcpy(&t, value_of(v, sizeof t), sizeof t);
  return t;
}

Ref lpstr_text(const char* s) {
  if (!s || !*s) {
    Ref e = shared_empty_char();
    pocket_ref(e);
    return e;
  }
  size_t n = std::strlen(s);
  // The check comes before the narrowing cast, so the length handed to pocket_alloc is never cut
  // to 32 bits.
  if (n > 0x7FFFFFF0u) COM_FAIL(EN_LIMIT, 101);
  Ref p = pocket_alloc(ET_WCHAR8, 1, static_cast<uint32_t>(n));
  std::memcpy(pocket_data_as<char>(p), s, n);
  return p;
}

Ref lpwstr_text(const char16_t* s) {
  if (!s) {
    Ref e = shared_empty_char();
    pocket_ref(e);
    return e;
  }
  // Counting in 16-bit units stops at 0x3FFFFFF0, which keeps the byte count 2 * n below 2^31.
  size_t n = 0;
  while (s[n] && n < 0x3FFFFFF0u) ++n;
  Ref p = pocket_alloc(ET_WCHAR16, 1, static_cast<uint32_t>(n));
  std::memcpy(pocket_data_as<char>(p), s, 2 * n);
  pocket_squeeze(p);
  return p;
}

}  // namespace

// Arrays are split off first because VT_ARRAY is a flag combined with the element type and would
// match no scalar case.
Ref variant_to_array(const Variant& v) {
  bool byref = v.vt & VT_BYREF;
  if (v.vt & VT_ARRAY) {
    // By reference, the VARIANT points to a SafeArray pointer, so one more level is read than for
    // parray.
    const SafeArray* sa = byref ? read<SafeArray*>(v) : v.parray;
    return safearray_to_array(sa, v.vt & VT_TYPEMASK);
  }
  uint32_t vt = v.vt & ~static_cast<uint32_t>(VT_BYREF);
  switch (vt) {
    case VT_EMPTY: {
      // Substitute 1 is optional: without it an empty VARIANT becomes the null value, whereas the
      // types using substitute 2 fail.
      if (Ref s = conversion_substitute(1)) {
        pocket_ref(s);
        return s;
      }
      return null_value();
    }
    case VT_NULL: return null_value();
    case VT_I2: return scalar_int(read<int16_t>(v));
    case VT_I4:
    case VT_INT:
    case VT_UI4:
    case VT_UINT:
    case VT_HANDLE:
    case VT_COORD:
    case VT_USERDEFINED: return scalar_int(read<int32_t>(v));
    case VT_R4: {
      float f = read<float>(v);
      if (!std::isfinite(f)) COM_FAIL(EN_DOMAIN, 102);
      return scalar_float(f);
    }
    case VT_R8: {
      double d = read<double>(v);
      if (!std::isfinite(d)) COM_FAIL(EN_DOMAIN, 103);
      return scalar_float(d);
    }
    case VT_CY: return decimal_scalar(currency_to_dec128(read<int64_t>(v)));
    case VT_DATE: {
      int32_t parts[7];
      if (!ole_date_to_parts(read<double>(v), parts)) COM_FAIL(EN_DOMAIN, 104);
      return int_vector(parts, 7);
    }
    case VT_BSTR: return bstr_to_text(read<Bstr>(v));
    case VT_LPWSTR: return lpwstr_text(read<const char16_t*>(v));
    case VT_ISTR: return bstr_to_codes(read<Bstr>(v));
    case VT_LPSTR: return lpstr_text(read<const char*>(v));
    case VT_DISPATCH:
    case VT_COCLASS:
    case VT_UNKNOWN:
      // An object is made around an interface by the component runtime.
      if (read<void*>(v) == nullptr) return scalar_int(0);
      // The hook may be unset, and then a non-null interface is a domain error; a null one has
      // already become 0.
      if (g_object_of_interface) return g_object_of_interface(read<void*>(v), v.vt & VT_TYPEMASK);
      COM_FAIL(EN_DOMAIN, 105);
    // Any nonzero value becomes 1, so the usual true value of -1 gives 1.
    case VT_BOOL: return scalar_int(read<int16_t>(v) != 0);
    case VT_VARIANT: {
      if (!byref || !v.byref) COM_FAIL(EN_DOMAIN, 106);
      const Variant& inner = *static_cast<const Variant*>(v.byref);
      // A VARIANT referring to a VARIANT: a chain of them is one level deep.
      if (inner.vt == (VT_VARIANT | VT_BYREF)) COM_FAIL(EN_DOMAIN, 107);
      // This recursion goes one level at most: an inner reference to a VARIANT was refused above,
      // and an inner plain VT_VARIANT fails the byref test.
      return variant_to_array(inner);
    }
    case VT_DECIMAL: {
      // A by-value DECIMAL overlays the whole VARIANT, type field included, rather than sitting in
      // the value union, so value_of cannot locate it.
      const Decimal& d = byref ? *static_cast<const Decimal*>(value_of(v, 16)) : decimal_of(v);
      Dec128 x;
      if (!decimal_to_dec128(d, x)) COM_FAIL(EN_DOMAIN, 108);
      return decimal_scalar(x);
    }
    case VT_I1: return scalar_int(read<int8_t>(v));
    case VT_UI1: return scalar_int(read<uint8_t>(v));
    case VT_UI2: return scalar_int(read<int16_t>(v));
    case VT_I8: return decimal_scalar(dec_from_int64(read<int64_t>(v)));
    case VT_COLOR: {
      uint32_t c = read<uint32_t>(v);
      // Red is the lowest byte: 0x336699 gives 153 102 51, and the top byte is dropped.
      int32_t rgb[3] = {static_cast<int32_t>(c & 255), static_cast<int32_t>(c >> 8 & 255), static_cast<int32_t>(c >> 16 & 255)};
      return int_vector(rgb, 3);
    }
    case VT_PICTURE: COM_FAIL(EN_DOMAIN, 109);
    case VT_FONT: {
      Ref e = shared_empty_num();
      pocket_ref(e);
      return e;
    }
    case VT_ERROR:
    case VT_UI8:
    case VT_VOID:
    case VT_HRESULT:
    case VT_PTR:
    case VT_SAFEARRAY:
    case VT_CARRAY:
    case 64: case 65: case 66: case 67: case 68: case 69: case 70: case 71: case 72:
    case VT_UNSUPPORTED:
    case VT_STRUCTURE: return substitute_or_domain(2, 110);
    default:
      // The report must come first, since COM_FAIL does not return; the type shown has VT_BYREF
      // removed.
      vt_report("Cannot convert argument of type: ", vt);
      COM_FAIL(EN_DOMAIN, 111);
  }
}

}  // namespace tv::com
