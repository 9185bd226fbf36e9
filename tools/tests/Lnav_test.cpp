// The lnav format on a log that the library wrote, read by the real lnav in its headless mode:
// records with their fields, wrapped pieces in one message, levels mapped.
#include <gtest/gtest.h>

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

TEST(LnavTest, FormatReadsRecordsFieldsLevelsAndWrappedPieces) {
    if (run({"lnav", "-V"}).status != 0) GTEST_SKIP() << "lnav is not installed (Debian package lnav)";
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

    // lnav gets a home of its own, with the format as the tool installs it.
    const std::string home = root.file("lnav-home");
    writeFile(home + "/formats/kervale/kervale_log.json", readFile(KERVALE_LNAV_FORMAT));
    const ToolRun r = run({"lnav", "-N", "-n", "-I", home, "-c",
                       ";SELECT trim(label), log_level, unit, repeats, replace(replace(log_body, char(13), ''), char(10), '') "
                       "FROM kervale_log WHERE label IS NOT NULL",
                       "-c", ":write-csv-to -", currentLog()},
                      {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "TERM=dumb"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;

    std::vector<std::string> rows;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line.rfind("trim(label)", 0) != 0) rows.push_back(line);
    ASSERT_EQ(rows.size(), 4u + 11u) << r.out;
    EXPECT_EQ(rows[0], "plain,info,ABC,0000,hello");
    EXPECT_EQ(rows[1], "wrapped,critical,   ,0000," + wrapped);  // one message, pieces joined
    EXPECT_EQ(rows[2], "bad,info,   ,0000,");                    // the raw copy of a refused message
    EXPECT_EQ(rows[3], ",warning,   ,0000,04");                  // its rejection
    EXPECT_EQ(rows[4], "same,error,   ,0000,");
    EXPECT_EQ(rows.back(), "same,error,   ,0002,");  // thirteen times: two collapse updates
}

}  // namespace
}  // namespace kervale::testing
