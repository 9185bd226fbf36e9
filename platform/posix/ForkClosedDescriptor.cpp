#include "posix/ForkClosedDescriptor.h"

#include <pthread.h>
#include <unistd.h>

#include "ProcessLock.h"

namespace kervale::platform::posix {

namespace {

// The descriptors open now; a fork takes the lock first, so the table is whole in the child.
constexpr int kMaxOpen = 16;
ProcessLock tableLock;
int openNow[kMaxOpen] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

void beforeFork() { tableLock.lock(); }
void afterForkParent() { tableLock.unlock(); }
void afterForkChild() {
    for (int& fd : openNow) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    tableLock.unlock();
}

[[maybe_unused]] const int forkHandlers = ::pthread_atfork(&beforeFork, &afterForkParent, &afterForkChild);

}  // namespace

ForkClosedDescriptor::ForkClosedDescriptor(const std::function<int()>& open) : pid_(::getpid()) {
    tableLock.lock();
    fd_ = open();
    if (fd_ >= 0) {
        for (int& entry : openNow) {
            if (entry >= 0) continue;
            entry = fd_;
            break;
        }
    }
    tableLock.unlock();
}

ForkClosedDescriptor::~ForkClosedDescriptor() {
    if (fd_ < 0 || pid_ != ::getpid()) return;  // a forked child closed its copy at the fork
    tableLock.lock();
    for (int& entry : openNow)
        if (entry == fd_) entry = -1;
    ::close(fd_);
    tableLock.unlock();
}

}  // namespace kervale::platform::posix
