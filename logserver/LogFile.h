// The log files: the current log "VANTEX.LOG" and the previous log "VANTEX.ANT" in the log
// directory, their headers, and rotation at the size limit.
#pragma once

#include <cstdint>

#include "ServerState.h"

namespace kervale {

// The header a new log begins with, or the block a server's start adds to a log it continues.
enum class HeaderKind : std::int16_t { full = 1, startBlock = 2 };

// Reads the configuration, prepares the directory, sets banner and tallyHeading, and in mode
// XEVENTOS sets up both queues.
void configure(ServerState& state);

bool openLog(ServerState& state);  // true: open, positioned at the end
// True: made, with its full header stored. False: no file, or one whose header could not be
// stored whole (it is removed then, and no log is open).
bool createLog(ServerState& state);

// The rotation at the size limit: ok, or noLog when the fresh log cannot be made (nor the current
// one, kept when it cannot be renamed, opened again): no log is open then.
enum class RotateResult { ok, noLog };
RotateResult rotateLog(ServerState& state);
void closeLog(ServerState& state);
// Undoes what an unfinished preparation of the log (state.preparation) left on disk: a log being
// made is removed, a rotation put back, a start block cut off; what is buffered is dropped. The
// area is left to the caller. False when no preparation was underway.
bool undoPreparation(ServerState& state);
// For a log kept open since the last pass (ServerState::keepLogOpen): true, positioned at its
// end, when its path still leads to it and its length is the one this server left, so that its
// tallies in the area are still its own. Otherwise (another hand deleted, replaced, renamed, cut
// or added to it) it is closed, and false: the caller opens the log as usual.
bool keptLogIsCurrent(ServerState& state);
void writeHeader(ServerState& state, HeaderKind kind);
void reserveTallyBlock(ServerState& state);

}  // namespace kervale
