// What the kervale command needs of its process and of whoever reads its output: a stop asked by
// a signal, and whether its standard output is still read. The one place of the command that
// makes those system calls.
#pragma once

namespace kervale::tools {

// From now on SIGINT and SIGTERM ask the command to stop instead of ending it, and a write to a
// closed pipe fails instead of raising SIGPIPE. Call it before the command starts any thread: the
// threads started later then leave those signals to the command's own waits.
void catchStopSignals();
bool stopRequested();

enum class Wake { timedOut, stop, outputClosed };

// Waits up to `ms` milliseconds; returns early when a stop is asked or, with watchOutput, when the
// reader of standard output has gone (the reading end of its pipe or socket closed), so that a
// command whose output nobody reads ends even when it has nothing to write.
Wake waitFor(int ms, bool watchOutput);

}  // namespace kervale::tools
