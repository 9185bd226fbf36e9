// A log file as a follower reads it: opened for reading only, known by its identity (so a path
// that names another file now is noticed), read at positions. The one place the follower meets
// the system's file calls.
#pragma once

#include <cstdint>
#include <string>

namespace kervale::tools {

// Which file a path names: equal identities are the same file, whatever its name now. A file
// system gives a deleted file's number to the next file it makes, so the time of the file's birth
// (where the file system keeps it) tells a new log from an old one of the same number.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t birth = 0;  // nanoseconds since 1970; 0 unknown
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && (birth == 0 || o.birth == 0 || birth == o.birth);
    }
};

// "DEVICE-INODE-BIRTH" in decimal (birth 0 when unknown): a file's name in the follower's JSON.
inline std::string identityText(const FileIdentity& identity) {
    return std::to_string(identity.device) + "-" + std::to_string(identity.inode) + "-" +
           std::to_string(identity.birth);
}

struct FileFacts {
    FileIdentity identity;
    std::int64_t modified = 0;  // seconds since 1970
};

// The facts of the file `path` names now; false when it names none.
bool factsOf(const std::string& path, FileFacts& out);

class FollowedFile {
  public:
    FollowedFile() = default;
    ~FollowedFile() { close(); }
    FollowedFile(const FollowedFile&) = delete;
    FollowedFile& operator=(const FollowedFile&) = delete;

    // False, with the system's reason in `why` ("" when the file does not exist), when it cannot
    // be opened.
    bool open(const std::string& path, std::string& why);
    void close();
#ifdef _WIN32
    bool isOpen() const { return handle_ != nullptr; }
#else
    bool isOpen() const { return fd_ >= 0; }
#endif
    const FileIdentity& identity() const { return identity_; }
    std::int64_t size() const;  // -1 when it cannot be told
    // Bytes read at `offset` (0 at the end), -1 on failure.
    std::int64_t readAt(std::uint64_t offset, char* buffer, std::size_t size) const;

  private:
#ifdef _WIN32
    void* handle_ = nullptr;  // the file's HANDLE
#else
    int fd_ = -1;
#endif
    FileIdentity identity_;
};

}  // namespace kervale::tools
