// The mail slot's contract (MailSlot.h), run against each backend: one owner per name, whole
// messages in order with exact count and size, a seal that refuses later senders, bounded
// sends, and a name released by an owner that closes or dies.
#include "MailSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ContractSupport.h"
#include "MailSlotTesting.h"
#include "Event.h"
#include "FaultInjection.h"
#include "Thread.h"

namespace kervale::platform {
namespace {

using contract::ChildProcess;
using contract::kProcessBound;
using contract::runChild;
using slottests::kBuffer;
using slottests::message;
using slottests::readOne;
using slottests::send;
using slottests::Waiting;
using slottests::waitingIn;

constexpr int kRefused = 1;

// Sends `count` messages of 296 bytes whose text is "<tag> <i>", i = 0 up.
KERVALE_CONTRACT_ROLE(sendNumbered) {
    const int count = std::atoi(args.at(2).c_str());
    for (int i = 0; i < count; ++i) {
        char text[296] = {};
        std::snprintf(text, sizeof text, "%s %d", args.at(1).c_str(), i);
        if (!sendToMailSlot(args.at(0).c_str(), text, sizeof text)) return 10;
    }
    return 0;
}

// Sends one message of `size` bytes, message(size, 3).
KERVALE_CONTRACT_ROLE(sendSized) {
    return send(args.at(0), message(static_cast<std::uint32_t>(std::atol(args.at(1).c_str())), 3))
               ? 0
               : 10;
}

// Tries to create the slot; with "hold" it keeps it until it is killed.
KERVALE_CONTRACT_ROLE(createSlot) {
    MailSlotServer server;
    if (!server.create(args.at(0).c_str())) return kRefused;
    if (args.at(1) == "hold") {
        parent.signal();
        parent.await();
    }
    return 0;
}

class MailSlotContract : public contract::ContractTest {
  protected:
    void SetUp() override { ASSERT_TRUE(server.create(name.c_str())); }

    const std::string name = place.mailSlotName();
    MailSlotServer server;
};

TEST_F(MailSlotContract, CountNextSizeAndOrderAreExact) {
    const std::vector<std::uint32_t> sizes = {296, 0, 6, 1, kBuffer, 0};
    MailSlotClient client;
    ASSERT_TRUE(client.open(name.c_str()));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string bytes = message(sizes[i], static_cast<int>(i));
        // Both ways of sending: a client kept open, and one shot.
        ASSERT_TRUE(i % 2 == 0 ? client.write(bytes.data(), sizes[i]) : send(name, bytes));
    }

    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(i);
        const Waiting waiting = waitingIn(server);
        EXPECT_EQ(waiting.count, sizes.size() - i);
        EXPECT_EQ(waiting.nextSize, sizes[i]);
        EXPECT_EQ(readOne(server), message(sizes[i], static_cast<int>(i)));
    }
    const Waiting none = waitingIn(server);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.nextSize, 0u);
    EXPECT_EQ(readOne(server), "<none>");
}

TEST_F(MailSlotContract, ALongerMessageIsCutToTheBufferAndConsumed) {
    for (const std::uint32_t size : {kBuffer + 1, 5000u}) {
        SCOPED_TRACE(size);
        const std::string longer = message(size, 1);
        ASSERT_TRUE(send(name, longer));
        ASSERT_TRUE(send(name, message(296, 2)));
        const Waiting waiting = waitingIn(server);
        EXPECT_EQ(waiting.count, 2u);
        EXPECT_EQ(waiting.nextSize, size);

        std::vector<char> buffer(kBuffer + 64, '#');
        EXPECT_EQ(server.read(buffer.data(), kBuffer), static_cast<std::int32_t>(kBuffer));
        EXPECT_EQ(std::string(buffer.data(), kBuffer), longer.substr(0, kBuffer));
        EXPECT_EQ(std::string(buffer.data() + kBuffer, 64), std::string(64, '#'));
        EXPECT_EQ(waitingIn(server).count, 1u);
        EXPECT_EQ(readOne(server), message(296, 2));
    }
}

