// Follows a log as it grows, for the benchmark programs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

namespace kervale::bench {

// Follows the log as it grows, line by line, also across a rotation (the old file is read to
// its end before the new one is taken up).
class LogTail {
  public:
    explicit LogTail(std::string path) : path_(std::move(path)) {}
    ~LogTail() {
        if (fd_ >= 0) ::close(fd_);
    }
    LogTail(const LogTail&) = delete;
    LogTail& operator=(const LogTail&) = delete;

    long torn() const { return torn_; }

    // Calls `label` with the label of every new record line.
    void poll(const std::function<void(const std::string&)>& label) {
        struct stat current {};
        const bool exists = ::stat(path_.c_str(), &current) == 0;
        if (fd_ >= 0) readNew(label);
        if (exists && (fd_ < 0 || current.st_ino != inode_)) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            inode_ = current.st_ino;
            pending_.clear();
            if (fd_ >= 0) readNew(label);
        }
    }

  private:
    void readNew(const std::function<void(const std::string&)>& label) {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
                lineLabel(pending_.substr(start, end - start), label);
            pending_.erase(0, start);
        }
    }
    // The tenth field of a record line, without its alignment blanks. A record line of the
    // benchmarks holds exactly 14 separators; any other line that has the record's start in it
    // is a torn one (cut, or glued to another).
    void lineLabel(const std::string& line, const std::function<void(const std::string&)>& label) {
        if (line.empty() || line[0] != '|') {
            if (line.find("|013|") != std::string::npos) ++torn_;
            return;
        }
        if (std::count(line.begin(), line.end(), '|') != 14) {
            ++torn_;
            return;
        }
        std::size_t at = 0;
        for (int field = 1; field < 10; ++field) {  // to the separator before the tenth field
            at = line.find('|', at + 1);
            if (at == std::string::npos) return;
        }
        const std::size_t end = line.find('|', at + 1);
        if (end == std::string::npos) return;
        std::string text = line.substr(at + 1, end - at - 1);
        text.erase(0, text.find_first_not_of(' '));
        label(text);
    }

    std::string path_;
    long torn_ = 0;
    int fd_ = -1;
    ino_t inode_ = 0;
    std::string pending_;
};

}  // namespace kervale::bench
