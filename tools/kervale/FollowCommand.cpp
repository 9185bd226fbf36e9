// kervale follow: prints the records of the current log as they are appended, like tail -F.
//
// The log is read through an open descriptor and its path is looked at on every poll. When the
// path names another file (a rotation made it VANTEX.ANT and a new VANTEX.LOG began, or it was
// deleted and made again), what is left in the old file is read to its end first, then the new
// file from its start. A collapse update rewrites the head of the last full line in place, so
// that head is read again on every poll and a change is printed as an update.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "Commands.h"
#include "LogLocation.h"
#include "LogPrinter.h"
#include "RecordFormat.h"

namespace kervale::tools {

namespace {

constexpr char kHelp[] =
    "usage: kervale follow [--json | --csv] [--from-start] [--state FILE] [--interval MS] [LOG]\n"
    "\n"
    "Prints the records of the current log of the machine root (or of LOG) as they are written,\n"
    "and goes on across rotation and across a log deleted and made again. A record whose repeat\n"
    "count a collapse update raises is printed again as an update.\n"
    "\n"
    "  --json          JSON lines; \"event\" is \"record\" for a new record, \"update\" for a raised\n"
    "                  repeat count of the record at the same file and offset, \"header\" or \"start\"\n"
    "  --csv           records and updates, with a heading row\n"
    "  --from-start    print the log from its beginning first (default: only what follows)\n"
    "  --state FILE    keep the position reached in FILE; a later run goes on from there, also\n"
    "                  into VANTEX.ANT when the log rotated meanwhile (catch-up after downtime)\n"
    "  --interval MS   how often the log is looked at (default 100)\n"
    "\n"
    "Runs until interrupted (SIGINT, SIGTERM) or until its output is closed.\n";

volatile sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity& o) const { return device == o.device && inode == o.inode; }
};

bool identityOf(const std::string& path, Identity& out) {
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0) return false;
    out = {s.st_dev, s.st_ino};
    return true;
}

// Where a run stopped: the file, the position reached, and the last record's repeat count.
struct SavedState {
    Identity file;
    std::uint64_t offset = 0;
    std::uint64_t lastOffset = 0;
    unsigned repeats = 0;
    bool valid = false;
};

SavedState loadState(const std::string& path) {
    SavedState s;
    std::ifstream in(path);
    std::string magic;
    unsigned long long device = 0, inode = 0, offset = 0, lastOffset = 0;
    unsigned repeats = 0;
    if (in >> magic >> device >> inode >> offset >> lastOffset >> repeats && magic == "kervale-follow-1") {
        s.file = {static_cast<dev_t>(device), static_cast<ino_t>(inode)};
        s.offset = offset;
        s.lastOffset = lastOffset;
        s.repeats = repeats;
        s.valid = true;
    }
    return s;
}

class Follower {
  public:
    Follower(Format format, std::string path, std::string previousPath)
        : printer_("follow", format, stdout), path_(std::move(path)), previous_(std::move(previousPath)) {}

    void setStateFile(std::string path) { stateFile_ = std::move(path); }

    // Opens the log at start: from its beginning, from its end, or where a saved state says.
    void start(bool fromStart) {
        const SavedState saved = stateFile_.empty() ? SavedState{} : loadState(stateFile_);
        Identity current{}, previous{};
        const bool haveCurrent = identityOf(path_, current);
        const bool havePrevious = !previous_.empty() && identityOf(previous_, previous);
        if (saved.valid && havePrevious && saved.file == previous) {
            // Rotated while we were away: the rest of the old log, then the new one from its start.
            if (open(previous_, saved.offset, saved)) {
                poll();
                finishFile();
            }
            if (haveCurrent) open(path_, 0, SavedState{});
        } else if (saved.valid && haveCurrent && saved.file == current) {
            open(path_, saved.offset, saved);
        } else if (haveCurrent) {
            // A first run that keeps a state has shipped nothing yet: all of the log is new to it.
            open(path_, fromStart || !stateFile_.empty() ? 0 : UINT64_MAX, SavedState{});
        }
        std::fflush(stdout);
    }

