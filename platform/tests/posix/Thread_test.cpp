// POSIX threads beyond their contract (contract/ThreadContract.cpp): a wait that has seen a
// thread finish returns once the thread is gone, so that a process forked right after it copies
// no thread of the library's (ThreadSanitizer ends a child of a process that had another thread
// when it forked, at that child's first thread).
#include "Thread.h"

#include <gtest/gtest.h>

#include "ForkedChild.h"

namespace kervale::platform {
namespace {

TEST(ThreadTest, AChildForkedRightAfterAThreadWasSeenFinishedCanStartThreads) {
    for (int round = 0; round < 50; ++round) {
        Thread thread;
        ASSERT_TRUE(thread.start([](void*) {}, nullptr));
        ASSERT_TRUE(thread.waitFinished(0xFFFFFFFFu));
        testing::ForkedChild child([](testing::ForkedChild&) {
            Thread own;
            return own.start([](void*) {}, nullptr) && own.waitFinished(0xFFFFFFFFu) ? 0 : 1;
        });
        ASSERT_EQ(child.wait(), 0) << "round " << round;
    }
}

}  // namespace
}  // namespace kervale::platform
