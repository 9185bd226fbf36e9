// What the platform contract suites (<Interface>Contract.cpp) need from the platform they run
// on: each suite is written once and built into the POSIX test programs (run natively) and into
// the Win32 ones (run under Wine). One implementation per platform:
// platform/tests/posix/ContractSupport.cpp and platform/tests/win32/ContractSupport.cpp.
//
// A contract test states only what the interface's header promises; what one backend does
// beyond it is tested in that backend's own <Concept>_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Thread.h"

namespace kervale::contract {

// Bound on any wait for another process: generous, since a loaded machine runs Wine slowly.
inline constexpr std::uint32_t kProcessBound = 60000;

// The place of one test: the kernel objects and files it makes meet no other test's. POSIX: a
// private machine root (KERVALE_ROOT) for the test's life, inherited by its children; Win32:
// names no other test uses and a temporary folder. Removed with everything in it at the end.
class TestPlace {
  public:
    TestPlace();
    ~TestPlace();
    TestPlace(const TestPlace&) = delete;
    TestPlace& operator=(const TestPlace&) = delete;

    // A kernel object name of this test ("<what>" made unique where names are machine-wide).
    std::string objectName(const char* what) const;
    // A mail slot name ("\\.\mailslot\...") of this test.
    std::string mailSlotName() const;
    // A file or folder of this test's scratch folder: as the platform interface names it
    // (system form, "C:/..."), and as the C runtime of the test program finds it.
    std::string systemPath(const std::string& relative) const;
    std::string hostPath(const std::string& relative) const;
    // Writes a file into the system's Windows directory (where a profile file named without a
    // directory is looked for); it is removed when the test ends.
    void writeWindowsFile(const std::string& name, const std::string& content);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A file's whole content through the C runtime ("" when it cannot be read), and writing one.
std::string readHostFile(const std::string& hostPath);
bool writeHostFile(const std::string& hostPath, const std::string& content);

// Base of every contract suite: each test in a place of its own.
class ContractTest : public ::testing::Test {
  protected:
    TestPlace place;
};

// Runs `body` in a thread of its own (platform::Thread: the Win32 cross build has no
// std::thread); join, or the end of the scope, waits for it to end.
class TestThread {
  public:
    explicit TestThread(std::function<void()> body) : body_(std::move(body)) {
        started_ = thread_.start([](void* self) { static_cast<TestThread*>(self)->body_(); }, this);
        EXPECT_TRUE(started_);
    }
    ~TestThread() { join(); }
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    void join() {
        if (started_) thread_.waitFinished(0xFFFFFFFFu);
        started_ = false;
    }

  private:
    std::function<void()> body_;
    platform::Thread thread_;
    bool started_ = false;
};

// A library the platform's library search finds and one of its entries, for the loading tests
// (POSIX: the C math library; Win32: a test library beside the test program).
struct SearchableLibrary {
    const char* baseName;     // as given to libraryFileName
    const char* fileName;     // as libraryFileName makes it on this platform
    const char* loadName;     // as loadLibrary finds it through the search
    const char* entryName;    // an entry it exports
};
SearchableLibrary searchableLibrary();

// A child process's side of its link to the test that started it.
class ParentLink {
  public:
    explicit ParentLink(std::intptr_t toParent, std::intptr_t fromParent)
        : toParent_(toParent), fromParent_(fromParent) {}
    void signal();  // wakes one await of the parent
    bool await();   // waits for one signal of the parent; false when the parent has gone

  private:
    std::intptr_t toParent_;
    std::intptr_t fromParent_;
};

// A part a child process plays: gets its link and arguments, gives its exit code.
using ChildRole = int (*)(ParentLink& parent, const std::vector<std::string>& args);

struct ChildRoleRegistration {
    ChildRoleRegistration(const char* name, ChildRole role);
};

// Defines a role at namespace scope: KERVALE_CONTRACT_ROLE(name) { ... uses parent, args ... }
#define KERVALE_CONTRACT_ROLE(role)                                                           \
    int role(::kervale::contract::ParentLink& parent, const std::vector<std::string>& args);  \
    const ::kervale::contract::ChildRoleRegistration role##Registration(#role, role);         \
    int role([[maybe_unused]] ::kervale::contract::ParentLink& parent,                        \
             [[maybe_unused]] const std::vector<std::string>& args)

// The exit code of a child that was killed (kill(), or dieAbruptly()).
inline constexpr int kKilled = 137;

// Ends the calling process at once, as a kill from outside would: no destructor, no exit
// handler, nothing closed but by the system.
[[noreturn]] void dieAbruptly();

// Ends the calling process by a normal exit with `code`, from where it stands: what the caller
// holds is not closed first (no destructor of the caller's objects runs).
[[noreturn]] void exitNow(int code);

// A process of its own that plays a registered role (POSIX: forked from the test program;
// Win32: the test program started again). Killed if still running when this object goes.
class ChildProcess {
  public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Arguments must hold no blanks or quotes.
    bool start(const char* role, const std::vector<std::string>& args = {});
    void signal();  // wakes one await of the child
    bool await();   // waits for one signal of the child; false when it has ended first
    void kill();
    bool endsWithin(std::uint32_t timeoutMs);
    // The exit code once it has ended (kKilled when killed), or -1 if not within timeoutMs.
    int wait(std::uint32_t timeoutMs = kProcessBound);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Starts a child and waits for it: its exit code, or -1 when it could not start or did not end.
int runChild(const char* role, const std::vector<std::string>& args = {});

}  // namespace kervale::contract
