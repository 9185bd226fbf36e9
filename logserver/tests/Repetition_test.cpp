/*
 * Tests how records reach the log. In selective mode, events wait in a pending ring until a fault
 * arrives, while faults are written in both modes. Runs of identical records get ten full lines,
 * and further repeats are counted on the eleventh. The fixture inherits RecordLog's log, which
 * stays open between calls. selective() must set the mode, window and rings before any
 * selective-mode send. summary() reduces each physical line to its label and repeat field, so
 * expectations compare the structure of the log rather than its bytes; the remaining tests check
 * queue comparison, the limit of the repeat count and failed writes against the area's fields.
 */
#include "Repetition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "LineWriter.h"
#include "RecordLog.h"

namespace kervale {
namespace {

using testing::labelOf;
using testing::makeRecord;
using testing::repeatsOf;
using testing::stampOf;

// One of the three levels, 0x81 to 0x83, that RouteTakesEachLevelItsWay shows are written as
// faults in both modes.
constexpr std::uint8_t kFault = 0x81;

class RepetitionTest : public testing::RecordLog {
  protected:
    // Sets the mode and window and sizes both rings with initQueues. With window 5, seven events
    // leave only the last five held, which is why the first test expects E3 to E7.
    void selective(std::int16_t window) {
        area->mode = kModeSelective;
        area->window = window;
        initQueues(*area, window);
    }

    LineWriteResult send(LogRecord record) { return route(state, record); }
    // Events carry the text "e" and faults carry "f", so the data byte tells which path wrote a
    // line.
    LineWriteResult event(const char* label) { return send(makeRecord(label, 0, "e")); }
    LineWriteResult fault(const char* label = "F") { return send(makeRecord(label, kFault, "f")); }

    // "label:repeats" for each line of the log.
    std::vector<std::string> summary() {
        std::vector<std::string> out;
        // lines() fails the test for any stretch not ended by CR LF, so summary also checks line
        // ends.
        for (const std::string& line : lines()) out.push_back(labelOf(line) + ":" + repeatsOf(line));
        return out;
    }
};

// Concatenates `run` `times` times; for example, repeated({"E8:0000", "F:0000"}, 10) yields 20
// entries.
std::vector<std::string> repeated(const std::vector<std::string>& run, int times) {
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), run.begin(), run.end());
    return out;
}

// `a` is taken by value, so neither operand changes.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(RepetitionTest, SelectiveModeWritesEventsBeforeFaultsAndCollapsesRepeatedRounds) {
    selective(5);
    for (const char* e : {"E1", "E2", "E3", "E4", "E5", "E6", "E7"}) event(e);
    EXPECT_EQ(content(), "") << "events wait for a fault";
    EXPECT_EQ(fault(), LineWriteResult::ok);
    // Seven events went into a window of five, so E1 and E2 were dropped before the fault flushed
    // the rest.
    const std::vector<std::string> first = {"E3:0000", "E4:0000", "E5:0000", "E6:0000",
                                            "E7:0000", "F:0000"};
    EXPECT_EQ(summary(), first);
    EXPECT_EQ(area->repeatCount, 0);

    // Ten identical event-and-fault rounds are still written in full, and repeatCount counts them
    // 1 to 10.
    for (int round = 1; round <= 10; ++round) {
        event("E8");
        EXPECT_EQ(fault(), LineWriteResult::ok);
        EXPECT_EQ(area->repeatCount, round);
    }
    const std::vector<std::string> written = first + repeated({"E8:0000", "F:0000"}, 10);
    EXPECT_EQ(summary(), written);
    // The events just written wait in flushedQueue in the form the writer left them.
    EXPECT_EQ(area->flushedQueue.count, 1);
    EXPECT_STREQ(slotRecord(*area, QueueId::flushed, area->flushedQueue.head).data, "e");

    // From the eleventh round on, the same event before the same fault: the event is dropped and
    // the fault's line counts the round.
    event("E8");
    EXPECT_EQ(fault(), LineWriteResult::ok);
    std::vector<std::string> collapsed = written;
    collapsed.back() = "F:0001";
    EXPECT_EQ(summary(), collapsed);
    // The collapsed round's event is dropped rather than left pending.
    EXPECT_EQ(area->pendingQueue.count, 0);

    // The count and the time of the latest round.
    event("E8");
    LogRecord later = makeRecord("F", kFault, "f");
    std::snprintf(later.stamp, sizeof later.stamp, "%s", testing::kLaterStamp);
    EXPECT_EQ(send(later), LineWriteResult::ok);
    collapsed.back() = "F:0002";
    EXPECT_EQ(summary(), collapsed);
    // A collapse also rewrites the stamp field with the time of the latest round.
    EXPECT_EQ(stampOf(lines().back()), testing::kLaterStamp);

    // Another event before the fault: both are written and the count starts again.
    event("E9");
    EXPECT_EQ(fault(), LineWriteResult::ok);
    EXPECT_EQ(summary(), (collapsed + std::vector<std::string>{"E9:0000", "F:0000"}));
    // A different event breaks the run, so both lines are written and repeatCount returns to 0.
    EXPECT_EQ(area->repeatCount, 0);
}

