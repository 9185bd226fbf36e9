// The record line described once (logserver/RecordLine.h): random records written by the real
// line writer decode to the same fields, and the lnav format reads each field where the
// description puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "LineWriter.h"
#include "LogDecoder.h"
#include "RecordLine.h"
#include "RecordLog.h"

namespace kervale::testing {
namespace {

namespace layout = recordline;
using tools::Record;

struct Decoded : tools::DecoderSink {
    std::vector<Record> records;
    std::vector<tools::Damage> damages;
    void record(const Record& r) override { records.push_back(r); }
    void damage(const tools::Damage& d) override { damages.push_back(d); }
};

Decoded decode(const std::string& bytes, std::size_t part) {
    Decoded d;
    tools::LogDecoder decoder;
    std::string pending;
    for (std::size_t at = 0; at < bytes.size(); at += part) {
        pending += bytes.substr(at, part);
        pending.erase(0, decoder.decode(pending, false, d));
    }
    decoder.decode(pending, true, d);
    return d;
}

// Text as a padded field shows it once decoded: cut at a NUL, without the spaces on its left.
std::string shown(const std::string& text) {
    const std::string cut = text.substr(0, text.find('\0'));
    const std::size_t first = cut.find_first_not_of(' ');
    return first == std::string::npos ? "" : cut.substr(first);
}

class RecordLineTest : public RecordLog {
  protected:
    std::mt19937 random{20261211};

    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }

    // Characters that make lines hard to read back: line ends alone and together, the separator,
    // NUL, bytes that are not ASCII, blanks.
    std::string hardText(std::size_t length, bool lineEnds = true) {
        static const std::vector<std::string> pieces = {"a", "Z", "7", " ", "|", "\xC3\xA7", "\xFF",
                                                        "\x80", "\t", "\n", "\r", "\r\n", "\n\r"};
        std::string text;
        while (text.size() < length) {
            const std::string& piece = pieces[below(lineEnds ? pieces.size() : pieces.size() - 4)];
            text += piece;
        }
        text.resize(length);
        return text;
    }

    // A data length near a wrap boundary half of the time: the line's length is 75 + it.
    std::size_t dataLength(std::size_t most) {
        static const std::size_t boundaries[] = {0, 1, 4, 5, 6, 84, 85, 86, 164, 165, 166, 244, 245, 246};
        const std::size_t n = below(2) == 0 ? boundaries[below(std::size(boundaries))] : below(most + 1);
        return n < most ? n : most;
    }

    // A converted record of any kind, as the pipeline hands it to the writer, and the fields the
    // decoder must give for it.
    LogRecord randomRecord(Record& expected, bool plainText) {
        LogRecord r{};
        static const std::uint16_t types[] = {0, 13, 14, 15, 16, 20, 21};
        static const std::uint8_t levels[] = {0, 1, 2, 0x81, 0x82, 0x83};
        r.msgType = types[below(std::size(types))];
        r.level = levels[below(std::size(levels))];
        const std::string unit = hardText(below(4), !plainText);
        const std::string label = hardText(below(13), !plainText);
        std::memcpy(r.unit, unit.data(), unit.size());
        std::memcpy(r.label, label.data(), label.size());
        r.amount = static_cast<std::uint16_t>(below(0x10000));
        r.code1 = static_cast<std::uint8_t>(below(0x100));
        r.code2 = static_cast<std::uint8_t>(below(0x100));
        r.value1 = static_cast<std::uint16_t>(below(0x10000));
        r.value2 = static_cast<std::uint16_t>(below(0x10000));
        std::snprintf(r.stamp, sizeof r.stamp, "%s", kStamp);

        std::string data;  // as the decoder gives it: without the kind byte
        switch (below(5)) {
            case 0:  // none
                break;
            case 1: {  // binary: two hex digits per byte
                const std::size_t bytes = dataLength(254) / 2;
                for (std::size_t i = 0; i < bytes; ++i) {
                    char digits[3];
                    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(below(256)));
                    data += digits;
                }
                r.data[0] = kKindBinary;
                break;
            }
            case 2:  // text, and text never wrapped, cut at a NUL
            case 3: {
                const std::string text = hardText(dataLength(254), !plainText) + (below(4) == 0 ? std::string("\0tail", 5) : "");
                data = text.substr(0, std::min<std::size_t>(254, text.find('\0')));
                r.data[0] = below(2) == 0 ? kKindText : kKindTextNoWrap;
                std::memcpy(r.data + 1, text.data(), std::min<std::size_t>(254, text.size()));
                r.dataLen = static_cast<std::uint8_t>(1 + std::min<std::size_t>(254, text.size()));
                break;
            }
            default:  // a rejection's defect codes, their leading space where a kind byte stands
                data = "02 04 07 08 0C";
                r.data[0] = ' ';
                break;
        }
        if (r.data[0] == kKindBinary || r.data[0] == ' ') {
            std::memcpy(r.data + 1, data.data(), data.size());
            r.dataLen = static_cast<std::uint8_t>(1 + data.size());
        }
        expected.type = r.msgType;
        expected.level = r.level;
        expected.unit = shown(unit);
        expected.label = shown(label);
        expected.amount = r.amount;
        expected.code1 = r.code1;
        expected.code2 = r.code2;
        expected.value1 = r.value1;
        expected.value2 = r.value2;
        expected.repeats = 0;
        expected.stamp = kStamp;
        expected.data = data;
        expected.dataLength = static_cast<unsigned>(data.size());
        return r;
    }
};

