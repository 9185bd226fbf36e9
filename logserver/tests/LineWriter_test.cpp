/*
 * Checks writeLine, which turns a LogRecord into a pipe-separated line: a 70-character prefix from
 * message type to stamp, then the data length in hex, the data and a closing bar, cut into
 * 80-column pieces unless the text kind forbids wrapping. The RecordLog fixture supplies the
 * state, its area and readers of the log as bytes or as CR LF lines. The full form appends and
 * records the line's byte position in lastLinePos. The collapseUpdate form rewrites only the
 * prefix at that position, or writes a full line where no equal record's line is found there.
 */
#include "LineWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordLog.h"

namespace kervale {
namespace {

using testing::kLaterStamp;
using testing::kStamp;
using testing::makeRecord;
using testing::repeatsOf;

// Value of lastLinePos while the last line's position is unknown, as after a failed write.
constexpr std::uint32_t kNoPosition = 0xFFFFFFFF;

class LineWriterTest : public testing::RecordLog {};

// A rejection record: level kLevelRejection, the fixed stamp, and the codes as data. The first
// character of codes takes the kind byte's place, so " 01" prints as length 02 and data 01.
LogRecord rejection(const char* codes) {
    LogRecord r{};
    r.level = kLevelRejection;
    std::snprintf(r.stamp, sizeof r.stamp, "%s", kStamp);
    std::snprintf(r.data, sizeof r.data, "%s", codes);
    r.dataLen = static_cast<std::uint8_t>(std::strlen(codes));
    return r;
}

// Lengths of the written physical lines, to compare how a record was wrapped.
std::vector<std::size_t> lengthsOf(const std::vector<std::string>& lines) {
    std::vector<std::size_t> out;
    for (const std::string& line : lines) out.push_back(line.size());
    return out;
}

TEST_F(LineWriterTest, FullLineFormatAndStrippedRecord) {
    LogRecord r = makeRecord("LABEL", 0, "hello");
    r.amount = 5;
    r.code1 = 0x1A;
    r.code2 = 0x0B;
    r.value1 = 0x1234;
    r.value2 = 0xFFFF;
    // Prefix columns hold type 013, level " 0", unit ABC, then amount, code1, code2, value1 and
    // value2 in hex. Next come repeats 0000, the label right-aligned in 12, and the stamp. The
    // line is 70 + "|05|" + 5 + "|" = 80 characters.
    EXPECT_EQ(writeLine(state, r, LineForm::full), LineWriteResult::ok);
    EXPECT_STREQ(r.data, "hello") << "the caller's record keeps the stripped form";
    EXPECT_EQ(r.dataLen, 5);
    // The first line starts at byte 0 of an empty log.
    EXPECT_EQ(area->lastLinePos, 0u);

    LogRecord second = makeRecord("X", 0x82);
    EXPECT_EQ(writeLine(state, second, LineForm::full), LineWriteResult::ok);
    EXPECT_EQ(area->lastLinePos, 82u) << "80 characters and CR LF before it";
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "|013| 0|ABC|0005|1A|0B|1234|FFFF|0000|       LABEL|05/03/2024 "
                           "09:07:03|05|hello|",
                           "|013|82|ABC|0000|00|00|0000|0000|0000|           X|05/03/2024 "
                           "09:07:03|00||"}));
}

