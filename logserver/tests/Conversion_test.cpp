/*
 * Checks convertMessage, which turns a LogMessage into a LogRecord stamped by the fixture's clock.
 * An accepted message is copied field by field. A refused one yields a rejection record whose data
 * lists hex defect codes and, for field defects, a raw copy of the message in ConvertedMessage.
 * formatData is checked against its 256-byte buffer. The last tests run routeRawCopy, logDirect
 * and handleFault after conversion, to see the order and stamps of the lines they write. The
 * RecordLog fixture supplies state, area and what was written.
 */
#include "Conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "RecordQueue.h"
#include "RecordLog.h"
#include "Repetition.h"
#include "TestMessage.h"

namespace kervale {
namespace {

using testing::kStamp;
using testing::labelOf;
using testing::makeMessage;
using testing::makeRecord;
using testing::stampOf;
using testing::withData;

// A message with no defect: type 13 comes from makeMessage, level 0x81 is a fault, and value2 sits
// at its 0xFFFF limit. The data is the text kind followed by "hello". Tests change one field of it
// at a time.
LogMessage goodMessage() {
    return withData(makeMessage({.level = 0x81,
                                 .unit = "ABC",
                                 .amount = 5,
                                 .code1 = 0x1A,
                                 .code2 = 0x2B,
                                 .value1 = 0x1234,
                                 .value2 = 0xFFFF,
                                 .label = "LABEL"}),
                    kKindText, "hello");
}

std::string dataOf(const LogRecord& r) { return std::string(r.data, r.dataLen); }

// The mode is set to kModeAll so that the writer tests take the direct path. The selective test at
// the end sets its own mode.
class ConversionTest : public testing::RecordLog {
  protected:
    void SetUp() override {
        RecordLog::SetUp();
        area->mode = kModeAll;
    }

    // The record of the message; its raw copy, if any, is kept for raw().
    LogRecord convert(const LogMessage& message) {
        // Filling both records with 0x5A and setting hasRaw shows what convertMessage really
        // writes. A field or flag it left alone would keep these values and fail the checks.
        std::memset(&converted.record, 0x5A, sizeof converted.record);
        std::memset(&converted.raw, 0x5A, sizeof converted.raw);
        converted.hasRaw = true;
        convertMessage(state.clock, message, converted);
        return converted.record;
    }
    // The raw copy of the last message converted; all zeros when it had none.
    LogRecord raw() const { return converted.hasRaw ? converted.raw : LogRecord{}; }

    ConvertedMessage converted;

