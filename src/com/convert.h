// APL arrays to VARIANTs and safe arrays, and back.
//
// Every failure is an APL error (signal_error): LENGTH for a wrong element
// count, RANK for a wrong rank, DOMAIN for a value or type that does not fit,
// LIMIT for a safe array that cannot be made. What a conversion allocates
// belongs to the VARIANT it fills (variant_clear_converted releases it).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "com/variant.h"
#include "ws/ws.h"

namespace tv::com {

// Where the conversions write their Status-window lines (the session by
// default; tests catch them).
extern void (*g_com_status)(const std::string& line);
// "message" followed by the type in words, as an error line.
void vt_report(const char* message, uint32_t type_word);

// The parameter's declared type beyond its VT: the enumeration of a
// VT_USERDEFINED parameter. A character vector naming one of its constants
// gives the constant's value and VT.
struct ParamType {
  std::function<bool(const std::u32string& name, Variant& value)> enum_constant;
};

// Set by the component runtime: the APL object standing for a non-null
// interface (a new reference: a namespace); and the interface of an object
// a value names (a reference added), or null when it names none.
extern Ref (*g_object_of_interface)(void* unknown, VarType vt);
extern void* (*g_interface_of_object)(Ref value);

// The array converted to the type requested in v.vt (bits 0-11 the VT,
// VT_ARRAY a safe array, VT_BYREF a reference into the staging VARIANT,
// valid until the next conversion).
void array_to_variant(Ref value, Variant& v, const ParamType* type = nullptr);
// Releases what a conversion put into v (free_text: a VT_LPSTR's text too).
void variant_clear_converted(Variant& v, bool free_text = true);
// A new reference to the APL value of v.
Ref variant_to_array(const Variant& v);

// The safe array of the array with element type vt (65535: chosen); null
// with the event number to signal in err.
SafeArray* array_to_safearray(Ref value, VarType& vt, int& err);
// The APL array of a safe array of element type vt.
Ref safearray_to_array(const SafeArray* sa, VarType vt);
// The element type the array chooses; false when none can carry it.
bool safearray_choose_vt(Ref value, VarType& vt);

// Text to BSTR and back (null BSTRs are empty texts).
Bstr array_to_bstr(Ref value);
Ref bstr_to_text(Bstr b);
Ref bstr_to_codes(Bstr b);

// OLE dates (day 2 is 1900-01-01) and the seven items of ⎕TS.
bool ole_date_to_parts(double d, int32_t parts[7]);
bool parts_to_ole_date(const int64_t parts[6], double& d);

// The pair of substitutes (I-beam 2041): item 1 what VT_EMPTY becomes,
// item 2 what a VARIANT without conversion (and a non-finite float in a safe
// array) becomes. 0 when unset; else a reference the pair keeps.
Ref conversion_substitute(int item);
void conversion_substitutes_install();

constexpr uint32_t REC_COM_SUBSTITUTES = 56;
constexpr uint32_t SP_COM_SUBSTITUTES = 2;

}  // namespace tv::com
