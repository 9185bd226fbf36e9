// The commands of the kervale program, in one table. Each takes the arguments after its name
// (argv[0] is the command's name) and gives the process's exit status; messages go to stderr.
#pragma once

namespace kervale::tools {

// Exit statuses shared by every command.
inline constexpr int kExitDone = 0;       // the work was done
inline constexpr int kExitNotDone = 1;    // done, but the outcome is not what was asked: damage
                                          // found, a message not taken, logging not working
inline constexpr int kExitFailed = 2;     // a usage error, or the work could not be done

int sendCommand(int argc, char** argv);
int showCommand(int argc, char** argv);
int followCommand(int argc, char** argv);
int statusCommand(int argc, char** argv);
int serveCommand(int argc, char** argv);
int fleetCommand(int argc, char** argv);

struct Command {
    const char* name;
    const char* summary;  // one line of the program's help
    int (*run)(int argc, char** argv);
};

inline constexpr Command kCommands[] = {
    {"send", "log one message through the log server (starts one when none runs)", sendCommand},
    {"show", "decode a log: header, configuration, totals and records", showCommand},
    {"follow", "print records as they reach the log, across rotation", followCommand},
    {"status", "the state of the log server, and why nothing is logged", statusCommand},
    {"serve", "host the log server in a long-lived process (a service)", serveCommand},
    {"fleet", "a collector's view of its workstations: faults now, totals per unit", fleetCommand},
};

}  // namespace kervale::tools
