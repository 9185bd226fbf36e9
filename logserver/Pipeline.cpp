#include "Pipeline.h"

#include "Conversion.h"
#include "Counters.h"
#include "Diagnostics.h"
#include "DiskChanges.h"
#include "FileSystem.h"
#include "LogFile.h"
#include "PassJournal.h"
#include "RecordQueue.h"
#include "Repetition.h"
#include "TallyTable.h"

namespace kervale {

namespace {

// What one message writes at most, but for a flush of held events.
constexpr std::size_t kRoomForAMessage = 2048;

// Creates the log; once logging has started, also its folder when that has gone, so that a log
// removed with its folder is made again.
bool createLogOrFolder(ServerState& state) {
    if (createLog(state)) return true;
    SharedArea& area = *state.area;
    if (area.started == 0 || platform::directoryExists(area.logDir)) return false;
    if (!platform::createDirectory(area.logDir)) return false;
    return createLog(state);
}

// Opens the current log, or creates it, for this message. False when the message must be
// dropped: no log is open (a rotation that could not create the fresh log leaves none), or the
// start of this life could not be stored.
//
// Before any log was found, a log that can be neither opened nor created disables logging until
// the next message, which reads the configuration again (a drive may have appeared). Once
// logging has started, such a message is dropped and the next one tries again: a fault that
// clears (a full disk, a folder made read-only or replaced) ends no more than the messages sent
// during it, and logging goes on in the configured mode with a new log, headed as any new one.
bool prepareLog(ServerState& state) {
    SharedArea& area = *state.area;
    BufferedFile& log = state.log;
    state.preparation = {};
    state.preparation.underway = true;
    if (keptLogIsCurrent(state)) {
        // Its totals are those in the area: only the rotation is looked at again.
        state.preparation.openedAt = log.length();
        rotateLog(state);
    } else if (openLog(state)) {
        state.preparation.openedAt = log.length();
        readTallies(state);
        rotateLog(state);
        if (area.started == 0 && log.isOpen()) {
            writeHeader(state, HeaderKind::startBlock);
            // Cut off if not stored whole; the next message writes it again.
            if (!log.flush()) {
                platform::failure(log.error(), "the start of logging cannot be stored in %.68s",
                                  area.logDir);
                return false;
            }
            area.started = 1;
        }
    } else if (createLogOrFolder(state)) {
        readTallies(state);
        area.started = 1;
    } else if (area.started == 0) {
        area.mode = kModeDisabled;
    }
    return area.mode != kModeDisabled && log.isOpen();
}

// Routes the record so that its lines are stored whole or not at all. When a line cannot be
// stored (a full disk, a file-size limit), what the message added to the log is cut off and the
// area is as before it: no fragment is left for the next line to follow on the same line, the
// last line position names a whole line, held events stay held, and the repeat count counts
// only lines in the log. False then.
bool routeWhole(ServerState& state, LogRecord& record) {
    BufferedFile& log = state.log;
    SharedArea& area = *state.area;
    const std::int64_t end = log.length();
    const SharedArea before = area;
    route(state, record);
    if (log.flush()) return true;
    platform::failure(log.error(), "a line cannot be stored in %.68sVANTEX.LOG: message dropped",
                      area.logDir);
    if (!log.truncate(end))
        platform::failure(platform::lastSystemError(), "the log cannot be cut back to %lld bytes",
                          static_cast<long long>(end));
    area = before;
    return false;
}

void countStored(const LogRecord& record) {
    count(record.level == kLevelRejection ? Counter::rejected : Counter::logged);
}

// The pass's work could not be stored: the log goes back to where it stood after its open and
// each message is handled again alone, which stores it or drops it whole.
void handleAgainOneByOne(ServerState& state) {
    PassWork& pass = state.pass;
    BufferedFile& log = state.log;
    platform::failure(log.error(),
                      "the lines of %lu messages cannot be stored together in %.68sVANTEX.LOG: "
                      "each is handled again alone",
                      static_cast<unsigned long>(pass.messages.size()), state.area->logDir);
    if (!log.truncate(pass.start))
        platform::failure(platform::lastSystemError(), "the log cannot be cut back to %lld bytes",
                          static_cast<long long>(pass.start));
    handlePassAgainAlone(state);
}

}  // namespace

void handleMessage(ServerState& state, const LogMessage& message, HandedOverAt handedOverAt) {
    if (state.area == nullptr) return;
    if (state.area->started == 0) configure(state);

    if (prepareLog(state)) {
        ConvertedMessage converted;
        convertMessage(state.clock, message, converted, handedOverAt);
        if (converted.hasRaw) routeRawCopy(state, converted.raw);
        LogRecord& record = converted.record;
        if (routeWhole(state, record)) {
            // Counted once its lines are in: the totals describe the lines of the log.
            if (record.amount != 0) addTally(state, record.unit, record.amount);
            if (!state.log.flush())  // the next message reads the totals back from the log
                platform::failure(state.log.error(), "the totals cannot be stored in %.68s",
                                  state.area->logDir);
            countStored(record);
        } else {
            count(Counter::droppedLogUnwritable);
        }
    } else {
        count(Counter::droppedLogUnwritable);
        platform::diagnostic("message dropped: no log can be opened or created in %.68s",
                             state.area->logDir);
    }
    state.preparation = {};  // a message alone stores its preparation with its lines
    closeLog(state);
}

void handleInPass(ServerState& state, const LogMessage& message, HandedOverAt handedOverAt) {
    if (state.area == nullptr) return;
    PassWork& pass = state.pass;
    BufferedFile& log = state.log;
    pass.holdsCurrent = false;
    if (passMustEnd(state)) endPass(state);

    if (!pass.open) {
        pass.messages.clear();
        if (state.area->started == 0) configure(state);
        const bool prepared = prepareLog(state);
        if (!prepared) {
            state.preparation = {};
            count(Counter::droppedLogUnwritable);
            platform::diagnostic("message dropped: no log can be opened or created in %.68s",
                                 state.area->logDir);
            closeLog(state);
            return;
        }
        // What the open wrote (the totals carried into a fresh log) is stored before the pass
        // begins, so that cutting the pass back never leaves it half stored.
        const bool stored = log.flush();
        state.preparation = {};
        state.preparation.stored = stored;
        if (!stored) {
            platform::failure(log.error(), "the totals cannot be stored in %.68sVANTEX.LOG: "
                              "message dropped", state.area->logDir);
            count(Counter::droppedLogUnwritable);
            closeLog(state);
            return;
        }
        pass.open = true;
        pass.start = log.length();
        pass.areaAtStart = *state.area;
        if (state.journal != nullptr) {
            recordPass(*state.journal, state.slotPosition, pass.start, pass.areaAtStart, log.identity());
            state.beforeOverwrite = keepOverwritten;
        }
        pass.diskChangesAtStart = platform::diskChanges();
        pass.talliesChanged = false;
        pass.logged = pass.rejected = 0;
        if (pass.messages.capacity() < kPassLimit) pass.messages.reserve(kPassLimit);
    }
    pass.messages.push_back({message, handedOverAt});
    pass.holdsCurrent = true;

    ConvertedMessage converted;
    convertMessage(state.clock, message, converted, handedOverAt);
    if (converted.hasRaw) routeRawCopy(state, converted.raw);
    LogRecord& record = converted.record;
    route(state, record);
    if (log.failed()) {
        handleAgainOneByOne(state);
        return;
    }
    if (record.amount != 0 && countTally(*state.area, record.unit, record.amount))
        pass.talliesChanged = true;
    ++(record.level == kLevelRejection ? pass.rejected : pass.logged);
    // Ended before the buffer fills, so that no store happens in the middle of the pass: a
    // host killed then would leave messages whose lines are in the log to be handled again.
    if (pass.messages.size() >= kPassLimit ||
        log.buffered() + kRoomForAMessage > BufferedFile::kWriteBuffer)
        endPass(state);
}

bool passMustEnd(const ServerState& state) {
    return state.pass.open && static_cast<std::uint64_t>(state.log.length()) > state.area->maxLogSize;
}

void endPass(ServerState& state) {
    PassWork& pass = state.pass;
    if (!pass.open) {
        closeLog(state);
        return;
    }
    BufferedFile& log = state.log;
    if (pass.talliesChanged) writeTallies(state);
    if (!log.flush()) {
        handleAgainOneByOne(state);
        return;
    }
    if (state.passStored != nullptr) state.passStored(state.passStoredContext);
    count(Counter::logged, pass.logged);
    count(Counter::rejected, pass.rejected);
    pass.open = false;
    pass.messages.clear();
    if (!state.keepLogOpen) closeLog(state);
}

void handlePassAgainAlone(ServerState& state) {
    PassWork& pass = state.pass;
    state.log.abandon();
    *state.area = pass.areaAtStart;
    pass.open = false;
    for (const ReceivedMessage& kept : pass.messages)
        handleMessage(state, kept.message, kept.handedOverAt);
    pass.messages.clear();
}

void forgetPass(ServerState& state) {
    state.log.abandon();
    state.pass.open = false;
    state.pass.messages.clear();
    state.pass.holdsCurrent = false;
    state.journal = nullptr;
}

}  // namespace kervale