TEST_F(LineWriterTest, LinesWrapAtEightyColumnsUnlessUnwrapped) {
    struct Case {
        const char* name;
        LogRecord record;
        std::vector<std::size_t> pieces;
        const char* lastPiece;  // null: not checked
    };
    // Each line is 70 prefix characters, "|LL|", the data and a bar, so 74 + n + 1. Five
    // characters fill 80 exactly and six spill a lone bar; 85 give 160, and 200 give 275, cut
    // 80/80/80/35. The longest, 254, give 329 = 4 × 80 + 9.
    const Case cases[] = {
        {"5 data characters", makeRecord("A", 0, "12345"), {80}, nullptr},
        {"6 data characters", makeRecord("A", 0, "123456"), {80, 1}, "|"},
        {"160 characters", makeRecord("A", 0, std::string(85, 't').c_str()), {80, 80}, nullptr},
        {"wrapped text of 200", makeRecord("A", 0, std::string(200, 't').c_str()),
         {80, 80, 80, 35}, nullptr},
        {"unwrapped text of 200",
         makeRecord("A", 0, std::string(200, 'u').c_str(), kKindTextNoWrap), {275}, nullptr},
        {"longest text", makeRecord("A", 0, std::string(254, 't').c_str()), {80, 80, 80, 80, 9},
         nullptr},
        {"no data", makeRecord("A"), {75}, nullptr},
        {"binary 01 AB", makeRecord("A", 0, "01AB", kKindBinary), {79}, nullptr},
        {"rejection of a type", rejection(" 01"), {77}, nullptr},
        {"rejection with five codes", rejection(" 02 04 07 08 0C"), {80, 9}, "07 08 0C|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty log, so lines() holds only its own pieces.
        replaceLog("");
        LogRecord r = c.record;
        EXPECT_EQ(writeLine(state, r, LineForm::full), LineWriteResult::ok);
        const std::vector<std::string> written = lines();
        EXPECT_EQ(lengthsOf(written), c.pieces);
        if (c.lastPiece != nullptr && !written.empty()) {
            EXPECT_EQ(written.back(), c.lastPiece);
        }
    }

    replaceLog("");
    LogRecord none = makeRecord("A");
    writeLine(state, none, LineForm::full);
    LogRecord binary = makeRecord("A", 0, "01AB", kKindBinary);
    writeLine(state, binary, LineForm::full);
    LogRecord refused = rejection(" 01");
    writeLine(state, refused, LineForm::full);
    const std::vector<std::string> written = lines();
    ASSERT_EQ(written.size(), 3u);
    // From column 70 on, no data gives length 00 and an empty field, while the binary record
    // prints 01AB with length 04.
    EXPECT_EQ(written[0].substr(70), "|00||");
    EXPECT_EQ(written[1].substr(70), "|04|01AB|");
    // The rejection shows type 000 and level 83, and its zeroed unit and label print as blanks.
    EXPECT_EQ(written[2], "|000|83|   |0000|00|00|0000|0000|0000|            |05/03/2024 09:07:03|02|01|");
}

TEST_F(LineWriterTest, CollapseUpdateRewritesTheFirstSeventyCharactersInPlace) {
    LogRecord first = makeRecord("A", 0x81, "data");
    writeLine(state, first, LineForm::full);
    LogRecord second = makeRecord("A", 0x81, "data");
    writeLine(state, second, LineForm::full);
    const std::string before = content();
    const std::uint32_t lastLine = area->lastLinePos;
    // Two 80-character lines with CR LF each, so the second starts at byte 82, half the log.
    ASSERT_EQ(lastLine, before.size() / 2);

    // The update shows the latest repetition's own stamp.
    LogRecord update = makeRecord("A", 0x81, "other data");
    std::snprintf(update.stamp, sizeof update.stamp, "%s", kLaterStamp);
    update.msgType = 14;
    update.repeats = 3;
    // Only the 70-character prefix is rewritten: type 14, repeats 0003 and the later stamp go over
    // the old ones. The update's data "other data" is not written, and the log keeps its size.
    EXPECT_EQ(writeLine(state, update, LineForm::collapseUpdate), LineWriteResult::ok);
    EXPECT_EQ(area->lastLinePos, lastLine);

    const std::string after = content();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, lastLine), before.substr(0, lastLine));
    EXPECT_EQ(after.substr(lastLine, 70),
              std::string("|014|81|ABC|0000|00|00|0000|0000|0003|           A|") + kLaterStamp);
    // From the data length on, the second line keeps its own bytes, "|04|data|" and its line end.
    EXPECT_EQ(after.substr(lastLine + 70), before.substr(lastLine + 70));

    // A full line in the same message starts at the end, after the collapsed line's line end.
    LogRecord next = rejection(" 02");
    EXPECT_EQ(writeLine(state, next, LineForm::full), LineWriteResult::ok);
    // The new full line goes at the end, and lastLinePos moves to its start.
    EXPECT_EQ(area->lastLinePos, after.size());
    const std::vector<std::string> written = lines();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[1].substr(70), "|04|data|");
    EXPECT_EQ(written[2].substr(0, 5), "|000|");
}

