// The kervale program's conventions: its version, usage errors named as such, the commands that
// only read creating and starting nothing, and a manual page that lists what the program has.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "ToolSupport.h"

namespace kervale::testing {
namespace {

TEST(CommandTest, UsageErrorsAreNamedAndExitTwo) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* said;  // in stdout for status 0, in stderr otherwise
    };
    const Case cases[] = {
        {{"--version"}, 0, "kervale 1.0.0\n"},
        {{"--help"}, 0, "serve "},
        {{}, 2, "usage: kervale COMMAND"},
        {{"nosuch"}, 2, "unknown command 'nosuch'"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"status", "--bogus"}, 2, "kervale status: unknown option --bogus"},
        {{"status", "extra"}, 2, "takes no operand ('extra')"},
        {{"show", "--json", "--csv"}, 2, "--json and --csv exclude each other"},
        {{"show", "--all", "some.log"}, 2, "--all and FILE exclude each other"},
        {{"show", "--csv", "--csv"}, 2, "--csv is given twice"},
        {{"follow", "--interval"}, 2, "--interval needs a value"},
        {{"follow", "--interval", "0"}, 2, "not a number of milliseconds"},
        {{"follow", "--json=yes"}, 2, "--json takes no value"},
        {{"serve", "now"}, 2, "takes no operand"},
        {{"fleet"}, 2, "which FOLDER?"},
        {{"fleet", "--within", "-1", "f"}, 2, "not a number of minutes"},
        {{"fleet", "--json", "--records", "f"}, 2, "--json and --records exclude each other"},
        {{"fleet", "/nonexistent-fleet-folder"}, 2, "/nonexistent-fleet-folder"},
    };
    TempRoot root;
    for (const Case& c : cases) {
        const ToolRun r = kervale(c.args);
        EXPECT_EQ(r.status, c.status) << c.said;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.said), std::string::npos) << r.out << r.err;
    }
}

// --help, show, follow and status only read: on a root that is missing, empty or in use, they
// leave every file as it was (nothing made, nothing written) and start no server.
TEST(CommandTest, ReadingCommandsCreateNothingAndStartNothing) {
    TempRoot root;
    const std::string missing = root.file("typo");
    const std::string empty = root.file("empty");
    ::mkdir(empty.c_str(), 0700);
    const std::string used = root.file("used");
    writeFile(used + "/C/WINDOWS/QUENDAL.INI", "[VANTEX]\r\nTIPO=TODOS\r\n");
    ASSERT_EQ(kervale({"send", "--label", "ONE"}, {"KERVALE_ROOT=" + used}).status, 0);

    const std::vector<std::vector<std::string>> commands = {
        {"--help"}, {"send", "--help"}, {"serve", "--help"}, {"follow", "--help"}, {"fleet", "--help"},
        {"show"},   {"show", "--json", "--all"}, {"status"}, {"status", "--json"},
    };
    for (const std::string& folder : {missing, empty, used}) {
        SCOPED_TRACE(folder);
        const std::vector<std::string> env{"KERVALE_ROOT=" + folder};
        const std::string before = treeListing(root.path());
        for (const auto& args : commands) EXPECT_GE(kervale(args, env).status, 0) << args[0];
        {
            // follow looks until stopped: once it has printed the log, or said why there is none.
            const std::string out = root.file("follow.out");
            const std::string said = root.file("follow.err");
            Background follow({kervalePath(), "follow", "--from-start", "--interval", "20"}, out, env, said);
            EXPECT_TRUE(waitUntil([&] {
                return readFile(out).find("ONE") != std::string::npos ||
                       readFile(said).find("waiting for it") != std::string::npos;
            }));
            EXPECT_EQ(follow.stop(), 0);
            ::unlink(out.c_str());
            ::unlink(said.c_str());
        }
        EXPECT_EQ(treeListing(root.path()), before);
        if (folder == used) {
            EXPECT_NE(kervale({"status"}, env).out.find("server:        none"), std::string::npos);
        }
    }
    EXPECT_FALSE(fileExists(missing));
}

// Every command, every option of each, the exit statuses, the environment and the files.
TEST(CommandTest, TheManualPageListsWhatTheProgramHas) {
    const std::string page = readFile(KERVALE_MANUAL_PAGE);
    ASSERT_FALSE(page.empty());
    const auto listed = [&](const std::string& word) {
        std::string roff;
        for (const char c : word) roff += c == '-' ? "\\-" : std::string(1, c);
        return page.find(roff) != std::string::npos;
    };
    const std::regex command("\n  ([a-z]+) ");
    const std::string help = kervale({"--help"}).out;
    std::set<std::string> commands;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), command); it != std::sregex_iterator(); ++it)
        commands.insert((*it)[1]);
    EXPECT_EQ(commands, (std::set<std::string>{"fleet", "follow", "send", "serve", "show", "status"}));
    const std::regex option("(--[a-z][a-z0-9-]*)");
    for (const std::string& name : commands) {
        EXPECT_TRUE(listed(".B " + name)) << name;
        const std::string text = kervale({name, "--help"}).out;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
            EXPECT_TRUE(listed((*it)[1])) << name << " " << (*it)[1];
    }
    for (const char* word : {"--version", "--help", "EXIT STATUS", "KERVALE_ROOT", "KERVALE_DEBUG", "XDG_STATE_HOME",
                             "QUENDAL.INI", "VANTEX.LOG", "VANTEX.ANT", "kervale-serve.service", ".B 0", ".B 1", ".B 2"})
        EXPECT_TRUE(listed(word)) << word;
}

}  // namespace
}  // namespace kervale::testing
