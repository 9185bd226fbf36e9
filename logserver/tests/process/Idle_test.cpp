// A server with nothing to do costs its host nothing: its thread sleeps until a message comes or
// it is asked to stop, and a stop request wakes it.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "ProcessSupport.h"
#include "TempRoot.h"

namespace kervale::testing {
namespace {

// Voluntary context switches (each sleep that ends counts one) of the newest thread of a
// process: in a client that made one call, the server thread that the call started (a
// sanitizer's own thread, which wakes on its own, is older).
long serverThreadSwitches(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    long newest = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') newest = std::max(newest, std::stol(entry->d_name));
    }
    ::closedir(dir);
    if (newest == pid) return -1;  // no thread besides the main one
    std::ifstream status(tasks + "/" + std::to_string(newest) + "/status");
    std::string key;
    long value = 0;
    while (status >> key)
        if (key == "voluntary_ctxt_switches:" && status >> value) return value;
    return -1;
}

TEST(IdleTest, AServerWithoutMessagesSleepsUntilOneComesOrItStops) {
    TempRoot root;
    Client host({"send", "H0", "hold"});
    ASSERT_EQ(host.expect("holding"), "holding");
    waitForLabels({"H0"});
    ASSERT_EQ(serverHost(), host.pid());

    // An idle second. A server that looked for a stop request every 30 ms would wake about 33
    // times.
    const long before = serverThreadSwitches(host.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = serverThreadSwitches(host.pid());
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 2) << "wakeups of an idle host in one second";

    // Still awake for messages, and a stop request (the host's exit) ends it.
    Client other({"send", "H1"});
    EXPECT_EQ(other.wait(), 0);
    waitForLabels({"H0", "H1"});
    host.proceed();
    EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace kervale::testing
