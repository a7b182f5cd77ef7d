/*
 * Converts between seconds and six local calendar numbers through the C library, shifting its year
 * (from 1900) and month (from 0).
 */
#include "platform/localtime.h"

#include <ctime>

namespace tv::platform {

void local_time_parts(int64_t seconds, int parts[6]) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  parts[0] = tm.tm_year + 1900;
  parts[1] = tm.tm_mon + 1;
  parts[2] = tm.tm_mday;
  parts[3] = tm.tm_hour;
  parts[4] = tm.tm_min;
  parts[5] = tm.tm_sec;
}

int64_t local_time_seconds(const int parts[6]) {
  struct tm tm {};
  tm.tm_year = parts[0] - 1900;
  tm.tm_mon = parts[1] - 1;
  tm.tm_mday = parts[2];
  tm.tm_hour = parts[3];
  tm.tm_min = parts[4];
  tm.tm_sec = parts[5];
  // Lets mktime decide whether daylight saving applies; a zero would claim standard time and shift
  // summer times.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  return t == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(t);
}

}  // namespace tv::platform