TEST_F(MailSlotContract, TheNameHasOneOwnerAtATime) {
    MailSlotServer second;
    EXPECT_FALSE(second.create(name.c_str()));
    EXPECT_EQ(runChild("createSlot", {name, "keep"}), kRefused);
    server.close();
    EXPECT_TRUE(second.create(name.c_str())) << "closing releases the name";
}

TEST_F(MailSlotContract, AKilledOwnerReleasesTheName) {
    server.close();
    ChildProcess owner;
    ASSERT_TRUE(owner.start("createSlot", {name, "hold"}));
    ASSERT_TRUE(owner.await());
    EXPECT_FALSE(server.create(name.c_str()));
    MailSlotClient client;
    ASSERT_TRUE(client.open(name.c_str()));
    owner.kill();
    EXPECT_EQ(owner.wait(), contract::kKilled);
    EXPECT_FALSE(client.write("x", 1));
    EXPECT_FALSE(send(name, "x"));
    EXPECT_TRUE(server.create(name.c_str()));
}

TEST(MailSlotContractWithoutServer, AnInjectedFaultFailsOneCreation) {
    contract::TestPlace place;
    const std::string name = place.mailSlotName();
    MailSlotServer server;
    injectFault(Fault::mailSlotCreate);
    EXPECT_FALSE(server.create(name.c_str()));
    EXPECT_TRUE(server.create(name.c_str()));
    clearFaults();
}

TEST(MailSlotContractWithoutServer, NothingIsSentWithoutAServer) {
    contract::TestPlace place;
    const std::string name = place.mailSlotName();
    EXPECT_FALSE(send(name, "SEMREG"));
    MailSlotClient client;
    EXPECT_FALSE(client.open(name.c_str()));
    EXPECT_FALSE(client.write("SEMREG", 6));
    EXPECT_EQ(client.send("SEMREG", 6), WriteResult::noServer);
}

TEST_F(MailSlotContract, AClientFailsOnceTheServerHasGoneAndReachesTheNextOne) {
    MailSlotClient client;
    ASSERT_TRUE(client.open(name.c_str()));
    EXPECT_TRUE(client.reaches());
    ASSERT_TRUE(client.write("first", 5));
    server.close();
    EXPECT_FALSE(client.reaches());
    EXPECT_FALSE(client.write("lost", 4));
    MailSlotClient late;
    EXPECT_FALSE(late.open(name.c_str()));

    // The open client does not keep the name from a new server, which gets what is sent now.
    MailSlotServer next;
    ASSERT_TRUE(next.create(name.c_str()));
    EXPECT_TRUE(client.reaches());
    if (mailSlotKeepsMessages()) {  // the first owner's unread message is read first
        EXPECT_EQ(readOne(next), "first");
    }
    ASSERT_TRUE(client.write("third", 5));
    EXPECT_EQ(waitingIn(next).count, 1u);
    EXPECT_EQ(readOne(next), "third");
}

// A sealed slot refuses every later writer at its sender, keeps what was sent before, and frees
// its name when it closes.
TEST_F(MailSlotContract, ASealedSlotRefusesLaterWritersAndKeepsWhatWaits) {
    MailSlotClient client;
    ASSERT_TRUE(client.open(name.c_str()));
    ASSERT_TRUE(client.write("one", 3));
    ASSERT_TRUE(send(name, "before"));
    server.seal();
    EXPECT_FALSE(client.reaches());
    EXPECT_FALSE(client.write("two", 3));
    EXPECT_FALSE(send(name, "after"));
    MailSlotClient late;
    EXPECT_FALSE(late.open(name.c_str()));
    EXPECT_EQ(runChild("sendSized", {name, "296"}), 10) << "another process is refused too";
    EXPECT_EQ(readOne(server), "one");
    EXPECT_EQ(readOne(server), "before");
    EXPECT_EQ(waitingIn(server).count, 0u);
    EXPECT_EQ(readOne(server), "<none>");
    server.close();
    EXPECT_FALSE(client.write("three", 5));
    MailSlotServer next;
    EXPECT_TRUE(next.create(name.c_str()));
}