void expectSameFields(const Record& got, const Record& want, std::size_t index) {
    SCOPED_TRACE("record " + std::to_string(index));
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.level, want.level);
    EXPECT_EQ(got.unit, want.unit);
    EXPECT_EQ(got.amount, want.amount);
    EXPECT_EQ(got.code1, want.code1);
    EXPECT_EQ(got.code2, want.code2);
    EXPECT_EQ(got.value1, want.value1);
    EXPECT_EQ(got.value2, want.value2);
    EXPECT_EQ(got.repeats, want.repeats);
    EXPECT_EQ(got.label, want.label);
    EXPECT_EQ(got.stamp, want.stamp);
    EXPECT_EQ(got.dataLength, want.dataLength);
    EXPECT_EQ(got.data, want.data);
}

TEST_F(RecordLineTest, RandomRecordsWrittenByTheLineWriterDecodeToTheSameFields) {
    std::vector<Record> expected;
    for (int i = 0; i < 3000; ++i) {
        // Now and then a run that collapses: its line must hold no line end before its data, or
        // the writer appends a new line instead of rewriting it (both decode alike, but the test
        // would have to know which).
        const bool collapse = below(8) == 0;
        Record want;
        LogRecord record = randomRecord(want, collapse);
        LogRecord written = record;
        ASSERT_EQ(writeLine(state, written, LineForm::full), LineWriteResult::ok);
        expected.push_back(want);
        if (collapse) {
            // The update carries the stamp of the latest repetition.
            LogRecord update = record;
            std::snprintf(update.stamp, sizeof update.stamp, "05/03/2024 09:07:%02d",
                          static_cast<int>(below(60)));
            update.repeats = static_cast<std::uint16_t>(1 + below(0x7FFF));
            ASSERT_EQ(writeLine(state, update, LineForm::collapseUpdate), LineWriteResult::ok);
            expected.back().repeats = update.repeats;
            expected.back().stamp = update.stamp;
        }
    }
    const std::string log = content();
    for (const std::size_t part : {log.size() + 1, std::size_t{1}, std::size_t{79}, std::size_t{4096}}) {
        SCOPED_TRACE("read in parts of " + std::to_string(part));
        const Decoded d = decode(log, part);
        ASSERT_TRUE(d.damages.empty()) << d.damages.front().reason << " at line " << d.damages.front().line;
        ASSERT_EQ(d.records.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) expectSameFields(d.records[i], expected[i], i);
    }
}

TEST_F(RecordLineTest, TheLnavFormatReadsEachFieldWhereTheDescriptionPutsIt) {
    // The record pattern as the format file holds it, its named groups made plain for std::regex.
    std::ifstream file(KERVALE_LNAV_FORMAT);
    std::stringstream text;
    text << file.rdbuf();
    const std::string json = text.str();
    const std::string key = "\"pattern\": \"";
    const std::size_t start = json.find(key, json.find("\"record\"")) + key.size();
    ASSERT_NE(start, std::string::npos + key.size());
    std::string pattern;
    for (std::size_t i = start; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\') ++i;  // JSON escapes: the pattern's own backslashes are doubled
        pattern += json[i];
    }
    std::vector<std::string> groups;
    const std::regex named("\\(\\?<([a-z_0-9]+)>");
    for (auto it = std::sregex_iterator(pattern.begin(), pattern.end(), named); it != std::sregex_iterator(); ++it)
        groups.push_back((*it)[1]);
    const std::regex record(std::regex_replace(pattern, named, "("));

    for (int i = 0; i < 200; ++i) {
        replaceLog("");
        Record want;
        LogRecord r = randomRecord(want, true);
        if (r.data[0] == kKindBinary || r.dataLen > 6) r.dataLen = 0;  // one physical line
        ASSERT_EQ(writeLine(state, r, LineForm::full), LineWriteResult::ok);
        const std::string line = lines().at(0);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, record)) << line;
        for (const layout::Field& f : layout::kFields) {
            const std::string name = f.kind == layout::FieldKind::stamp ? "timestamp" : f.name;
            const auto group = std::find(groups.begin(), groups.end(), name);
            ASSERT_NE(group, groups.end()) << "the format has no field " << name;
            EXPECT_EQ(match[1 + (group - groups.begin())].str(), line.substr(f.column, f.width)) << name << " in " << line;
        }
    }
}

}  // namespace
}  // namespace kervale::testing
