// Day numbers: dates as integers in which 1 is 1900-01-01, counted in the
// proleptic Gregorian calendar. The arithmetic counts from 1600-03-01 (day
// number IDN_MIN) so that a leap day ends each counted year. Every
// conversion checks its range: a number or date outside IDN_MIN .. IDN_MAX
// converts to nothing rather than to a wrapped or undefined date.
#pragma once
#include <cstdint>

namespace tv::gui {

constexpr int32_t IDN_MIN = -109512;   // 1600-03-01
constexpr int32_t IDN_MAX = 2958464;   // 9999-12-31
constexpr int32_t IDN_NOT_SET = INT32_MIN;
constexpr int32_t IDN_NO_DATE = INT32_MAX;

struct CivilDate {
  int year = 0, month = 0, day = 0;
  int weekday = 0;  // 0 Sunday .. 6 Saturday
};

// The date of a day number; false outside IDN_MIN .. IDN_MAX.
bool idn_to_date(int64_t idn, CivilDate* out);
// The day number of a date (the day not checked against the month, so that
// 2000 2 30 counts on into March); false when the month is outside 1 to 12
// or the result lies outside IDN_MIN .. IDN_MAX.
bool date_to_idn(int64_t year, int64_t month, int64_t day, int32_t* out);
// Day from 1 to the month's length (the month must be 1 to 12).
bool is_valid_date(int64_t year, int64_t month, int64_t day);
int month_length(int64_t year, int month);

}  // namespace tv::gui