// Far more messages than the system queues by itself, from a thread that sends while the server
// reads: each arrives, in order.
TEST_F(MailSlotContract, ASenderFollowsAServerThatReadsLaterWithoutLoss) {
    constexpr int kMessages = 2000;
    struct Sender {
        std::string name;
        std::atomic<int> failedAt{-1};
    } sender{name};
    Thread thread;
    ASSERT_TRUE(thread.start(
        [](void* argument) {
            auto& s = *static_cast<Sender*>(argument);
            MailSlotClient client;
            if (!client.open(s.name.c_str())) s.failedAt = 0;
            for (int i = 0; i < kMessages && s.failedAt < 0; ++i)
                if (!client.write(&i, sizeof i)) s.failedAt = i;
        },
        &sender));
    for (int expected = 0; expected < kMessages && sender.failedAt < 0;) {
        server.waitForMessage(1000);
        int value = -1;
        while (expected < kMessages && server.read(&value, sizeof value) == sizeof value)
            ASSERT_EQ(value, expected++);
    }
    EXPECT_TRUE(thread.waitFinished(kProcessBound));
    EXPECT_EQ(sender.failedAt, -1);
}

// Two processes send at once while the server reads. Every message arrives, each sender's in
// its order.
TEST_F(MailSlotContract, SendersInSeveralProcessesAreAllDeliveredInTheirOrder) {
    constexpr int kEach = 200;
    ChildProcess a;
    ChildProcess b;
    ASSERT_TRUE(a.start("sendNumbered", {name, "A", std::to_string(kEach)}));
    ASSERT_TRUE(b.start("sendNumbered", {name, "B", std::to_string(kEach)}));

    std::map<char, int> nextOf = {{'A', 0}, {'B', 0}};
    int received = 0;
    int idleRounds = 0;  // bounded: kProcessBound in rounds of 100 ms without a message
    while (received < 2 * kEach && idleRounds < static_cast<int>(kProcessBound / 100)) {
        server.waitForMessage(100);
        const std::string got = readOne(server);
        if (got == "<none>") {
            ++idleRounds;
            continue;
        }
        idleRounds = 0;
        ++received;
        ASSERT_EQ(got.size(), 296u);
        const char sender = got[0];
        ASSERT_TRUE(nextOf.count(sender)) << got.c_str();
        EXPECT_EQ(std::atoi(got.c_str() + 2), nextOf[sender]++) << got.c_str();
    }
    EXPECT_EQ(received, 2 * kEach);
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
}

TEST_F(MailSlotContract, WaitingEndsWhenAMessageComesOrTheTimeRunsOut) {
    server.waitForMessage(20);
    EXPECT_EQ(waitingIn(server).count, 0u);

    ASSERT_TRUE(send(name, "waiting"));
    server.waitForMessage(kInfinite);
    EXPECT_EQ(readOne(server), "waiting");

    // A message sent by another process while the server waits without a time-out wakes it.
    for (const std::uint32_t size : {0u, 296u, 5000u}) {
        SCOPED_TRACE(size);
        ChildProcess sender;
        ASSERT_TRUE(sender.start("sendSized", {name, std::to_string(size)}));
        server.waitForMessage(kInfinite);
        const Waiting waiting = waitingIn(server);
        EXPECT_EQ(waiting.count, 1u);
        EXPECT_EQ(waiting.nextSize, size);
        EXPECT_EQ(readOne(server), message(size, 3).substr(0, kBuffer));
        EXPECT_EQ(sender.wait(), 0);
    }
}

// Nobody reads: every send ends within its bound, whether it is handed over or not, and one
// given up is not delivered.
TEST_F(MailSlotContract, AWriteDoesNotWaitForEverForASlotNobodyReads) {
    const std::string full = message(296, 4);
    std::uint32_t delivered = 0;
    while (delivered < 2000 && send(name, full)) ++delivered;
    EXPECT_EQ(waitingIn(server).count, delivered);

    struct Late {
        std::string name;
        std::atomic<int> result{-1};
    } late{name};
    Thread writer;
    ASSERT_TRUE(writer.start(
        [](void* argument) {
            auto& l = *static_cast<Late*>(argument);
            l.result = send(l.name, message(296, 5)) ? 1 : 0;
        },
        &late));
    server.close();
    EXPECT_TRUE(writer.waitFinished(kProcessBound));
    EXPECT_NE(late.result, -1);
    EXPECT_FALSE(send(name, full));
}

}  // namespace
}  // namespace kervale::platform
