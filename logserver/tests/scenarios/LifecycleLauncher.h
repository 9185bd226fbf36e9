// What the lifecycle scenarios (LifecycleScenarios.cpp) need of the platform they run on, so
// that each is written once: a machine of its own, the test client started as a process of its
// own, the logs, and whether a server runs. One implementation per platform:
// tests/posix/LifecycleLauncher.cpp (Linux) and tests/win32/LifecycleLauncher.cpp (Wine).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kervale::testing::lifecycle {

using Labels = std::vector<std::string>;

// The machine of a scenario for its life: no server, no log, and a configuration that logs
// every record (Linux: a private machine root; Windows: the machine's own files).
class Scene {
  public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One running test client (the commands every client runs: see shared/ClientCommands.h). Killed
// if still running at destruction.
class ClientProcess {
  public:
    // `env` holds "NAME=value" entries added to the inherited environment.
    explicit ClientProcess(const Labels& args, const Labels& env = {});
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    unsigned long pid() const;
    // The next output line that begins with `prefix` (others skipped); "" when the client ended
    // or the bound passed.
    std::string expect(const std::string& prefix);
    void proceed();  // ends a "hold"
    void kill();     // at once, as a crash would; returns once it has ended
    int wait();      // the exit code of a normal end; -1 when still running after the bound

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The --library argument that loads the test build whose fault seam KERVALE_TEST_FAULTS arms.
std::string faultyLibrary();

// Waits (bounded) until every label of `expected` is in the logs, and gives all the labels of
// the previous and the current log in log order.
Labels waitForLabels(const Labels& expected);

bool serverRunning();
bool waitUntilNoServer();  // false when a server still runs after the bound

// The process that hosts the server, where the platform can tell (Linux); nullopt where it
// cannot (Windows) or when none does.
std::optional<unsigned long> serverHost();

std::size_t threadCount(unsigned long pid);

}  // namespace kervale::testing::lifecycle
