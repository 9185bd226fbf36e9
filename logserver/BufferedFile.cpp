#include "BufferedFile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Diagnostics.h"
#include "FileSizeSignal.h"

namespace kervale {

bool BufferedFile::open(const char* systemPath, platform::OpenMode mode) {
    close();
    if (!file_.open(systemPath, mode)) return false;
    size_ = file_.size();
    if (size_ < 0) {
        file_.close();
        return false;
    }
    position_ = 0;
    stored_ = size_;
    failed_ = false;
    error_ = 0;
    pendingLength_ = 0;
    cacheLength_ = 0;
    return true;
}

bool BufferedFile::close() {
    if (!isOpen()) return true;
    const bool stored = flush() && !failed_;
    file_.close();
    pendingLength_ = 0;
    cacheLength_ = 0;
    return stored;
}

void BufferedFile::abandon() {
    file_.close();
    pendingLength_ = 0;
    cacheLength_ = 0;
}

void BufferedFile::dropPartialLine() {
    std::size_t kept = pendingLength_;
    while (kept > 0 && pending_[kept - 1] != '\n') --kept;
    if (kept == pendingLength_) return;
    pendingLength_ = kept;
    size_ = std::max(stored_, pendingStart_ + static_cast<std::int64_t>(kept));
    position_ = std::min(position_, size_);
}

void BufferedFile::closeAtLineEnd() {
    dropPartialLine();
    close();
}

bool BufferedFile::seek(std::int64_t position) {
    if (!isOpen() || position < 0) return false;
    position_ = position;
    return true;
}

bool BufferedFile::seekEnd() { return seek(size_); }

bool BufferedFile::store(std::int64_t at, const char* data, std::size_t size) {
    const std::int64_t end = at + static_cast<std::int64_t>(size);
    bool ok;
    {
        const platform::FileSizeSignalBlock noSignal;  // past a size limit: EFBIG, not a signal
        ok = file_.writeAt(at, data, size);
        if (!ok) error_ = platform::lastSystemError();
    }
    if (ok) {
        stored_ = std::max(stored_, end);
        return true;
    }
    failed_ = true;
    // The cut back below is counted with the write it undoes.
    if (end > stored_ && !file_.truncate(stored_)) {
        // The fragment stays; its true length is what later writes must follow.
        const std::int64_t now = file_.size();
        if (now >= 0) stored_ = now;
    }
    size_ = stored_;
    position_ = std::min(position_, size_);
    cacheLength_ = 0;
    return false;
}

bool BufferedFile::flush() {
    if (pendingLength_ == 0) return !failed_;
    // Kept until stored: a thread ended in the middle of the write leaves it for closeAtLineEnd.
    const bool ok = store(pendingStart_, pending_, pendingLength_);
    pendingLength_ = 0;
    return ok;
}

bool BufferedFile::truncate(std::int64_t length) {
    if (!isOpen() || length < 0) return false;
    flush();
    if (length >= size_) return true;
    if (!file_.truncate(length)) return false;
    size_ = stored_ = length;
    position_ = std::min(position_, size_);
    cacheLength_ = 0;
    return true;
}

bool BufferedFile::write(const char* data, std::size_t size) {
    if (!isOpen() || failed_) return false;
    if (size == 0) return true;

    // The cache must not keep bytes that this write replaces.
    const std::int64_t end = position_ + static_cast<std::int64_t>(size);
    if (cacheLength_ > 0 && position_ < cacheStart_ + static_cast<std::int64_t>(cacheLength_) &&
        end > cacheStart_)
        cacheLength_ = 0;

    // Within what is buffered, or right after it: joined to it, so that an update of a line
    // written lately and the lines after it reach the file together.
    const std::int64_t pendingEnd = pendingStart_ + static_cast<std::int64_t>(pendingLength_);
    const bool joins = pendingLength_ > 0 && position_ >= pendingStart_ && position_ <= pendingEnd &&
                       end - pendingStart_ <= static_cast<std::int64_t>(kWriteBuffer);
    if (!joins && !flush()) return false;
    if (size > kWriteBuffer) {
        if (!store(position_, data, size)) return false;
    } else {
        if (pendingLength_ == 0) pendingStart_ = position_;
        std::memcpy(pending_ + (position_ - pendingStart_), data, size);
        pendingLength_ = std::max(pendingLength_, static_cast<std::size_t>(end - pendingStart_));
    }
    position_ = end;
    size_ = std::max(size_, end);
    return !failed_;
}

bool BufferedFile::print(const char* format, ...) {
    char local[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < sizeof local) return write(local, static_cast<std::size_t>(n));

    std::vector<char> large(static_cast<std::size_t>(n) + 1);
    va_start(args, format);
    std::vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    return write(large.data(), static_cast<std::size_t>(n));
}

bool BufferedFile::fillCache(std::int64_t at) {
    cacheStart_ = at;
    cacheLength_ = 0;
    const std::int64_t n = file_.readAt(at, cache_, kReadBuffer);
    if (n < 0) return false;
    cacheLength_ = static_cast<std::size_t>(n);
    return true;
}

bool BufferedFile::readLine(char* out, std::size_t size) {
    if (out == nullptr || size == 0) return false;
    const std::int64_t copied = readUpTo(out, size - 1, true);
    if (copied < 0) return false;
    out[copied] = '\0';
    return copied > 0;
}

bool BufferedFile::readExact(char* out, std::size_t size) {
    return out != nullptr && readUpTo(out, size, false) == static_cast<std::int64_t>(size);
}

std::int64_t BufferedFile::readUpTo(char* out, std::size_t most, bool toLineFeed) {
    if (!isOpen() || failed_) return -1;
    // A read sees every byte written before it: what is buffered is read from the buffer, the
    // rest from the file (the cache never holds bytes that the buffer replaces).
    std::size_t copied = 0;
    // Copies from `from` (at most `available` bytes, up to and including a line feed when asked)
    // and tells whether the reading has ended.
    const auto take = [&](const char* from, std::size_t available) {
        std::size_t n = std::min(available, most - copied);
        const void* feed = toLineFeed ? std::memchr(from, '\n', n) : nullptr;
        if (feed != nullptr)
            n = static_cast<std::size_t>(static_cast<const char*>(feed) - from) + 1;
        std::memcpy(out + copied, from, n);
        copied += n;
        position_ += static_cast<std::int64_t>(n);
        return feed != nullptr;
    };
    while (copied < most) {
        const std::int64_t pendingEnd = pendingStart_ + static_cast<std::int64_t>(pendingLength_);
        if (pendingLength_ > 0 && position_ >= pendingStart_ && position_ < pendingEnd) {
            if (take(pending_ + (position_ - pendingStart_), static_cast<std::size_t>(pendingEnd - position_)))
                break;
            continue;
        }
        if (position_ >= size_) break;  // end of file
        const std::int64_t cacheEnd = cacheStart_ + static_cast<std::int64_t>(cacheLength_);
        if (position_ < cacheStart_ || position_ >= cacheEnd) {
            if (!fillCache(position_)) return -1;
            if (cacheLength_ == 0) break;  // end of file
        }
        const char* from = cache_ + (position_ - cacheStart_);
        std::int64_t until = cacheStart_ + static_cast<std::int64_t>(cacheLength_);
        if (pendingLength_ > 0 && pendingStart_ > position_) until = std::min(until, pendingStart_);
        if (take(from, static_cast<std::size_t>(until - position_))) break;
    }
    return static_cast<std::int64_t>(copied);
}

}  // namespace kervale
