// POSIX threads beyond their contract (contract/ThreadContract.cpp): a wait that has seen a
// thread finish returns once the thread is gone, so a fork right after it copies no thread.
#include "Thread.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>

namespace kervale::platform {
namespace {

int threadsOfThisProcess() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
    return count;
}

// The threads a process has once it has started and ended one of the library's: a sanitizer's
// runtime starts a thread of its own at the first thread created.
int threadsAtRest() {
    Thread first;
    if (!first.start([](void*) {}, nullptr) || !first.waitFinished(0xFFFFFFFFu)) return -1;
    return threadsOfThisProcess();
}

TEST(ThreadTest, AThreadSeenFinishedIsGoneFromTheProcess) {
    const int before = threadsAtRest();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 200; ++round) {
        Thread thread;
        ASSERT_TRUE(thread.start([](void*) {}, nullptr));
        ASSERT_TRUE(thread.waitFinished(0xFFFFFFFFu));
        ASSERT_EQ(threadsOfThisProcess(), before) << "round " << round;
    }
}

TEST(ThreadTest, AThreadClosedBeforeItEndsStillEndsAndIsReleased) {
    static std::atomic<bool> release{false};
    const int before = threadsAtRest();
    ASSERT_GT(before, 0);
    {
        Thread thread;
        ASSERT_TRUE(thread.start([](void*) {
            while (!release.load()) sleepMs(1);
        }, nullptr));
    }
    release.store(true);
    // Detached on close: it leaves the process on its own (polled with a generous bound).
    for (int i = 0; i < 20000 && threadsOfThisProcess() != before; ++i) sleepMs(1);
    EXPECT_EQ(threadsOfThisProcess(), before);
}

}  // namespace
}  // namespace kervale::platform
