// Shipping across a fleet with rsyslog: kervale follow --json writes the records of a workstation
// to a file, a workstation instance of rsyslog reads it and forwards it over TCP to a central
// instance, which parses the JSON and writes every record to a file. Both instances run on
// loopback with their own folders, ports and pid files, and are stopped by their process ids.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "ToolSupport.h"

namespace kervale::testing {
namespace {

// A TCP port of the loopback that is free now.
int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

bool listening(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

// The shipped configuration with its @WORDS@ filled in.
std::string configuration(const std::string& name, const std::map<std::string, std::string>& words) {
    std::string text = readFile(std::string(KERVALE_SHIPPING_FOLDER) + "/" + name);
    for (const auto& [word, value] : words)
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
            text.replace(at, word.size(), value);
    EXPECT_FALSE(std::regex_search(text, std::regex("@[A-Z]+@"))) << name << " has words left unfilled";
    return text;
}

std::vector<std::string> withLabel(const std::vector<std::string>& objects, const std::string& label) {
    std::vector<std::string> out;
    for (const std::string& o : objects)
        if (jsonField(o, "label") == label) out.push_back(o);
    return out;
}

TEST(ShippingTest, CentralCollectorReceivesEveryRecordOnceWithItsUpdates) {
    if (run({"rsyslogd", "-v"}).status != 0 && run({"/usr/sbin/rsyslogd", "-v"}).status != 0)
        GTEST_SKIP() << "rsyslog is not installed (Debian package rsyslog)";
    const std::string rsyslogd = run({"rsyslogd", "-v"}).status == 0 ? "rsyslogd" : "/usr/sbin/rsyslogd";
    TempRoot root;
    writeConfiguration({"TIPO=TODOS"});
    const int port = freePort();
    ASSERT_GT(port, 0);
    const std::string central = root.file("central");
    const std::string station = root.file("station");
    const std::string collected = central + "/records.json";
    const std::string records = station + "/records.json";
    writeFile(central + "/rsyslog.conf",
              configuration("central.conf", {{"@WORK@", central}, {"@ADDRESS@", "127.0.0.1"},
                                             {"@PORT@", std::to_string(port)}, {"@OUTPUT@", collected}}));
    writeFile(station + "/rsyslog.conf",
              configuration("workstation.conf", {{"@WORK@", station}, {"@RECORDS@", records},
                                                 {"@CENTRAL@", "127.0.0.1"}, {"@PORT@", std::to_string(port)}}));

    Background collector({rsyslogd, "-n", "-f", central + "/rsyslog.conf", "-i", central + "/rsyslogd.pid"}, "");
    ASSERT_TRUE(waitUntil([&] { return listening(port); })) << "the central rsyslog does not listen";
    Background shipper({rsyslogd, "-n", "-f", station + "/rsyslog.conf", "-i", station + "/rsyslogd.pid"}, "");
    Background follow({kervalePath(), "follow", "--json", "--state", station + "/follow.state",
                       "--interval", "20"},
                      records);
    const auto received = [&](const std::vector<std::string>& events) {
        return jsonLines(readFile(collected), events);
    };

    for (const std::string unit : {"ABC", "IMP", "LEI"}) {
        const ToolRun r = kervale({"send", "--label", "s-" + unit, "--unit", unit, "--amount", "2",
                                   "--level", "fault1", "--code1", "0x1f", "text of " + unit});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Eleven equal records in full, then four that only raise the last one's repeat count.
    std::vector<std::string> args{"--no-config"};
    const std::vector<std::string> same{"message", "13", "0x82", "TST", "0", "same", "-"};
    for (int i = 0; i < 11; ++i) args.insert(args.end(), same.begin(), same.end());
    args.push_back("hold");
    for (int i = 0; i < 4; ++i) args.insert(args.end(), same.begin(), same.end());
    Client repeater(args);
    EXPECT_EQ(repeater.expect("holding"), "holding");
    EXPECT_TRUE(waitUntil([&] { return withLabel(received({"record"}), "same").size() >= 11; }))
        << readFile(collected);
    repeater.proceed();
    EXPECT_EQ(repeater.wait(), 0);
    EXPECT_TRUE(waitUntil([&] {
        const std::vector<std::string> updates = received({"update"});
        return !updates.empty() && jsonField(updates.back(), "repeats") == "4";
    })) << readFile(collected);

    // Each record of the log arrived once, with its fields and the host that sent it.
    const std::vector<std::string> logged = jsonLines(kervale({"show", "--json"}).out, {"record"});
    const std::vector<std::string> got = received({"record"});
    ASSERT_EQ(got.size(), logged.size()) << readFile(collected);
    std::set<std::string> offsets;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(offsets.insert(jsonField(got[i], "offset")).second) << got[i];
        for (const char* name : {"label", "unit", "amount", "level", "code1", "data", "time", "offset"})
            EXPECT_EQ(jsonField(got[i], name), jsonField(logged[i], name)) << name << " of " << got[i];
        EXPECT_FALSE(jsonField(got[i], "host").empty()) << got[i];
    }
    const std::vector<std::string> abc = withLabel(got, "s-ABC");
    ASSERT_EQ(abc.size(), 1u);
    EXPECT_EQ(jsonField(abc[0], "level"), "fault1");
    EXPECT_EQ(jsonField(abc[0], "code1"), "31");
    EXPECT_EQ(jsonField(abc[0], "data"), "text of ABC");
    for (const std::string& u : received({"update"}))
        EXPECT_EQ(jsonField(u, "offset"), jsonField(withLabel(got, "same").back(), "offset"));

    EXPECT_EQ(follow.stop(), 0);
    shipper.stop();
    collector.stop();
    EXPECT_FALSE(collector.running());
    EXPECT_FALSE(shipper.running());
}

}  // namespace
}  // namespace kervale::testing
