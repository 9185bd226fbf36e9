// Support for the tests of the kervale command: running it (and other programs) as real
// processes, bounded, and reading the log of the current machine root.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ProcessSupport.h"

namespace kervale::testing {

inline constexpr std::chrono::milliseconds kToolPatience{30000};

struct ToolRun {
    int status = -1;  // exit status, or -1 when killed or not ended within the bound
    std::string out;
    std::string err;
};

// Runs a program to its end (bounded), with the environment inherited plus `env`.
ToolRun run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Runs the kervale program built beside the tests.
ToolRun kervale(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
std::string kervalePath();

// A program running in the background, its standard output going to a file (or discarded when
// `outFile` is empty). Stopped with SIGTERM (then SIGKILL after the bound) and reaped at
// destruction, by its process id.
class Background {
  public:
    Background(const std::vector<std::string>& argv, const std::string& outFile,
               const std::vector<std::string>& env = {});
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    int stop();  // exit status, or -1 when it ended by a signal

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

// Keeps the library loaded (a test client that holds), so that the processes of a test share one
// life of the shared area (its repetition count and configuration) while each of them starts and
// ends a server.
class Holder {
  public:
    Holder();
    ~Holder();

  private:
    Client client_;
};

// Writes the root's QUENDAL.INI with these lines in [VANTEX] (e.g. "TIPO=TODOS").
void writeConfiguration(const std::vector<std::string>& lines);

// The root's current and previous log.
std::string currentLog();
std::string previousLog();

// JSON lines of `text` whose "event" is one of `events` (all when empty).
std::vector<std::string> jsonLines(const std::string& text, const std::vector<std::string>& events = {});

// The value of a field of a flat JSON object as its text: a string without its quotes (escapes
// left as they are), a number or literal as written; "" when absent.
std::string jsonField(const std::string& object, const std::string& name);

}  // namespace kervale::testing
