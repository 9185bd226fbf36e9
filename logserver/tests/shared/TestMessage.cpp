#include "TestMessage.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "RecordLine.h"

namespace kervale::testing {

namespace {

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

LogMessage labelledMessage(const std::string& label) {
    LogMessage m{};
    m.msgType = KERVALE_TYPE_13;
    m.level = KERVALE_LEVEL_EVENT0;
    std::memcpy(m.unit, "TST", 3);
    std::memcpy(m.label, label.data(), std::min(label.size(), sizeof m.label));
    return m;
}

// A record line begins with "|" and holds its head whole (RecordLine.h); the label stands at its
// column, right-aligned. The test messages' labels and data hold no line ends.
std::vector<std::string> logLabels(const std::string& log) {
    std::vector<std::string> labels;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < recordline::kHeadLength || line[0] != recordline::kSeparator) continue;
        labels.push_back(trim(line.substr(recordline::kLabel.column, recordline::kLabel.width)));
    }
    return labels;
}

}  // namespace kervale::testing
