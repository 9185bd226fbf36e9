// The diagnostic channel: short lines that say what the library did and why something failed.
//
// Off unless the environment variable KERVALE_DEBUG is set when the library first reports:
// "1" or "stderr" writes to standard error, any other value but "0" names a file that lines are
// appended to (created private to the user), opened once and kept open, so that a process with no
// descriptor left can still say why; when it cannot be opened, lines go to standard error, the
// first saying why. Win32 also passes every line to OutputDebugStringA. A library must not write
// on its host's output unasked, so nothing is written when it is unset, nor in a privileged
// process (Environment.h).
//
// Each line reads "kervale[PID]: TEXT", with every control character of TEXT written as \xNN, so
// that no path or value can start a line of its own. Repeats are bounded so that a failing loop
// cannot flood the channel: one text is written at most once per 10 seconds (the next one says
// how many were left out), and at most 60 lines a minute are written in all. Reporting never
// blocks and never fails its caller; a report made while another thread (or a signal handler of
// the same thread) is writing one may be left out.
#pragma once

#include <cstddef>

#if defined(__GNUC__)
#define KERVALE_PRINTF(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define KERVALE_PRINTF(formatIndex, firstArgument)
#endif

namespace kervale::platform {

bool diagnosticsEnabled();

// One line about an event.
void diagnostic(const char* format, ...) KERVALE_PRINTF(1, 2);

// A failure: one line ending in the system's text for `systemError` (errno on POSIX,
// GetLastError() on Win32; 0 for none), also handed to the failure hook, which keeps it as the
// last failure (see logserver/Counters.h). Call it right after the failing call, with
// lastSystemError() read before anything else could change it.
void failure(int systemError, const char* format, ...) KERVALE_PRINTF(2, 3);

// The calling thread's last system error: errno, or GetLastError().
int lastSystemError();

// The system's error for memory that cannot be had (ENOMEM, ERROR_NOT_ENOUGH_MEMORY), for a
// failure whose cause is an allocation that failed.
int outOfMemoryError();

// The system's text for an error, cut to fit `out` (always NUL-terminated when outSize > 0).
void systemErrorText(int systemError, char* out, std::size_t outSize);

// Receives the text of every failure (escaped as on the channel) and its system error, whether or
// not the channel is on. One hook per process.
using FailureHook = void (*)(int systemError, const char* text);
void setFailureHook(FailureHook hook);

// Tests: read KERVALE_DEBUG again and forget what was rate-limited.
void resetDiagnostics();

// Backend: makes ready the sink that `setting` names (KERVALE_DEBUG's value: "1"/"stderr" or a
// file path): a file is opened once and kept. Gives 0, or the system error that kept the file from
// opening (lines then go to standard error).
int openDiagnosticSink(const char* setting);
// Backend: lets go of the sink (tests, before the setting changes).
void closeDiagnosticSink();
// Backend: writes one finished line (ending in a line feed) to the sink. Safe in a signal handler.
void writeDiagnosticLine(const char* line, std::size_t length);

}  // namespace kervale::platform
