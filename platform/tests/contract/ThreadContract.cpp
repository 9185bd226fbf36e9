// The thread contract (Thread.h), run against each backend.
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ContractSupport.h"
#include "Event.h"
#include "FaultInjection.h"

namespace kervale::platform {
namespace {

struct Work {
    Event go;    // the thread waits for it
    Event done;  // the thread sets it near its end
    std::atomic<int> runs{0};
    std::atomic<bool> left{false};  // the thread's last touch of this object
};

void work(void* argument) {
    auto& w = *static_cast<Work*>(argument);
    w.go.wait(kInfinite);
    ++w.runs;
    w.done.set();
    w.left = true;
}

class ThreadContract : public contract::ContractTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(w.go.createUnnamed());
        ASSERT_TRUE(w.done.createUnnamed());
    }
    Work w;
};

TEST_F(ThreadContract, RunsTheProcedureAtOnceAndReportsItsEnd) {
    Thread thread;
    ASSERT_TRUE(thread.start(&work, &w));
    EXPECT_FALSE(thread.waitFinished(0));
    EXPECT_FALSE(thread.waitFinished(10));
    w.go.set();
    EXPECT_TRUE(thread.waitFinished(kInfinite));
    EXPECT_EQ(w.runs, 1);
}

TEST_F(ThreadContract, KeepsRunningWhenItsObjectIsClosed) {
    {
        Thread thread;
        ASSERT_TRUE(thread.start(&work, &w));
    }
    w.go.set();
    EXPECT_EQ(w.done.wait(kInfinite), WaitResult::signalled);
    EXPECT_EQ(w.runs, 1);
    // Nobody can wait for the thread any more: the work stays until it has let go of it.
    for (int i = 0; i < 60000 && !w.left; ++i) sleepMs(1);
    EXPECT_TRUE(w.left);
}

TEST_F(ThreadContract, AnInjectedFaultStartsNothing) {
    Thread thread;
    injectFault(Fault::threadStart);
    EXPECT_FALSE(thread.start(&work, &w));
    clearFaults();
    w.go.set();
    EXPECT_TRUE(thread.waitFinished(0));
    EXPECT_EQ(w.runs, 0);
    ASSERT_TRUE(thread.start(&work, &w)) << "the next start works";
    EXPECT_TRUE(thread.waitFinished(kInfinite));
    EXPECT_EQ(w.runs, 1);
}

TEST_F(ThreadContract, PinningTheLibraryIsHarmlessAndIdempotent) {
    pinLibrary();  // in a program that is not a library too
    pinLibrary();
    Thread thread;
    ASSERT_TRUE(thread.start(&work, &w));
    w.go.set();
    EXPECT_TRUE(thread.waitFinished(kInfinite));
}

}  // namespace
}  // namespace kervale::platform
