// The log decoder on logs made here byte by byte: a sound log in every shape the server writes,
// and damaged or hostile ones, whole and fed in small parts as a follower reads them.
#include "LogDecoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "RecordFormat.h"
#include "RecordLine.h"

namespace kervale::tools {
namespace {

// What a decoding gave.
struct Decoded : DecoderSink {
    // Header blocks in the order they were met: the full header first, then any start block that
    // appears between records.
    std::vector<HeaderBlock> headers;
    std::vector<Record> records;
    std::vector<Damage> damages;
    void header(const HeaderBlock& b) override { headers.push_back(b); }
    void record(const Record& r) override { records.push_back(r); }
    void damage(const Damage& d) override { damages.push_back(d); }
    // Record labels in decoding order, so a whole sequence, empty labels included, can be compared
    // at once.
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const Record& r : records) out.push_back(r.label);
        return out;
    }
};

// Decodes every byte in one call with the end known; the count `decode` returns is the bytes it
// consumed, and it must be the whole input here.
Decoded decodeWhole(const std::string& bytes) {
    Decoded d;
    LogDecoder decoder;
    EXPECT_EQ(decoder.decode(bytes, true, d), bytes.size());
    return d;
}

// As a follower sees the file: a few bytes at a time, the end reached only at the last call.
Decoded decodeInParts(const std::string& bytes, std::size_t part) {
    Decoded d;
    LogDecoder decoder;
    // Bytes not yet consumed: each call's return is erased from the front, so a line cut between
    // parts is offered again once its rest has arrived.
    std::string pending;
    for (std::size_t at = 0; at < bytes.size(); at += part) {
        pending += bytes.substr(at, part);
        pending.erase(0, decoder.decode(pending, false, d));
    }
    // Only this last call says the end is reached, so a record or header left cut short is
    // reported here instead of being held back for more bytes.
    decoder.decode(pending, true, d);
    return d;
}

// A record line as the server writes it: the full line, cut into pieces of 80 characters unless
// `wrap` is false (unwrapped text), each piece stored with its line end (an LF as CR LF).
std::string recordLine(const std::string& label, const std::string& data, bool wrap = true,
                       unsigned level = 0, unsigned repeats = 0, const char* unit = "ABC",
                       unsigned type = 13) {
    char line[512];
    // The head before the data is 74 characters and the data length is two hex digits, so a line
    // is 75 plus its data: "123456" gives 81, stored as 80 characters and then "|" alone.
    std::snprintf(line, sizeof line, "|%03u|%2X|%3s|%04X|%02X|%02X|%04X|%04X|%04X|%12s|%s|%02X|%s|",
                  type, level, unit, 5u, 0x1Au, 0u, 7u, 0xFFFFu, repeats, label.c_str(),
                  "11/12/2026 10:17:45", static_cast<unsigned>(data.size()), data.c_str());
    const std::string full = line;
    std::string out;
    // Appends each run that storeCharacters hands over and always returns true.
    const auto store = [&](const char* bytes, std::size_t count) {
        out.append(bytes, count);
        return true;
    };
    // Unwrapped text is a single piece, so the 150-character record stays on one physical line.
    const std::size_t width = wrap ? recordline::kWrapColumn : full.size();
    for (std::size_t at = 0; at < full.size(); at += width)
        recordline::storeCharacters(std::string_view(full).substr(at, width), store);
    return out;
}

// The header a log opens with, then one tally line per unit, padded with spaces to 512 characters
// and closed by a line end.
std::string fullHeader(const std::vector<std::string>& tallies) {
    std::string h =
        "Servidor de Log - QUENDAL versao 2.1\r\nInicio do Log:Fri Dec 11 10:17:45 2026\r\n\r\n"
        "INFORMACOES DA MAQUINA:\r\nESTACAO=Caixa 07\r\nConfiguracao do VANTEX:\r\n"
        "TIPO    = TODOS\r\nEVENTOS = 5 SEM EFEITO\r\nTAMANHO = 100KB\r\nLOCALIZA = C:/VANTEX\r\n"
        "\r\nPerif. Registrador\r\n";
    std::string block;
    for (const std::string& t : tallies) block += t + "\r\n";
    // The padded block plus its CR LF is 514 bytes, which the forged-tally case cuts away to put
    // its own block in its place.
    return h + block + std::string(512 - block.size(), ' ') + "\r\n";
}

// A shorter header, with neither machine section nor tallies; between records it decodes as a
// header whose `full` is false.
const std::string kStartBlock =
    "Servidor de Log - QUENDAL versao 2.1\r\nInicio do Log:Sat Dec 12 08:00:00 2026\r\n\r\n"
    "Configuracao do VANTEX:\r\nTIPO    = TODOS\r\nEVENTOS = 5 SEM EFEITO\r\nTAMANHO = 100KB\r\n"
    "LOCALIZA = C:/VANTEX\r\n\r\n";

