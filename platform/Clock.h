// Local time, as the log's time stamps and headers need it.
#pragma once

#include <cstdint>

namespace kervale::platform {

struct CivilTime {
    int year;     // four digits
    int month;    // 1 to 12
    int day;      // 1 to 31
    int hour;     // 0 to 23
    int minute;
    int second;
    int weekday;  // 0 = Sunday
};

// The current local time, as the C runtime's localtime gives it; weekday agrees with the date.
// False when it cannot be had.
bool localTime(CivilTime& out);

// The local time, by this process's time zone, of a moment given in seconds since 1970 (UTC).
// False when it cannot be converted.
bool localTimeOf(std::int64_t secondsSince1970, CivilTime& out);

}  // namespace kervale::platform
