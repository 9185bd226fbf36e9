// Messages handled in passes with the log opened once give the bytes that each message handled
// alone gives, whatever falls in the middle of a pass: a rotation, a collapse update of a line
// written in the same pass, rejections, held events flushed, a failing store.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "FaultInjection.h"
#include "MessageScript.h"
#include "PassJournal.h"
#include "Pipeline.h"
#include "ServerState.h"
#include "SharedArea.h"
#include "TempRoot.h"
#include "TestMessage.h"

namespace kervale::testing {
namespace {

constexpr char kAll[] = "[VANTEX]\r\nTIPO=TODOS\r\nTAMANHO=100\r\n";
constexpr char kSelective[] = "[VANTEX]\r\nTIPO=XEVENTOS\r\nEVENTOS=5\r\nTAMANHO=100\r\n";

constexpr std::size_t kAlone = 0;  // handleMessage for each message, the log opened each time

struct Files {
    std::string log;
    std::string previous;
    bool operator==(const Files&) const = default;
};

std::vector<std::string> failures;
void keepFailure(int, const char* text) { failures.emplace_back(text); }

LogMessage message(const char* label, std::uint8_t level, std::uint16_t amount, const char* text,
                   const char* unit = "ABC") {
    const LogMessage m =
        makeMessage({.level = level, .unit = unit, .amount = amount, .label = label});
    return text != nullptr ? withData(m, kKindText, text) : m;
}

// Runs of equal records cut by others and by every pass size, so that collapse updates fall on
// lines of the same pass and of earlier ones; faults, which the selective mode writes with the
// events held before them; rejected fields. The runs' units and labels hold line ends and
// separators, and in the fourth round (which the middle of the script cuts) so many LFs that the
// line an update overwrites takes 85 bytes.
std::vector<LogMessage> collapseScript() {
    struct Run {
        const char* unit;
        const char* label;
    };
    const Run runs[] = {{"ABC", "RUN"},        {"ABC", "R\rUN"},   {"A\nC", "R\nUN"},
                        {"\n\n\n", "\n\n\n\n\n\n\n\n\n\n\n\n"}, {"ABC", "R\r\nUN"}, {"A|C", "R|UN"}};
    std::vector<LogMessage> script;
    for (int round = 0; round < 6; ++round) {
        const Run& run = runs[round];
        for (int i = 0; i < 13 + round * 5; ++i)
            script.push_back(message(run.label, 0, 1, "same", run.unit));
        script.push_back(message("OTHER", 1, 2, nullptr));
        for (int i = 0; i < round + 1; ++i) script.push_back(message(run.label, 0, 1, "same", run.unit));
        script.push_back(message("FAULT", 0x81, 0, "fault\nline"));
        LogMessage rejected = message("BADLEVEL", 7, 3, nullptr);
        script.push_back(rejected);
        for (int i = 0; i < 11; ++i) script.push_back(message("FAULTRUN", 0x82, 0, nullptr));
    }
    return script;
}

class PassTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setFailureHook(&keepFailure); }
    void TearDown() override {
        platform::clearFaults();
        platform::setFailureHook(nullptr);
        failures.clear();
    }

    void start(const char* config, bool keepLogOpen = false) {
        state.reset();
        root.reset();  // its end restores the environment of before it
        root = std::make_unique<TempRoot>();
        writeFile(root->file("C/WINDOWS/QUENDAL.INI"), config);
        area = std::make_unique<SharedArea>();
        state = std::make_unique<ServerState>();
        state->area = area.get();
        state->keepLogOpen = keepLogOpen;
        state->clock.localTime = [](platform::CivilTime& t) {
            t = {2024, 3, 5, 9, 7, 3, 2};
            return true;
        };
    }

    // Handles `messages` in passes of `passSize` (kAlone: each alone).
    void handle(const std::vector<LogMessage>& messages, std::size_t passSize) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (passSize == kAlone) {
                handleMessage(*state, messages[i]);
                continue;
            }
            handleInPass(*state, messages[i]);
            if ((i + 1) % passSize == 0) endPass(*state);
        }
        if (passSize != kAlone) endPass(*state);
        if (!state->keepLogOpen) {
            EXPECT_FALSE(state->log.isOpen()) << "no file stays open between passes";
        }
    }

    Files files() const {
        return {readFile(root->file("C/VANTEX/VANTEX.LOG")),
                readFile(root->file("C/VANTEX/VANTEX.ANT"))};
    }

    Files run(const char* config, const std::vector<LogMessage>& messages, std::size_t passSize,
              bool keepLogOpen = false) {
        start(config, keepLogOpen);
        handle(messages, passSize);
        return files();
    }

    std::unique_ptr<TempRoot> root;
    std::unique_ptr<SharedArea> area;
    std::unique_ptr<ServerState> state;
};

