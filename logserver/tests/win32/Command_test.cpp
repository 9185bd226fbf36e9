// The kervale command on Windows (run under Wine): kervale.exe beside the test, on the machine's
// own objects and log, as the Linux tool tests run it on a temporary root.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "ClientProcess.h"
#include "TestMessage.h"

namespace kervale::testing {
namespace {

using namespace std::string_literals;

constexpr char kAllRecords[] = "[VANTEX]\r\nTIPO=TODOS\r\nTAMANHO=1000\r\n";

struct CommandRun {
    int status;
    std::string output;
};

CommandRun kervale(const std::vector<std::string>& args) {
    Client command(args, {}, "kervale.exe");
    std::string output = command.rest();
    return {command.wait(), output};
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The next line of `client` that holds `part` ("" when none came within the bound).
std::string lineWith(Client& client, const std::string& part) {
    const DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < kPatience) {
        const std::string line = client.expect("", kPatience);
        if (contains(line, part)) return line;
    }
    return "";
}

// send goes through the log server (started in the command's process, whose exit hands the
// message to the log), show decodes what it wrote, follow prints what comes later, and status
// reads the running server and its counters.
TEST(CommandTest, SendShowFollowAndStatusOnTheMachinesLog) {
    const Machine machine(kAllRecords);
    const CommandRun sent = kervale({"send", "--level", "fault1", "--unit", "ABC", "--amount", "3", "--label", "W1", "hello"});
    EXPECT_EQ(sent.status, 0) << sent.output;
    ASSERT_TRUE(waitUntilNoServer());

    const CommandRun shown = kervale({"show"});
    EXPECT_EQ(shown.status, 0) << shown.output;
    for (const char* part : {"file: C:/VANTEX/VANTEX.LOG", "totals: ABC 3", "fault1", "label=\"W1\"",
                             "data=\"hello\""})
        EXPECT_TRUE(contains(shown.output, part)) << part << "\n" << shown.output;

    // A host keeps the server and the counters alive meanwhile.
    Client host({"send", "H1", "await", "H1", "hold"});
    ASSERT_EQ(host.expect("holding"), "holding");
    Client follower({"follow", "--from-start"}, {}, "kervale.exe");
    EXPECT_TRUE(contains(lineWith(follower, "label=\"W1\""), "fault1"));
    const CommandRun second = kervale({"send", "--label", "W2", "again"});
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_TRUE(contains(lineWith(follower, "label=\"W2\""), "data=\"again\""));
    follower.kill();

    const CommandRun status = kervale({"status"});
    EXPECT_EQ(status.status, 0) << status.output;
    for (const std::string& part : {"status:        ok"s, "server:        running in process "s + std::to_string(host.pid()),
                                    "log:           C:/VANTEX/VANTEX.LOG"s, "counters:      received 2, logged 2"s})
        EXPECT_TRUE(contains(status.output, part)) << part << "\n" << status.output;
    host.proceed();
    EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace kervale::testing
