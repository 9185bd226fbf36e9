#include "Process.h"

#include "win32/Win32Api.h"

namespace kervale::platform {

unsigned long currentProcessId() { return ::GetCurrentProcessId(); }

// Windows gives no cheap test of a suspended process: alive or gone only.
ProcessState processState(unsigned long pid) {
    if (pid == 0) return ProcessState::gone;
    win32::OwnedHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process.valid())
        return ::GetLastError() == ERROR_INVALID_PARAMETER ? ProcessState::gone : ProcessState::unknown;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return ProcessState::unknown;
    return code == STILL_ACTIVE ? ProcessState::running : ProcessState::gone;
}

}  // namespace kervale::platform
