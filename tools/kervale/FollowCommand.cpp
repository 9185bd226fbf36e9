// kervale follow: prints the records of the current log as they are appended, like tail -F.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Commands.h"
#include "Console.h"
#include "LogFollower.h"
#include "LogLocation.h"
#include "LogPrinter.h"
#include "Options.h"
#include "RecordFormat.h"
#include "Status.h"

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
    "                  repeat count of the record at the same file and offset, \"header\" or\n"
    "                  \"start\", and \"gap\" for records lost before they could be read\n"
    "  --csv           records and updates, with a heading row\n"
    "  --from-start    print the log from its beginning first (default: only what follows)\n"
    "  --state FILE    keep the position reached in FILE; a later run goes on from there, also\n"
    "                  into VANTEX.ANT when the log rotated meanwhile (catch-up after downtime)\n"
    "  --interval MS   how often the log is looked at, 1 to 60000 (default 100)\n"
    "\n"
    "Records that left the machine before they could be read (a log that rotated out twice while\n"
    "nobody followed, or between two looks) are reported as a warning on stderr and, in JSON, a\n"
    "gap object. A log that does not exist yet is waited for, with a word on stderr. Reads only:\n"
    "creates nothing and starts nothing (but FILE of --state).\n"
    "\n"
    "Runs until interrupted (SIGINT, SIGTERM) or until its output is closed (a reader such as\n"
    "head that has gone), even while the log is idle. Exit status: 0 ended so, 2 usage error or\n"
    "failure (no log to follow, output that cannot be written).\n";

const OptionTable kOptions{{{"json", 0, false},
                            {"csv", 0, false},
                            {"from-start", 0, false},
                            {"state", 0, true},
                            {"interval", 0, true}},
                           {{"json", "csv"}},
                           1,
                           "LOG"};

// A missing or unreadable state file gives parsePosition empty text.
FollowPosition loadState(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return parsePosition(text.str());
}

// Replaces the state file (written beside it, then renamed). False, said on stderr, on failure.
bool saveState(const std::string& path, const FollowPosition& position) {
    // Writing beside the file and then renaming it means a crash while writing leaves the earlier
    // state whole.
    const std::string temporary = path + ".new";
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "kervale follow: %s: %s\n", escapedText(temporary).c_str(), std::strerror(errno));
        return false;
    }
    std::fprintf(out, "%s\n", positionText(position).c_str());
    // fclose is checked because buffered write errors may only show up when the file is closed.
    const bool written = std::fclose(out) == 0;
    // errno still holds the cause from fclose or rename, whichever failed.
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "kervale follow: %s: %s\n", escapedText(path).c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Every field is compared, so the state file is rewritten only when the position has actually
// moved.
bool samePosition(const FollowPosition& a, const FollowPosition& b) {
    return a.valid == b.valid && a.file == b.file && a.offset == b.offset && a.lastOffset == b.lastOffset &&
           a.repeats == b.repeats && a.rotations == b.rotations;
}

}  // namespace

int followCommand(int argc, char** argv) {
    ParsedOptions options;
    if (const std::optional<int> done = takeOptions("follow", argc, argv, kOptions, kHelp, options)) return *done;
    // The signals are set before the follower exists, as catchStopSignals asks of any thread the
    // command may start.
    catchStopSignals();
    const Format format = options.has("json") ? Format::json : options.has("csv") ? Format::csv : Format::text;
    // value gives empty text when --state was not given, which the empty checks below rely on.
    const std::string stateFile = options.value("state");
    long interval = 100;
    if (options.has("interval")) {
        const std::string value = options.value("interval");
        char* end = nullptr;
        interval = std::strtol(value.c_str(), &end, 10);
        // Same whole-number check as the other numeric options: "" and "5ms" are rejected, and so
        // is a value outside 1 to 60000.
        if (end == value.c_str() || *end != '\0' || interval < 1 || interval > 60000)
            return usageError("follow", "--interval " + value + ": not a number of milliseconds from 1 to 60000");
    }

    std::string file = options.operands().empty() ? std::string() : options.operands()[0];
    std::string previous;
    const bool rootsLog = file.empty();
    // With no LOG operand, the root's current and previous logs are followed.
    if (rootsLog) {
        LogLocation logs;
        std::string why;
        // A missing root is only reported, and the follow goes on to wait for the log; any other
        // reason findLogs fails ends the command.
        if (!findLogs(logs, why) && !logs.rootMissing) {
            std::fprintf(stderr, "kervale follow: no log to follow: %s\n", escapedText(why).c_str());
            return kExitFailed;
        }
        if (logs.rootMissing) std::fprintf(stderr, "kervale follow: %s\n", escapedText(why).c_str());
        file = logs.current;
        previous = logs.previous;
    } else if (file.size() > 4 && file.compare(file.size() - 4, 4, ".LOG") == 0) {
        previous = file.substr(0, file.size() - 4) + ".ANT";
    }

    // The CSV heading is printed once, before anything the follower prints.
    if (format == Format::csv) std::printf("%s\n", csvHeading().c_str());
    LogPrinter printer("follow", format, stdout);
    LogFollower follower(file, previous, printer);
    if (rootsLog)  // the root's rotations tell how many of its logs went by between two looks
        follower.setRotationCounter([] {
            SharedCounters counters;
            // -1 when the live counters cannot be read.
            return readLiveCounters(counters) ? static_cast<std::int64_t>(counters.rotations) : std::int64_t{-1};
        });
    // Without --state the follower starts from a default position.
    const FollowPosition saved = stateFile.empty() ? FollowPosition{} : loadState(stateFile);
    // A first run that keeps a state has shipped nothing yet: all of the log is new to it.
    const bool fromStart = options.has("from-start") || !stateFile.empty();
    follower.start(fromStart ? LogFollower::Start::atBeginning : LogFollower::Start::atEnd, saved);

    // stored begins as the loaded position, so an unchanged position is never rewritten.
    FollowPosition stored = saved;
    for (;;) {
        printer.flushDamage();
        // SIGPIPE was set aside by catchStopSignals, so a reader that has gone shows up here as a
        // failed flush with EPIPE.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            if (errno == EPIPE) return kExitDone;  // the reader has gone: a normal end
            std::fprintf(stderr, "kervale follow: standard output: %s\n", std::strerror(errno));
            return kExitFailed;
        }
        // The state is saved once the output is written: a crash in between may repeat records,
        // never skip one.
        const FollowPosition now = follower.position();
        // stored moves on only after a successful save, so a failed save is tried again on the
        // next round.
        if (!stateFile.empty() && now.valid && !samePosition(now, stored) && saveState(stateFile, now)) stored = now;
        // Watching the output lets the loop end even while the log is idle and nothing is written;
        // a stop and a closed output both end with status 0.
        const Wake wake = waitFor(static_cast<int>(interval), true);
        if (wake != Wake::timedOut) return kExitDone;
        // poll comes after the first wait, so what start printed is flushed and saved before the
        // log is looked at again.
        follower.poll();
    }
}

}  // namespace kervale::tools
