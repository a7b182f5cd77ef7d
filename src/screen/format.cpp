// The format file and the date field types.
#include "screen/format.h"

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <sstream>
#include <vector>

#include "base/error.h"
#include "base/config.h"
#include "platform/console.h"
#include "screen/filesearch.h"
#include "screen/smform.h"
#include "sysfn/yywindow.h"

namespace tv::sm {

namespace {

// Filled by load() at first use and shared by the date functions below; after an error it can be
// partly filled, so g_pending has to be looked at as well.
FormatTable g_table;
int g_pending = 0;
bool g_loaded = false;
// Only the pointer is kept, so the string has to live until the next load() has read it.
const std::string* g_test_text = nullptr;

// A text of the file: a backslash and three digits stand for one byte.
bool unescape(const std::string& s, std::u32string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The bound lets s[i + 3] be at most the string's closing zero, which is no digit, so a
    // cut-off escape is taken as plain characters. The digits are decimal: \065 gives 65, the
    // letter A.
    if (c == '\\' && i + 3 < s.size() + 1 && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
      int v = (s[i + 1] - '0') * 100 + (s[i + 2] - '0') * 10 + (s[i + 3] - '0');
      if (v > 255) return false;
      *out += static_cast<char32_t>(v);
      i += 3;
    } else {
      *out += static_cast<char32_t>(c);
    }
  }
  return true;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::string find_file() {
  char name[1024];
  config_str("APLF", "default", name, sizeof name);
  std::string n = name;
  if (n.empty()) n = "default";
  static constexpr ScreenFileKind kFormat{".TFT", "/\\", "/", "APLFMT", ";:", "aplfmt"};
  return screen_file_search(n, kFormat);
}

void load() {
  if (g_loaded) return;
  // Set before the work, so a file that fails is not searched for again at each call;
  // format_set_text() clears it to force a new load.
  g_loaded = true;
  g_table = FormatTable{};
  g_pending = 0;
  std::string text;
  if (g_test_text) {
    text = *g_test_text;
  } else {
    std::string path = find_file();
    if (path.empty() || platform::file_read_small(path.c_str(), 32768, &text) != platform::READ_OK) {
      g_pending = 70;
      return;
    }
  }
  g_pending = format_compile(text, &g_table);
}

int days_in_month(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Picture tokens.
enum Tok { T_LIT, T_YYYY, T_YY, T_MONX, T_MON, T_MM, T_MX, T_DAYX, T_DAY, T_DD, T_DX };
struct Token {
  Tok t;
  char32_t lit;
};

// Cuts a picture into date parts and literals. MM/DD/YYYY becomes T_MM, a literal slash, T_DD, a
// slash and T_YYYY; lower-case letters match no entry and stay literals.
std::vector<Token> tokens(const std::u32string& p) {
  static const struct {
    const char32_t* s;
    Tok t;
  } kTok[] = {{U"YYYY", T_YYYY}, {U"YY", T_YY},   {U"MON*", T_MONX}, {U"MON", T_MON}, {U"MM", T_MM},
              {U"M*", T_MX},     {U"DAY*", T_DAYX}, {U"DAY", T_DAY}, {U"DD", T_DD},   {U"D*", T_DX}};
  std::vector<Token> out;
  for (size_t i = 0; i < p.size();) {
    bool found = false;
    // The first entry that fits is taken, so a longer code has to stand before its own prefix:
    // with YY ahead of YYYY a four-digit year would turn into two short ones.
    for (const auto& k : kTok) {
      std::u32string s = k.s;
      if (p.compare(i, s.size(), s) == 0) {
        out.push_back({k.t, 0});
        i += s.size();
        found = true;
        break;
      }
    }
    if (!found) out.push_back({T_LIT, p[i++]});
  }
  return out;
}

std::u32string digits(int v, int n) {
  std::u32string s;
  for (int k = 0; k < n; ++k) {
    s.insert(s.begin(), static_cast<char32_t>(U'0' + v % 10));
    v /= 10;
  }
  return s;
}

size_t longest(const std::u32string* names, int n) {
  size_t w = 0;
  for (int i = 0; i < n; ++i) w = std::max(w, names[i].size());
  return w;
}

char32_t fold(char32_t c) { return c < 65536 ? static_cast<char32_t>(std::towupper(static_cast<wint_t>(c))) : c; }
bool same_text(const std::u32string& a, const std::u32string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace

// Reads the lines backwards and fills out as it goes, so an error return can leave it half filled.
// Each line is cut at its plus sign, then told apart by its first letter; a line of an unknown
// kind fails the whole file with 71.
int format_compile(const std::string& text, FormatTable* out) {
  *out = FormatTable{};
  std::vector<std::string> lines;
  {
    std::string cur;
    for (char c : text) {
      if (c == '\n' || c == '\f') {
        lines.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) lines.push_back(cur);
  }
  std::vector<std::u32string> dnames, mnames;
  // Lines from the last to the first: the first definition wins, so the
  // later of two lines counts. Names keep the order in which they stand.
  std::vector<std::vector<std::u32string>> dlines, mlines;
  for (size_t li = lines.size(); li-- > 0;) {
    std::string line = lines[li];
    // The cut comes before unescaping, so a plus sign inside a picture or text has to be written
    // \043.
    size_t plus = line.find('+');
    std::string body = trim(plus == std::string::npos ? line : line.substr(0, plus));
    if (body.empty()) continue;
    // Needed ahead of the test for M, since such a line has no colon right after the M and would
    // end in 71.
    if (body.compare(0, 4, "MOD:") == 0) continue;
    char k = body[0];
    if ((k == 'D' || k == 'M') && body.size() >= 2 && trim(body.substr(1)).size() && trim(body.substr(1))[0] == ':') {
      std::string rest = trim(body.substr(1)).substr(1);
      std::vector<std::u32string> names;
      std::istringstream in(rest);
      std::string w;
      while (in >> w) {
        std::u32string n;
        if (!unescape(w, &n) || n.empty()) return 71;
        for (char32_t c : n)
          if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c > 127)) return 71;
        names.push_back(n);
      }
      (k == 'D' ? dlines : mlines).push_back(names);
      continue;
    }
    if (k == 'F') {
      size_t i = 1;
      int n = 0, nd = 0;
      while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) {
        n = n * 10 + (body[i] - '0');
        ++i;
        ++nd;
        if (n > 255) return 71;
      }
      if (!nd || i >= body.size()) return 71;
      std::string eq;
      bool has_eq = false;
      if (body[i] == '=') {
        // The text ends at the first colon, so a colon within it is written \058. It is not
        // trimmed: blanks around it are kept.
        size_t c = body.find(':', i + 1);
        if (c == std::string::npos) return 71;
        eq = body.substr(i + 1, c - i - 1);
        has_eq = true;
        i = c;
      } else if (body[i] != ':') {
        return 71;
      }
      std::string t = trim(body.substr(i + 1));
      if (t.empty()) return 71;
      if (n >= 10) return 71;
      if (out->has_key[n]) continue;  // a later line defined it
      out->has_key[n] = true;
      if (!unescape(t, &out->keys[n])) return 71;
      if (has_eq) {
        out->has_eq[n] = true;
        if (!unescape(eq, &out->key_eq[n])) return 71;
      }
      continue;
    }
    return 71;
  }
  // The lines were met last first: put them back in file order.
  for (size_t i = dlines.size(); i-- > 0;)
    for (auto& n : dlines[i]) dnames.push_back(n);
  for (size_t i = mlines.size(); i-- > 0;)
    for (auto& n : mlines[i]) mnames.push_back(n);
  // The names of several D or M lines add up, so a week may be split over lines, but a second full
  // set makes the count wrong.
  if (dnames.size() != 7 || mnames.size() != 12) return 71;
  for (int i = 0; i < 7; ++i) out->days[i] = dnames[static_cast<size_t>(i)];
  for (int i = 0; i < 12; ++i) out->months[i] = mnames[static_cast<size_t>(i)];
  return 0;
}

const FormatTable& format_table() {
  load();
  return g_table;
}

int format_pending_error() {
  load();
  return g_pending;
}

void format_set_text(const std::string* text) {
  g_test_text = text;
  g_loaded = false;
}

bool date_has_picture(int type) {
  load();
  return !g_pending && type >= 90 && type <= 99 && g_table.has_key[type - 90];
}

// Works in eras of 400 years, or 146097 days, and in years that begin in March, which puts the
// leap day last. Day 1 gives z 693901, era 4, yoe 299 and doy 306, the first day of mp 10:
// January, counted to the next year, 1900.
void day_to_ymd(int64_t day, int* y, int* m, int* d) {
  // Days from 1 March of year 0 (proleptic Gregorian), 1 Jan 1900 = day 1.
  int64_t z = day - 1 + 693901;  // days since 1 March of year 0
  // Division truncates toward zero, so the shift makes a negative z round down and keeps doe in 0
  // to 146096.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t yy = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t dd = doy - (153 * mp + 2) / 5 + 1;
  int64_t mm = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(yy + (mm <= 2));
  *m = static_cast<int>(mm);
  *d = static_cast<int>(dd);
}

// The inverse of day_to_ymd(), with no check of its arguments: 30 February comes out as a day in
// March, which is why date_parse() tests the day of the month first.
int64_t ymd_to_day(int y, int m, int d) {
  int64_t yy = y - (m <= 2);
  int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  int64_t yoe = yy - era * 400;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 693901 + 1;
}

// Day 0 is the empty date: it shows the "=" text or, without one, the picture itself. Other days
// are built token by token.
std::u32string date_text(int type, int64_t day) {
  load();
  if (type < 90 || type > 99) return U"";
  int k = type - 90;
  const std::u32string& pic = g_table.keys[k];
  if (day == 0) return g_table.has_eq[k] ? g_table.key_eq[k] : pic;
  int y, m, d;
  day_to_ymd(day, &y, &m, &d);
  // Day 1, a Monday, gives 1, which fits a table that starts with Sunday. The remainder is used as
  // an index, so day must not be negative.
  int wd = static_cast<int>(day % 7);
  std::u32string s;
  for (const Token& t : tokens(pic)) {
    switch (t.t) {
      case T_LIT: s += t.lit; break;
      case T_YYYY: s += digits(y, 4); break;
      case T_YY: s += digits(y % 100, 2); break;
      case T_MONX: s += g_table.months[m - 1]; break;
      case T_MON: s += g_table.months[m - 1].substr(0, 3); break;
      case T_MM: s += digits(m, 2); break;
      case T_MX: s += m >= 10 ? digits(m, 2) : digits(m, 1); break;
      case T_DAYX: s += g_table.days[wd]; break;
      case T_DAY: s += g_table.days[wd].substr(0, 3); break;
      case T_DD: s += digits(d, 2); break;
      case T_DX: s += d >= 10 ? digits(d, 2) : digits(d, 1); break;
    }
  }
  for (char32_t& c : s)
    if (c < 32) c = U' ';
  return s;
}

// The widest text the picture can give, so full names count as their longest entry and M* and D*
// as two: DD-MON-YYYY takes 2 + 1 + 3 + 1 + 4, or 11. The "=" text is not counted.
int date_width(int type) {
  load();
  if (type < 90 || type > 99) return 0;
  size_t w = 0;
  for (const Token& t : tokens(g_table.keys[type - 90])) {
    switch (t.t) {
      case T_LIT: w += 1; break;
      case T_YYYY: w += 4; break;
      case T_MONX: w += longest(g_table.months, 12); break;
      case T_DAYX: w += longest(g_table.days, 7); break;
      case T_MON: case T_DAY: w += 3; break;
      default: w += 2; break;
    }
  }
  return static_cast<int>(w);
}

// Walks the picture's tokens and the input side by side, with i as the shared reading position.
// *day is set only on success.
bool date_parse(const std::u32string& input, int type, int64_t* day) {
  load();
  if (type < 90 || type > 99) return false;
  std::vector<Token> toks = tokens(g_table.keys[type - 90]);
  std::u32string s = input;
  while (!s.empty() && (s.back() == U' ' || s.back() == 0)) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == U' ' || s[i] == 0)) ++i;
  int y = -1, m = -1, d = -1, wd = -1;
  // The literal after a token ends a name or number of varying length; 0 means there is none, and
  // a full name then runs to the end of the input or to a zero character.
  auto next_literal = [&](size_t ti) -> char32_t {
    return ti + 1 < toks.size() && toks[ti + 1].t == T_LIT ? toks[ti + 1].lit : 0;
  };
  auto read_digits = [&](int maxn, char32_t stop) {
    int v = 0, n = 0;
    while (n < maxn && i < s.size() && s[i] >= U'0' && s[i] <= U'9' && !(n > 0 && s[i] == stop)) {
      v = v * 10 + static_cast<int>(s[i] - U'0');
      ++i;
      ++n;
    }
    return n ? v : -1;
  };
  auto match_name = [&](const std::u32string* names, int count, bool whole, char32_t stop) {
    size_t end = i;
    if (whole) {
      while (end < s.size() && s[end] != stop) ++end;
    } else {
      end = std::min(s.size(), i + 3);
    }
    std::u32string w = s.substr(i, end - i);
    for (int k = 0; k < count; ++k) {
      std::u32string n = whole ? names[k] : names[k].substr(0, 3);
      if (same_text(w, n)) {
        i = end;
        return k;
      }
    }
    return -1;
  };
  for (size_t ti = 0; ti < toks.size(); ++ti) {
    const Token& t = toks[ti];
    char32_t stop = next_literal(ti);
    switch (t.t) {
      case T_LIT:
        if (i >= s.size() || fold(s[i]) != fold(t.lit)) return false;
        ++i;
        break;
      case T_YYYY:
      case T_YY: {
        int n = t.t == T_YYYY ? 4 : 2;
        size_t at = i;
        int v = read_digits(n, 0);
        // All 4 or 2 places must be digits, unlike months and days, where 7 does for 07.
        if (v < 0 || static_cast<int>(i - at) != n) return false;
        // Applies to YYYY as well, so 0045 is expanded like 45. A result of 0 raises a domain
        // error instead of returning false.
        if (v < 100) {
          v = expand_two_digit_year(v);
          if (v == 0) signal_error_at(EN_DOMAIN, 0, 0, "quadsr", __LINE__);
        }
        if (v < 1900) return false;
        y = v;
        break;
      }
      case T_MONX:
      case T_MON:
        m = match_name(g_table.months, 12, t.t == T_MONX, stop);
        if (m < 0) return false;
        ++m;
        break;
      case T_MM:
      case T_MX:
        m = read_digits(2, stop);
        if (m < 1 || m > 12) return false;
        break;
      case T_DAYX:
      case T_DAY:
        wd = match_name(g_table.days, 7, t.t == T_DAYX, stop);
        if (wd < 0) return false;
        break;
      case T_DD:
      case T_DX:
        d = read_digits(2, stop);
        if (d < 1 || d > 31) return false;
        break;
    }
  }
  // The whole input must be used up and year, month and day all found, so a picture that lacks one
  // of them never parses. A weekday may be absent.
  if (i != s.size() || y < 0 || m < 0 || d < 0) return false;
  if (d > days_in_month(y, m)) return false;
  int64_t n = ymd_to_day(y, m, d);
  // 2958464 is 31 December 9999.
  if (n < 1 || n > 2958464) return false;
  // A weekday in the input has to agree with the date: day 1 passes only as the table's second
  // name, Monday.
  if (wd >= 0 && n % 7 != wd) return false;
  *day = n;
  return true;
}

}  // namespace tv::sm
