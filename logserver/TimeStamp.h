// The two time texts of the log: a record's stamp and the header's start time.
#pragma once

#include <cstdint>

#include "Clock.h"
#include "LogMessage.h"

namespace kervale {

// Where the local time comes from: the platform's clock and its conversion (tests fix them).
// A missing function, or one that fails, gives the fallback times below.
struct LocalClock {
    bool (*localTime)(platform::CivilTime&) = &platform::localTime;
    bool (*localTimeOf)(std::int64_t, platform::CivilTime&) = &platform::localTimeOf;
};

// "dd/mm/yyyy hh:mm:ss" of the local time of the moment the message was handed over, or of now
// when that is not known; "01/09/1998 00:00:00" when it cannot be had.
void makeStamp(const LocalClock& clock, HandedOverAt at, char (&stamp)[20]);

// The 24-character time text of the header, e.g. "Tue Mar 05 09:07:03 2024" (day zero-padded,
// no line end); "Sun Sep 01 00:00:00 1998" when the local time cannot be had.
void makeTimeText(const LocalClock& clock, char (&text)[25]);

}  // namespace kervale
