#include "HostileCommands.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "CallFrame.h"
#include "LibraryHandles.h"
#include "MailSlot.h"
#include "Patience.h"
#include "TestMessage.h"

namespace kervale::testing {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "kervale_client: " << why << std::endl;
    std::exit(2);
}

// ---- signal-storm ---------------------------------------------------------------------------

// Made before the handler is installed: a handler must not allocate.
LogMessage handlerMessage{};
std::atomic<GravaLogEntry> handlerEntry{nullptr};
std::atomic<unsigned> handlerCalls{0};

void onAlarm(int) {
    const int saved = errno;
    const unsigned n = handlerCalls.fetch_add(1) + 1;
    LogMessage m = handlerMessage;
    m.value1 = n & 0xFFFFu;
    m.value2 = (n >> 16) & 0xFFFFu;
    handlerEntry.load()(&m);
    errno = saved;
}

void signalStorm(GravaLogEntry gravaLog, int calls, long intervalUs) {
    handlerMessage = labelledMessage("HANDLER");
    handlerEntry.store(gravaLog);
    struct sigaction action {};
    action.sa_handler = &onAlarm;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGALRM, &action, nullptr) != 0) fail("sigaction");
    // A handler's call is safe once a server runs and this process has reached it (README): the
    // first call maps the ring and may start the server, whose start may outlast that call on a
    // loaded machine, and the call after the start connects. Both come before the first alarm, as
    // in an application that logs as it starts.
    const LogMessage m = labelledMessage("MAIN");
    gravaLog(&m);
    if (!waitUntil([] { return platform::lookAtMailSlot(kSlotName).served; })) fail("no server");
    gravaLog(&m);
    const itimerval every{{0, intervalUs}, {0, intervalUs}};
    if (::setitimer(ITIMER_REAL, &every, nullptr) != 0) fail("setitimer");
    for (int k = 2; k < calls; ++k) gravaLog(&m);
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    // A signal still pending is taken out rather than delivered after the count is read.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    ::signal(SIGALRM, SIG_IGN);
    ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    say("storm-done " + std::to_string(static_cast<unsigned>(calls) + handlerCalls.load()));
}

// ---- cancel-storm ---------------------------------------------------------------------------

struct LoopArguments {
    GravaLogEntry gravaLog;
    LogMessage message;
    bool asynchronous;
};

// Asynchronous cancellation may act on any instruction of this loop: like the library's entry
// point (see CallFrame.h), its frame keeps nothing that needs a cleanup, and the sanitizers leave
// it alone.
KERVALE_PLAIN_FRAME void* loopUntilCancelled(void* raw) {
    const LoopArguments& arguments = *static_cast<const LoopArguments*>(raw);
    if (arguments.asynchronous) ::pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    for (;;) {
        arguments.gravaLog(&arguments.message);
        ::pthread_testcancel();
    }
}

void cancelStorm(GravaLogEntry gravaLog, int rounds, const std::string& type) {
    if (type != "deferred" && type != "asynchronous") fail("unknown cancellation type " + type);
    const LoopArguments arguments{gravaLog, labelledMessage("CANCEL"), type == "asynchronous"};
    unsigned random = static_cast<unsigned>(::getpid());
    for (int k = 0; k < rounds; ++k) {
        pthread_t thread;
        if (::pthread_create(&thread, nullptr, &loopUntilCancelled,
                             const_cast<LoopArguments*>(&arguments)) != 0)
            fail("pthread_create");
        random = random * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds((random >> 8) % 2000));
        ::pthread_cancel(thread);
        // The loop never returns: a thread that ends was cancelled. (Its result is not checked:
        // glibc 2.36 leaves it null for an asynchronous request that acts as cancellation is
        // enabled again, with or without this library.)
        if (::pthread_join(thread, nullptr) != 0) fail("pthread_join");
    }
    say("cancel-done");
}

// ---- fork-storm -----------------------------------------------------------------------------

[[noreturn]] void childSends(GravaLogEntry gravaLog, int child, int messages) {
    int status = 0;
    for (int i = 1; i <= messages; ++i) {
        LogMessage m = labelledMessage("C" + std::to_string(child) + "-" + std::to_string(i));
        m.level = KERVALE_LEVEL_FAULT1;
        const Clock::time_point start = Clock::now();
        gravaLog(&m);
        if (Clock::now() - start > std::chrono::seconds(1)) status = 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::exit(status);  // a normal exit: a child that hosts by then ends its server
}

void forkStorm(GravaLogEntry gravaLog, int threads, int children, int gapMs, int messages,
               bool& forkedChild) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < threads; ++t)
        busy.emplace_back([&] {
            const LogMessage m = labelledMessage("BUSY");
            // Paced so that the server keeps up and the children find room in the ring.
            while (!stop.load()) {
                gravaLog(&m);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    std::vector<pid_t> pids;
    for (int k = 1; k <= children; ++k) {
        const pid_t pid = ::fork();
        if (pid < 0) fail("fork");
        if (pid == 0) {
            forkedChild = true;
            childSends(gravaLog, k, messages);
        }
        pids.push_back(pid);
        say("forked " + std::to_string(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    say("storm-forked");
    int ok = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (!pids.empty() && Clock::now() < deadline) {
        for (auto it = pids.begin(); it != pids.end();) {
            int status = 0;
            if (::waitpid(*it, &status, WNOHANG) == *it) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++ok;
                it = pids.erase(it);
            } else {
                ++it;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop.store(true);
    for (std::thread& thread : busy) thread.join();
    say("storm-done " + std::to_string(ok));
}

// ---- limits ---------------------------------------------------------------------------------

void limitAddressSpace(unsigned long long room) {
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long long sizeKb = 0;
    while (std::getline(status, line))
        if (line.compare(0, 7, "VmSize:") == 0) sizeKb = std::strtoull(line.c_str() + 7, nullptr, 10);
    if (sizeKb == 0) fail("no VmSize");
    const rlim_t bytes = static_cast<rlim_t>(sizeKb * 1024 + room);
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) fail("setrlimit RLIMIT_AS");
    say("address-space-limited");
}

}  // namespace

bool runHostileCommand(const std::string& command, const std::function<std::string()>& next,
                       GravaLogEntry gravaLog, bool& forkedChild) {
    if (command == "signal-storm") {
        const int calls = std::stoi(next());
        signalStorm(gravaLog, calls, std::stol(next()));
    } else if (command == "cancel-storm") {
        const int rounds = std::stoi(next());
        cancelStorm(gravaLog, rounds, next());
    } else if (command == "fork-storm") {
        const int threads = std::stoi(next());
        const int children = std::stoi(next());
        const int gapMs = std::stoi(next());
        forkStorm(gravaLog, threads, children, gapMs, std::stoi(next()), forkedChild);
    } else if (command == "limit-address-space") {
        limitAddressSpace(std::stoull(next()));
    } else {
        return false;
    }
    return true;
}

}  // namespace kervale::testing
