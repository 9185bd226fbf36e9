// Where the log server of this machine root keeps its logs, found as the library finds them:
// the root ($KERVALE_ROOT, else $XDG_STATE_HOME/kervale, else $HOME/.local/state/kervale), the
// drive that QUENDAL.INI configures ([VANTEX] DRIVER, default C) and its VANTEX folder. Nothing is
// created. A changed DRIVER takes effect in the server's next life; this reads the file as it is.
#pragma once

#include <string>

namespace kervale::tools {

struct LogLocation {
    std::string current;   // .../VANTEX.LOG
    std::string previous;  // .../VANTEX.ANT
};

// False, with the reason in `why`, when the root cannot be named or the configured drive does
// not exist.
bool findLogs(LogLocation& out, std::string& why);

}  // namespace kervale::tools
