// The mail slot: one owner per name and root, whole messages in order, exact count and size,
// and no message silently lost when the server goes.
#include "MailSlot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FaultInjection.h"
#include "ForkedChild.h"
#include "TempRoot.h"

namespace kervale::platform {
namespace {

// Every test uses the same name; each test's TempRoot keeps its slot apart from other tests'
// slots.
constexpr char kName[] = "\\\\.\\mailslot\\Vantex";

TEST(MailSlotTest, OneOwnerWholeMessagesInOrderWithExactInfo) {
    testing::TempRoot root;
    MailSlotServer server;
    ASSERT_TRUE(server.create(kName));
    // A second server on the same name and root is refused while the first one holds it.
    EXPECT_FALSE(MailSlotServer{}.create(kName));

    MailSlotClient client;
    ASSERT_TRUE(client.open(kName));
    const std::string big(5000, 'b');
    const std::string full(296, 'm');
    ASSERT_TRUE(client.write(full.data(), 296));
    ASSERT_TRUE(client.write("SEMREG", 6));
    ASSERT_TRUE(client.write("", 0));
    // sendToMailSlot delivers without an opened client; the four messages are 296, 6, 0 and 5000
    // bytes long.
    ASSERT_TRUE(sendToMailSlot(kName, big.data(), 5000));

    struct Expected {
        std::uint32_t count, size;
        std::int32_t read;
    };
    // Each row is the count waiting and the size of the next message, then what a 1600-byte read
    // returns. Counts drop 4, 3, 2, 1; the 5000-byte message yields only 1600 bytes and leaves
    // nothing behind.
    const Expected expected[] = {{4, 296, 296}, {3, 6, 6}, {2, 0, 0}, {1, 5000, 1600}};
    char buffer[1600];
    for (const Expected& e : expected) {
        // The 99 sentinels show that info wrote both outputs.
        std::uint32_t count = 99, size = 99;
        ASSERT_TRUE(server.info(count, size));
        EXPECT_EQ(count, e.count);
        EXPECT_EQ(size, e.size);
        EXPECT_EQ(server.read(buffer, sizeof buffer), e.read);
    }
    EXPECT_EQ(std::string(buffer, 1600), big.substr(0, 1600)) << "a long message is cut";
    std::uint32_t count = 99, size = 99;
    ASSERT_TRUE(server.info(count, size));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(size, 0u);
    // An empty slot reads -1, which differs from the 0 that an empty message gives.
    EXPECT_EQ(server.read(buffer, sizeof buffer), -1);
}

TEST(MailSlotTest, SendersFollowAServerThatReadsLaterWithoutLoss) {
    testing::TempRoot root;
    MailSlotServer server;
    ASSERT_TRUE(server.create(kName));
    constexpr int kMessages = 2000;  // far more than the socket itself queues
    // The sender writes the integers 0 to 1999 as fast as it can, whether or not the server is
    // reading.
    std::thread sender([] {
        MailSlotClient client;
        ASSERT_TRUE(client.open(kName));
        for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(client.write(&i, sizeof i));
    });
    for (int expected = 0; expected < kMessages;) {
        // The wait result is ignored; the loop ends only once all values have arrived.
        server.waitForMessage(1000);
        int value = -1;
        while (expected < kMessages && server.read(&value, sizeof value) == sizeof value)
            ASSERT_EQ(value, expected++);
    }
    sender.join();
}

TEST(MailSlotTest, SealRefusesNewMessagesButKeepsTheWaitingOnes) {
    testing::TempRoot root;
    MailSlotServer server;
    ASSERT_TRUE(server.create(kName));
    MailSlotClient client;
    ASSERT_TRUE(client.open(kName));
    ASSERT_TRUE(client.write("one", 3));
    server.seal();
    // After seal, writes are refused, but the message already queued still reads.
    EXPECT_FALSE(client.write("two", 3));
    char buffer[8];
    EXPECT_EQ(server.read(buffer, sizeof buffer), 3);
    EXPECT_EQ(server.read(buffer, sizeof buffer), -1);
    server.close();
    EXPECT_FALSE(client.write("three", 5));
    EXPECT_FALSE(client.open(kName));
    // After close, the client can neither write nor reopen, and the name is free to create again.
    EXPECT_TRUE(server.create(kName)) << "closing releases the name";
}

TEST(MailSlotTest, ADeadServerReleasesTheName) {
    testing::TempRoot root;
    // The child owns the server until it is killed, so its death releases the name without any
    // close.
    testing::ForkedChild child([](testing::ForkedChild& self) {
        MailSlotServer server;
        if (!server.create(kName)) return 1;
        self.signal();
        self.await();  // until killed
        return 0;
    });
    // true only once the child has created the slot.
    ASSERT_TRUE(child.await());
    MailSlotClient client;
    ASSERT_TRUE(client.open(kName));
    child.kill();
    child.wait();
    // After the server dies, both the open client and a fresh send fail, and the name can be
    // created again.
    EXPECT_FALSE(client.write("x", 1));
    EXPECT_FALSE(sendToMailSlot(kName, "x", 1));
    MailSlotServer server;
    EXPECT_TRUE(server.create(kName));
}

TEST(MailSlotTest, SeparateRootsNeverMeetAndCreateFaultsAreHonoured) {
    testing::TempRoot first;
    MailSlotServer server;
    injectFault(Fault::mailSlotCreate);
    // The injected fault makes the next create fail; the retry that follows succeeds.
    EXPECT_FALSE(server.create(kName));
    ASSERT_TRUE(server.create(kName));
    {
        testing::TempRoot second;
        // Inside the second root the first root's slot is not found, and the same name can be
        // created there.
        EXPECT_FALSE(sendToMailSlot(kName, "x", 1));
        MailSlotServer other;
        EXPECT_TRUE(other.create(kName));
    }
    clearFaults();
}

TEST(MailSlotTest, AnotherUserCanNeitherSendNorBlock) {
    // Changing to another user id requires root.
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
