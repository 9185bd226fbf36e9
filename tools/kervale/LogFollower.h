// Follows the current log as it grows, like tail -F, for kervale follow and the benchmark
// programs: every record once, in log order, across rotations and across a log deleted and made
// again; a collapse update of the last record as an update; a log that rotated out before it
// could be read as a gap.
//
// The log is read through an open descriptor, and its path is looked at on every poll. When the
// path names another file (a rotation made it VANTEX.ANT and a new VANTEX.LOG began, or it was
// deleted and made again), what is left in the old file is read to its end first; then a
// previous log that is neither the old file nor the one seen before (two rotations between two
// looks) is read whole; then the new log from its start. A collapse update rewrites the head of
// the last full line in place, so that head is read again on every poll.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "FollowedFile.h"
#include "LogDecoder.h"

namespace kervale::tools {

// Where a follower stopped, so that a later run goes on from there.
struct FollowPosition {
    FileIdentity file;
    std::uint64_t offset = 0;      // the first byte not decoded yet
    std::uint64_t lastOffset = 0;  // of the last record decoded
    unsigned repeats = 0;          // its repeat count then
    std::int64_t rotations = -1;   // the root's count of rotations then; -1 unknown
    std::int64_t time = 0;         // when it was taken, seconds since 1970; 0 unknown
    bool valid = false;
};

// Its text form (one line), and back. Also reads the form of earlier versions.
std::string positionText(const FollowPosition& position);
FollowPosition parsePosition(const std::string& text);

// Records that left the machine before they could be read: the rest of the log a saved position
// named, and whole logs that rotated out between two looks (or while nobody followed).
struct Gap {
    std::string file;               // the name of the followed log ("VANTEX.LOG")
    bool restLost = false;          // the log a saved position named is gone, from restFrom on
    std::uint64_t restFrom = 0;
    std::int64_t generations = -1;  // whole logs rotated out unread; -1: cannot be told
};

class FollowSink : public DecoderSink {
  public:
    // What follows comes from this file, known by `identity` whatever its name becomes.
    virtual void fileChanged(const std::string& /*path*/, const FileIdentity& /*identity*/) {}
    virtual void update(const Record& /*record*/) {}          // a collapse update of the last record
    virtual void gap(const Gap& /*gap*/) {}
    virtual void waiting(const std::string& /*path*/) {}      // the log does not exist (said once)
    virtual void notice(const std::string& /*text*/) {}       // anything else worth a line on stderr
};

class LogFollower {
  public:
    // `previous` may be empty: a log with no previous log beside it.
    LogFollower(std::string current, std::string previous, FollowSink& sink);

    // A count of rotations that only grows while it lives (the root's counter), to tell how many
    // logs rotated out between two looks; -1 when it cannot be had.
    void setRotationCounter(std::function<std::int64_t()> rotations) { rotations_ = std::move(rotations); }

    enum class Start { atEnd, atBeginning };
    // Opens the log at its beginning or its end, or where `saved` (when valid) stopped: also in
    // the previous log when the log rotated meanwhile. Reports a gap when the file it names is
    // gone from both.
    void start(Start where, const FollowPosition& saved = FollowPosition{});
    // One look at the log: reads what was appended, follows a rotation.
    void poll();

    FollowPosition position() const;
    bool reading() const { return file_.isOpen(); }

  private:
    bool open(const std::string& path, std::uint64_t skipTo, const FollowPosition& saved);
    bool readUpTo(std::uint64_t limit);  // true when anything was read
    void checkUpdate();
    void checkShrink();
    void finish();
    void readWhole(const std::string& path);
    std::int64_t rotationCount() const { return rotations_ ? rotations_() : -1; }
    void reportLost(std::int64_t rotated, int seen);

    class Quiet;  // the sink while decoding silently up to a saved position
    std::string path_;
    std::string previousPath_;
    FollowSink& sink_;
    DecoderSink* decoding_;  // sink_, or the quiet one
    std::function<std::int64_t()> rotations_;
    FollowedFile file_;
    std::string fileName_;
    LogDecoder decoder_;
    std::string pending_;
    std::uint64_t readAt_ = 0;
    bool haveLast_ = false;
    Record last_;
    FileFacts previousSeen_{};  // the previous log when the current one was opened
    bool previousKnown_ = false;
    std::int64_t rotationsSeen_ = -1;
    bool waitingSaid_ = false;
};

}  // namespace kervale::tools
