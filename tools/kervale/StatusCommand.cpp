// kervale status: reads the shared objects of the machine root and says whether logging works.
#include <cstdio>
#include <string>

#include "Commands.h"
#include "Options.h"
#include "Status.h"
#include "StatusFormat.h"

namespace kervale::tools {

namespace {

constexpr char kHelp[] =
    "usage: kervale status [--json]\n"
    "\n"
    "Tells whether logging works on this machine root and, when it does not, why and what to do:\n"
    "the root (a missing or unusable one is named with the reason and the fix), the mail slot and\n"
    "the messages waiting in it, whether a server runs and in which process (and whether that\n"
    "process is stopped), the configuration in force (and what QUENDAL.INI holds that is not read:\n"
    "a near miss of [VANTEX] or of its keys), the log's path and size, the counters (received,\n"
    "logged, rejected, dropped and why, rotations, server starts) and the last failure.\n"
    "\n"
    "Reads only: creates nothing, starts no server, writes nothing to the log. The counters live\n"
    "while any process has the library loaded (kervale serve keeps them).\n"
    "\n"
    "  --json   one JSON object\n"
    "\n"
    "Exit status: 0 logging works, 1 it does not (the reason and the fix are printed), 2 usage\n"
    "error. Set KERVALE_DEBUG=1 in a client's environment to see its diagnostic lines.\n";

// Only --json, with no exclusions and no operands.
const OptionTable kOptions{{{"json", 0, false}}, {}, 0};

}  // namespace

int statusCommand(int argc, char** argv) {
    ParsedOptions options;
    if (const std::optional<int> done = takeOptions("status", argc, argv, kOptions, kHelp, options)) return *done;
    // The report is gathered the same way for both formats; only its wording differs.
    const StatusReport report = queryStatus();
    // The JSON form gets its own newline; statusText already ends each of its lines with one.
    const std::string out = options.has("json") ? statusJson(report) + "\n" : statusText(report);
    std::fputs(out.c_str(), stdout);
    // The exit status follows report.ok alone, not whether the output could be written.
    return report.ok ? kExitDone : kExitNotDone;
}

}  // namespace kervale::tools
