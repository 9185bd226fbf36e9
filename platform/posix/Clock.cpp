#include "Clock.h"

#include <pthread.h>

#include <ctime>

namespace kervale::platform {

namespace {

// localtime_r holds a lock of the C library that a fork does not reset: a process forked while
// the server thread was inside it would hang at its own first time stamp (a child that later
// hosts a server). The library's calls go through this lock, which every fork takes first, so
// that no thread of the library is inside localtime_r at a fork.
pthread_mutex_t timeLock = PTHREAD_MUTEX_INITIALIZER;

void lockTime() { pthread_mutex_lock(&timeLock); }
void unlockTime() { pthread_mutex_unlock(&timeLock); }

[[maybe_unused]] const int forkHandlers = pthread_atfork(&lockTime, &unlockTime, &unlockTime);

}  // namespace

bool localTime(CivilTime& out) {
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return false;
    return localTimeOf(now, out);
}

bool localTimeOf(std::int64_t secondsSince1970, CivilTime& out) {
    const auto moment = static_cast<std::time_t>(secondsSince1970);
    if (static_cast<std::int64_t>(moment) != secondsSince1970) return false;
    struct tm tm {};
    lockTime();
    const bool converted = ::localtime_r(&moment, &tm) != nullptr;
    unlockTime();
    if (!converted) return false;
    out = CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                    tm.tm_min,         tm.tm_sec,     tm.tm_wday};
    return true;
}

}  // namespace kervale::platform
