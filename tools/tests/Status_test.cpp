// kervale status as a technician runs it: the exit status and the reason, in text and JSON.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TempRoot.h"
#include "ToolSupport.h"

namespace kervale::testing {
namespace {

TEST(StatusTest, SaysWhetherLoggingWorksAndWhyNot) {
    struct Case {
        const char* name;
        const char* config;  // QUENDAL.INI
        int exitStatus;
        const char* said;    // part of the text output
    };
    const Case cases[] = {
        {"a sound root", "[VANTEX]\nTIPO=TODOS\n", 0, "status:        ok"},
        {"a DRIVER= typo", "[VANTEX]\nDRIVER=Q\n", 1, "NOT LOGGING: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        writeFile(root.file("C/WINDOWS/QUENDAL.INI"), c.config);
        Holder holder;  // the counters live while a process has the library loaded
        EXPECT_EQ(kervale({"send", "--label", "PING"}).status, 0);
        const ToolRun text = kervale({"status"});
        EXPECT_EQ(text.status, c.exitStatus) << text.out << text.err;
        EXPECT_NE(text.out.find(c.said), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("root:          " + root.path()), std::string::npos) << text.out;
        const ToolRun json = kervale({"status", "--json"});
        EXPECT_EQ(json.status, c.exitStatus);
        EXPECT_NE(json.out.find(c.exitStatus == 0 ? "\"ok\":true" : "\"ok\":false"), std::string::npos);
        EXPECT_NE(json.out.find("\"received\":1"), std::string::npos) << json.out;
    }
    EXPECT_EQ(kervale({"status", "--bogus"}).status, 2);
}

// A ring file that loses messages is named: one of the wrong size, or one that its running server
// does not read (replaced while the server was stopped, so that it could not notice).
TEST(StatusTest, NamesARingOfTheWrongSizeOrOneItsServerDoesNotRead) {
    struct Case {
        const char* name;
        bool serverStopped;
        void (*damage)(const std::string& ring);
        const char* said;
    };
    const Case cases[] = {
        {"cut short, no server", false,
         [](const std::string& ring) { ASSERT_EQ(::truncate(ring.c_str(), 100), 0); }, "is 100 bytes"},
        {"replaced under a stopped server", true,
         [](const std::string& ring) {
             std::filesystem::copy_file(ring, ring + ".copy");
             std::filesystem::rename(ring + ".copy", ring);
         },
         "reads another mail ring"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        Client host({"send", "H0", "hold"});
        ASSERT_EQ(host.expect("holding"), "holding");
        EXPECT_EQ(kervale({"status"}).status, 0);
        if (!c.serverStopped) {
            host.proceed();
            ASSERT_EQ(host.wait(), 0);
        } else {
            host.signal(SIGSTOP);
            ASSERT_TRUE(waitUntil([&] {  // the signal takes effect a little later
                const std::string stat = readFile("/proc/" + std::to_string(host.pid()) + "/stat");
                const std::size_t close = stat.rfind(')');
                return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
            }));
        }
        // Once for each form, and the status must have changed nothing (it only reads).
        c.damage(root.file(".kernel/Vantex.ring"));
        const ToolRun status = kervale({"status"});
        EXPECT_EQ(status.status, 1) << status.out;
        EXPECT_NE(status.out.find("Vantex.ring"), std::string::npos) << status.out;
        EXPECT_NE(status.out.find(c.said), std::string::npos) << status.out;
        c.damage(root.file(".kernel/Vantex.ring"));
        const ToolRun json = kervale({"status", "--json"});
        EXPECT_EQ(json.status, 1);
        EXPECT_NE(json.out.find("\"slot_problem\":\"the "), std::string::npos) << json.out;
        host.signal(SIGCONT);
    }
}

}  // namespace
}  // namespace kervale::testing
