#include "FolderLock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Diagnostics.h"
#include "FileSystem.h"
#include "Process.h"
#include "posix/ForkClosedDescriptor.h"
#include "posix/MachineRoot.h"
#include "posix/RobustOpen.h"

namespace kervale::platform {

// An flock belongs to the open file, which a forked child shares: a child that outlived its
// parent would keep the folder locked, and every later server off it. So the folder's descriptor
// is one that a forked child closes at once (which leaves the parent's lock as it is).
struct FolderLock::Impl {
    char asked[posix::kPathSize] = {};  // the system path it was last asked for, held
    char path[posix::kPathSize] = {};   // host path of the folder held, without a trailing '/'
    std::unique_ptr<posix::ForkClosedDescriptor> folder;  // held: its last descriptor ends the lock
    dev_t device = 0;
    ino_t inode = 0;
    unsigned long pid = currentProcessId();

    bool holding() const { return folder && *folder; }

    void drop() {
        folder.reset();
        asked[0] = '\0';
        pid = currentProcessId();
    }
};

namespace {

// The length of a system path without its trailing separators: "C:/LOGS/" names the folder
// "C:/LOGS" does (the configuration gives the one, the area the other).
std::size_t folderNameLength(const char* systemPath) {
    std::size_t n = std::strlen(systemPath);
    while (n > 1 && (systemPath[n - 1] == '/' || systemPath[n - 1] == '\\')) --n;
    return n;
}

bool sameFolderName(const char* a, const char* b) {
    const std::size_t n = folderNameLength(a);
    return n == folderNameLength(b) && std::strncmp(a, b, n) == 0;
}

}  // namespace

KERVALE_PLATFORM_HANDLE_DEFAULTS(FolderLock)

FolderHold FolderLock::hold(const char* systemPath) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    Impl& lock = *impl_;
    if (lock.pid != currentProcessId()) lock.drop();
    // The same path again (every pass asks): one look at the folder found there now.
    if (lock.holding() && sameFolderName(lock.asked, systemPath)) {
        struct stat st {};
        if (::lstat(lock.path, &st) == 0 && st.st_dev == lock.device && st.st_ino == lock.inode)
            return FolderHold::held;
    }
    char path[posix::kPathSize];
    if (!hostPath(systemPath, path, sizeof path)) return FolderHold::failed;
    for (std::size_t n = std::strlen(path); n > 1 && path[n - 1] == '/';) path[--n] = '\0';
    if (lock.holding() && std::strcmp(lock.path, path) == 0) {
        struct stat st {};
        if (::lstat(path, &st) == 0 && st.st_dev == lock.device && st.st_ino == lock.inode)
            return FolderHold::held;
        diagnostic("the log folder %.300s was removed or replaced: its lock is taken anew", path);
    }
    lock.drop();
    posix::OpenStatus status;
    auto folder = std::make_unique<posix::ForkClosedDescriptor>(
        [&] { return posix::openFolder(path, true, status).release(); });
    if (!*folder) return FolderHold::failed;
    int rc;
    do {
        rc = ::flock(folder->get(), LOCK_EX | LOCK_NB);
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
    if (::fstat(folder->get(), &st) != 0) {
        failure(lastSystemError(), "cannot keep the lock of the log folder %.300s", path);
        return FolderHold::failed;
    }
    std::snprintf(lock.path, sizeof lock.path, "%s", path);
    std::snprintf(lock.asked, sizeof lock.asked, "%s", systemPath);
    lock.device = st.st_dev;
    lock.inode = st.st_ino;
    lock.folder = std::move(folder);
    return FolderHold::held;
}

void FolderLock::release() {
    if (impl_) impl_->drop();
}

}  // namespace kervale::platform
