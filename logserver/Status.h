// The state of logging on this machine root, as a tool reports it ("kervale status"): looked at
// without creating anything, starting a server or writing to the log. A plain record of facts;
// the tool words them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Counters.h"

namespace kervale {

struct StatusReport {
    // The folder that stands for the machine (POSIX: the machine root; Win32: always usable).
    bool rootUsable = false;
    bool rootMissing = false;    // it does not exist yet (the first program that logs makes it)
    std::string root;            // its path, canonical when it exists ("" when nothing names one)
    std::string rootProblem;     // what is wrong with it, when it is not usable
    std::string rootFix;         // what to do about it

    std::string slot;               // the mail slot's name
    std::string slotProblem;        // what loses messages in the slot ("" none): a ring file of
                                    // the wrong size, or one its server does not read
    bool serverRunning = false;     // a server owns the slot now
    unsigned long hostPid = 0;      // the process that hosts it (0: none, or not known)
    std::string hostState;          // "running", "stopped", "gone", "unknown" or "" (no host)
    std::int64_t waiting = -1;      // messages waiting in the slot, -1 when it cannot be told
    std::uint32_t slotCapacity = 0; // the most the slot holds, 0 when it cannot be told

    bool configured = false;     // the configuration in force was read by a server of this life
    std::string mode;            // "TODOS", "XEVENTOS", "disabled" or "unconfigured"
    int window = 0;
    std::uint64_t limitBytes = 0;
    std::string logFolder;       // system path, "/"-terminated
    std::string configFile;      // host path of QUENDAL.INI
    std::vector<std::string> configurationSlips;  // what the file holds that is not read (Configuration.h)

    std::string logPath;         // host path of the current log ("" when it cannot be mapped)
    std::int64_t logSize = -1;   // bytes, -1 when it does not exist or cannot be read

    bool countersLive = false;   // a process holds the counters; otherwise they read as zero
    SharedCounters counters{};
    // A resource limit that stops logging, or will (the host's file-size limit below the log's
    // size limit, or the limit that the last failure reached); empty when none is known.
    std::string limit;

    bool ok = false;             // logging works as far as can be told
    std::string reason;          // why not (empty when ok)
    std::string fix;             // what to do about it, when something can be said
};

StatusReport queryStatus();

// The log folder in force, as a system path ending in "/": as a server of this life configured
// it, or as QUENDAL.INI says now while none did. Creates nothing.
std::string logFolderInForce();

// A copy of the root's counters while a process holds them; false (and `out` zero) otherwise.
bool readLiveCounters(SharedCounters& out);

}  // namespace kervale
