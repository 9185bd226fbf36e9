// The lnav format on a log that the library wrote, read by the real lnav in its headless mode:
// records with their fields, wrapped pieces in one message, levels mapped; and the view installed
// beside it, with numbers as numbers, labels as sent and the totals of the tally block.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "ToolSupport.h"

namespace kervale::testing {
namespace {

void send(const std::vector<std::string>& args) {
    std::vector<std::string> all{"send"};
    all.insert(all.end(), args.begin(), args.end());
    const ToolRun r = kervale(all);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Runs lnav headless on the log with the format and its view as the tool installs them (in a home
// of lnav's own), giving the CSV rows of `query` without the heading.
std::vector<std::string> lnavRows(const TempRoot& root, const std::string& query) {
    const std::string home = root.file("lnav-home");
    writeFile(home + "/formats/kervale/kervale_log.json", readFile(KERVALE_LNAV_FORMAT));
    writeFile(home + "/formats/kervale/kervale_records.sql", readFile(KERVALE_LNAV_VIEW));
    const ToolRun r = run({"lnav", "-N", "-n", "-I", home, "-c", ";" + query, "-c", ":write-csv-to -", currentLog()},
                          {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "TERM=dumb"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    std::vector<std::string> rows;
    std::istringstream lines(r.out);
    std::string line;
    bool heading = true;
    while (std::getline(lines, line)) {
        if (!heading && !line.empty()) rows.push_back(line);
        heading = false;
    }
    return rows;
}

bool lnavInstalled() { return run({"lnav", "-V"}).status == 0; }

TEST(LnavTest, FormatReadsRecordsFieldsLevelsAndWrappedPieces) {
    if (!lnavInstalled()) GTEST_SKIP() << "lnav is not installed (Debian package lnav)";
    TempRoot root;
    writeConfiguration({"TIPO=TODOS"});
    const std::string wrapped = std::string(100, 'w') + "|" + std::string(60, 'v');
    {
        Holder holder;
        send({"--label", "plain", "--unit", "ABC", "--amount", "5", "--level", "event1", "hello"});
        send({"--label", "wrapped", "--level", "fault2", "--text", wrapped});
        send({"--label", "bad", "--force", "--amount", "70000"});
        for (int i = 0; i < 13; ++i) send({"--label", "same", "--level", "fault1"});
    }
    ASSERT_TRUE(waitUntil([] { return readFile(currentLog()).find("same") != std::string::npos; }));

    const std::vector<std::string> rows = lnavRows(
        root, "SELECT trim(label), log_level, unit, repeats, replace(replace(log_body, char(13), ''), char(10), '') "
              "FROM kervale_log WHERE label IS NOT NULL");
    ASSERT_EQ(rows.size(), 4u + 11u);
    EXPECT_EQ(rows[0], "plain,info,ABC,0000,hello");
    EXPECT_EQ(rows[1], "wrapped,critical,   ,0000," + wrapped);  // one message, pieces joined
    EXPECT_EQ(rows[2], "bad,info,   ,0000,");                    // the raw copy of a refused message
    EXPECT_EQ(rows[3], ",warning,   ,0000,04");                  // its rejection
    EXPECT_EQ(rows[4], "same,error,   ,0000,");
    EXPECT_EQ(rows.back(), "same,error,   ,0002,");  // thirteen times: two collapse updates
}

// The sum of what each record counted, per unit, is the log's tally block: collapsed runs count
// each repetition, a refused message nothing; numbers are integers and labels match as sent.
TEST(LnavTest, TheViewSumsEachUnitToItsTallyAndFindsLabelsAsSent) {
    if (!lnavInstalled()) GTEST_SKIP() << "lnav is not installed (Debian package lnav)";
    TempRoot root;
    writeConfiguration({"TIPO=TODOS"});
    {
        Holder holder;  // one life: the collapse count runs on across the senders
        send({"--unit", "ABC", "--amount", "5", "--label", "um"});
        for (int i = 0; i < 13; ++i) send({"--unit", "IMP", "--amount", "255", "--label", "SEM PAPEL", "--level", "fault1"});
        send({"--unit", "ABC", "--amount", "0x1234", "--label", "dois"});
        send({"--unit", "GAV", "--amount", "70000", "--force", "--label", "recusada"});
        send({"--unit", "XYZ", "--amount", "7", "--label", "fim"});
    }
    ASSERT_TRUE(waitUntil([] { return readFile(currentLog()).find("fim") != std::string::npos; }));
    std::vector<std::string> totals;
    for (const std::string& header : jsonLines(kervale({"show", "--json"}).out, {"header"})) {
        const std::regex tally("\\{\"unit\":\"([^\"]*)\",\"count\":([0-9]+)\\}");
        for (auto it = std::sregex_iterator(header.begin(), header.end(), tally); it != std::sregex_iterator(); ++it)
            totals.push_back((*it)[1].str() + "," + (*it)[2].str());
    }
    EXPECT_EQ(totals, (std::vector<std::string>{"ABC,4665", "IMP,3315", "XYZ,7"}));
    EXPECT_EQ(lnavRows(root, "SELECT unit, SUM(counted) FROM kervale_records WHERE counted > 0 "
                             "GROUP BY unit ORDER BY min(log_line)"),
              totals);
    EXPECT_EQ(lnavRows(root, "SELECT count(*), max(repeats), typeof(amount), sum(amount) FROM kervale_records "
                             "WHERE label = 'SEM PAPEL'"),
              (std::vector<std::string>{"11,2,integer,2805"}));
}

}  // namespace
}  // namespace kervale::testing
