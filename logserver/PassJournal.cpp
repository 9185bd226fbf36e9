/*
 * Keeps a crash record of the open pass in the mail slot's note and acts on it when a server takes
 * the slot over. recordPass writes the record as a pass opens, keepOverwritten saves the
 * earlier-log bytes the pass first rewrites, and markStored notes where stored work ends just
 * before release. recoverPass, run before reading, either returns a position to pass over or cuts
 * the log back and restores its bytes, tally block and area through a scratch state. The mark is
 * cleared first, written last with release order and checked with acquire, so a half-written
 * record is not acted on.
 */
#include "PassJournal.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Diagnostics.h"
#include "LogFile.h"
#include "ServerState.h"
#include "TallyTable.h"

namespace kervale {

namespace {

// Gives atomic access to the plain mark field of the note, so that its stores are ordered against
// the writes of the other fields.
std::atomic_ref<std::uint32_t> markOf(PassJournal& journal) {
    return std::atomic_ref<std::uint32_t>(journal.mark);
}

// The log as the pass found it: its length, and the totals of its tally block. The block is
// rewritten only where the log still has it (another file put in its place is left alone).
void cutLogBack(const PassJournal& journal) {
    // The scratch state lets openLog, readTallies and writeTallies work on the log and a copy of
    // the old area without touching the server's own state.
    SharedArea before = journal.areaAtStart;
    ServerState scratch;
    scratch.area = &before;
    if (!openLog(scratch)) return;
    // A record whose identity is all zero is not known, so it never leads to a cut.
    const platform::FileIdentity recorded{journal.logDevice, journal.logIndex, journal.logBirth};
    if (!recorded.known() || !(scratch.log.identity() == recorded)) {
        platform::diagnostic("the log is not the file the unfinished pass wrote (it was replaced "
                             "since): left as it is");
        closeLog(scratch);
        return;
    }
    if (scratch.log.length() < journal.logStart) {
        platform::diagnostic("the log is shorter than when the unfinished pass began: left as it is");
        closeLog(scratch);
        return;
    }
    // A failed cut is reported, and the restore still goes on.
    if (!scratch.log.truncate(journal.logStart))
        platform::failure(platform::lastSystemError(), "the log cannot be cut back to %lld bytes",
                          static_cast<long long>(journal.logStart));
    const std::size_t kept = journal.overwrittenLength;
    // The kept bytes go back only when their whole span lies before logStart; for example, 86 kept
    // bytes are written as 80 from overwritten and 6 from overwrittenMore.
    if (kept != 0 && kept <= kOverwrittenMost && journal.overwrittenAt >= 0 &&
        journal.overwrittenAt + static_cast<std::int64_t>(kept) <= journal.logStart &&
        scratch.log.seek(journal.overwrittenAt)) {
        scratch.log.write(journal.overwritten, std::min(kept, kOverwrittenBytes));
        if (kept > kOverwrittenBytes)
            scratch.log.write(journal.overwrittenMore, kept - kOverwrittenBytes);
    }
    // The tallies are read into a second copy first, to check that the block still lies where the
    // pass found it; only then are the totals of `before` written over it.
    SharedArea found = journal.areaAtStart;
    scratch.area = &found;
    if (readTallies(scratch) && found.tallyPos == journal.areaAtStart.tallyPos) {
        scratch.area = &before;
        writeTallies(scratch);
    }
    if (!scratch.log.flush())
        platform::failure(scratch.log.error(), "the totals cannot be stored back in the log");
    closeLog(scratch);
}

}  // namespace

void recordPass(PassJournal& journal, std::uint64_t slotPosition, std::int64_t logStart,
                const SharedArea& areaAtStart, const platform::FileIdentity& log) {
    // Cleared first: a server killed while writing the rest leaves no record that holds together.
    markOf(journal).store(0, std::memory_order_release);
    journal.slotPosition = slotPosition;
    journal.logStart = logStart;
    journal.storedThrough = 0;
    journal.overwrittenLength = 0;
    journal.areaAtStart = areaAtStart;
    journal.logDevice = log.device;
    journal.logIndex = log.index;
    journal.logBirth = log.birth;
    // Set last with release order: a reader that sees the mark with acquire also sees every field
    // above.
    markOf(journal).store(kPassRecorded, std::memory_order_release);
}

void keepOverwritten(ServerState& state, std::int64_t at, const char* bytes, std::size_t size) {
    PassJournal* journal = state.journal;
    // Only the first write of an open pass to bytes before its start is kept; a write larger than
    // 96 bytes is not kept at all.
    if (journal == nullptr || !state.pass.open || at >= state.pass.start ||
        journal->overwrittenLength != 0 || size > kOverwrittenMost)
        return;
    journal->overwrittenAt = at;
    std::memcpy(journal->overwritten, bytes, std::min(size, kOverwrittenBytes));
    if (size > kOverwrittenBytes)
        std::memcpy(journal->overwrittenMore, bytes + kOverwrittenBytes, size - kOverwrittenBytes);
    // The length is set last because it is what cutLogBack checks before restoring anything.
    journal->overwrittenLength = static_cast<std::uint32_t>(size);
}

void markStored(PassJournal& journal, std::uint64_t readPosition) {
    std::atomic_ref<std::uint64_t>(journal.storedThrough).store(readPosition, std::memory_order_release);
}

std::uint64_t recoverPass(ServerState& state, PassJournal& journal, std::uint64_t releasedPosition) {
    if (markOf(journal).load(std::memory_order_acquire) != kPassRecorded) return 0;
    const std::uint64_t stored = journal.storedThrough;
    // A stored position, a moved released position or a negative length each rule out an undo, and
    // the record is cleared in every such case.
    if (stored != 0 || journal.slotPosition != releasedPosition || journal.logStart < 0) {
        markOf(journal).store(0, std::memory_order_release);
        // Only the messages of the recorded pass are ever passed over.
        if (stored <= releasedPosition || journal.slotPosition > releasedPosition) return 0;
        // For example, with slotPosition 100, released 100 and stored 130, the result is 130 and
        // 30 slots are read unhandled; if the released position is already 130, the result is 0.
        platform::diagnostic("the release of messages whose work is stored was cut short: "
                             "%llu slots are passed over",
                             static_cast<unsigned long long>(stored - releasedPosition));
        return stored;
    }
    // The record stays until the pass is handled again and records itself anew: a server ended
    // in the middle of this undoes the same again.
    platform::diagnostic("a pass left unfinished by a server that ended is undone: the log goes "
                         "back to %lld bytes and its messages are handled again",
                         static_cast<long long>(journal.logStart));
    cutLogBack(journal);
    if (state.area != nullptr && state.area->started != 0) *state.area = journal.areaAtStart;
    return 0;
}

}  // namespace kervale