// Events wait in selective mode, faults (rejections too) are written in both modes, and a level
// that is neither is never written nor held.
TEST_F(RepetitionTest, RouteTakesEachLevelItsWay) {
    enum Way { kEvent, kFaultWay, kNone };
    const std::pair<std::uint8_t, Way> levels[] = {
        {0, kEvent},       {1, kEvent},       {2, kEvent},       {3, kNone},    {0x80, kNone},
        {0x81, kFaultWay}, {0x82, kFaultWay}, {0x83, kFaultWay}, {0x84, kNone}, {0xFF, kNone}};
    // Levels 0 to 2 are events and 0x81 to 0x83 are faults; 3, 0x80, 0x84 and 0xFF are neither and
    // must vanish in both modes.
    for (const std::int16_t mode : {kModeAll, kModeSelective}) {
        for (const auto& [level, way] : levels) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << ", level " << int{level});
            // Each case starts from an empty log and a fresh area, so no run or held event carries
            // over.
            replaceLog("");
            *area = SharedArea{};
            area->mode = mode;
            if (mode == kModeSelective) selective(5);
            LogRecord record = makeRecord("R", level, "r");
            EXPECT_EQ(route(state, record), LineWriteResult::ok);
            // For example, level 1 in selective mode is held: it makes no line and leaves one
            // pending record.
            const bool held = mode == kModeSelective && way == kEvent;
            const bool written = way == kFaultWay || (way == kEvent && !held);
            EXPECT_EQ(lines().size(), written ? 1u : 0u);
            EXPECT_EQ(area->pendingQueue.count, held ? 1 : 0);
        }
    }
}

TEST_F(RepetitionTest, EventsNoFaultFollowsAreNeverWritten) {
    selective(5);
    // Twenty-five events through a window of five leave exactly five pending and nothing on disk.
    for (int i = 0; i < 25; ++i) event("E");
    EXPECT_EQ(content(), "");
    EXPECT_EQ(area->pendingQueue.count, 5);
}

