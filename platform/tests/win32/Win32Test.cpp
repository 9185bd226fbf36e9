/*
 * Runs the Google Test suite, or, when started with "--child <role>", looks the role up in a
 * registry filled by static ChildRoleRegistration objects and runs that role instead. ChildProcess
 * starts this same executable again through startThisProgram, keeps only the process handle, and
 * waits for it or kills it. uniqueName and TempFolder give each test names and folders that no
 * other call or running test program shares. readFile and writeFile move whole files as raw bytes.
 */
#include "Win32Test.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace kervale::testing {

namespace {

// A function-local static, so registrations made from other files' static initializers find the
// map already built, whatever order those files are initialized in.
std::map<std::string, ChildRole>& roles() {
    static std::map<std::string, ChildRole> registered;
    return registered;
}

// The full path of this executable, or "" when the name filled the buffer, since n == sizeof path
// means it may have been cut.
std::string programPath() {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

}  // namespace

void* startThisProgram(const std::string& arguments) {
    // The path is quoted so that a folder with blanks stays one argument; the arguments follow as
    // given.
    std::string commandLine = "\"" + programPath() + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &started))
        return nullptr;
    ::CloseHandle(started.hThread);
    // The thread handle is closed above; the caller owns this process handle and must close it.
    return started.hProcess;
}

std::string uniqueName(const char* what) {
    // Atomic so that threads calling at once still get distinct numbers; the process id keeps
    // names apart across test programs running at the same time.
    static std::atomic<int> counter{0};
    return "kvtest-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter) +
           "-" + what;
}

TempFolder::TempFolder() {
    char temp[MAX_PATH];
    const DWORD n = ::GetTempPathA(sizeof temp, temp);
    path_ = (n > 0 && n < sizeof temp ? std::string(temp, n) : std::string("C:\\")) +
            uniqueName("files");
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Errors are dropped, since a destructor has no one to report them to.
    std::filesystem::remove_all(path_, ignored);
}

ChildRoleRegistration::ChildRoleRegistration(const char* name, ChildRole role) {
    // A later registration under the same name replaces the earlier one.
    roles()[name] = role;
}

ChildProcess::~ChildProcess() {
    if (process_ == nullptr) return;
    // Still running at destruction: killed with exit code 99, then waited for up to kProcessBound
    // before the handle is closed.
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_, 99);
        ::WaitForSingleObject(process_, kProcessBound);
    }
    ::CloseHandle(process_);
}

// Arguments are passed unquoted: the tests give names and numbers without blanks or quotes.
bool ChildProcess::start(const char* role, const std::vector<std::string>& args) {
    std::string arguments = std::string("--child ") + role;
    for (const std::string& arg : args) arguments += " " + arg;
    process_ = startThisProgram(arguments);
    return process_ != nullptr;
}

bool ChildProcess::endsWithin(std::uint32_t timeoutMs) {
    return process_ != nullptr && ::WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
}

int ChildProcess::wait(std::uint32_t timeoutMs) {
    // Also -1 when nothing was started, since endsWithin is false for a null handle.
    if (!endsWithin(timeoutMs)) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
}

int runChild(const char* role, const std::vector<std::string>& args) {
    ChildProcess child;
    // Waits up to kProcessBound; a child still running after that is killed by the ChildProcess
    // destructor.
    return child.start(role, args) ? child.wait() : -1;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    // True only when the flush to the file succeeded.
    return static_cast<bool>(out.flush());
}

}  // namespace kervale::testing

// A test program, or with "--child <role> args..." (or "--contract-child <role> ...", see
// ContractSupport.cpp) a child playing that role.
int main(int argc, char** argv) {
    // Checked before Google Test parses the flags, so a child never runs the tests.
    if (argc >= 2 && std::strcmp(argv[1], "--contract-child") == 0)
        return kervale::contract::runContractChild(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        const auto role = kervale::testing::roles().find(argv[2]);
        // 98: the role named was never registered.
        if (role == kervale::testing::roles().end()) return 98;
        // The role sees only the arguments after its name: for "prog --child sendSized N 70000",
        // args is {N, 70000}.
        return role->second(std::vector<std::string>(argv + 3, argv + argc));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
