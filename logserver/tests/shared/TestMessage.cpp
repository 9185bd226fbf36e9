/*
 * Builds the LogMessage structs that the tests send from MessageFields, and reads labels back out
 * of log text. makeMessage fills the fixed fields and withData adds the data block after it, so
 * every message starts from makeMessage (directly or through labelledMessage) before any data is
 * attached. logLabels keeps only the lines that start with the record separator and are at least a
 * head long, and takes the label from its fixed column.
 */
#include "TestMessage.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "RecordLine.h"

namespace kervale::testing {

namespace {

// Gives "" for an empty or all-blank text; "   W1" becomes "W1", since labels are right-aligned in
// their column.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

LogMessage makeMessage(const MessageFields& f) {
    // Zero-filled first, so a unit or label shorter than its field is followed by NULs; a longer
    // one is cut at the field's size.
    LogMessage m{};
    m.msgType = f.type;
    m.level = f.level;
    std::memcpy(m.unit, f.unit.data(), std::min(f.unit.size(), sizeof m.unit));
    m.amount = f.amount;
    m.code1 = f.code1;
    m.code2 = f.code2;
    m.value1 = f.value1;
    m.value2 = f.value2;
    std::memcpy(m.label, f.label.data(), std::min(f.label.size(), sizeof m.label));
    return m;
}

LogMessage withData(LogMessage m, std::uint8_t kind, const std::string& payload) {
    // One byte of the field is left for the kind byte, so dataLen is always the payload length
    // plus one; an empty payload gives dataLen 1.
    const std::size_t n = std::min(payload.size(), sizeof m.data - 1);
    m.data[0] = kind;
    std::memcpy(m.data + 1, payload.data(), n);
    m.dataLen = static_cast<std::uint8_t>(n + 1);
    return m;
}

LogMessage labelledMessage(const std::string& label) { return makeMessage({.label = label}); }

// A record line begins with "|" and holds its head whole (RecordLine.h); the label stands at its
// column, right-aligned. The test messages' labels and data hold no line ends.
std::vector<std::string> logLabels(const std::string& log) {
    std::vector<std::string> labels;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        // Strips a trailing carriage return so that logs with CRLF line ends give the same labels.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < recordline::kHeadLength || line[0] != recordline::kSeparator) continue;
        labels.push_back(trim(line.substr(recordline::kLabel.column, recordline::kLabel.width)));
    }
    return labels;
}

}  // namespace kervale::testing
