#include "Process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kervale::platform {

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

ProcessState processState(unsigned long pid) {
    if (pid == 0 || pid > 0x7FFFFFFFul) return ProcessState::gone;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return ProcessState::gone;
    // /proc/PID/stat: "PID (COMM) S ...", where COMM may hold anything, ')' included.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lu/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ProcessState::unknown;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return ProcessState::unknown;
    text[n] = '\0';
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ' || close[2] == '\0') return ProcessState::unknown;
    switch (close[2]) {
        case 'T':
        case 't': return ProcessState::stopped;
        case 'Z':
        case 'X': return ProcessState::gone;
        default: return ProcessState::running;
    }
}

}  // namespace kervale::platform
