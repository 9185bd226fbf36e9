// What the server does with one received message.
#pragma once

#include "LogMessage.h"
#include "ServerState.h"

namespace kervale {

// Configures (while unconfigured), opens or creates the log, rotates it, converts the message,
// routes the record by level and mode, tallies its amount once its lines are stored, and closes
// the log. A message whose lines cannot be stored whole, or that finds no log that can be opened
// or created, is dropped and counted (droppedLogUnwritable): the log and the area are left as if
// it had not come, and the next message tries again.
void handleMessage(ServerState& state, const LogMessage& message);

}  // namespace kervale
