// Turns a received message into a record, checking every field.
#pragma once

#include <cstdint>

#include "LogMessage.h"
#include "LogRecord.h"
#include "TimeStamp.h"

namespace kervale {

// What a message becomes: its record, and for a defective message whose type was accepted, a raw
// copy of its fields, which reaches the log before the record (routeRawCopy, Repetition.h).
struct ConvertedMessage {
    LogRecord record;
    LogRecord raw;
    bool hasRaw = false;
};

// Converts the message; both records are stamped with the local time at which it was handed over
// (now, when that is not known). A defective message gives a rejection record (level 0x83, data =
// the defect codes). Writes nothing.
void convertMessage(const LocalClock& clock, const LogMessage& message, ConvertedMessage& out,
                    HandedOverAt handedOverAt = std::nullopt);

// The printable form of data: the kind byte, then hex digits (binary) or the text up to a NUL.
// `length` counts the source bytes, kind byte included (0 to 255). destination holds 256 bytes.
void formatData(char (&destination)[256], const std::uint8_t* source, int length);

}  // namespace kervale