TEST_F(PassTest, EveryPassSizeGivesTheBytesOfMessagesHandledAlone) {
    struct Script {
        const char* name;
        std::vector<LogMessage> messages;
    };
    const Script scripts[] = {{"message script", messageScript()}, {"collapses", collapseScript()}};
    const char* const configs[] = {kAll, kSelective};
    const std::size_t passSizes[] = {1, 2, 7, 64, kPassLimit, 100000};
    for (const Script& script : scripts)
        for (const char* config : configs) {
            SCOPED_TRACE(std::string(script.name) + (config == kAll ? ", TODOS" : ", XEVENTOS"));
            const Files alone = run(config, script.messages, kAlone);
            ASSERT_FALSE(alone.log.empty());
            if (script.name == std::string("message script") && config == kAll) {
                EXPECT_FALSE(alone.previous.empty()) << "the script rotates the log";
            }
            for (const std::size_t passSize : passSizes)
                for (const bool keepLogOpen : {false, true}) {
                    SCOPED_TRACE("pass of " + std::to_string(passSize) + (keepLogOpen ? ", log kept open" : ""));
                    const Files passes = run(config, script.messages, passSize, keepLogOpen);
                    EXPECT_TRUE(passes.log == alone.log);
                    EXPECT_TRUE(passes.previous == alone.previous);
                }
        }
    EXPECT_TRUE(failures.empty()) << failures.front();
}

// What is done to the log from outside between two passes is seen by the next one, as by the
// next message alone, also by a server that keeps the log open from one pass to the next.
TEST_F(PassTest, ALogChangedBetweenPassesIsSeenByTheNextPass) {
    const std::vector<LogMessage> script = collapseScript();
    const std::size_t half = script.size() / 2;
    const std::vector<LogMessage> first(script.begin(), script.begin() + half);
    const std::vector<LogMessage> second(script.begin() + half, script.end());
    struct Change {
        const char* name;
        void (*apply)(const std::string& path);
    };
    const Change changes[] = {
        {"removed", [](const std::string& path) { std::remove(path.c_str()); }},
        {"a line added by hand",
         [](const std::string& path) { writeFile(path, readFile(path) + "by hand\r\n"); }},
        {"replaced", [](const std::string& path) { writeFile(path, "another file\r\n"); }},
        {"another file put in its place",
         [](const std::string& path) {
             writeFile(path + ".new", readFile(path));
             std::rename((path + ".new").c_str(), path.c_str());
         }},
        {"cut short", [](const std::string& path) { writeFile(path, readFile(path).substr(0, 700)); }},
        {"rotated", [](const std::string& path) {
             const std::string previous = path.substr(0, path.size() - 4) + ".ANT";
             std::rename(path.c_str(), previous.c_str());
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        Files expected;
        for (const std::size_t passSize : {kAlone, std::size_t{9}, kPassLimit})
            for (const bool keepLogOpen : {false, true}) {
                if (passSize == kAlone && keepLogOpen) continue;
                start(kAll, keepLogOpen);
                handle(first, passSize);
                change.apply(root->file("C/VANTEX/VANTEX.LOG"));
                handle(second, passSize);
                if (passSize == kAlone)
                    expected = files();
                else
                    EXPECT_TRUE(files() == expected) << "pass of " << passSize << (keepLogOpen ? ", log kept open" : "");
            }
    }
}

// A pass whose store fails is handled again one message at a time: a fault that clears leaves
// the log as if nothing had failed, one that stays drops the pass's messages whole.
TEST_F(PassTest, APassThatCannotBeStoredIsHandledAgainOneMessageAtATime) {
    const std::vector<LogMessage> script = collapseScript();
    const std::size_t half = script.size() / 2;
    const std::vector<LogMessage> first(script.begin(), script.begin() + half);
    const std::vector<LogMessage> second(script.begin() + half, script.end());
    for (const char* config : {kAll, kSelective}) {
        SCOPED_TRACE(config == kAll ? "TODOS" : "XEVENTOS");
        start(config);
        handle(first, kAlone);
        const Files before = files();
        handle(second, kAlone);
        const Files alone = files();

        start(config);
        handle(first, kAlone);
        platform::injectFault(platform::Fault::fileShortWrite);
        handle(second, kPassLimit);
        EXPECT_FALSE(failures.empty()) << "the fault was met";
        EXPECT_TRUE(files() == alone) << "a short store, then every message alone";

        start(config);
        handle(first, kAlone);
        platform::injectFault(platform::Fault::fileWrite, 100000);
        handle(second, kPassLimit);
        EXPECT_TRUE(files() == before) << "nothing of the pass, no fragment";
        platform::clearFaults();
        failures.clear();
    }
}

// A server ended at any moment of a pass, whose messages therefore wait in the slot still, leaves
// a record from which the next server undoes whatever of the pass had reached the log and the
// area: the messages handled again then give the bytes of a run that was never interrupted (or,
// when no process kept the area, of one whose area started anew at that pass).
TEST_F(PassTest, APassEndedAtAnyMomentIsUndoneByTheNextServer) {
    const std::vector<LogMessage> script = collapseScript();
    const std::size_t half = script.size() / 2;
    const std::vector<LogMessage> first(script.begin(), script.begin() + half);
    const std::vector<LogMessage> pass(script.begin() + half, script.begin() + half + 40);
    const std::vector<LogMessage> rest(script.begin() + half + 40, script.end());
    constexpr std::uint64_t kPosition = 4242;
    enum class End { handling, stored, storedInPart };
    struct Case {
        const char* name;
        End end;
        std::size_t handled;  // messages of the pass handled before the end
        bool areaKept;        // another process kept the area meanwhile
    };
    const Case cases[] = {
        {"after its first message", End::handling, 1, true},
        {"in the middle", End::handling, 23, true},
        {"stored, not released", End::stored, 40, true},
        {"part of the store written", End::storedInPart, 40, true},
        {"stored, no process kept the area", End::stored, 40, false},
        {"in the middle, no process kept the area", End::handling, 23, false},
    };
    for (const char* config : {kAll, kSelective}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (config == kAll ? ", TODOS" : ", XEVENTOS"));
            start(config);
            handle(first, 9);
            if (!c.areaKept) *area = SharedArea{};
            handle(pass, kPassLimit);
            handle(rest, 9);
            const Files uninterrupted = files();

            start(config);
            handle(first, 9);
            const std::string beforePass = readFile(root->file("C/VANTEX/VANTEX.LOG"));
            auto journal = std::make_unique<PassJournal>();
            state->journal = journal.get();
            state->slotPosition = kPosition;
            for (std::size_t i = 0; i < c.handled; ++i) handleInPass(*state, pass[i]);
            if (c.end == End::handling) {
                state->log.abandon();  // what the ended server had buffered is gone with it
            } else {
                endPass(*state);  // no slot to release the messages: they stay
                if (c.end == End::storedInPart) {
                    const std::string stored = readFile(root->file("C/VANTEX/VANTEX.LOG"));
                    writeFile(root->file("C/VANTEX/VANTEX.LOG"),
                              stored.substr(0, (beforePass.size() + stored.size()) / 2));
                }
            }

            // The next server, maybe of a new life of the area.
            state = std::make_unique<ServerState>();
            state->clock.localTime = [](platform::CivilTime& t) {
                t = {2024, 3, 5, 9, 7, 3, 2};
                return true;
            };
            if (!c.areaKept) *area = SharedArea{};
            state->area = area.get();
            state->journal = journal.get();
            state->slotPosition = kPosition;
            EXPECT_EQ(recoverPass(*state, *journal, kPosition), 0u) << "undone, not passed over";
            handle(pass, kPassLimit);
            handle(rest, 9);
            EXPECT_TRUE(files() == uninterrupted);
        }
    }
    EXPECT_TRUE(failures.empty()) << failures.front();

    // A pass whose work is stored is never undone: when its release was cut short, the next
    // server passes over what is left of its messages; once released, its record is dropped.
    for (const std::uint64_t released : {kPosition + 15, kPosition + 40}) {
        start(kAll);
        auto journal = std::make_unique<PassJournal>();
        state->journal = journal.get();
        state->slotPosition = kPosition;
        handle(pass, kPassLimit);
        markStored(*journal, kPosition + 40);
        const Files stored = files();
        const SharedArea areaAfter = *area;
        EXPECT_EQ(recoverPass(*state, *journal, released), released < kPosition + 40 ? kPosition + 40 : 0);
        EXPECT_TRUE(files() == stored);
        EXPECT_EQ(std::memcmp(&areaAfter, area.get(), sizeof areaAfter), 0);
        EXPECT_EQ(recoverPass(*state, *journal, kPosition), 0u) << "the record is dropped";
        EXPECT_TRUE(files() == stored);
    }
}

