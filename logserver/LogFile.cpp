/*
 * Keeps the server's log file on disk: configure loads the settings into the shared area, openLog
 * and createLog give state.log the current log, rotateLog moves a log past the size limit to the
 * previous name and starts a new one, and writeHeader lays out the header with its reserved tally
 * block. createLog and rotateLog mark their steps in state.preparation (making, rotated) before
 * taking them, so that undoPreparation can remove a half-made log, put the rotated one back, or
 * cut an opened log back to openedAt, and then clear the record. Every path is area.logDir
 * followed by a file name.
 */
#include "LogFile.h"

#include <cstdio>
#include <cstring>

#include "Configuration.h"
#include "Counters.h"
#include "Diagnostics.h"
#include "FileSystem.h"
#include "LogHeader.h"
#include "Profile.h"
#include "RecordQueue.h"
#include "TallyTable.h"
#include "TimeStamp.h"

namespace kervale {

namespace {

constexpr char kMachineSection[] = "MAQUINA";
constexpr char kCurrentLog[] = "VANTEX.LOG";
constexpr char kPreviousLog[] = "VANTEX.ANT";

using Path = char[64];

// The log directory followed by the file name. False when it does not fit.
bool logPath(const SharedArea& area, const char* name, Path& path) {
    const int dirLength = static_cast<int>(strnlen(area.logDir, sizeof area.logDir));
    // logDir is printed with its bounded length because the area need not hold a terminated text;
    // a negative result or one of 64 or more means no usable path, e.g. a 60-character folder plus
    // "VANTEX.LOG" gives 70 and false.
    const int n = std::snprintf(path, sizeof path, "%.*s%s", dirLength, area.logDir, name);
    return n > 0 && static_cast<std::size_t>(n) < sizeof path;
}

// Text fields of the area are read within their size, whatever they hold.
template <std::size_t N>
int textLength(const char (&text)[N]) {
    return static_cast<int>(strnlen(text, N));
}

// Writes an area text with each "\n" stored as the log's line end.
template <std::size_t N>
void writeText(BufferedFile& log, const char (&text)[N]) {
    const char* p = text;
    const char* const end = text + textLength(text);
    // "a\nb" is written as "a", kLineEnd, "b"; a text ending in "\n" gets its line end and then
    // the loop stops at end.
    while (p < end) {
        const char* feed = static_cast<const char*>(std::memchr(p, '\n', end - p));
        log.write(p, static_cast<std::size_t>((feed != nullptr ? feed : end) - p));
        if (feed == nullptr) break;
        log.write(kLineEnd, 2);
        p = feed + 1;
    }
}

// One "name=value" line for each key of [MAQUINA] in file order, or "NAO EXISTE:".
void writeMachineSection(BufferedFile& log) {
    char names[kMachineListSize] = "";
    platform::profileString(kMachineSection, nullptr, "", names, sizeof names, kConfigFile);
    // Terminated by hand so the name list below never runs past the buffer, whatever the profile
    // call left in it.
    names[sizeof names - 1] = '\0';
    log.print("%s\r\n", kMachineHeading);
    if (names[0] == '\0') log.print("%s\r\n", kNoMachine);
    const char* const end = names + sizeof names;
    // The names are read as NUL-separated texts, stopping at an empty one or at the buffer's end,
    // each bounded by what is left of the buffer.
    for (const char* name = names; name < end && *name != '\0';
         name += strnlen(name, static_cast<std::size_t>(end - name)) + 1) {
        char value[kMachineValueSize];
        platform::profileString(kMachineSection, name, "", value, sizeof value, kConfigFile);
        log.print("%s=%s\r\n", name, value);
    }
}

}  // namespace

void configure(ServerState& state) {
    SharedArea& area = *state.area;
    loadConfig(area);
    if (!platform::directoryExists(area.logDir)) {
        platform::createDirectory(area.logDir);
    }
    // The '/' is added only when it and a NUL still fit; a full folder keeps its text as it is.
    const std::size_t used = strnlen(area.logDir, sizeof area.logDir);
    if (used + 1 < sizeof area.logDir) {
        area.logDir[used] = '/';
        area.logDir[used + 1] = '\0';
    }
    std::snprintf(area.banner, sizeof area.banner, "%s", kBanner);
    std::snprintf(area.tallyHeading, sizeof area.tallyHeading, "%s", kTallyHeading);
    // Queues are set up only in the selective mode.
    if (area.mode == kModeSelective) initQueues(area, area.window);
    platform::diagnostic("configuration: %s, window %d, limit %u KB, folder %.68s",
                         area.mode == kModeAll ? "TODOS" : "XEVENTOS", area.window,
                         area.maxLogSize / 1024u, area.logDir);
    // The configuration slips are said at most once per server state, and only while diagnostics
    // are on.
    if (!state.configurationSlipsSaid && platform::diagnosticsEnabled()) {
        state.configurationSlipsSaid = true;
        ConfigurationSlips slips;
        findConfigurationSlips(slips);
        for (std::size_t i = 0; i < slips.count; ++i) platform::diagnostic("%s: %s", kConfigFile, slips.text[i]);
    }
}

bool openLog(ServerState& state) {
    Path path;
    if (!logPath(*state.area, kCurrentLog, path) ||
        !state.log.open(path, platform::OpenMode::existing))
        return false;
    // At the end, so the following lines append.
    state.log.seekEnd();
    return true;
}

bool createLog(ServerState& state) {
    Path path;
    if (!logPath(*state.area, kCurrentLog, path)) return false;
    BufferedFile& log = state.log;
    // Marked before the open truncates anything, so an undo after the thread ends here removes the
    // file.
    state.preparation.making = true;
    if (!log.open(path, platform::OpenMode::truncate)) {
        platform::failure(platform::lastSystemError(), "the log %s cannot be created", path);
        return false;
    }
    writeHeader(state, HeaderKind::full);
    if (!log.flush()) {
        // A log without its whole header would be taken as a log of its own by the next open,
        // and get lines without one: it is removed, so the next message makes it anew.
        platform::failure(log.error(), "the header of the new log %s cannot be stored", path);
        log.abandon();
        platform::removeFile(path);
        // Zero marks the tally block's place as unknown, as no block exists any more.
        state.area->tallyPos = 0;
        return false;
    }
    return true;
}

RotateResult rotateLog(ServerState& state) {
    SharedArea& area = *state.area;
    BufferedFile& log = state.log;
    // A closed log, or one within the limit, is left alone; a path that does not fit also keeps
    // the current log.
    if (!log.isOpen() || static_cast<std::uint64_t>(log.length()) <= area.maxLogSize)
        return RotateResult::ok;
    Path current;
    Path previous;
    if (!logPath(area, kCurrentLog, current) || !logPath(area, kPreviousLog, previous))
        return RotateResult::ok;

    // Closed first so the file can be renamed; the old previous log is removed so the rename can
    // take its name.
    log.close();
    platform::removeFile(previous);  // gone already, or replaced now
    if (!platform::renameFile(current, previous)) {
        // Creating the new log now would empty the current one. It stays as it is and takes this
        // message's lines; the next message tries the rotation again.
        return openLog(state) ? RotateResult::ok : RotateResult::noLog;
    }
    // Set only after the rename succeeded, so an undo renames the previous log back rather than
    // losing it.
    state.preparation.rotated = true;
    if (!createLog(state)) return RotateResult::noLog;
    writeTallies(state);  // the totals go on in the new log
    count(Counter::rotations);
    return RotateResult::ok;
}

bool undoPreparation(ServerState& state) {
    LogPreparation& preparation = state.preparation;
    BufferedFile& log = state.log;
    // False tells takeOver that no preparation was underway, so it looks at the other cases.
    if (!preparation.underway) return false;
    log.abandon();
    Path current;
    Path previous;
    if (logPath(*state.area, kCurrentLog, current) && logPath(*state.area, kPreviousLog, previous)) {
        // A made log, or the new one after a rotation, may hold a cut header, so it is removed.
        if (preparation.making || preparation.rotated) {
            platform::removeFile(current);
        }
        if (preparation.rotated) {
            if (!platform::renameFile(previous, current))
                platform::failure(platform::lastSystemError(), "the log %s cannot be put back", previous);
        } else if (!preparation.making && preparation.openedAt >= 0 &&
                   log.open(current, platform::OpenMode::existing)) {
            if (!log.truncate(preparation.openedAt))
                platform::failure(platform::lastSystemError(), "the log %s cannot be cut back to %lld bytes",
                                  current, static_cast<long long>(preparation.openedAt));
            log.close();
        }
    }
    preparation = {};
    return true;
}

bool keptLogIsCurrent(ServerState& state) {
    BufferedFile& log = state.log;
    if (!log.isOpen()) return false;
    Path path;
    std::int64_t length = -1;
    // The kept handle is reused only with nothing buffered and when it still matches the current
    // log and its length; otherwise it is closed and false returned.
    if (log.buffered() == 0 && logPath(*state.area, kCurrentLog, path) && log.isAt(path, length) &&
        length == log.length()) {
        log.seekEnd();
        return true;
    }
    log.close();
    return false;
}

void closeLog(ServerState& state) {
    state.log.close();
}

void writeHeader(ServerState& state, HeaderKind kind) {
    SharedArea& area = *state.area;
    BufferedFile& log = state.log;
    // Any kind other than the two writes nothing.
    if (!log.isOpen() || (kind != HeaderKind::full && kind != HeaderKind::startBlock)) return;

    char timeText[25];
    makeTimeText(state.clock, timeText);
    log.seekEnd();
    // The start line ends twice: the time text carries its own line end.
    log.print("%.*s\r\n%s%s\r\n\r\n", textLength(area.banner), area.banner, kStartLine, timeText);
    // The machine section and the tally block belong only to a full header; a start block carries
    // the banner, start line and configuration alone.
    if (kind == HeaderKind::full) writeMachineSection(log);
    log.print("%s\r\n", kConfigHeading);
    writeText(log, area.configText);
    log.write(kLineEnd, 2);
    if (kind == HeaderKind::full) reserveTallyBlock(state);
}

void reserveTallyBlock(ServerState& state) {
    SharedArea& area = *state.area;
    BufferedFile& log = state.log;
    if (!log.isOpen()) return;
    log.print("%.*s\r\n", textLength(area.tallyHeading), area.tallyHeading);
    const std::int64_t at = log.tell();
    // Zero when the position is unknown or does not fit 32 bits; the collapse check then does not
    // test the tally block.
    area.tallyPos = at > 0 && at <= 0xFFFFFFFF ? static_cast<std::uint32_t>(at) : 0;
    char block[kTallyBlockBytes];
    // The block is spaces ending in the line end, a place of fixed size kept for the totals.
    std::memset(block, ' ', kTallyBlockSpaces);
    std::memcpy(block + kTallyBlockSpaces, kLineEnd, 2);
    log.write(block, sizeof block);
}

}  // namespace kervale
