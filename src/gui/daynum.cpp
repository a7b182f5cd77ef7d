// Day-number arithmetic (see daynum.h).
#include "gui/daynum.h"

namespace tv::gui {

namespace {

// First day of each month in a year that starts on 1 March, and a sentinel.
constexpr int kMarchTable[13] = {0, 31, 61, 92, 122, 153, 184, 214, 245, 275, 306, 337, 367};
// Days before each month of a common year.
constexpr int kJanuaryTable[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || (y > 0 && y % 400 == 0); }

}  // namespace

int month_length(int64_t year, int month) { return month == 2 && leap(year) ? 29 : kMonthDays[month - 1]; }

bool is_valid_date(int64_t year, int64_t month, int64_t day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= month_length(year, static_cast<int>(month));
}

bool idn_to_date(int64_t idn, CivilDate* out) {
  if (idn < IDN_MIN || idn > IDN_MAX) return false;
  int64_t n = idn - IDN_MIN;
  int64_t q = n / 146097, r = n % 146097;
  int64_t c = r / 36524;
  if (c > 3) c = 3;
  r -= 36524 * c;
  int64_t f = r / 1461;
  if (f > 24) f = 24;
  r -= 1461 * f;
  int64_t y = r / 365;
  if (y > 3) y = 3;
  r -= 365 * y;
  int i = 1;
  while (i < 12 && kMarchTable[i] <= r) ++i;
  out->day = static_cast<int>(r - kMarchTable[i - 1] + 1);
  out->year = static_cast<int>(1600 + 400 * q + 100 * c + 4 * f + y + (i > 10 ? 1 : 0));
  out->month = (i + 1) % 12 + 1;
  out->weekday = static_cast<int>(((idn % 7) + 7) % 7);
  return true;
}

bool date_to_idn(int64_t year, int64_t month, int64_t day, int32_t* out) {
  if (month < 1 || month > 12) return false;
  // Far outside the range the sum below could overflow; nothing there converts.
  if (year < 1500 || year > 10100 || day < -400 || day > 400) return false;
  int64_t y = year - 1600;
  int64_t x = month <= 2 ? y - 1 : y;
  // Floor division: with x = -1 (January and February 1600) truncation
  // would count a leap day that lies before the start of the count.
  int64_t a = 365 * y + kJanuaryTable[month - 1] + day - floor_div(x, 100) + floor_div(x, 400) + floor_div(x, 4);
  int64_t idn = a - 109572;
  if (idn < IDN_MIN || idn > IDN_MAX) return false;
  *out = static_cast<int32_t>(idn);
  return true;
}

}  // namespace tv::gui
