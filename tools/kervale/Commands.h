// The subcommands of the kervale program. Each takes the arguments after its name (argv[0] is
// the subcommand's name) and gives the process's exit status: 0 on success, 1 when the work was
// done but found damage, 2 for a usage error or a failure; messages go to stderr.
#pragma once

namespace kervale::tools {

int sendCommand(int argc, char** argv);
int showCommand(int argc, char** argv);
int followCommand(int argc, char** argv);

}  // namespace kervale::tools
