// Shipping across a fleet: kervale follow --json writes the records of a workstation to a file, a
// shipper on the workstation (rsyslog or syslog-ng) reads it and sends it to a collector of the
// same kind, which keeps one file per workstation; kervale fleet reads those files. Every
// instance runs on loopback with its own configuration, folders, port and pid file, and is
// stopped (or killed) by its process id.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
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

// The one file of a collector's folder (its workstation's), "" while there is none.
std::string stationFile(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().string());
    EXPECT_LE(files.size(), 1u) << "one workstation, one file";
    return files.size() == 1 ? files[0] : std::string();
}

std::vector<std::string> withLabel(const std::vector<std::string>& objects, const std::string& label) {
    std::vector<std::string> out;
    for (const std::string& o : objects)
        if (jsonField(o, "label") == label) out.push_back(o);
    return out;
}

// How a test runs one kind of shipper and collector.
struct Engine {
    std::string name;
    std::string skipped;  // why it cannot run here, "" when it can
    std::vector<std::string> program;  // what runs an instance, before its own arguments
    std::vector<std::string> env;
    std::string workstation, central;  // configuration files under tools/shipping
};

Engine rsyslogEngine() {
    Engine e{"rsyslog", "", {}, {}, "workstation.conf", "central.conf"};
    for (const std::string path : {"rsyslogd", "/usr/sbin/rsyslogd"})
        if (run({path, "-v"}).status == 0) e.program = {path, "-n"};
    if (e.program.empty()) e.skipped = "rsyslog is not installed (Debian package rsyslog)";
    bool relp = std::filesystem::exists("/usr/lib/rsyslog/omrelp.so");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", error))
        relp = relp || std::filesystem::exists(entry.path() / "rsyslog/omrelp.so", error);
    if (!e.program.empty() && !relp) e.skipped = "rsyslog's RELP modules are not installed (Debian package rsyslog-relp)";
    return e;
}

// syslog-ng as scripts/syslog-ng.sh unpacks it (it cannot be installed beside rsyslog).
Engine syslogNgEngine() {
    const char* given = std::getenv("KERVALE_SYSLOG_NG");
    const std::string folder = given != nullptr ? given : "/var/cache/kervale-test/syslog-ng";
    Engine e{"syslog-ng", "", {}, {}, "workstation-syslog-ng.conf", "central-syslog-ng.conf"};
    const std::string binary = folder + "/usr/sbin/syslog-ng";
    e.env = {"LD_LIBRARY_PATH=" + folder + "/usr/lib/syslog-ng:" + folder + "/usr/lib/x86_64-linux-gnu"};
    if (!std::filesystem::exists(binary) || run({binary, "--version"}, e.env).status != 0)
        e.skipped = "syslog-ng is not unpacked in " + folder + " (run scripts/syslog-ng.sh)";
    std::string modules;  // usr/lib/syslog-ng/VERSION
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/usr/lib/syslog-ng", error))
        if (entry.is_directory()) modules = entry.path().string();
    e.program = {binary, "-F", "--module-path", modules};
    return e;
}

// One instance of an engine, its configuration and work folder `work`.
class Instance {
  public:
    Instance(const Engine& engine, std::string work) : engine_(engine), work_(std::move(work)) {}
    void start() {
        std::vector<std::string> argv = engine_.program;
        if (engine_.name == "rsyslog") {
            argv.insert(argv.end(), {"-f", work_ + "/conf", "-i", work_ + "/pid"});
        } else {
            argv.insert(argv.end(), {"-f", work_ + "/conf", "--persist-file", work_ + "/persist", "--pidfile",
                                     work_ + "/pid", "--control", work_ + "/ctl"});
        }
        process_ = std::make_unique<Background>(argv, "", engine_.env, work_ + "/stderr");
    }
    // A shipper's start: its position in the records file is emptied first, as its unit does.
    void startAfresh() {
        std::filesystem::remove_all(work_ + "/read");
        std::filesystem::create_directories(work_ + "/read");
        std::filesystem::remove(work_ + "/persist");
        std::filesystem::remove(work_ + "/persist-");
        start();
    }
    void stop() {  // SIGTERM, waited for
        ASSERT_TRUE(process_);
        process_->stop();
        EXPECT_FALSE(process_->running());
        process_.reset();
    }
    void kill() {
        ASSERT_TRUE(process_);
        ::kill(process_->pid(), SIGKILL);
        process_->stop();
        process_.reset();
    }
    std::string errors() const { return readFile(work_ + "/stderr"); }

