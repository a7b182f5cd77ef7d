// Scanning one number from the front of a text.
//
// One scanner serves APL syntax and locale-dependent input: the caller gives
// the characters that act as minus sign, decimal point, exponent marker,
// ignorable character (skipped in the integer part, such as a thousands
// separator) and complex separator. It reads a real or complex number in
// double (645) or decimal (1287) precision and reports how many characters
// it used.
//
// Validity is reported through errno, not as an APL error: 0 valid, EINVAL
// no valid number at the front (the value is then 0 and `used` counts up to
// and including the offending character), ERANGE a part overflowed (its value
// saturated at the largest finite value), ENOMEM no memory for the working
// copy (a complex zero, nothing used).
#pragma once
#include <cstddef>
#include <cstdint>

#include "format/decconv.h"
#include "ws/types.h"

namespace tv {

enum NumScanListIndex : int {
  NUMSCAN_MINUS = 0,
  NUMSCAN_POINT = 1,
  NUMSCAN_EXPONENT = 2,
  NUMSCAN_IGNORABLE = 3,
  NUMSCAN_COMPLEX = 4,
  NUMSCAN_LISTS = 5,
};

struct NumScanList {
  int count;  // 0 when the list is absent
  const char32_t* chars;
};

struct NumScanLists {
  NumScanList list[NUMSCAN_LISTS];
};

// ¯ . Ee (no ignorables) Jj: the lists of APL number syntax.
const NumScanLists& apl_scan_lists();

constexpr int PRECISION_DOUBLE = 645;
constexpr int PRECISION_DECIMAL = 1287;

struct NumValue {
  uint32_t kind;  // ET_FLOAT64, ET_CMPX or ET_DECF_DPD
  union {
    double real;
    double parts[2];  // real, imaginary
    decconv::Dec128 dec;
  };
};

NumValue numeric_scan_c32(const NumScanLists* lists, const char32_t* text, size_t length, size_t& used,
                          int precision);
NumValue numeric_scan_c16(const NumScanLists* lists, const char16_t* text, size_t length, size_t& used,
                          int precision);
NumValue numeric_scan_c8(const NumScanLists* lists, const uint8_t* text, size_t length, size_t& used,
                         int precision);

// A double in APL syntax; a complex number with a non-zero imaginary part is
// EINVAL (its real part is returned).
double scan_double(const char32_t* text, size_t length);

// Scans in APL syntax, then converts to the kind wanted: double to decimal or
// complex, decimal to complex (through a double), any kind to itself; every
// other pair is NONCE ERROR.
NumValue scan_number_as(const char32_t* text, size_t length, int precision, uint32_t kind);

bool is_minus_char(const NumScanLists* lists, char32_t c);
bool is_point_char(const NumScanLists* lists, char32_t c);

}  // namespace tv