TEST_F(RepetitionTest, RunsCollapseAfterTenRepetitions) {
    struct Case {
        const char* name;
        std::int16_t mode;
        std::vector<const char*> records;  // all faults, so both modes write them
        std::vector<std::string> expected;
    };
    // Records 1 to 11 are full lines, and records 12 to 14 are counted on the eleventh, giving
    // A:0003.
    const std::vector<const char*> fourteenA(14, "A");
    // B breaks the run of eleven, so the last A starts a fresh full line with count 0000.
    std::vector<const char*> aBa(11, "A");
    aBa.push_back("B");
    aBa.push_back("A");
    const Case cases[] = {
        {"all: the same record 14 times", kModeAll, fourteenA,
         repeated({"A:0000"}, 10) + std::vector<std::string>{"A:0003"}},
        {"all: A 11 times, B, A", kModeAll, aBa,
         repeated({"A:0000"}, 11) + std::vector<std::string>{"B:0000", "A:0000"}},
        {"selective: the same fault 12 times", kModeSelective,
         std::vector<const char*>(12, "A"),
         repeated({"A:0000"}, 10) + std::vector<std::string>{"A:0001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replaceLog("");
        *area = SharedArea{};
        area->mode = c.mode;
        if (c.mode == kModeSelective) selective(5);
        for (const char* label : c.records) EXPECT_EQ(fault(label), LineWriteResult::ok);
        EXPECT_EQ(summary(), c.expected);
    }
}

// A run collapses whatever bytes its unit and label hold: the 11th line takes the updates in
// place, as the log stores it (an LF as CR LF), and the next record starts a line of its own.
TEST_F(RepetitionTest, RunsCollapseWhateverBytesTheUnitAndLabelHold) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"CR", "\r"},   {"LF", "\n"},     {"CR LF", "\r\n"},     {"separator", "|"},
        {"NUL", std::string(1, '\0')}, {"0x1A", "\x1A"}, {"0xFF", "\xFF"},
    };
    // A full line as stored, from its printed fields.
    const auto stored = [](const std::string& unit, const std::string& label, const char* repeats,
                           const char* stamp) {
        // Builds the expected bytes: the unit is right-aligned in 3 columns and the label in 12,
        // and each LF becomes CR LF as on disk.
        char text[160];
        std::snprintf(text, sizeof text, "|013|81|%3s|0000|00|00|0000|0000|%s|%12s|%s|01|f|",
                      unit.c_str(), repeats, label.c_str(), stamp);
        std::string line;
        for (const char c : std::string(text)) line += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return line + "\r\n";
    };
    // The printed form of a field ends at its first NUL, as %s in snprintf does.
    const auto printed = [](const std::string& field) { return field.substr(0, field.find('\0')); };
    struct Fields {
        std::string unit, label;
    };
    std::vector<std::pair<std::string, Fields>> runs;
    for (const Case& c : cases) {
        // The unit is the bytes followed by "UN", cut to three; for example, "\r\n" gives "\r\nU".
        runs.push_back({std::string(c.name) + " in the unit", {(c.bytes + "UN").substr(0, 3), "LABEL"}});
        runs.push_back({std::string(c.name) + " in the label", {"ABC", "X" + c.bytes + "Y"}});
    }
    // Every byte of both fields is an LF, so each turns into CR LF in the stored line.
    runs.push_back({"LF filling both", {std::string(3, '\n'), std::string(12, '\n')}});

    for (const std::int16_t mode : {kModeAll, kModeSelective}) {
        for (const auto& [name, fields] : runs) {
            SCOPED_TRACE(name + (mode == kModeAll ? ", TODOS" : ", XEVENTOS"));
            replaceLog("");
            *area = SharedArea{};
            area->mode = mode;
            if (mode == kModeSelective) selective(5);
            // Fourteen equal faults give ten full lines, then an eleventh holding 0003 and the
            // stamp of the fourteenth, the only one given kLaterStamp.
            for (int i = 1; i <= 14; ++i) {
                LogRecord r = makeRecord("", kFault, "f");
                std::memcpy(r.unit, fields.unit.data(), fields.unit.size());
                std::memcpy(r.label, fields.label.data(), fields.label.size());
                if (i == 14) std::snprintf(r.stamp, sizeof r.stamp, "%s", testing::kLaterStamp);
                EXPECT_EQ(send(r), LineWriteResult::ok);
            }
            // NEXT must start its own line, not be joined onto the collapsed eleventh line.
            EXPECT_EQ(fault("NEXT"), LineWriteResult::ok);
            std::string expected;
            for (int i = 0; i < 10; ++i)
                expected += stored(printed(fields.unit), printed(fields.label), "0000", testing::kStamp);
            expected += stored(printed(fields.unit), printed(fields.label), "0003", testing::kLaterStamp);
            expected += stored("ABC", "NEXT", "0000", testing::kStamp);
            EXPECT_EQ(content(), expected);
        }
    }
}

// When the 16-bit count is full, the record gets a new full line and the count goes on there.
TEST_F(RepetitionTest, RepeatCountNeverOverflows) {
    for (const std::int16_t mode : {kModeAll, kModeSelective}) {
        SCOPED_TRACE(mode);
        replaceLog("");
        *area = SharedArea{};
        area->mode = mode;
        if (mode == kModeSelective) selective(5);
        fault();
        // The repeat field shows repeatCount minus ten, so 32767 prints as 32757, which is 7FF5 in
        // hex.
        area->repeatCount = 32766;
        EXPECT_EQ(fault(), LineWriteResult::ok);
        EXPECT_EQ(summary(), (std::vector<std::string>{"F:7FF5"}));
        EXPECT_EQ(area->repeatCount, 32767);

        // Since repeatCount cannot go past 32767, this fault gets a new full line and the count
        // restarts at kRepeatThreshold; two more repeats then show 0002.
        EXPECT_EQ(fault(), LineWriteResult::ok);
        EXPECT_EQ(summary(), (std::vector<std::string>{"F:7FF5", "F:0000"}));
        EXPECT_EQ(area->repeatCount, kRepeatThreshold);
        EXPECT_EQ(fault(), LineWriteResult::ok);
        EXPECT_EQ(fault(), LineWriteResult::ok);
        EXPECT_EQ(summary(), (std::vector<std::string>{"F:7FF5", "F:0002"}));
    }
}

