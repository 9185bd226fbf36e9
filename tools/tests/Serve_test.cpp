// kervale serve keeps the shared area and hosts the server for short-lived senders, and kervale
// send says when its message was not taken or will not live: real processes, each test under its
// own machine root.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ProcessSupport.h"
#include "TempRoot.h"
#include "ToolSupport.h"

namespace kervale::testing {
namespace {

std::vector<std::string> labels(const std::vector<std::string>& objects) {
    std::vector<std::string> out;
    for (const std::string& o : objects) out.push_back(jsonField(o, "label"));
    return out;
}

// The record labels of the log once `last` is among them.
std::vector<std::string> loggedUpTo(const std::string& last) {
    std::vector<std::string> found;
    waitUntil([&] {
        found = labels(jsonLines(kervale({"show", "--json"}).out, {"record"}));
        return !found.empty() && found.back() == last;
    });
    return found;
}

class ServeTest : public ::testing::Test {
  protected:
    TempRoot root;
    std::string said = root.file("serve.err");

    bool serveSaid(const std::string& part) {
        return waitUntil([&] { return readFile(said).find(part) != std::string::npos; });
    }
};

TEST_F(ServeTest, ShortLivedSendersAddNoStartBlockAndHeldEventsWaitForTheirFault) {
    Background serve({kervalePath(), "serve"}, "", {}, said);
    ASSERT_TRUE(serveSaid("hosting the log server of " + root.path())) << readFile(said);

    // The default mode holds events until a fault: each sender ends before the fault comes.
    for (int i = 1; i <= 12; ++i) {
        const ToolRun r = kervale({"send", "--label", "E" + std::to_string(i)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "no warning: serve keeps the held events";
    }
    EXPECT_EQ(kervale({"send", "--label", "F", "--level", "fault1"}).status, 0);
    EXPECT_EQ(loggedUpTo("F"), (std::vector<std::string>{"E8", "E9", "E10", "E11", "E12", "F"}));
    const std::string shown = kervale({"show", "--json"}).out;
    EXPECT_EQ(jsonLines(shown, {"header"}).size(), 1u);
    EXPECT_EQ(jsonLines(shown, {"start"}).size(), 0u) << "one life of the shared area";

    const std::string status = kervale({"status", "--json"}).out;
    EXPECT_EQ(jsonField(status, "counters_live"), "true") << status;
    EXPECT_EQ(jsonField(status, "received"), "13") << status;
    EXPECT_EQ(jsonField(status, "pid"), std::to_string(serve.pid())) << status;

    EXPECT_EQ(serve.stop(), 0);
    EXPECT_NE(readFile(said).find("kervale serve: stopped"), std::string::npos) << readFile(said);
    EXPECT_EQ(jsonField(kervale({"status", "--json"}).out, "counters_live"), "false") << "nothing keeps them now";
}

TEST_F(ServeTest, TakesTheServerOverWhenItsHostLetsItGo) {
    Client host({"send", "FIRST", "hold"});
    ASSERT_EQ(host.expect("holding"), "holding");
    Background serve({kervalePath(), "serve"}, "", {}, said);
    ASSERT_TRUE(serveSaid("the server runs in process " + std::to_string(host.pid()))) << readFile(said);
    host.proceed();
    EXPECT_EQ(host.wait(), 0);
    EXPECT_TRUE(serveSaid("hosting the log server")) << readFile(said);
    EXPECT_TRUE(waitUntil([&] { return jsonField(kervale({"status", "--json"}).out, "pid") == std::to_string(serve.pid()); }));
    EXPECT_EQ(kervale({"send", "--label", "AFTER"}).status, 0);
    EXPECT_EQ(loggedUpTo("AFTER"), (std::vector<std::string>{"FIRST", "AFTER"}));
    EXPECT_EQ(serve.stop(), 0);
}

// send exits 1 when it can tell that its message was not taken, and warns when an event will be
// held with nothing to keep it.
TEST_F(ServeTest, SendSaysWhenItsMessageIsNotTakenOrWillNotLive) {
    {
        const std::string open = root.file("open");
        writeFile(open + "/x", "");
        ::chmod(open.c_str(), 0777);
        const ToolRun r = kervale({"send", "--label", "LOST"}, {"KERVALE_ROOT=" + open});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("not taken: the machine root " + open + ": group or others may write to it"),
                  std::string::npos) << r.err;
        EXPECT_NE(r.err.find("fix: chmod go-w " + open), std::string::npos) << r.err;
    }
    {
        // "MutexLog" kept by a process that does not let go, and no server: the message waits in
        // the slot, and the next server logs it.
        Client locker({"--no-config", "lock-mutex", "hold"});
        ASSERT_EQ(locker.expect("mutex-locked"), "mutex-locked");
        const ToolRun r = kervale({"send", "--label", "WAITED"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("the message waits in the mail slot"), std::string::npos) << r.err;
        locker.proceed();
        EXPECT_EQ(locker.wait(), 0);
        // A fault, which writes the held events before it (the default mode holds events).
        EXPECT_EQ(kervale({"send", "--label", "NEXT", "--level", "fault2"}).status, 0);
        const std::string log = readFile(root.file("C/VANTEX/VANTEX.LOG"));
        EXPECT_LT(log.find("WAITED|"), log.find("NEXT|")) << log;
    }
    struct Case {
        const char* name;
        std::vector<std::string> configuration;
        std::vector<std::string> args;
        bool keeper;  // another process holds the shared area
        bool warned;
    };
    const Case cases[] = {
        {"an event alone", {"TIPO=XEVENTOS"}, {"--label", "HELD"}, false, true},
        {"a fault", {"TIPO=XEVENTOS"}, {"--label", "FAULT", "--level", "fault2"}, false, false},
        {"every record written", {"TIPO=TODOS"}, {"--label", "ALL"}, false, false},
        {"an event while another process keeps the area", {"TIPO=XEVENTOS"}, {"--label", "KEPT"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot own;
        writeConfiguration(c.configuration);
        std::unique_ptr<Holder> keeper = c.keeper ? std::make_unique<Holder>() : nullptr;
        std::vector<std::string> args{"send"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = kervale(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("warning: in the selective mode") != std::string::npos, c.warned) << r.err;
    }
}

// The units that run kervale serve pass systemd's own check, with the program where the build put
// it (the install fills in its folder) and the manual page they name.
TEST_F(ServeTest, TheSystemdUnitsPassVerification) {
    if (run({"systemd-analyze", "--version"}).status != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    const std::string manuals = root.file("man");
    writeFile(manuals + "/man1/kervale.1", readFile(KERVALE_MANUAL_PAGE));
    const std::string runtime = root.file("run");
    ::mkdir(runtime.c_str(), 0700);
    for (const std::string name : {"system/kervale-serve.service", "user/kervale-serve.service"}) {
        SCOPED_TRACE(name);
        std::string unit = readFile(std::string(KERVALE_SYSTEMD_FOLDER) + "/" + name);
        const std::string placeholder = "@KERVALE_BINDIR@/kervale";
        ASSERT_NE(unit.find("ExecStart=" + placeholder + " serve\n"), std::string::npos);
        unit.replace(unit.find(placeholder), placeholder.size(), kervalePath());
        const std::string copy = root.file("units/" + name);
        writeFile(copy, unit);
        std::vector<std::string> verify{"systemd-analyze"};
        if (name.starts_with("user/")) verify.push_back("--user");
        verify.insert(verify.end(), {"verify", copy});
        const ToolRun r = run(verify, {"MANPATH=" + manuals, "XDG_RUNTIME_DIR=" + runtime});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace kervale::testing
