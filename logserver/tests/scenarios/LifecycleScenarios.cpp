// The lifecycle scenarios that every platform runs alike: the first call hosts the server, racing
// processes start one, a killed host is replaced, an abandoned mutex is not kept, and a failed
// server start never blocks. Built into each platform's lifecycle test program; how a client
// process is started and the server found lies in its LifecycleLauncher.cpp.
//
// A host ends only once its messages are in the log: on Windows an exit ends the server thread
// wherever it is, which may cost the one message being handled (see ExitTakeover.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "LifecycleLauncher.h"
#include "MailSlot.h"

namespace kervale::testing::lifecycle {
namespace {

class LifecycleScenario : public ::testing::Test {
  protected:
    Scene scene;
};

std::ptrdiff_t countOf(const Labels& labels, const std::string& label) {
    return std::count(labels.begin(), labels.end(), label);
}

// Labels of `all` in the order they appear, keeping only those of `wanted`.
Labels inOrder(const Labels& all, const Labels& wanted) {
    Labels kept;
    for (const std::string& l : all)
        if (std::find(wanted.begin(), wanted.end(), l) != wanted.end()) kept.push_back(l);
    return kept;
}

// Each label of `expected` is in the logs exactly once, in this order.
void expectEachOnceInOrder(const Labels& expected) {
    const Labels labels = waitForLabels(expected);
    for (const std::string& l : expected) EXPECT_EQ(countOf(labels, l), 1) << l;
    EXPECT_EQ(inOrder(labels, expected), expected);
}

// Ends a client that holds once its messages are in the log.
void endWhenLogged(ClientProcess& client, const Labels& labels) {
    waitForLabels(labels);
    client.proceed();
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(LifecycleScenario, TheFirstCallStartsTheServerInItsProcessAndLaterCallsOnlySend) {
    ClientProcess first({"hold", "send", "FIRST", "hold", "send", "SECOND", "hold"});
    ASSERT_EQ(first.expect("holding"), "holding");
    EXPECT_FALSE(serverRunning());
    const std::size_t threadsBefore = threadCount(first.pid());
    first.proceed();
    EXPECT_EQ(first.expect("sent FIRST"), "sent FIRST 1");
    ASSERT_EQ(first.expect("holding"), "holding");
    waitForLabels({"FIRST"});  // the server runs (its start may outlast the first call)
    EXPECT_TRUE(serverRunning());
    const std::size_t threadsHosting = threadCount(first.pid());
    // The server's thread (a sanitizer's runtime may add one of its own).
    EXPECT_GT(threadsHosting, threadsBefore) << "a thread more: the server";
    if (const auto host = serverHost()) {
        EXPECT_EQ(*host, first.pid());
    }

    ClientProcess later({"send", "LATER"});
    EXPECT_EQ(later.wait(), 0);
    EXPECT_TRUE(serverRunning()) << "a process that only sent leaves the server be";
    first.proceed();
    ASSERT_EQ(first.expect("holding"), "holding");
    EXPECT_EQ(threadCount(first.pid()), threadsHosting) << "later calls start nothing";
    EXPECT_EQ(inOrder(waitForLabels({"FIRST", "LATER", "SECOND"}), {"FIRST", "LATER", "SECOND"}),
              (Labels{"FIRST", "LATER", "SECOND"}));
    if (const auto host = serverHost()) {
        EXPECT_EQ(*host, first.pid());
    }
    first.proceed();
    EXPECT_EQ(first.wait(), 0);
    EXPECT_TRUE(waitUntilNoServer()) << "the host's exit ends the server";
}

TEST_F(LifecycleScenario, ProcessesRacingWithNoServerStartExactlyOne) {
    constexpr int kClients = 4;
    std::vector<std::unique_ptr<ClientProcess>> clients;
    std::vector<std::size_t> threadsBefore;
    for (int k = 0; k < kClients; ++k)
        clients.push_back(std::make_unique<ClientProcess>(
            Labels{"hold", "send", "RACE" + std::to_string(k), "hold"}));
    for (auto& c : clients) {
        ASSERT_EQ(c->expect("holding"), "holding");
        threadsBefore.push_back(threadCount(c->pid()));
    }
    for (auto& c : clients) c->proceed();  // all call at once
    for (auto& c : clients) ASSERT_EQ(c->expect("holding"), "holding");
    const Labels labels = waitForLabels({"RACE0", "RACE1", "RACE2", "RACE3"});
    for (int k = 0; k < kClients; ++k) EXPECT_EQ(countOf(labels, "RACE" + std::to_string(k)), 1);
    int hosts = 0;  // processes that gained a thread: the server's
    for (int k = 0; k < kClients; ++k) {
        if (threadCount(clients[k]->pid()) == threadsBefore[k]) continue;
        ++hosts;
        if (const auto host = serverHost()) {
            EXPECT_EQ(*host, clients[k]->pid()) << "a second server thread";
        }
    }
    EXPECT_EQ(hosts, 1) << "one server among them";
}

TEST_F(LifecycleScenario, AKilledHostIsReplacedByTheNextCall) {
    ClientProcess host({"send", "K1", "hold"});
    ASSERT_EQ(host.expect("holding"), "holding");
    // Attached before the kill, so "EventServLog" outlives the host and stays set.
    ClientProcess next({"hold", "send", "K2", "hold"});
    ASSERT_EQ(next.expect("holding"), "holding");
    waitForLabels({"K1"});
    host.kill();
    EXPECT_TRUE(waitUntilNoServer());
    next.proceed();
    ASSERT_EQ(next.expect("holding"), "holding");
    waitForLabels({"K2"});
    EXPECT_TRUE(serverRunning());
    if (const auto server = serverHost()) {
        EXPECT_EQ(*server, next.pid());
    }
    ClientProcess third({"send", "K3"});
    EXPECT_EQ(third.wait(), 0);
    EXPECT_EQ(inOrder(waitForLabels({"K2", "K3"}), {"K1", "K2", "K3"}), (Labels{"K1", "K2", "K3"}));
}

TEST_F(LifecycleScenario, AMutexAbandonedByAKilledOwnerIsNotKept) {
    ClientProcess owner({"lock-mutex", "hold"});
    ASSERT_EQ(owner.expect("holding"), "holding");
    owner.kill();
    ClientProcess first({"send", "M1", "hold"});
    ASSERT_EQ(first.expect("holding"), "holding");
    endWhenLogged(first, {"M1"});
    ClientProcess second({"send", "M2", "hold"});  // would block if the first call kept the mutex
    ASSERT_EQ(second.expect("holding"), "holding");
    endWhenLogged(second, {"M2"});
    expectEachOnceInOrder({"M1", "M2"});
}

// Server starts that fail: the call comes back, leaves "MutexLog" free and the event reset, and
// the next call, here or in another process, starts a server. Where the slot keeps its messages
// the failed call's message waits there and the next server logs it first; elsewhere it is lost.
TEST(LifecycleFailedStart, AFailedServerStartNeverBlocks) {
    // The counters' view is mapped at attach: the area's view in the server is the second.
    const std::string faults[] = {"threadStart:1", "mailSlotCreate:1", "mapView:1:1"};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(faults[k]);
        const Scene scene;
        const std::string lost = "LOST" + std::to_string(k);
        const std::string here = "F" + std::to_string(k) + "-HERE";
        const std::string there = "F" + std::to_string(k) + "-THERE";
        ClientProcess failing({"--library", faultyLibrary(), "send", lost, "hold", "send", here, "hold"},
                              {"KERVALE_TEST_FAULTS=" + faults[k]});
        EXPECT_EQ(failing.expect("sent " + lost), "sent " + lost + " 1");
        ASSERT_EQ(failing.expect("holding"), "holding");
        EXPECT_FALSE(serverRunning());
        ClientProcess other({"send", there, "hold"});
        ASSERT_EQ(other.expect("holding"), "holding");
        endWhenLogged(other, {there});
        failing.proceed();
        ASSERT_EQ(failing.expect("holding"), "holding");
        const Labels labels = waitForLabels({here, there});
        EXPECT_EQ(inOrder(labels, {lost, here, there}),
                  platform::mailSlotKeepsMessages() ? (Labels{lost, there, here}) : (Labels{there, here}));
        failing.proceed();
        EXPECT_EQ(failing.wait(), 0);
        EXPECT_TRUE(waitUntilNoServer());
    }
}

}  // namespace
}  // namespace kervale::testing::lifecycle
