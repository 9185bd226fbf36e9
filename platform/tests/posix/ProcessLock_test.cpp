// A lock among one process's threads that a forked child finds free.
#include "ProcessLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ForkedChild.h"

namespace kervale::platform {
namespace {

TEST(ProcessLockTest, AChildForkedWhileAnotherThreadHoldsItTakesItOver) {
    ProcessLock lock;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        lock.lock();
        held.store(true);
        while (!release.load()) std::this_thread::yield();
        lock.unlock();
    });
    while (!held.load()) std::this_thread::yield();
    EXPECT_FALSE(lock.try_lock()) << "another thread of this process holds it";
    testing::ForkedChild child([&lock](testing::ForkedChild&) {
        // The holder does not exist here.
        if (!lock.try_lock()) return 1;
        if (lock.try_lock()) return 2;  // not recursive
        lock.unlock();
        lock.lock();
        lock.unlock();
        return 0;
    });
    EXPECT_EQ(child.wait(), 0);
    release.store(true);
    holder.join();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

}  // namespace
}  // namespace kervale::platform
