// kervale status as a technician runs it: the exit status and the reason, in text and JSON.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kervale::testing
