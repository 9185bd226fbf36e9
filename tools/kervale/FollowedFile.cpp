/*
 * Gives the follower its POSIX file calls: stat and fstat yield a device and inode identity plus
 * the modification time, and one read-only descriptor kept in fd_ answers size and positioned
 * reads. pread keeps no shared file position, so reads at different offsets do not disturb each
 * other.
 */
#include "FollowedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kervale::tools {

namespace {

FileFacts factsFrom(const struct stat& s) {
    // birth is left 0 (unknown), so identities made here compare by device and inode alone.
    return FileFacts{{static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)},
                     static_cast<std::int64_t>(s.st_mtime)};
}

}  // namespace

bool factsOf(const std::string& path, FileFacts& out) {
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0) return false;
    out = factsFrom(s);
    return true;
}

bool FollowedFile::open(const std::string& path, std::string& why) {
    close();
    why.clear();
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the regular-file check below
    // then turns it away.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        if (errno != ENOENT) why = std::strerror(errno);
        return false;
    }
    struct stat s {};
    if (::fstat(fd_, &s) != 0 || !S_ISREG(s.st_mode)) {
        why = S_ISDIR(s.st_mode) ? "a folder, not a log" : "not a regular file";
        close();
        return false;
    }
    identity_ = factsFrom(s).identity;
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
        const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
        // A read interrupted by a signal is retried, so -1 reaches the caller only when pread
        // itself fails.
        if (n < 0 && errno == EINTR) continue;
        return static_cast<std::int64_t>(n);
    }
}

}  // namespace kervale::tools
