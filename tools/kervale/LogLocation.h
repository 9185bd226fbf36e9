// Where the log server of this machine root keeps its logs, found as the library finds them: the
// machine root, and the log folder in force (as a server of this life configured it, or as
// QUENDAL.INI says now); and whether the root can be used at all. Nothing is created.
#pragma once

#include <string>

namespace kervale::tools {

struct LogLocation {
    std::string current;   // .../VANTEX.LOG
    std::string previous;  // .../VANTEX.ANT
    bool rootMissing = false;  // the root does not exist yet: the paths are where the default
                               // configuration will put the logs once it does
};

// False, with the reason and what to do in `why`, when there is no usable root (a missing one
// too, though the paths are given then) or the log folder lies on a drive that does not exist.
bool findLogs(LogLocation& out, std::string& why);

// Whether the machine root can be used, for a command that attaches (a missing root is made as
// for any client, so it can). False, with its path, the reason and the fix in `why`, otherwise.
bool rootCanBeUsed(std::string& why);

}  // namespace kervale::tools
