/*
 * Sends diagnostic lines to the debugger output and then to either a file opened by
 * openDiagnosticSink or standard error, and turns system error codes into text. The open file sits
 * in an atomic handle that opening and closing swap. Both writing and opening put back the
 * thread's last error, so whatever the caller reads afterwards is unchanged.
 */
#include "Diagnostics.h"

#include <atomic>
#include <cstring>

#include "win32/Win32Api.h"

namespace kervale::platform {

namespace {

// Writes in pieces of at most 64 KiB, looping over partial writes, and stops silently on a failed
// or empty write.
void writeAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0) return;
        data += written;
        size -= written;
    }
}

}  // namespace

int lastSystemError() { return static_cast<int>(::GetLastError()); }

int outOfMemoryError() { return ERROR_NOT_ENOUGH_MEMORY; }

void systemErrorText(int systemError, char* out, std::size_t outSize) {
    if (outSize == 0) return;
    char buffer[256];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(systemError), 0, buffer, sizeof buffer, nullptr);
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) --n;
    // A code with no system text gives "error <code>" instead.
    if (n == 0) n = static_cast<DWORD>(::wsprintfA(buffer, "error %d", systemError));
    std::size_t length = n;
    // Cut to fit with room for the terminator: outSize 10 copies 9 characters.
    if (length >= outSize) length = outSize - 1;
    std::memcpy(out, buffer, length);
    out[length] = '\0';
}

namespace {
// The diagnostic file, kept open from the first report; null: standard error.
std::atomic<HANDLE> sinkFile{nullptr};
}  // namespace

int openDiagnosticSink(const char* setting) {
    // These settings mean standard error: no file is opened and 0 is returned.
    if (std::strcmp(setting, "1") == 0 || std::strcmp(setting, "stderr") == 0) return 0;
    const DWORD saved = ::GetLastError();
    const HANDLE file = ::CreateFileA(setting, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The error is read here, before SetLastError puts back the caller's value.
    const int error = file == INVALID_HANDLE_VALUE ? static_cast<int>(::GetLastError()) : 0;
    if (file != INVALID_HANDLE_VALUE) {
        // The new file is installed before the previous one is closed.
        const HANDLE old = sinkFile.exchange(file);
        if (old != nullptr) ::CloseHandle(old);
    }
    ::SetLastError(saved);
    return error;
}

void closeDiagnosticSink() {
    const HANDLE old = sinkFile.exchange(nullptr);
    if (old != nullptr) ::CloseHandle(old);
}

void writeDiagnosticLine(const char* line, std::size_t length) {
    const DWORD saved = ::GetLastError();  // a report never changes what its caller reads
    ::OutputDebugStringA(line);
    HANDLE file = sinkFile.load();
    if (file == nullptr) file = ::GetStdHandle(STD_ERROR_HANDLE);
    if (file != nullptr && file != INVALID_HANDLE_VALUE) writeAll(file, line, length);
    ::SetLastError(saved);
}

}  // namespace kervale::platform
