// Messages sent with GravaLog in real processes, followed into the log: headers, start blocks,
// rotation, routing by mode, rejections, tallies, a missing drive, a deleted log, a change of
// host in the middle of a run, and several senders at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "LibraryHandles.h"
#include "ProcessSupport.h"
#include "SharedArea.h"
#include "SharedMemory.h"
#include "TempRoot.h"

namespace kervale::testing {
namespace {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Every new log and every start block begins with this banner, so tests use it both as a prefix
// check and as an anchor to search from.
constexpr char kBanner[] = "Servidor de Log - QUENDAL versao 2.1";

// Overlapping matches count, because each search resumes one byte after the last hit: "aa" occurs
// 3 times in "aaaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The fields of a record line: fields[1] the type ... fields[10] the label, fields[13] the data.
using Fields = std::vector<std::string>;

// Only complete CRLF-ended lines are split, so a last line still being written is ignored until
// its CRLF lands.
std::vector<Fields> recordLines(const std::string& log) {
    std::vector<Fields> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = log.substr(start, end - start);
        // Header, configuration and tally lines are shorter than 75 characters or do not start
        // with '|', so only records pass.
        if (line.size() < 75 || line[0] != '|') continue;
        Fields fields;
        std::size_t from = 0;
        // The line starts with '|', which makes fields[0] empty and puts the type at fields[1].
        for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
            fields.push_back(line.substr(from, bar - from));
        fields.push_back(line.substr(from));
        // Only leading spaces are trimmed. A field of spaces alone becomes empty, because
        // find_first_not_of gives npos and erase(0, npos) clears it.
        for (std::string& f : fields) f.erase(0, f.find_first_not_of(' '));
        lines.push_back(fields);
    }
    return lines;
}

std::vector<std::string> labelsOf(const std::string& log) {
    std::vector<std::string> labels;
    // This indexes fields[10] unchecked, so it relies on the 75-character filter to admit only
    // full records.
    for (const Fields& f : recordLines(log)) labels.push_back(f[10]);
    return labels;
}

class PipelineTest : public ::testing::Test {
  protected:
    // The configuration always lives under the root's C directory; only the log's drive varies.
    void configure(const std::string& text) { writeFile(root.file("C/WINDOWS/QUENDAL.INI"), text); }
    std::string logPath(char drive = 'C') const {
        // A drive letter maps to a top-level directory of the temporary root, so 'D' exists only
        // once a test creates it.
        return root.file(std::string(1, drive) + "/VANTEX/VANTEX.LOG");
    }
    std::string log(char drive = 'C') const { return readFile(logPath(drive)); }

    // Polls the log until `done` holds for its text (bounded); gives the last text read.
    template <typename Done>
    std::string waitForLog(Done done, char drive = 'C') const {
        const Clock::time_point deadline = Clock::now() + kPatience;
        std::string text = log(drive);
        while (!done(text) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            text = log(drive);
        }
        return text;
    }
    std::string waitForLabel(const std::string& label, char drive = 'C') const {
        return waitForLog(
            [&](const std::string& text) {
                const std::vector<std::string> labels = labelsOf(text);
                return std::find(labels.begin(), labels.end(), label) != labels.end();
            },
            drive);
    }

    TempRoot root;
};

// A view of the shared area from the test process (which holds the area while it lives).
class AreaProbe {
  public:
    AreaProbe() {
        // If the area cannot be opened, view_ stays null and waitForMode returns false at once
        // instead of waiting out kPatience.
        if (memory_.open(kAreaName, kAreaSize)) view_ = static_cast<SharedArea*>(memory_.mapView());
    }
    ~AreaProbe() {
        if (view_ != nullptr) memory_.unmapView(view_);
    }
    AreaProbe(const AreaProbe&) = delete;
    AreaProbe& operator=(const AreaProbe&) = delete;

