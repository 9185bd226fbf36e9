#include "Console.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <chrono>

namespace kervale::tools {

namespace {

std::atomic<bool> stopAsked{false};

// Ctrl+C, Ctrl+Break, a closed console window, a logoff or shutdown: the command stops as it
// would on SIGINT or SIGTERM. The handler runs on a thread of its own; true keeps the process
// alive until the command has stopped.
BOOL WINAPI askStop(DWORD) {
    stopAsked.store(true);
    return TRUE;
}

// Whether standard output is missing, or a pipe whose reader has gone. Only a pipe handle that may
// also read can be asked so (a duplex named pipe); the write end of an anonymous pipe cannot, and
// there the next write tells. A console or a file never is.
bool outputClosed() {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return true;
    if (::GetFileType(output) != FILE_TYPE_PIPE) return false;
    DWORD available = 0;
    return !::PeekNamedPipe(output, nullptr, 0, nullptr, &available, nullptr) &&
           ::GetLastError() == ERROR_BROKEN_PIPE;
}

// A wait looks at the stop and the output this often.
constexpr int kLookMs = 50;

}  // namespace

void catchStopSignals() { ::SetConsoleCtrlHandler(askStop, TRUE); }

bool stopRequested() { return stopAsked.load(); }

Wake waitFor(int ms, bool watchOutput) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (stopAsked.load()) return Wake::stop;
        if (watchOutput && outputClosed()) return Wake::outputClosed;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return Wake::timedOut;
        ::Sleep(static_cast<DWORD>(left < kLookMs ? left : kLookMs));
    }
}

}  // namespace kervale::tools
