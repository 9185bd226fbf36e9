// kervale show on logs that the library wrote in real processes (both modes, every shape of
// record), on damaged files, and kervale send round trip through show --json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProcessSupport.h"
#include "TempRoot.h"
#include "ToolSupport.h"

namespace kervale::testing {
namespace {

// Prefixes "send" to the arguments and runs the tool. A nonzero exit fails with the tool's stderr,
// and because ASSERT returns only from this helper, the calling test goes on.
void send(const std::vector<std::string>& args) {
    std::vector<std::string> all{"send"};
    all.insert(all.end(), args.begin(), args.end());
    const ToolRun r = kervale(all);
    ASSERT_EQ(r.status, 0) << r.err;
}

// The record objects of `kervale show --json` (all logs with --all), once `label` is among them.
std::vector<std::string> recordsOnceLogged(const std::string& label, bool all = false) {
    std::vector<std::string> records;
    // Reruns `show --json` until some record carries `label`. `records` is captured by reference,
    // so the list returned is the one from the last poll, the one in which the label appeared.
    waitUntil([&] {
        records = jsonLines(kervale(all ? std::vector<std::string>{"show", "--json", "--all"}
                                        : std::vector<std::string>{"show", "--json"})
                                .out,
                            {"record"});
        for (const std::string& r : records)
            if (jsonField(r, "label") == label) return true;
        return false;
    });
    return records;
}

// Pulls one field out of every JSON object, keeping their order, so a whole column can be compared
// against an expected vector at once.
std::vector<std::string> field(const std::vector<std::string>& objects, const std::string& name) {
    std::vector<std::string> values;
    for (const std::string& o : objects) values.push_back(jsonField(o, name));
    return values;
}

// 120 characters. With "|" appended in the wrapped case, the text is 121 characters long, which is
// why that case expects data_length 121 and three pieces.
const std::string kLong(120, 'w');

TEST(ShowTest, LogsWrittenByTheLibraryDecodeWithTheirFields) {
    struct Check {
        std::size_t record;  // index among the records
        std::string field;
        std::string value;
    };
    struct Case {
        const char* name;
        std::vector<std::string> configuration;
        std::vector<std::vector<std::string>> sends;
        std::vector<std::string> labels;  // of the records shown, in order
        std::vector<Check> checks;
    };
    // Fourteen identical messages. The collapse case expects 11 records: the first ten are logged
    // one by one (record 9 has repeats 0), and record 10 stands for the remaining four as one
    // entry with repeats 3 (10 + 1 + 3 = 14).
    std::vector<std::vector<std::string>> same(14, {"--label", "same", "--level", "fault1"});
    // In the rejection case, amount 0x10005 is logged as 5, its low 16 bits (0x10005 & 0xFFFF). A
    // second record with an empty label follows and carries the rejection. Under XEVENTOS, e3
    // comes after the fault and is expected not to appear.
    const Case cases[] = {
        {"wrapped text", {"TIPO=TODOS"}, {{"--label", "wrap", "--text", kLong + "|"}}, {"wrap"},
         {{0, "data", kLong + "|"}, {0, "pieces", "3"}, {0, "data_length", "121"}}},
        {"binary data", {"TIPO=TODOS"}, {{"--label", "bin", "--hex", "01ab00"}}, {"bin"},
         {{0, "data", "01AB00"}, {0, "data_length", "6"}}},
        {"unwrapped text", {"TIPO=TODOS"}, {{"--label", "nowrap", "--nowrap", kLong}}, {"nowrap"},
         {{0, "data", kLong}, {0, "pieces", "1"}}},
        {"rejection", {"TIPO=TODOS"},
         {{"--label", "bad", "--force", "--level", "5", "--amount", "0x10005", "--value2", "70000"}},
         {"bad", ""},
         {{0, "level_code", "5"}, {0, "amount", "5"}, {1, "level", "rejection"}, {1, "type", "0"},
          {1, "rejected", ""}}},
        {"collapse updates", {"TIPO=TODOS"}, same,
         std::vector<std::string>(11, "same"),
         {{9, "repeats", "0"}, {10, "repeats", "3"}, {10, "level", "fault1"}}},
        {"events held until a fault", {"TIPO=XEVENTOS"},
         {{"--label", "e1"}, {"--label", "e2", "--level", "event2"}, {"--label", "f", "--level", "fault2"},
          {"--label", "e3"}},
         {"e1", "e2", "f"},
         {{1, "level", "event2"}, {2, "level", "fault2"}}},
    };
    // Each case gets its own root, configuration and Holder, so records from one case can't show
    // up in another.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempRoot root;
        writeConfiguration(test.configuration);
        Holder holder;
        for (const auto& args : test.sends) send(args);
        // Waits for the last expected label. For the rejection case that label is the empty string
        // of the rejection record.
        const std::vector<std::string> records = recordsOnceLogged(test.labels.back());
        EXPECT_EQ(field(records, "label"), test.labels);
        for (const Check& c : test.checks) {
            ASSERT_LT(c.record, records.size());
            // For "rejected", `value` is ignored and the raw JSON must contain the exact array of
            // rejected field names, in this order.
            if (c.field == "rejected") {
                EXPECT_NE(records[c.record].find("\"rejected\":[\"level\",\"amount\",\"value2\"]"),
                          std::string::npos)
                    << records[c.record];
            } else {
                EXPECT_EQ(jsonField(records[c.record], c.field), c.value) << records[c.record];
            }
        }
        // The plain text mode must also read every one of these logs without error.
        EXPECT_EQ(kervale({"show"}).status, 0);
    }
}

TEST(ShowTest, TalliesAndRotationAcrossBothLogs) {
    TempRoot root;
    // TAMANHO=100 sets the log size limit used by the rotation below.
    writeConfiguration({"TIPO=TODOS", "TAMANHO=100"});
    Holder holder;
    send({"--unit", "ABC", "--amount", "5", "--label", "t1"});
    send({"--unit", "ABC", "--amount", "7", "--label", "t2"});
    send({"--unit", "XYZ", "--amount", "3", "--label", "t3"});
    recordsOnceLogged("t3");
    const std::string header = jsonLines(kervale({"show", "--json"}).out, {"header"}).at(0);
    // Totals are summed per unit: ABC 5 + 7 = 12, XYZ 3.
    EXPECT_NE(header.find("\"totals\":[{\"unit\":\"ABC\",\"count\":12},{\"unit\":\"XYZ\",\"count\":3}]"),
              std::string::npos)
        << header;
    const ToolRun text = kervale({"show"});
    EXPECT_NE(text.out.find("totals: ABC 12, XYZ 3"), std::string::npos) << text.out;

    // 1400 records of 77 bytes pass the limit of 100 KB; the next message rotates the log.
    Client burst({"--no-config", "burst", "r", "1400"});
    EXPECT_EQ(burst.wait(), 0);
    send({"--label", "after", "--unit", "ABC", "--amount", "1"});
    // With --all, the old log comes first and the new one after it, so the labels must run t1..t3,
    // r1..r1400, after, in one sequence.
    const std::vector<std::string> all = recordsOnceLogged("after", true);
    std::vector<std::string> expected{"t1", "t2", "t3"};
    for (int i = 1; i <= 1400; ++i) expected.push_back("r" + std::to_string(i));
    expected.push_back("after");
    EXPECT_EQ(field(all, "label"), expected);
    EXPECT_EQ(jsonField(all.front(), "file"), "VANTEX.ANT");
    EXPECT_EQ(jsonField(all.back(), "file"), "VANTEX.LOG");

    // The new log carries the totals on; --previous shows the old log alone, the default the new.
    const std::string newHeader = jsonLines(kervale({"show", "--json"}).out, {"header"}).at(0);
    // The first ABC message after rotation adds 1 to the carried total: 12 + 1 = 13.
    EXPECT_NE(newHeader.find("{\"unit\":\"ABC\",\"count\":13}"), std::string::npos) << newHeader;
    // The old log alone must hold more than 1000 records. Appending the new log's labels must
    // rebuild exactly the full sequence, so no record is lost or repeated at the rotation
    // boundary.
    std::vector<std::string> split = field(jsonLines(kervale({"show", "--json", "--previous"}).out, {"record"}), "label");
    EXPECT_GT(split.size(), 1000u);
    for (const std::string& label : field(jsonLines(kervale({"show", "--json"}).out, {"record"}), "label"))
        split.push_back(label);
    EXPECT_EQ(split, expected);
    const ToolRun csv = kervale({"show", "--csv", "--all"});
    EXPECT_EQ(csv.status, 0);
    // CSV output has one line more than there are records.
    EXPECT_EQ(static_cast<std::size_t>(std::count(csv.out.begin(), csv.out.end(), '\n')), expected.size() + 1);
}

TEST(ShowTest, DamagedAndMissingFilesAreReportedOnStderr) {
    TempRoot root;
    writeConfiguration({"TIPO=TODOS"});
    send({"--label", "one"});
    send({"--label", "two"});
    recordsOnceLogged("two");
    const std::string sound = readFile(currentLog());
    // Finds the last CRLF that is followed by '|'. Adding 2 points at the '|' that begins the
    // final record line, where the binary bytes are spliced in.
    const std::size_t second = sound.rfind("\r\n|") + 2;

    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::string err;
        std::vector<std::string> labels;
    };
    // Both damaged copies still yield both labels with exit status 1. The reader reports the bad
    // line and keeps the records around it; cutting the last 3 bytes leaves "two" decodable.
    const Case cases[] = {
        {"sound", sound, 0, "", {"one", "two"}},
        {"binary bytes", sound.substr(0, second) + std::string("\x01\x02\xFF\x00\r\n", 6) + sound.substr(second),
         1, "neither a record nor a header line", {"one", "two"}},
        {"cut last line", sound.substr(0, sound.size() - 3), 1, "cut by the end of the file", {"one", "two"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Every case overwrites the same copy, so the reported path is the same each time.
        const std::string path = root.file("copy.log");
        writeFile(path, test.bytes);
        const ToolRun r = kervale({"show", "--json", path});
        EXPECT_EQ(r.status, test.status) << r.err;
        EXPECT_NE(r.err.find(test.err), std::string::npos) << r.err;
        if (!test.err.empty()) {
            // Each damage message names the file and a line number.
            EXPECT_NE(r.err.find(path + ": line "), std::string::npos) << r.err;
        }
        EXPECT_EQ(field(jsonLines(r.out, {"record"}), "label"), test.labels);
    }
    // A missing file and an unknown option exit with 2, distinct from the 1 used for damaged
    // content.
    const ToolRun missing = kervale({"show", root.file("nothing.log")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find(root.file("nothing.log") + ": No such file"), std::string::npos) << missing.err;
    EXPECT_EQ(kervale({"show", "--bogus"}).status, 2);
    const ToolRun help = kervale({"show", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: kervale show"), std::string::npos);
}

TEST(SendTest, RoundTripThroughShowJson) {
    TempRoot root;
    writeConfiguration({"TIPO=TODOS"});
    // Numbers may be given in hex. Level 0x82 is code 130, shown by name as fault2; code1 0xAB is
    // 171; value2 0xFFFF is 65535. The words after the options are joined with single spaces into
    // "tray 2 empty", 12 bytes.
    send({"--type", "21", "--level", "0x82", "--unit", "IMP", "--amount", "65535", "--code1", "0xAB",
          "--code2", "7", "--value1", "1000", "--value2", "0xFFFF", "--label", "twelve chars", "tray",
          "2", "empty"});
    const std::vector<std::string> records = recordsOnceLogged("twelve chars");
    ASSERT_EQ(records.size(), 1u);
    const std::string& r = records[0];
    const std::pair<const char*, const char*> expected[] = {
        {"type", "21"},    {"level", "fault2"}, {"level_code", "130"}, {"unit", "IMP"},
        {"amount", "65535"}, {"code1", "171"},  {"code2", "7"},        {"value1", "1000"},
        {"value2", "65535"}, {"repeats", "0"},  {"data", "tray 2 empty"}, {"data_length", "12"}};
    for (const auto& [name, value] : expected) EXPECT_EQ(jsonField(r, name), value) << name << " in " << r;
    // The time varies from run to run, so only its length is checked, against an ISO 8601
    // timestamp with a UTC offset.
    EXPECT_EQ(jsonField(r, "time").size(), std::string("2026-12-11T10:17:45+00:00").size()) << r;
}

TEST(SendTest, ValuesThatDoNotFitAreRefusedBeforeSending) {
    TempRoot root;
    writeConfiguration({"TIPO=TODOS"});
    // Each limit is checked one past its edge: 65536 for a 16-bit amount, 128 bytes from 256 hex
    // digits against 127, and 255 text bytes against 254.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--unit", "ABCD"}, "--unit ABCD: longer than 3 characters"},
        {{"--label", "thirteen char"}, "longer than 12 characters"},
        {{"--amount", "65536"}, "--amount 65536: above 65535"},
        {{"--amount", "4294967296"}, "not a number from 0 to 4294967295"},
        {{"--value1", "-1"}, "not a number"},
        {{"--code1", "256"}, "--code1 256: not a number from 0 to 255"},
        {{"--level", "3"}, "not a level the server accepts"},
        {{"--level", "warn"}, "not a level name"},
        {{"--type", "17"}, "not a type the server accepts"},
        {{"--hex", "abc"}, "odd number of hex digits"},
        {{"--hex", "zz"}, "not hex digits"},
        {{"--hex", std::string(256, 'a')}, "more than 127 bytes"},
        {{"--text", std::string(255, 't')}, "longer than 254 bytes"},
        {{"--bogus", "1"}, "unknown option"},
        {{"--label"}, "needs a value"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> all{"send"};
        all.insert(all.end(), args.begin(), args.end());
        const ToolRun r = kervale(all);
        // Every refusal exits with 2 and says nothing was sent.
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing sent"), std::string::npos) << r.err;
    }
    // No Holder runs here and no send got through, so no log file may exist.
    EXPECT_FALSE(fileExists(currentLog()));  // none of them reached a server
    EXPECT_EQ(kervale({"send", "--help"}).status, 0);
}

}  // namespace
}  // namespace kervale::testing
