// The server thread's process-local state: what the host keeps besides the shared area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BufferedFile.h"
#include "LogRecord.h"
#include "LogMessage.h"
#include "SharedArea.h"
#include "TimeStamp.h"

namespace kervale {

struct PassJournal;

// The most messages one pass of the server may hold before their work is stored.
inline constexpr std::size_t kPassLimit = 256;

// The messages of a pass handled with the log kept open, since the log was opened for the first
// of them. Their lines are stored and the tally block rewritten once, at the end of the pass;
// until then they can be handled again one at a time from the area as it was after that open.
struct PassWork {
    bool open = false;                 // the log is open for the pass
    std::int64_t start = 0;            // the length of the log after its open
    SharedArea areaAtStart{};          // the area then
    std::uint64_t diskChangesAtStart = 0;  // see ExitTakeover.h
    std::vector<ReceivedMessage> messages;  // handled since the open, in order
    bool holdsCurrent = false;         // the message being handled is among them
    bool talliesChanged = false;
    std::uint64_t logged = 0;  // counted once stored
    std::uint64_t rejected = 0;
};

// What preparing the log for a message has done to the disk, from its first step until that work
// is stored, so that a thread ended in the middle of it (Windows at process exit) can be undone
// by the exit takeover (ExitTakeover.h) rather than leave a log with a cut header behind.
struct LogPreparation {
    bool underway = false;
    bool rotated = false;        // the current log has been renamed to the previous one
    bool making = false;         // a new current log is being created (its header may be cut)
    std::int64_t openedAt = -1;  // the length of the existing log it opened (a start block follows)
    bool stored = false;         // done and stored for a pass; nothing of the message written yet
};

struct ServerState {
    SharedArea* area = nullptr;  // the mapped shared area (or an ordinary one in tests)
    BufferedFile log;            // the current log while a pass of messages is handled
    // The log stays open from one pass to the next (each pass checks that it is still the log,
    // see keptLogIsCurrent): where an open file keeps nobody from rotating or deleting it.
    bool keepLogOpen = false;
    LogRecord pendingScratch{};  // work records of queuesEqual and flushPending
    LogRecord flushedScratch{};
    PassWork pass;
    LogPreparation preparation;
    // Called once the work of a pass's messages is stored: the server lets its slot forget
    // them then.
    void (*passStored)(void* context) = nullptr;
    void* passStoredContext = nullptr;
    // Where messages outlive their server: each pass is recorded here as it opens, with the
    // slot's released position then (set by the server before each message), so that the next
    // server can undo the work of a pass whose messages were never released.
    PassJournal* journal = nullptr;
    std::uint64_t slotPosition = 0;
    // Called before the log's bytes at `at` are written over in place (a collapse update), with
    // what they held: a recorded pass keeps them, so that its undo can put them back. Set by the
    // first pass recorded in the journal.
    void (*beforeOverwrite)(ServerState& state, std::int64_t at, const char* bytes,
                            std::size_t size) = nullptr;
    LocalClock clock;  // the time of the stamps and of the header
    // What QUENDAL.INI holds that is not read has been said on the diagnostic channel by this
    // server (once: the configuration is read before every message until a log is found).
    bool configurationSlipsSaid = false;
};

}  // namespace kervale
