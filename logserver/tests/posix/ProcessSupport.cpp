/*
 * Runs the test client as a child process over two pipes and reads what the library leaves behind.
 * A Client spawns the program with its stdin and stdout bound to pipes, buffers its output for
 * expect, ends a hold by writing a newline in proceed, and reaps the child in wait or else kills
 * and reaps it at destruction. CountersProbe maps the shared counters and polls them until they
 * balance. The free functions read the log files under KERVALE_ROOT, keep a client holding until a
 * condition holds, and inspect /proc for threads and ended processes.
 */
#include "ProcessSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "LibraryHandles.h"
#include "TempRoot.h"
#include "TestMessage.h"
#include "posix/MailSlotOwner.h"

extern char** environ;

namespace kervale::testing {

namespace {

using Clock = std::chrono::steady_clock;

std::string logFolder() {
    const char* root = std::getenv("KERVALE_ROOT");
    // With KERVALE_ROOT unset the prefix is empty, so the folder becomes "/C/VANTEX/".
    return std::string(root != nullptr ? root : "") + "/C/VANTEX/";
}

std::string logPath() { return logFolder() + "VANTEX.LOG"; }
std::string previousLogPath() { return logFolder() + "VANTEX.ANT"; }

}  // namespace

Client::Client(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 in the file actions gives the
    // child descriptors 0 and 1 without that flag, so those survive the exec.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);

    std::vector<std::string> all{KERVALE_CLIENT_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, so `all` must stay alive and unchanged until
    // posix_spawn returns; the same holds for envp and `environment`.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A variable given in `env` replaces the inherited one of the same name.
    auto named = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (std::none_of(env.begin(), env.end(), [&](const std::string& g) { return named(g) == named(entry); }))
            environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    // posix_spawn does no PATH search, so argv[0] must be a usable path to the program.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
}

Client::~Client() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(input_);
    ::close(output_);
}

std::string Client::expect(const std::string& prefix, milliseconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            // A line that does not start with the prefix is discarded, so a later expect cannot
            // see it.
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
            continue;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return "";
        pollfd readable{output_, POLLIN, 0};
        // A timeout or an interrupted poll loops back, which recomputes the time left and returns
        // "" once it runs out.
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        // Zero means end of file, so the child closed its output or exited.
        if (n <= 0) return "";
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// The "(void)!" only silences the unused-result warning; a failed write is ignored.
void Client::proceed() { (void)!::write(input_, "\n", 1); }

void Client::signal(int number) { ::kill(pid_, number); }

int Client::wait(milliseconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        // reaped_ stays false here, so the destructor still kills and reaps the child.
        if (Clock::now() > deadline) return -1;
        std::this_thread::sleep_for(milliseconds(2));
    }
    reaped_ = true;
    // A child ended by a signal is reaped too, but also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CountersProbe::CountersProbe() {
    if (memory_.open(kCountersName, kCountersSize)) view_ = static_cast<SharedCounters*>(memory_.mapView());
}

CountersProbe::~CountersProbe() {
    if (view_ != nullptr) memory_.unmapView(view_);
}

// Without a mapping the counters read as zero, so waitHandled and waitAccounted can only succeed
// for 0.
SharedCounters CountersProbe::read() const { return view_ != nullptr ? readCounters(view_) : SharedCounters{}; }

bool CountersProbe::waitHandled(std::uint64_t n, milliseconds bound) const {
    return waitUntil([&] {
        const SharedCounters c = read();
        // Each received message must have exactly one outcome: logged, rejected or dropped as
        // unwritable.
        return c.received == n && c.logged + c.rejected + c.droppedLogUnwritable == n;
    }, bound);
}

bool CountersProbe::waitAccounted(std::uint64_t calls, milliseconds bound) const {
    return waitUntil([&] {
        const SharedCounters c = read();
        return c.received + c.droppedNoServer + c.droppedServerFrozen + c.droppedInterrupting == calls;
    }, bound);
}

std::string clientProgram() { return KERVALE_CLIENT_PATH; }
std::string libraryFile() { return KERVALE_LIBRARY_FILE_PATH; }

std::string faultyLibrary() { return KERVALE_FAULTY_LIBRARY_PATH; }

std::vector<std::string> waitForLabels(const std::vector<std::string>& expected, milliseconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        // The previous log comes first, so labels keep log order across a rotation.
        std::vector<std::string> labels = logLabels(readFile(previousLogPath()) + readFile(logPath()));
        const std::set<std::string> seen(labels.begin(), labels.end());
        const bool all = std::all_of(expected.begin(), expected.end(),
                                     [&](const std::string& l) { return seen.count(l) != 0; });
        // The labels are returned on timeout too; the caller must check them.
        if (all || Clock::now() > deadline) return labels;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

int runUntil(std::vector<std::string> args, const std::function<bool()>& done,
             const std::vector<std::string>& env) {
    args.push_back("hold");
    Client client(args, env);
    // When the client never reports "holding", `done` is not awaited and the result is -1.
    if (client.expect("holding") != "holding") return -1;
    waitUntil(done);
    client.proceed();
    return client.wait();
}

int runUntilLogged(const std::vector<std::string>& args, const std::vector<std::string>& labels,
                   const std::vector<std::string>& env) {
    return runUntil(args, [&] {
        // A zero bound makes each poll of `done` a single read of the logs.
        const std::vector<std::string> logged = waitForLabels(labels, milliseconds(0));
        return std::all_of(labels.begin(), labels.end(), [&](const std::string& l) {
            return std::find(logged.begin(), logged.end(), l) != logged.end();
        });
    }, env);
}

pid_t serverHost() {
    const pid_t owner = platform::posix::mailSlotOwner(kSlotName);
    return owner > 0 ? owner : -1;
}

int threadCount(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 8, "Threads:") == 0) return std::atoi(line.c_str() + 8);
    return 0;
}

bool processGone(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    // The state follows ") " after the last ')', since the command name may itself hold ')': in "7
    // (a) b) Z 1" rfind finds the ')' before " Z". An empty read means the process is gone.
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

}  // namespace kervale::testing
