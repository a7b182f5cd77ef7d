/*
 * Translates key codes to their names and back. Both directions share one table, g_keys:
 * keycode_text scans it by code, so the order of rows does not matter to it, while keyname_parse
 * searches it by name and has it sorted in place first. Function keys, "M" keys and plain
 * characters have no rows; their codes are computed from the number or the character itself.
 */
#include "base/keys.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tv {

namespace {

// The name is two bytes without a terminating zero, and case counts: "LC" is -11 and "Lc" is -66.
// Rows with a zero name have a code but no text.
struct KeyRow {
  char name[2];
  int32_t code;
};

// Stored order; keycodes_sort orders the rows by name (unsigned bytes) for
// the binary search of keyname_parse. ORDER InputCode
KeyRow g_keys[] = {
    {{0, 0}, 32767},   {{'W', 'I'}, -1},  {{'S', 'I'}, -2},  {{'Q', 'T'}, -3},  {{'E', 'R'}, -4},
    {{'T', 'B'}, -5},  {{'B', 'T'}, -6},  {{'E', 'P'}, -7},  {{'U', 'C'}, -8},  {{'D', 'C'}, -9},
    {{'R', 'C'}, -10}, {{'L', 'C'}, -11}, {{'U', 'S'}, -12}, {{'D', 'S'}, -13}, {{'R', 'S'}, -14},
    {{'L', 'S'}, -15}, {{'U', 'L'}, -16}, {{'D', 'L'}, -17}, {{'R', 'L'}, -18}, {{'L', 'L'}, -19},
    {{'H', 'O'}, -20}, {{'C', 'T'}, -21}, {{'C', 'P'}, -32}, {{'P', 'T'}, -22}, {{'I', 'N'}, -23},
    {{'I', 'I'}, -24}, {{'D', 'I'}, -25}, {{'D', 'P'}, -26}, {{'D', 'B'}, -27}, {{'R', 'D'}, -28},
    {{'T', 'G'}, -29}, {{'D', 'K'}, -30}, {{'O', 'P'}, -31}, {{'M', 'V'}, -33}, {{'F', 'D'}, -34},
    {{'B', 'K'}, -35}, {{'Z', 'M'}, -36}, {{'S', 'C'}, -37}, {{'R', 'P'}, -38}, {{'N', 'X'}, -39},
    {{'P', 'V'}, -40}, {{'R', 'T'}, -41}, {{'R', 'A'}, -42}, {{'E', 'D'}, -43}, {{'T', 'C'}, -44},
    {{'N', 'B'}, -45}, {{'N', 'S'}, -46}, {{'S', 'T'}, -47}, {{'E', 'N'}, -48}, {{'I', 'F'}, -49},
    {{'H', 'K'}, -50}, {{'F', 'X'}, -51}, {{'L', 'N'}, -52}, {{'M', 'C'}, -53}, {{'M', 'R'}, -54},
    {{'J', 'P'}, -55}, {{'D', '1'}, -56}, {{'D', '2'}, -57}, {{'D', '3'}, -58}, {{'D', '4'}, -59},
    {{'D', '5'}, -60}, {{'U', '1'}, -61}, {{'U', '2'}, -62}, {{'U', '3'}, -63}, {{'U', '4'}, -64},
    {{'U', '5'}, -65}, {{'L', 'c'}, -66}, {{'R', 'c'}, -67}, {{'L', 'W'}, -68}, {{'R', 'W'}, -69},
    {{'L', 'w'}, -70}, {{'R', 'w'}, -71}, {{'U', 'c'}, -72}, {{'D', 'c'}, -73}, {{'L', 'l'}, -74},
    {{'R', 'l'}, -75}, {{'U', 'l'}, -76}, {{'D', 'l'}, -77}, {{'U', 's'}, -78}, {{'D', 's'}, -79},
    {{'D', 'D'}, -80}, {{'D', 'H'}, -81}, {{'B', 'H'}, -82}, {{'B', 'P'}, -83}, {{'A', 'B'}, -84},
    {{'H', 'T'}, -85}, {{'T', 'H'}, -86}, {{'R', 'M'}, -87}, {{'C', 'B'}, -88}, {{'P', 'R'}, -89},
    {{0, 0}, -90},     {{0, 0}, -91},     {{'T', 'L'}, -92}, {{'U', 'A'}, -93}, {{'A', 'O'}, -94},
    {{'D', 'O'}, -95}, {{'G', 'L'}, -96}, {{'C', 'H'}, -97}, {{'P', 'U'}, -99}, {{'P', 'A'}, -100},
    {{'R', 'Z'}, -110}, {{'A', 'C'}, -111}, {{'S', 'A'}, -112}, {{'T', 'O'}, -101}, {{'M', 'O'}, -102},
    {{'S', '1'}, -103}, {{'S', '2'}, -104}, {{'O', 'S'}, -105}, {{'I', 'G'}, -106}, {{'S', 'R'}, -107},
    {{'I', 'S'}, -108}, {{'M', 'A'}, -109},
};
// The binary search in keyname_parse has the last index, 111, written out; a change to the number
// of rows must change both.
static_assert(std::size(g_keys) == 112, "one row per named input code");
bool g_sorted = false;

// Compares the first byte, then the second, unsigned, so digits come before capitals and capitals
// before small letters: "D1", "DB", "Dc". The sort and the search must use this same order.
bool row_less(const KeyRow& a, const KeyRow& b) {
  auto ua = static_cast<unsigned char>(a.name[0]), ub = static_cast<unsigned char>(b.name[0]);
  if (ua != ub) return ua < ub;
  return static_cast<unsigned char>(a.name[1]) < static_cast<unsigned char>(b.name[1]);
}

// Takes 0 to 999 and writes no leading zeros; 105 keeps its middle zero because the second test
// looks at the whole number.
void put_decimal(std::u32string& s, int n) {
  if (n >= 100) s += static_cast<char32_t>('0' + n / 100);
  if (n >= 10) s += static_cast<char32_t>('0' + n / 10 % 10);
  s += static_cast<char32_t>('0' + n % 10);
}

// A number at p: decimal, or hexadecimal after "0x".
int32_t parse_number(const char* p, int* used, int* reason) {
  const char* start = p;
  int base = 10;
  // Only a small "x" opens a hexadecimal number. start stays in front of the prefix, so "0x1F"
  // gives 31 with 4 characters used.
  if (p[0] == '0' && p[1] == 'x') {
    base = 16;
    p += 2;
  }
  int64_t v = 0;
  int digits = 0;
  for (;; ++p) {
    int d = *p >= '0' && *p <= '9' ? *p - '0'
            : base == 16 && *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
            : base == 16 && *p >= 'A' && *p <= 'F' ? *p - 'A' + 10
                                                   : -1;
    if (d < 0) break;
    // Tested before the next digit is added: the largest value that can result is 2097151 * 16 +
    // 15 = 33554431, which fits the 32-bit result.
    if (digits && v > 2097151) {
      *reason = 2;
      return 0;
    }
    v = v * base + d;
    ++digits;
  }
  // Also reached by "0x" with no digit after it.
  if (!digits) {
    *reason = 1;
    return 0;
  }
  *used = static_cast<int>(p - start);
  return static_cast<int32_t>(v);
}

}  // namespace

