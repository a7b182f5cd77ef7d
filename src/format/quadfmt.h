// Dyadic ⎕FMT and dyadic ⍕.
//
// quadfmt_dyadic: the format string (a simple character vector) in the
// left-argument slot, the values (a simple array of rank 2 at most, or a
// nested vector of such arrays) in the right-argument slot; the character
// matrix in the result slot. Columns are laid side by side as the
// format string says (fmtspec.h, fmtfield.h).
//
// format_dyadic: X⍕Y with X one number d or pairs (width, decimals) of
// 16-bit integers, Y a numeric array; the result has Y's shape with its last
// axis the total width of the fields. A width of 0 is worked out from the
// values; negative decimals ask for E-form with that many digits.
#pragma once

namespace tv {

void quadfmt_dyadic();
void format_dyadic();

}  // namespace tv
