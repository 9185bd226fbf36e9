#include "FileSizeSignal.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace kervale::platform {

namespace {

// Initial-exec, like the call frame's: no allocation on a thread's first look.
[[gnu::tls_model("initial-exec")]] constinit thread_local bool blockedForLife = false;

sigset_t fileSizeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    return set;
}

}  // namespace

void fileSizeSignalBlockedForLife() { blockedForLife = true; }

// In the library's own threads the signal is blocked already, for good.
FileSizeSignalBlock::FileSizeSignalBlock() {
    if (blockedForLife) return;
    const sigset_t set = fileSizeSignal();
    sigset_t before;
    if (pthread_sigmask(SIG_BLOCK, &set, &before) != 0) return;
    restore_ = sigismember(&before, SIGXFSZ) == 0;
}

FileSizeSignalBlock::~FileSizeSignalBlock() {
    if (!restore_) return;
    const int saved = errno;  // the caller reads errno of its write after this
    const sigset_t set = fileSizeSignal();
    sigset_t pending;
    // A SIGXFSZ pending now was raised by a write in this scope (it was not blocked before, so
    // none could be pending then): it is taken out rather than delivered.
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
        const timespec now{0, 0};
        while (sigtimedwait(&set, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    errno = saved;
}

}  // namespace kervale::platform
