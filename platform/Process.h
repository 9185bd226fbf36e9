// What can be learnt of another process by its id, for status reports.
#pragma once

namespace kervale::platform {

enum class ProcessState {
    gone,     // no such process (or it has ended)
    running,  // alive and able to run
    stopped,  // alive but stopped (a stop signal, or a debugger): it runs nothing until resumed
    unknown   // cannot be told
};

ProcessState processState(unsigned long pid);

}  // namespace kervale::platform
