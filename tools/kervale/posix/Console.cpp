#include "Console.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kervale::tools {

namespace {

// SIGINT and SIGTERM are blocked and read from a signal descriptor, so a stop is never missed:
// one that comes just before a wait stays pending and ends it at once, and no handler runs in
// the middle of the command. Where the descriptor cannot be had, a handler sets the flag.
int stopSignals = -1;
volatile sig_atomic_t stopAsked = 0;

void askStop(int) { stopAsked = 1; }

void stopSet(sigset_t& set) {
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
}

// Takes what the signal descriptor holds; true once a stop has been asked.
bool takeStop() {
    if (stopSignals >= 0) {
        signalfd_siginfo info{};
        while (::read(stopSignals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) stopAsked = 1;
    }
    return stopAsked != 0;
}

}  // namespace

void catchStopSignals() {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    stopSet(set);
    // Blocked before the command starts any thread: every thread it starts inherits the block.
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0) {
        stopSignals = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        if (stopSignals >= 0) return;
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
    struct sigaction action {};
    action.sa_handler = askStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() { return takeStop(); }

Wake waitFor(int ms, bool watchOutput) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (takeStop()) return Wake::stop;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return Wake::timedOut;
        // With no events asked, poll reports only an error or a hang-up of the output: a pipe or
        // socket whose reader has gone. A file or a terminal never wakes it.
        pollfd watched[2] = {{stopSignals, POLLIN, 0}, {watchOutput ? STDOUT_FILENO : -1, 0, 0}};
        const int n = ::poll(watched, 2, static_cast<int>(left));
        if (n < 0 && errno != EINTR) return Wake::timedOut;
        if (n <= 0) continue;
        if ((watched[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Wake::outputClosed;  // NVAL: no output
    }
}

}  // namespace kervale::tools
