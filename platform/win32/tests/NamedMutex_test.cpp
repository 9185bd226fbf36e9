/*
 * Tests NamedMutex across processes. Each child role opens the mutex named in its first argument,
 * locks it in its own way and reports what the lock gave through its exit code, which the parent
 * compares with codeOf of the expected LockResult. The parent either owns the mutex while a child
 * waits, or lets a child end while owning it, then checks exclusion, the bounded wait and
 * abandonment.
 */
#include "NamedMutex.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "Win32Test.h"

namespace kervale::platform {
namespace {

using testing::ChildProcess;
using testing::runChild;
using testing::uniqueName;

// Exit code of a child that ended while owning the mutex, whether it returned or was terminated.
constexpr int kEnded = 7;

// Offsets each LockResult by 10, giving exit codes apart from 2, the code of a failed open, and
// from kEnded.
int codeOf(LockResult result) { return 10 + static_cast<int>(result); }

// Child: locks, tells what the lock gave through its exit code, and unlocks.
KERVALE_CHILD_ROLE(lockAndUnlock) {
    NamedMutex mutex;
    if (!mutex.open(args.at(0).c_str())) return 2;
    const LockResult result = mutex.lock();
    mutex.unlock();
    return codeOf(result);
}

// Child: waits at most 100 ms for the mutex and tells what the wait gave.
KERVALE_CHILD_ROLE(lockWithinBound) {
    NamedMutex mutex;
    if (!mutex.open(args.at(0).c_str())) return 2;
    const LockResult result = mutex.lock(100);
    if (result == LockResult::owned) mutex.unlock();
    return codeOf(result);
}

// Child: locks and ends while it owns the mutex, by returning ("exit") or killed ("kill").
KERVALE_CHILD_ROLE(lockAndEnd) {
    NamedMutex mutex;
    if (!mutex.open(args.at(0).c_str()) || mutex.lock() != LockResult::owned) return 2;
    // TerminateProcess ends the process at once with kEnded, the mutex still owned; the return
    // path below also ends without unlocking.
    if (args.at(1) == "kill") ::TerminateProcess(::GetCurrentProcess(), kEnded);
    return kEnded;
}

TEST(NamedMutexTest, OwnedByOneProcessAtATime) {
    const std::string name = uniqueName("mutex");
    NamedMutex mutex;
    ASSERT_TRUE(mutex.open(name.c_str()));
    ASSERT_EQ(mutex.lock(), LockResult::owned);

    ChildProcess child;
    ASSERT_TRUE(child.start("lockAndUnlock", {name}));
    // 300 ms without an end shows the child is blocked in lock while the parent owns the mutex.
    EXPECT_FALSE(child.endsWithin(300)) << "the child got the mutex while the parent owned it";
    mutex.unlock();
    EXPECT_EQ(child.wait(), codeOf(LockResult::owned));
    EXPECT_EQ(mutex.lock(), LockResult::owned);
    mutex.unlock();
}

TEST(NamedMutexTest, AWaitWithATimeOutEndsAtItsBoundWhileAnotherOwnsIt) {
    const std::string name = uniqueName("mutex");
    NamedMutex mutex;
    ASSERT_TRUE(mutex.open(name.c_str()));
    ASSERT_EQ(mutex.lock(), LockResult::owned);
    ChildProcess child;
    ASSERT_TRUE(child.start("lockWithinBound", {name}));
    // The child's lock(100) must come back timedOut, well within 5 seconds.
    EXPECT_TRUE(child.endsWithin(5000)) << "the wait did not end at its bound";
    EXPECT_EQ(child.wait(), codeOf(LockResult::timedOut));
    mutex.unlock();
    // Once the parent unlocks, a fresh child gets the mutex within its 100 ms.
    EXPECT_EQ(runChild("lockWithinBound", {name}), codeOf(LockResult::owned));
}

TEST(NamedMutexTest, AnOwnerThatEndsLeavesItAbandonedOnce) {
    for (const char* how : {"exit", "kill"}) {
        SCOPED_TRACE(how);
        const std::string name = uniqueName("mutex");
        NamedMutex mutex;
        ASSERT_TRUE(mutex.open(name.c_str()));
        ASSERT_EQ(runChild("lockAndEnd", {name, how}), kEnded);

        // The first lock after the owner ended reports abandoned and still grants ownership, so
        // unlock is needed; after that a child sees a plain owned.
        EXPECT_EQ(mutex.lock(), LockResult::abandoned);
        mutex.unlock();
        EXPECT_EQ(runChild("lockAndUnlock", {name}), codeOf(LockResult::owned));
    }
}

TEST(NamedMutexTest, AMutexNeverOpenedFails) {
    NamedMutex mutex;
    // Without open there is no handle, so lock fails at once.
    EXPECT_EQ(mutex.lock(), LockResult::failed);
}

}  // namespace
}  // namespace kervale::platform
