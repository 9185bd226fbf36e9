// The exit takeover: the last steps that a detach takes for this process's server thread when the
// system has ended the thread before it could take them. Windows ends every other thread of a
// process before its libraries detach, so the thread may be gone in the middle of a message or of
// a pass, with the log open and lines buffered.
//
// The whole story, in order:
//  1. As soon as the server thread has taken a message from the slot it says so (`taken`): the
//     message waits in the host's receive buffer. Before handing it to its pass the thread notes
//     what undoing it needs (`begin`): the area as it was and the count of disk changes made by
//     the log work so far (only where an exit ends the thread unwarned: platform/Thread.h). A
//     pass keeps the same from its open (PassWork::areaAtStart, diskChangesAtStart); the
//     preparation of the log for a message records its steps on disk
//     (ServerState::preparation: a log being made, a rotation, the length of a log opened).
//     Until its work is stored the thread says it holds some (`holding`).
//  2. Detach, once the thread has gone, finds whether it held work (`pending`) and, if so, calls
//     `takeOver` with the message the thread had taken from the slot (and its time):
//     - the message was taken and nothing done with it yet: it is handled;
//     - the log was being prepared for it (made, rotated, a start block written): that is undone
//       (a log whose header may be cut is removed, a rotation put back, a start block cut off),
//       the area put back, and the message handled again: no cut header is ever left behind;
//     - the log was prepared and stored for a pass, but the message's own work had not begun: it
//       is handled;
//     - a message handled alone had begun to store its lines: its whole lines are kept, a line
//       cut short is dropped, and it is not handled again (it could be written twice);
//     - in a pass, nothing reached the disk since the pass opened: the area is put back and the
//       work done again from there (the pass's messages in order, then the current one if the
//       pass did not hold it yet), so nothing is lost and nothing written twice;
//     - in a pass, something did (its store had begun): the whole lines buffered are stored with
//       the totals of the messages done, a line cut short is dropped, and the message being
//       handled is not handled again (it could be written twice).
//     What it did is said on the diagnostic channel.
//  3. Then the server's own last steps run in the detaching thread (`closeServer`, Server.cpp):
//     the slot is sealed, what waits in it is handled, the slot closed and the area unmapped.
//
// Every change that the log work makes to the disk is counted before it is made, where it is made
// (platform/DiskChanges.h), so a count that has not moved over a piece of work means that the
// work changed nothing on disk.
#pragma once

#include <atomic>
#include <cstdint>

#include "LogMessage.h"
#include "SharedArea.h"

namespace kervale {

struct ServerState;

class ExitTakeover {
  public:
    // The server thread, once a message is in the receive buffer.
    void taken() { stage_.store(Stage::taken); }
    // The server thread, before it hands a message to its pass.
    void begin(const SharedArea& area);
    // The server thread, after handing the message to the pass and once the pass is stored:
    // whether work is still held unstored (the pass is open).
    void holding(bool unstored) { stage_.store(unstored ? Stage::holding : Stage::idle); }
    bool pending() const { return stage_.load() != Stage::idle; }

    // Detach, after the thread has gone and only when `pending`: see step 2 above.
    void takeOver(ServerState& state, const LogMessage& current, HandedOverAt currentAt);

  private:
    enum class Stage { idle, taken, handling, holding };
    std::atomic<Stage> stage_{Stage::idle};
    SharedArea areaBefore_{};
    std::uint64_t diskChangesBefore_ = 0;
};

}  // namespace kervale
