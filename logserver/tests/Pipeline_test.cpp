// One message at a time through handleMessage, in process: the cases that need a fault or a
// file system trick to arise (the real processes are exercised by the process tests).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Counters.h"
#include "Diagnostics.h"
#include "FaultInjection.h"
#include "Pipeline.h"
#include "ServerState.h"
#include "SharedArea.h"
#include "TempRoot.h"
#include "TestMessage.h"

namespace kervale::testing {
namespace {

class PipelineUnitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state.area = area.get();
        platform::setFailureHook(&keepFailure);
        writeFile(root.file("C/WINDOWS/QUENDAL.INI"), "[VANTEX]\r\nTIPO=TODOS\r\n");
    }
    void TearDown() override {
        platform::clearFaults();
        platform::setFailureHook(nullptr);
    }

    void send(const char* label) {
        handleMessage(state, makeMessage({.unit = "ABC", .amount = 1, .label = label}));
        EXPECT_FALSE(state.log.isOpen()) << "no file stays open between messages";
    }
    std::string log() const { return readFile(root.file("C/VANTEX/VANTEX.LOG")); }

    // A message of a sequence, or (newLife) the start of a new life of the area.
    struct Step {
        const char* label;
        std::uint8_t level = 0;
        std::uint16_t amount = 1;
        std::string text = "";
        bool newLife = false;
    };

    // Runs the steps under a root of their own at a fixed time and gives the log. The step at
    // `cut` has its first write store only half of its bytes.
    std::string run(const char* config, const std::vector<Step>& steps,
                    std::size_t cut = std::size_t(-1)) {
        TempRoot own;
        writeFile(own.file("C/WINDOWS/QUENDAL.INI"), config);
        *area = SharedArea{};
        state.clock.localTime = [](platform::CivilTime& t) {
            t = {2024, 3, 5, 9, 7, 3, 2};
            return true;
        };
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            if (step.newLife) {
                *area = SharedArea{};
                continue;
            }
            if (i == cut) platform::injectFault(platform::Fault::fileShortWrite);
            LogMessage m = makeMessage(
                {.level = step.level, .unit = "ABC", .amount = step.amount, .label = step.label});
            if (!step.text.empty()) m = withData(m, kKindText, step.text);
            handleMessage(state, m);
            platform::clearFaults();
        }
        return readFile(own.file("C/VANTEX/VANTEX.LOG"));
    }

    static inline std::vector<std::string> failures;
    static void keepFailure(int, const char* text) { failures.emplace_back(text); }

    TempRoot root;
    std::unique_ptr<SharedArea> area = std::make_unique<SharedArea>();
    ServerState state;
};

