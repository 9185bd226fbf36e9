// The Win32 mail slot beyond its contract (contract/MailSlotContract.cpp): Wine's most of a
// message, and writers that hold the slot open.
#include "MailSlot.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Event.h"
#include "MailSlotTesting.h"
#include "Thread.h"
#include "Win32Test.h"

namespace kervale::platform {
namespace {

using testing::ChildProcess;
using testing::kProcessBound;
using testing::uniqueName;
using slottests::kBuffer;
using slottests::message;
using slottests::readOne;
using slottests::send;
using slottests::Waiting;
using slottests::waitingIn;

std::string slotName() { return "\\\\.\\mailslot\\" + uniqueName("slot"); }

// Child: sends one message of `size` bytes, message(size, 3).
KERVALE_CHILD_ROLE(sendSized) {
    return send(args.at(0), message(static_cast<std::uint32_t>(std::stoul(args.at(1))), 3)) ? 0 : 10;
}

class MailSlotTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.create(name.c_str())); }

    const std::string name = slotName();
    MailSlotServer server;
};

// Wine hands over at most 64 KiB of a message: the size and the read say so.
TEST_F(MailSlotTest, AMessageLongerThanWineHandsOverIsCutAndConsumed) {
    const std::string longer = message(100000, 1);
    ASSERT_TRUE(send(name, longer));
    ASSERT_TRUE(send(name, message(296, 2)));
    const Waiting waiting = waitingIn(server);
    EXPECT_EQ(waiting.count, 2u);
    EXPECT_GT(waiting.nextSize, kBuffer);

    std::vector<char> buffer(kBuffer + 64, '#');
    EXPECT_EQ(server.read(buffer.data(), kBuffer), static_cast<std::int32_t>(kBuffer));
    EXPECT_EQ(std::string(buffer.data(), kBuffer), longer.substr(0, kBuffer));
    EXPECT_EQ(std::string(buffer.data() + kBuffer, 64), std::string(64, '#'));
    EXPECT_EQ(waitingIn(server).count, 1u);
    EXPECT_EQ(readOne(server), message(296, 2));
}

TEST_F(MailSlotTest, AWriterHoldingTheSlotOpenDoesNotKeepOthersOut) {
    HANDLE held = ::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(send(name, "other"));
    MailSlotClient client;
    EXPECT_TRUE(client.open(name.c_str()) && client.write("client", 6));
    ::CloseHandle(held);
    EXPECT_EQ(readOne(server), "other");
    EXPECT_EQ(readOne(server), "client");
}

// The seal waits for a writer that holds the slot open, and what that writer sends before it
// lets go is kept.
TEST_F(MailSlotTest, TheSealWaitsForAWriterThatHoldsTheSlot) {
    struct Writer {
        HANDLE slot;
        Event sealing;
    } writer{::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
             Event()};
    ASSERT_NE(writer.slot, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(writer.sealing.createUnnamed());
    Thread late;
    ASSERT_TRUE(late.start(
        [](void* argument) {
            auto& w = *static_cast<Writer*>(argument);
            w.sealing.wait(kInfinite);
            DWORD written = 0;
            ::WriteFile(w.slot, "late", 4, &written, nullptr);
            ::CloseHandle(w.slot);
        },
        &writer));
    writer.sealing.set();
    server.seal();
    EXPECT_TRUE(late.waitFinished(kProcessBound));
    EXPECT_FALSE(send(name, "after"));
    EXPECT_EQ(readOne(server), "late");
    EXPECT_EQ(waitingIn(server).count, 0u);
}

TEST_F(MailSlotTest, AWaitWithoutBoundEndsWhenAMessageOfWinesMostComes) {
    ChildProcess sender;
    ASSERT_TRUE(sender.start("sendSized", {name, "70000"}));
    server.waitForMessage(kInfinite);
    const Waiting waiting = waitingIn(server);
    EXPECT_EQ(waiting.count, 1u);
    EXPECT_EQ(waiting.nextSize, 65536u);  // Wine's most of a message
    EXPECT_EQ(readOne(server), message(70000, 3).substr(0, kBuffer));
    EXPECT_EQ(sender.wait(), 0);
}

}  // namespace
}  // namespace kervale::platform
