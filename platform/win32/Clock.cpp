/*
 * Turns the current moment, or a count of seconds since 1970, into local calendar time through the
 * system's time zone.
 */
#include "Clock.h"

#include "win32/Win32Api.h"

namespace kervale::platform {

bool localTime(CivilTime& out) {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    out = CivilTime{now.wYear, now.wMonth,  now.wDay,      now.wHour,
                    now.wMinute, now.wSecond, now.wDayOfWeek};
    // GetLocalTime reports no failure, so this is always true.
    return true;
}

bool localTimeOf(std::int64_t secondsSince1970, CivilTime& out) {
    // FILETIME counts 100 ns from 1601. Years of four digits only, as the log writes them.
    constexpr std::int64_t kFrom1601 = 11644473600;
    // The last second of the year 9999 in UTC; negative or later times are refused.
    constexpr std::int64_t kEndOf9999 = 253402300799;
    if (secondsSince1970 < 0 || secondsSince1970 > kEndOf9999) return false;
    ULARGE_INTEGER ticks{};
    // Seconds are shifted to the 1601 epoch and scaled to 100 ns ticks: 0 becomes 11644473600 ×
    // 10^7 ticks.
    ticks.QuadPart = static_cast<ULONGLONG>(secondsSince1970 + kFrom1601) * 10000000u;
    const FILETIME utc{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME universal{}, local{};
    if (!::FileTimeToSystemTime(&utc, &universal) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return false;
    out = CivilTime{local.wYear, local.wMonth,  local.wDay,      local.wHour,
                    local.wMinute, local.wSecond, local.wDayOfWeek};
    return true;
}

}  // namespace kervale::platform
