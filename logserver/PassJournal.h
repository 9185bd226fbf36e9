// The record of the pass in progress, kept where its messages wait (the mail slot's note) for as
// long as they do. Where messages outlive their server, a server that dies in the middle of a pass
// leaves them in the slot, to be handled again by the next one; without this record that server
// would handle them on top of whatever work of theirs had reached the log and the area. With it,
// the next server either puts the log and the area back as the pass found them and handles the
// messages once more, or, when the pass's work was stored and only its release was cut short,
// passes over them: a server killed at any moment costs neither a message nor a duplicate line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "FileSystem.h"
#include "MailSlot.h"
#include "SharedArea.h"

namespace kervale {

struct ServerState;

inline constexpr std::uint32_t kPassRecorded = 0x53534150u;  // "PASS"

// Bytes kept of an overwritten line: a collapse update's 70 characters, and a CR more for each
// LF of its unit and label (15 at most). The first 80 lie in `overwritten`, the rest at the end.
inline constexpr std::size_t kOverwrittenBytes = 80;
inline constexpr std::size_t kOverwrittenMoreBytes = 16;
inline constexpr std::size_t kOverwrittenMost = kOverwrittenBytes + kOverwrittenMoreBytes;

struct PassJournal {
    std::uint32_t mark;                    //   0: kPassRecorded once the rest is written
    std::uint32_t overwrittenLength;       //   4: 0, or the bytes kept in `overwritten`
    std::uint64_t slotPosition;            //   8: the slot's released position when the pass began
    std::int64_t logStart;                 //  16: the log's length then (after its open)
    std::int64_t overwrittenAt;            //  24: where they lie in the log
    std::uint64_t storedThrough;           //  32: 0, or where the messages whose work is stored end
    char overwritten[kOverwrittenBytes];   //  40: bytes before logStart as the pass found them
    SharedArea areaAtStart;                // 120: the area then
    // Added after the rest, so that a record of either layout reads alike: one that keeps no
    // more than 80 bytes leaves this alone.
    char overwrittenMore[kOverwrittenMoreBytes];  // 7284: the kept bytes past the first 80
    std::uint64_t logDevice;               // 7304: the log the pass writes (FileIdentity); a
    std::uint64_t logIndex;                // 7312:   record without one (all 0) names no file
    std::uint64_t logBirth;                // 7320
};
static_assert(std::is_standard_layout_v<PassJournal> && std::is_trivially_copyable_v<PassJournal>);
static_assert(offsetof(PassJournal, overwrittenLength) == 4 && offsetof(PassJournal, slotPosition) == 8 &&
              offsetof(PassJournal, logStart) == 16 && offsetof(PassJournal, overwrittenAt) == 24 &&
              offsetof(PassJournal, storedThrough) == 32 && offsetof(PassJournal, overwritten) == 40 &&
              offsetof(PassJournal, areaAtStart) == 120 &&
              offsetof(PassJournal, overwrittenMore) == 7284 && offsetof(PassJournal, logDevice) == 7304 &&
              offsetof(PassJournal, logIndex) == 7312 && offsetof(PassJournal, logBirth) == 7320);
static_assert(sizeof(PassJournal) <= platform::MailSlotServer::kSlotNoteSize);

// Records a pass as it opens: every message from `slotPosition` on is part of it until released;
// `log` is the file it writes, `logStart` that file's length then.
void recordPass(PassJournal& journal, std::uint64_t slotPosition, std::int64_t logStart,
                const SharedArea& areaAtStart, const platform::FileIdentity& log);

// Before the open pass writes over bytes of the log that lie before its start (the collapse
// update of a line of an earlier pass): keeps them as they were, so that an undo puts them back.
// Only the first such write of a pass is kept: later ones change bytes it already holds.
void keepOverwritten(ServerState& state, std::int64_t at, const char* bytes, std::size_t size);

// Just before the slot is told to forget the messages read up to `readPosition`: their work is
// stored.
void markStored(PassJournal& journal, std::uint64_t readPosition);

// For a server that takes the slot over, before it reads. When the work of the messages up to a
// position is stored and the slot still holds some of them (a release cut short), gives that
// position: the server reads them up to it without handling them. Otherwise, when the recorded
// pass's messages are all still in the slot (its released position is the recorded one), its
// work is undone: the log is cut back to its length then, the bytes it overwrote before that put
// back and its tally block written as it was, and, when the area lives on from then (it is
// configured), the area is put back; the messages are then handled as if for the first time.
// Only the file the record names is ever cut back: a log replaced since (or a record that names
// none) is left as it is, with a diagnostic, and so is one shorter than the pass found it.
// Gives 0 then, and when there is nothing to do (a record of a pass released, or one that does
// not hold together).
std::uint64_t recoverPass(ServerState& state, PassJournal& journal, std::uint64_t releasedPosition);

}  // namespace kervale
