// A write past the file-size limit, in a child process that has a limit and the default action
// of SIGXFSZ (the end of the process): the library's writes fail with EFBIG instead, and the
// application's own signal mask and pending signals are as it left them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "FileSizeSignal.h"
#include "ForkedChild.h"
#include "Thread.h"

namespace kervale::platform {
namespace {

using testing::ForkedChild;

constexpr rlim_t kLimit = 4096;

// Writes 8 KB into a fresh file under a 4 KB limit. 0 when the write failed with EFBIG, 1 when
// it was stored whole (the limit did nothing), 2 otherwise.
int writePastLimit(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 2;
    const std::string bytes(2 * kLimit, 'x');
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), 0);  // stores up to the limit
    if (n >= 0 && static_cast<std::size_t>(n) < bytes.size())
        n = ::pwrite(fd, bytes.data(), bytes.size() - static_cast<std::size_t>(n), n);
    const int error = errno;
    ::close(fd);
    if (n < 0) return error == EFBIG ? 0 : 2;
    return 1;
}

bool isSet(int (*get)(sigset_t*)) {
    sigset_t set;
    return get(&set) == 0 && sigismember(&set, SIGXFSZ) == 1;
}
int blockedNow(sigset_t* set) { return pthread_sigmask(SIG_BLOCK, nullptr, set); }
bool blocked() { return isSet(&blockedNow); }
bool pending() { return isSet(&sigpending); }

enum class Writer { plain, blockInCaller, libraryThread, callerBlockedAlready };

int child(Writer writer, const std::string& path) {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{kLimit, kLimit};
    const rlimit noCore{0, 0};  // the signal's default action would dump a core
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0) return 3;
    switch (writer) {
        case Writer::plain:
            return writePastLimit(path);  // the signal ends the child first
        case Writer::blockInCaller: {
            int result;
            {
                const FileSizeSignalBlock noSignal;
                result = writePastLimit(path);
            }
            return result != 0 ? result : blocked() || pending() ? 4 : 0;
        }
        case Writer::libraryThread: {
            struct Run {
                std::string path;
                int result = 2;
            } run{path};
            Thread thread;
            if (!thread.start([](void* r) {
                    auto& self = *static_cast<Run*>(r);
                    self.result = writePastLimit(self.path);
                }, &run) ||
                !thread.waitFinished(10000))
                return 5;
            return run.result != 0 ? run.result : blocked() ? 4 : 0;
        }
        case Writer::callerBlockedAlready: {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGXFSZ);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            int result;
            {
                const FileSizeSignalBlock noSignal;
                result = writePastLimit(path);
            }
            // The application's signal stays pending for the application to take.
            return result != 0 ? result : blocked() && pending() ? 0 : 4;
        }
    }
    return 6;
}

TEST(FileSizeSignalTest, AWritePastTheLimitFailsInsteadOfEndingTheProcess) {
    struct Case {
        const char* name;
        Writer writer;
        int status;  // -1: ended by the signal
    };
    const Case cases[] = {
        {"a plain write: the limit is real and its signal ends the process", Writer::plain, -1},
        {"a write in a FileSizeSignalBlock, mask restored, nothing pending", Writer::blockInCaller, 0},
        {"a write in a thread of the library's own", Writer::libraryThread, 0},
        {"a caller that blocks the signal itself keeps it pending", Writer::callerBlockedAlready, 0},
    };
    char folder[] = "/tmp/kervale-fsize-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/file";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForkedChild forked([&](ForkedChild&) { return child(c.writer, path); });
        EXPECT_EQ(forked.wait(), c.status);
    }
    ::unlink(path.c_str());
    ::rmdir(folder);
}

}  // namespace
}  // namespace kervale::platform
