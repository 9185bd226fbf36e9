/*
 * Opens a log read-only for following and reads it by offset, recording its device, inode and
 * birth time so a caller can tell whether the path now names another file. factsOf gives the same
 * facts for a path, so the two can be compared. FollowedFile::open keeps them for the opened
 * descriptor and refuses anything that is not a regular file. size and readAt then work on the
 * held descriptor without moving any file position.
 */
#include "FollowedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kervale::tools {

namespace {

// The facts of a path (or, with an empty path, of the descriptor `fd`).
bool statFacts(int fd, const char* path, FileFacts& out, mode_t* mode = nullptr) {
    struct statx s {};
    // An empty path sets AT_EMPTY_PATH, so statx describes the descriptor fd itself instead of a
    // name.
    const int flags = path[0] == '\0' ? AT_EMPTY_PATH : 0;
    if (::statx(fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &s) != 0) return false;
    // Major in the high 32 bits and minor in the low ones, e.g. 8:1 gives 0x800000001.
    out.identity.device = (static_cast<std::uint64_t>(s.stx_dev_major) << 32) | s.stx_dev_minor;
    out.identity.inode = s.stx_ino;
    // Birth is in nanoseconds since the epoch, or 0 when the filesystem does not report it.
    out.identity.birth = (s.stx_mask & STATX_BTIME) != 0
                             ? static_cast<std::uint64_t>(s.stx_btime.tv_sec) * 1000000000u + s.stx_btime.tv_nsec
                             : 0;
    out.modified = s.stx_mtime.tv_sec;
    if (mode != nullptr) *mode = s.stx_mode;
    return true;
}

}  // namespace

bool factsOf(const std::string& path, FileFacts& out) { return statFacts(AT_FDCWD, path.c_str(), out); }

bool FollowedFile::open(const std::string& path, std::string& why) {
    close();
    why.clear();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        // A missing file leaves why empty, so the caller can tell "not there yet" from a real
        // error.
        if (errno != ENOENT) why = std::strerror(errno);
        return false;
    }
    FileFacts facts;
    mode_t mode = 0;
    if (!statFacts(fd_, "", facts, &mode) || !S_ISREG(mode)) {
        // mode stays 0 when statFacts failed, so that case reads "not a regular file".
        why = S_ISDIR(mode) ? "a folder, not a log" : "not a regular file";
        close();
        return false;
    }
    identity_ = facts.identity;
    return true;
}

void FollowedFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::int64_t FollowedFile::size() const {
    struct stat s {};
    if (fd_ < 0 || ::fstat(fd_, &s) != 0) return -1;
    return static_cast<std::int64_t>(s.st_size);
}

std::int64_t FollowedFile::readAt(std::uint64_t offset, char* buffer, std::size_t size) const {
    for (;;) {
        // pread leaves the descriptor's offset untouched; an interrupted call is retried, and 0
        // (end of file) or -1 (error) is passed back as is.
        const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return static_cast<std::int64_t>(n);
    }
}

}  // namespace kervale::tools