// An LF inside text data is stored as CR LF like every line end: the 80-column pieces count it as
// one character, the positions kept for later updates count the bytes on disk.
TEST_F(LineWriterTest, LineFeedInTextIsStoredAsALineEnd) {
    // The 70-character prefix plus the bar before the data length; after "LL|" the data starts at
    // column 74.
    const std::string head = "|013| 0|ABC|0000|00|00|0000|0000|0000|           A|05/03/2024 09:07:03|";
    struct Case {
        const char* name;
        std::string text;
        char kind;
        std::vector<std::string> written;  // physical lines
    };
    const std::string t78(78, 't'), t4(4, 'u');
    // In "abcde\n" + t4 (10 characters, 0A) the LF is the 80th character: it ends the first piece,
    // and the wrap adds its own line end, giving the empty physical line. With "abcdef" the wrap
    // comes first and the LF opens the second piece. A CR already in the text stays, so that line
    // ends with it. Unwrapped, 78 + 1 + 4 = 83 is 0x53.
    const Case cases[] = {
        {"inside a short line", "ab\ncd", kKindText, {head + "05|ab", "cd|"}},
        {"first character", "\nab", kKindText, {head + "03|", "ab|"}},
        {"last character", "ab\n", kKindText, {head + "03|ab", "|"}},
        {"crlf in the text", "a\r\ncd", kKindText, {head + "05|a\r", "cd|"}},
        // 74 + 5 characters before the LF: it is the 80th character, the end of the first piece.
        {"at the wrap column", "abcde\n" + t4, kKindText, {head + "0A|abcde", "", t4 + "|"}},
        {"first of the second piece", "abcdef\n" + t4, kKindText,
         {head + "0B|abcdef", "", t4 + "|"}},
        {"unwrapped", t78 + "\n" + t4, kKindTextNoWrap,
         {head + "53|" + t78, t4 + "|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replaceLog("");
        LogRecord r = makeRecord("A", 0, c.text.c_str(), c.kind);
        EXPECT_EQ(writeLine(state, r, LineForm::full), LineWriteResult::ok);
        EXPECT_EQ(r.dataLen, c.text.size()) << "the LF is one character of the data";
        EXPECT_EQ(lines(), c.written);
    }

    // A line after records with LFs, then an update of it: both land where they belong.
    replaceLog("");
    // Data of 81 characters with two LFs, each stored as CR LF, so its bytes on disk outnumber its
    // characters.
    LogRecord first = makeRecord("A", 0x81, ("x\n" + t78 + "\n").c_str());
    writeLine(state, first, LineForm::full);
    const std::string afterFirst = content();
    LogRecord second = makeRecord("A", 0x81, "\nrun");
    writeLine(state, second, LineForm::full);
    // lastLinePos counts bytes on disk, including the CRs added for LFs.
    EXPECT_EQ(area->lastLinePos, afterFirst.size());
    const std::string before = content();
    LogRecord update = makeRecord("A", 0x81, "\nrun");
    update.repeats = 1;
    EXPECT_EQ(writeLine(state, update, LineForm::collapseUpdate), LineWriteResult::ok);
    const std::string after = content();
    ASSERT_EQ(after.size(), before.size()) << "updated in place, not appended";
    EXPECT_EQ(after.substr(0, afterFirst.size()), afterFirst);
    // The update replaces the prefix with repeats 0001 and keeps "|04|", the stored line end,
    // "run|" and the final line end.
    EXPECT_EQ(after.substr(afterFirst.size()),
              "|013|81|ABC|0000|00|00|0000|0000|0001|           A|05/03/2024 09:07:03|04|\r\nrun|\r\n");
}

// The update goes only over the line of an equal record; anything else gets a full line.
TEST_F(LineWriterTest, CollapseUpdateOnAnUnfitPositionWritesAFullLine) {
    // Writes one record alone into an empty log and returns the bytes, a reference line for the
    // cases below.
    const auto lineOf = [this](LogRecord record) {
        replaceLog("");
        writeLine(state, record, LineForm::full);
        return content();
    };
    const std::string lineA = lineOf(makeRecord("A", 0x81, "data"));
    const std::string lineB = lineOf(makeRecord("B", 0x81, "data"));
    // A record whose unwrapped text repeats the start of A's line: a look-alike inside a line.
    const std::string lineX = lineOf(makeRecord("X", 0, lineA.substr(0, 75).c_str(), kKindTextNoWrap));
    const std::string header = "Servidor de Log\r\nPerif. Registrador\r\n" + std::string(512, ' ') + "\r\n";
    // The header ends with a 514-byte block of 512 spaces and CR LF. block is where it starts; end
    // is where the next line would go.
    const auto block = static_cast<std::uint32_t>(header.size() - 514);
    const auto end = static_cast<std::uint32_t>(header.size());

    struct Case {
        const char* name;
        std::string log;
        std::size_t lastLinePos;
        std::size_t tallyPos;
    };
    // In each case the positions do not point at a whole line of an equal record. They are
    // unknown, at or past the end, or on a line the test places before the block. They may also
    // point inside another line, at another record's line, or at a line cut at 60 characters.
    const Case cases[] = {
        {"position unknown", header + lineA, kNoPosition, block},
        {"at the end (a new log)", header, end, block},
        {"beyond the end (a rotated log)", header, end + 1000, block},
        {"an equal line inside the header", lineA + header, 0, block + lineA.size()},
        {"a header line, block unknown", header + lineA, 0, 0},
        {"not at a line start", header + lineX, end + 74, block},
        {"line of another record", header + lineB, end, block},
        {"line ending early", header + lineA.substr(0, 60) + "\r\n" + lineA, end, block},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replaceLog(c.log);
        area->lastLinePos = static_cast<std::uint32_t>(c.lastLinePos);
        area->tallyPos = static_cast<std::uint32_t>(c.tallyPos);
        LogRecord r = makeRecord("A", 0x81, "data");
        r.repeats = 2;
        EXPECT_EQ(writeLine(state, r, LineForm::collapseUpdate), LineWriteResult::ok);
        std::string expected = c.log + lineA;
        // The expected line is lineA with its repeats field, 33 characters into the line, set to
        // 0002.
        expected.replace(c.log.size() + 33, 4, "0002");
        EXPECT_EQ(content(), expected);
        // lastLinePos moves to the appended line, so the next update rewrites that line in place.
        EXPECT_EQ(area->lastLinePos, c.log.size());

        // Later updates go to the new line.
        LogRecord again = makeRecord("A", 0x81, "data");
        again.repeats = 3;
        EXPECT_EQ(writeLine(state, again, LineForm::collapseUpdate), LineWriteResult::ok);
        expected.replace(c.log.size() + 33, 4, "0003");
        EXPECT_EQ(content(), expected);
    }
}

TEST_F(LineWriterTest, DamagedRecordStaysWithinItsBuffers) {
    LogRecord damaged;
    // Every byte is 'x': no field holds a NUL, and dataLen 255 would run past the data.
    std::memset(&damaged, 'x', sizeof damaged);
    damaged.msgType = 65535;
    damaged.dataLen = 255;
    damaged.data[0] = kKindText;
    LogRecord copy = damaged;
    EXPECT_EQ(writeLine(state, copy, LineForm::full), LineWriteResult::ok);
    // dataLen 255 is cut to 254. The line is then 74 + 254 + 1, plus 2 for the five-digit type
    // 65535, which gives 331 = 4 × 80 + 11.
    EXPECT_EQ(copy.dataLen, 254);
    const std::vector<std::string> written = lines();
    EXPECT_EQ(lengthsOf(written), (std::vector<std::size_t>{80, 80, 80, 80, 11}));
    // The level byte 'x' is 0x78, so it prints as 78.
    EXPECT_EQ(written[0].substr(0, 12), "|65535|78|xx");

    // Its prefix does not have the fixed width: no update in place.
    copy = damaged;
    EXPECT_EQ(writeLine(state, copy, LineForm::collapseUpdate), LineWriteResult::ok);
    // Five more lines: a second full copy of the 331-character line.
    EXPECT_EQ(lines().size(), 10u);

    // No data, and data that holds no NUL: an empty data field.
    replaceLog("");
    copy = damaged;
    copy.msgType = 13;
    copy.dataLen = 0;
    // With dataLen 0 the data field is empty, though the data holds no NUL. Every other field
    // prints its 'x' bytes, so 7878 is two of them in hex.
    EXPECT_EQ(writeLine(state, copy, LineForm::full), LineWriteResult::ok);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "|013|78|xxx|7878|78|78|7878|7878|7878|xxxxxxxxxxxx|xxxxxxxxxxxxxxxxxxx|00||"}));
}

