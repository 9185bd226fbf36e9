// kervale follow while four processes log and the log rotates, a run of one record collapses,
// and the log is deleted and made again: every record once, in log order, and the updates.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ProcessSupport.h"
#include "TempRoot.h"
#include "ToolSupport.h"

namespace kervale::testing {
namespace {

std::vector<std::string> labelsOf(const std::vector<std::string>& objects) {
    std::vector<std::string> labels;
    for (const std::string& o : objects) labels.push_back(jsonField(o, "label"));
    return labels;
}

std::size_t countLabel(const std::vector<std::string>& objects, const std::string& label) {
    std::size_t n = 0;
    for (const std::string& o : objects) n += jsonField(o, "label") == label ? 1 : 0;
    return n;
}

std::vector<std::string> message(const std::string& label, int times) {
    std::vector<std::string> args;
    for (int i = 0; i < times; ++i)
        args.insert(args.end(), {"message", "13", "0x81", "TST", "0", label, "-"});
    return args;
}

TEST(FollowTest, EveryRecordOnceInOrderAcrossRotationCollapseAndRecreation) {
    TempRoot root;
    writeConfiguration({"TIPO=TODOS", "TAMANHO=100"});
    const std::string out = root.file("follow.json");
    Background follow({kervalePath(), "follow", "--json", "--from-start", "--interval", "20"}, out);
    const auto followed = [&](const std::vector<std::string>& events) {
        return jsonLines(readFile(out), events);
    };

    // The follower has the log open before the writers start, or it could begin after the rotation.
    Client first({"--no-config", "send", "ready"});
    EXPECT_EQ(first.wait(), 0);
    ASSERT_TRUE(waitUntil([&] { return countLabel(followed({"record"}), "ready") == 1; }));

    // Four writers at once: 4 x 350 records of some 80 bytes pass the 100 KB limit once.
    {
        std::vector<std::unique_ptr<Client>> writers;
        for (const char* prefix : {"a", "b", "c", "d"})
            writers.push_back(std::make_unique<Client>(std::vector<std::string>{"--no-config", "burst", prefix, "350"}));
        for (auto& w : writers) EXPECT_EQ(w->wait(), 0);
    }
    // Eleven equal records are written in full; four more only raise the last one's count.
    std::vector<std::string> args{"--no-config"};
    for (const std::string& a : message("same", 11)) args.push_back(a);
    args.push_back("hold");
    for (const std::string& a : message("same", 4)) args.push_back(a);
    Client repeater(args);
    EXPECT_EQ(repeater.expect("holding"), "holding");
    EXPECT_TRUE(waitUntil([&] { return countLabel(followed({"record"}), "same") == 11; }))
        << countLabel(followed({"record"}), "same");
    repeater.proceed();
    EXPECT_EQ(repeater.wait(), 0);
    EXPECT_TRUE(waitUntil([&] {
        const std::vector<std::string> updates = followed({"update"});
        return !updates.empty() && jsonField(updates.back(), "repeats") == "4";
    }));

    ASSERT_TRUE(fileExists(previousLog())) << "the log did not rotate";
    const ToolRun shown = kervale({"show", "--json", "--all"});
    const std::vector<std::string> logged = jsonLines(shown.out, {"record"});
    ASSERT_EQ(logged.size(), 1u + 4u * 350u + 11u);
    EXPECT_TRUE(waitUntil([&] { return followed({"record"}).size() >= logged.size(); }));
    const std::vector<std::string> records = followed({"record"});
    EXPECT_EQ(labelsOf(records), labelsOf(logged));  // each once, in the order of the logs
    // A writer's records keep its order.
    std::map<char, int> next;
    for (const std::string& label : labelsOf(records)) {
        if (label == "same" || label == "ready") continue;
        EXPECT_EQ(std::stoi(label.substr(1)), ++next[label[0]]) << label;
    }

    // Updates name the eleventh record by file and offset, with its count rising to 4.
    const std::vector<std::string> updates = followed({"update"});
    ASSERT_FALSE(updates.empty());
    const std::string& last = records.back();
    for (const std::string& u : updates) {
        EXPECT_EQ(jsonField(u, "offset"), jsonField(last, "offset"));
        EXPECT_EQ(jsonField(u, "file"), "VANTEX.LOG");
        EXPECT_EQ(jsonField(u, "label"), "same");
    }
    EXPECT_EQ(jsonField(logged.back(), "repeats"), "4");

    // The log deleted and made again by the next message.
    ASSERT_EQ(::unlink(currentLog().c_str()), 0);
    Client reborn({"--no-config", "send", "reborn"});
    EXPECT_EQ(reborn.wait(), 0);
    EXPECT_TRUE(waitUntil([&] { return countLabel(followed({"record"}), "reborn") == 1; }));
    EXPECT_EQ(followed({"header"}).size(), 3u);  // the first log, the rotated one, the new one

    EXPECT_EQ(follow.stop(), 0);
    EXPECT_EQ(countLabel(followed({"record"}), "reborn"), 1u);
    EXPECT_EQ(followed({"record"}).size(), logged.size() + 1);
}

TEST(FollowTest, StateFileCatchesUpWithWhatWasWrittenMeanwhileAcrossARotation) {
    TempRoot root;
    writeConfiguration({"TIPO=TODOS", "TAMANHO=100"});
    const std::string out = root.file("follow.json");
    const std::string state = root.file("follow.state");
    // While nobody follows: a record, 1400 more that rotate the log, and one in the new log.
    Client writer({"--no-config", "send", "before", "hold", "send", "down1", "burst", "r", "1400",
                   "send", "down2", "hold"});
    EXPECT_EQ(writer.expect("holding"), "holding");
    {
        Background follow({kervalePath(), "follow", "--json", "--state", state, "--interval", "20"}, out);
        EXPECT_TRUE(waitUntil([&] { return countLabel(jsonLines(readFile(out)), "before") == 1; }));
        EXPECT_EQ(follow.stop(), 0);
    }
    writer.proceed();
    EXPECT_EQ(writer.expect("holding"), "holding");
    EXPECT_TRUE(waitUntil([&] { return readFile(currentLog()).find("down2") != std::string::npos; }));
    ASSERT_TRUE(fileExists(previousLog()));

    Background follow({kervalePath(), "follow", "--json", "--state", state, "--interval", "20"}, out);
    EXPECT_TRUE(waitUntil([&] { return countLabel(jsonLines(readFile(out)), "down2") == 1; }));
    EXPECT_EQ(follow.stop(), 0);
    writer.proceed();
    EXPECT_EQ(writer.wait(), 0);
    std::vector<std::string> expected{"before", "down1"};
    for (int i = 1; i <= 1400; ++i) expected.push_back("r" + std::to_string(i));
    expected.push_back("down2");
    EXPECT_EQ(labelsOf(jsonLines(readFile(out), {"record"})), expected);

    // A record is named by its log and offset: the log keeps its name across the rotation (read
    // as VANTEX.LOG, then as VANTEX.ANT), and no two records share both.
    const std::vector<std::string> records = jsonLines(readFile(out), {"record"});
    const auto withLabel = [&](const std::string& label) {
        for (const std::string& r : records)
            if (jsonField(r, "label") == label) return r;
        return std::string();
    };
    EXPECT_EQ(jsonField(withLabel("down1"), "file"), "VANTEX.ANT");
    EXPECT_FALSE(jsonField(withLabel("before"), "log").empty());
    EXPECT_EQ(jsonField(withLabel("down1"), "log"), jsonField(withLabel("before"), "log"));
    EXPECT_NE(jsonField(withLabel("down2"), "log"), jsonField(withLabel("before"), "log"));
    std::set<std::string> names;
    for (const std::string& r : records)
        EXPECT_TRUE(names.insert(jsonField(r, "log") + " " + jsonField(r, "offset")).second) << r;
}

// As tail -f | head ends once head has what it wants, so does follow: also on a log that nobody
// writes to any more.
TEST(FollowTest, EndsWhenItsReaderHasGoneEvenOnAnIdleLog) {
    TempRoot root;
    writeConfiguration({"TIPO=TODOS"});
    for (const char* label : {"one", "two", "three"}) ASSERT_EQ(kervale({"send", "--label", label}).status, 0);
    const ToolRun r = run({"sh", "-c", "'" + kervalePath() + "' follow --json --from-start | head -n 2"});
    EXPECT_EQ(r.status, 0) << "the pipeline ended";
    EXPECT_EQ(jsonLines(r.out).size(), 2u) << r.out;
}

// A log that rotated out before it could be read leaves a gap, said in JSON and on stderr, with
// the number of whole logs lost when the root's counters tell it; the logs still there are read.
TEST(FollowTest, LogsThatRotatedOutUnreadAreReportedAsAGap) {
    TempRoot root;
    writeConfiguration({"TIPO=TODOS", "TAMANHO=100"});
    Holder holder;  // one life of the counters, which count the rotations
    const std::string out = root.file("follow.json");
    const std::string said = root.file("follow.err");
    const std::string state = root.file("follow.state");
    ASSERT_EQ(kervale({"send", "--label", "before"}).status, 0);
    {
        Background follow({kervalePath(), "follow", "--json", "--state", state, "--interval", "20"}, out);
        EXPECT_TRUE(waitUntil([&] { return countLabel(jsonLines(readFile(out)), "before") == 1; }));
        EXPECT_EQ(follow.stop(), 0);
    }
    // While nobody follows, the log rotates three times: the one followed and the next are gone.
    Client burst({"--no-config", "burst", "r", "5000"});
    EXPECT_EQ(burst.wait(), 0);
    ASSERT_EQ(kervale({"send", "--label", "after"}).status, 0);
    std::string rotations;
    ASSERT_TRUE(waitUntil([&] {
        rotations = jsonField(kervale({"status", "--json"}).out, "rotations");
        return readFile(currentLog()).find("after") != std::string::npos;
    }));
    ASSERT_GE(std::stoi(rotations), 3);

    Background follow({kervalePath(), "follow", "--json", "--state", state, "--interval", "20"}, out, {}, said);
    EXPECT_TRUE(waitUntil([&] { return countLabel(jsonLines(readFile(out)), "after") == 1; }));
    EXPECT_EQ(follow.stop(), 0);
    const std::vector<std::string> gaps = jsonLines(readFile(out), {"gap"});
    ASSERT_EQ(gaps.size(), 1u) << readFile(out);
    EXPECT_EQ(jsonField(gaps[0], "generations"), std::to_string(std::stoi(rotations) - 2)) << gaps[0];
    EXPECT_NE(jsonField(gaps[0], "rest_from"), "null");
    EXPECT_NE(readFile(said).find("warning: records were lost before they could be read"), std::string::npos)
        << readFile(said);
    // What both logs hold now follows the gap, in order, and the last record is the newest.
    const std::vector<std::string> records = labelsOf(jsonLines(readFile(out), {"record"}));
    EXPECT_EQ(records.back(), "after");
    EXPECT_EQ(records.front(), "before");
}

}  // namespace
}  // namespace kervale::testing
