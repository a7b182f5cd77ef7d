// Calendar conversion in the machine's local time zone.
#pragma once
#include <cstdint>

namespace tv::platform {

// Seconds since 1970 as local year, month, day, hour, minute, second.
void local_time_parts(int64_t seconds, int parts[6]);
// Local year, month, day, hour, minute, second as seconds since 1970 (-1
// when the calendar cannot place them).
int64_t local_time_seconds(const int parts[6]);

}  // namespace tv::platform
