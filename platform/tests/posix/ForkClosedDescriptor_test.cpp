// A lock held for a moment (the gate, the ring's initialisation) is never kept by a child forked
// meanwhile.
#include "posix/ForkClosedDescriptor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ForkedChild.h"
#include "TempRoot.h"

namespace kervale::platform {
namespace {

TEST(ForkClosedDescriptorTest, AChildForkedWhileALockIsHeldKeepsNoCopyOfIt) {
    const testing::TempRoot root;
    const std::string path = root.file("lock");
    auto open = [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); };
    auto held = std::make_unique<posix::ForkClosedDescriptor>(open);
    ASSERT_TRUE(*held);
    ASSERT_EQ(::flock(held->get(), LOCK_EX | LOCK_NB), 0);
    const int fd = held->get();
    testing::ForkedChild child([fd](testing::ForkedChild& self) {
        if (::fcntl(fd, F_GETFD) != -1) return 1;  // closed before anything else ran
        self.signal();
        self.await();  // lives on while its parent lets go
        return 0;
    });
    ASSERT_TRUE(child.await());
    held.reset();
    const int other = open();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the living child holds nothing";
    ::close(other);
    child.signal();
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace kervale::platform
