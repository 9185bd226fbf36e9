// The calling application as a hostile or unlucky caller, in real processes: signal handlers
// that log (also while their thread is inside GravaLog), threads cancelled inside the call,
// children forked while other threads are inside the library, and a second copy of the library
// in one process. None of it may abort, freeze or lose the messages of the caller.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ProcessSupport.h"
#include "TempRoot.h"
#include "posix/MailRing.h"

namespace kervale::testing {
namespace {

using Labels = std::vector<std::string>;

// Events are held and never written in the selective mode: a flood of them costs the server
// little, and only faults reach the log.
constexpr char kSelective[] = "[VANTEX]\r\nTIPO=XEVENTOS\r\nTAMANHO=1000\r\n";

// Waits until the server sleeps and its heartbeat is older than writers trust (100 ms): the next
// write asks who owns the slot.
bool waitServerAsleep(const TempRoot& root) {
    return waitUntil([&] {
        platform::posix::RingHeader header{};
        const int fd = ::open(root.file(".kernel/Vantex.ring").c_str(), O_RDONLY | O_CLOEXEC);
        const bool read = fd >= 0 && ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
        if (fd >= 0) ::close(fd);
        return read && header.sleeping == 1 && platform::posix::monotonicMs() - header.heartbeatMs > 150;
    });
}

class HostileCallersTest : public ::testing::Test {
  protected:
    TempRoot root;
};

// A SIGALRM handler logs every 100 µs while the thread it interrupts logs in a loop: the process
// neither aborts nor stops making progress, in a process that hosts the server and in one that
// does not, and every call is accounted for (received by the server, or dropped and counted).
TEST_F(HostileCallersTest, ASignalHandlerThatLogsNeverAbortsOrFreezesItsProcess) {
    for (const bool hosting : {false, true}) {
        SCOPED_TRACE(hosting ? "the process hosts" : "another process hosts");
        TempRoot own;
        writeFile(own.file("C/WINDOWS/QUENDAL.INI"), kSelective);
        CountersProbe counters;
        std::unique_ptr<Client> host;
        if (!hosting) {
            host = std::make_unique<Client>(Labels{"send", "HOST", "hold"});
            ASSERT_EQ(host->expect("holding"), "holding");
        }
        Client storm({"signal-storm", "100000", "100"});
        const std::string done = storm.expect("storm-done");
        ASSERT_NE(done, "") << "no progress";
        EXPECT_EQ(storm.wait(), 0) << "the process was ended";
        const unsigned long calls = std::stoul(done.substr(11)) + (hosting ? 1 : 2);
        // What an exiting host leaves in the ring, the next server handles.
        EXPECT_EQ(runUntil({"send", "END"}, [&] { return counters.waitAccounted(calls, milliseconds(0)); }), 0);
        const SharedCounters c = counters.read();
        EXPECT_TRUE(counters.waitAccounted(calls))
            << calls << " calls: received " << c.received << ", dropped " << c.droppedNoServer << " (no server), "
            << c.droppedServerFrozen << " (frozen), " << c.droppedInterrupting << " (interrupting)";
        if (host) {
            host->proceed();
            EXPECT_EQ(host->wait(), 0);
        }
    }
}

// A thread cancelled at any moment of the call (its slow path included: here every server start
// fails) neither aborts the process nor leaves a lock held: the process logs afterwards.
TEST_F(HostileCallersTest, ACancelledCallerNeverAbortsAndLeavesNoLockHeld) {
    for (const char* type : {"deferred", "asynchronous"}) {
        SCOPED_TRACE(type);
        TempRoot own;
        const std::string go = own.file("go");
        Client storm({"--library", faultyLibrary(), "cancel-storm", "200", type, "wait-file", go, "send",
                      "AFTER"},
                     {"KERVALE_TEST_FAULTS=threadStart:1000000000"});
        ASSERT_EQ(storm.expect("cancel-done"), "cancel-done") << "the process was ended";
        Client host({"send", "HOST", "hold"});
        ASSERT_EQ(host.expect("holding"), "holding");
        writeFile(go, "");
        EXPECT_EQ(storm.expect("sent AFTER"), "sent AFTER 1");
        EXPECT_EQ(storm.wait(), 0);
        const Labels labels = waitForLabels({"AFTER"});
        EXPECT_EQ(std::count(labels.begin(), labels.end(), "AFTER"), 1);
        host.proceed();
        EXPECT_EQ(host.wait(), 0);
    }
}

// Forty children forked 10 ms apart while four threads of their parent log in a loop. The host
// lives on; or it is killed in the middle (the parent's threads then look for and start a server
// while the forks go on), and at the end the parent, host by then, lives on or is killed too.
// Every child logs each of its messages once.
TEST_F(HostileCallersTest, ChildrenForkedWhileThreadsAreInsideTheLibraryLogEverything) {
    constexpr int kChildren = 40;
    constexpr int kEach = 20;
    struct Run {
        const char* name;
        bool hostKilled;
        bool parentKilled;
    } runs[] = {{"the host lives", false, false},
                {"the host is killed", true, false},
                {"the host and then the parent are killed", true, true}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
#ifdef __SANITIZE_THREAD__
        // A child may have to start a server thread, which the checker does not allow in a child
        // of a threaded process.
        if (run.hostKilled) continue;
#endif
        TempRoot own;
        writeFile(own.file("C/WINDOWS/QUENDAL.INI"), kSelective);
        const std::string debug = own.file("debug");
        Client host({"send", "HOST", "hold"});
        ASSERT_EQ(host.expect("holding"), "holding");
        Client parent({"fork-storm", "4", std::to_string(kChildren), "10", std::to_string(kEach)},
                      {"KERVALE_DEBUG=" + debug});
        std::vector<pid_t> children;
        for (int k = 1; k <= kChildren; ++k) {
            const std::string forked = parent.expect("forked ");
            ASSERT_NE(forked, "");
            children.push_back(static_cast<pid_t>(std::atol(forked.c_str() + 7)));
            if (k == 10 && run.hostKilled) {
                host.signal(SIGKILL);
                host.wait();
            }
        }
        ASSERT_EQ(parent.expect("storm-forked"), "storm-forked");
        if (run.parentKilled) {
            parent.signal(SIGKILL);
            parent.wait();
        } else {
            EXPECT_EQ(parent.expect("storm-done"), "storm-done " + std::to_string(kChildren));
            EXPECT_EQ(parent.wait(), 0);
        }
        for (const pid_t child : children) {
            for (int k = 0; k < 10000 && !processGone(child); ++k)
                std::this_thread::sleep_for(milliseconds(2));
            EXPECT_TRUE(processGone(child)) << child;
            if (!processGone(child)) ::kill(child, SIGKILL);  // a child that hangs is not left behind
        }
        Labels expected{"END"};
        for (int k = 1; k <= kChildren; ++k)
            for (int i = 1; i <= kEach; ++i) expected.push_back("C" + std::to_string(k) + "-" + std::to_string(i));
        // The next server handles what an exiting child left in the ring.
        EXPECT_EQ(runUntilLogged({"message", "13", "0x81", "TST", "0", "END", "-"}, expected), 0);
        const Labels labels = waitForLabels(expected, milliseconds(0));
        Labels missing, repeated;
        for (const std::string& label : expected) {
            const auto n = std::count(labels.begin(), labels.end(), label);
            if (n == 0) missing.push_back(label);
            if (n > 1) repeated.push_back(label);
        }
        EXPECT_EQ(missing, Labels{}) << missing.size() << " of " << expected.size() << " missing";
        EXPECT_EQ(repeated, Labels{}) << repeated.size() << " repeated";
    }
}

// A plugin that carries a copy of the library of its own: both copies in one process log, only
// one server runs, and neither copy drops the other's hold on the slot (another process then
// starts no second server).
TEST_F(HostileCallersTest, TwoCopiesOfTheLibraryInOneProcessKeepOneServer) {
    ScratchFolder folder;
    const std::string copy = folder.file("libkervale-plugin.so");
    std::filesystem::copy_file(libraryFile(), copy);
    const std::string debug = folder.file("debug");
    // Between the steps the server falls asleep (its heartbeat grows old), so that each copy's
    // write asks who owns the slot.
    Client both({"send", "A1", "second-copy", copy, "via", "2", "send", "B1", "hold", "send", "B2", "via", "1",
                 "send", "A2", "via", "2", "hold", "send", "B3", "hold"},
                {"KERVALE_DEBUG=" + debug});
    ASSERT_EQ(both.expect("holding"), "holding");
    waitForLabels({"A1", "B1"});
    ASSERT_TRUE(waitServerAsleep(root));
    both.proceed();
    ASSERT_EQ(both.expect("holding"), "holding");
    waitForLabels({"B2", "A2"});
    EXPECT_EQ(serverHost(), both.pid());
    ASSERT_TRUE(waitServerAsleep(root));
    Client other({"send", "O1", "hold"});
    ASSERT_EQ(other.expect("holding"), "holding");
    both.proceed();
    ASSERT_EQ(both.expect("holding"), "holding");
    const Labels labels = waitForLabels({"O1", "B3"});
    for (const char* label : {"A1", "B1", "B2", "A2", "O1", "B3"})
        EXPECT_EQ(std::count(labels.begin(), labels.end(), label), 1) << label;
    EXPECT_EQ(serverHost(), both.pid());
    const std::string report = readFile(debug);
    std::size_t starts = 0;
    for (std::size_t at = report.find("server started"); at != std::string::npos; at = report.find("server started", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << report;
    EXPECT_EQ(CountersProbe().read().serverStarts, 1u);
    both.proceed();
    other.proceed();
    EXPECT_EQ(both.wait(), 0);
    EXPECT_EQ(other.wait(), 0);
}

}  // namespace
}  // namespace kervale::testing
