// kervale status: reads the shared objects of the machine root and says whether logging works.
#include "StatusCommand.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Status.h"

namespace {

constexpr char kHelp[] =
    "usage: kervale status [--json]\n"
    "\n"
    "Tells whether logging works on this machine root and why not: the root, the mail slot,\n"
    "whether a server runs and in which process (and whether that process is stopped), the\n"
    "configuration in force, the log's path and size, the counters (received, logged, rejected,\n"
    "dropped and why, rotations, server starts) and the last failure. Starts no server and\n"
    "writes nothing to the log. The counters live while any process has the library loaded.\n"
    "\n"
    "  --json   one JSON object\n"
    "\n"
    "Exit status: 0 logging works, 1 it does not (the reason is printed), 2 usage error.\n"
    "Set KERVALE_DEBUG=1 in a client's environment to see its diagnostic lines.\n";

}  // namespace

int statusCommand(int argc, char** argv) {
    bool json = false;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kervale status: unknown option %s (see --help)\n", argv[k]);
            return 2;
        }
    }
    const kervale::StatusReport report = kervale::queryStatus();
    const std::string out = json ? kervale::statusJson(report) + "\n" : kervale::statusText(report);
    std::fputs(out.c_str(), stdout);
    return report.ok ? 0 : 1;
}
