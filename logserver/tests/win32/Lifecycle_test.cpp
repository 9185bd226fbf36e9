// The log server in real Windows processes (run under Wine): kervale.dll loaded by test clients
// that share the machine's objects and its log; what Windows shows beyond the scenarios every
// platform runs (scenarios/LifecycleScenarios.cpp).
//
// A process exit ends the server thread only between two passes (see ExitHold.h), and the exit's
// detach takes over what the thread left (ExitTakeover.h). The tests that count every message
// still let a host exit once its messages are in the log ("await"), or with its server thread
// suspended between two messages, as Windows ends threads; others let a host exit in the middle
// of the traffic, and check what holds then.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ClientProcess.h"
#include "TestMessage.h"

namespace kervale::testing {
namespace {

using Labels = std::vector<std::string>;

// Every record is written, and a few thousand messages stay in one log.
constexpr char kAllRecords[] = "[VANTEX]\r\nTIPO=TODOS\r\nTAMANHO=1000\r\n";

class LifecycleTest : public ::testing::Test {
  protected:
    Machine machine{kAllRecords};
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

Labels numbered(const std::string& prefix, int last, int first = 1) {
    Labels labels;
    for (int k = first; k <= last; ++k) labels.push_back(prefix + std::to_string(k));
    return labels;
}

Labels joined(Labels a, const Labels& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Once every process has gone: each label of `expected` is in the logs exactly once, in order.
void expectEachOnceInOrder(const Labels& expected) {
    ASSERT_TRUE(waitUntilNoServer());
    const Labels labels = logLabels(readLog(true) + readLog());
    for (const std::string& l : expected) EXPECT_EQ(countOf(labels, l), 1) << l;
    EXPECT_EQ(inOrder(labels, expected), expected);
}

std::string maskStartTime(const std::string& log) {
    static const std::regex startTime(
        "Inicio do Log:[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
    return std::regex_replace(log, startTime, "Inicio do Log:<time>");
}

// Lets a holding host go on to its next "hold" and gives the one thread it started meanwhile
// (its server's), 0 when it started none or several.
std::uint32_t serverThreadStartedBy(Client& host) {
    const std::set<std::uint32_t> before = threadIds(host.pid());
    host.proceed();
    if (host.expect("holding") != "holding") return 0;
    const std::set<std::uint32_t> after = threadIds(host.pid());
    std::vector<std::uint32_t> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    return added.size() == 1 ? added[0] : 0;
}

TEST_F(LifecycleTest, EveryMessageOfSeveralProcessesIsLoggedOnceAndInItsOrder) {
    Client a({"hold", "burst", "A", "400", "hold"});
    Client b({"hold", "burst", "B", "400", "hold"});
    Client c({"hold", "threads", "3", "T", "150", "hold"});
    Labels expected = joined(numbered("A", 400), numbered("B", 400));
    for (int t = 0; t < 3; ++t)
        expected = joined(expected, numbered("T" + std::to_string(t) + "-", 150));
    for (Client* client : {&a, &b, &c}) ASSERT_EQ(client->expect("holding"), "holding");
    for (Client* client : {&a, &b, &c}) client->proceed();
    for (Client* client : {&a, &b, &c}) ASSERT_EQ(client->expect("holding"), "holding");
    waitForLabels(expected);
    for (Client* client : {&a, &b, &c}) client->proceed();
    for (Client* client : {&a, &b, &c}) EXPECT_EQ(client->wait(), 0);
    expectEachOnceInOrder(numbered("A", 400));
    expectEachOnceInOrder(numbered("B", 400));
    for (int t = 0; t < 3; ++t) expectEachOnceInOrder(numbered("T" + std::to_string(t) + "-", 150));
}

// The host exits (from main, or through ExitProcess) while messages wait in its slot: the system
// ends the server thread before the library's detach, which handles them. Then the next call,
// in another process, starts a new server.
TEST_F(LifecycleTest, AHostThatExitsHandlesWhatWaitsInItsSlotAndAnotherProcessGoesOn) {
    for (const std::string ending : {"return", "exit-process"}) {
        SCOPED_TRACE(ending);
        const std::string round = ending == "return" ? "R" : "X";
        Labels hostCommands{"hold", "send", round + "H0", "await", round + "H0", "hold"};
        if (ending == "exit-process")
            hostCommands.insert(hostCommands.end(), {"exit-process", "0"});
        Client host(hostCommands);
        ASSERT_EQ(host.expect("holding"), "holding");
        const std::uint32_t server = serverThreadStartedBy(host);
        ASSERT_NE(server, 0u);
        {
            // Idle between two messages; what is sent now waits in the slot (Wine takes about
            // 160 messages into a slot that nobody reads before it makes writers wait).
            const SuspendedThread paused(server);
            ASSERT_TRUE(paused.suspended());
            Client sender({"burst", round + "W", "100"});
            EXPECT_EQ(sender.wait(), 0);
            EXPECT_EQ(countOf(logLabels(readLog()), round + "W1"), 0) << "nothing handled yet";
            host.proceed();
            EXPECT_EQ(host.wait(), 0);
        }
        EXPECT_FALSE(serverRunning());
        Client next({"send", round + "N1", "await", round + "N1"});
        EXPECT_EQ(next.wait(), 0);
        expectEachOnceInOrder(
            joined(joined({round + "H0"}, numbered(round + "W", 100)), {round + "N1"}));
    }
}

// A process that sends and exits at once, through each way out: the system ends its server thread
// wherever it is (creating the log, writing it, reading the slot), and the exit's detach finishes
// the work. Every run, on a machine with no log yet: each message once and in order, under one
// whole header (no start block after a cut one), the totals' block in place.
TEST(ExitAtOnceTest, EveryMessageIsLoggedOnceUnderAWholeHeader) {
    constexpr int kRuns = 25;  // per way out
    const std::string header =
        "Servidor de Log - QUENDAL versao 2.1\r\nInicio do Log:<time>\r\n\r\n"
        "INFORMACOES DA MAQUINA:\r\nNAO EXISTE:\r\nConfiguracao do VANTEX:\r\n"
        "TIPO    = TODOS\r\nEVENTOS = 5 SEM EFEITO\r\nTAMANHO = 1000KB\r\n"
        "LOCALIZA = C:/VANTEX\r\n\r\nPerif. Registrador\r\n" +
        std::string(512, ' ') + "\r\n";
    const Labels sent = numbered("E", 10);
    for (const std::string ending : {"return", "exit-process"}) {
        int wrong = 0;
        for (int run = 1; run <= kRuns; ++run) {
            SCOPED_TRACE(ending + " run " + std::to_string(run));
            const Machine machine(kAllRecords);
            Labels commands{"burst", "E", "10"};
            if (ending == "exit-process") commands.insert(commands.end(), {"exit-process", "0"});
            Client client(commands);
            EXPECT_EQ(client.wait(), 0);
            ASSERT_TRUE(waitUntilNoServer());
            const std::string log = maskStartTime(readLog());
            const bool whole = log.compare(0, header.size(), header) == 0 &&
                               log.find("Servidor de Log", 1) == std::string::npos;
            EXPECT_TRUE(whole) << log.substr(0, header.size() + 100);
            EXPECT_EQ(logLabels(log), sent);
            if (!whole || logLabels(log) != sent) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << ending;
    }
}

// A slow host (each write of its server waits kSlowWriteMs) exits with a long queue: its own
// burst, sent while its server thread is held between two messages, so that all of it waits. The
// system ends the server thread; the exit then logs every message still waiting, however long
// that takes, before the process goes: nothing is lost, and the order is kept.
TEST_F(LifecycleTest, ASlowHostThatExitsWithALongQueueLogsAllOfItFirst) {
    constexpr int kSent = 150;  // one write each (no amount): 3 s of writing at 20 ms a write
    // Q0 makes the log first, so that the exit does not meet the making of a new log (see
    // ExitTakeover.h: a message whose work had begun to change the disk keeps only whole lines).
    Client host({"--library", "kervale_faulty.dll", "hold", "send", "Q0", "await", "Q0", "hold",
                 "burst", "Q", std::to_string(kSent)},
                {"KERVALE_TEST_FAULTS=fileSlowWrite:1000000"});
    ASSERT_EQ(host.expect("holding"), "holding");
    const std::uint32_t server = serverThreadStartedBy(host);
    ASSERT_NE(server, 0u);
    {
        const SuspendedThread paused(server);
        ASSERT_TRUE(paused.suspended());
        host.proceed();  // the burst, then an exit from main at once
        ASSERT_EQ(host.expect("burst-done"), "burst-done");
        EXPECT_EQ(countOf(logLabels(readLog()), "Q1"), 0) << "nothing handled yet";
        EXPECT_EQ(host.wait(60000), 0);
    }
    expectEachOnceInOrder(numbered("Q", kSent, 0));
}

// The host exits in the middle of the traffic. Its server is ended wherever it was, so the
// message it was handling may be lost; nothing is logged twice or out of order, and the other
// process's calls find the next server.
TEST_F(LifecycleTest, AHostThatExitsWhileBusyHandsOverToTheNextCall) {
    Client host({"send", "BH0", "await", "BH0", "hold", "burst", "BH", "300"});
    ASSERT_EQ(host.expect("holding"), "holding");
    Client sender(
        {"hold", "burst", "BW", "1500", "hold", "burst", "BV", "200", "await", "BV200", "hold"});
    ASSERT_EQ(sender.expect("holding"), "holding");
    sender.proceed();
    ASSERT_EQ(sender.expect("burst-start"), "burst-start");
    host.proceed();
    host.wait();
    ASSERT_EQ(sender.expect("holding"), "holding");
    sender.proceed();  // after the host has gone
    EXPECT_EQ(sender.expect("awaited"), "awaited BV200");
    ASSERT_EQ(sender.expect("holding"), "holding");
    sender.proceed();
    EXPECT_EQ(sender.wait(), 0);

    ASSERT_TRUE(waitUntilNoServer());
    const Labels labels = logLabels(readLog(true) + readLog());
    for (const Labels& own : {numbered("BH", 300, 0), numbered("BW", 1500), numbered("BV", 200)}) {
        const Labels logged = inOrder(labels, own);
        Labels expectedOrder;
        for (const std::string& l : own)
            if (countOf(logged, l) != 0) expectedOrder.push_back(l);
        EXPECT_EQ(logged, expectedOrder) << "each once, in order";
    }
    EXPECT_EQ(inOrder(labels, numbered("BV", 200)), numbered("BV", 200));
}

// An owner of "MutexLog" that never lets go (frozen, or in a debugger) costs one call a bounded
// wait (as long as a stop may take); later calls return at once, and each dropped message is
// counted.
TEST_F(LifecycleTest, AnOwnerOfTheMutexThatNeverLetsGoBoundsEveryCall) {
    Client owner({"lock-mutex", "hold"});
    ASSERT_EQ(owner.expect("holding"), "holding");
    Client caller({"timed-burst", "X", "5", "counters"});
    const std::string done = caller.expect("timed-done");
    const std::string counters = caller.expect("counters");
    EXPECT_EQ(caller.wait(), 0);
    long worstUs = 0, slow = 0;
    ASSERT_EQ(std::sscanf(done.c_str(), "timed-done %ld %ld", &worstUs, &slow), 2) << done;
    EXPECT_LE(worstUs, 6000000) << "a call waits as long as a stop may take, no longer";
    EXPECT_EQ(slow, 1) << "later calls only try the mutex";
    EXPECT_NE(counters.find("frozen=5"), std::string::npos) << counters;
    owner.kill();
}

// A host's server keeps its library loaded (FreeLibrary leaves it be) until the process exits;
// a process that never hosted unloads and loads again freely.
TEST_F(LifecycleTest, UnloadingLeavesAHostsServerRunning) {
    Client host({"send", "U1", "unload", "hold"});
    ASSERT_EQ(host.expect("holding"), "holding");
    EXPECT_TRUE(serverRunning());
    Client guest({"send", "U2", "unload", "load", "send", "U3", "await", "U3", "unload"});
    EXPECT_EQ(guest.wait(), 0);
    EXPECT_TRUE(serverRunning());
    host.proceed();
    EXPECT_EQ(host.wait(), 0);
    expectEachOnceInOrder({"U1", "U2", "U3"});
}

// ---- the log's header, from the configuration in the Windows directory ------------------------

struct HeaderCase {
    const char* name;
    std::string configuration;
    std::string machineAndSettings;  // from "INFORMACOES DA MAQUINA:" to the blank line
};

TEST(LogHeaderTest, ANewLogBeginsWithTheFullHeaderOfTheConfigurationInForce) {
    const HeaderCase cases[] = {
        {"settings and machine section",
         "[VANTEX]\r\nTIPO=Todos\r\nEVENTOS=7\r\nTAMANHO=200\r\n"
         "[MAQUINA]\r\nNOME=CAIXA01\r\nLOJA=0042\r\nModelo = QX 3 \r\n",
         "INFORMACOES DA MAQUINA:\r\nNOME=CAIXA01\r\nLOJA=0042\r\nModelo=QX 3\r\n"
         "Configuracao do VANTEX:\r\nTIPO    = TODOS\r\nEVENTOS = 7 SEM EFEITO\r\n"
         "TAMANHO = 200KB\r\nLOCALIZA = C:/VANTEX\r\n\r\n"},
        {"no file", "",
         "INFORMACOES DA MAQUINA:\r\nNAO EXISTE:\r\n"
         "Configuracao do VANTEX:\r\nTIPO    = XEVENTOS\r\nEVENTOS = 5\r\n"
         "TAMANHO = 100KB\r\nLOCALIZA = C:/VANTEX\r\n\r\n"},
        {"values out of range", "[VANTEX]\r\nTIPO=nada\r\nEVENTOS=40\r\nTAMANHO=5000\r\n",
         "INFORMACOES DA MAQUINA:\r\nNAO EXISTE:\r\n"
         "Configuracao do VANTEX:\r\nTIPO    = NADA--INVALIDO ADMITE:XEVENTOS\r\n"
         "EVENTOS = 40--INVALIDO ADMITE:10\r\n"
         "TAMANHO = 5000KB--INVALIDO ADMITE:1000KB\r\nLOCALIZA = C:/VANTEX\r\n\r\n"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Machine machine(c.configuration);
        const std::string header =
            "Servidor de Log - QUENDAL versao 2.1\r\n"
            "Inicio do Log:<time>\r\n\r\n" +
            c.machineAndSettings + "Perif. Registrador\r\n" + std::string(512, ' ') + "\r\n";
        // Every record in TODOS; in XEVENTOS an event alone waits, and only the header is written.
        const bool all = c.machineAndSettings.find("TODOS") != std::string::npos;
        Client client({"send", "H1", "hold"});
        ASSERT_EQ(client.expect("holding"), "holding");
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
        std::string log = maskStartTime(readLog());
        while ((log.size() < header.size() || (all && logLabels(log).empty())) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            log = maskStartTime(readLog());
        }
        client.proceed();
        EXPECT_EQ(client.wait(), 0);
        EXPECT_EQ(log.substr(0, header.size()), header);
        EXPECT_EQ(logLabels(log), all ? Labels{"H1"} : Labels{});
    }
}

}  // namespace
}  // namespace kervale::testing
