#include "Diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "FileSizeSignal.h"

namespace kervale::platform {

namespace {

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

int lastSystemError() { return errno; }

int outOfMemoryError() { return ENOMEM; }

void systemErrorText(int systemError, char* out, std::size_t outSize) {
    if (outSize == 0) return;
    char buffer[256];
    // The GNU strerror_r may give a static text instead of filling the buffer.
    const char* text = ::strerror_r(systemError, buffer, sizeof buffer);
    std::size_t n = std::strlen(text);
    if (n >= outSize) n = outSize - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

namespace {
// The diagnostic file, kept open from the first report; -1: standard error.
std::atomic<int> sinkFd{-1};
}  // namespace

int openDiagnosticSink(const char* setting) {
    if (std::strcmp(setting, "1") == 0 || std::strcmp(setting, "stderr") == 0) return 0;
    const int saved = errno;
    int fd;
    do {
        fd = ::open(setting, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0 && fd <= STDERR_FILENO) {
        // Kept above the standard descriptors, which the application may close and reuse.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved >= 0) {
            ::close(fd);
            fd = moved;
        }
    }
    if (fd >= 0) {
        const int old = sinkFd.exchange(fd);
        if (old >= 0) ::close(old);
    }
    errno = saved;
    return error;
}

void closeDiagnosticSink() {
    const int old = sinkFd.exchange(-1);
    if (old >= 0) ::close(old);
}

void writeDiagnosticLine(const char* line, std::size_t length) {
    const int saved = errno;  // a report never changes what its caller reads of errno
    const FileSizeSignalBlock noSignal;  // a size limit fails the write, never ends the host
    const int fd = sinkFd.load();
    writeAll(fd >= 0 ? fd : STDERR_FILENO, line, length);
    errno = saved;
}

}  // namespace kervale::platform
