// A call's frame on its thread: nesting seen from a signal handler, one deadline for every wait,
// and cancellation held off for the call.
#include "CallFrame.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>

namespace kervale::platform {
namespace {

std::atomic<int> seenNested{-1};

void onSignal(int) {
    const CallFrame inner(100);
    seenNested.store(inner.nested() ? 1 : 0);
}

TEST(CallFrameTest, AHandlerThatInterruptsACallOfItsThreadIsNestedAndWaitsComeFromTheDeadline) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    EXPECT_EQ(callTimeLeft(5000), 5000u) << "outside a call, a wait keeps its own bound";
    ::raise(SIGUSR1);
    EXPECT_EQ(seenNested.load(), 0);
    {
        const CallFrame outer(1000);
        EXPECT_FALSE(outer.nested());
        EXPECT_LE(callTimeLeft(5000), 1000u);
        EXPECT_EQ(callTimeLeft(10), 10u);
        ::raise(SIGUSR1);
        EXPECT_EQ(seenNested.load(), 1);
        EXPECT_LE(callTimeLeft(5000), 1000u) << "the outer call's deadline again";
        EXPECT_GT(callTimeLeft(5000), 0u);
    }
    {
        const CallFrame spent(0);
        EXPECT_EQ(callTimeLeft(5000), 0u);
    }
    EXPECT_EQ(callTimeLeft(5000), 5000u);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

std::atomic<bool> ready{false};
std::atomic<bool> heldThrough{false};

// A cancellation unwinds this frame: plain, like the library's entry point.
KERVALE_PLAIN_FRAME void* callThatIsCancelled(void*) {
    const CancelState saved = holdCancellation();
    ready.store(true);
    const timespec pause{0, 50 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);  // a cancellation point: the request waits
    heldThrough.store(true);
    restoreCancellation(saved);
    ::pthread_testcancel();  // the request acts here, after the call
    return nullptr;
}

TEST(CallFrameTest, ACancellationRequestedDuringACallActsAfterIt) {
    pthread_t thread;
    ASSERT_EQ(::pthread_create(&thread, nullptr, &callThatIsCancelled, nullptr), 0);
    while (!ready.load()) sched_yield();
    ::pthread_cancel(thread);
    void* result = nullptr;
    ASSERT_EQ(::pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_TRUE(heldThrough.load());
}

}  // namespace
}  // namespace kervale::platform
