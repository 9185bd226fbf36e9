#include "FolderLock.h"

#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Diagnostics.h"
#include "FileSystem.h"
#include "posix/MachineRoot.h"
#include "posix/RobustOpen.h"

namespace kervale::platform {

namespace {

// An flock belongs to the open file, which a forked child shares: a child that outlived its
// parent would keep the folder locked, and every later server off it. So the process keeps its
// folder locks' descriptors in a table, and a forked child closes its copies at once (which
// leaves the parent's lock as it is).
constexpr int kMaxHeld = 16;
int heldFds[kMaxHeld];
pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t tableOnce = PTHREAD_ONCE_INIT;

void beforeFork() { pthread_mutex_lock(&tableLock); }
void afterForkParent() { pthread_mutex_unlock(&tableLock); }
void afterForkChild() {
    for (int& fd : heldFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    pthread_mutex_unlock(&tableLock);
}

void initialiseTable() {
    for (int& fd : heldFds) fd = -1;
    pthread_atfork(&beforeFork, &afterForkParent, &afterForkChild);
}

class TableGuard {
  public:
    TableGuard() {
        pthread_once(&tableOnce, &initialiseTable);
        pthread_mutex_lock(&tableLock);
    }
    ~TableGuard() { pthread_mutex_unlock(&tableLock); }
    TableGuard(const TableGuard&) = delete;
    TableGuard& operator=(const TableGuard&) = delete;
};

// With the table's lock held.
bool enter(int fd) {
    for (int& entry : heldFds) {
        if (entry < 0) {
            entry = fd;
            return true;
        }
    }
    return false;
}

void leave(int fd) {
    const TableGuard guard;
    for (int& entry : heldFds)
        if (entry == fd) entry = -1;
}

}  // namespace

struct FolderLock::Impl {
    char asked[posix::kPathSize] = {};  // the system path it was last asked for, held
    char path[posix::kPathSize] = {};   // host path of the folder held, without a trailing '/'
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    unsigned long pid = currentProcessId();

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { drop(); }

    void drop() {
        // In a forked child the descriptor was closed at the fork: its number may be another's.
        if (fd >= 0 && pid == currentProcessId()) {
            leave(fd);
            ::close(fd);  // the last descriptor of the open file: the lock goes with it
        }
        fd = -1;
        asked[0] = '\0';
        pid = currentProcessId();
    }
};

KERVALE_PLATFORM_HANDLE_DEFAULTS(FolderLock)

FolderHold FolderLock::hold(const char* systemPath) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    Impl& lock = *impl_;
    if (lock.pid != currentProcessId()) lock.drop();
    // The same path again (every pass asks): one look at the folder found there now.
    if (lock.fd >= 0 && std::strcmp(lock.asked, systemPath) == 0) {
        struct stat st {};
        if (::lstat(lock.path, &st) == 0 && st.st_dev == lock.device && st.st_ino == lock.inode)
            return FolderHold::held;
    }
    char path[posix::kPathSize];
    if (!hostPath(systemPath, path, sizeof path)) return FolderHold::failed;
    for (std::size_t n = std::strlen(path); n > 1 && path[n - 1] == '/';) path[--n] = '\0';
    if (lock.fd >= 0 && std::strcmp(lock.path, path) == 0) {
        struct stat st {};
        if (::lstat(path, &st) == 0 && st.st_dev == lock.device && st.st_ino == lock.inode)
            return FolderHold::held;
        diagnostic("the log folder %.300s was removed or replaced: its lock is taken anew", path);
    }
    lock.drop();
    // The table's lock is held from the open to the entry, so that a fork meanwhile finds the
    // descriptor in the table.
    const TableGuard guard;
    posix::OpenStatus status;
    posix::Descriptor folder = posix::openFolder(path, true, status);
    if (!folder) return FolderHold::failed;
    int rc;
    do {
        rc = ::flock(folder.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno != EWOULDBLOCK) {
            failure(lastSystemError(), "cannot lock the log folder %.300s", path);
            return FolderHold::failed;
        }
        diagnostic("the log folder %.300s is held by another server: nothing is written there "
                   "until it lets go", path);
        return FolderHold::busy;
    }
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0 || !enter(folder.get())) {
        failure(lastSystemError(), "cannot keep the lock of the log folder %.300s", path);
        return FolderHold::failed;
    }
    std::snprintf(lock.path, sizeof lock.path, "%s", path);
    std::snprintf(lock.asked, sizeof lock.asked, "%s", systemPath);
    lock.device = st.st_dev;
    lock.inode = st.st_ino;
    lock.fd = folder.release();
    return FolderHold::held;
}

void FolderLock::release() {
    if (impl_) impl_->drop();
}

}  // namespace kervale::platform
