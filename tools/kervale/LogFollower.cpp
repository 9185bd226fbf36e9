#include "LogFollower.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "RecordLine.h"

namespace kervale::tools {

namespace {

constexpr char kPositionMagic1[] = "kervale-follow-1";
constexpr char kPositionMagic2[] = "kervale-follow-2";

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string positionText(const FollowPosition& p) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %u %" PRId64 " %" PRId64 " %" PRIu64,
                  kPositionMagic2, p.file.device, p.file.inode, p.offset, p.lastOffset, p.repeats,
                  p.rotations, p.time, p.file.birth);
    return text;
}

FollowPosition parsePosition(const std::string& text) {
    FollowPosition p;
    std::istringstream in(text);
    std::string magic;
    if (!(in >> magic >> p.file.device >> p.file.inode >> p.offset >> p.lastOffset >> p.repeats)) return {};
    if (magic == kPositionMagic2) {
        if (!(in >> p.rotations >> p.time >> p.file.birth)) return {};
    } else if (magic != kPositionMagic1) {
        return {};
    }
    p.valid = true;
    return p;
}

// Forwards what the decoder finds, keeping the last record; while quiet, only damage goes on.
class LogFollower::Quiet : public DecoderSink {
  public:
    explicit Quiet(LogFollower& follower) : follower_(follower) {}
    void damage(const Damage& d) override { follower_.sink_.damage(d); }
    void record(const Record& r) override {
        follower_.last_ = r;
        follower_.haveLast_ = true;
    }

  private:
    LogFollower& follower_;
};

namespace {

// Keeps the last record and passes everything on.
class Relay : public DecoderSink {
  public:
    Relay(DecoderSink& to, Record& last, bool& haveLast) : to_(to), last_(last), haveLast_(haveLast) {}
    void header(const HeaderBlock& b) override { to_.header(b); }
    void damage(const Damage& d) override { to_.damage(d); }
    void record(const Record& r) override {
        last_ = r;
        haveLast_ = true;
        to_.record(r);
    }

  private:
    DecoderSink& to_;
    Record& last_;
    bool& haveLast_;
};

}  // namespace

LogFollower::LogFollower(std::string current, std::string previous, FollowSink& sink)
    : path_(std::move(current)), previousPath_(std::move(previous)), sink_(sink), decoding_(&sink) {}

FollowPosition LogFollower::position() const {
    FollowPosition p;
    if (!file_.isOpen()) return p;
    p.file = file_.identity();
    p.offset = decoder_.offset();
    p.lastOffset = haveLast_ ? last_.offset : 0;
    p.repeats = haveLast_ ? last_.repeats : 0;
    p.rotations = rotationsSeen_;
    p.time = static_cast<std::int64_t>(std::time(nullptr));
    p.valid = true;
    return p;
}

void LogFollower::start(Start where, const FollowPosition& saved) {
    rotationsSeen_ = rotationCount();
    FileFacts current{}, previous{};
    const bool haveCurrent = factsOf(path_, current);
    const bool havePrevious = !previousPath_.empty() && factsOf(previousPath_, previous);
    if (!saved.valid) {
        if (haveCurrent) open(path_, where == Start::atBeginning ? 0 : UINT64_MAX, saved);
        if (!haveCurrent) poll();  // says that it waits
        return;
    }
    if (haveCurrent && saved.file == current.identity) {
        open(path_, saved.offset, saved);
        return;
    }
    if (havePrevious && saved.file == previous.identity) {
        // Rotated while nobody followed: the rest of the old log, then the new one from its start.
        if (open(previousPath_, saved.offset, saved)) finish();
        if (haveCurrent) open(path_, 0, FollowPosition{});
        return;
    }
    // The log the position names is gone from both names: what it held after the position, and
    // any log between it and these, left the machine unread. The previous log is read whole when
    // it was written after the position was taken (it follows the lost one); then the current.
    const std::int64_t rotated =
        rotationsSeen_ >= 0 && saved.rotations >= 0 && rotationsSeen_ >= saved.rotations
            ? rotationsSeen_ - saved.rotations
            : -1;
    const bool previousIsNewer = havePrevious && saved.time != 0 && previous.modified >= saved.time;
    Gap gap;
    gap.file = nameOf(path_);
    gap.restLost = true;
    gap.restFrom = saved.offset;
    gap.generations = rotated < 0 ? -1 : std::max<std::int64_t>(0, rotated - (previousIsNewer ? 2 : 1));
    sink_.gap(gap);
    if (previousIsNewer) readWhole(previousPath_);
    if (haveCurrent) open(path_, 0, FollowPosition{});
}

