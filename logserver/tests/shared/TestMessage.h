// The labelled messages that the test clients send, and how the tests find them in a log. Shared
// by the clients and tests of every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kervale.h"

namespace kervale::testing {

// The fields of a test message, every test's one way to build one. Unit and label are cut to
// their field; a label of 12 characters fills it with no NUL.
struct MessageFields {
    std::uint32_t type = KERVALE_TYPE_13;
    std::uint8_t level = KERVALE_LEVEL_EVENT0;
    std::string unit = "TST";
    std::uint32_t amount = 0;
    std::uint8_t code1 = 0;
    std::uint8_t code2 = 0;
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
    std::string label;
};
LogMessage makeMessage(const MessageFields& fields);

// `m` with data of `kind`: the kind byte, then `payload` cut to the field; dataLen counts both.
LogMessage withData(LogMessage m, std::uint8_t kind, const std::string& payload);

// An event (type 13, level 0, unit "TST") labelled `label`.
LogMessage labelledMessage(const std::string& label);

// Labels of the record lines of a log, in log order ("" for a record without one). This is the
// only place that knows how a record line shows its label.
std::vector<std::string> logLabels(const std::string& log);

}  // namespace kervale::testing