TEST_F(RepetitionTest, QueuesEqual) {
    selective(5);
    // Drains the queue with dequeue until it is empty, then enqueues the given records in order.
    const auto fill = [this](QueueId queue, std::vector<LogRecord> records) {
        while (dequeue(*area, queue, nullptr)) {
        }
        for (const LogRecord& r : records) enqueueEvent(*area, queue, r);
    };
    // This record differs from E2 only in stamp and data, and the case expects it to compare
    // equal.
    LogRecord otherStampAndData = makeRecord("E2", 0, "other data");
    std::snprintf(otherStampAndData.stamp, sizeof otherStampAndData.stamp, "01/01/2000 00:00:00");

    struct Case {
        const char* name;
        std::vector<LogRecord> pending, flushed;
        bool equal;
    };
    const Case cases[] = {
        {"both empty", {}, {}, true},
        {"pending empty", {}, {makeRecord("E1")}, false},
        {"flushed empty", {makeRecord("E1")}, {}, false},
        {"different counts", {makeRecord("E1"), makeRecord("E2")}, {makeRecord("E1")},
         false},
        {"only stamp and data differ", {makeRecord("E1"), makeRecord("E2", 0, "data")},
         {makeRecord("E1"), otherStampAndData}, true},
        {"last pair differs", {makeRecord("E1"), makeRecord("E2")},
         {makeRecord("E1"), makeRecord("E3")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill(QueueId::pending, c.pending);
        fill(QueueId::flushed, c.flushed);
        EXPECT_EQ(queuesEqual(state), c.equal);
    }

    // Rings that wrap at different slots still compare oldest with oldest.
    std::vector<LogRecord> five;
    for (const char* label : {"E1", "E2", "E3", "E4", "E5"}) five.push_back(makeRecord(label));
    fill(QueueId::pending, five);
    // Nine enqueues into a five-slot ring push out the X records and leave flushed's oldest entry
    // at slot 4.
    fill(QueueId::flushed, {makeRecord("X"), makeRecord("X"), makeRecord("X"), makeRecord("X")});
    for (const LogRecord& r : five) enqueueEvent(*area, QueueId::flushed, r);
    ASSERT_EQ(area->flushedQueue.head, 4);
    EXPECT_TRUE(queuesEqual(state));
    EXPECT_EQ(area->pendingQueue.count, 5) << "a comparison removes nothing";
}

TEST_F(RepetitionTest, FailedWrites) {
    // Selective: a failed flush keeps the fault itself from being written; every event moves.
    selective(5);
    event("E1");
    event("E2");
    area->repeatCount = 4;
    // With the log closed, every write in this test fails.
    state.log.close();
    LogRecord f = makeRecord("F", kFault, "f");
    EXPECT_EQ(handleFault(state, f), LineWriteResult::failed);
    EXPECT_EQ(area->pendingQueue.count, 0);
    EXPECT_EQ(area->flushedQueue.count, 2);
    // dataLen is still 1 plus the length of "f", so the writer never received the fault.
    EXPECT_EQ(f.dataLen, 2) << "the fault was not handed to the writer";
    EXPECT_STREQ(area->lastRecord.label, "F");
    // Even after the failed write, the fault became lastRecord, and repeatCount keeps its earlier
    // value.
    EXPECT_EQ(area->repeatCount, 4);
    EXPECT_EQ(flushPending(state), LineWriteResult::ok) << "nothing pending";

    // All: the new record is the reference all the same; the count stays.
    area->mode = kModeAll;
    // With no text and the default kind, makeRecord leaves the data empty.
    LogRecord b = makeRecord("B", kFault);
    EXPECT_EQ(logDirect(state, b), LineWriteResult::failed);
    EXPECT_STREQ(area->lastRecord.label, "B");
    EXPECT_EQ(area->repeatCount, 4);
}

}  // namespace
}  // namespace kervale
