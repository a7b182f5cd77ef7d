// The decimal conversions of number text, done by the extended-numerics
// layer's decimal128 (both layers store the same densely packed bits).
#include "format/decconv.h"

#include <cstring>
#include <string>

#include "ws/decimal.h"

namespace tv::decconv {

namespace {
tv::Dec128 to_num(Dec128 x) { return tv::Dec128{x.lo, x.hi}; }
Dec128 from_num(tv::Dec128 x) { return Dec128{x.lo, x.hi}; }
constexpr uint64_t kSignBit = 1ull << 63;
}  // namespace

// Two failures are told apart: a character outside the allowed set gives NaN with range_error
// false, while a parsed value that is not finite sets range_error.
Dec128 dec_parse_text(const char16_t* text, bool& range_error) {
  std::string s;
  for (; *text; ++text) {
    char16_t c = *text;
    // Normalised text holds only these; anything else makes the text invalid.
    if (!((c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'E')) {
      range_error = false;
      return from_num(dec_from_string("NaN"));
    }
    // The test above lets only ASCII through, so narrowing to char loses nothing.
    s.push_back(static_cast<char>(c));
  }
  tv::Dec128 d = dec_from_string(s.c_str());
  range_error = !tv::dec_is_finite(d);
  return from_num(d);
}

void dec_to_digits(Dec128 x, int ndigits, char* digits, int& decpt, int& sign) {
  if (ndigits < 1) ndigits = 1;
  // 34 is the full precision of a decimal128; with the terminator the output stays within the 35
  // characters callers provide.
  if (ndigits > 34) ndigits = 34;
  std::string s = dec_to_string(to_num(x));
  sign = tv::dec_sign_bit(to_num(x)) ? 1 : 0;
  // Scientific string: [-]d[.ddd][E[+-]n], or [-]ddd.ddd, or 0E+n.
  std::string ds;
  // Counts the digits read before the point; -1 means no point was met, and the point then falls
  // after the last digit.
  int point = -1;
  long exp10 = 0;
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      ds.push_back(c);
    } else if (c == '.') {
      point = static_cast<int>(ds.size());
    } else if (c == 'E' || c == 'e') {
      exp10 = std::strtol(s.c_str() + i + 1, nullptr, 10);
      break;
    } else {
      break;  // infinities and NaN: no digits
    }
  }
  if (point < 0) point = static_cast<int>(ds.size());
  size_t lead = 0;
  while (lead < ds.size() && ds[lead] == '0') ++lead;
  // Also true when no digits were collected, so an infinity comes back as "0" too; callers must
  // test for it first. A zero loses its sign here.
  if (lead == ds.size()) {
    std::strcpy(digits, "0");
    decpt = 1;
    sign = 0;
    return;
  }
  ds.erase(0, lead);
  // "0.00123" gives point 1, lead 3 and dp -2, for 0.123 x 10^-2; "1.23E+5" gives 1 - 0 + 5 = 6.
  long dp = static_cast<long>(point) - static_cast<long>(lead) + exp10;
  if (static_cast<int>(ds.size()) > ndigits) {
    // Round half to even at ndigits.
    char next = ds[ndigits];
    bool rest = ds.find_first_not_of('0', ndigits + 1) != std::string::npos;
    // With two digits kept, 125 is a tie after an even digit and stays 12, while 135 becomes 14
    // and 1251 becomes 13.
    bool up = next > '5' || (next == '5' && (rest || ((ds[ndigits - 1] - '0') & 1)));
    ds.resize(ndigits);
    if (up) {
      int k = ndigits - 1;
      while (k >= 0 && ds[k] == '9') ds[k--] = '0';
      if (k >= 0) {
        ++ds[k];
      } else {
        // All kept digits were nines: 999 to two digits turns into "00", then "100", cut to "10",
        // with the point one place further right.
        ds.insert(ds.begin(), '1');
        ds.pop_back();
        ++dp;
      }
    }
  }
  while (ds.size() > 1 && ds.back() == '0') ds.pop_back();
  std::memcpy(digits, ds.data(), ds.size());
  digits[ds.size()] = 0;
  decpt = static_cast<int>(dp);
}

double dec_to_double(Dec128 x) { return tv::dec_to_double(to_num(x)); }
Dec128 dec_from_double(double x) { return from_num(tv::dec_from_double(x)); }
bool dec_is_zero(Dec128 x) { return tv::dec_is_zero(to_num(x)); }
bool dec_is_infinite(Dec128 x) {
  // Combination field 11110: infinity (11111 is NaN).
  return ((x.hi >> 58) & 0x1F) == 0x1E;
}
bool dec_sign_bit(Dec128 x) { return tv::dec_sign_bit(to_num(x)); }
bool dec_below_one(Dec128 x) {
  tv::Dec128 a = to_num(x);
  // Clearing the sign bit makes the comparison one of magnitudes, so -5 is not below one.
  a.hi &= ~kSignBit;
  return tv::dec_lt(a, tv::dec_from_int32(1));
}
Dec128 dec_largest(bool negative) {
  Dec128 d = from_num(dec_from_string("9.999999999999999999999999999999999E+6144"));
  if (negative) d.hi |= kSignBit;
  return d;
}

}  // namespace tv::decconv
