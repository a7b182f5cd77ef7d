// Typed edit fields (see typedfield.h).
#include "gui/typedfield.h"

#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "gui/daynum.h"
#include "sysfn/yywindow.h"

namespace tv::gui {

const char32_t* const kFieldTypeWords[FIELD_TYPE_COUNT] = {
    U"", U"Numeric", U"LongNumeric", U"Date", U"LongDate", U"Currency", U"Password", U"Time", U"Char",
};

// The range test relies on the types from FT_NUMERIC to FT_CURRENCY having consecutive numbers, so
// a type inserted between them becomes typed as well. A type outside the test has each key and
// paste accepted and never converts to a value.
bool field_is_typed(int type) { return (type >= FT_NUMERIC && type <= FT_CURRENCY) || type == FT_TIME; }

namespace {

// Counted in characters. A paste that would make the text longer is refused, and a longer text has
// no value; single keystrokes are not checked against it.
constexpr size_t kMaxText = 1024;

// ---- characters

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
// The APL high minus counts as a minus beside the hyphen, so "¯5" and "-5" read as the same
// number.
bool is_minus(char32_t c) { return c == U'-' || c == U'¯'; }
bool is_sign(char32_t c) { return c == U'+' || is_minus(c); }

// Simple case mapping by fixed offsets for ASCII, Latin-1, Greek and Cyrillic, independent of the
// locale: é (0xE9) gives É (0xC9). The division sign 0xF7 and the final sigma 0x3C2 sit inside the
// ranges but have no capital at that offset, so they are left alone. Other characters match only
// themselves.
char32_t upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}
bool same_ci(char32_t a, char32_t b) { return upper(a) == upper(b); }
bool equal_ci(const std::u32string& a, const std::u32string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_ci(a[i], b[i])) return false;
  return true;
}
// Is p a prefix of w, without regard to case?
bool prefix_ci(const std::u32string& p, const std::u32string& w) {
  // An empty p is a prefix of every word, so callers must rule it out where that would be a false
  // match.
  return p.size() <= w.size() && equal_ci(p, w.substr(0, p.size()));
}

// The separators of dates and times: blank \ / - : , the active locale
// separator and ".".
bool is_sep(char32_t c, char32_t active) {
  // An active separator of 0 means there is none; without the test a zero character would count as
  // a separator.
  return c == U' ' || c == U'\\' || c == U'/' || c == U'-' || c == U':' || c == U',' || c == U'.' ||
         (active && c == active);
}

// Runs of separators in the text; a run that ends the text and begins with
// a blank does not count.
int sep_runs(const std::u32string& t, size_t end, char32_t active) {
  // Only the first end characters are counted, which gives the index of the component at a caret.
  // "12/" has one run and "12 " has none, since a trailing blank may be just padding; "12 / 5" has
  // one run because adjacent separators merge.
  int n = 0;
  for (size_t i = 0; i < end;) {
    if (!is_sep(t[i], active)) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < end && is_sep(t[j], active)) ++j;
    // The test is against the whole text and not against end, so a blank run cut off by the caret
    // still counts when text follows it.
    if (!(j == t.size() && t[i] == U' ')) ++n;
    i = j;
  }
  return n;
}

// Characters between the separator before the caret (or the start) and the
// separator at or after it (or the end).
void component(const std::u32string& t, size_t caret, char32_t active, size_t* from, size_t* to) {
  // For "12/34" with the caret at 4 the range is 3 to 5. Between two separators it is empty, with
  // from and to both at the caret.
  size_t a = caret;
  while (a > 0 && !is_sep(t[a - 1], active)) --a;
  size_t b = caret;
  while (b < t.size() && !is_sep(t[b], active)) ++b;
  *from = a;
  *to = b;
}

// A text of decimal digits as an integer (false for anything else or more
// than nine digits).
bool read_int(const std::u32string& s, long* out) {
  // Nine digits fit a 32-bit long, so the sum below cannot overflow. On failure the caller's value
  // is left as it was.
  if (s.empty() || s.size() > 9) return false;
  long v = 0;
  for (char32_t c : s) {
    if (!is_digit(c)) return false;
    v = v * 10 + (c - U'0');
  }
  *out = v;
  return true;
}

// ---- date pictures

enum DatePart : char { DP_DAY = 'd', DP_MONTH = 'm', DP_YEAR = 'y', DP_FREE = 0 };

DatePart part_of(char32_t c) {
  switch (c) {
    case U'd': case U'D': return DP_DAY;
    case U'm': case U'M': return DP_MONTH;
    case U'y': case U'Y': return DP_YEAR;
    default: return DP_FREE;
  }
}

// The kind of the component after k runs of separators of the picture.
DatePart picture_part(const std::u32string& pic, int k, char32_t active) {
  // Skips k components with the separators after them, then judges by the first letter: in
  // "M/d/yyyy", k = 1 lands on "d" and gives the day. Past the end of the picture the answer is
  // DP_FREE, which puts no limit on the component.
  size_t p = 0;
  for (int j = 0; j < k; ++j) {
    while (p < pic.size() && !is_sep(pic[p], active)) ++p;
    while (p < pic.size() && is_sep(pic[p], active)) ++p;
  }
  return p < pic.size() ? part_of(pic[p]) : DP_FREE;
}

// Three or more y in a row outside quotes mean a four-digit year; anything else, even a picture
// without a year, gives 2. date_key uses the result as the digit limit of each component, not just
// of the year.
int year_width(const std::u32string& pic) {
  bool quoted = false;
  int run = 0;
  for (char32_t c : pic) {
    if (c == U'\'') quoted = !quoted;
    if (!quoted && (c == U'y' || c == U'Y')) {
      if (++run >= 3) return 4;
    } else {
      run = 0;
    }
  }
  return 2;
}

