#include "posix/MailSlotOwner.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Diagnostics.h"
#include "FileSizeSignal.h"
#include "posix/KernelObjects.h"
#include "posix/RobustOpen.h"

namespace kervale::platform::posix {

namespace {

struct Owned {
    char path[2400];
    int fd;  // -1: free entry
    pid_t pid;
};

// A process owns one slot per machine root it serves; tests use a few roots at once.
constexpr int kMaxOwned = 16;
Owned owned[kMaxOwned];
pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t forkHandlers = PTHREAD_ONCE_INIT;

// The table is consistent in a forked child (the forking thread held its lock across the fork),
// and the child owns nothing: its copies of the descriptors share their parent's lock, and are
// closed at once so that the lock ends with the parent.
void beforeFork() { pthread_mutex_lock(&tableLock); }
void afterForkParent() { pthread_mutex_unlock(&tableLock); }
void afterForkChild() {
    for (Owned& entry : owned) {
        if (entry.fd >= 0) ::close(entry.fd);
        entry.fd = -1;
        entry.pid = 0;
    }
    pthread_mutex_unlock(&tableLock);
}

void initialiseTable() {
    for (Owned& entry : owned) entry.fd = -1;
    pthread_atfork(&beforeFork, &afterForkParent, &afterForkChild);
}

class TableGuard {
  public:
    TableGuard() {
        pthread_once(&forkHandlers, &initialiseTable);
        pthread_mutex_lock(&tableLock);
    }
    ~TableGuard() { pthread_mutex_unlock(&tableLock); }
    TableGuard(const TableGuard&) = delete;
    TableGuard& operator=(const TableGuard&) = delete;
};

Owned* find(const char* path) {
    for (Owned& entry : owned)
        if (entry.fd >= 0 && entry.pid == ::getpid() && std::strcmp(entry.path, path) == 0) return &entry;
    return nullptr;
}

flock wholeFile(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// Through the robust open, as every file of the root: no link followed, only a regular file of
// the user's in folders of the user's alone, never blocking.
int openOwnerFile(const char* path, int create) {
    OpenStatus status;
    return openRegular(path, O_RDWR | create, status).release();
}

// The owner's process id, as the file's first bytes: a fixed-width decimal and a line end.
constexpr std::size_t kPidText = 11;

void writeOwnerPid(int fd, pid_t pid) {
    char text[kPidText + 1];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    const FileSizeSignalBlock noSignal;
    (void)!::pwrite(fd, text, kPidText, 0);
}

pid_t readOwnerPid(int fd) {
    char text[kPidText + 1] = {};
    if (::pread(fd, text, kPidText, 0) != static_cast<ssize_t>(kPidText)) return 0;
    long pid = 0;
    for (const char* p = text; p < text + kPidText - 1; ++p) {
        if (*p == ' ') continue;
        if (*p < '0' || *p > '9' || pid > 0x7FFFFFFF / 10) return 0;
        pid = pid * 10 + (*p - '0');
    }
    return static_cast<pid_t>(pid);
}

}  // namespace

bool takeOwnerLock(const char* path) {
    TableGuard guard;
    if (find(path) != nullptr) return false;
    Owned* entry = nullptr;
    for (Owned& e : owned)
        if (e.fd < 0) entry = &e;
    if (entry == nullptr) return false;
    const int fd = openOwnerFile(path, O_CREAT);
    if (fd < 0) {
        failure(lastSystemError(), "cannot open %s", path);
        return false;
    }
    flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);  // a description of its own: closing it drops no other lock
        return false;
    }
    writeOwnerPid(fd, ::getpid());
    std::snprintf(entry->path, sizeof entry->path, "%s", path);
    entry->fd = fd;
    entry->pid = ::getpid();
    return true;
}

void releaseOwnerLock(const char* path) {
    TableGuard guard;
    if (Owned* entry = find(path)) {
        writeOwnerPid(entry->fd, 0);
        ::close(entry->fd);
        entry->fd = -1;
        entry->pid = 0;
    }
}

pid_t ownerLockHeld(const char* path) {
    const int fd = openOwnerFile(path, 0);
    if (fd < 0) return errno == ENOENT ? 0 : -1;  // missing: nobody has ever owned the slot
    flock lock = wholeFile(F_WRLCK);
    const int rc = ::fcntl(fd, F_OFD_GETLK, &lock);
    // Held by a description of its own: the file says whose (0 while its owner is still
    // writing it, or letting go).
    const pid_t owner = rc == 0 && lock.l_type != F_UNLCK ? readOwnerPid(fd) : 0;
    ::close(fd);
    if (rc != 0) return -1;
    if (lock.l_type == F_UNLCK) return 0;
    return owner > 0 ? owner : -1;
}

bool ownerPathOf(const char* ringPath, char* out, std::size_t outSize) {
    const std::size_t n = std::strlen(ringPath);
    const std::size_t suffix = sizeof ".ring" - 1;
    if (n < suffix || std::strcmp(ringPath + n - suffix, ".ring") != 0) return false;
    const int written = std::snprintf(out, outSize, "%.*s.owner", static_cast<int>(n - suffix), ringPath);
    return written > 0 && static_cast<std::size_t>(written) < outSize;
}

pid_t mailSlotOwner(const char* name) {
    char ringPath[2400];
    char path[2400];
    const int fd = openPrivateFile(name, ".ring", 0, ringPath, sizeof ringPath);
    if (fd < 0) return -1;
    ::close(fd);
    return ownerPathOf(ringPath, path, sizeof path) ? ownerLockHeld(path) : -1;
}

}  // namespace kervale::platform::posix