void keycodes_sort() {
  if (g_sorted) return;
  // A stable sort keeps the rows with equal, empty names in their stored order.
  std::stable_sort(std::begin(g_keys), std::end(g_keys), row_less);
  g_sorted = true;
}

std::u32string keycode_text(int32_t code) {
  std::u32string s;
  if (code <= -512) {
    // -1511 is "M999". The text reaches further than the parser, which takes no number above 255.
    if (code < -1511) return s;  // three digits at most
    s = U"M";
    put_decimal(s, -512 - code);
  } else if (code <= -256) {
    // -268 gives "F12". This branch ends at -511, "F255", since -512 and below were taken as "M"
    // above.
    s = U"F";
    put_decimal(s, -256 - code);
  } else if (code < 0) {
    for (const KeyRow& r : g_keys)
      if (r.code == code) {
        // Zero bytes are skipped, so the nameless codes -90 and -91 give the empty text.
        for (char c : r.name)
          if (c) s += static_cast<char32_t>(c);
        break;
      }
  } else if (code > 0 && code != IC_NONE) {
    s += static_cast<char32_t>(code);
  }
  return s;
}

// A result of 0 is not a failure by itself: the text "0" gives code 0 with *reason 0, so the
// caller must look at *reason. *used is to be relied on only after success.
int32_t keyname_parse(const char* text, int* used, int* reason) {
  keycodes_sort();
  *reason = 0;
  const char* p = text;
  // The minus is only passed over and counted; it does not change the code. "-M3" gives -512 - 3 =
  // -515, as "M3" does, with 3 characters used instead of 2.
  if (*p == '-') {
    ++p;
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (*p != 'M') {
      *reason = 3;
      return 0;
    }
  }
  int n = 0;
  if (*p >= '0' && *p <= '9') {
    int32_t v = parse_number(p, &n, reason);
    *used = static_cast<int>(p - text) + n;
    return v;
  }
  // The digit after the letter decides: "F1" is a number form, while "FX" and "MC" go on to the
  // table.
  if ((*p == 'M' || *p == 'F') && p[1] >= '0' && p[1] <= '9') {
    int32_t v = parse_number(p + 1, &n, reason);
    if (*reason) return 0;
    // 255 is the limit that keeps the "F" codes, -256 to -511, clear of the "M" codes, which start
    // at -512.
    if (v > 255) {
      *reason = 2;
      return 0;
    }
    *used = static_cast<int>(p - text) + 1 + n;
    return (*p == 'M' ? -512 : -256) - v;
  }
  // The second character is read only when the first is not the terminating zero, so the text is
  // never read past its end.
  KeyRow want{{p[0], p[0] ? p[1] : '\0'}, 0};
  int lo = 0, hi = 111;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    // Names are equal when neither is less than the other; each miss moves one bound past mid, so
    // the loop ends.
    if (row_less(g_keys[mid], want)) {
      lo = mid + 1;
    } else if (row_less(want, g_keys[mid])) {
      hi = mid - 1;
    } else {
      *used = static_cast<int>(p - text) + 2;
      return g_keys[mid].code;
    }
  }
  *reason = 4;
  return 0;
}

}  // namespace tv