// Once logging has started, a log that can be neither opened nor created costs the messages
// sent meanwhile, counted, each fault said on the diagnostic channel; the configured mode stays,
// and the first message after the fault cleared is logged: in a new log with a full header when
// the old one is gone, else in the old log.
TEST_F(PipelineUnitTest, ALogThatCannotBeMadeDropsItsMessagesUntilItCanBeAgain) {
    struct Case {
        const char* name;
        void (*fault)(const TempRoot&);
        void (*clear)(const TempRoot&);
        std::vector<std::string> labelsAfter;
    };
    const Case cases[] = {
        {"folder replaced by a file",
         [](const TempRoot& r) {
             std::filesystem::remove_all(r.file("C/VANTEX"));
             writeFile(r.file("C/VANTEX"), "not a folder");
         },
         [](const TempRoot& r) { std::filesystem::remove(r.file("C/VANTEX")); },
         {"NEXT"}},
        {"log replaced by a folder",
         [](const TempRoot& r) {
             std::filesystem::remove(r.file("C/VANTEX/VANTEX.LOG"));
             std::filesystem::create_directory(r.file("C/VANTEX/VANTEX.LOG"));
         },
         [](const TempRoot& r) { std::filesystem::remove(r.file("C/VANTEX/VANTEX.LOG")); },
         {"NEXT"}},
        {"folder moved away and back",
         [](const TempRoot& r) {
             std::filesystem::rename(r.file("C/VANTEX"), r.file("C/ASIDE"));
             writeFile(r.file("C/VANTEX"), "not a folder");
         },
         [](const TempRoot& r) {
             std::filesystem::remove(r.file("C/VANTEX"));
             std::filesystem::rename(r.file("C/ASIDE"), r.file("C/VANTEX"));
         },
         {"FIRST", "NEXT"}},
        {"every open refused (a read-only mount)",
         [](const TempRoot&) { platform::injectFault(platform::Fault::fileOpen, 4); },
         [](const TempRoot&) { platform::clearFaults(); },
         {"FIRST", "NEXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot caseRoot;
        writeFile(caseRoot.file("C/WINDOWS/QUENDAL.INI"), "[VANTEX]\r\nTIPO=TODOS\r\n");
        *area = SharedArea{};
        send("FIRST");
        ASSERT_NE(readFile(caseRoot.file("C/VANTEX/VANTEX.LOG")).find("FIRST"), std::string::npos);

        c.fault(caseRoot);
        const SharedCounters before = readCounters();
        failures.clear();
        send("LOST1");
        send("LOST2");
        EXPECT_EQ(area->mode, kModeAll) << "the configured mode stays";
        EXPECT_EQ(readCounters().droppedLogUnwritable - before.droppedLogUnwritable, 2u);
        EXPECT_FALSE(failures.empty()) << "the fault is reported";

        c.clear(caseRoot);
        send("NEXT");
        const std::string text = readFile(caseRoot.file("C/VANTEX/VANTEX.LOG"));
        EXPECT_EQ(text.rfind("Servidor de Log - QUENDAL versao 2.1\r\n", 0), 0u);
        EXPECT_EQ(logLabels(text), c.labelsAfter) << text;
        const std::string total = c.labelsAfter.size() == 1 ? "ABC          1" : "ABC          2";
        EXPECT_NE(text.find("Perif. Registrador\r\n" + total + "\r\n"), std::string::npos)
            << "the totals count the lines of this log";
        EXPECT_EQ(area->mode, kModeAll);
    }
}

// A write that stores part of its bytes (a full disk, a file-size limit) at any point of a
// message's work: the message is dropped whole. The log is then exactly the log of the same
// sequence without that message: no fragment, no record glued to one, totals that count only the
// lines in the log, collapse updates onto whole lines, held events still held.
TEST_F(PipelineUnitTest, AMessageWhoseWriteIsCutLeavesTheLogAsIfItHadNotBeenSent) {
    const std::string wide(30, 'w');  // wraps its line in pieces of 80
    const Step a{"A"}, b{"B"}, wrapped{"LONG", 0, 2, wide};
    const Step event1{"E1"}, event2{"E2"}, event3{"E3"}, fault1{"F1", 0x81}, fault2{"F2", 0x82};
    const Step newLife{"", 0, 0, "", true};
    const char* const all = "[VANTEX]\r\nTIPO=TODOS\r\n";
    const char* const selective = "[VANTEX]\r\nTIPO=XEVENTOS\r\n";
    struct Case {
        const char* name;
        const char* config;
        std::vector<Step> steps;
        std::size_t cut;  // the step whose first write stores only half
    };
    std::vector<Step> repeats(14, a);
    repeats.push_back(b);
    const Case cases[] = {
        {"a record line", all, {a, b, a}, 1},
        {"a wrapped line", all, {a, wrapped, b}, 1},
        {"the header of a new log", all, {a, b}, 0},
        {"the start block of a new life", all, {a, newLife, b, a}, 2},
        {"a repeat's full line", all, {a, a, a, b}, 1},
        {"a collapse update", all, repeats, 12},
        {"the last collapse update", all, std::vector<Step>(13, a), 12},
        {"held events and their fault", selective, {event1, event2, fault1, event3, fault2}, 2},
        {"a fault's line after a collapse", selective, {fault1, fault1, fault1, fault1, fault1,
                                                        fault1, fault1, fault1, fault1, fault1,
                                                        fault1, fault1, event1, fault1}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> without = c.steps;
        without.erase(without.begin() + static_cast<std::ptrdiff_t>(c.cut));
        const std::string expected = run(c.config, without);
        const SharedCounters before = readCounters();
        failures.clear();
        const std::string text = run(c.config, c.steps, c.cut);
        EXPECT_EQ(text, expected);
        EXPECT_EQ(readCounters().droppedLogUnwritable - before.droppedLogUnwritable, 1u);
        EXPECT_FALSE(failures.empty()) << "the fault is reported";
    }
}

TEST_F(PipelineUnitTest, ARotationThatCannotCreateTheNewLogDropsItsMessageAndTheNextOneCreates) {
    send("FIRST");
    std::string full = log();
    full += std::string(102400 + 1 - full.size(), 'x');  // over the 100 KB limit
    writeFile(root.file("C/VANTEX/VANTEX.LOG"), full);

    platform::injectFault(platform::Fault::fileOpen, 1, 1);  // the open succeeds, the create fails
    send("DROPPED");
    EXPECT_EQ(readFile(root.file("C/VANTEX/VANTEX.ANT")), full) << "the old log is kept whole";
    EXPECT_FALSE(fileExists(root.file("C/VANTEX/VANTEX.LOG")));
    EXPECT_NE(area->mode, kModeDisabled);

    send("NEXT");
    const std::string text = log();
    EXPECT_EQ(text.rfind("Servidor de Log - QUENDAL versao 2.1\r\n", 0), 0u) << "a full header";
    EXPECT_NE(text.find("NEXT"), std::string::npos);
    EXPECT_EQ(text.find("DROPPED"), std::string::npos);
}

}  // namespace
}  // namespace kervale::testing

namespace kervale::testing {
namespace {

// Text data with an LF, repeated into a collapse: the LF is stored as CR LF, the tally block and
// the collapsed line are found where they are on disk.
TEST_F(PipelineUnitTest, TextWithALineFeedCollapsesAndKeepsTheTally) {
    const LogMessage m =
        withData(makeMessage({.unit = "ABC", .amount = 1, .label = "LF"}), kKindText, "a\nb");
    for (int i = 0; i < 13; ++i) handleMessage(state, m);  // 11 full lines, then 2 repeats

    const std::string text13 = log();
    for (std::size_t at = text13.find('\n'); at != std::string::npos; at = text13.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && text13[at - 1] == '\r') << "a bare LF at " << at;
    EXPECT_NE(text13.find("\r\nABC         13\r\n"), std::string::npos) << "the tally";
    std::size_t lines = 0, last = 0;
    for (std::size_t at = text13.find("\r\n|013|"); at != std::string::npos;
         at = text13.find("\r\n|013|", at + 1), ++lines)
        last = at + 2;
    EXPECT_EQ(lines, 11u);
    EXPECT_EQ(area->lastLinePos, last);
    EXPECT_EQ(text13.substr(last + 33, 4), "0002") << "the collapse went to the last full line";
    EXPECT_EQ(text13.substr(last + 70), "|03|a\r\nb|\r\n");
}

}  // namespace
}  // namespace kervale::testing
