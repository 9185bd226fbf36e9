// The variables of the environment that choose a file or folder: KERVALE_DEBUG, KERVALE_ROOT,
// XDG_STATE_HOME and HOME.
//
// A privileged process (set-user-ID or set-group-ID, or any other the system runs in its secure
// mode, AT_SECURE) was given its environment by somebody with less privilege, who could use it to
// have the process create or write files where only the process may. There every such variable
// reads as unset: the diagnostic channel stays off and the machine root is found from the
// effective user's home in the password database. Win32 has no such processes: the variable is
// read as it is.
#pragma once

namespace kervale::platform {

// The variable's value, or null when it is unset or the process is privileged.
const char* pathSetting(const char* name);

// True in a privileged process (see above).
bool privilegedProcess();

}  // namespace kervale::platform
