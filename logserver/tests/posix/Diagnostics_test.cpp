// What the library tells a user who asks why nothing is logged: the diagnostic channel
// (KERVALE_DEBUG), the shared counters, and the status query, with real processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Counters.h"
#include "ProcessSupport.h"
#include "Status.h"
#include "TempRoot.h"

namespace kervale::testing {
namespace {

class DiagnosticsTest : public ::testing::Test {
  protected:
    TempRoot root;
    std::string channel = root.file("diagnostics.txt");

    std::string debugTo() const { return "KERVALE_DEBUG=" + channel; }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const std::string text = readFile(channel);
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out;
    }

    bool saidSomething(const std::string& part) const {
        for (const std::string& line : lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
};

// Runs a client to its end with its standard error sent to `path`.
int runWithStderrTo(const std::string& path, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
    const int saved = ::dup(2);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    int status;
    {
        Client client(args, env);
        ::dup2(saved, 2);
        status = client.wait();
    }
    ::close(file);
    ::close(saved);
    return status;
}

TEST_F(DiagnosticsTest, TheChannelIsSilentUnlessAsked) {
    const std::string errors = root.file("stderr.txt");
    ::unsetenv("KERVALE_DEBUG");
    writeFile(root.file("C/WINDOWS/QUENDAL.INI"), "[VANTEX]\nDRIVER=Q\n");  // a failing case
    EXPECT_EQ(runWithStderrTo(errors, {"send", "QUIET"}), 0);
    EXPECT_EQ(readFile(errors), "");

    EXPECT_EQ(runWithStderrTo(errors, {"send", "LOUD"}, {"KERVALE_DEBUG=1"}), 0);
    const std::string said = readFile(errors);
    EXPECT_NE(said.find("kervale["), std::string::npos) << said;
    EXPECT_NE(said.find("server started in process"), std::string::npos) << said;
}

TEST_F(DiagnosticsTest, AServerSaysWhereItRunsAndWhatItRead) {
    writeFile(root.file("C/WINDOWS/QUENDAL.INI"), "[VANTEX]\nTIPO=TODOS\nTAMANHO=1000\nTIPOS=x\n");
    Client client({"send", "A", "hold"}, {debugTo()});
    const std::string pid = std::to_string(client.pid());
    ASSERT_EQ(client.expect("holding"), "holding");
    waitForLabels({"A"});  // the configuration is read for the first message
    client.proceed();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_TRUE(saidSomething("attached: drive C: is " + root.path()));
    EXPECT_TRUE(saidSomething("server started in process " + pid));
    EXPECT_TRUE(saidSomething("configuration: TODOS, window 5, limit 1000 KB, folder C:/VANTEX/"));
    EXPECT_TRUE(saidSomething("QUENDAL.INI: TIPOS= in [VANTEX] is not read: TIPO=?"));
    EXPECT_TRUE(saidSomething("server stopped in process " + pid));
}

// Each case that used to log nothing and say nothing now gives a line and a status naming it.
TEST_F(DiagnosticsTest, SilentFailuresAreNamed) {
    struct Case {
        const char* name;
        const char* config;   // QUENDAL.INI, or null
        bool logIsAFolder;
        const char* said;     // part of a diagnostic line
        const char* reason;   // part of the status reason
    };
    const Case cases[] = {
        {"a drive letter that does not exist", "[VANTEX]\nDRIVER=Q\n", false,
         "no log can be opened or created in Q:/", "Q:/"},
        {"a folder where the log should be", "[VANTEX]\nTIPO=TODOS\n", true,
         "no log can be opened or created in C:/VANTEX/", "C:/VANTEX/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot own;
        channel = own.file("diagnostics.txt");
        if (c.config != nullptr) writeFile(own.file("C/WINDOWS/QUENDAL.INI"), c.config);
        if (c.logIsAFolder) ::mkdir(own.file("C").c_str(), 0700), ::mkdir(own.file("C/VANTEX").c_str(), 0700),
                            ::mkdir(own.file("C/VANTEX/VANTEX.LOG").c_str(), 0700);
        Client holder({"hold"});  // keeps the counters' life going
        ASSERT_EQ(holder.expect("holding"), "holding");
        Client client({"send", "LOST", "hold"}, {debugTo()});
        ASSERT_EQ(client.expect("holding"), "holding");
        EXPECT_TRUE(waitUntil([] { return queryStatus().counters.droppedLogUnwritable == 1; }));
        client.proceed();
        EXPECT_EQ(client.wait(), 0);
        EXPECT_TRUE(saidSomething(c.said)) << readFile(channel);
        const StatusReport status = queryStatus();
        EXPECT_FALSE(status.ok);
        EXPECT_NE(status.reason.find(c.reason), std::string::npos) << status.reason;
        EXPECT_EQ(status.counters.droppedLogUnwritable, 1u);
    }
}

TEST_F(DiagnosticsTest, AnUnusableRootIsNamed) {
    writeFile(root.file("plain-file"), "x");
    const std::string below = root.file("plain-file/root");
    Client client({"--no-config", "send", "LOST"}, {debugTo(), "KERVALE_ROOT=" + below});
    EXPECT_EQ(client.wait(), 0);
    EXPECT_FALSE(lines().empty()) << "the failure is said";
    ::setenv("KERVALE_ROOT", below.c_str(), 1);
    const StatusReport status = queryStatus();
    ::setenv("KERVALE_ROOT", root.path().c_str(), 1);
    EXPECT_FALSE(status.ok);
    EXPECT_NE(status.reason.find("root"), std::string::npos) << status.reason;
}

TEST_F(DiagnosticsTest, AStoppedHostIsNamed) {
    Client host({"send", "FIRST", "hold"});
    ASSERT_EQ(host.expect("holding"), "holding");
    waitForLabels({"FIRST"});  // the server runs (its start may outlast the first call)
    StatusReport status = queryStatus();
    EXPECT_TRUE(status.ok) << status.reason;
    EXPECT_TRUE(status.serverRunning);
    EXPECT_EQ(status.hostPid, static_cast<unsigned long>(host.pid()));
    host.signal(SIGSTOP);
    waitUntil([&] {  // the stop takes effect a little later
        status = queryStatus();
        return status.hostState == "stopped";
    });
    host.signal(SIGCONT);
    EXPECT_FALSE(status.ok);
    EXPECT_NE(status.reason.find("stopped"), std::string::npos) << status.reason;
    host.proceed();
    EXPECT_EQ(host.wait(), 0);
    status = queryStatus();
    EXPECT_FALSE(status.serverRunning);
    EXPECT_TRUE(status.ok) << "no server is no fault: the next call starts one";
}

TEST_F(DiagnosticsTest, AFloodOfFailuresGivesABoundedNumberOfLines) {
    writeFile(root.file("C/WINDOWS/QUENDAL.INI"), "[VANTEX]\nDRIVER=Q\n");
    Client holder({"hold"});  // keeps the counters' life going
    ASSERT_EQ(holder.expect("holding"), "holding");
    Client client({"burst", "F", "2000"}, {debugTo()});
    EXPECT_EQ(client.wait(), 0);
    // The host's exit reads what waits for a bounded time only: the next server handles the rest.
    Client next({"send", "NEXT", "hold"});
    ASSERT_EQ(next.expect("holding"), "holding");
    EXPECT_TRUE(waitUntil([] { return queryStatus().counters.droppedLogUnwritable == 2001; }))
        << queryStatus().counters.droppedLogUnwritable;
    EXPECT_TRUE(saidSomething("message dropped"));
    EXPECT_LT(lines().size(), 12u) << readFile(channel);
    EXPECT_EQ(readCounters(nullptr).droppedLogUnwritable, 0u) << "this process has its own block";
    next.proceed();
    EXPECT_EQ(next.wait(), 0);
}

TEST_F(DiagnosticsTest, CountersAddUpAcrossProcesses) {
    writeFile(root.file("C/WINDOWS/QUENDAL.INI"), "[VANTEX]\nTIPO=TODOS\nTAMANHO=100\n");
    Client holder({"hold"});  // the counters live while a process holds them
    ASSERT_EQ(holder.expect("holding"), "holding");
    Client a({"burst", "A", "700"});
    Client b({"burst", "B", "700"});
    Client bad({"message", "99", "0", "XYZ", "0", "REFUSED", "-", "message", "15", "0x81", "IMP", "2",
                "FAULT", "-"});
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
    EXPECT_EQ(bad.wait(), 0);
    // A host's exit reads what waits for a bounded time only: the next server handles the rest.
    Client next({"send", "NEXT", "hold"});
    ASSERT_EQ(next.expect("holding"), "holding");
    waitForLabels({"A700", "B700", "FAULT", "NEXT"});
    // Everything is in the log; the counters of the last pass follow it a little later.
    SharedCounters c{};
    waitUntil([&] {
        c = queryStatus().counters;
        return c.received == 1403 && c.received == c.logged + c.rejected + c.droppedLogUnwritable;
    });
    next.proceed();
    EXPECT_EQ(next.wait(), 0);
    EXPECT_EQ(c.received, 1403u);
    EXPECT_EQ(c.rejected, 1u);
    EXPECT_EQ(c.received, c.logged + c.rejected + c.droppedLogUnwritable);
    EXPECT_GE(c.serverStarts, 1u);
    EXPECT_GE(c.rotations, 1u) << "1403 lines pass 100 KB";
}

}  // namespace
}  // namespace kervale::testing
