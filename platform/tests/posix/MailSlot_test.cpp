// The POSIX mail slot beyond its contract (contract/MailSlotContract.cpp): names are per machine
// root, and only the user's own processes reach the slot.
#include "MailSlot.h"

#include <gtest/gtest.h>


#include "ForkedChild.h"
#include "TempRoot.h"

namespace kervale::platform {
namespace {

constexpr char kName[] = "\\\\.\\mailslot\\Vantex";

TEST(MailSlotTest, SeparateRootsNeverMeet) {
    testing::TempRoot first;
    MailSlotServer server;
    ASSERT_TRUE(server.create(kName));
    {
        testing::TempRoot second;
        EXPECT_FALSE(sendToMailSlot(kName, "x", 1));
        MailSlotServer other;
        EXPECT_TRUE(other.create(kName));
    }
}

TEST(MailSlotTest, AnotherUserCanNeitherSendNorBlock) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    testing::TempRoot root;
    MailSlotServer server;
    ASSERT_TRUE(server.create(kName));
    testing::ForkedChild stranger([](testing::ForkedChild&) {
        if (::setresuid(65534, 65534, 65534) != 0) return 1;
        return sendToMailSlot(kName, "stranger", 8) ? 2 : 0;  // refused at the sender
    });
    // The stranger cannot use a root it does not own (its send fails, 2) or its datagram is
    // dropped (0): either way only the user's own message arrives.
    const int strangerResult = stranger.wait();
    ASSERT_TRUE(strangerResult == 0 || strangerResult == 2) << strangerResult;
    ASSERT_TRUE(sendToMailSlot(kName, "own", 3));
    server.waitForMessage(1000);
    std::uint32_t count = 0, size = 0;
    ASSERT_TRUE(server.info(count, size));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(size, 3u);
}

}  // namespace
}  // namespace kervale::platform