// The day, month and year parts of a picture in order (at most three).
std::string picture_parts(const std::u32string& pic) {
  // A run of one letter gives one part whatever its length, so "M/d/yyyy" gives "mdy". date_value
  // reads the components of a text in this order, and a locale's picture is taken over only when
  // it yields three parts.
  std::string parts;
  bool quoted = false;
  for (size_t i = 0; i < pic.size() && parts.size() < 3;) {
    char32_t c = pic[i];
    if (c == U'\'') {
      quoted = !quoted;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < pic.size() && pic[j] == c) ++j;
    if (!quoted && part_of(c) != DP_FREE) parts.push_back(part_of(c));
    i = j;
  }
  return parts;
}

// The month a name begins (abbreviated names first), 0 for none.
int month_by_prefix(const std::u32string& p, const FieldLocale& l) {
  // The first match in calendar order wins: "Ma" gives March, not May. "Marc" is longer than the
  // usual abbreviation and is found in the second pass, over the full names.
  if (p.empty()) return 0;
  for (int m = 0; m < 12; ++m)
    if (prefix_ci(p, l.month_abbr[m])) return m + 1;
  for (int m = 0; m < 12; ++m)
    if (prefix_ci(p, l.month_full[m])) return m + 1;
  return 0;
}

// ---- keystroke rules

bool number_key(const FieldSpec& f, int dec, const std::u32string& t, size_t caret, char32_t c,
                const FieldLocale& l) {
  // The thousands separator may be typed anywhere in a LongNumeric field; its position is not
  // checked, and reading the number simply drops it.
  if (l.thousands && c == l.thousands) return f.type == FT_LONGNUMERIC;
  size_t dpos = t.find(l.decimal);
  if (c == l.decimal) {
    if (dec == 0 || dpos != std::u32string::npos) return false;
    // What stands after the caret would become the decimals, so it must fit: with 2 decimals a
    // point is refused in "1234" at caret 1 (3 characters follow) and accepted at caret 2. The
    // subtraction needs a caret no greater than the length, which field_key_accepted ensures.
    return t.size() - caret <= static_cast<size_t>(dec);
  }
  bool signed_text = !t.empty() && is_sign(t[0]);
  if (is_sign(c)) return caret == 0 && !signed_text;
  if (is_digit(c)) {
    // The limit holds only for digits typed after the point; the integer part may grow freely.
    if (dpos != std::u32string::npos && dpos < caret) {
      size_t digits = 0;
      for (size_t i = dpos + 1; i < t.size(); ++i) digits += is_digit(t[i]);
      if (digits >= static_cast<size_t>(dec)) return false;
    }
    // A digit at the very start would push an existing sign off the first position, where
    // number_value no longer takes it for a Numeric field.
    return caret > 0 || !signed_text;
  }
  return false;
}

bool date_key(const std::u32string& t, size_t caret, char32_t c, const FieldLocale& l) {
  char32_t a = l.date_sep;
  // The two end tests come first because they keep t[caret - 1] and t[caret] inside the text.
  if (c == U' ') return caret == 0 || caret == t.size() || is_sep(t[caret - 1], a) || is_sep(t[caret], a);
  // Two runs of separators divide three components, so a third run is refused.
  if (is_sep(c, a)) return sep_runs(t, t.size(), a) < 2;
  if (!is_digit(c) && !is_ascii_letter(c)) return false;
  if (sep_runs(t, t.size(), a) >= 3 && caret > 0 && caret < t.size() && is_sep(t[caret - 1], a) &&
      is_sep(t[caret], a))
    return false;
  size_t from, to;
  component(t, caret, a, &from, &to);
  // The rules judge the component as it would read with the key inserted, not the key alone.
  std::u32string comp = t.substr(from, to - from);
  comp.insert(caret - from, 1, c);
  // The separator runs before the caret number the component: in "12/" at caret 3 there is one
  // run, so with "M/d/yyyy" the key belongs to the day.
  DatePart part = picture_part(l.short_date, sep_runs(t, caret, a), a);
  int yw = year_width(l.short_date);
  if (is_digit(c)) {
    if (to - from >= static_cast<size_t>(yw)) return false;
    long v = 0;
    switch (part) {
      // After "3" in a day a "5" would make 35 and is refused, while a "1" makes 31 and is
      // accepted.
      case DP_DAY: return read_int(comp, &v) && v >= 1 && v <= 31;
      case DP_MONTH: return read_int(comp, &v) && v >= 1 && v <= 12;
      case DP_YEAR: return read_int(comp, &v) && v <= (yw == 4 ? 9999 : 99);
      default: return true;
    }
  }
  switch (part) {
    case DP_DAY: case DP_YEAR: return false;
    // Letters are accepted only while they still begin a month name, so "Ja" can grow to "Jan" but
    // not to "Jx".
    case DP_MONTH: return month_by_prefix(comp, l) != 0;
    default: return true;
  }
}