    // The rejection record has type 0, level kLevelRejection, empty texts and zero numbers. Its
    // data is the list of defect codes, each written as a space and two hex digits, followed by a
    // terminator.
    void expectRejection(const LogRecord& r, const char* codes) {
        EXPECT_EQ(r.msgType, 0);
        EXPECT_EQ(r.level, kLevelRejection);
        EXPECT_STREQ(r.unit, "");
        EXPECT_STREQ(r.label, "");
        EXPECT_EQ(r.amount + r.code1 + r.code2 + r.value1 + r.value2 + r.repeats, 0);
        EXPECT_STREQ(r.stamp, kStamp);
        EXPECT_EQ(dataOf(r), codes);
        EXPECT_EQ(r.data[r.dataLen], '\0');
    }
};

TEST_F(ConversionTest, AcceptedMessageIsCopiedAndStamped) {
    const LogRecord r = convert(goodMessage());
    EXPECT_EQ(r.msgType, 13);
    EXPECT_EQ(r.level, 0x81);
    EXPECT_STREQ(r.unit, "ABC");
    EXPECT_EQ(r.amount, 5);
    EXPECT_EQ(r.code1, 0x1A);
    EXPECT_EQ(r.code2, 0x2B);
    EXPECT_EQ(r.value1, 0x1234);
    EXPECT_EQ(r.value2, 0xFFFF);
    EXPECT_EQ(r.repeats, 0);
    EXPECT_STREQ(r.label, "LABEL");
    EXPECT_STREQ(r.stamp, kStamp);
    // The data is the kind byte 0x02 plus the five letters, so dataLen is 6 and data[6] holds the
    // terminator.
    EXPECT_EQ(dataOf(r), "\x02hello");
    EXPECT_EQ(r.data[6], '\0');
    EXPECT_EQ(content(), "") << "an accepted message is written by the caller";

    // Full text fields stay terminated.
    LogMessage full = goodMessage();
    // Three unit characters and twelve label characters fill their message fields with no NUL. The
    // record must still end them as C strings.
    std::memcpy(full.unit, "XYZ", 3);
    std::memcpy(full.label, "ABCDEFGHIJKL", 12);
    const LogRecord f = convert(full);
    EXPECT_STREQ(f.unit, "XYZ");
    EXPECT_STREQ(f.label, "ABCDEFGHIJKL");

    // When the clock fails, the stamp is the fallback text and not a blank or partial one.
    state.clock.localTime = [](platform::CivilTime&) { return false; };
    EXPECT_STREQ(convert(goodMessage()).stamp, "01/09/1998 00:00:00");
}

TEST_F(ConversionTest, RefusedTypeGivesTheRejectionAlone) {
    // Each value outside 13..16, 20 and 21 is refused, including one that equals 13 in its low 16
    // bits. The type is checked before anything else, so code 01 stands alone and no raw copy is
    // made.
    for (const std::uint32_t type : {0u, 17u, 18u, 19u, 22u, 0x1000Du, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        LogMessage m = goodMessage();
        m.msgType = type;
        m.level = 5;           // other defects are not looked at
        m.amount = 0x10000;
        const LogRecord r = convert(m);
        expectRejection(r, " 01");
        EXPECT_FALSE(converted.hasRaw);
    }
    EXPECT_EQ(content(), "");
}

TEST_F(ConversionTest, FieldDefectsInTheirOrderAndTheRawCopy) {
    // Each level outside 0, 1, 2, 0x81 and 0x82 gives code 02. The rejection level itself is
    // refused when a client sends it. The raw copy keeps the level and the other fields as they
    // were received.
    for (const std::uint8_t level : {std::uint8_t{3}, std::uint8_t{0x80}, kLevelRejection}) {
        SCOPED_TRACE(level);
        LogMessage m = goodMessage();
        m.level = level;
        expectRejection(convert(m), " 02");
        EXPECT_EQ(raw().level, level) << "the raw copy keeps the level as received";
        EXPECT_EQ(raw().msgType, 13);
        EXPECT_STREQ(raw().unit, "ABC");
        EXPECT_STREQ(raw().label, "LABEL");
        EXPECT_EQ(raw().value1, 0x1234);
        EXPECT_EQ(dataOf(raw()), "\x02hello");
    }

    LogMessage all = goodMessage();
    all.level = 5;
    all.amount = 0x12345;
    all.value1 = 0x10000;
    all.value2 = 0x10000;
    all.dataLen = 200;
    all.data[0] = kKindBinary;
    // The codes come in field order: level 02, amount 04, value1 07, value2 08, binary data longer
    // than 128 0C.
    expectRejection(convert(all), " 02 04 07 08 0C");
    // The raw copy shows an amount of 0x12345 as its low 16 bits, 0x2345, and a value of 0x10000
    // as 0. Its binary data is cut to the kind byte plus 127 payload bytes in hex: 1 + 254 = 255
    // characters.
    EXPECT_EQ(raw().amount, 0x2345);
    EXPECT_EQ(raw().value1, 0);
    EXPECT_EQ(raw().dataLen, 255) << "the first 127 payload bytes";

    struct AmountCase {
        std::uint32_t amount;
        const char* codes;  // empty: accepted
        std::uint16_t shown;
    };
    // The limit is 0xFFFF inclusive. Above it the raw copy keeps the low 16 bits, so 0x10000 shows
    // 0 and 0x10005 shows 5.
    for (const AmountCase& c : {AmountCase{0xFFFF, "", 0xFFFF}, AmountCase{0x10000, " 04", 0},
                                AmountCase{0x10005, " 04", 5}}) {
        SCOPED_TRACE(c.amount);
        LogMessage m = goodMessage();
        m.amount = c.amount;
        const LogRecord r = convert(m);
        if (*c.codes == '\0') {
            EXPECT_EQ(r.amount, c.shown);
        } else {
            expectRejection(r, c.codes);
            EXPECT_EQ(raw().amount, c.shown);
        }
    }
}

TEST_F(ConversionTest, DataKindsAndLengths) {
    // binary128 holds the kind and then the payload bytes 1..128. hex128 holds only bytes 1..127,
    // since the kind plus 127 bytes at two hex digits each fills 255 characters.
    std::string binary128(1, kKindBinary);
    std::string hex128(1, kKindBinary);
    for (int i = 1; i < 129; ++i) {
        binary128 += static_cast<char>(i);
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", i);
        if (i < 128) hex128 += digits;
    }
    const std::string text255 = std::string(1, kKindText) + std::string(254, 't');

    struct Case {
        const char* name;
        std::string data;     // the message's data bytes
        int dataLen;          // the message's dataLen
        const char* codes;    // empty: accepted
        std::string printed;  // the record's data when accepted, else the raw copy's
    };
    // Binary data of dataLen 128 is accepted; dataLen 129 gives code 0C, and its raw copy is cut
    // to the same 127 bytes. A zero byte in binary data prints as "00", while text stops at its
    // first NUL. With dataLen 0 the kind byte is ignored, but data under an unknown kind (0 or 4)
    // gives code 0D and a raw copy with no data.
    const Case cases[] = {
        {"binary of 128", binary128.substr(0, 128), 128, "", hex128},
        {"binary of 129", binary128, 129, " 0C", hex128},
        {"binary with a zero byte", std::string("\x01\x00\xAB", 3), 3, "", "\x01" "00AB"},
        {"binary kind alone", "\x01", 1, "", "\x01"},
        {"text of 255", text255, 255, "", text255},
        {"text cut at a NUL", std::string("\x02" "ab\0cd", 6), 6, "", "\x02" "ab"},
        {"unwrapped text", "\x03" "abc", 4, "", "\x03" "abc"},
        {"no data, kind 0", std::string(1, '\0'), 0, "", ""},
        {"no data, kind 9", "\x09", 0, "", ""},
        {"kind 0 with data", std::string("\0abcd", 5), 5, " 0D", ""},
        {"kind 4 with data", "\x04" "abcd", 5, " 0D", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogMessage m = goodMessage();
        // Zeroing first leaves the bytes beyond each case's data at zero, so no case sees
        // leftovers from the previous one.
        std::memset(m.data, 0, sizeof m.data);
        std::memcpy(m.data, c.data.data(), c.data.size());
        m.dataLen = static_cast<std::uint8_t>(c.dataLen);
        const LogRecord r = convert(m);
        if (*c.codes == '\0') {
            EXPECT_EQ(r.level, 0x81);
            EXPECT_EQ(dataOf(r), c.printed);
            EXPECT_EQ(r.data[r.dataLen], '\0');
        } else {
            expectRejection(r, c.codes);
            EXPECT_EQ(dataOf(raw()), c.printed);
        }
    }
}

// 254 payload bytes of 0xFF would need 508 hex digits. Output stops at whole bytes once the buffer
// is full: the kind byte plus 127 bytes makes 255 characters, and out[254] is the last 'F'. Text
// of the same length fits exactly, and length 0 or an unknown kind gives an empty string.
TEST_F(ConversionTest, FormatDataStaysWithinItsBuffer) {
    std::uint8_t source[255];
    std::memset(source, 0xFF, sizeof source);
    source[0] = kKindBinary;
    char out[256];
    formatData(out, source, 255);  // more binary bytes than fit: cut at whole bytes
    EXPECT_EQ(std::strlen(out), 255u);
    EXPECT_EQ(out[254], 'F');

    source[0] = kKindText;
    formatData(out, source, 255);
    EXPECT_EQ(std::strlen(out), 255u);
    formatData(out, source, 0);
    EXPECT_STREQ(out, "");
    source[0] = 7;
    formatData(out, source, 10);
    EXPECT_STREQ(out, "") << "an unknown kind gives no text, not even the kind";
}

// Conversion with the writers of both modes, as the pipeline runs it.
TEST_F(ConversionTest, RawCopyIsWrittenBeforeTheRejectionWithTheSameStamp) {
    // A clock that moves on at every reading: one stamp serves both records.
    state.clock.localTime = [](platform::CivilTime& t) {
        // The counter persists across calls, so each reading gives a new second. Two equal stamps
        // can therefore only come from a single reading.
        static int second = 0;
        t = {2024, 3, 5, 9, 7, second++ % 60, 2};
        return true;
    };
    LogMessage m = goodMessage();
    m.level = 5;
    LogRecord record = convert(m);
    ASSERT_TRUE(converted.hasRaw);
    EXPECT_EQ(lines().size(), 0u) << "conversion writes nothing";
    routeRawCopy(state, converted.raw);
    logDirect(state, record);
    const std::vector<std::string> written = lines();
    ASSERT_EQ(written.size(), 2u);
    // The raw copy is written first and shows the level as received (5). The rejection follows,
    // with type 000, level 83 and a blank unit, and its data field holds the defect code 02.
    EXPECT_EQ(written[0].substr(0, 12), "|013| 5|ABC|");
    EXPECT_EQ(written[0].substr(70), "|05|hello|");
    EXPECT_EQ(written[1].substr(0, 12), "|000|83|   |");
    EXPECT_EQ(written[1].substr(70), "|02|02|");
    EXPECT_EQ(stampOf(written[0]), stampOf(written[1]));
    EXPECT_EQ(std::string(record.stamp), stampOf(written[1]));
}

// A record carries the local time at which its message was handed over, when the slot says so,
// and the time of its conversion otherwise; the raw copy of a defective message carries the same.
TEST_F(ConversionTest, TheStampIsTheTimeOfTheHandOverWhenItIsKnown) {
    // Treats the seconds as UTC and refuses negative ones. For example, 1700000000 converts to
    // 14/11/2023 22:13:20, and -1 makes conversion fail, which gives the fallback stamp.
    state.clock.localTimeOf = [](std::int64_t seconds, platform::CivilTime& t) {  // a zone at UTC
        const auto moment = static_cast<std::time_t>(seconds);
        std::tm tm{};
        if (seconds < 0 || ::gmtime_r(&moment, &tm) == nullptr) return false;
        t = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
        return true;
    };
    struct Case {
        const char* name;
        HandedOverAt at;
        const char* stamp;
    };
    const Case cases[] = {
        {"handed over", 1700000000, "14/11/2023 22:13:20"},
        {"not said: the time of conversion", std::nullopt, kStamp},
        {"not convertible", -1, "01/09/1998 00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        convertMessage(state.clock, goodMessage(), converted, c.at);
        EXPECT_STREQ(converted.record.stamp, c.stamp);

        // A defect of the amount alone yields both a rejection and a raw copy. Both must carry the
        // stamp that the accepted message got in the same case.
        LogMessage defective = goodMessage();
        defective.amount = 0x10000;
        convertMessage(state.clock, defective, converted, c.at);
        EXPECT_STREQ(converted.record.stamp, c.stamp) << "the rejection";
        EXPECT_STREQ(raw().stamp, c.stamp) << "the raw copy";
    }
}

TEST_F(ConversionTest, SelectiveModeSendsTheRawCopyOfAnEventDownTheFaultPath) {
    area->mode = kModeSelective;
    // Two events are waiting in the pending queue of the selective mode before the defective event
    // arrives.
    initQueues(*area, 5);
    for (const char* label : {"E1", "E2"})
        enqueueEvent(*area, QueueId::pending, makeRecord(label, 0, "e"));
    LogMessage m = goodMessage();
    m.level = 0;
    m.value2 = 0x10000;
    LogRecord record = convert(m);
    ASSERT_TRUE(converted.hasRaw);
    routeRawCopy(state, converted.raw);
    // routeRawCopy has emptied the pending queue. The written labels show the two queued events
    // first, then the raw copy labelled "LABEL", then the rejection written by handleFault, which
    // has an empty label.
    EXPECT_EQ(area->pendingQueue.count, 0);
    handleFault(state, record);

    std::vector<std::string> labels;
    for (const std::string& line : lines()) labels.push_back(labelOf(line));
    EXPECT_EQ(labels, (std::vector<std::string>{"E1", "E2", "LABEL", ""}));
}

}  // namespace
}  // namespace kervale
