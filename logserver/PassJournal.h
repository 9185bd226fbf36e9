// The record of the pass in progress, kept where its messages wait (the mail slot's note) for as
// long as they do. Where messages outlive their server, a server that dies in the middle of a pass
// leaves them in the slot, to be handled again by the next one; without this record that server
// would handle them on top of whatever work of theirs had reached the log and the area. With it,
// the next server first puts the log and the area back as the pass found them, then handles the
// messages once: a server killed at any moment costs neither a message nor a duplicate line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "MailSlot.h"
#include "SharedArea.h"

namespace kervale {

struct ServerState;

inline constexpr std::uint32_t kPassRecorded = 0x53534150u;  // "PASS"

inline constexpr std::size_t kOverwrittenBytes = 80;

struct PassJournal {
    std::uint32_t mark;                    //   0: kPassRecorded once the rest is written
    std::uint32_t overwrittenLength;       //   4: 0, or the bytes kept in `overwritten`
    std::uint64_t slotPosition;            //   8: the slot's released position when the pass began
    std::int64_t logStart;                 //  16: the log's length then (after its open)
    std::int64_t overwrittenAt;            //  24: where they lie in the log
    char overwritten[kOverwrittenBytes];   //  32: bytes before logStart as the pass found them
    SharedArea areaAtStart;                // 112: the area then
};
static_assert(std::is_standard_layout_v<PassJournal> && std::is_trivially_copyable_v<PassJournal>);
static_assert(offsetof(PassJournal, overwrittenLength) == 4 && offsetof(PassJournal, slotPosition) == 8 &&
              offsetof(PassJournal, logStart) == 16 && offsetof(PassJournal, overwrittenAt) == 24 &&
              offsetof(PassJournal, overwritten) == 32 && offsetof(PassJournal, areaAtStart) == 112);
static_assert(sizeof(PassJournal) <= platform::MailSlotServer::kSlotNoteSize);

// Records a pass as it opens: every message from `slotPosition` on is part of it until released.
void recordPass(PassJournal& journal, std::uint64_t slotPosition, std::int64_t logStart,
                const SharedArea& areaAtStart);

// Before the open pass writes over bytes of the log that lie before its start (the collapse
// update of a line of an earlier pass): keeps them as they were, so that an undo puts them back.
// Only the first such write of a pass is kept: later ones change bytes it already holds.
void keepOverwritten(ServerState& state, std::int64_t at, const char* bytes, std::size_t size);

// For a server that takes the slot over, before it reads: when the recorded pass's messages are
// all still in the slot (its released position is the recorded one), its work is undone: the log
// is cut back to its length then, the bytes it overwrote before that put back and its tally block
// written as it was, and, when the area lives
// on from then (it is configured), the area is put back. The messages are then handled as if for
// the first time. True when a pass was undone. A record of a pass that was released, or one that
// does not hold together, changes nothing.
bool undoUnreleasedPass(ServerState& state, PassJournal& journal, std::uint64_t releasedPosition);

}  // namespace kervale