bool time_key(const std::u32string& t, size_t caret, char32_t c, const FieldLocale& l) {
  char32_t a = l.time_sep;
  if (c == U' ') return caret == 0 || caret == t.size() || is_sep(t[caret - 1], a) || is_sep(t[caret], a);
  if (is_sep(c, a)) return sep_runs(t, t.size(), a) < 2;
  if (is_digit(c)) {
    size_t from, to;
    component(t, caret, a, &from, &to);
    std::u32string comp = t.substr(from, to - from);
    comp.insert(caret - from, 1, c);
    long v = 0;
    if (!read_int(comp, &v)) return false;
    // The component is hour, minute or second by the number of separator runs before the caret.
    // Beyond the seconds only zeros pass.
    switch (sep_runs(t, caret, a)) {
      case 0: return v <= 23;
      case 1: case 2: return v <= 59;
      default: return v == 0;
    }
  }
  // The designator being typed.
  size_t from = caret;
  while (from > 0 && !is_sep(t[from - 1], a) && !is_digit(t[from - 1])) --from;
  while (from < caret && t[from] == U' ') ++from;
  size_t to = caret;
  while (to < t.size() && !is_sep(t[to], a) && !is_digit(t[to])) ++to;
  // The word around the caret, with the key inserted, must still begin a designator: "P" then "M"
  // builds "PM". An empty designator is skipped, as no word can complete it.
  std::u32string word = t.substr(from, to - from);
  word.insert(caret - from, 1, c);
  return (!l.am.empty() && prefix_ci(word, l.am)) || (!l.pm.empty() && prefix_ci(word, l.pm));
}

bool in_symbol(char32_t c, const FieldLocale& l) {
  for (char32_t s : l.currency)
    if (same_ci(s, c)) return true;
  return false;
}

bool currency_key(const std::u32string& t, size_t caret, char32_t c, const FieldLocale& l) {
  size_t n = t.size();
  // Answers false past the end, so the rules may ask about the character at the caret when the
  // caret is at the end of the text.
  auto digit_at = [&](size_t i) { return i < n && is_digit(t[i]); };
  size_t first_digit = std::u32string::npos;
  for (size_t i = 0; i < n; ++i)
    if (is_digit(t[i])) {
      first_digit = i;
      break;
    }
  size_t dpos = t.find(l.decimal);
  int digits = l.currency_digits;
  if (c == U' ') {
    // At either end, or next to the symbol (the patterns put blanks there).
    return caret == 0 || caret == n || in_symbol(t[caret - 1], l) || in_symbol(t[caret], l);
  }
  if (is_sign(c)) {
    // A sign may stand before or after the amount, as the negative patterns put it, but not
    // between two digits. The loop below allows one sign in the whole text.
    if (caret > 0 && digit_at(caret - 1) && digit_at(caret)) return false;
    if (caret > 0 && t[caret - 1] == l.decimal) return false;
    for (char32_t x : t)
      if (is_sign(x)) return false;
    return true;
  }
  if (c == U'(') return caret == 0 && t.find(U'(') == std::u32string::npos;
  if (c == U')') return caret == n && t.find(U')') == std::u32string::npos;
  if (c == l.decimal) {
    if (digits == 0 || dpos != std::u32string::npos) return false;
    // Once there are digits the point must come after the first of them, and the digits behind the
    // caret, which become decimals, may not exceed the currency's number.
    if (first_digit != std::u32string::npos && caret <= first_digit) return false;
    int after = 0;
    for (size_t i = caret; i < n; ++i) after += is_digit(t[i]);
    return after <= digits;
  }
  if (is_digit(c)) {
    // Keeps digits from being typed in front of a leading symbol: in "$12" at caret 0 a digit
    // would give "5$12", with the symbol inside the number.
    if (first_digit != std::u32string::npos && caret <= first_digit && caret < n && in_symbol(t[caret], l))
      return false;
    for (size_t i = 0; i < n; ++i)
      if (is_sign(t[i])) {
        // A sign behind the first digit is a trailing one and closes the number: in "12-" no digit
        // may follow at caret 3. Only the first sign matters, as the key rule admits no second.
        if (first_digit != std::u32string::npos && i > first_digit && caret > i) return false;
        break;
      }
    // Digits belong between the parentheses, so none may go before "(" or after ")".
    if (t.find(U'(', caret) != std::u32string::npos) return false;
    size_t close = t.find(U')');
    if (close != std::u32string::npos && close < caret) return false;
    if (caret < n && t[caret] == U')') return false;
    if (dpos != std::u32string::npos && dpos < caret) {
      int after = 0;
      for (size_t i = dpos + 1; i < n; ++i) after += is_digit(t[i]);
      if (after >= digits) return false;
    }
    return true;
  }
  // A character of the currency symbol.
  const std::u32string& sym = l.currency;
  // The symbol is typed in order. Its place is found by its first character, and only the next
  // missing character at the end of the matched part is accepted: with the symbol "kr" and the
  // text "k", an "r" passes at caret 1, and after "kr" nothing more does.
  if (sym.empty() || !in_symbol(c, l)) return false;
  size_t start = std::u32string::npos;
  for (size_t i = 0; i < n; ++i)
    if (same_ci(t[i], sym[0])) {
      start = i;
      break;
    }
  if (start != std::u32string::npos) {
    size_t m = 0;
    while (m < sym.size() && start + m < n && same_ci(t[start + m], sym[m])) ++m;
    return m < sym.size() && caret == start + m && same_ci(c, sym[m]);
  }
  if (!same_ci(c, sym[0])) return false;
  // A symbol may begin only at the outer ends of the text or just inside the parentheses, the
  // places the patterns give it.
  return caret == 0 || (caret == 1 && t[0] == U'(') || caret == n || (caret + 1 == n && t[caret] == U')');
}

// A negative count means no fixed number of decimals. Typing then allows up to 15, while
// number_text writes the shortest form.
int effective_decimals(int d) { return d < 0 ? 15 : d; }

// ---- text to value

