// kervale fleet over a collector's folder: each line counted once whatever arrived twice, totals
// per unit as the log counts them, faults that are recent marked as now, lines as the engines
// re-write them (spacing, escapes) read alike.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "ToolSupport.h"

namespace kervale::testing {
namespace {

std::string isoMinutesAgo(int minutes) {
    const std::time_t at = std::time(nullptr) - minutes * 60;
    std::tm t{};
    ::gmtime_r(&at, &t);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &t);
    return text;
}

std::string line(const std::string& event, const std::string& log, int offset, unsigned level, const std::string& unit,
                 int amount, int repeats, const std::string& time, const std::string& label = "x") {
    return "{\"event\":\"" + event + "\",\"file\":\"VANTEX.LOG\",\"log\":\"" + log + "\",\"offset\":" +
           std::to_string(offset) + ",\"time\":\"" + time + "\",\"level\":\"" + (level == 0x81 ? "fault1" : "event0") +
           "\",\"level_code\":" + std::to_string(level) + ",\"unit\":\"" + unit + "\",\"amount\":" +
           std::to_string(amount) + ",\"repeats\":" + std::to_string(repeats) + ",\"label\":\"" + label + "\"}\n";
}

class FleetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string old = isoMinutesAgo(180);
        // As rsyslog writes it: spaces, a host field, nested values, an escaped label; a record
        // and an update that arrived twice; a line that is no record.
        writeFile(folder.path() + "/alpha.json",
                  "{ \"event\": \"header\", \"file\": \"VANTEX.LOG\", \"log\": \"1-2-3\", \"offset\": 0, "
                  "\"totals\": [ { \"unit\": \"A\", \"count\": 1 } ], \"machine\": [ \"a]b\" ], \"host\": \"alpha\" }\n" +
                      line("record", "1-2-3", 100, 0, "A", 2, 0, recent) +
                      line("record", "1-2-3", 200, 0x81, "A", 1, 0, recent, "SEM \\\"PAPEL\\\" \\u00c7") +
                      line("update", "1-2-3", 100, 0, "A", 2, 3, recent) + line("record", "1-2-3", 200, 0x81, "A", 1, 0, recent) +
                      line("update", "1-2-3", 100, 0, "A", 2, 3, recent) + "<13>not a record\n");
        // A refusal (level 131) after a record: that record counts nothing. The same offset in
        // another log is another record. An old fault.
        writeFile(folder.path() + "/beta.json",
                  line("record", "9-9-1", 100, 0, "B", 5, 0, old) + line("record", "9-9-1", 150, 131, "B", 0, 0, old) +
                      line("record", "9-9-1", 300, 0x81, "C", 1, 0, old) + line("record", "9-9-2", 100, 0, "B", 4, 0, old));
        writeFile(folder.path() + "/notes.txt", "not a workstation\n");
    }
    ScratchFolder folder;
    const std::string recent = isoMinutesAgo(5);
};

TEST_F(FleetTest, CountsEachRecordOnceWithTotalsAndFaultsPerWorkstation) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // what each output line holds, in order
    };
    const Case cases[] = {
        {{"--json"},
         {"{\"workstation\":\"alpha\",\"records\":2,\"faults\":1,\"fault_now\":true,\"last_fault\":{\"time\":\"" +
              recent + "\"",
          "\"label\":\"SEM \\\"PAPEL\\\" \u00C7\"},\"totals\":[{\"unit\":\"A\",\"count\":9}],\"duplicates\":2,\"unreadable\":1}",
          "{\"workstation\":\"beta\",\"records\":4,\"faults\":1,\"fault_now\":false,",
          "\"totals\":[{\"unit\":\"B\",\"count\":4},{\"unit\":\"C\",\"count\":1}],\"duplicates\":0,\"unreadable\":0}"}},
        {{"--json", "--within", "240"}, {"\"fault_now\":true", "\"workstation\":\"beta\",\"records\":4,\"faults\":1,\"fault_now\":true"}},
        {{}, {"WORKSTATION", "alpha", "NOW", "beta", "fault1 C \"x\"", "UNIT", "alpha                A", "9", "beta                 B", "4", "beta                 C"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"fleet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(folder.path());
        const ToolRun r = kervale(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::size_t at = 0;
        for (const std::string& want : c.lines) {
            const std::size_t found = r.out.find(want, at);
            EXPECT_NE(found, std::string::npos) << want << " after " << at << " in\n" << r.out;
            if (found != std::string::npos) at = found + want.size();
        }
        EXPECT_EQ(r.out.find("notes"), std::string::npos);
    }
    // The text view marks only the recent fault as now.
    const std::string text = kervale({"fleet", folder.path()}).out;
    EXPECT_EQ(text.find("NOW", text.find("beta")), std::string::npos) << text;
    EXPECT_NE(kervale({"fleet", folder.path()}).err.find("alpha.json: 1 lines are not records"), std::string::npos);

    // Every distinct line once, as stored.
    const std::vector<std::string> stored = jsonLines(kervale({"fleet", "--records", folder.path()}).out);
    EXPECT_EQ(stored.size(), 8u);
    EXPECT_EQ(jsonLines(kervale({"fleet", "--records", folder.path()}).out, {"update"}).size(), 1u);
}

}  // namespace
}  // namespace kervale::testing
