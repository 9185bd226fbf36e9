// A server with nothing to do costs its host nothing: after a quiet spell (while messages come it
// looks at its slot every few tens of milliseconds) its thread sleeps until a message comes or it
// is asked to stop, and a stop request wakes it; the watch over its ring's files sleeps until one
// of them changes.
#include <gtest/gtest.h>
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "ProcessSupport.h"
#include "TempRoot.h"

namespace kervale::testing {
namespace {

std::set<long> threadsOf(pid_t pid) {
    std::set<long> ids;
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (dir == nullptr) return ids;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ids.insert(std::stol(entry->d_name));
    ::closedir(dir);
    return ids;
}

// Voluntary context switches (each sleep that ends counts one) of the threads of a process that
// are not in `before`: in a client that made one call, the library's threads that the call
// started (the server's, and its watch over the ring's files).
long newThreadSwitches(pid_t pid, const std::set<long>& before) {
    long sum = 0;
    int found = 0;
    for (const long id : threadsOf(pid)) {
        if (before.count(id) != 0) continue;
        std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(id) + "/status");
        std::string key;
        long value = 0;
        while (status >> key)
            if (key == "voluntary_ctxt_switches:" && status >> value) sum += value;
        ++found;
    }
    return found == 0 ? -1 : sum;
}

TEST(IdleTest, AServerWithoutMessagesSleepsUntilOneComesOrItStops) {
    TempRoot root;
    CountersProbe counters;
    // A thread started and ended first, so that a sanitizer's own thread (started with the first
    // thread of the process) is there before the snapshot.
    Client host({"threads", "1", "W", "0", "hold", "send", "H0", "hold"});
    ASSERT_EQ(host.expect("holding"), "holding");
    const std::set<long> before = threadsOf(host.pid());
    host.proceed();
    ASSERT_EQ(host.expect("holding"), "holding");
    waitForLabels({"H0"});
    ASSERT_EQ(serverHost(), host.pid());
    // The quiet spell after the message ends in a sleep.
    ASSERT_TRUE(waitUntil([&] { return counters.read().serverSleeps >= 1; }));

    // An idle second. A server that looked for a stop request every 30 ms would wake about 33
    // times.
    const long start = newThreadSwitches(host.pid(), before);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long end = newThreadSwitches(host.pid(), before);
    ASSERT_GE(start, 0);
    EXPECT_LE(end - start, 2) << "wakeups of an idle host in one second";

    // Still awake for messages: one wakes it, and it sleeps again after the next quiet spell. A
    // stop request (the host's exit) ends it.
    Client other({"send", "H1"});
    EXPECT_EQ(other.wait(), 0);
    waitForLabels({"H0", "H1"});
    EXPECT_TRUE(waitUntil([&] { return counters.read().serverSleeps >= 2; }));
    EXPECT_EQ(serverHost(), host.pid());
    host.proceed();
    EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace kervale::testing