// Symbol matching: leading blanks skipped, then the symbol compared without
// regard to case. The characters matched (blanks included); 0 when the text
// does not start with a symbol character; -1 when it starts with one but
// differs or runs on into a further symbol character. Blanks after a whole
// symbol are matched too: the patterns "$ #" write them.
int match_symbol(const std::u32string& t, size_t at, const FieldLocale& l) {
  const std::u32string& sym = l.currency;
  size_t i = at;
  while (i < t.size() && t[i] == U' ') ++i;
  if (sym.empty() || i >= t.size() || !in_symbol(t[i], l)) return 0;
  for (size_t k = 0; k < sym.size(); ++k, ++i)
    if (i >= t.size() || !same_ci(t[i], sym[k])) return -1;
  // With the symbol "kr" the text "krk" gives -1. number_value goes on only with a positive count,
  // so 0 and -1 both refuse the text there.
  if (i < t.size() && in_symbol(t[i], l)) return -1;
  while (i < t.size() && t[i] == U' ') ++i;
  return static_cast<int>(i - at);
}

// Rewrites the number in the form from_chars reads, whatever the locale: "1.234,5" with a decimal
// comma becomes "1234.5". Characters that are neither digits nor the decimal separator are
// dropped, so the caller must have checked the run. A lone point has no digit and is refused.
bool scan_number(const std::u32string& run, const FieldLocale& l, double* out) {
  std::string a;
  bool digit = false;
  for (char32_t c : run) {
    if (is_digit(c)) {
      a.push_back(static_cast<char>(c));
      digit = true;
    } else if (c == l.decimal) {
      a.push_back('.');
    }
  }
  if (!digit) return false;
  double v = 0;
  auto r = std::from_chars(a.data(), a.data() + a.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != a.data() + a.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Reads the text from left to right as one number with at most one sign, one pair of parentheses
// and one currency symbol. Without extended, only a number with an optional sign before it is
// taken. The caller's value is set only on success.
bool number_value(const FieldSpec& f, const std::u32string& t, bool extended, double* out, const FieldLocale& l) {
  // A currency amount has the locale's digits, as its keys and its text do.
  int dec = f.type == FT_CURRENCY ? l.currency_digits : effective_decimals(f.decimals);
  bool negative = false, have_sign = false, have_number = false, paren = false, have_symbol = false;
  double v = 0;
  for (size_t i = 0; i < t.size();) {
    char32_t c = t[i];
    if (is_digit(c) || c == l.decimal || (l.thousands && c == l.thousands)) {
      if (have_number) return false;
      size_t j = i;
      bool point = false;
      for (; j < t.size(); ++j) {
        char32_t d = t[j];
        if (d == l.decimal) {
          // Zero decimals refuse any point; otherwise the number of decimals typed is not checked
          // here.
          if (point || dec == 0) return false;
          point = true;
        } else if (l.thousands && d == l.thousands) {
          // Thousands separators are allowed only before the point, and the size of the groups is
          // not checked: "1,23" reads as 123.
          if (point) return false;
        } else if (!is_digit(d)) {
          break;
        }
      }
      if (!scan_number(t.substr(i, j - i), l, &v)) return false;
      have_number = true;
      i = j;
      continue;
    }
    if (is_sign(c)) {
      if (have_sign) return false;
      // In a Numeric field the sign must be the first character. The extended form also takes a
      // trailing one, so "12-" reads as -12.
      if (!extended && i != 0) return false;
      have_sign = true;
      negative = c != U'+';
      ++i;
      continue;
    }
    if (extended) {
      if (c == U'(' && !have_number && !paren) {
        // Parentheses mark a negative amount: "(5)" reads as -5. A minus inside them does not
        // negate again, since it sets the same flag: "(-5)" is -5 too.
        paren = true;
        negative = true;
        ++i;
        continue;
      }
      if (c == U')' && have_number && paren) {
        paren = false;
        ++i;
        continue;
      }
      if (!have_symbol) {
        int m = match_symbol(t, i, l);
        if (m > 0) {
          have_symbol = true;
          i += static_cast<size_t>(m);
          continue;
        }
      }
    }
    return false;
  }
  // A parenthesis left open makes the text invalid. The test of v keeps "-0" from giving a
  // negative zero.
  if (!have_number || paren) return false;
  *out = negative && v != 0 ? -v : v;
  return true;
}

// The tokens of a text split at separators.
std::u32string next_token(const std::u32string& t, size_t* pos, char32_t active) {
  while (*pos < t.size() && is_sep(t[*pos], active)) ++*pos;
  size_t a = *pos;
  while (*pos < t.size() && !is_sep(t[*pos], active)) ++*pos;
  // An empty token means the text is used up. Adjacent separators are skipped together, so "1//2"
  // gives "1" and then "2".
  return t.substr(a, *pos - a);
}

bool date_value(const std::u32string& t, double* out, const FieldLocale& l) {
  std::string parts = picture_parts(l.short_date);
  // The loop below fills day, month and year by the picture's parts, so fewer than three would
  // leave one of them unset.
  if (parts.size() < 3) return false;
  long day = 0, month = 0, year = 0;
  size_t pos = 0;
  for (char part : parts) {
    std::u32string tok = next_token(t, &pos, l.date_sep);
    if (tok.empty()) return false;
    switch (part) {
      case DP_DAY:
        if (!read_int(tok, &day)) return false;
        break;
      case DP_MONTH:
        // A month may be typed as a number or as the beginning of its name, whichever the picture
        // shows.
        if (is_digit(tok[0])) {
          if (!read_int(tok, &month)) return false;
        } else {
          month = month_by_prefix(tok, l);
        }
        if (month < 1 || month > 12) return false;
        break;
      default:
        if (!read_int(tok, &year) || year > 9999) return false;
        // A year below 100 is expanded to a full one unless it is written out with a leading zero
        // and more than two digits: "99" is expanded, "0099" stays the year 99.
        if (year < 100 && !(tok[0] == U'0' && tok.size() > 2)) year = expand_two_digit_year(static_cast<int>(year));
        break;
    }
  }
  int32_t idn = 0;
  if (!is_valid_date(year, month, day) || !date_to_idn(year, month, day, &idn)) return false;
  *out = idn;
  return true;
}

bool time_value(const std::u32string& t, double* out, const FieldLocale& l) {
  char32_t a = l.time_sep;
  size_t k = 0;
  while (k < t.size() && (is_digit(t[k]) || is_sep(t[k], a))) ++k;
  // Splits the text at the first character that is neither digit nor separator: "1:02:03 PM" gives
  // the numbers "1:02:03 " and the rest "PM". The rest must be a whole designator, not just its
  // beginning as while typing.
  std::u32string rest = t.substr(k), numbers = t.substr(0, k);
  bool pm = false;
  if (!rest.empty()) {
    if (!l.am.empty() && equal_ci(rest, l.am)) pm = false;
    else if (!l.pm.empty() && equal_ci(rest, l.pm)) pm = true;
    else return false;
  }
  long hms[3];
  size_t pos = 0;
  for (long& x : hms) {
    std::u32string tok = next_token(numbers, &pos, a);
    // Hour, minute and second are all required: a missing one gives an empty token, which read_int
    // refuses. A fourth number is refused below.
    if (!read_int(tok, &x)) return false;
  }
  if (!next_token(numbers, &pos, a).empty()) return false;
  if (hms[0] > 23 || hms[1] > 59 || hms[2] > 59) return false;
  // A designator names a 12-hour clock: 12 AM is midnight, 12 PM noon.
  if (!rest.empty()) {
    // Hours of 13 and more stay as they are beside PM, because time_text writes the designator on
    // a 24-hour clock too. The result is seconds since midnight: "1:02:03 PM" gives 13 × 3600 + 2
    // × 60 + 3 = 46923.
    if (pm && hms[0] < 12) hms[0] += 12;
    else if (!pm && hms[0] == 12) hms[0] = 0;
  }
  *out = static_cast<double>(hms[0] * 3600 + hms[1] * 60 + hms[2]);
  return true;
}

// ---- value to text

// A number with d decimals (d < 0: the shortest text that reads back the
// same), trailing zeros trimmed when asked; "-" for a negative number that
// does not round to zero.
std::string plain_number(double v, int d, bool trim) {
  // Large enough for the longest shortest-form double in fixed notation. When a large d does not
  // fit, to_chars fails and the empty result tells the callers that there is no text.
  char buf[400];
  std::to_chars_result r;
  // std::round takes halves away from zero, so 2.5 gives "3"; to_chars with no decimals would
  // round the tie to even and give "2".
  if (d == 0) v = std::round(v);
  if (d < 0) r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  else r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d);
  if (r.ec != std::errc()) return {};
  std::string s(buf, r.ptr);
  // Only a text with a point is trimmed, or "100" would lose its zeros. "1.50" becomes "1.5", and
  // "2.00" loses its point as well.
  if (trim && s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A small negative number such as -0.004 with 2 decimals comes out as "-0.00"; the sign is
  // dropped when no digit but zero is left.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

// Needs a text that is not empty, since it looks at s[0]; the callers have already turned away an
// empty one.
std::u32string localised(const std::string& s, const FieldLocale& l, bool group) {
  std::u32string o;
  size_t point = s.find('.');
  size_t int_end = point == std::string::npos ? s.size() : point;
  size_t int_start = s[0] == '-' ? 1 : 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == point) {
      o.push_back(l.decimal);
      continue;
    }
    o.push_back(static_cast<char32_t>(s[i]));
    // A separator follows a digit when the integer digits after it are a multiple of three:
    // "-1234567.5" gives "-1,234,567.5". int_start keeps the minus out of the count, or "-123456"
    // would become "-,123,456".
    if (group && l.thousands && i >= int_start && i + 1 < int_end && (int_end - i - 1) % 3 == 0)
      o.push_back(l.thousands);
  }
  return o;
}

bool number_text(const FieldSpec& f, double v, std::u32string* out, const FieldLocale& l) {
  int d = f.decimals < 0 ? -1 : f.decimals;
  // A fixed number of decimals keeps its trailing zeros, so 1.5 with 2 decimals shows as "1.50".
  std::string s = plain_number(v, d, f.decimals <= 0);
  if (s.empty()) return false;
  *out = localised(s, l, f.type == FT_LONGNUMERIC);
  return true;
}

// In a pattern "#" stands for the amount and "$" for the currency symbol; other characters are
// written as they are. The order is fixed, because neg_currency and the table in negative_pattern
// hold positions in this list.
const char* const kNegPatterns[16] = {"($#)", "-$#", "$-#", "$#-", "(#$)", "-#$", "#-$", "#$-",
                                      "-# $", "-$ #", "# $-", "$ #-", "$ -#", "#- $", "($ #)", "(# $)"};
const char* const kPosPatterns[4] = {"$#", "#$", "$ #", "# $"};

bool currency_text(double v, std::u32string* out, const FieldLocale& l) {
  std::string s = plain_number(std::fabs(v), l.currency_digits, l.currency_digits == 0);
  if (s.empty()) return false;
  // The sign is decided after rounding, so -0.001 with 2 digits takes a positive pattern. The
  // amount itself is formatted without a sign, which the pattern supplies.
  bool negative = v < 0 && s.find_first_not_of("0.") != std::string::npos;
  // The masks keep an index from the locale record inside the 16 and the 4 patterns.
  const char* pat = negative ? kNegPatterns[l.neg_currency & 15] : kPosPatterns[l.pos_currency & 3];
  std::u32string o;
  for (const char* p = pat; *p; ++p) {
    switch (*p) {
      case '#': o += localised(s, l, false); break;
      case '$': o += l.currency; break;
      default: o.push_back(static_cast<char32_t>(*p)); break;
    }
  }
  *out = o;
  return true;
}

void put_int(std::u32string* o, long v, int width) {
  // The width is a minimum: shorter numbers get leading zeros and longer ones are not cut. The
  // callers pass no negative numbers, whose zeros would land before the minus.
  std::string s = std::to_string(v);
  while (static_cast<int>(s.size()) < width) s.insert(0, 1, '0');
  for (char c : s) o->push_back(static_cast<char32_t>(c));
}

bool date_text(const FieldSpec& f, double v, std::u32string* out, const FieldLocale& l) {
  // Written as a negated range so that a NaN fails too. The upper bound lets the last day carry a
  // fraction, which the conversion to an integer drops.
  if (!(v >= IDN_MIN && v < static_cast<double>(IDN_MAX) + 1)) return false;
  CivilDate d;
  if (!idn_to_date(static_cast<int64_t>(v), &d)) return false;
  // The long picture is for display only. While a LongDate field is edited it shows the short
  // picture, the one date_key and date_value work with.
  const std::u32string& pic = f.type == FT_LONGDATE && !f.editing ? l.long_date : l.short_date;
  // The name tables begin with Monday while weekday counts from Sunday as 0, so 0 becomes 6 and 1
  // becomes 0.
  int weekday = d.weekday == 0 ? 6 : d.weekday - 1;
  std::u32string o;
  for (size_t i = 0; i < pic.size();) {
    char32_t c = pic[i];
    if (c == U'\'') {
      // Text in quotes is copied without its quotes; when the closing quote is absent, everything
      // to the end of the picture is literal.
      size_t e = pic.find(U'\'', i + 1);
      if (e == std::u32string::npos) e = pic.size();
      o += pic.substr(i + 1, e - i - 1);
      i = e + 1;
      continue;
    }
    size_t j = i;
    while (j < pic.size() && pic[j] == c) ++j;
    size_t run = j - i;
    switch (part_of(c)) {
      case DP_DAY:
        // One or two d give the day number, padded to that width; three give the short weekday
        // name and four the full one.
        if (run <= 2) put_int(&o, d.day, static_cast<int>(run));
        else if (run == 3) o += l.day_abbr[weekday];
        else if (run == 4) o += l.day_full[weekday];
        else return false;
        break;
      case DP_MONTH:
        if (run <= 2) put_int(&o, d.month, static_cast<int>(run));
        else o += run == 3 ? l.month_abbr[d.month - 1] : l.month_full[d.month - 1];
        break;
      case DP_YEAR: {
        if (run == 3 || run > 4) return false;
        long y = d.year;
        // A short year keeps its last two digits, so 2024 is written as 24.
        if (run != 4 && y > 100) y %= 100;
        put_int(&o, y, run == 4 ? 4 : static_cast<int>(run));
        break;
      }
      default:
        // Outside quotes only separators are copied; any other character that is not a date letter
        // is left out of the text.
        if (is_sep(c, l.date_sep)) o += pic.substr(i, run);
        break;
    }
    i = j;
  }
  *out = o;
  return true;
}

bool time_text(double v, std::u32string* out, const FieldLocale& l) {
  if (!(v >= 0 && v < 86400)) return false;
  long s = static_cast<long>(v);
  long h = s / 3600, m = s / 60 % 60, sec = s % 60;
  // Must be chosen before h is reduced to the 12-hour clock: 13 picks PM here and becomes 1 below.
  const std::u32string& des = h > 11 ? l.pm : l.am;
  if (!l.clock24) {
    if (h > 12) h -= 12;
    if (h == 0 && !l.am.empty()) h = 12;  // midnight reads back as 12 AM
  }
  std::u32string o;
  put_int(&o, h, l.hour_lead_zero ? 2 : 1);
  o.push_back(l.time_sep);
  put_int(&o, m, 2);
  o.push_back(l.time_sep);
  put_int(&o, sec, 2);
  // The blank is written even when the designator is empty. time_value takes it as a trailing
  // separator, so the text still reads back.
  o.push_back(U' ');
  o += des;
  *out = o;
  return true;
}

}  // namespace

