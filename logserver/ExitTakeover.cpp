#include "ExitTakeover.h"

#include "Pipeline.h"
#include "ServerState.h"
#include "TallyTable.h"

namespace kervale {

namespace {
std::atomic<std::uint64_t> changes{0};
}  // namespace

void noteDiskChange() { changes.fetch_add(1); }

std::uint64_t diskChanges() { return changes.load(); }

void ExitTakeover::begin(const SharedArea& area) {
    areaBefore_ = area;
    diskChangesBefore_ = diskChanges();
    pending_.store(true);
}

void ExitTakeover::takeOver(ServerState& state, const LogMessage& current, HandedOverAt currentAt) {
    pending_.store(false);
    PassWork& pass = state.pass;
    BufferedFile& log = state.log;
    if (!pass.open) {
        // Ended while the log was being opened for `current`, or by a message alone.
        if (diskChanges() == diskChangesBefore_) {
            log.abandon();
            *state.area = areaBefore_;
            handleMessage(state, current, currentAt);
        } else {
            log.closeAtLineEnd();
        }
        return;
    }
    pass.open = false;
    if (diskChanges() == pass.diskChangesAtStart) {
        log.abandon();
        *state.area = pass.areaAtStart;
        for (const ReceivedMessage& kept : pass.messages)
            handleMessage(state, kept.message, kept.handedOverAt);
    } else {
        // The totals in the area are those of the messages done; a message cut short keeps
        // only its whole lines, as it would alone.
        log.dropPartialLine();
        if (pass.talliesChanged) writeTallies(state);
        log.close();
    }
    pass.messages.clear();
    // Ended while the pass's work was stored before a rotation: the message comes after it.
    if (!pass.holdsCurrent) handleMessage(state, current, currentAt);
}

}  // namespace kervale
