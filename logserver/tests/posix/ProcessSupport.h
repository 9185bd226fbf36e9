// Support for the tests that run the library in real processes: starting and steering the test
// client, reading the log, and finding which process hosts the server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Counters.h"
#include "Patience.h"
#include "SharedMemory.h"

namespace kervale::testing {

using std::chrono::milliseconds;

// One running kervale_client. Killed and reaped at destruction if it is still running.
class Client {
  public:
    // Starts the client with these arguments (environment inherited, KERVALE_ROOT included;
    // an entry "NAME=value" of `env` replaces an inherited NAME).
    explicit Client(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    pid_t pid() const { return pid_; }

    // Waits for the next output line that begins with `prefix`, skipping others. Gives the
    // line, or "" when the client ended or the bound passed.
    std::string expect(const std::string& prefix, milliseconds bound = kPatience);

    // Ends a "hold".
    void proceed();

    void signal(int number);

    // Exit status of a normal exit, or -1 (killed, or still running after the bound).
    int wait(milliseconds bound = kPatience);

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    bool reaped_ = false;
};

// The counters of the current root, held by the test so that they outlive the client processes.
class CountersProbe {
  public:
    CountersProbe();
    ~CountersProbe();
    CountersProbe(const CountersProbe&) = delete;
    CountersProbe& operator=(const CountersProbe&) = delete;

    SharedCounters read() const;

    // Waits (bounded) until `n` messages were received and every one of them handled.
    bool waitHandled(std::uint64_t n, milliseconds bound = kPatience) const;
    // Waits (bounded) until `calls` calls are accounted for: each message received by a server
    // or dropped (counted) before it reached one.
    bool waitAccounted(std::uint64_t calls, milliseconds bound = kPatience) const;

  private:
    platform::SharedMemory memory_;
    SharedCounters* view_ = nullptr;
};

// The test client program and the shipped library's file, for tests that copy them.
std::string clientProgram();
std::string libraryFile();

// The library built for the tests that can arm the platform's fault seam (KERVALE_TEST_FAULTS).
std::string faultyLibrary();

// Waits until every label in `expected` appears in the log of the current root (bounded), and
// gives all the labels of the log in log order ("" for a record without one).
std::vector<std::string> waitForLabels(const std::vector<std::string>& expected,
                                       milliseconds bound = kPatience);

// Runs a client with `args`, keeps it (holding) until `done` holds (bounded), then ends it and
// gives its exit status (-1 when it never got as far). A host's exit reads what waits in the slot
// for a bounded time only and leaves the rest to the next server, so a test that needs the
// messages of a short-lived client handled keeps the client until they are.
int runUntil(std::vector<std::string> args, const std::function<bool()>& done,
             const std::vector<std::string>& env = {});
// The same until every label of `labels` is in the log.
int runUntilLogged(const std::vector<std::string>& args, const std::vector<std::string>& labels,
                   const std::vector<std::string>& env = {});

// The process that owns the mail slot of the current root, or -1 when none does.
pid_t serverHost();

// Number of threads of a process.
int threadCount(pid_t pid);

// True when a process has ended (gone, or a zombie not yet reaped).
bool processGone(pid_t pid);

}  // namespace kervale::testing
