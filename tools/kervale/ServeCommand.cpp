// kervale serve: a long-lived process that keeps the library's objects and hosts the server, for
// machines where short-lived programs log.
#include <cstdio>
#include <string>

#include "Attachment.h"
#include "ClientEntry.h"
#include "Commands.h"
#include "Console.h"
#include "Diagnostics.h"
#include "FileSystem.h"
#include "LibraryHandles.h"
#include "LogLocation.h"
#include "MailSlot.h"
#include "Options.h"
#include "Process.h"
#include "RecordFormat.h"

namespace kervale::tools {

namespace {

constexpr char kHelp[] =
    "usage: kervale serve\n"
    "\n"
    "Hosts the log server of the machine root ($KERVALE_ROOT) in this process for as long as it\n"
    "runs, and keeps the shared area alive: for machines where short-lived programs log (scripts,\n"
    "kervale send, cron jobs). While it runs, such programs hand their messages to this server and\n"
    "add no start block to the log, events held in the selective mode wait for their fault, and\n"
    "the counters live on. When another process hosts the server already, this one keeps the\n"
    "shared area and takes the server over when that process lets it go (it looks every second).\n"
    "\n"
    "Runs in the foreground until SIGTERM or SIGINT; then its server handles the messages that\n"
    "wait (what a stop leaves stays in the slot, and the next server logs it first) and it ends.\n"
    "What it does is said on stderr. The systemd units kervale-serve.service, one for the\n"
    "system's service manager and one for a user's, run it as a service.\n"
    "\n"
    "Exit status: 0 stopped by a signal, 1 the machine root cannot be used (the reason and the\n"
    "fix are printed), 2 usage error.\n";

// The trailing 0 stands where ShowCommand's table has 1 for its single FILE operand, so serve
// takes no options and no operands.
const OptionTable kOptions{{}, {}, 0};

// Period of the main loop: each pass calls hostServer again, so a server let go by another process
// is taken over within about a second; a stop signal ends the wait sooner.
constexpr int kLookEveryMs = 1000;

// Flushed after every line so each state change reaches whoever reads stderr as soon as it is
// said.
void say(const std::string& text) {
    std::fprintf(stderr, "kervale serve: %s\n", text.c_str());
    std::fflush(stderr);
}

// Empty for a zero or negative count; otherwise e.g. 3 gives "3 messages waiting" and 1 gives "1
// message waiting".
std::string waitingText() {
    const platform::MailSlotLook slot = platform::lookAtMailSlot(kSlotName);
    if (slot.waiting <= 0) return "";
    return std::to_string(slot.waiting) + " message" + (slot.waiting == 1 ? "" : "s") + " waiting";
}

}  // namespace

int serveCommand(int argc, char** argv) {
    ParsedOptions options;
    if (const std::optional<int> done = takeOptions("serve", argc, argv, kOptions, kHelp, options)) return *done;
    // On failure root holds the reason text rather than a path, and the command ends before any
    // signal handling or attachment is set up.
    if (std::string root; !rootCanBeUsed(root)) {
        std::fprintf(stderr, "kervale serve: %s\n", escapedText(root).c_str());
        return kExitNotDone;
    }

    // Set up before the Attachment exists, so any thread started afterwards inherits the blocked
    // stop signals and a stop is always seen by stopRequested or waitFor.
    catchStopSignals();
    {
        // The attachment lives until the closing brace, so "stopping" is said while it still
        // exists and "stopped" only after it has gone.
        const Attachment attached;
        platform::MachineRootLook root;
        platform::lookAtMachineRoot(root);  // made by now when it was missing
        // said keeps the last place reported and first forces the first report, so the loop speaks
        // only on a change, e.g. from elsewhere to here, not on every pass.
        ServerPlace said = ServerPlace::none;
        bool first = true;
        while (!stopRequested()) {
            // Called on every pass: while this process does not host the server, each call is
            // another try.
            const ServerPlace place = hostServer();
            if (first || place != said) {
                const unsigned long pid = platform::currentProcessId();
                // Read only for the owner's pid, which is printed as "(unknown)" when it is 0.
                const platform::MailSlotLook slot = platform::lookAtMailSlot(kSlotName);
                if (place == ServerPlace::here)
                    say("hosting the log server of " + escapedText(root.path) + " in process " + std::to_string(pid));
                else if (place == ServerPlace::elsewhere)
                    say("the server runs in process " + (slot.ownerPid != 0 ? std::to_string(slot.ownerPid) : "(unknown)") +
                        "; this process keeps the shared area and hosts the server once that one lets it go");
                else
                    say("no server could be had now (kervale status says why); trying again every second");
                said = place;
                first = false;
            }
            // false: no output is watched, so only a stop signal or the one-second timeout ends
            // the wait.
            if (waitFor(kLookEveryMs, false) == Wake::stop) break;
        }
        // Counted while still attached; the waiting messages are mentioned only when this process
        // was the last to report hosting the server.
        const std::string waiting = waitingText();
        say("stopping" + (said == ServerPlace::here && !waiting.empty() ? ": the server handles what waits (" + waiting + ")"
                                                                         : std::string()));
    }
    // Looked at after the attachment's scope has ended, so what is counted now stays in the slot
    // for the next server.
    const std::string left = waitingText();
    say("stopped" + (left.empty() ? std::string() : "; " + left + " in the slot for the next server"));
    return kExitDone;
}

}  // namespace kervale::tools