TEST_F(LineWriterTest, UnknownFormAndFailedWrites) {
    LogRecord r = makeRecord("A", 0, "abc");
    // A form value outside the enum writes nothing and reports failed.
    EXPECT_EQ(writeLine(state, r, static_cast<LineForm>(3)), LineWriteResult::failed);
    EXPECT_STREQ(r.data, "abc") << "the kind byte is removed all the same";
    EXPECT_EQ(content(), "");

    state.log.close();
    LogRecord lost = makeRecord("A", 0, "abc");
    // With the file closed the write fails, and lastLinePos becomes kNoPosition.
    EXPECT_EQ(writeLine(state, lost, LineForm::full), LineWriteResult::failed);
    EXPECT_EQ(area->lastLinePos, kNoPosition);

    // With the position unknown, an update becomes a full line, not a prefix at the end.
    ASSERT_TRUE(state.log.open(testing::kLogPath, platform::OpenMode::existing));
    LogRecord update = makeRecord("A", 0, "abc");
    update.repeats = 1;
    // With the position unknown, the update appends a full line at byte 0 with repeats 0001.
    EXPECT_EQ(writeLine(state, update, LineForm::collapseUpdate), LineWriteResult::ok);
    const std::vector<std::string> written = lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(repeatsOf(written[0]), "0001");
    EXPECT_EQ(area->lastLinePos, 0u);
}

}  // namespace
}  // namespace kervale