    // One look at the log. False when the output is gone.
    bool step() {
        Identity now{};
        const bool exists = identityOf(path_, now);
        if (fd_ >= 0) {
            poll();
            if (!exists || !(now == identity_)) finishFile();
        }
        if (fd_ < 0 && exists) {
            open(path_, 0, SavedState{});
            poll();
        }
        printer_.flushDamage();
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) return false;
        saveState();
        return true;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    // Opens `path` and decodes it silently up to `skipTo` (UINT64_MAX: its end), so that line
    // numbers and the last record are known; what follows is printed.
    bool open(const std::string& path, std::uint64_t skipTo, const SavedState& saved) {
        close();
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            if (errno != ENOENT)
                std::fprintf(stderr, "kervale follow: %s: %s\n", escapedText(path).c_str(), std::strerror(errno));
            return false;
        }
        struct stat s {};
        ::fstat(fd_, &s);
        identity_ = {s.st_dev, s.st_ino};
        printer_.setFile(path);
        decoder_ = LogDecoder{};
        pending_.clear();
        readAt_ = 0;
        openPath_ = path;
        if (skipTo > 0) {
            printer_.setQuiet(true);
            readUpTo(skipTo);
            printer_.setQuiet(false);
            // A count raised while nobody followed is printed as an update.
            if (saved.valid && printer_.haveLast() && printer_.last().offset == saved.lastOffset &&
                printer_.last().repeats != saved.repeats && !stopRequested)
                printer_.update(printer_.last());
        }
        return true;
    }

    // Reads and decodes what the file holds now, up to `limit` bytes of it.
    void readUpTo(std::uint64_t limit) {
        char buffer[64 * 1024];
        while (readAt_ < limit) {
            const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, limit - readAt_);
            const ssize_t n = ::pread(fd_, buffer, want, static_cast<off_t>(readAt_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            readAt_ += static_cast<std::uint64_t>(n);
            pending_.append(buffer, static_cast<std::size_t>(n));
            pending_.erase(0, decoder_.decode(pending_, false, printer_));
        }
    }

    std::string readHead(std::uint64_t at) {
        char head[2 * 74];
        const ssize_t n = ::pread(fd_, head, sizeof head, static_cast<off_t>(at));
        return n > 0 ? std::string(head, static_cast<std::size_t>(n)) : std::string();
    }

    void poll() {
        struct stat s {};
        if (::fstat(fd_, &s) == 0 && static_cast<std::uint64_t>(s.st_size) < readAt_) {
            // Cut back in place: whatever it holds now is read from its start.
            std::fprintf(stderr, "kervale follow: %s: the log became shorter; reading it from its start\n",
                         escapedText(path_).c_str());
            const std::string path = openPath_;
            open(path, 0, SavedState{});
        }
        checkUpdate();
        readUpTo(UINT64_MAX);
    }

    // The head of the last full line, as a collapse update may have rewritten it since it was
    // decoded.
    void checkUpdate() {
        if (!printer_.haveLast()) return;
        const Record& last = printer_.last();
        const std::string head = readHead(last.offset);
        Record updated = last;
        if (head.empty() || !parseRecordHead(head, updated) || updated.dataLength != last.dataLength)
            return;  // not a whole update yet, or no longer the same line: looked at again next time
        if (updated.repeats == last.repeats && updated.stamp == last.stamp && updated.type == last.type)
            return;
        printer_.update(updated);
    }

    // The file is no longer the log: what it still holds is decoded to its end.
    void finishFile() {
        checkUpdate();
        readUpTo(UINT64_MAX);
        pending_.erase(0, decoder_.decode(pending_, true, printer_));
        close();
    }

    void saveState() {
        if (stateFile_.empty() || fd_ < 0) return;
        const std::uint64_t offset = decoder_.offset();
        const unsigned repeats = printer_.haveLast() ? printer_.last().repeats : 0;
        if (offset == savedOffset_ && repeats == savedRepeats_ && identity_ == savedIdentity_) return;
        const std::string temporary = stateFile_ + ".new";
        std::FILE* out = std::fopen(temporary.c_str(), "w");
        if (out == nullptr) {
            std::fprintf(stderr, "kervale follow: %s: %s\n", escapedText(temporary).c_str(), std::strerror(errno));
            return;
        }
        std::fprintf(out, "kervale-follow-1 %llu %llu %llu %llu %u\n",
                     static_cast<unsigned long long>(identity_.device),
                     static_cast<unsigned long long>(identity_.inode),
                     static_cast<unsigned long long>(offset),
                     static_cast<unsigned long long>(printer_.haveLast() ? printer_.last().offset : 0),
                     repeats);
        const bool written = std::fclose(out) == 0;
        if (!written || std::rename(temporary.c_str(), stateFile_.c_str()) != 0) {
            std::fprintf(stderr, "kervale follow: %s: %s\n", escapedText(stateFile_).c_str(), std::strerror(errno));
            return;
        }
        savedOffset_ = offset;
        savedRepeats_ = repeats;
        savedIdentity_ = identity_;
    }

    LogPrinter printer_;
    std::string path_;
    std::string previous_;
    std::string stateFile_;
    int fd_ = -1;
    Identity identity_;
    LogDecoder decoder_;
    std::string pending_;
    std::uint64_t readAt_ = 0;
    std::string openPath_;
    std::uint64_t savedOffset_ = UINT64_MAX;
    unsigned savedRepeats_ = 0;
    Identity savedIdentity_;
};

}  // namespace

int followCommand(int argc, char** argv) {
    Format format = Format::text;
    bool fromStart = false;
    std::string stateFile;
    std::string file;
    long interval = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--json") {
            format = Format::json;
        } else if (arg == "--csv") {
            format = Format::csv;
        } else if (arg == "--from-start") {
            fromStart = true;
        } else if ((arg == "--state" || arg == "--interval") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--state") {
                stateFile = value;
            } else {
                char* end = nullptr;
                interval = std::strtol(value.c_str(), &end, 10);
                if (end == value.c_str() || *end != '\0' || interval < 1 || interval > 60000) {
                    std::fprintf(stderr, "kervale follow: --interval %s: not a number of milliseconds from 1 to 60000\n",
                                 escapedText(value).c_str());
                    return 2;
                }
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "kervale follow: unknown option or missing value '%s'\n%s",
                         escapedText(arg).c_str(), kHelp);
            return 2;
        } else if (file.empty()) {
            file = arg;
        } else {
            std::fprintf(stderr, "kervale follow: one log at most\n%s", kHelp);
            return 2;
        }
    }
    std::string previous;
    if (file.empty()) {
        LogLocation logs;
        std::string why;
        if (!findLogs(logs, why)) {
            std::fprintf(stderr, "kervale follow: %s\n", why.c_str());
            return 2;
        }
        file = logs.current;
        previous = logs.previous;
    } else if (file.size() > 4 && file.compare(file.size() - 4, 4, ".LOG") == 0) {
        previous = file.substr(0, file.size() - 4) + ".ANT";
    }

    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a closed output shows as a failed write

    if (format == Format::csv) std::printf("%s\n", csvHeading().c_str());
    Follower follower(format, file, previous);
    if (!stateFile.empty()) follower.setStateFile(stateFile);
    follower.start(fromStart);
    int status = 0;
    while (!stopRequested) {
        if (!follower.step()) {
            status = 2;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    }
    follower.close();
    return status;
}

}  // namespace kervale::tools
