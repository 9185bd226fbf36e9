// The machine-wide mutex's contract (NamedMutex.h), run against each backend: one owning thread
// across processes, a bounded wait that ends at its bound, and `abandoned` once after an owner
// that ended while owning it.
#include "NamedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "ContractSupport.h"
#include "SharedMemory.h"
#include "Thread.h"

namespace kervale::platform {
namespace {

using contract::ChildProcess;
using contract::runChild;

int codeOf(LockResult result) { return 10 + static_cast<int>(result); }

// Locks, tells what the lock gave through its exit code, and unlocks.
KERVALE_CONTRACT_ROLE(lockAndUnlock) {
    NamedMutex mutex;
    if (!mutex.open(args.at(0).c_str())) return 2;
    const LockResult result = mutex.lock();
    mutex.unlock();
    return codeOf(result);
}

// Waits at most 100 ms for the mutex and tells what the wait gave.
KERVALE_CONTRACT_ROLE(lockWithinBound) {
    NamedMutex mutex;
    if (!mutex.open(args.at(0).c_str())) return 2;
    const LockResult result = mutex.lock(100);
    if (result == LockResult::owned) mutex.unlock();
    return codeOf(result);
}

// Locks and ends while it owns the mutex: by an exit ("exit") or killed ("kill").
KERVALE_CONTRACT_ROLE(lockAndEnd) {
    NamedMutex mutex;
    if (!mutex.open(args.at(0).c_str()) || mutex.lock() != LockResult::owned) return 2;
    if (args.at(1) == "kill") contract::dieAbruptly();
    contract::exitNow(7);
}

// Owns the mutex for a while, marking in the probe block when it has it (1) and when it is
// about to let it go (2).
KERVALE_CONTRACT_ROLE(holdAWhile) {
    NamedMutex mutex;
    SharedMemory probe;
    if (!mutex.open(args.at(0).c_str()) || !probe.open(args.at(1).c_str(), 8)) return 1;
    auto* stage = static_cast<std::atomic<int>*>(probe.mapView());
    if (stage == nullptr || mutex.lock() != LockResult::owned) return 2;
    stage->store(1);
    parent.signal();
    sleepMs(50);
    stage->store(2);
    mutex.unlock();
    probe.unmapView(stage);
    return 0;
}

class NamedMutexContract : public contract::ContractTest {
  protected:
    const std::string name = place.objectName("MutexLog");
};

TEST_F(NamedMutexContract, OneOwnerAmongThreads) {
    NamedMutex m;
    ASSERT_TRUE(m.open(name.c_str()));
    long counter = 0;  // guarded only by the named mutex (ThreadSanitizer checks it)
    std::vector<std::unique_ptr<contract::TestThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(std::make_unique<contract::TestThread>([&] {
            for (int i = 0; i < 500; ++i) {
                ASSERT_EQ(m.lock(), LockResult::owned);
                ++counter;
                m.unlock();
            }
        }));
    }
    for (auto& t : threads) t->join();
    EXPECT_EQ(counter, 2000);
}

TEST_F(NamedMutexContract, AnotherProcessWaitsForTheOwner) {
    NamedMutex mutex;
    ASSERT_TRUE(mutex.open(name.c_str()));
    ASSERT_EQ(mutex.lock(), LockResult::owned);
    ChildProcess child;
    ASSERT_TRUE(child.start("lockAndUnlock", {name}));
    EXPECT_FALSE(child.endsWithin(300)) << "the child got the mutex while the parent owned it";
    mutex.unlock();
    EXPECT_EQ(child.wait(), codeOf(LockResult::owned));
    EXPECT_EQ(mutex.lock(), LockResult::owned);
    mutex.unlock();
}

TEST_F(NamedMutexContract, TheOwnerIsWaitedForByAnotherProcess) {
    const std::string probeName = place.objectName("Probe");
    SharedMemory probe;
    ASSERT_TRUE(probe.open(probeName.c_str(), 8));
    auto* stage = static_cast<std::atomic<int>*>(probe.mapView());
    ASSERT_NE(stage, nullptr);

    ChildProcess child;
    ASSERT_TRUE(child.start("holdAWhile", {name, probeName}));
    ASSERT_TRUE(child.await());
    NamedMutex mutex;
    ASSERT_TRUE(mutex.open(name.c_str()));
    ASSERT_EQ(mutex.lock(), LockResult::owned);
    EXPECT_EQ(stage->load(), 2) << "the lock was granted while the child owned it";
    mutex.unlock();
    EXPECT_EQ(child.wait(), 0);
    probe.unmapView(stage);
}

TEST_F(NamedMutexContract, AWaitWithATimeOutEndsAtItsBoundWhileAnotherOwnsIt) {
    NamedMutex mutex;
    ASSERT_TRUE(mutex.open(name.c_str()));
    ASSERT_EQ(mutex.lock(), LockResult::owned);
    ChildProcess child;
    ASSERT_TRUE(child.start("lockWithinBound", {name}));
    EXPECT_TRUE(child.endsWithin(contract::kProcessBound / 2)) << "the wait did not end at its bound";
    EXPECT_EQ(child.wait(), codeOf(LockResult::timedOut));
    mutex.unlock();
    EXPECT_EQ(runChild("lockWithinBound", {name}), codeOf(LockResult::owned));
}

TEST_F(NamedMutexContract, AnOwningProcessThatEndsLeavesItAbandonedOnce) {
    struct Case {
        const char* how;
        int exitCode;
    };
    for (const Case& c : {Case{"exit", 7}, Case{"kill", contract::kKilled}}) {
        SCOPED_TRACE(c.how);
        const std::string mutexName = name + c.how;
        NamedMutex mutex;
        ASSERT_TRUE(mutex.open(mutexName.c_str()));  // keeps the mutex alive across the end
        ASSERT_EQ(runChild("lockAndEnd", {mutexName, c.how}), c.exitCode);

        EXPECT_EQ(mutex.lock(), LockResult::abandoned);
        mutex.unlock();
        EXPECT_EQ(mutex.lock(), LockResult::owned);
        mutex.unlock();
        EXPECT_EQ(runChild("lockAndUnlock", {mutexName}), codeOf(LockResult::owned));
    }
}

TEST_F(NamedMutexContract, AnOwningThreadThatEndsLeavesItAbandonedOnce) {
    NamedMutex m;
    ASSERT_TRUE(m.open(name.c_str()));
    contract::TestThread([&] { ASSERT_EQ(m.lock(), LockResult::owned); }).join();
    EXPECT_EQ(m.lock(), LockResult::abandoned);
    m.unlock();
    EXPECT_EQ(m.lock(), LockResult::owned);
    m.unlock();
}

TEST_F(NamedMutexContract, AMutexNeverOpenedFails) {
    NamedMutex mutex;
    EXPECT_EQ(mutex.lock(), LockResult::failed);
    EXPECT_EQ(mutex.lock(0), LockResult::failed);
}

}  // namespace
}  // namespace kervale::platform
