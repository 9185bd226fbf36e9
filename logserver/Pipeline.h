// What the server does with one received message.
#pragma once

#include <cstdint>

#include "LogMessage.h"
#include "ServerState.h"

namespace kervale {

// Configures (while unconfigured), opens or creates the log, rotates it, converts the message,
// routes the record by level and mode, tallies its amount once its lines are stored, and closes
// the log. A message whose lines cannot be stored whole, or that finds no log that can be opened
// or created, is dropped and counted (droppedLogUnwritable): the log and the area are left as if
// it had not come, and the next message tries again. Its records carry the time at which it was
// handed over (the time of conversion when that is not known).
void handleMessage(ServerState& state, const LogMessage& message,
                   HandedOverAt handedOverAt = std::nullopt);

// A pass: the messages waiting at its start, each given to handleInPass, then endPass. The log
// is opened, checked and its tallies read once for them; their lines are appended and the tally
// block rewritten with few writes, at endPass (earlier when a rotation is due or kPassLimit
// messages are held). The log's bytes, the area and the counters are those that handleMessage
// for each message would give. When storing the work fails, the log is cut back to where it
// stood after its open and the pass's messages are handled again one at a time by
// handleMessage, which drops (whole) each one whose lines cannot be stored. A message handled
// again keeps its time.
void handleInPass(ServerState& state, const LogMessage& message,
                  HandedOverAt handedOverAt = std::nullopt);
void endPass(ServerState& state);

// True when the open pass must end before another message joins it: a rotation is due, and it
// happens at an open, as it does for a message alone. A server whose slot lets go of messages
// only when told ends the pass before it reads the next message, so that storing the pass never
// lets go of a message whose work is not stored.
bool passMustEnd(const ServerState& state);

// Puts the open pass back where it began and handles its messages again, each alone: what it
// buffered is dropped and the area is the one it found. The log on disk is the caller's to leave
// as the pass found it (untouched, or cut back to where the pass began).
void handlePassAgainAlone(ServerState& state);

// Drops the pass in progress without storing anything of it, and closes the log: for a process
// forked in the middle of its parent's pass, whose copy of it is its parent's work.
void forgetPass(ServerState& state);

}  // namespace kervale
