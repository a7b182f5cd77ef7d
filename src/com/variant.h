// COM values as plain structures in the 64-bit layouts that components and
// type-library files use: VARIANT (24 bytes, a DECIMAL overlaying its first
// 16), BSTR (a byte count before NUL-terminated UTF-16 text), SAFEARRAY (the
// descriptor with its bounds, the last dimension first, and the element type
// four bytes before it), CY and GUID. Only the operations the conversions
// need are here, all in native memory the caller owns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "ws/decimal.h"

namespace tv::com {

using VarType = uint16_t;
using HResult = int32_t;
using Bstr = char16_t*;

enum : VarType {
  VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7,
  VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
  VT_DECIMAL = 14, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21,
  VT_INT = 22, VT_UINT = 23, VT_VOID = 24, VT_HRESULT = 25, VT_PTR = 26, VT_SAFEARRAY = 27,
  VT_CARRAY = 28, VT_USERDEFINED = 29, VT_LPSTR = 30, VT_LPWSTR = 31, VT_RECORD = 36,
  // The system's own pseudo-types.
  VT_COLOR = 256, VT_HANDLE = 257, VT_COORD = 258, VT_PICTURE = 259, VT_FONT = 260,
  VT_UNSUPPORTED = 261, VT_STRUCTURE = 263, VT_COCLASS = 264, VT_BYTE = 265, VT_ISTR = 266,
  VT_VECTOR = 0x1000, VT_ARRAY = 0x2000, VT_BYREF = 0x4000,
  VT_TYPEMASK = 0xFFF,
};
constexpr int16_t VARIANT_TRUE = -1;
// The element type a safe array stores for a requested one (the system's
// byte and integer-string types are carried as VT_UI1 and VT_BSTR).
constexpr VarType stored_vt(VarType vt) {
  return vt == VT_BYTE ? VarType{VT_UI1} : vt == VT_ISTR ? VarType{VT_BSTR} : vt;
}

struct Guid {
  uint32_t data1;
  uint16_t data2, data3;
  uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);
bool operator==(const Guid& a, const Guid& b);
// Whether an identifier a caller passed (maybe null) is g.
inline bool guid_is(const Guid* a, const Guid& g) { return a && *a == g; }
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper case.
std::string guid_text(const Guid& g);
// The braced (or bare) text form; false when it is not one.
bool guid_parse(const std::u32string& s, Guid& out);
// A new version-4 GUID from the system's random source.
Guid guid_new();

struct Decimal {
  uint16_t reserved;  // the VARIANT's type word when it overlays one
  uint8_t scale;      // 0 to 28
  uint8_t sign;       // 0x80 negative
  uint32_t hi32;
  uint64_t lo64;
};
static_assert(sizeof(Decimal) == 16);

struct SafeArrayBound {
  uint32_t elements;
  int32_t lbound;
};
struct SafeArray {
  uint16_t dims;
  uint16_t features;
  uint32_t element_bytes;
  uint32_t locks;
  void* data;
  SafeArrayBound bounds[1];  // dims of them, the last dimension first
};
static_assert(offsetof(SafeArray, data) == 16 && offsetof(SafeArray, bounds) == 24);
enum : uint16_t {
  FADF_HAVEVARTYPE = 0x80, FADF_BSTR = 0x100, FADF_UNKNOWN = 0x200, FADF_DISPATCH = 0x400,
  FADF_VARIANT = 0x800,
};

struct Variant {
  VarType vt;
  uint16_t reserved1, reserved2, reserved3;
  union {
    int64_t llVal;
    int32_t lVal;
    uint8_t bVal;
    int16_t iVal;
    float fltVal;
    double dblVal;
    int16_t boolVal;
    int32_t scode;
    int64_t cyVal;  // the amount times 10000
    double date;
    Bstr bstrVal;
    void* punkVal;
    SafeArray* parray;
    void* byref;
    char* pszVal;
  };
  void* record_info;  // the second word of a VT_RECORD value
};
static_assert(sizeof(Variant) == 24 && offsetof(Variant, llVal) == 8);
inline Decimal& decimal_of(Variant& v) { return *reinterpret_cast<Decimal*>(&v); }
inline const Decimal& decimal_of(const Variant& v) { return *reinterpret_cast<const Decimal*>(&v); }

// BSTRs.
Bstr sys_alloc_string_len(const char16_t* s, uint32_t n);  // null when memory runs out
void sys_free_string(Bstr b);
uint32_t sys_string_len(Bstr b);  // in 16-bit units; 0 for null
// The byte count a BSTR carries, checked: false when it is odd or names
// more than limit_units code units (a foreign string that cannot be right).
bool bstr_units_checked(Bstr b, uint32_t limit_units, uint32_t& units);

// Safe arrays. Bounds given first dimension first; the element count is
// checked against overflow (null then, as when memory runs out). The data
// is zeroed unless the caller says it writes every element at once (only
// for element types that own nothing).
SafeArray* safearray_create(VarType vt, uint32_t dims, const SafeArrayBound* bounds, bool zeroed = true);
void safearray_destroy(SafeArray* sa);  // clears the elements first
bool safearray_lock(SafeArray* sa);
bool safearray_unlock(SafeArray* sa);
VarType safearray_vartype(const SafeArray* sa);
uint32_t element_size(VarType vt);  // 0 for none
// Bound of dimension d (1 is the first).
const SafeArrayBound& safearray_bound(const SafeArray* sa, uint32_t d);

void variant_clear(Variant& v);

// DECIMAL and CY against the workspace's 128-bit decimal, in integer arithmetic.
bool decimal_to_dec128(const Decimal& d, Dec128& out);  // false: scale above 28
bool dec128_to_decimal(Dec128 x, Decimal& out);         // false: not representable
Dec128 currency_to_dec128(int64_t cy);
bool dec128_to_currency(Dec128 x, int64_t& out);  // rounded half even to 4 places

}  // namespace tv::com
