// The clock's contract (Clock.h), run against each backend: the local time the runtime has.
#include "Clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "ContractSupport.h"

namespace kervale::platform {
namespace {

// Day of the week (0 = Sunday) of a date in the Gregorian calendar.
int weekdayOf(int year, int month, int day) {
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) --year;
    return (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
}

// The fields that a CivilTime shares with the runtime's broken-down time.
void expectSameDayAndMinute(const CivilTime& t, const std::tm& local) {
    EXPECT_EQ(t.year, local.tm_year + 1900);
    EXPECT_EQ(t.month, local.tm_mon + 1);
    EXPECT_EQ(t.day, local.tm_mday);
    EXPECT_EQ(t.hour, local.tm_hour);
    EXPECT_EQ(t.minute, local.tm_min);
    EXPECT_EQ(t.weekday, local.tm_wday);
}

class ClockContract : public contract::ContractTest {};

TEST_F(ClockContract, LocalTimeAgreesWithTheRuntime) {
    CivilTime before{};
    CivilTime now{};
    ASSERT_TRUE(localTime(before));
    const std::time_t runtime = std::time(nullptr);
    ASSERT_TRUE(localTime(now));
    const std::tm* local = std::localtime(&runtime);
    ASSERT_NE(local, nullptr);

    EXPECT_EQ(now.weekday, weekdayOf(now.year, now.month, now.day));
    EXPECT_GE(now.year, 2000);
    EXPECT_LE(now.year, 9999);
    EXPECT_GE(now.second, 0);
    EXPECT_LE(now.second, 60);
    if (before.minute == now.minute) expectSameDayAndMinute(now, *local);  // not across a minute's end
}

// The local time of a given moment: that of the runtime's localtime, weekday included.
TEST_F(ClockContract, LocalTimeOfAMomentAgreesWithTheRuntime) {
    const std::time_t now = std::time(nullptr);
    for (const std::time_t moment : {now, now - 200 * 86400 - 3 * 3600 - 17, std::time_t{1700000000}}) {
        SCOPED_TRACE(static_cast<long long>(moment));
        CivilTime t{};
        ASSERT_TRUE(localTimeOf(moment, t));
        const std::tm* local = std::localtime(&moment);
        ASSERT_NE(local, nullptr);
        expectSameDayAndMinute(t, *local);
        EXPECT_EQ(t.second, local->tm_sec);
        EXPECT_EQ(t.weekday, weekdayOf(t.year, t.month, t.day));
    }
}

}  // namespace
}  // namespace kervale::platform
