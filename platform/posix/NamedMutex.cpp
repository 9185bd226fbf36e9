#include "NamedMutex.h"

#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "posix/KernelObjects.h"

namespace kervale::platform {

namespace {

timespec realtimeIn(std::uint32_t ms) {
    timespec at{};
    ::clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += static_cast<time_t>(ms / 1000);
    at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

std::uint64_t monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

// Across processes the mutex is an exclusive flock on a lock file of its own (the object's file
// carries the holders' shared lock); the kernel drops it when the owning process dies. The object
// file's first word says whether an owner holds it: set after the flock is taken and cleared
// before it is released, so a lock that finds it set knows that the previous owner died while
// owning it. Within the process a robust pthread mutex makes the owner
// one thread (flock belongs to the open file, not to a thread) and reports a thread that ended
// while owning it.
//
// A forked child shares its parent's open file, and with it the parent's flock: two children
// forked before either locked would both "own" the mutex. So every mutex of the process is in a
// table, and in a forked child each gets a fresh in-process mutex (a parent's thread may have
// held the old one at the fork) and opens its lock file anew before its first lock.
struct NamedMutex::Impl {
    int fd = -1;      // the object's file
    int lockFd = -1;  // the lock file
    std::uint32_t* ownedWord = nullptr;  // in the shared file
    pthread_mutex_t local;
    bool fileLocked = false;  // this process holds the flock; guarded by `local`
    bool reopen = false;      // forked since the lock file was opened; guarded by `local`
    char name[128] = {};
    Impl* next = nullptr;     // the process's table
    Impl* previous = nullptr;

    Impl();
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void initialiseLocal() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&local, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }

    std::atomic_ref<std::uint32_t> owned() { return std::atomic_ref<std::uint32_t>(*ownedWord); }
};

namespace {

pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
NamedMutex::Impl* table = nullptr;
pthread_once_t forkHandlers = PTHREAD_ONCE_INIT;

void beforeFork() { pthread_mutex_lock(&tableLock); }
void afterForkParent() { pthread_mutex_unlock(&tableLock); }
void afterForkChild() {
    for (NamedMutex::Impl* m = table; m != nullptr; m = m->next) {
        m->initialiseLocal();
        m->fileLocked = false;
        m->reopen = true;
    }
    pthread_mutex_unlock(&tableLock);
}

void installForkHandlers() { pthread_atfork(&beforeFork, &afterForkParent, &afterForkChild); }

}  // namespace

NamedMutex::Impl::Impl() {
    initialiseLocal();
    pthread_once(&forkHandlers, &installForkHandlers);
    pthread_mutex_lock(&tableLock);
    next = table;
    if (table != nullptr) table->previous = this;
    table = this;
    pthread_mutex_unlock(&tableLock);
}

NamedMutex::Impl::~Impl() {
    pthread_mutex_lock(&tableLock);
    if (previous != nullptr) previous->next = next;
    else table = next;
    if (next != nullptr) next->previous = previous;
    pthread_mutex_unlock(&tableLock);
    posix::unmapObjectWord(ownedWord);
    if (fd >= 0) ::close(fd);
    if (lockFd >= 0) ::close(lockFd);
    pthread_mutex_destroy(&local);
}

KERVALE_PLATFORM_HANDLE_DEFAULTS(NamedMutex)

bool NamedMutex::open(const char* name) {
    impl_.reset();
    auto impl = std::make_unique<Impl>();
    std::snprintf(impl->name, sizeof impl->name, "%s", name);
    impl->ownedWord = posix::openObjectWord(name, impl->fd);
    impl->lockFd = posix::openLockFile(name);
    if (impl->ownedWord == nullptr || impl->lockFd < 0) return false;
    impl_ = std::move(impl);
    return true;
}

LockResult NamedMutex::lock(std::uint32_t timeoutMs) {
    if (!impl_) return LockResult::failed;
    const bool forever = timeoutMs == 0xFFFFFFFFu;
    const std::uint64_t deadline = monotonicMs() + (forever ? 0 : timeoutMs);
    bool abandoned = false;
    int rc;
    if (forever) {
        rc = pthread_mutex_lock(&impl_->local);
    } else {
        const timespec at = realtimeIn(timeoutMs);
        rc = pthread_mutex_timedlock(&impl_->local, &at);
    }
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&impl_->local);
        abandoned = true;
    } else if (rc == ETIMEDOUT) {
        return LockResult::timedOut;
    } else if (rc != 0) {
        return LockResult::failed;
    }
    if (impl_->reopen) {
        // An open file of its own: the one shared with the parent would share its flock.
        const int fresh = posix::openLockFile(impl_->name);
        if (fresh < 0) {
            pthread_mutex_unlock(&impl_->local);
            return LockResult::failed;
        }
        ::close(impl_->lockFd);
        impl_->lockFd = fresh;
        impl_->reopen = false;
    }
    if (!impl_->fileLocked) {
        for (;;) {
            if (::flock(impl_->lockFd, forever ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) break;
            const int error = errno;
            if (error == EINTR) continue;
            if (!forever && error == EWOULDBLOCK && monotonicMs() < deadline) {
                const timespec pause{0, 1000000};
                ::nanosleep(&pause, nullptr);
                continue;
            }
            pthread_mutex_unlock(&impl_->local);
            return error == EWOULDBLOCK ? LockResult::timedOut : LockResult::failed;
        }
        impl_->fileLocked = true;
    }
    if (impl_->owned().exchange(1) != 0) abandoned = true;
    return abandoned ? LockResult::abandoned : LockResult::owned;
}

void NamedMutex::unlock() {
    if (!impl_ || !impl_->fileLocked) return;
    impl_->owned().store(0);
    impl_->fileLocked = false;
    ::flock(impl_->lockFd, LOCK_UN);
    pthread_mutex_unlock(&impl_->local);
}

}  // namespace kervale::platform
