#include "Console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kervale::tools {

namespace {

volatile sig_atomic_t stopAsked = 0;

void askStop(int) { stopAsked = 1; }

}  // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = askStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() { return stopAsked != 0; }

Wake waitFor(int ms, bool watchOutput) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (stopAsked != 0) return Wake::stop;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return Wake::timedOut;
        // With no events asked, poll reports only an error or a hang-up of the output: a pipe or
        // socket whose reader has gone. A file or a terminal never wakes it.
        pollfd output{STDOUT_FILENO, 0, 0};
        const int n = ::poll(watchOutput ? &output : nullptr, watchOutput ? 1 : 0, static_cast<int>(left));
        if (n > 0 && (output.revents & (POLLERR | POLLHUP)) != 0) return Wake::outputClosed;
        if (n > 0 && (output.revents & POLLNVAL) != 0) return Wake::outputClosed;  // no output at all
        if (n < 0 && errno != EINTR) return Wake::timedOut;
    }
}

}  // namespace kervale::tools