bool field_key_accepted(const FieldSpec& f, const std::u32string& text, size_t caret, char32_t c,
                        const FieldLocale& l) {
  // The backspace character (8) is let through in every field, so that it can delete.
  if (c == 8 || !field_is_typed(f.type)) return true;
  // The rules index the text on both sides of the caret and rely on this limit.
  if (caret > text.size()) caret = text.size();
  if (c == U'\x2212') c = U'-';  // the typographic minus
  switch (f.type) {
    case FT_NUMERIC: case FT_LONGNUMERIC: return number_key(f, effective_decimals(f.decimals), text, caret, c, l);
    case FT_DATE: case FT_LONGDATE: return date_key(text, caret, c, l);
    case FT_TIME: return time_key(text, caret, c, l);
    default: return currency_key(text, caret, c, l);
  }
}

bool field_paste_accepted(const FieldSpec& f, const std::u32string& text, size_t caret,
                          const std::u32string& paste, bool multi_line, const FieldLocale& l) {
  // Checked before the line breaks below, so a multi-line field takes any paste.
  if (multi_line || !field_is_typed(f.type)) return true;
  if (paste.find(U'\r') != std::u32string::npos || paste.find(U'\n') != std::u32string::npos) return false;
  if (text.size() + paste.size() > kMaxText) return false;
  std::u32string t = text;
  if (caret > t.size()) caret = t.size();
  // Replays the paste as single keys on a copy of the text, each judged after those before it are
  // in place: "1.5.2" fails at its second point. One refused character refuses the whole paste.
  for (char32_t c : paste) {
    if (!field_key_accepted(f, t, caret, c, l)) return false;
    t.insert(caret++, 1, c);
  }
  return true;
}

