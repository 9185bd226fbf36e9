// BufferedFile: the log file as the server uses it, with the semantics of a buffered C stream
// opened in binary mode ("r+b" / "w+b"): a position, seek and tell, line reads, formatted writes.
// Bytes are stored exactly as written, so a line end is written as "\r\n" by the caller and every
// position is a byte offset on disk.
//
// It costs few system calls: reads are served from one block read at a time, writes gather in
// memory (one range of the file: a write within it or right after it joins it) and reach the
// file when the position jumps away from them, when the buffer is full, at flush or at close. A
// read sees what is buffered without storing it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FileSystem.h"

namespace kervale {

// Every line end in the log is stored as CR LF, on every platform.
inline constexpr char kLineEnd[] = "\r\n";

class BufferedFile {
  public:
    BufferedFile() = default;
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    ~BufferedFile() { close(); }

    // Opens at position 0. Any file already open is closed first.
    bool open(const char* systemPath, platform::OpenMode mode);
    bool isOpen() const { return file_.valid(); }

    // Writes out what is buffered and closes. False when anything written since the open could
    // not be stored. Closing a file that is not open does nothing and gives true.
    bool close();

    // For work cut short. abandon closes without storing what is buffered, for work that will
    // be done again from its start; closeAtLineEnd stores what is buffered up to its last line
    // end, drops the rest and closes, so that only whole lines reach the file.
    void abandon();
    void closeAtLineEnd();
    // Drops what is buffered after its last line end, keeping the file open.
    void dropPartialLine();

    std::int64_t tell() const { return isOpen() ? position_ : -1; }
    bool seek(std::int64_t position);  // false when not open or negative
    bool seekEnd();
    std::int64_t length() const { return isOpen() ? size_ : -1; }
    // Which file is open ({0, 0} when none), to tell it from another put in its place.
    platform::FileIdentity identity() { return file_.identity(); }
    // True when `systemPath` leads to the open file, whose length on disk is then in `length`.
    bool isAt(const char* systemPath, std::int64_t& length) { return file_.isAt(systemPath, length); }

    // Writes at the position and advances it. False when not open, or when storing this or
    // earlier buffered bytes failed. A failure stays until close, and every later write is
    // refused: nothing is stored after bytes that are missing.
    bool write(const char* data, std::size_t size);
    bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Stores what is buffered now. False when that, or an earlier store, failed.
    //
    // A store that fails can leave part of its bytes on disk (a full disk, a file-size limit).
    // Bytes that it added past the end of the file are cut off again, so that the file keeps
    // ending where its stored content ended, at a line end when that is how the writer left it,
    // never in a fragment of a line. Its length and the position follow.
    bool flush();
    bool failed() const { return failed_; }
    int error() const { return error_; }  // system error of the first failure, 0 for none

    // Cuts the file back to `length` (after storing what is buffered). For work that must leave
    // all of its bytes or none.
    bool truncate(std::int64_t length);

    // Reads like fgets: at most size - 1 characters, up to and including a line feed, then a
    // NUL. False at the end of the file (nothing read) or on failure.
    bool readLine(char* out, std::size_t size);
    // Reads `size` bytes, whatever they are. False when fewer are there, or on failure.
    bool readExact(char* out, std::size_t size);

    // Bytes written and not yet stored, and the most that are held before a store.
    std::size_t buffered() const { return pendingLength_; }
    static constexpr std::size_t kWriteBuffer = 16 * 1024;

  private:
    bool store(std::int64_t at, const char* data, std::size_t size);
    bool fillCache(std::int64_t at);
    // Reads at most `most` bytes at the position into `out`, up to and including a line feed
    // when `toLineFeed`. Gives the count, or -1 on failure.
    std::int64_t readUpTo(char* out, std::size_t most, bool toLineFeed);

    platform::File file_;
    std::int64_t position_ = 0;
    std::int64_t size_ = 0;    // the length, with what is buffered
    std::int64_t stored_ = 0;  // the length on disk
    bool failed_ = false;
    int error_ = 0;

    char pending_[kWriteBuffer];
    std::int64_t pendingStart_ = 0;
    std::size_t pendingLength_ = 0;

    static constexpr std::size_t kReadBuffer = 8 * 1024;
    char cache_[kReadBuffer];
    std::int64_t cacheStart_ = 0;
    std::size_t cacheLength_ = 0;
};

}  // namespace kervale
