// Threads of the library's own, and keeping the library's code mapped while one runs.
#pragma once

#include <cstdint>

#include "Handle.h"

namespace kervale::platform {

class Thread final {
    KERVALE_PLATFORM_HANDLE(Thread)

  public:
    // Starts `procedure(argument)` at once. False, with a diagnostic, if it could not (also
    // when Fault::threadStart is due); then nothing runs.
    // POSIX: the thread has a small stack of its own size (256 KB), not the system's default, so
    // that it fits a small address space, and runs with every asynchronous signal blocked from
    // its first instruction: the application's handlers never run on it (synchronous ones, such
    // as SIGSEGV for a fault of its own, cannot be blocked).
    bool start(void (*procedure)(void*), void* argument);

    // True once the thread has ended (waits at most timeoutMs); true at once when none was
    // started. When it gives true the thread has left the process (POSIX: it is joined), so a
    // fork right after copies nothing of it. Closing this object does not stop the thread. The
    // thread's resources are released when the thread has ended and this object is closed,
    // whichever comes last.
    bool waitFinished(std::uint32_t timeoutMs);
};

// Keeps this library mapped for the rest of the process's life, so that a thread of its own can
// still be running when the library is unloaded. Idempotent.
void pinLibrary();

void sleepMs(std::uint32_t ms);

// Whether a process's exit ends its other threads before the library detaches, wherever they
// are (Win32: true, and the detach takes over what the server thread left). POSIX: false; they
// run until the detach stops them.
bool exitEndsOtherThreadsFirst();

}  // namespace kervale::platform
