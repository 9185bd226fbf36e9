// The POSIX folder lock beyond its contract (contract/FolderLockContract.cpp): it follows the
// folder found at the path, not the one first locked, and a forked child never keeps it.
#include "FolderLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ForkedChild.h"
#include "TempRoot.h"

namespace kervale::platform {
namespace {

// A folder removed and made again under its path while one holder holds it: another process
// takes the new one, and the first holder, looking again, finds the folder there now held.
// Once the other lets go, the first takes it.
TEST(FolderLockTest, AFolderMadeAgainIsTheOneThatCounts) {
    testing::TempRoot root;
    FolderLock first;
    ASSERT_EQ(first.hold("C:/VANTEX/"), FolderHold::held);
    std::filesystem::remove_all(root.file("C/VANTEX"));
    ASSERT_EQ(::mkdir(root.file("C/VANTEX").c_str(), 0700), 0);
    testing::ForkedChild other([](testing::ForkedChild& parent) {
        FolderLock lock;
        if (lock.hold("C:/VANTEX/") != FolderHold::held) return 1;
        parent.signal();
        parent.await();
        return 0;
    });
    ASSERT_TRUE(other.await());
    EXPECT_EQ(first.hold("C:/VANTEX/"), FolderHold::busy);
    other.signal();
    EXPECT_EQ(other.wait(), 0);
    EXPECT_EQ(first.hold("C:/VANTEX/"), FolderHold::held);
}

// A child forked from the holder holds nothing: it finds the folder busy while its parent holds
// it, and once the parent lets go the folder is free although the child lives on.
TEST(FolderLockTest, AForkedChildNeverKeepsItsParentsLock) {
    testing::TempRoot root;
    FolderLock lock;
    ASSERT_EQ(lock.hold("C:/VANTEX/"), FolderHold::held);
    testing::ForkedChild child([&lock](testing::ForkedChild& parent) {
        if (lock.hold("C:/VANTEX/") != FolderHold::busy) return 1;
        parent.signal();
        parent.await();
        lock.release();  // its copy only
        return 0;
    });
    ASSERT_TRUE(child.await());
    lock.release();
    FolderLock next;
    EXPECT_EQ(next.hold("C:/VANTEX/"), FolderHold::held);
    child.signal();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(next.hold("C:/VANTEX/"), FolderHold::held);
}

}  // namespace
}  // namespace kervale::platform
