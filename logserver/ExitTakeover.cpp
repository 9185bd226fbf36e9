#include "ExitTakeover.h"

#include "Diagnostics.h"
#include "DiskChanges.h"
#include "LogFile.h"
#include "Pipeline.h"
#include "ServerState.h"
#include "TallyTable.h"

namespace kervale {

void ExitTakeover::begin(const SharedArea& area) {
    areaBefore_ = area;
    diskChangesBefore_ = platform::diskChanges();
    stage_.store(Stage::handling);
}

void ExitTakeover::takeOver(ServerState& state, const LogMessage& current, HandedOverAt currentAt) {
    const Stage stage = stage_.exchange(Stage::idle);
    PassWork& pass = state.pass;
    BufferedFile& log = state.log;
    // Taken from the slot, not handed to the pass yet: the pass holds only earlier messages.
    if (stage == Stage::taken) pass.holdsCurrent = false;
    if (!pass.open && pass.holdsCurrent) {
        // Ended after the pass that held the message was stored: nothing is left to do.
        log.close();
        platform::diagnostic("exit takeover: the server thread ended after storing its work");
        return;
    }
    if (!pass.open) {
        if (stage == Stage::taken) {
            platform::diagnostic("exit takeover: the server thread ended with a message taken and "
                                 "not yet handled; it is handled now");
        } else if (platform::diskChanges() == diskChangesBefore_) {
            log.abandon();
            *state.area = areaBefore_;
            platform::diagnostic("exit takeover: the server thread ended in the middle of a message "
                                 "before it changed the disk; it is handled again");
        } else if (undoPreparation(state)) {
            *state.area = areaBefore_;
            platform::diagnostic("exit takeover: the server thread ended while preparing the log; "
                                 "what it did is undone and the message handled again");
        } else if (state.preparation.stored) {
            // The log was prepared and stored for a pass; the message's own work had not begun.
            log.abandon();
            platform::diagnostic("exit takeover: the server thread ended after preparing the log; "
                                 "the message is handled");
        } else {
            // A message handled alone had begun to store its lines: it keeps its whole lines and
            // is not handled again (it could be written twice).
            log.closeAtLineEnd();
            platform::diagnostic("exit takeover: the server thread ended while storing a message; "
                                 "its whole lines are kept");
            return;
        }
        handleMessage(state, current, currentAt);
        return;
    }
    pass.open = false;
    const std::size_t kept = pass.messages.size();
    if (platform::diskChanges() == pass.diskChangesAtStart) {
        handlePassAgainAlone(state);
        platform::diagnostic("exit takeover: the server thread ended in a pass before it changed "
                             "the disk; its %lu messages are handled again",
                             static_cast<unsigned long>(kept));
    } else {
        // The totals in the area are those of the messages done; a message cut short keeps
        // only its whole lines, as it would alone.
        log.dropPartialLine();
        if (pass.talliesChanged) writeTallies(state);
        log.close();
        platform::diagnostic("exit takeover: the server thread ended while storing a pass of %lu "
                             "messages; its whole lines are stored",
                             static_cast<unsigned long>(kept));
    }
    pass.messages.clear();
    // Ended while the pass's work was stored before a rotation, or before the message was handed
    // to the pass: the message comes after it.
    if (!pass.holdsCurrent) handleMessage(state, current, currentAt);
}

}  // namespace kervale
