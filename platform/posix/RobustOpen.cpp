#include "posix/RobustOpen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Diagnostics.h"
#include "posix/MachineRoot.h"

namespace kervale::platform::posix {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Descriptor openAt(int folder, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(folder, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return Descriptor(fd < 0 ? -1 : awayFromStdio(fd));
}

// Reports a failed open (a missing file is no failure: the caller has a default for it).
Descriptor failedOpen(int error, const char* path, OpenStatus& status) {
    status = statusOf(error);
    if (status != OpenStatus::missing) failure(error, "open %.300s", path);
    errno = error;
    return {};
}

Descriptor refusedOpen(const char* path, const char* why, OpenStatus& status) {
    status = OpenStatus::refused;
    failure(0, "refused %.300s: %s", path, why);
    errno = EPERM;
    return {};
}

// Where a walk begins: the machine root when `path` lies in it (checked like every folder under
// it), else "/" (the folders above a path the user names are the user's business).
struct Start {
    Descriptor folder;
    const char* rest = nullptr;  // what remains to be walked, relative to `folder`
    bool checked = false;        // inside the root: every folder is checked
    uid_t user = ::geteuid();
};

bool startWalk(const char* path, Start& start, OpenStatus& status) {
    if (path == nullptr || path[0] != '/') {
        failedOpen(EINVAL, path != nullptr ? path : "(null)", status);
        return false;
    }
    // The root as last resolved; the descriptor opened here is compared with it, and a root
    // that changed since is resolved (and checked) again.
    char root[kPathSize];
    std::size_t rootLength = 0;
    dev_t device = 0;
    ino_t inode = 0;
    if (lastMachineRoot(root, sizeof root, device, inode)) rootLength = std::strlen(root);
    if (rootLength > 1 && std::strncmp(path, root, rootLength) == 0 &&
        (path[rootLength] == '/' || path[rootLength] == '\0')) {
        start.rest = path + rootLength;
        start.checked = true;
        for (int attempt = 0;; ++attempt) {
            start.folder = openAt(AT_FDCWD, root, kFolderFlags);
            struct stat status_ {};
            if (!start.folder) {
                failedOpen(errno, root, status);
                return false;
            }
            if (::fstat(start.folder.get(), &status_) != 0 ||
                !privateFolder(status_, start.user)) {
                refusedOpen(root, "machine root changed hands", status);
                return false;
            }
            // 0: machineRoot has just looked at it by its path.
            if ((device == 0 && inode == 0) || (device == status_.st_dev && inode == status_.st_ino))
                break;
            char again[kPathSize];
            if (attempt > 0 || !machineRoot(again, sizeof again) || std::strcmp(again, root) != 0) {
                refusedOpen(root, "machine root changed while it was opened", status);
                return false;
            }
            device = 0;
            inode = 0;
        }
    } else {
        start.folder = openAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        start.rest = path;
        if (!start.folder) {
            failedOpen(errno, "/", status);
            return false;
        }
    }
    return true;
}

// Walks the components of `path` after the start; with `leaf`, stops before the last one and
// gives its name there.
Descriptor walk(const char* path, bool create, char* leaf, std::size_t leafSize,
                OpenStatus& status, uid_t& user) {
    Start start;
    if (!startWalk(path, start, status)) return {};
    char components[kPathSize];
    const int n = std::snprintf(components, sizeof components, "%s", start.rest);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof components)
        return failedOpen(ENAMETOOLONG, path, status);

    user = start.user;
    Descriptor folder = std::move(start.folder);
    char* save = nullptr;
    char* name = strtok_r(components, "/", &save);
    while (name != nullptr) {
        char* next = strtok_r(nullptr, "/", &save);
        if (std::strcmp(name, ".") == 0) {
            name = next;
            if (name == nullptr && leaf != nullptr) return refusedOpen(path, "not a file name", status);
            continue;
        }
        if (std::strcmp(name, "..") == 0) return refusedOpen(path, "\"..\" in the path", status);
        if (next == nullptr && leaf != nullptr) {
            const int m = std::snprintf(leaf, leafSize, "%s", name);
            if (m < 0 || static_cast<std::size_t>(m) >= leafSize)
                return failedOpen(ENAMETOOLONG, path, status);
            status = OpenStatus::opened;
            return folder;
        }
        // Outside the root folders are followed as the user laid them out.
        const int flags = start.checked ? kFolderFlags : kFolderFlags & ~O_NOFOLLOW;
        Descriptor child = openAt(folder.get(), name, flags);
        if (!child && errno == ENOENT && create) {
            if (::mkdirat(folder.get(), name, 0700) != 0 && errno != EEXIST)
                return failedOpen(errno, path, status);
            child = openAt(folder.get(), name, flags);
        }
        if (!child) return failedOpen(errno, path, status);
        struct stat status_ {};
        if (::fstat(child.get(), &status_) != 0) return failedOpen(errno, path, status);
        if (start.checked && !privateFolder(status_, start.user))
            return refusedOpen(path, "a folder on the way is not this user's alone", status);
        folder = std::move(child);
        name = next;
    }
    if (leaf != nullptr) return refusedOpen(path, "not a file name", status);
    status = OpenStatus::opened;
    return folder;
}

}  // namespace

OpenStatus statusOf(int error) {
    switch (error) {
        case 0:
            return OpenStatus::opened;
        case ENOENT:
            return OpenStatus::missing;
        case ELOOP:    // a symlink where O_NOFOLLOW allows none
        case EMLINK:   // the same, as some systems say it
        case ENOTDIR:  // a file or a link where a folder should be
        case EISDIR:
        case ENXIO:    // a FIFO without a reader, a device without its driver
        case ENODEV:
        case EPERM:
            return OpenStatus::refused;
        default:
            return OpenStatus::failed;
    }
}

int awayFromStdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

Descriptor openFolder(const char* path, bool create, OpenStatus& status) {
    uid_t user;
    return walk(path, create, nullptr, 0, status, user);
}

bool makeFolders(const char* path) {
    OpenStatus status = OpenStatus::opened;
    return static_cast<bool>(openFolder(path, true, status));
}

Descriptor openParent(const char* path, char* leaf, std::size_t leafSize, OpenStatus& status) {
    uid_t user;
    return walk(path, false, leaf, leafSize, status, user);
}

Descriptor openRegular(const char* path, int flags, OpenStatus& status) {
    char leaf[256];
    uid_t user = 0;
    Descriptor folder = walk(path, false, leaf, sizeof leaf, status, user);
    if (!folder) return {};
    // O_NONBLOCK: opening a FIFO or a device must not wait; O_TRUNC waits for the checks.
    Descriptor file = openAt(folder.get(), leaf,
                             (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             0600);
    if (!file) return failedOpen(errno, path, status);
    struct stat status_ {};
    if (::fstat(file.get(), &status_) != 0) return failedOpen(errno, path, status);
    if (!S_ISREG(status_.st_mode)) return refusedOpen(path, "not a regular file", status);
    if (status_.st_uid != user) return refusedOpen(path, "owned by another user", status);
    // F_SETFL changes only the status flags: O_APPEND stays as asked, O_NONBLOCK goes.
    if ((flags & O_NONBLOCK) == 0) ::fcntl(file.get(), F_SETFL, flags & O_APPEND);
    if ((flags & O_TRUNC) != 0) {
        int rc;
        do {
            rc = ::ftruncate(file.get(), 0);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return failedOpen(errno, path, status);
    }
    status = OpenStatus::opened;
    return file;
}

}  // namespace kervale::platform::posix
