// This process's id, and what can be learnt of another process by its id.
#pragma once

namespace kervale::platform {

// This process's id, for diagnostics, status and the checks of a forked child (cheap: no system
// call on POSIX, where a fork sets it anew).
unsigned long currentProcessId();

// What another process is, by its id, as a status report shows it.
enum class ProcessState {
    gone,     // no such process (or it has ended)
    running,  // alive and able to run
    stopped,  // alive but stopped (a stop signal, or a debugger): it runs nothing until resumed
    unknown   // cannot be told
};

ProcessState processState(unsigned long pid);

}  // namespace kervale::platform
