#include "Diagnostics.h"

#include <fcntl.h>
#include <pthread.h>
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

// Asked on every call of a client and every read of the server: kept from the start, without a
// system call each time, and taken again in a forked child.
namespace {
std::atomic<unsigned long> processId{0};
}  // namespace

unsigned long currentProcessId() {
    static const bool watched = [] {
        processId.store(static_cast<unsigned long>(::getpid()));
        ::pthread_atfork(nullptr, nullptr, [] { processId.store(static_cast<unsigned long>(::getpid())); });
        return true;
    }();
    (void)watched;
    return processId.load(std::memory_order_relaxed);
}

void writeDiagnosticLine(const char* setting, const char* line, std::size_t length) {
    const int saved = errno;  // a report never changes what its caller reads of errno
    const FileSizeSignalBlock noSignal;  // a size limit fails the write, never ends the host
    if (std::strcmp(setting, "1") == 0 || std::strcmp(setting, "stderr") == 0) {
        writeAll(STDERR_FILENO, line, length);
    } else {
        int fd;
        do {
            fd = ::open(setting, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY |
                                     O_NONBLOCK, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            writeAll(fd, line, length);
            ::close(fd);
        }
    }
    errno = saved;
}

}  // namespace kervale::platform