int field_text_to_value(const FieldSpec& f, const std::u32string& text, double* out, const FieldLocale& l) {
  *out = 0;
  // An empty text is settled before the type is looked at, by valid_if_empty alone. For an empty
  // or invalid result the value stays 0.
  if (text.empty()) return f.valid_if_empty ? FIELD_EMPTY : FIELD_INVALID;
  if (text.size() > kMaxText) return FIELD_INVALID;
  bool ok = false;
  switch (f.type) {
    case FT_NUMERIC: ok = number_value(f, text, false, out, l); break;
    case FT_LONGNUMERIC: ok = number_value(f, text, true, out, l); break;
    case FT_CURRENCY: ok = number_value(f, text, true, out, l); break;
    case FT_DATE: case FT_LONGDATE: ok = date_value(text, out, l); break;
    case FT_TIME: ok = time_value(text, out, l); break;
    default: return FIELD_INVALID;
  }
  return ok ? FIELD_VALUE : FIELD_INVALID;
}

bool field_value_to_text(const FieldSpec& f, double v, std::u32string* out, const FieldLocale& l) {
  // Infinities and NaN have no text in any type. On failure the caller's text is left unchanged.
  if (!std::isfinite(v)) return false;
  switch (f.type) {
    case FT_NUMERIC: case FT_LONGNUMERIC: return number_text(f, v, out, l);
    case FT_CURRENCY: return currency_text(v, out, l);
    case FT_DATE: case FT_LONGDATE: return date_text(f, v, out, l);
    case FT_TIME: return time_text(v, out, l);
    default: return false;
  }
}

