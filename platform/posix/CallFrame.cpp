#include "CallFrame.h"

#include <pthread.h>

#include <ctime>

namespace kervale::platform {

namespace {

struct ThreadCall {
    std::uint32_t depth;
    std::uint64_t deadlineNs;  // monotonic clock; meaningful while depth > 0
};

// Initial-exec: reached without a call into the dynamic loader, which may allocate on a thread's
// first use of a library's variable (not safe in a signal handler).
[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadCall threadCall{0, 0};

std::uint64_t readNs(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t nowNs() { return readNs(CLOCK_MONOTONIC); }

// A call's start comes from the coarse clock, which costs next to nothing and reads at most one
// tick behind the fine one: the call's waits end up to a tick early, never late, and a call that
// waits for nothing reads the fine clock only where it must (the slot's heartbeat).
std::uint64_t startNs() { return readNs(CLOCK_MONOTONIC_COARSE); }

}  // namespace

CallFrame::CallFrame(std::uint32_t boundMs)
    : nested_(threadCall.depth != 0), outerDeadline_(threadCall.deadlineNs) {
    ++threadCall.depth;
    threadCall.deadlineNs = startNs() + std::uint64_t{boundMs} * 1000000u;
}

CallFrame::~CallFrame() {
    --threadCall.depth;
    threadCall.deadlineNs = outerDeadline_;
}

std::uint32_t callTimeLeft(std::uint32_t boundMs) {
    if (threadCall.depth == 0) return boundMs;
    const std::uint64_t now = nowNs();
    if (now >= threadCall.deadlineNs) return 0;
    const std::uint64_t left = (threadCall.deadlineNs - now) / 1000000u;
    return left < boundMs ? static_cast<std::uint32_t>(left) : boundMs;
}

KERVALE_PLAIN_FRAME CancelState holdCancellation() {
    CancelState saved{PTHREAD_CANCEL_ENABLE, PTHREAD_CANCEL_DEFERRED};
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &saved.state);
    ::pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &saved.type);
    return saved;
}

KERVALE_PLAIN_FRAME void restoreCancellation(CancelState saved) {
    // The type first, while cancellation is still off: neither step acts on a pending request
    // but the last one, and then only for asynchronous cancellation.
    ::pthread_setcanceltype(saved.type, nullptr);
    ::pthread_setcancelstate(saved.state, nullptr);
}

}  // namespace kervale::platform
