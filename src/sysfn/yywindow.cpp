/*
 * Turns a two-digit year into a four-digit one through a configurable window. The setting's text
 * is parsed into a process-wide window, which later expansions read together with the current
 * local year. Relative bounds are stored as offsets and resolved at each expansion, so they move
 * with the calendar. Until read_yy_window has stored a valid setting, expansion uses the system
 * maximum instead.
 */
#include "sysfn/yywindow.h"

#include <ctime>

#include "base/config.h"
#include "base/output.h"

namespace tv {

namespace {

YyWindow g_window;

}  // namespace

bool yy_window_parse(const std::string& text, int current_year, YyWindow* out) {
  *out = YyWindow{};
  // At most two numbers, a comma between them; blanks anywhere.
  int values[2] = {0, 0};
  int count = 0, digits = 0;
  bool negative = false, in_number = false, after_comma = false;
  size_t seen = 0;
  for (char c : text) {
    if (c == ' ') continue;
    ++seen;
    if (c == '-') {
      if (in_number || negative || count == 2) return false;
      negative = true;
    } else if (c >= '0' && c <= '9') {
      if (count == 2 || (count == 1 && !after_comma)) return false;
      // Leading zeros count towards the four digits, and the cap also keeps the accumulation below
      // from overflowing.
      if (++digits > 4) return false;
      values[count] = values[count] * 10 + (c - '0');
      in_number = true;
    } else if (c == ',') {
      if (!in_number || count != 0) return false;
      values[count++] = negative ? -values[0] : values[0];
      negative = in_number = false;
      digits = 0;
      after_comma = true;
    } else {
      return false;
    }
  }
  if (!seen) return true;
  // Catches text that ends without a digit, such as "1950," or a lone "-".
  if (!in_number) return false;
  values[count] = negative ? -values[count] : values[count];
  ++count;
  YyWindow w;
  w.first = values[0];
  w.first_relative = w.first < 1000;
  if (count == 1) {
    // The second year is 99 after the first, relative when the first is.
    w.second = w.first + 99;
    w.second_relative = w.first_relative;
  } else {
    w.second = values[1];
    w.second_relative = w.second < 1000;
    int b = w.first + (w.first_relative ? current_year : 0);
    int c = w.second + (w.second_relative ? current_year : 0);
    // Bounds are inclusive, so 1950,2049 (99 apart) passes, while 1950,2050 would give 50 two
    // meanings.
    if (c < b || c - b >= 100) return false;
  }
  w.set = true;
  *out = w;
  return true;
}

int yy_expand(const YyWindow& w, int y, int current_year, int system_max) {
  if (y < 0 || y > 99) return 0;
  // With a maximum of 2029, 29 gives 2029 and 30 gives 1930.
  if (!w.set) return 2000 + y <= system_max ? 2000 + y : 1900 + y;
  int b = w.first + (w.first_relative ? current_year : 0);
  int c = w.second + (w.second_relative ? current_year : 0);
  if (c < b) return 0;
  // Adding 100 keeps the remainder within 0 to 99 when a bound is negative.
  int e = ((b % 100) + 100) % 100, d = ((c % 100) + 100) % 100;
  int r = 0;
  // Within one century both bounds apply; across two, 1950 to 2049 sends 75 to 1975 and 20 to
  // 2020.
  if (b - e == c - d) r = y >= e && y <= d ? y + (b - e) : 0;
  else if (y >= e) r = y + (b - e);
  else if (y <= d) r = y + (c - d);
  // A window reaching back before year 1 (a large negative offset) has no
  // four-digit year for the two digits there: they are excluded.
  return r > 0 ? r : 0;
}

int current_year() {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  return lt.tm_year + 1900;
}

void read_yy_window() {
  const char* v = getconfig("YY_WINDOW");
  std::string text = v ? v : "";
  if (text.size() > 99 || !yy_window_parse(text, current_year(), &g_window)) {
    g_window = YyWindow{};
    print_text("Invalid YY_WINDOW entry\n");
  }
}

int expand_two_digit_year(int y) { return yy_expand(g_window, y, current_year()); }

}  // namespace tv
