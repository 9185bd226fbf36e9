// The log files: the current log "VANTEX.LOG" and the previous log "VANTEX.ANT" in the log
// directory, their headers, and rotation at the size limit.
#pragma once

#include <cstdint>

#include "ServerState.h"

namespace kervale {

inline constexpr Status kCannotOpen = 1;
inline constexpr Status kCannotCreate = 3;

inline constexpr std::int16_t kFullHeader = 1;
inline constexpr std::int16_t kStartBlock = 2;

// Reads the configuration, prepares the directory, sets banner and tallyHeading, and in mode
// XEVENTOS sets up both queues.
void configure(ServerState& state);

Status openLog(ServerState& state);    // 0 (positioned at the end), or kCannotOpen
// 0 (full header stored), or kCannotCreate: no file, or one whose header could not be stored
// whole (it is removed then, and no log is open).
Status createLog(ServerState& state);
Status rotateLog(ServerState& state);  // 0, or kCannotCreate when the fresh log cannot be made
Status closeLog(ServerState& state);   // 0
// Undoes what an unfinished preparation of the log (state.preparation) left on disk: a log being
// made is removed, a rotation put back, a start block cut off; what is buffered is dropped. The
// area is left to the caller. False when no preparation was underway.
bool undoPreparation(ServerState& state);
// For a log kept open since the last pass (ServerState::keepLogOpen): true, positioned at its
// end, when its path still leads to it and its length is the one this server left, so that its
// tallies in the area are still its own. Otherwise (another hand deleted, replaced, renamed, cut
// or added to it) it is closed, and false: the caller opens the log as usual.
bool keptLogIsCurrent(ServerState& state);
void writeHeader(ServerState& state, std::int16_t kind);
void reserveTallyBlock(ServerState& state);

}  // namespace kervale
