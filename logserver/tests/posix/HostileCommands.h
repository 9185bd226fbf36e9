// What a hostile or unlucky application does around GravaLog, as commands of the Linux test
// client (kervale_client):
//   signal-storm N US     a SIGALRM handler calls GravaLog every US microseconds (events
//                         labelled "HANDLER", its count in the values) while this thread makes N
//                         calls (events "MAIN"); prints "storm-done CALLS", every call made
//   cancel-storm N TYPE   N times: a thread that calls GravaLog in a loop (events "CANCEL") is
//                         cancelled after up to 2 ms; TYPE "deferred" or "asynchronous"
//                         cancellation; prints "cancel-done"
//   fork-storm T C MS K   T threads call GravaLog in a loop (events "BUSY") while C children are
//                         forked MS ms apart; child k sends K faults labelled C<k>-<i>, 2 ms
//                         apart, and exits with 0 (3 when a call took over 1 s). Prints "forked
//                         PID" per child, "storm-forked", then, once every child has ended (or
//                         20 s passed), "storm-done OK" with how many exited with 0
//   limit-address-space B the address space is limited to its present size plus B bytes
// Every one of them prints a line and goes on; errors end the client with status 2.
#pragma once

#include <functional>
#include <string>

#include "ClientCommands.h"

namespace kervale::testing {

// Runs `command` when it is one of the above. `forkedChild` is set in a child it forks.
bool runHostileCommand(const std::string& command, const std::function<std::string()>& next,
                       GravaLogEntry gravaLog, bool& forkedChild);

}  // namespace kervale::testing
