/*
 * Maps system paths written with drive letters ("D:\LOGS\A.TXT") onto one folder per drive under
 * the machine root, then creates folders, removes, renames and opens files there through the
 * checked open routines. Each changing call reports a disk change before it is tried, and an
 * injected fault can fail it. A File keeps its descriptor together with the system path it was
 * opened by and the host path that led to, so isAt can compare the file found at a path now with
 * the open one by device, inode and birth time. Reads and writes are positioned and retried on
 * EINTR.
 */
#include "FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Diagnostics.h"
#include "DiskChanges.h"
#include "FaultInjection.h"
#include "Thread.h"
#include "posix/MachineRoot.h"
#include "posix/RobustOpen.h"

namespace kervale::platform {

namespace {

using posix::Descriptor;
using posix::OpenStatus;

// A folder that exists and passes the checks (no link, the user's alone inside the root).
bool isDirectory(const char* path) {
    OpenStatus status;
    return static_cast<bool>(posix::openFolder(path, false, status));
}

}  // namespace

namespace {

// Maps a system path onto the root; `create`: the root and drive C's folder are made when missing.
bool mapPath(const char* systemPath, char* out, std::size_t outSize, bool create) {
    if (systemPath == nullptr) return false;
    char drive = 'C';
    const char* rest = systemPath;
    // A drive letter and colon pick the drive folder; a path rooted without one ("/X" or "\X")
    // goes to drive C.
    if (systemPath[0] != '\0' && systemPath[1] == ':') {
        drive = systemPath[0];
        rest = systemPath + 2;
        // Only ASCII letters are taken as drives, and "d:" and "D:" map to the same folder.
        if (!std::isalpha(static_cast<unsigned char>(drive)) || (drive & 0x80) != 0) return false;
        drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
    } else if (systemPath[0] != '/' && systemPath[0] != '\\') {
        return false;  // no drive and not rooted: nothing on the machine to map it to
    }

    // The root as last resolved: whatever is opened under it is compared with it again.
    char root[posix::kPathSize];
    dev_t device;
    ino_t inode;
    // A lookup uses existingMachineRoot, so it never makes the root.
    if (create ? !posix::lastMachineRoot(root, sizeof root, device, inode)
               : !posix::existingMachineRoot(root, sizeof root))
        return false;
    char driveFolder[posix::kPathSize];
    // Root "/r" and drive 'D' give "/r/D"; its length d lets only the part after the root have its
    // backslashes turned into slashes.
    const int d = std::snprintf(driveFolder, sizeof driveFolder, "%s/%c", root, drive);
    if (d <= 0 || static_cast<std::size_t>(d) >= sizeof driveFolder) return false;
    // Drive C is made when missing; whether its folder may be used is checked by the open that
    // goes through it, so the usual case costs one lstat here.
    struct stat st {};
    if (drive == 'C') {
        // Drive C's folder is made when missing or not a folder; any other drive must already
        // exist and pass the folder checks, so a path on a drive never set up fails.
        if (create && (::lstat(driveFolder, &st) != 0 || !S_ISDIR(st.st_mode)) && !posix::makeFolders(driveFolder))
            return false;
    } else if (!isDirectory(driveFolder)) {
        return false;
    }

    // "C:LOGS" gives "/r/C" + "/" + "LOGS"; "C:\LOGS" gives "/r/C\LOGS", which becomes
    // "/r/C/LOGS"; "C:" alone gives the drive folder itself.
    const char* sep = (rest[0] == '/' || rest[0] == '\\' || rest[0] == '\0') ? "" : "/";
    const int n = std::snprintf(out, outSize, "%s%s%s", driveFolder, sep, rest);
    // A path that would be cut fails rather than naming some other file.
    if (n <= 0 || static_cast<std::size_t>(n) >= outSize) return false;
    for (char* p = out + d; *p != '\0'; ++p)
        if (*p == '\\') *p = '/';
    return true;
}

}  // namespace

bool hostPath(const char* systemPath, char* out, std::size_t outSize) {
    return mapPath(systemPath, out, outSize, true);
}

bool lookUpHostPath(const char* systemPath, char* out, std::size_t outSize) {
    return mapPath(systemPath, out, outSize, false);
}

void lookAtMachineRoot(MachineRootLook& out) { posix::lookAtRoot(out); }

// Goes through the lookup, so asking never creates the root or drive C.
bool directoryExists(const char* systemPath) {
    char path[posix::kPathSize];
    return lookUpHostPath(systemPath, path, sizeof path) && isDirectory(path);
}

bool createDirectory(const char* systemPath) {
    // Noted before the fault check, so an injected failure still counts as a change.
    noteDiskChange();
    if (faultDue(Fault::directoryCreate)) return false;
    char path[posix::kPathSize];
    return hostPath(systemPath, path, sizeof path) && posix::makeFolders(path);
}

// Both act on the name in its checked folder, never through a link on the way.
bool removeFile(const char* systemPath) {
    noteDiskChange();
    char path[posix::kPathSize];
    char leaf[256];
    OpenStatus status;
    if (!hostPath(systemPath, path, sizeof path)) return false;
    // The checked parent folder and the leaf name within it: unlinkat acts on that folder, not on
    // the path again.
    const Descriptor folder = posix::openParent(path, leaf, sizeof leaf, status);
    if (!folder) return false;
    if (::unlinkat(folder.get(), leaf, 0) == 0) return true;
    // A file already gone is no failure worth reporting, but the call still gives false.
    if (errno != ENOENT) failure(lastSystemError(), "remove %.300s", path);
    return false;
}

bool renameFile(const char* from, const char* to) {
    noteDiskChange();
    if (faultDue(Fault::fileRename)) return false;
    char source[posix::kPathSize];
    char target[posix::kPathSize];
    char sourceLeaf[256];
    char targetLeaf[256];
    OpenStatus status;
    if (!hostPath(from, source, sizeof source) || !hostPath(to, target, sizeof target)) return false;
    const Descriptor sourceFolder = posix::openParent(source, sourceLeaf, sizeof sourceLeaf, status);
    // The target's folder is opened only once the source's is; a default Descriptor tests false,
    // so failing either returns false.
    const Descriptor targetFolder = sourceFolder
        ? posix::openParent(target, targetLeaf, sizeof targetLeaf, status) : Descriptor();
    if (!targetFolder) return false;
    if (::renameat(sourceFolder.get(), sourceLeaf, targetFolder.get(), targetLeaf) == 0) return true;
    failure(lastSystemError(), "rename %.300s", source);
    return false;
}

struct File::Impl {
    Descriptor fd;
    FileIdentity identity;  // asked once: an open file stays the same file
    // The path it was opened by, and where that led: isAt looks there again without mapping it.
    std::string systemPath;
    std::string hostPath;
};

KERVALE_PLATFORM_HANDLE_DEFAULTS(File)

bool File::open(const char* systemPath, OpenMode mode) {
    close();
    // Only truncation changes the disk here; opening an existing file does not.
    if (mode == OpenMode::truncate) noteDiskChange();
    if (faultDue(Fault::fileOpen)) return false;
    char path[posix::kPathSize];
    if (!hostPath(systemPath, path, sizeof path)) return false;
    // existing: fails when the file is missing; otherwise the file is created or cut to zero
    // length.
    const int flags = mode == OpenMode::existing ? O_RDWR : O_RDWR | O_CREAT | O_TRUNC;
    OpenStatus status;
    Descriptor fd = posix::openRegular(path, flags, status);
    if (!fd) return false;
    // The state is built only after the open succeeded, so a failed open leaves the object closed.
    impl_ = std::make_unique<Impl>();
    impl_->fd = std::move(fd);
    impl_->systemPath = systemPath;
    impl_->hostPath = path;
    return true;
}

std::int64_t File::size() {
    struct stat st {};
    if (!impl_ || ::fstat(impl_->fd.get(), &st) != 0) return -1;
    return st.st_size;
}

namespace {

FileIdentity identityOf(const struct statx& st) {
    // Birth time is 0 where the file system does not report it; the device's major number goes in
    // the high 32 bits, the minor in the low ones.
    const std::uint64_t birth = (st.stx_mask & STATX_BTIME) != 0
        ? static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec : 0;
    return {(static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_ino, birth};
}

}  // namespace

// On POSIX an open descriptor does not keep its name from being removed or replaced.
bool openFileBlocksReplacement() { return false; }

FileIdentity File::identity() {
    struct statx st {};
    if (!impl_) return {};
    // Cached after the first success only; a failed statx gives an unknown identity and is asked
    // again next time.
    if (impl_->identity.known()) return impl_->identity;
    // An empty path with AT_EMPTY_PATH reads the open descriptor itself.
    if (::statx(impl_->fd.get(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return {};
    impl_->identity = identityOf(st);
    return impl_->identity;
}

bool File::isAt(const char* systemPath, std::int64_t& length) {
    length = -1;
    const FileIdentity mine = identity();
    char mapped[posix::kPathSize];
    // The path it was opened by reuses the stored host path instead of mapping it again.
    const bool asOpened = systemPath != nullptr && impl_->systemPath == systemPath;
    if (!asOpened && (systemPath == nullptr || !lookUpHostPath(systemPath, mapped, sizeof mapped))) return false;
    const char* path = asOpened ? impl_->hostPath.c_str() : mapped;
    struct statx st {};
    if (!mine.known() ||
        ::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME | STATX_SIZE | STATX_TYPE, &st) != 0 ||
        !S_ISREG(st.stx_mode) || !(identityOf(st) == mine))
        return false;
    // The size of the file at the path, which is this open file.
    length = static_cast<std::int64_t>(st.stx_size);
    return true;
}

std::int64_t File::readAt(std::int64_t offset, void* buffer, std::size_t size) {
    if (!impl_) return -1;
    std::size_t done = 0;
    // Stops early at end of file: the count returned is then below size; an error gives -1 even
    // after some bytes were read.
    while (done < size) {
        const ssize_t n = ::pread(impl_->fd.get(), static_cast<char*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

bool File::writeAt(std::int64_t offset, const void* data, std::size_t size) {
    if (!impl_) return false;
    noteDiskChange();
    if (faultDue(Fault::fileWrite)) return false;
    // Injected faults: fileWrite fails at once, fileSlowWrite delays the write, fileShortWrite
    // stores half (10 bytes asked: 5 written) and then reports ENOSPC with false.
    if (faultDue(Fault::fileSlowWrite)) sleepMs(kSlowWriteMs);
    const bool cut = faultDue(Fault::fileShortWrite);
    if (cut) size /= 2;  // the half is stored, then the disk is full
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(impl_->fd.get(), static_cast<const char*>(data) + done, size - done,
                                   static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would loop forever, so it ends the call with false.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    if (cut) errno = ENOSPC;
    return !cut;
}

bool File::truncate(std::int64_t length) {
    // A negative length is refused before any change is noted.
    if (!impl_ || length < 0) return false;
    noteDiskChange();
    int result;
    do {
        result = ::ftruncate(impl_->fd.get(), static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Dropping the state closes the descriptor through its owner.
void File::close() { impl_.reset(); }

}  // namespace kervale::platform
