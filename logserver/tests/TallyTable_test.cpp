/*
 * Checks how the tally block of a log is found, read into the shared area and rewritten in place.
 * Each test writes a log file and opens it at its end through load, then calls readTallies,
 * addTally or writeTallies on one ServerState bound to one SharedArea. table() reads the area's
 * entries up to the end mark, so results compare as key and count pairs. Headers are built by
 * header and its helpers in the server's layout: the heading line, then a block of 512 spaces and
 * a CR LF.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TallyTable.h"
#include "TempRoot.h"

namespace kervale {
namespace {

using testing::readFile;

// load writes the fixture's path and opens this name, so the two are one file.
constexpr char kLog[] = "C:/VANTEX/VANTEX.LOG";
// 514 bytes in all; the "truncated block" and "block without its line end" cases vary exactly
// these lengths.
const std::string kBlock = std::string(512, ' ') + "\r\n";
// A record line after the header; AddsInPlaceAndKeepsThePosition uses its length to find where the
// block must start.
const std::string kRecordLine =
    "|013| 0|ABC|0005|00|00|0000|0000|0000|       LABEL|05/03/2024 09:07:03|00||\r\n";

// A full header as the server writes it, with the given machine lines and tally block.
std::string header(int machineLines = 1, const std::string& block = kBlock) {
    std::string text =
        "Servidor de Log - QUENDAL versao 2.1\r\nInicio do Log:Tue Mar 05 09:07:03 2024\r\n\r\n"
        "INFORMACOES DA MAQUINA:\r\n";
    // Lines K0, K1 and so on; the cases go up to 127 of them, the largest header.
    for (int i = 0; i < machineLines; ++i) text += "K" + std::to_string(i) + "=valor\r\n";
    text += "Configuracao do VANTEX:\r\nTIPO    = TODOS\r\nEVENTOS = 5 SEM EFEITO\r\n"
            "TAMANHO = 100KB\r\nLOCALIZA = C:/VANTEX\r\n\r\nPerif. Registrador\r\n";
    return text + block;
}

// A full header whose one machine line is `machineLine` (as QUENDAL.INI's [MAQUINA] gave it).
std::string headerWithMachineLine(const std::string& machineLine,
                                  const std::string& block = kBlock) {
    std::string text = header(1, block);
    const std::string plain = "K0=valor\r\n";
    // header(1) holds exactly one "K0=valor" line, so the first match is the one replaced.
    return text.replace(text.find(plain), plain.size(), machineLine + "\r\n");
}

// The block with the given tally lines written over its spaces.
std::string blockWith(const std::string& lines) {
    std::string block = kBlock;
    // Overwrites the first lines.size() bytes in place, so the block stays 514 bytes while the
    // lines fit in the 512 spaces.
    block.replace(0, lines.size(), lines);
    return block;
}

struct Tally {
    // Units shorter than three bytes are padded with NULs, as EveryUnitReadsBackAsWritten expects.
    std::string key;  // the three key bytes, NULs included
    std::uint32_t count;
    bool operator==(const Tally&) const = default;
};

class TallyTableTest : public ::testing::Test {
  protected:
    TallyTableTest() {
        state.area = area.get();
        // readTallies looks for this heading, which is the one header writes before the block.
        std::snprintf(area->tallyHeading, sizeof area->tallyHeading, "Perif. Registrador");
    }

    // Writes the log, opens it positioned at its end and reads its tallies.
    bool load(const std::string& content) {
        testing::writeFile(path, content);
        EXPECT_TRUE(state.log.open(kLog, platform::OpenMode::existing));
        // Opening at the end lets each test check that reading the block leaves the position
        // there.
        state.log.seekEnd();
        return readTallies(state);
    }

    std::vector<Tally> table() const {
        std::vector<Tally> out;
        for (const TallyEntry& e : area->tallies) {
            // Entries after the end mark are not read.
            if (static_cast<unsigned char>(e.key[0]) == kTallyEndMark) break;
            out.push_back({std::string(e.key, 3), e.count});
        }
        return out;
    }

    std::string contentAfterClose() {
        state.log.close();
        return readFile(path);
    }

    testing::TempRoot root;
    std::string path = root.file("C/VANTEX/VANTEX.LOG");
    std::unique_ptr<SharedArea> area = std::make_unique<SharedArea>();
    std::unique_ptr<ServerState> state_ = std::make_unique<ServerState>();
    ServerState& state = *state_;
};

TEST_F(TallyTableTest, AddsInPlaceAndKeepsThePosition) {
    const std::string before = header() + kRecordLine;
    ASSERT_TRUE(load(before));
    // The block starts right after the heading line, so its offset is the file size less the
    // record line and the 514-byte block.
    EXPECT_EQ(area->tallyPos, before.size() - kRecordLine.size() - kBlock.size());
    EXPECT_TRUE(table().empty());

    EXPECT_TRUE(addTally(state, "ABC", 5));
    EXPECT_TRUE(addTally(state, "ABC", 7));
    EXPECT_TRUE(addTally(state, "XYZ", 3));
    // Adding rewrites the block only; the position stays at the end, where record lines go on.
    EXPECT_EQ(state.log.tell(), static_cast<std::int64_t>(before.size()));
    state.log.write("next\r\n", 6);  // record lines continue at the end

    // Counts of one unit are summed (5 + 7 = 12); each tally line is 14 characters plus CR LF, the
    // key followed by the count right-aligned.
    EXPECT_EQ(contentAfterClose(),
              header(1, blockWith("ABC         12\r\nXYZ          3\r\n")) + kRecordLine + "next\r\n");
}

TEST_F(TallyTableTest, EveryUnitReadsBackAsWritten) {
    ASSERT_TRUE(load(header()));
    const char* units[] = {"ABC", "AB", "A", "", "A B", "AB ", "9 9"};
    for (const char* unit : units) EXPECT_TRUE(addTally(state, unit, 1)) << unit;
    area->tallies[0].count = 0xFFFFFFFFu;
    // The count is 32 bits wide: 0xFFFFFFFF + 2 wraps round to 1.
    EXPECT_TRUE(addTally(state, "ABC", 2));  // wraps to 1
    const std::vector<Tally> expected = {
        {"ABC", 1},  {std::string("AB\0", 3), 1},   {std::string("A\0\0", 3), 1},
        {std::string(3, '\0'), 1}, {"A B", 1}, {"AB ", 1}, {"9 9", 1}};
    ASSERT_EQ(table(), expected);

    ASSERT_TRUE(readTallies(state));
    EXPECT_EQ(table(), expected);
    // Units padded alike in the block are one unit: no second entry for them.
    const char* again[] = {"AB", " AB", "  A", "", "   "};
    for (const char* unit : again) EXPECT_TRUE(addTally(state, unit, 1)) << unit;
    ASSERT_TRUE(readTallies(state));
    EXPECT_EQ(table().size(), expected.size());
    EXPECT_EQ(table()[1].count, 3u);
    EXPECT_EQ(table()[3].count, 3u);
}

TEST_F(TallyTableTest, SixteenUnitsFillTheTable) {
    ASSERT_TRUE(load(header()));
    for (int i = 0; i < 16; ++i) {
        char unit[4];
        std::snprintf(unit, sizeof unit, "U%02d", i);
        // Units U00 to U15 with counts 1 to 16.
        EXPECT_TRUE(addTally(state, unit, static_cast<std::uint16_t>(i + 1)));
    }
    state.log.close();
    const std::string full = readFile(path);
    // Sixteen lines of 16 bytes take 256 of the 512 spaces, so the file ends with 256 spaces and
    // CR LF, 258 bytes.
    EXPECT_EQ(full.find(std::string(256, ' ') + "\r\n"), full.size() - 258);

    ASSERT_TRUE(load(full));
    EXPECT_EQ(table().size(), 16u);
    // A seventeenth unit finds the table full and is refused; the file below is unchanged.
    EXPECT_FALSE(addTally(state, "NEW", 9));
    EXPECT_FALSE(addTally(state, "\n", 9));  // could not stand in a tally line
    EXPECT_EQ(contentAfterClose(), full);
}

TEST_F(TallyTableTest, HostileOrForeignContents) {
    const std::string longLine = std::string(5000, 'x') + "\r\n";
    // content is the whole log file; found is what readTallies returns, and table is the entries
    // it must leave in the area.
    struct Case {
        const char* name;
        std::string content;
        bool found;
        std::vector<Tally> table;
    } cases[] = {
        {"heading after 25 machine lines", header(25, blockWith("ABC          5\r\n")), true,
         {{"ABC", 5}}},
        {"largest header", header(127, blockWith("ABC          5\r\n")), true, {{"ABC", 5}}},
        {"tallies of the original format",
         header(1, blockWith("ABC         12\r\nXYZ 4294967295\r\nBIG 99999999999\r\n")), true,
         {{"ABC", 12}, {"XYZ", 0xFFFFFFFFu}, {"BIG", 0xFFFFFFFFu}}},
        {"blank unit among others", header(1, blockWith("              4\r\nABC          1\r\n")),
         true, {{std::string(3, '\0'), 4}, {"ABC", 1}}},
        {"long line before the heading", longLine + header(), true, {}},
        {"binary bytes", std::string("\0\xff|\r\n", 5) + header(1, blockWith(std::string(
                                                                  "\0\xff\x01 7\r\nA\r\n", 11))),
         true, {}},
        {"empty file", "", false, {}},
        {"record line before the heading", kRecordLine + header(), true, {}},
        {"line with '|' first and fourth", "|ab|\r\n" + header(), false, {}},
        {"heading without a line end", "Perif. Registrador", false, {}},
        {"truncated block", header(1, std::string(300, ' ')), false, {}},
        {"block without its line end", header(1, std::string(514, ' ')), false, {}},
        {"record line right after the heading", header(1, kRecordLine + kRecordLine +
                                                              kRecordLine + kRecordLine +
                                                              kRecordLine + kRecordLine +
                                                              kRecordLine + kRecordLine),
         false, {}},
        // Machine lines are text of QUENDAL.INI: whatever they begin with, the block is found
        // where the header puts it.
        {"machine key beginning like the heading",
         headerWithMachineLine("Perif. Registrador=x", blockWith("ABC          5\r\n")), true,
         {{"ABC", 5}}},
        {"machine key that is the heading",
         headerWithMachineLine("Perif. Registrador=", blockWith("ABC          5\r\n")), true,
         {{"ABC", 5}}},
        {"machine value holding the heading after a CR",
         headerWithMachineLine("K=x\rPerif. Registrador", blockWith("ABC          5\r\n")), true,
         {{"ABC", 5}}},
        {"machine key like a record line",
         headerWithMachineLine("|ab|=x", blockWith("ABC          5\r\n")), true, {{"ABC", 5}}},
        {"heading as the second part of a long line",
         std::string(399, 'x') + "Perif. Registrador\r\n" + kBlock + header(), true, {}},
        {"machine section never closed",
         "INFORMACOES DA MAQUINA:\r\nPerif. Registrador\r\n" + kBlock, false, {}},
        {"long line in the block", header(1, "ABC 1" + std::string(600, '1') + "\r\n"),
         false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A nonzero position from a block read earlier; any read that does not find a block must
        // set it back to 0.
        area->tallyPos = 1;  // a block of an earlier file
        EXPECT_EQ(load(c.content), c.found);
        EXPECT_EQ(table(), c.table);
        // Found or not, the read leaves the position at the end of the file.
        EXPECT_EQ(state.log.tell(), static_cast<std::int64_t>(c.content.size()));
        if (!c.found) {
            EXPECT_EQ(area->tallyPos, 0u);
            // With no block found, addTally still succeeds, but writeTallies fails and the file
            // stays byte for byte as it was.
            EXPECT_TRUE(addTally(state, "ABC", 5));
            EXPECT_FALSE(writeTallies(state));
            EXPECT_EQ(contentAfterClose(), c.content);  // nothing written anywhere
        }
        state.log.close();
    }
}

}  // namespace
}  // namespace kervale