// A sound log with every shape of line: a record of 81 characters whose second piece is "|" alone,
// wrapped data that looks like record lines and line ends, unwrapped text of 150 characters, a
// start block, a collapsed record, a rejection.
std::string soundLog() {
    // The "forged" data holds a line end and text shaped like a record line; the last record has
    // no unit, type 0 and defect codes as its data.
    return fullHeader({"ABC          5", "IMP         12"}) + recordLine("short", "123456") +
           recordLine("forged", "x\r\n|013| 0|ABC|0005|1A|00|0007|FFFF|0000|        evil|11/12/2026") +
           recordLine("nowrap", std::string(150, 'y'), false) + kStartBlock +
           recordLine("same", "", true, 0x82, 0x2B) + recordLine("", "02 04 07", true, 0x83, 0, "", 0);
}

TEST(LogDecoderTest, SoundLogDecodesEveryRecordWithItsFields) {
    const Decoded d = decodeWhole(soundLog());
    EXPECT_TRUE(d.damages.empty());
    ASSERT_EQ(d.headers.size(), 2u);
    EXPECT_TRUE(d.headers[0].full);
    EXPECT_EQ(d.headers[0].started, "Fri Dec 11 10:17:45 2026");
    EXPECT_EQ(d.headers[0].machine, std::vector<std::string>{"ESTACAO=Caixa 07"});
    // TIPO, EVENTOS, TAMANHO and LOCALIZA.
    EXPECT_EQ(d.headers[0].configuration.size(), 4u);
    ASSERT_EQ(d.headers[0].tallies.size(), 2u);
    EXPECT_EQ(d.headers[0].tallies[1].unit, "IMP");
    EXPECT_EQ(d.headers[0].tallies[1].count, 12u);
    EXPECT_FALSE(d.headers[1].full);

    EXPECT_EQ(d.labels(), (std::vector<std::string>{"short", "forged", "nowrap", "same", ""}));
    const Record& shortOne = d.records[0];
    EXPECT_EQ(shortOne.pieces, 2);  // 81 characters: the final "|" alone on the next line
    EXPECT_EQ(shortOne.data, "123456");
    EXPECT_EQ(shortOne.type, 13u);
    EXPECT_EQ(shortOne.unit, "ABC");
    EXPECT_EQ(shortOne.amount, 5u);
    EXPECT_EQ(shortOne.code1, 0x1Au);
    EXPECT_EQ(shortOne.value2, 0xFFFFu);
    EXPECT_EQ(shortOne.line, 16u);
    // The line end and record-shaped text come back inside the data, not as a record of their own.
    EXPECT_EQ(d.records[1].data, "x\r\n|013| 0|ABC|0005|1A|00|0007|FFFF|0000|        evil|11/12/2026");
    EXPECT_EQ(d.records[2].data, std::string(150, 'y'));
    EXPECT_EQ(d.records[2].pieces, 1);
    EXPECT_EQ(d.records[3].repeats, 0x2Bu);
    EXPECT_EQ(d.records[3].level, 0x82u);
    // The defect codes 02 04 07 name three rejected fields.
    EXPECT_EQ(rejectedFields(d.records[4].data),
              (std::vector<std::string>{"level", "amount", "value1"}));
    for (const Record& r : d.records) EXPECT_TRUE(r.complete);
}

TEST(LogDecoderTest, FedInPartsItDecodesAsWhole) {
    const std::string log = soundLog();
    const Decoded whole = decodeWhole(log);
    // From one byte up to several lines, with 80 the wrap width, so cuts fall inside fields, at
    // piece ends and across records.
    for (const std::size_t part : {1u, 7u, 80u, 333u}) {
        const Decoded parts = decodeInParts(log, part);
        EXPECT_TRUE(parts.damages.empty()) << "part " << part;
        EXPECT_EQ(parts.labels(), whole.labels()) << "part " << part;
        ASSERT_EQ(parts.records.size(), whole.records.size());
        for (std::size_t i = 0; i < parts.records.size(); ++i) {
            EXPECT_EQ(parts.records[i].data, whole.records[i].data);
            // Offsets and line numbers must not depend on where the parts were cut.
            EXPECT_EQ(parts.records[i].offset, whole.records[i].offset);
            EXPECT_EQ(parts.records[i].line, whole.records[i].line);
        }
    }
}

