// kervale: send a message to the log server, read its log (show), follow it as it grows (follow),
// see the server's state (status), and host the server in a process of its own (serve).
//
// Only send and serve attach to the log server, as a program that loads the library does; the
// other commands only read what exists, and create or start nothing.
#include <cstdio>
#include <cstring>
#include <string>

#include "Commands.h"

namespace {

using kervale::tools::kCommands;

std::string usage() {
    std::string text =
        "usage: kervale COMMAND [OPTIONS]\n"
        "       kervale --help | --version\n"
        "\n"
        "commands:\n";
    for (const auto& c : kCommands) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-8s %s\n", c.name, c.summary);
        text += line;
    }
    text +=
        "\n"
#ifdef _WIN32
        "'kervale COMMAND --help' describes each. The machine is this system: its drives, its\n"
        "Windows directory and its named objects. Exit status: 0 done, 1 done but\n"
#else
        "'kervale COMMAND --help' describes each. The machine root is $KERVALE_ROOT (unset:\n"
        "$XDG_STATE_HOME/kervale, else $HOME/.local/state/kervale). Exit status: 0 done, 1 done but\n"
#endif
        "not as asked (damage found, message not taken, not logging), 2 usage error or failure.\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(usage().c_str(), stderr);
        return kervale::tools::kExitFailed;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 ||
        std::strcmp(command, "help") == 0) {
        std::fputs(usage().c_str(), stdout);
        return kervale::tools::kExitDone;
    }
    if (std::strcmp(command, "--version") == 0 || std::strcmp(command, "-V") == 0) {
        std::printf("kervale %s\n", KERVALE_VERSION);
        return kervale::tools::kExitDone;
    }
    for (const auto& c : kCommands)
        if (std::strcmp(command, c.name) == 0) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "kervale: unknown %s '%s'\n\n%s", command[0] == '-' ? "option" : "command", command,
                 usage().c_str());
    return kervale::tools::kExitFailed;
}
