// The POSIX machine-wide mutex beyond its contract (contract/NamedMutexContract.cpp): names are
// per machine root, and a forked child is an owner of its own.
#include "NamedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ForkedChild.h"
#include "TempRoot.h"

namespace kervale::platform {
namespace {

constexpr char kName[] = "MutexLog";

TEST(NamedMutexTest, SeparateRootsNeverMeet) {
    testing::TempRoot first;
    NamedMutex one;
    ASSERT_TRUE(one.open(kName));
    ASSERT_EQ(one.lock(), LockResult::owned);
    {
        testing::TempRoot second;
        testing::ForkedChild child([](testing::ForkedChild&) {
            NamedMutex other;
            if (!other.open(kName) || other.lock() != LockResult::owned) return 1;
            other.unlock();
            return 0;
        });
        EXPECT_EQ(child.wait(), 0);
    }
    one.unlock();
}

// Children forked after the parent opened the mutex (and while a parent's thread held it) own it
// one at a time, each on its own; a wait with a time-out ends at its bound.
TEST(NamedMutexTest, ForkedChildrenExcludeEachOtherAndWaitsEndAtTheirBound) {
    testing::TempRoot root;
    NamedMutex m;
    ASSERT_TRUE(m.open(kName));
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {  // a thread of the parent owns the mutex across the forks
        ASSERT_EQ(m.lock(), LockResult::owned);
        locked.store(true);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m.unlock();
    });
    while (!locked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    testing::ForkedChild first([&m](testing::ForkedChild& self) {
        if (m.lock(50) != LockResult::timedOut) return 1;  // the parent's thread owns it
        self.signal();
        self.await();
        if (m.lock(5000) != LockResult::owned) return 2;
        self.signal();
        self.await();
        m.unlock();
        return 0;
    });
    ASSERT_TRUE(first.await());
    release.store(true);
    holder.join();
    first.signal();
    ASSERT_TRUE(first.await());  // the first child owns it now
    testing::ForkedChild second([&m](testing::ForkedChild&) {
        const auto start = std::chrono::steady_clock::now();
        if (m.lock(100) != LockResult::timedOut) return 1;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) return 2;
        return 0;
    });
    EXPECT_EQ(second.wait(), 0) << "two children forked from one parent owned it at once";
    first.signal();
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(m.lock(1000), LockResult::owned);
    m.unlock();
}

}  // namespace
}  // namespace kervale::platform