TEST(LogDecoderTest, DamagedLogsDecodeAsFarAsTheyGo) {
    const std::string header = fullHeader({"ABC          5"});
    const std::string a = recordLine("a", "first");
    const std::string b = recordLine("b", std::string(100, 'b'));
    const std::string c = recordLine("c", "third");
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> complete;  // labels of the records decoded whole
        bool damaged;
    };
    // Each case lists the labels decoded complete and whether damage is reported: an empty file, a
    // header alone or no header at all is not damage, and records after damaged bytes must still
    // decode whole.
    const Case cases[] = {
        {"empty file", "", {}, false},
        {"header only", header, {}, false},
        {"cut inside the header", header.substr(0, 200), {}, true},
        {"cut inside the totals block", header.substr(0, header.size() - 100), {}, true},
        {"cut inside a wrapped record", header + a + b.substr(0, 90), {"a"}, true},
        {"cut inside a record's head", header + a + c.substr(0, 30), {"a"}, true},
        {"binary bytes between records", header + a + std::string("\x00\xFF\x1B[2J\x80\n", 8) + c,
         {"a", "c"}, true},
        {"a record shorter than it says", header + a + c.substr(0, 60) + "|\r\n" + c, {"a", "c"}, true},
        {"a wrapped record missing a piece", header + b.substr(0, 82) + c, {"c"}, true},
        {"a line that never ends", header + a + std::string(100000, 'A'), {"a"}, true},
        {"lines with LF alone", header + "|broken|\n" + a, {"a"}, true},
        {"no header at all", a + c, {"a", "c"}, false},
        {"a start block cut short", a + kStartBlock.substr(0, kStartBlock.find("TIPO")) + c, {"a", "c"}, true},
        {"a forged tally block", header.substr(0, header.size() - 514) + "AB\x01 12345678901\r\n" + a,
         {"a"}, true},
    };
    for (const Case& test : cases) {
        // A part one longer than the input means a single whole decode; parts of 5 cut every line,
        // and both must give the same result.
        for (const std::size_t part : {test.bytes.size() + 1, std::size_t{5}}) {
            const Decoded d = part > test.bytes.size() ? decodeWhole(test.bytes)
                                                       : decodeInParts(test.bytes, part);
            std::vector<std::string> complete;
            for (const Record& r : d.records)
                if (r.complete) complete.push_back(r.label);
            EXPECT_EQ(complete, test.complete) << test.name << ", parts of " << part;
            EXPECT_EQ(!d.damages.empty(), test.damaged) << test.name << ", parts of " << part;
        }
    }
}

TEST(LogDecoderTest, OutputIsSafeWhateverTheBytes) {
    // An escape sequence, a bell, CR LF, a quote, a backslash, one valid two-byte UTF-8 character,
    // then bytes that are not valid UTF-8.
    const std::string hostile = std::string("\x1B]0;owned\x07\r\n\"\\ \xC3\xA7 \xFF\xED\xA0\x80", 22);
    // The valid UTF-8 character and printable ASCII stay as they are, the backslash is doubled,
    // and every other byte, line ends included, becomes \xHH.
    EXPECT_EQ(escapedText(hostile), "\\x1B]0;owned\\x07\\x0D\\x0A\"\\\\ \xC3\xA7 \\xFF\\xED\\xA0\\x80");
    EXPECT_EQ(jsonString(hostile),
              "\"\\u001B]0;owned\\u0007\\r\\n\\\"\\\\ \xC3\xA7 \\u00FF\\u00ED\\u00A0\\u0080\"");

    Record r;
    r.label = "a\"b";
    r.data = hostile;
    // A stamp that is not a time must give a JSON null time, not a string.
    r.stamp = "not a time at all!!";
    const std::string json = recordJson(r, "VANTEX.LOG", "record");
    EXPECT_NE(json.find("\"time\":null"), std::string::npos);
    EXPECT_EQ(json.find('\x1B'), std::string::npos);
    // Neither the text form nor the CSV form may carry a line end from the data.
    EXPECT_EQ(recordText(r).find('\n'), std::string::npos);
    EXPECT_EQ(recordCsv(r, "VANTEX.LOG", "record").find('\n'), std::string::npos);
}

TEST(LogDecoderTest, TimesCarryTheMachineOffsetOfThatDate) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the string getenv returned; the test's TZ is restored
    // from this copy at its end.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    // Under these CET rules, January is on winter time (+01:00) and July on summer time (+02:00).
    EXPECT_EQ(isoTimeFromStamp("15/01/2026 10:00:00"), "2026-01-15T10:00:00+01:00");
    EXPECT_EQ(isoTimeFromStamp("15/07/2026 10:00:00"), "2026-07-15T10:00:00+02:00");
    // The header's time text reads through the same offset rule as a record stamp.
    EXPECT_EQ(isoTimeFromTimeText("Tue Mar 05 09:07:03 2024"), "2024-03-05T09:07:03+01:00");
    // The offset comes from the zone rules for that date, here September, which is summer time.
    EXPECT_EQ(isoTimeFromStamp("01/09/1998 00:00:00"), "1998-09-01T00:00:00+02:00");
    // Day 32 or a stamp without seconds gives an empty string, not a time.
    EXPECT_EQ(isoTimeFromStamp("32/01/2026 10:00:00"), "");
    EXPECT_EQ(isoTimeFromStamp("15/01/2026 10:00"), "");
    // Puts TZ back as it was, or removes it if it was unset, so later tests see the machine zone.
    if (old != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace kervale::tools
