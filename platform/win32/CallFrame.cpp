/*
 * Keeps, per thread, how deeply CallFrames nest and the deadline of the innermost frame, so that
 * callTimeLeft can shrink a wait inside a frame to what remains. Each frame saves the outer
 * deadline and puts it back when it ends, so frames must end in the reverse order of their start.
 */
#include "CallFrame.h"

#include <chrono>

namespace kervale::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadCall {
    std::uint32_t depth = 0;
    Clock::time_point deadline{};
};

thread_local ThreadCall threadCall;

}  // namespace

// nested_ records whether an outer frame was already open on this thread.
CallFrame::CallFrame(std::uint32_t boundMs)
    : nested_(threadCall.depth != 0),
      outerDeadline_(static_cast<std::uint64_t>(threadCall.deadline.time_since_epoch().count())) {
    ++threadCall.depth;
    // The inner deadline replaces the outer one even when it lies later.
    threadCall.deadline = Clock::now() + std::chrono::milliseconds(boundMs);
}

CallFrame::~CallFrame() {
    --threadCall.depth;
    threadCall.deadline = Clock::time_point(Clock::duration(static_cast<Clock::rep>(outerDeadline_)));
}

// Outside any frame the bound is returned whole; inside, bound 5000 with 1200 ms left gives 1200,
// and a passed deadline gives 0.
std::uint32_t callTimeLeft(std::uint32_t boundMs) {
    if (threadCall.depth == 0) return boundMs;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(threadCall.deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<std::uint64_t>(left) < boundMs ? static_cast<std::uint32_t>(left) : boundMs;
}

// Windows threads are not cancelled from outside the way POSIX threads are.
CancelState holdCancellation() { return CancelState{0, 0}; }
void restoreCancellation(CancelState) {}

}  // namespace kervale::platform