    bool waitForMode(std::int16_t mode) const {
        const Clock::time_point deadline = Clock::now() + kPatience;
        while (view_ != nullptr && Clock::now() < deadline) {
            // The mode is written by the server in another process, so an acquire load is used
            // rather than a plain read of the mapped field.
            if (__atomic_load_n(&view_->mode, __ATOMIC_ACQUIRE) == mode) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

  private:
    platform::SharedMemory memory_;
    SharedArea* view_ = nullptr;
};

TEST_F(PipelineTest, FirstMessageWithNoLogGetsTheFullHeaderAndNoStartBlock) {
    configure("[VANTEX]\r\nTIPO=TODOS\r\n[MAQUINA]\r\nMODELO=Caixa 7\r\n");
    // The 5 given as the amount shows up twice: as 0005 in the record and as the tally line "ABC
    // 5".
    ASSERT_EQ(runUntilLogged({"message", "13", "0", "ABC", "5", "FIRST", "-"}, {"FIRST"}), 0);
    const std::string text = log();

    const std::string header = std::string(kBanner) + "\r\nInicio do Log:";
    EXPECT_EQ(text.rfind(header, 0), 0u) << text;
    EXPECT_EQ(occurrences(text, "Inicio do Log:"), 1u) << "no start block after a new header";
    EXPECT_NE(text.find("\r\n\r\nINFORMACOES DA MAQUINA:\r\nMODELO=Caixa 7\r\n"
                        "Configuracao do VANTEX:\r\nTIPO    = TODOS\r\nEVENTOS = 5 SEM EFEITO\r\n"
                        "TAMANHO = 100KB\r\nLOCALIZA = C:/VANTEX\r\n\r\nPerif. Registrador\r\n"
                        "ABC          5\r\n"),
              std::string::npos)
        << text;
    // The $ anchor makes FIRST the last line of the log, which proves nothing follows the record.
    const std::regex line(
        R"(\|013\| 0\|ABC\|0005\|00\|00\|0000\|0000\|0000\|       FIRST\|\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\|00\|\|\r\n$)");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
}

TEST_F(PipelineTest, AnExistingLogGetsOneStartBlockPerAreaLife) {
    configure("[VANTEX]\r\nTIPO=TODOS\r\n");
    // runUntilLogged waits for the label, then the client exits. Since no other process holds the
    // area, the second run starts a new life and so writes a start block.
    ASSERT_EQ(runUntilLogged({"send", "ONE"}, {"ONE"}), 0);  // the area's first life ends with it
    ASSERT_EQ(runUntilLogged({"send", "TWO", "send", "THREE"}, {"THREE"}), 0);
    const std::string text = log();

    EXPECT_EQ(occurrences(text, "Inicio do Log:"), 2u);
    EXPECT_EQ(occurrences(text, "Perif. Registrador"), 1u) << "a start block has no tally block";
    // The start block is the banner found after ONE; it must come before TWO for it to belong to
    // the second life.
    const std::size_t startBlock = text.find(std::string(kBanner), text.find("ONE"));
    ASSERT_NE(startBlock, std::string::npos);
    EXPECT_LT(startBlock, text.find("TWO"));
    EXPECT_NE(text.find("\r\nConfiguracao do VANTEX:\r\nTIPO    = TODOS\r\n", startBlock),
              std::string::npos);
    EXPECT_EQ(labelsOf(text), (std::vector<std::string>{"ONE", "TWO", "THREE"}));
}

TEST_F(PipelineTest, ALogOverTheLimitRotatesBeforeTheFirstLineAndKeepsTheTallies) {
    configure("[VANTEX]\r\nTIPO=TODOS\r\n");
    std::string old = std::string(kBanner) + "\r\nPerif. Registrador\r\n";
    std::string block = "ABC          7\r\n";
    // The tally line is 16 bytes and is padded with 496 spaces plus CRLF to 514 bytes, a
    // fixed-width tally block.
    block += std::string(512 - block.size(), ' ') + "\r\n";
    old += block;
    // The filler ends with CRLF at exactly 102401 bytes: header, tally block, x's, then 2 bytes of
    // CRLF.
    old += std::string(102401 - old.size() - 2, 'x') + "\r\n";  // one byte over 100 KB
    writeFile(logPath(), old);

    ASSERT_EQ(runUntilLogged({"message", "13", "0", "ABC", "5", "AFTER", "-"}, {"AFTER"}), 0);
    const std::string text = log();
    // The rotated copy must match the old log byte for byte, so rotation moves the file without
    // touching it.
    EXPECT_EQ(readFile(root.file("C/VANTEX/VANTEX.ANT")), old);
    EXPECT_EQ(text.rfind(kBanner, 0), 0u);
    EXPECT_EQ(occurrences(text, "Inicio do Log:"), 2u) << "full header, then the start block";
    EXPECT_LT(text.find("Perif. Registrador"), text.rfind("Inicio do Log:"));
    // The old tally of 7 plus this message's 5 gives 12, so the tally survives rotation.
    EXPECT_NE(text.find("Perif. Registrador\r\nABC         12\r\n"), std::string::npos) << text;
    EXPECT_EQ(labelsOf(text), (std::vector<std::string>{"AFTER"}));
}

TEST_F(PipelineTest, SelectiveModeWritesEventsOnlyBeforeAFaultButTalliesThemAtOnce) {
    configure("[VANTEX]\r\nTIPO=XEVENTOS\r\n");
    // In selective mode, E1 and E2 are written once the 0x81 fault comes; E3, sent after it, is
    // held.
    Client client({"--no-config", "message", "13", "0", "EVT", "1", "E1", "-", "message", "13", "1",
                   "EVT", "1", "E2", "-", "message", "14", "0x81", "FLT", "0", "F", "-", "message",
                   "13", "2", "EVT", "9", "E3", "-", "hold"});
    ASSERT_EQ(client.expect("holding"), "holding");
    // The amounts are 1 + 1 + 9 = 11, so waiting for this line means E3 has been counted although
    // it is not written.
    const std::string total = "EVT         11\r\n";  // E3's amount is in
    const std::string text =
        waitForLog([&](const std::string& t) { return t.find(total) != std::string::npos; });
    EXPECT_NE(text.find(total), std::string::npos) << text;
    EXPECT_EQ(labelsOf(text), (std::vector<std::string>{"E1", "E2", "F"}))
        << "E3 waits for a fault that has not come";
    client.proceed();
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(PipelineTest, ADefectiveMessageGivesItsRawCopyThenItsRejection) {
    configure("[VANTEX]\r\nTIPO=TODOS\r\n");
    // Amount 0x12345 is too wide for the field, and type 99 is not accepted.
    ASSERT_EQ(runUntilLogged({"message", "13", "5", "ABC", "0x12345", "BAD", "-", "message", "99",
                              "0", "ABC", "1", "ALIEN", "-", "send", "AFTER"},
                             {"AFTER"}),
              0);
    const std::string text = log();
    const std::vector<Fields> lines = recordLines(text);
    // The four records are BAD's raw copy, its rejection, ALIEN's rejection, and AFTER.
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(Fields(lines[0].begin() + 1, lines[0].begin() + 11),
              (Fields{"013", "5", "ABC", "2345", "00", "00", "0000", "0000", "0000", "BAD"}));
    EXPECT_EQ(Fields(lines[1].begin() + 1, lines[1].begin() + 11),
              (Fields{"000", "83", "", "0000", "00", "00", "0000", "0000", "0000", ""}));
    // Field 11 is the date-time stamp, and the rejection reuses the raw copy's.
    EXPECT_EQ(lines[1][11], lines[0][11]) << "one stamp for both";
    EXPECT_EQ(lines[1][13], "02 04");
    EXPECT_EQ(lines[2][1], "000") << "a refused type gives the rejection alone";
    EXPECT_EQ(lines[2][13], "01");
    EXPECT_EQ(lines[3][10], "AFTER");
    // A tally line would read ABC followed by padding; finding none means neither message was
    // counted.
    EXPECT_EQ(text.find("ABC    "), std::string::npos) << "a defective message adds to no tally";
}

// Until a log is found, the configuration is read again at every message: logging starts once
// the drive appears, or once the configuration names a drive that exists.
TEST_F(PipelineTest, AMissingDriveDropsMessagesUntilItExists) {
    struct Case {
        const char* name;
        void (*clear)(const TempRoot&);
        char drive;
    };
    const Case cases[] = {
        {"the drive appears",
         [](const TempRoot& r) { std::filesystem::create_directory(r.file("D")); }, 'D'},
        {"the configuration changes",
         [](const TempRoot& r) { writeFile(r.file("C/WINDOWS/QUENDAL.INI"), "[VANTEX]\r\nTIPO=TODOS\r\n"); },
         'C'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same root serves both cases, so the D drive and the C log from the previous case are
        // removed, and the configuration again names drive D, which does not exist.
        std::filesystem::remove_all(root.file("D"));
        std::filesystem::remove_all(root.file("C/VANTEX"));
        configure("[VANTEX]\r\nTIPO=TODOS\r\nDRIVER=D\r\n");
        // The probe is opened before the client, so the test process holds the area and can watch
        // its mode change.
        AreaProbe area;
        Client client({"--no-config", "send", "LOST", "hold", "send", "FOUND", "hold"});
        ASSERT_EQ(client.expect("holding"), "holding");
        ASSERT_TRUE(area.waitForMode(kModeDisabled)) << "the first message found no drive";
        EXPECT_FALSE(std::filesystem::exists(root.file("D")));
        EXPECT_FALSE(std::filesystem::exists(logPath()));

        // Either D is created, or the configuration is rewritten without its drive line, so the
        // log goes to C. Nothing tells the server; it finds the change by reading the
        // configuration at the next message.
        c.clear(root);
        client.proceed();
        const std::string text = waitForLabel("FOUND", c.drive);
        // The second proceed releases the client's last hold so it can exit.
        client.proceed();
        ASSERT_EQ(client.wait(), 0);
        EXPECT_EQ(labelsOf(text), (std::vector<std::string>{"FOUND"}));
        EXPECT_NE(text.find(std::string("LOCALIZA = ") + c.drive + ":/VANTEX\r\n"), std::string::npos);
    }
}

TEST_F(PipelineTest, ALogDeletedBetweenMessagesStartsAgainWithAFullHeader) {
    configure("[VANTEX]\r\nTIPO=TODOS\r\n");
    Client client({"message", "13", "0", "ABC", "5", "ONE", "-", "hold", "message", "13", "0",
                   "ABC", "3", "TWO", "-", "hold"});
    ASSERT_EQ(client.expect("holding"), "holding");
    waitForLabel("ONE");
    // The log is removed while the server stays up, so the next message must notice the missing
    // file rather than append to a stale handle.
    std::filesystem::remove(logPath());
    client.proceed();
    const std::string text = waitForLabel("TWO");
    client.proceed();
    ASSERT_EQ(client.wait(), 0);
    EXPECT_EQ(text.rfind(kBanner, 0), 0u);
    EXPECT_EQ(occurrences(text, "INFORMACOES DA MAQUINA:"), 1u);
    // TWO's 3 alone is counted; ONE's 5 went with the deleted file.
    EXPECT_NE(text.find("Perif. Registrador\r\nABC          3\r\n"), std::string::npos)
        << "the totals start again from nothing";
    EXPECT_EQ(labelsOf(text), (std::vector<std::string>{"TWO"}));
}

TEST_F(PipelineTest, ANewHostGoesOnWithTheRepetitionsTalliesAndHeldEvents) {
    configure("[VANTEX]\r\nTIPO=XEVENTOS\r\n");
    // Without this holder, the first client's exit would end the area's life, and the second run
    // would write a start block.
    Client holder({"--no-config", "hold"});  // keeps the area alive across the change of host
    ASSERT_EQ(holder.expect("holding"), "holding");

    Args first{"--no-config"};
    // Eight identical faults, then an event that selective mode holds because no fault follows it.
    for (int k = 0; k < 8; ++k) first.insert(first.end(), {"message", "14", "0x81", "FLT", "0", "R", "-"});
    first.insert(first.end(), {"message", "13", "0", "QQQ", "2", "HELD", "-"});
    // Its server stops with it; what its exit leaves in the slot the next server reads first.
    ASSERT_EQ(Client(first).wait(), 0);

    Args second{"--no-config", "message", "13", "0", "QQQ", "3", "HELD2", "-"};
    // Four more identical faults reach the new host, then a different fault (0x82) releases the
    // held events.
    for (int k = 0; k < 4; ++k) second.insert(second.end(), {"message", "14", "0x81", "FLT", "0", "R", "-"});
    second.insert(second.end(), {"message", "14", "0x82", "FLT", "0", "END", "-"});
    ASSERT_EQ(runUntilLogged(second, {"END"}), 0);
    const std::string text = log();

    const std::vector<std::string> labels = labelsOf(text);
    // This expects 14 lines: 8 R, HELD, HELD2, 3 R, END. The 12th R adds no line.
    std::vector<std::string> expected(8, "R");
    expected.insert(expected.end(), {"HELD", "HELD2", "R", "R", "R", "END"});
    EXPECT_EQ(labels, expected) << "eleven full lines of R, the events held across the change";
    const std::vector<Fields> lines = recordLines(text);
    ASSERT_EQ(lines.size(), expected.size());
    // lines[12] is the eleventh R line; field 9 reads 0001 for the one repetition folded into it.
    EXPECT_EQ(lines[12][9], "0001") << "the twelfth R collapsed onto the eleventh line";
    EXPECT_EQ(occurrences(text, "Inicio do Log:"), 1u) << "no new header or start block";
    // QQQ totals 2 from the first host and 3 from the second, showing the tally moved across the
    // change.
    EXPECT_NE(text.find("QQQ          5\r\n"), std::string::npos) << text;
    holder.proceed();
    EXPECT_EQ(holder.wait(), 0);
}

// Record stamps and start lines are the local time of the host, by its own zone: a sender in
// another zone is stamped in the host's, and a host in another zone moves the times by the
// difference.
TEST_F(PipelineTest, TimesAreTheHostsLocalTime) {
    configure("[VANTEX]\r\nTIPO=TODOS\r\n");
    // In POSIX TZ syntax, "<+05>-5" means five hours ahead of UTC, since the offset sign is
    // inverted.
    const std::string utc = "TZ=UTC0", fiveAhead = "TZ=<+05>-5";
    // before and after bracket every stamp; before - 1 below allows for the second being
    // truncated.
    const std::time_t before = std::time(nullptr);
    Client host({"--no-config", "send", "HOSTED", "hold"}, {utc});
    ASSERT_EQ(host.expect("holding"), "holding");
    ASSERT_EQ(Client({"--no-config", "send", "SENT"}, {fiveAhead}).wait(), 0);
    waitForLabel("SENT");
    host.proceed();
    ASSERT_EQ(host.wait(), 0);  // the area's life ends: the next host writes a start block
    ASSERT_EQ(runUntilLogged({"--no-config", "send", "MOVED"}, {"MOVED"}, {fiveAhead}), 0);
    const std::string text = waitForLabel("MOVED");
    const std::time_t after = std::time(nullptr);

    // Each time, read as if at UTC, less its zone's lead.
    const auto read = [](const std::string& written, const char* format) {
        std::tm tm{};
        const char* end = ::strptime(written.c_str(), format, &tm);
        return end == nullptr ? std::time_t{-1} : ::timegm(&tm);
    };
    std::map<std::string, std::time_t> shown;
    // A label that appears twice would overwrite its entry, and the size check below would then
    // fail.
    for (const Fields& f : recordLines(text)) shown[f[10]] = read(f[11], "%d/%m/%Y %H:%M:%S");
    const std::string start = "Inicio do Log:";
    for (std::size_t at = text.find(start), n = 1; at != std::string::npos; at = text.find(start, at + 1), ++n)
        shown["start line " + std::to_string(n)] = read(text.substr(at + start.size(), 24), "%a %b %d %H:%M:%S %Y");
    const std::time_t kFiveHours = 5 * 3600;
    // HOSTED and SENT were both stamped by the UTC host, whatever the sender's zone. The second
    // life's host runs five hours ahead, as does its start line.
    const std::map<std::string, std::time_t> leads = {{"start line 1", 0}, {"HOSTED", 0}, {"SENT", 0},
                                                      {"start line 2", kFiveHours}, {"MOVED", kFiveHours}};
    // Exactly these five entries, so there is no stray record and no third start line.
    ASSERT_EQ(shown.size(), leads.size()) << text;
    for (const auto& [what, lead] : leads) {
        SCOPED_TRACE(what);
        ASSERT_EQ(shown.count(what), 1u);
        EXPECT_GE(shown[what] - lead, before - 1);
        EXPECT_LE(shown[what] - lead, after);
    }
}

TEST_F(PipelineTest, SeveralProcessesAtOnceHaveEveryMessageLoggedOnceAndInTheirOrder) {
    constexpr int kProcesses = 4;
    constexpr int kEach = 400;
    std::vector<std::unique_ptr<Client>> clients;
    for (int p = 0; p < kProcesses; ++p)
        clients.push_back(std::make_unique<Client>(
            Args{"hold", "burst", "P" + std::to_string(p) + "-", std::to_string(kEach), "hold"}));
    for (auto& c : clients) ASSERT_EQ(c->expect("holding"), "holding");
    for (auto& c : clients) c->proceed();
    const std::string text = waitForLog([&](const std::string& t) {
        // The wait ends once 4 × 400 = 1600 records have been written.
        return labelsOf(t).size() >= static_cast<std::size_t>(kProcesses * kEach);
    });
    // The second hold is reached only after each burst has returned from its last call.
    for (auto& c : clients) ASSERT_EQ(c->expect("holding"), "holding");
    for (auto& c : clients) c->proceed();
    for (auto& c : clients) ASSERT_EQ(c->wait(), 0);
    std::map<std::string, std::vector<int>> byProcess;
    for (const std::string& label : labelsOf(text)) {
        // A label such as "P2-17" splits at the dash into process "P2" and number 17.
        const std::size_t dash = label.find('-');
        byProcess[label.substr(0, dash)].push_back(std::stoi(label.substr(dash + 1)));
    }
    ASSERT_EQ(byProcess.size(), static_cast<std::size_t>(kProcesses));
    std::vector<int> inOrder(kEach);
    for (int k = 0; k < kEach; ++k) inOrder[static_cast<std::size_t>(k)] = k + 1;
    // Each process must show exactly 1..400 in order, which rules out loss, duplication and
    // reordering within a sender.
    for (const auto& [process, numbers] : byProcess) EXPECT_EQ(numbers, inOrder) << process;
}

}  // namespace
}  // namespace kervale::testing