  private:
    const Engine& engine_;
    std::string work_;
    std::unique_ptr<Background> process_;
};

class ShippingRestartTest : public ::testing::TestWithParam<std::string> {};

// The records of the log, by offset, as kervale show gives them.
std::map<std::string, std::string> loggedRecords() {
    std::map<std::string, std::string> out;
    for (const std::string& r : jsonLines(kervale({"show", "--json"}).out, {"record"})) out[jsonField(r, "offset")] = r;
    return out;
}

// Every record that the collector's folder holds, each once (kervale fleet drops what arrived
// twice), by offset; a record held twice there too is reported in `twice`.
std::map<std::string, std::string> fleetRecords(const std::string& folder, std::vector<std::string>& twice) {
    std::map<std::string, std::string> out;
    twice.clear();
    for (const std::string& r : jsonLines(kervale({"fleet", "--records", folder}).out, {"record"}))
        if (!out.emplace(jsonField(r, "offset"), r).second) twice.push_back(r);
    return out;
}

TEST_P(ShippingRestartTest, NoRecordLostOrCountedTwiceAcrossOutagesRestartsAndKills) {
    const Engine engine = GetParam() == "rsyslog" ? rsyslogEngine() : syslogNgEngine();
    if (!engine.skipped.empty()) GTEST_SKIP() << engine.skipped;
    TempRoot root;
    writeConfiguration({"TIPO=TODOS"});
    Holder holder;  // one life of the shared area: one server for every send
    const int port = freePort();
    ASSERT_GT(port, 0);
    const std::string centralWork = root.file("central");
    const std::string stationWork = root.file("station");
    const std::string fleet = root.file("fleet");
    const std::string records = stationWork + "/records.json";
    std::filesystem::create_directories(fleet);
    std::filesystem::create_directories(stationWork + "/read");
    writeFile(centralWork + "/conf",
              configuration(engine.central, {{"@WORK@", centralWork}, {"@ADDRESS@", "127.0.0.1"},
                                             {"@PORT@", std::to_string(port)}, {"@FOLDER@", fleet}}));
    writeFile(stationWork + "/conf",
              configuration(engine.workstation, {{"@WORK@", stationWork}, {"@READ@", stationWork + "/read"},
                                                 {"@RECORDS@", records}, {"@CENTRAL@", "127.0.0.1"},
                                                 {"@PORT@", std::to_string(port)}}));
    Instance collector(engine, centralWork);
    Instance shipper(engine, stationWork);
    collector.start();
    ASSERT_TRUE(waitUntil([&] { return listening(port); })) << collector.errors();
    shipper.startAfresh();
    Background follow({kervalePath(), "follow", "--json", "--state", stationWork + "/follow.state",
                       "--interval", "20"},
                      records);

    int sent = 0;
    const auto send = [&](const std::string& phase, int n) {
        for (int i = 0; i < n; ++i, ++sent) {
            const ToolRun r = kervale({"send", "--label", phase + "-" + std::to_string(i), "--unit", "U" + std::to_string(i % 3),
                                       "--amount", std::to_string(sent % 7 + 1), "--level", i % 4 == 0 ? "fault1" : "event0",
                                       "text " + std::to_string(sent)});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        // The follower has written them: the shipper is what is under test.
        ASSERT_TRUE(waitUntil([&] { return jsonLines(readFile(records), {"record"}).size() >= loggedRecords().size(); }));
    };
    // Every record of the log has reached the collector, once as kervale fleet counts, with its fields.
    const auto allArrived = [&](const std::string& after) {
        std::vector<std::string> twice;
        const std::map<std::string, std::string> logged = loggedRecords();
        EXPECT_TRUE(waitUntil([&] { return fleetRecords(fleet, twice).size() >= logged.size(); }))
            << "after " << after << ": " << fleetRecords(fleet, twice).size() << " of " << logged.size()
            << "\nshipper: " << shipper.errors() << "\ncollector: " << collector.errors();
        const std::map<std::string, std::string> got = fleetRecords(fleet, twice);
        EXPECT_TRUE(twice.empty()) << "after " << after << ": " << twice.front();
        EXPECT_EQ(got.size(), logged.size()) << "after " << after;
        for (const auto& [offset, record] : logged) {
            const auto at = got.find(offset);
            if (at == got.end()) {
                ADD_FAILURE() << "after " << after << ": lost " << record;
                continue;
            }
            for (const char* name : {"label", "unit", "amount", "level", "data", "time"})
                EXPECT_EQ(jsonField(at->second, name), jsonField(record, name)) << name << " of " << record;
            EXPECT_FALSE(jsonField(at->second, "log").empty()) << at->second;
        }
    };

    send("up", 6);
    allArrived("all running");

    // The collector down while records come and the shipper restarts (a reboot, an upgrade).
    collector.stop();
    send("outage", 6);
    shipper.stop();
    send("down", 3);
    shipper.startAfresh();
    send("back", 3);
    collector.start();
    allArrived("a collector outage across a restart of the shipper");

    // The collector restarts while records come.
    send("central1", 4);
    collector.stop();
    collector.start();
    send("central2", 4);
    allArrived("a restart of the collector");

    // The shipper killed while records come, the collector up and then down.
    send("kill1", 4);
    shipper.kill();
    send("kill2", 3);
    shipper.startAfresh();
    allArrived("a kill of the shipper");
    collector.stop();
    send("kill3", 3);
    shipper.kill();
    shipper.startAfresh();
    collector.start();
    allArrived("a kill of the shipper during an outage");

    // The fleet view counts what the log counts: the records' amounts per unit.
    std::map<std::string, std::uint64_t> totals;
    for (const auto& [offset, record] : loggedRecords())
        totals[jsonField(record, "unit")] += std::stoull(jsonField(record, "amount")) * (1 + std::stoull(jsonField(record, "repeats")));
    const std::vector<std::string> view = jsonLines(kervale({"fleet", "--json", fleet}).out);
    ASSERT_EQ(view.size(), 1u);
    const std::string& station = view[0];
    EXPECT_EQ(jsonField(station, "records"), std::to_string(loggedRecords().size())) << station;
    EXPECT_EQ(jsonField(station, "fault_now"), "true") << station;
    for (const auto& [unit, total] : totals)
        EXPECT_NE(station.find("{\"unit\":\"" + unit + "\",\"count\":" + std::to_string(total) + "}"), std::string::npos)
            << unit << " " << total << " in " << station;

    EXPECT_EQ(follow.stop(), 0);
    shipper.stop();
    collector.stop();
}

INSTANTIATE_TEST_SUITE_P(Engines, ShippingRestartTest, ::testing::Values("rsyslog", "syslog-ng"), [](const auto& engine) {
    return engine.param == "rsyslog" ? std::string("rsyslog") : std::string("syslog_ng");
});

TEST(ShippingTest, CentralCollectorReceivesEveryRecordOnceWithItsUpdates) {
    const Engine engine = rsyslogEngine();
    if (!engine.skipped.empty()) GTEST_SKIP() << engine.skipped;
    const std::string rsyslogd = engine.program[0];
    TempRoot root;
    writeConfiguration({"TIPO=TODOS"});
    const int port = freePort();
    ASSERT_GT(port, 0);
    const std::string central = root.file("central");
    const std::string station = root.file("station");
    const std::string fleet = central + "/fleet";
    const std::string records = station + "/records.json";
    std::filesystem::create_directories(fleet);
    std::filesystem::create_directories(station + "/read");
    writeFile(central + "/rsyslog.conf",
              configuration("central.conf", {{"@WORK@", central}, {"@ADDRESS@", "127.0.0.1"},
                                             {"@PORT@", std::to_string(port)}, {"@FOLDER@", fleet}}));
    writeFile(station + "/rsyslog.conf",
              configuration("workstation.conf", {{"@WORK@", station}, {"@READ@", station + "/read"},
                                                 {"@RECORDS@", records}, {"@CENTRAL@", "127.0.0.1"},
                                                 {"@PORT@", std::to_string(port)}}));

    Background collector({rsyslogd, "-n", "-f", central + "/rsyslog.conf", "-i", central + "/rsyslogd.pid"}, "");
    ASSERT_TRUE(waitUntil([&] { return listening(port); })) << "the central rsyslog does not listen";
    Background shipper({rsyslogd, "-n", "-f", station + "/rsyslog.conf", "-i", station + "/rsyslogd.pid"}, "");
    Background follow({kervalePath(), "follow", "--json", "--state", station + "/follow.state",
                       "--interval", "20"},
                      records);
    const auto received = [&](const std::vector<std::string>& events) {
        const std::string collected = stationFile(fleet);
        return collected.empty() ? std::vector<std::string>{} : jsonLines(readFile(collected), events);
    };
    const auto collected = [&] { return stationFile(fleet); };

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
        << readFile(collected());
    repeater.proceed();
    EXPECT_EQ(repeater.wait(), 0);
    EXPECT_TRUE(waitUntil([&] {
        const std::vector<std::string> updates = received({"update"});
        return !updates.empty() && jsonField(updates.back(), "repeats") == "4";
    })) << readFile(collected());

    // Each record of the log arrived once, with its fields and the host that sent it.
    const std::vector<std::string> logged = jsonLines(kervale({"show", "--json"}).out, {"record"});
    const std::vector<std::string> got = received({"record"});
    ASSERT_EQ(got.size(), logged.size()) << readFile(collected());
    // A collapsed line carries the time of its latest repetition, which its last update brought.
    const std::vector<std::string> updates = received({"update"});
    ASSERT_FALSE(updates.empty());
    std::set<std::string> offsets;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(offsets.insert(jsonField(got[i], "offset")).second) << got[i];
        for (const char* name : {"label", "unit", "amount", "level", "code1", "data", "offset"})
            EXPECT_EQ(jsonField(got[i], name), jsonField(logged[i], name)) << name << " of " << got[i];
        const bool updated = jsonField(got[i], "offset") == jsonField(updates.back(), "offset");
        EXPECT_EQ(jsonField(updated ? updates.back() : got[i], "time"), jsonField(logged[i], "time"))
            << "time of " << got[i];
        EXPECT_FALSE(jsonField(got[i], "host").empty()) << got[i];
    }
    const std::vector<std::string> abc = withLabel(got, "s-ABC");
    ASSERT_EQ(abc.size(), 1u);
    EXPECT_EQ(jsonField(abc[0], "level"), "fault1");
    EXPECT_EQ(jsonField(abc[0], "code1"), "31");
    EXPECT_EQ(jsonField(abc[0], "data"), "text of ABC");
    for (const std::string& u : updates)
        EXPECT_EQ(jsonField(u, "offset"), jsonField(withLabel(got, "same").back(), "offset"));

    EXPECT_EQ(follow.stop(), 0);
    shipper.stop();
    collector.stop();
    EXPECT_FALSE(collector.running());
    EXPECT_FALSE(shipper.running());
}

}  // namespace
}  // namespace kervale::testing