// ---- the locale record

FieldLocale field_locale_english() {
  // Monday comes first here, and date_text turns its weekday into that order. Every source of
  // names must keep it.
  static const char32_t* const days[7] = {U"Monday", U"Tuesday", U"Wednesday", U"Thursday",
                                          U"Friday", U"Saturday", U"Sunday"};
  static const char32_t* const months[12] = {U"January", U"February", U"March",     U"April",
                                             U"May",     U"June",     U"July",      U"August",
                                             U"September", U"October", U"November", U"December"};
  // The members not set here keep the defaults of FieldLocale itself.
  FieldLocale l;
  for (int i = 0; i < 7; ++i) {
    l.day_full[i] = days[i];
    l.day_abbr[i] = l.day_full[i].substr(0, 3);
  }
  for (int i = 0; i < 12; ++i) {
    l.month_full[i] = months[i];
    l.month_abbr[i] = l.month_full[i].substr(0, 3);
  }
  return l;
}

namespace {

std::u32string widen(const char* s) {
  std::u32string o;
  if (!s) return o;
  std::mbstate_t st{};
  size_t n = std::strlen(s);
  // Decodes by the thread's current locale, so field_locale_from_system must have switched to its
  // locale first. Decoding stops at the first invalid or incomplete sequence and keeps what came
  // before it.
  while (n) {
    wchar_t w = 0;
    size_t k = std::mbrtowc(&w, s, n, &st);
    if (k == 0 || k == static_cast<size_t>(-1) || k == static_cast<size_t>(-2)) break;
    o.push_back(static_cast<char32_t>(w));
    s += k;
    n -= k;
  }
  return o;
}

// A strftime date format as a picture; the first separator it uses.
std::u32string picture_of(const std::u32string& fmt, char32_t* sep) {
  std::u32string o;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char32_t c = fmt[i];
    if (c != U'%') {
      // sep must be 0 on entry, since only an unset one is filled. A blank is not recorded, though
      // it stays in the picture.
      if (*sep == 0 && is_sep(c, 0) && c != U' ') *sep = c;
      // An apostrophe would open a quoted part in a picture, so it becomes a blank.
      o.push_back(c == U'\'' ? U' ' : c);
      continue;
    }
    if (++i >= fmt.size()) break;
    char32_t k = fmt[i];
    // A modifier between "%" and its letter is skipped, so "%-d" gives the same "dd" as "%d". A
    // format of "%d.%m.%Y" becomes "dd.MM.yyyy" with "." as the separator.
    if (k == U'E' || k == U'O' || k == U'-' || k == U'0') {
      if (++i >= fmt.size()) break;
      k = fmt[i];
    }
    switch (k) {
      case U'd': o += U"dd"; break;
      case U'e': o += U"d"; break;
      case U'm': o += U"MM"; break;
      case U'y': o += U"yy"; break;
      case U'Y': case U'G': o += U"yyyy"; break;
      case U'b': case U'h': o += U"MMM"; break;
      case U'B': o += U"MMMM"; break;
      case U'a': o += U"ddd"; break;
      case U'A': o += U"dddd"; break;
      case U'D': o += U"MM/dd/yy"; if (!*sep) *sep = U'/'; break;
      case U'F': o += U"yyyy-MM-dd"; if (!*sep) *sep = U'-'; break;
      default: break;
    }
  }
  return o;
}

// Maps the locale's symbol position, spacing and sign position to an index in kNegPatterns: 1, 0,
// 1 gives 1, which is "-$#", and 0, 1, 1 gives 8, which is "-# $". Values out of range fall back
// to "-$#".
int negative_pattern(int precedes, int space, int posn) {
  static const int table[2][2][5] = {
      {{4, 5, 7, 6, 7}, {15, 8, 10, 13, 10}},   // symbol after the number
      {{0, 1, 3, 1, 2}, {14, 9, 11, 9, 12}},    // symbol before
  };
  if (precedes < 0 || precedes > 1 || posn < 0 || posn > 4) return 1;
  return table[precedes][space ? 1 : 0][posn];
}

}  // namespace

