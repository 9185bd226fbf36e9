// The fixed layouts are checked at compile time; these tests check the few rules that need code.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BufferedFile.h"
#include "LogRecord.h"
#include "RecordQueue.h"
#include "SharedArea.h"
#include "TempRoot.h"

namespace kervale {
namespace {

// Builds a zeroed record with only unit, label and level set. Each snprintf cuts its string to the
// field and ends it with a NUL, so every other field stays zero.
LogRecord recordWith(const char* unit, const char* label, std::uint8_t level) {
    LogRecord r{};
    std::snprintf(r.unit, sizeof r.unit, "%s", unit);
    std::snprintf(r.label, sizeof r.label, "%s", label);
    r.level = level;
    return r;
}

TEST(LogRecordTest, CopyTerminatesTextFieldsAndNonBinaryData) {
    LogRecord source;
    // With every byte 'x', no field holds a NUL, so each NUL checked below must come from
    // copyRecord.
    std::memset(&source, 'x', sizeof source);
    source.dataLen = 3;
    source.data[0] = kKindText;
    LogRecord copy{};
    copyRecord(copy, source);
    EXPECT_EQ(copy.unit[3], '\0');
    EXPECT_EQ(copy.label[12], '\0');
    EXPECT_EQ(copy.stamp[19], '\0');
    // Text data is ended right after its dataLen bytes: with dataLen 3 the NUL goes at data[3].
    EXPECT_EQ(copy.data[3], '\0');

    source.data[0] = kKindBinary;  // binary data is copied as it stands
    copyRecord(copy, source);
    EXPECT_EQ(copy.data[3], 'x');
}

TEST(LogRecordTest, EqualityIgnoresTypeStampRepeatsAndData) {
    LogRecord a = recordWith("AB", "LABEL", 0x81);
    LogRecord b = a;
    b.msgType = 14;
    b.repeats = 9;
    std::snprintf(b.stamp, sizeof b.stamp, "01/01/2020 00:00:00");
    b.dataLen = 4;
    b.unit[3] = 'Z';  // a byte after the unit's NUL does not count
    // The copy differs only in msgType, repeats, stamp, dataLen and a byte past the unit's NUL, so
    // none of these take part in the comparison.
    EXPECT_TRUE(recordsEqual(a, b));

    // Each of these differs from a in exactly one of level, unit and label.
    const LogRecord differing[] = {recordWith("AB", "LABEL", 0x82), recordWith("AC", "LABEL", 0x81),
                                   recordWith("AB", "LABEM", 0x81)};
    for (const LogRecord& other : differing) EXPECT_FALSE(recordsEqual(a, other));
    LogRecord amount = a;
    amount.amount = 1;
    EXPECT_FALSE(recordsEqual(a, amount));
}

TEST(RecordQueueTest, RingWrapsAtCapacityAndKeepsTheNewest) {
    SharedArea area{};
    initQueues(area, 5);
    // Seven records go into a window of five, so the first two are overwritten: count stops at 5
    // and the oldest left is 3.
    for (int i = 1; i <= 7; ++i) {
        LogRecord r{};
        r.amount = static_cast<std::uint16_t>(i);
        enqueueEvent(area, QueueId::pending, r);
    }
    EXPECT_EQ(area.pendingQueue.count, 5);
    std::int16_t position = 0;
    LogRecord out{};
    std::vector<int> seen;
    // peekFirst and peekNext walk from oldest to newest by position without removing anything.
    for (bool read = peekFirst(area, QueueId::pending, position, out); read;
         read = peekNext(area, QueueId::pending, position, out))
        seen.push_back(out.amount);
    EXPECT_EQ(seen, (std::vector<int>{3, 4, 5, 6, 7}));
    EXPECT_EQ(area.pendingSlots[5].amount, 0) << "slot 5 is never used with a window of 5";
    for (int expected = 3; expected <= 7; ++expected) {
        ASSERT_TRUE(dequeue(area, QueueId::pending, &out));
        EXPECT_EQ(out.amount, expected);
    }
    EXPECT_FALSE(dequeue(area, QueueId::pending, &out));
    // Once the last record is taken, head and tail both return to -1, the empty mark.
    EXPECT_EQ(area.pendingQueue.head, -1);
    EXPECT_EQ(area.pendingQueue.tail, -1);
}

TEST(RecordQueueTest, SlotReferencesAreAreaOffsets) {
    SharedArea area{};
    initQueues(area, 10);
    // Slot references are byte offsets from the start of the area. Pending slots start at 964 and
    // flushed ones at 4064, each 310 bytes on, so flushed slot 9 is at 4064 + 2790 = 6854.
    EXPECT_EQ(area.pendingQueue.slotRef[0], 964u);
    EXPECT_EQ(area.flushedQueue.slotRef[9], 4064u + 9 * 310u);
    // A copy of the area at another address still finds its own slots.
    auto copy = std::make_unique<SharedArea>(area);
    LogRecord r{};
    r.amount = 42;
    enqueueEvent(*copy, QueueId::flushed, r);
    EXPECT_EQ(copy->flushedSlots[0].amount, 42);
    // The original keeps its zero record, so the copy's enqueue went through its own offset.
    EXPECT_EQ(area.flushedSlots[0].amount, 0);
}

TEST(BufferedFileTest, BehavesLikeAStreamWithFewWrites) {
    testing::TempRoot root;
    BufferedFile f;
    // Under TempRoot, C:/LOG.TXT lands in the root's C directory. Opening it as existing fails
    // while no file is there; truncate creates it.
    ASSERT_FALSE(f.open("C:/LOG.TXT", platform::OpenMode::existing));
    ASSERT_TRUE(f.open("C:/LOG.TXT", platform::OpenMode::truncate));
    ASSERT_TRUE(f.print("first%s", kLineEnd));
    const std::int64_t second = f.tell();
    ASSERT_TRUE(f.print("second line%s", kLineEnd));
    ASSERT_TRUE(f.seek(0));
    // Eight bytes hold at most seven characters and the NUL: "first\r\n" fits exactly, and the
    // next call stops after "second ".
    char line[8];
    ASSERT_TRUE(f.readLine(line, sizeof line));
    EXPECT_STREQ(line, "first\r\n");
    ASSERT_TRUE(f.readLine(line, sizeof line));
    EXPECT_STREQ(line, "second ");  // a long line is read in parts
    ASSERT_TRUE(f.seek(second));
    ASSERT_TRUE(f.write("SECOND", 6));  // overwrite in place
    ASSERT_TRUE(f.seekEnd());
    ASSERT_TRUE(f.write("tail", 4));
    // 7 bytes of "first\r\n", 13 of "second line\r\n" and 4 of "tail"; the in-place overwrite adds
    // none.
    EXPECT_EQ(f.length(), 7 + 13 + 4);
    ASSERT_TRUE(f.close());
    EXPECT_EQ(testing::readFile(root.file("C/LOG.TXT")), "first\r\nSECOND line\r\ntail");
}

}  // namespace
}  // namespace kervale
