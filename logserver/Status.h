// The status of logging on this machine root, as a tool reports it ("kervale status"): read
// without starting a server or writing to the log.
#pragma once

#include <cstdint>
#include <string>

#include "Counters.h"

namespace kervale {

struct StatusReport {
    bool rootUsable = false;
    std::string root;            // host folder of the machine root (drive C's parent)
    std::string slot;            // the mail slot's name
    std::string slotProblem;     // what loses messages in the slot ("" none): a ring file of
                                 // the wrong size, or one its server does not read
    bool serverRunning = false;  // a server owns the slot now
    unsigned long hostPid = 0;   // the process that hosts it (0: none known)
    std::string hostState;       // "running", "stopped", "gone", "unknown" or "" (no host)
    bool configured = false;     // the configuration in force was read by a server of this life
    std::string mode;            // "TODOS", "XEVENTOS", "disabled" or "unconfigured"
    int window = 0;
    std::uint64_t limitBytes = 0;
    std::string logFolder;       // system path, "/"-terminated
    std::string logPath;         // host path of the current log ("" when it cannot be mapped)
    std::int64_t logSize = -1;   // bytes, -1 when it does not exist or cannot be read
    SharedCounters counters{};
    bool ok = false;             // logging works as far as can be told
    std::string reason;          // why not (empty when ok)
    std::string notes;           // what deserves a look even when ok (drops, failures)
};

StatusReport queryStatus();

std::string statusText(const StatusReport& report);
std::string statusJson(const StatusReport& report);  // one JSON object, one line

}  // namespace kervale
