// Decides whether and how a converted record reaches the log: collapsing runs of identical
// records, and in selective mode writing held events only before a fault.
#pragma once

#include "LineWriter.h"
#include "RecordQueue.h"
#include "ServerState.h"

namespace kervale {

inline constexpr int kRepeatThreshold = 10;

// True when both queues hold the same number of records, equal pair by pair.
bool queuesEqual(ServerState& state);

// Writes every pending event (oldest first) and moves it to flushedQueue. Gives the result of the
// last write, ok when nothing was pending.
LineWriteResult flushPending(ServerState& state);

// Both writers collapse the 11th and later repetitions of lastRecord onto the last full line.
// When repeatCount can count no further (32767), the repetition gets a full line of its own and
// the next ones collapse onto that line, counting from 1 again.

// Mode TODOS: writes the record, collapsing repetitions. May change the record.
LineWriteResult logDirect(ServerState& state, LogRecord& record);

// Mode XEVENTOS, a fault: writes the waiting events, then the record, collapsing repetitions.
// May change the record.
LineWriteResult handleFault(ServerState& state, LogRecord& record);

// Gives a converted record its way by level and mode: an event (level 0 to 2) waits in
// pendingQueue in mode XEVENTOS, a fault (0x81, 0x82, or a rejection) goes to handleFault there;
// otherwise both go to logDirect. A record of any other level is left alone. Gives the result of
// the step taken (ok when it wrote nothing). May change the record.
LineWriteResult route(ServerState& state, LogRecord& record);

// The raw copy of a defective message, before its rejection: logDirect in mode TODOS, handleFault
// in mode XEVENTOS, whatever its level. Nothing in any other mode. May change the record.
LineWriteResult routeRawCopy(ServerState& state, LogRecord& raw);

}  // namespace kervale