void LogFollower::poll() {
    FileFacts now{};
    const bool exists = factsOf(path_, now);
    if (file_.isOpen()) {
        checkUpdate();
        if (!readUpTo(UINT64_MAX)) checkShrink();  // nothing new: perhaps cut back in place
        if (!exists || !(now.identity == file_.identity())) {
            // The path names another file now, or none: the old one is read to its end.
            const FileIdentity old = file_.identity();
            finish();
            int seen = 1;
            FileFacts previous{};
            if (!previousPath_.empty() && factsOf(previousPath_, previous) &&
                !(previous.identity == old) && !(exists && previous.identity == now.identity) &&
                !(previousKnown_ && previous.identity == previousSeen_.identity)) {
                readWhole(previousPath_);  // a log that began and rotated out between two looks
                seen = 2;
            }
            const std::int64_t count = rotationCount();
            reportLost(count >= 0 && rotationsSeen_ >= 0 && count >= rotationsSeen_ ? count - rotationsSeen_ : -1,
                       seen);
            rotationsSeen_ = count;
        }
    }
    if (!file_.isOpen() && exists && open(path_, 0, FollowPosition{})) readUpTo(UINT64_MAX);
    if (!file_.isOpen() && !exists && !waitingSaid_) {
        sink_.waiting(path_);
        waitingSaid_ = true;
    }
}

// `rotated` rotations happened while `seen` logs were read one after the other: the others left
// the machine unread. Nothing is said while the count cannot be had.
void LogFollower::reportLost(std::int64_t rotated, int seen) {
    if (rotated < 0 || rotated <= seen) return;
    Gap gap;
    gap.file = nameOf(path_);
    gap.generations = rotated - seen;
    sink_.gap(gap);
}

bool LogFollower::open(const std::string& path, std::uint64_t skipTo, const FollowPosition& saved) {
    file_.close();
    std::string why;
    if (!file_.open(path, why)) {
        if (!why.empty()) sink_.notice(path + ": " + why);
        return false;
    }
    waitingSaid_ = false;
    fileName_ = path;
    if (path == path_) {
        // The previous log beside it now: a later one under that name began after this one.
        FileFacts previous{};
        previousKnown_ = !previousPath_.empty() && factsOf(previousPath_, previous);
        previousSeen_ = previous;
    }
    sink_.fileChanged(path, file_.identity());
    decoder_ = LogDecoder{};
    pending_.clear();
    readAt_ = 0;
    haveLast_ = false;
    if (skipTo > 0) {
        Quiet quiet(*this);
        decoding_ = &quiet;
        readUpTo(skipTo);
        decoding_ = &sink_;
        // A count raised while nobody followed is reported as an update.
        if (saved.valid && haveLast_ && last_.offset == saved.lastOffset && last_.repeats != saved.repeats)
            sink_.update(last_);
    }
    return true;
}

bool LogFollower::readUpTo(std::uint64_t limit) {
    const std::uint64_t from = readAt_;
    char buffer[64 * 1024];
    Relay relay(*decoding_, last_, haveLast_);
    DecoderSink& sink = decoding_ == &sink_ ? static_cast<DecoderSink&>(relay) : *decoding_;
    while (readAt_ < limit) {
        const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, limit - readAt_);
        const std::int64_t n = file_.readAt(readAt_, buffer, static_cast<std::size_t>(want));
        if (n <= 0) break;
        readAt_ += static_cast<std::uint64_t>(n);
        pending_.append(buffer, static_cast<std::size_t>(n));
        pending_.erase(0, decoder_.decode(pending_, false, sink));
    }
    return readAt_ != from;
}

void LogFollower::checkShrink() {
    const std::int64_t size = file_.size();
    if (size < 0 || static_cast<std::uint64_t>(size) >= readAt_) return;
    // Cut back in place: whatever it holds now is read from its start.
    sink_.notice(fileName_ + ": the log became shorter; reading it from its start");
    const std::string path = fileName_;
    open(path, 0, FollowPosition{});
}

// The head of the last full line, as a collapse update may have rewritten it since it was read.
void LogFollower::checkUpdate() {
    if (!haveLast_) return;
    char head[2 * recordline::kHeadLength];  // room for line ends in a unit or a label
    const std::int64_t n = file_.readAt(last_.offset, head, sizeof head);
    Record updated = last_;
    if (n <= 0 || !parseRecordHead(std::string_view(head, static_cast<std::size_t>(n)), updated) ||
        updated.dataLength != last_.dataLength)
        return;  // not a whole update yet, or no longer the same line: looked at again next time
    if (updated.repeats == last_.repeats && updated.stamp == last_.stamp && updated.type == last_.type) return;
    last_ = updated;
    sink_.update(updated);
}

// The file is no longer the log: what it still holds is decoded to its end.
void LogFollower::finish() {
    checkUpdate();
    readUpTo(UINT64_MAX);
    Relay relay(sink_, last_, haveLast_);
    pending_.erase(0, decoder_.decode(pending_, true, relay));
    file_.close();
}

void LogFollower::readWhole(const std::string& path) {
    if (open(path, 0, FollowPosition{})) finish();
}

}  // namespace kervale::tools
