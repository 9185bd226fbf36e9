// The contract suites' support on Win32: unique names and a temporary folder per test, and child
// processes that are the test program started again ("--contract-child <role> <up> <down>
// args...") and talk to it through two named semaphores.
#include "ContractSupport.h"

#include <windows.h>

#include <cstdio>
#include <map>

#include "Win32Test.h"

namespace kervale::contract {

namespace {

// A function-local static, so registrations that run during static initialization find the map
// already constructed.
std::map<std::string, ChildRole>& roles() {
    static std::map<std::string, ChildRole> registered;
    return registered;
}

// Gives nullptr for a name that was never registered.
ChildRole findChildRole(const std::string& name) {
    const auto found = roles().find(name);
    return found == roles().end() ? nullptr : found->second;
}

HANDLE handleOf(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Adds one to the semaphore's count, which wakes one waiter.
void release(std::intptr_t semaphore) { ::ReleaseSemaphore(handleOf(semaphore), 1, nullptr); }

}  // namespace

// The temporary folder, and the Windows-directory files written so far, which the destructor
// removes.
struct TestPlace::Impl {
    testing::TempFolder folder;
    std::vector<std::string> windowsFiles;
};

TestPlace::TestPlace() : impl_(std::make_unique<Impl>()) {}

TestPlace::~TestPlace() {
    for (const std::string& path : impl_->windowsFiles) std::remove(path.c_str());
}

std::string TestPlace::objectName(const char* what) const { return testing::uniqueName(what); }
std::string TestPlace::mailSlotName() const {
    return "\\\\.\\mailslot\\" + testing::uniqueName("slot");
}
// On Win32 the system path and the host path of a relative name are the same file in the temporary
// folder.
std::string TestPlace::systemPath(const std::string& relative) const {
    return impl_->folder.file(relative);
}
std::string TestPlace::hostPath(const std::string& relative) const {
    return impl_->folder.file(relative);
}
void TestPlace::writeWindowsFile(const std::string& name, const std::string& content) {
    char directory[MAX_PATH];
    // GetWindowsDirectoryA returns 0 on failure and the needed size when the buffer is too small,
    // so any n that does not fit leaves the directory empty and the path becomes "\" plus the
    // name.
    const UINT n = ::GetWindowsDirectoryA(directory, sizeof directory);
    const std::string path = std::string(directory, n < sizeof directory ? n : 0) + "\\" + name;
    EXPECT_TRUE(testing::writeFile(path, content)) << path;
    // Recorded even when writing failed, so the destructor tries to remove it either way.
    impl_->windowsFiles.push_back(path);
}

std::string readHostFile(const std::string& hostPath) { return testing::readFile(hostPath); }
bool writeHostFile(const std::string& hostPath, const std::string& content) {
    return testing::writeFile(hostPath, content);
}

SearchableLibrary searchableLibrary() {
    return {"kvtestlib", "kvtestlib.dll", "kvtestlib.dll", "kvTestAnswer"};
}

void ParentLink::signal() { release(toParent_); }
bool ParentLink::await() {
    return ::WaitForSingleObject(handleOf(fromParent_), kProcessBound) == WAIT_OBJECT_0;
}

ChildRoleRegistration::ChildRoleRegistration(const char* name, ChildRole role) {
    roles()[name] = role;
}


// Ends the process at once with kKilled.
void dieAbruptly() {
    ::TerminateProcess(::GetCurrentProcess(), kKilled);
    ::ExitProcess(kKilled);  // not reached
}

void exitNow(int code) { ::ExitProcess(static_cast<UINT>(code)); }

// The child's process handle and the two semaphores that carry signals between parent and child.
struct ChildProcess::Impl {
    HANDLE process = nullptr;
    HANDLE up = nullptr;    // the child signals
    HANDLE down = nullptr;  // the parent signals
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
    if (impl_->process != nullptr) {
        // A child still running is terminated and waited for up to kProcessBound before its handle
        // is closed.
        if (::WaitForSingleObject(impl_->process, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(impl_->process, kKilled);
            ::WaitForSingleObject(impl_->process, kProcessBound);
        }
        ::CloseHandle(impl_->process);
    }
    if (impl_->up != nullptr) ::CloseHandle(impl_->up);
    if (impl_->down != nullptr) ::CloseHandle(impl_->down);
}

bool ChildProcess::start(const char* role, const std::vector<std::string>& args) {
    // Fails for an unregistered role or when this object already started a child.
    if (findChildRole(role) == nullptr || impl_->process != nullptr) return false;
    const std::string up = testing::uniqueName("up");
    const std::string down = testing::uniqueName("down");
    // Both semaphores start at count 0 with a maximum of 1 << 20 (1048576), and have unique names
    // the child opens by name.
    impl_->up = ::CreateSemaphoreA(nullptr, 0, 1 << 20, up.c_str());
    impl_->down = ::CreateSemaphoreA(nullptr, 0, 1 << 20, down.c_str());
    // If only one semaphore was created, its handle stays in impl_ and the destructor closes it.
    if (impl_->up == nullptr || impl_->down == nullptr) return false;
    // The order role, up, down, then the arguments matches what runContractChild reads from
    // argv[2] on.
    std::string arguments = std::string("--contract-child ") + role + " " + up + " " + down;
    for (const std::string& arg : args) arguments += " " + arg;
    impl_->process = testing::startThisProgram(arguments);
    return impl_->process != nullptr;
}

void ChildProcess::signal() { ::ReleaseSemaphore(impl_->down, 1, nullptr); }

// A signal given before the child ended counts even when the end is seen first.
bool ChildProcess::await() {
    if (impl_->process == nullptr) return false;
    // Waits for a signal or for the child's end; if the end wakes it, up is tested once more
    // without waiting so a signal given before the exit still counts.
    const HANDLE either[] = {impl_->up, impl_->process};
    const DWORD woken = ::WaitForMultipleObjects(2, either, FALSE, kProcessBound);
    return woken == WAIT_OBJECT_0 || ::WaitForSingleObject(impl_->up, 0) == WAIT_OBJECT_0;
}

void ChildProcess::kill() {
    if (impl_->process == nullptr) return;
    ::TerminateProcess(impl_->process, kKilled);
    ::WaitForSingleObject(impl_->process, kProcessBound);
}

// False when no child was started or it has not ended within the time-out.
bool ChildProcess::endsWithin(std::uint32_t timeoutMs) {
    return impl_->process != nullptr &&
           ::WaitForSingleObject(impl_->process, timeoutMs) == WAIT_OBJECT_0;
}

int ChildProcess::wait(std::uint32_t timeoutMs) {
    // A child still running after the time-out gives -1 instead of an exit code.
    if (!endsWithin(timeoutMs)) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(impl_->process, &code);
    return static_cast<int>(code);
}

int runChild(const char* role, const std::vector<std::string>& args) {
    ChildProcess child;
    return child.start(role, args) ? child.wait() : -1;
}

// Called by the test program's main for "--contract-child <role> <up> <down> args...".
int runContractChild(int argc, char** argv) {
    // argv[1] is "--contract-child", so fewer than five arguments means the semaphore names are
    // missing; 96 to 98 tell the kinds of failure apart.
    if (argc < 5) return 97;
    const ChildRole play = findChildRole(argv[2]);
    if (play == nullptr) return 98;
    // Up is only released and down only waited on, so each is opened with just that right.
    const HANDLE up = ::OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, argv[3]);
    const HANDLE down = ::OpenSemaphoreA(SYNCHRONIZE, FALSE, argv[4]);
    if (up == nullptr || down == nullptr) return 96;
    ParentLink parent(reinterpret_cast<std::intptr_t>(up), reinterpret_cast<std::intptr_t>(down));
    // Every argument after the down semaphore's name is passed to the role.
    return play(parent, std::vector<std::string>(argv + 5, argv + argc));
}

}  // namespace kervale::contract
