// The contract suites' support on POSIX: a private machine root per test, and child processes
// forked from the test program that play a role and talk to it through a pipe each way.
#include "ContractSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "TempRoot.h"

namespace kervale::contract {

namespace {

// A function-local static is built on first use, so ChildRoleRegistration objects in other files
// can add roles during static initialization, whatever order that runs in; a name registered twice
// keeps the later role.
std::map<std::string, ChildRole>& roles() {
    static std::map<std::string, ChildRole> registered;
    return registered;
}

// An unknown name gives nullptr, which start() treats as failure.
ChildRole findChildRole(const std::string& name) {
    const auto found = roles().find(name);
    return found == roles().end() ? nullptr : found->second;
}

void writeByte(std::intptr_t fd) {
    const char c = '!';
    (void)!::write(static_cast<int>(fd), &c, 1);
}

// False when the other end is closed, as after the process has died, or on a read error.
bool readByte(std::intptr_t fd) {
    char c;
    return ::read(static_cast<int>(fd), &c, 1) == 1;
}

}  // namespace

// The root is private to the test, so names need not differ from test to test.
struct TestPlace::Impl {
    testing::TempRoot root;
};

TestPlace::TestPlace() : impl_(std::make_unique<Impl>()) {}
TestPlace::~TestPlace() = default;

std::string TestPlace::objectName(const char* what) const { return what; }
std::string TestPlace::mailSlotName() const { return "\\\\.\\mailslot\\Vantex"; }
std::string TestPlace::systemPath(const std::string& relative) const { return "C:/" + relative; }
// systemPath and hostPath take the same relative path to the program's C: form and to its place
// under the private root's C folder.
std::string TestPlace::hostPath(const std::string& relative) const {
    return impl_->root.file("C/" + relative);
}
void TestPlace::writeWindowsFile(const std::string& name, const std::string& content) {
    testing::writeFile(impl_->root.file("C/WINDOWS/" + name), content);
}

std::string readHostFile(const std::string& hostPath) { return testing::readFile(hostPath); }
bool writeHostFile(const std::string& hostPath, const std::string& content) {
    testing::writeFile(hostPath, content);
    return testing::readFile(hostPath) == content;
}

SearchableLibrary searchableLibrary() { return {"m", "libm.so", "libm.so.6", "cos"}; }

void ParentLink::signal() { writeByte(toParent_); }
bool ParentLink::await() { return readByte(fromParent_); }

ChildRoleRegistration::ChildRoleRegistration(const char* name, ChildRole role) {
    roles()[name] = role;
}


// SIGKILL ends the process with no handlers or exit code run; abort is only a fallback.
void dieAbruptly() {
    ::raise(SIGKILL);
    std::abort();  // not reached
}

// A forked child must not run the test program's exit handlers (they belong to the parent).
void exitNow(int code) { ::_exit(code); }

struct ChildProcess::Impl {
    pid_t pid = -1;
    int in = -1;   // from the child
    int out = -1;  // to the child
    bool reaped = false;
    int status = 0;
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

// A child that was never reaped is killed and waited for, so none outlives the test or stays a
// zombie.
ChildProcess::~ChildProcess() {
    if (impl_->pid > 0 && !impl_->reaped) {
        ::kill(impl_->pid, SIGKILL);
        ::waitpid(impl_->pid, nullptr, 0);
    }
    if (impl_->in >= 0) ::close(impl_->in);
    if (impl_->out >= 0) ::close(impl_->out);
}

// Fails for an unknown role or a second start. The down pipe carries the parent's bytes to the
// child and the up pipe carries the child's back; each side closes the ends it does not use, so a
// read sees end-of-file once the other side is gone.
bool ChildProcess::start(const char* role, const std::vector<std::string>& args) {
    const ChildRole play = findChildRole(role);
    if (play == nullptr || impl_->pid > 0) return false;
    int down[2];
    int up[2];
    if (::pipe(down) != 0) return false;
    if (::pipe(up) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return false;
    }
    impl_->pid = ::fork();
    if (impl_->pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        // The child plays the role and leaves with its return value as exit code, never returning
        // into the test program.
        ParentLink parent(up[1], down[0]);
        ::_exit(play(parent, args));
    }
    ::close(down[0]);
    ::close(up[1]);
    impl_->in = up[0];
    impl_->out = down[1];
    // If fork fails the pid is -1 and start returns false; the pipe ends kept here are closed by
    // the destructor.
    return impl_->pid > 0;
}

void ChildProcess::signal() { writeByte(impl_->out); }
bool ChildProcess::await() { return readByte(impl_->in); }

void ChildProcess::kill() {
    if (impl_->pid > 0 && !impl_->reaped) ::kill(impl_->pid, SIGKILL);
}

// Polls with WNOHANG every 2 ms until the child is reaped or the deadline passes; the status is
// kept, so a later call returns true at once, and a waitpid error gives false.
bool ChildProcess::endsWithin(std::uint32_t timeoutMs) {
    if (impl_->pid <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!impl_->reaped) {
        const pid_t done = ::waitpid(impl_->pid, &impl_->status, WNOHANG);
        if (done == impl_->pid) {
            impl_->reaped = true;
            break;
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Gives the exit code, 0 to 255, kKilled for a death by SIGKILL, and -1 for a timeout or any other
// signal.
int ChildProcess::wait(std::uint32_t timeoutMs) {
    if (!endsWithin(timeoutMs)) return -1;
    if (WIFEXITED(impl_->status)) return WEXITSTATUS(impl_->status);
    return WIFSIGNALED(impl_->status) && WTERMSIG(impl_->status) == SIGKILL ? kKilled : -1;
}

int runChild(const char* role, const std::vector<std::string>& args) {
    ChildProcess child;
    return child.start(role, args) ? child.wait() : -1;
}

}  // namespace kervale::contract
