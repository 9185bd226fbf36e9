// kervale: send a message to the log server, read its log (show), follow it as it grows
// (follow), and see the server's state (status).
#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "StatusCommand.h"

namespace {

constexpr char kUsage[] =
    "usage: kervale COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  send     log one message through the log server (starts one when none runs)\n"
    "  show     decode a log: header, configuration, totals and records\n"
    "  follow   print records as they reach the log, across rotation\n"
    "  status   the state of the log server\n"
    "\n"
    "'kervale COMMAND --help' describes each. The machine root is $KERVALE_ROOT.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 ||
        std::strcmp(command, "help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (std::strcmp(command, "send") == 0) return kervale::tools::sendCommand(argc - 1, argv + 1);
    if (std::strcmp(command, "show") == 0) return kervale::tools::showCommand(argc - 1, argv + 1);
    if (std::strcmp(command, "follow") == 0) return kervale::tools::followCommand(argc - 1, argv + 1);
    if (std::strcmp(command, "status") == 0) return statusCommand(argc - 1, argv + 1);
    std::fprintf(stderr, "kervale: unknown command '%s'\n\n%s", command, kUsage);
    return 2;
}