FieldLocale field_locale_from_system() {
  // Starting from the English record means that each item the system does not supply in a usable
  // form keeps a working default.
  FieldLocale l = field_locale_english();
  locale_t loc = newlocale(LC_CTYPE_MASK | LC_NUMERIC_MASK | LC_MONETARY_MASK | LC_TIME_MASK, "", nullptr);
  if (!loc) return l;
  const char* name = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), loc);
  std::string n = name ? name : "C";
  // The plain C locale keeps the English record whole. Only the name for the time category is
  // looked at.
  if (n == "C" || n == "POSIX" || n.rfind("C.", 0) == 0) {
    freelocale(loc);
    return l;
  }
  // Switches this thread alone. nl_langinfo, localeconv and widen below all read the current
  // locale, so they must stay between here and the switch back.
  locale_t old = uselocale(loc);
  auto one = [](const std::u32string& s, char32_t def) { return s.size() == 1 ? s[0] : def; };
  std::u32string th = widen(nl_langinfo(THOUSEP));
  l.thousands = th.empty() ? 0 : one(th, U',');
  l.decimal = one(widen(nl_langinfo(RADIXCHAR)), U'.');
  // With the same character for both, a typed separator could not be told from the decimal point,
  // so grouping is given up.
  if (l.thousands == l.decimal) l.thousands = 0;
  const lconv* lc = localeconv();
  std::u32string cur = widen(lc->currency_symbol);
  if (!cur.empty() && cur.size() < 16) l.currency = cur;
  // CHAR_MAX is how localeconv says that a value is not specified; the default then stays, here
  // and for the patterns below.
  if (lc->frac_digits != CHAR_MAX && lc->frac_digits <= 9) l.currency_digits = lc->frac_digits;
  if (lc->p_cs_precedes != CHAR_MAX)
    l.pos_currency = (lc->p_cs_precedes ? 0 : 1) + (lc->p_sep_by_space == 1 ? 2 : 0);
  if (lc->n_cs_precedes != CHAR_MAX && lc->n_sign_posn != CHAR_MAX)
    l.neg_currency = negative_pattern(lc->n_cs_precedes, lc->n_sep_by_space == 1, lc->n_sign_posn);
  char32_t dsep = 0;
  std::u32string pic = picture_of(widen(nl_langinfo(D_FMT)), &dsep);
  // A picture lacking day, month or year could not be read back by date_value, so the English
  // picture and its separator are kept together.
  if (picture_parts(pic).size() == 3) {
    l.short_date = pic;
    l.date_sep = dsep ? dsep : U'/';
  }
  std::u32string tf = widen(nl_langinfo(T_FMT));
  // %I, %l and %r are the 12-hour forms; a format with none of them is taken as a 24-hour clock.
  l.clock24 = tf.find(U"%I") == std::u32string::npos && tf.find(U"%l") == std::u32string::npos &&
              tf.find(U"%r") == std::u32string::npos;
  l.hour_lead_zero = tf.find(U"%H") != std::u32string::npos || tf.find(U"%I") != std::u32string::npos;
  for (char32_t c : tf)
    if (c != U'%' && is_sep(c, 0) && c != U' ') {
      l.time_sep = c;
      break;
    }
  auto trimmed = [](std::u32string s) {
    size_t a = s.find_first_not_of(U' ');
    return a == std::u32string::npos ? std::u32string() : s.substr(a);
  };
  l.am = trimmed(widen(nl_langinfo(AM_STR)));
  l.pm = trimmed(widen(nl_langinfo(PM_STR)));
  if (l.am.size() > 15) l.am.clear();
  if (l.pm.size() > 15) l.pm.clear();
  // DAY_1 is Sunday in langinfo, so it goes last to match the Monday-first tables.
  static const nl_item days[7] = {DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7, DAY_1};
  static const nl_item abdays[7] = {ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7, ABDAY_1};
  for (int i = 0; i < 7; ++i) {
    l.day_full[i] = widen(nl_langinfo(days[i]));
    l.day_abbr[i] = widen(nl_langinfo(abdays[i]));
  }
  for (int i = 0; i < 12; ++i) {
    l.month_full[i] = widen(nl_langinfo(static_cast<nl_item>(MON_1 + i)));
    l.month_abbr[i] = widen(nl_langinfo(static_cast<nl_item>(ABMON_1 + i)));
  }
  // The week's first day: a day counted from the locale's origin week
  // (19971130 a Sunday, 19971201 a Monday).
  union {
    // For this item glibc returns the number itself in the place of the pointer, so it is read
    // through the union and never followed as a string.
    unsigned int word;
    char* string;
  } origin;
  origin.string = nl_langinfo(_NL_TIME_WEEK_1STDAY);
  int first = nl_langinfo(_NL_TIME_FIRST_WEEKDAY)[0];
  // The result counts from Monday as 0. With a Sunday origin, day 1 gives (0 + 0 + 6) % 7 = 6,
  // Sunday, and day 2 gives 0, Monday; with a Monday origin, day 1 gives 0. Unexpected values
  // leave the default.
  if (first >= 1 && first <= 7 && (origin.word == 19971130 || origin.word == 19971201))
    l.first_day = ((origin.word == 19971201 ? 1 : 0) + first - 1 + 6) % 7;
  // The old locale must be back in place before the new one is freed, as a locale in use may not
  // be freed.
  uselocale(old);
  freelocale(loc);
  return l;
}

namespace {
FieldLocale& locale_slot() {
  // Built from the system on first use and kept from then on, so a later change of the environment
  // has no effect.
  static FieldLocale l = field_locale_from_system();
  return l;
}
}  // namespace

const FieldLocale& field_locale() { return locale_slot(); }
// Overwrites the one shared record in place, so references obtained earlier from field_locale see
// the new values. There is no lock around it.
void field_locale_set(const FieldLocale& l) { locale_slot() = l; }

}  // namespace tv::gui