// The record names the file its pass wrote: a log put in its place since (a backup restored, a
// log made again), or a record that names no file, is never cut back, and its bytes stay as
// they are; the messages are handled again into it.
TEST_F(PassTest, ARecordOfAnUnfinishedPassNeverCutsAnotherFile) {
    const std::vector<LogMessage> script = collapseScript();
    const std::vector<LogMessage> first(script.begin(), script.begin() + 20);
    const std::vector<LogMessage> pass(script.begin() + 20, script.begin() + 40);
    struct Case {
        const char* name;
        void (*change)(PassJournal& journal, const std::string& log);
    };
    const Case cases[] = {
        {"the log replaced by another file",
         [](PassJournal&, const std::string& log) {
             const std::string bytes = readFile(log);
             std::remove(log.c_str());
             writeFile(log, bytes + "another file, longer than the pass found its log\r\n");
         }},
        {"a record that names no file",
         [](PassJournal& journal, const std::string&) {
             journal.logDevice = journal.logIndex = journal.logBirth = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(kAll);
        handle(first, 9);
        auto journal = std::make_unique<PassJournal>();
        state->journal = journal.get();
        state->slotPosition = 77;
        for (const LogMessage& m : pass) handleInPass(*state, m);
        endPass(*state);  // stored, never released: its record stays
        const std::string log = root->file("C/VANTEX/VANTEX.LOG");
        c.change(*journal, log);
        const std::string found = readFile(log);

        state = std::make_unique<ServerState>();
        state->area = area.get();
        EXPECT_EQ(recoverPass(*state, *journal, 77), 0u);
        EXPECT_EQ(readFile(log), found) << "left as it is";
    }
}

}  // namespace
}  // namespace kervale::testing
