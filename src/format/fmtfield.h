// Fields of ⎕FMT and dyadic ⍕: one phrase (pattern, qualifiers, decoration
// texts, width and decimals) formats one value into a field of w characters.
//
// Numbers reach the formatters as decimal digit strings (FmtNumber), so
// integers, doubles and decimals take one path and rounding is done on the
// digits a value shows (a double's shortest round-trip digits): 2.675 in
// F.2 is 2.68. Rounding is half away from zero. Digit positions beyond the
// precision (16 significant digits, 34 under ⎕FR 1287) are written with the
// "_" symbol.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "format/decconv.h"

namespace tv {

// Qualifier flags of a phrase.
constexpr uint32_t FMT_B = 1, FMT_C = 2, FMT_L = 4, FMT_Z = 8, FMT_K = 16, FMT_O = 32;

// Decoration texts, by qualifier letter.
enum FmtDeco : int { DECO_M = 0, DECO_N, DECO_P, DECO_Q, DECO_R, DECO_S, DECO_COUNT };

struct FmtPhrase {
  char32_t pattern = 0;  // 0 a text insertion; 'A', 'E', 'F', 'G', 'I', 'T' or 'X'
  uint32_t flags = 0;    // FMT_B ...
  uint32_t decos = 0;    // bit k: decoration text k was given
  int32_t repeat = -1;   // -1 none written
  int32_t w = -1, d = -1, k = 0;
  std::u32string text;   // the text of an insertion or the G pattern
  std::u32string deco[DECO_COUNT];
  // Limits worked out from the above (fmt_phrase_limits): the integer digits
  // a non-negative and a negative value may have (the digit selectors for G),
  // and for E the room left of the mantissa.
  int32_t digits_pos = 0, digits_neg = 0;
  int32_t eroom_pos = 0, eroom_neg = 0;
};

// The nine symbols; S replaces any of the first eight.
enum FmtSymbol : int {
  SYM_DIGIT = 0,    // "9"
  SYM_ZDIGIT = 1,   // "Z"
  SYM_OVERFLOW = 2, // "*"
  SYM_POINT = 3,    // "."
  SYM_COMMA = 4,    // ","
  SYM_LOST = 5,     // "_"
  SYM_ZERO = 6,     // "0"
  SYM_BLANK = 7,    // " "
  SYM_MINUS = 8,    // "¯"
  SYM_COUNT = 9,
};

struct FmtSymbols {
  char32_t c[SYM_COUNT] = {U'9', U'Z', U'*', U'.', U',', U'_', U'0', U' ', U'\u00AF'};
};

// A number as its decimal digits: value = 0.d1d2...dn x 10^decpt, no
// leading or trailing zeros (zero has n = 0).
struct FmtNumber {
  char d[40];
  int n = 0;
  int decpt = 0;
  bool neg = false;
  bool zero() const { return n == 0; }
};

FmtNumber fmt_number_of_double(double x);  // DOMAIN ERROR for infinities and NaN
FmtNumber fmt_number_of_int(int64_t v);
FmtNumber fmt_number_of_decimal(decconv::Dec128 x);
bool fmt_number_equal(const FmtNumber& a, const FmtNumber& b);

// The O qualifier's table: values and their texts.
struct FmtValueText {
  FmtNumber value;
  std::u32string text;
};
using FmtValueTexts = std::vector<FmtValueText>;

// Works out the phrase's limits from its width, decimals and decorations,
// and gives the numeric patterns their default negative prefix "¯". False
// when the phrase cannot format anything (E with d outside 1 .. w-2).
bool fmt_phrase_limits(FmtPhrase& p, const FmtSymbols& s, bool decimal_rules);

// Formats one number into out[0 .. w-1] by the phrase's pattern (E, F, G or
// I). precision is 16 or 34 significant digits.
void fmt_number_field(const FmtPhrase& p, const FmtSymbols& s, const FmtValueTexts& values, const FmtNumber& v,
                      int precision, char32_t* out);

// The A pattern: background with the character in the last position.
void fmt_char_field(const FmtPhrase& p, char32_t c, char32_t* out);

}  // namespace tv
