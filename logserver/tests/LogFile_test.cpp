/*
 * Exercises the log file's life in a temporary root that stands for the drives. configure reads
 * QUENDAL.INI and makes the log directory; openLog opens an existing log at its end, and createLog
 * writes a fresh header. readTallies and addTally keep counts in a 512-space block closing the
 * header. rotateLog moves a log past the limit to VANTEX.ANT and starts a new one; closeLog ends
 * the message. Helpers rebuild the exact header bytes, and injected faults show what each step
 * leaves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "FaultInjection.h"
#include "LogFile.h"
#include "TallyTable.h"
#include "TempRoot.h"

namespace kervale {
namespace {

using testing::fileExists;
using testing::readFile;

// kTime spells the moment fixedTime gives; kFallbackTime is what the header shows when no local
// time is known.
constexpr char kTime[] = "Tue Mar 05 09:07:03 2024";
constexpr char kFallbackTime[] = "Sun Sep 01 00:00:00 1998";
// The configuration lines that every header in these tests shows, whatever the ini holds.
constexpr char kDefaultConfig[] =
    "TIPO    = XEVENTOS\r\nEVENTOS = 5\r\nTAMANHO = 100KB\r\nLOCALIZA = C:/VANTEX\r\n";
// The empty tally block: 512 spaces and CR LF, 514 bytes.
const std::string kBlock = std::string(512, ' ') + "\r\n";

bool fixedTime(platform::CivilTime& t) {
    t = {2024, 3, 5, 9, 7, 3, 2};
    return true;
}
// Reports the local time as unavailable.
bool noTime(platform::CivilTime&) { return false; }

std::string startLines(const char* time) {
    return std::string("Servidor de Log - QUENDAL versao 2.1\r\nInicio do Log:") + time + "\r\n\r\n";
}

// The tally block closes the header, so tallyPos is the header's size minus the block's.
std::string fullHeader(const std::string& machine, const char* time = kTime,
                       const std::string& block = kBlock) {
    return startLines(time) + "INFORMACOES DA MAQUINA:\r\n" + machine +
           "Configuracao do VANTEX:\r\n" + kDefaultConfig + "\r\nPerif. Registrador\r\n" + block;
}

// What writeHeader appends for a start block: start lines and configuration, with no machine
// section and no tally block.
std::string startBlock(const char* time = kTime) {
    return startLines(time) + "Configuracao do VANTEX:\r\n" + kDefaultConfig + "\r\n";
}

class LogFileTest : public ::testing::Test {
  protected:
    LogFileTest() {
        state.area = area.get();
        state.clock.localTime = &fixedTime;
    }
    // Clears faults so that one test's faults do not reach the next.
    ~LogFileTest() override { platform::clearFaults(); }

    void config(const std::string& content) { testing::writeFile(root.file(kIni), content); }

    // A configured area and a new log of exactly `size` bytes holding the tally ABC 5, closed.
    std::string logOfSize(std::size_t size) {
        // Fills with 80-byte lines (78 'x' and CR LF) while one more fits, then pads with 'y' to
        // the exact size.
        configure(state);
        EXPECT_TRUE(createLog(state));
        readTallies(state);
        addTally(state, "ABC", 5);
        const std::string line(78, 'x');
        while (static_cast<std::size_t>(state.log.length()) + 80 <= size)
            state.log.print("%s\r\n", line.c_str());
        const std::string rest(size - static_cast<std::size_t>(state.log.length()), 'y');
        state.log.write(rest.data(), rest.size());
        closeLog(state);
        return readFile(logPath);
    }

    // The steps of a message up to the rotation.
    RotateResult openAndRotate() {
        EXPECT_TRUE(openLog(state));
        readTallies(state);
        return rotateLog(state);
    }

    static constexpr char kIni[] = "C/WINDOWS/QUENDAL.INI";
    testing::TempRoot root;
    std::string logPath = root.file("C/VANTEX/VANTEX.LOG");
    std::string previousPath = root.file("C/VANTEX/VANTEX.ANT");
    std::unique_ptr<SharedArea> area = std::make_unique<SharedArea>();
    // state_ owns the ServerState; state is the reference the tests use.
    std::unique_ptr<ServerState> state_ = std::make_unique<ServerState>();
    ServerState& state = *state_;
};

TEST_F(LogFileTest, NewLogWithoutConfigurationOrDirectory) {
    configure(state);
    EXPECT_TRUE(std::filesystem::is_directory(root.file("C/VANTEX")));
    // With no ini the log goes to C:/VANTEX/, and both queues take capacity 5, matching EVENTOS =
    // 5.
    EXPECT_STREQ(area->logDir, "C:/VANTEX/");
    EXPECT_EQ(area->pendingQueue.capacity, 5);
    EXPECT_EQ(area->flushedQueue.capacity, 5);

    // openLog opens only an existing log and creates no file.
    EXPECT_FALSE(openLog(state));
    EXPECT_FALSE(fileExists(logPath));
    ASSERT_TRUE(createLog(state));
    // tallyPos is the start of the 514-byte block, and the file position is left at the end.
    EXPECT_EQ(area->tallyPos, fullHeader("NAO EXISTE:\r\n").size() - kBlock.size());
    EXPECT_EQ(state.log.tell(), state.log.length());
    closeLog(state);
    EXPECT_EQ(readFile(logPath), fullHeader("NAO EXISTE:\r\n"));
}

TEST_F(LogFileTest, MachineSectionAndStartTime) {
    const std::string longValue(70, 'v');
    struct Case {
        const char* name;
        std::string ini;  // empty: no file
        std::string machine;
        bool timeKnown;
    } cases[] = {
        {"keys in file order", "[MAQUINA]\r\nA=1\r\nB=\r\n[VANTEX]\r\n", "A=1\r\nB=\r\n", true},
        {"value cut to 63", "[MAQUINA]\nLONGO=" + longValue + "\n",
         "LONGO=" + longValue.substr(0, 63) + "\r\n", true},
        {"empty section", "[MAQUINA]\n[VANTEX]\n", "NAO EXISTE:\r\n", true},
        {"no section", "[VANTEX]\nTIPO=XEVENTOS\n", "NAO EXISTE:\r\n", true},
        {"no local time", "", "NAO EXISTE:\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the ini first keeps an earlier case's file from reaching the no-file case.
        std::filesystem::remove(root.file(kIni));
        if (!c.ini.empty()) config(c.ini);
        state.clock.localTime = c.timeKnown ? &fixedTime : &noTime;
        configure(state);
        ASSERT_TRUE(createLog(state));
        closeLog(state);
        // Keys keep file order, and values stop at 63 characters. An empty or absent [MAQUINA]
        // section shows "NAO EXISTE:", and with no local time the start line shows kFallbackTime.
        EXPECT_EQ(readFile(logPath), fullHeader(c.machine, c.timeKnown ? kTime : kFallbackTime));
    }
}

TEST_F(LogFileTest, StartBlockGoesAtTheEndOfAnExistingLog) {
    configure(state);
    ASSERT_TRUE(createLog(state));
    state.log.print("line\r\n");
    closeLog(state);
    const std::string before = readFile(logPath);

    ASSERT_TRUE(openLog(state));
    // openLog leaves the position at the end, so the start block lands after the existing lines.
    EXPECT_EQ(state.log.tell(), static_cast<std::int64_t>(before.size()));
    writeHeader(state, HeaderKind::startBlock);
    closeLog(state);
    EXPECT_EQ(readFile(logPath), before + startBlock());
}

TEST_F(LogFileTest, RotatesOnlyPastTheLimitAndCarriesTheTallies) {
    // The limit is 102400 bytes (100KB): a log of exactly that size stays, and one byte more
    // rotates it.
    for (std::size_t size : {std::size_t{102400}, std::size_t{102401}}) {
        SCOPED_TRACE(size);
        testing::writeFile(previousPath, "older previous log");
        const std::string old = logOfSize(size);
        ASSERT_EQ(old.size(), size);

        EXPECT_EQ(openAndRotate(), RotateResult::ok);
        EXPECT_EQ(state.log.tell(), state.log.length());
        closeLog(state);
        if (size == 102400) {
            EXPECT_EQ(readFile(logPath), old);
            EXPECT_EQ(readFile(previousPath), "older previous log");
        } else {
            // The rotated log replaces the older .ANT. The new block starts with the carried
            // tally: "ABC", padding and 5, in 16 bytes with CR LF.
            EXPECT_EQ(readFile(previousPath), old);
            std::string block = kBlock;
            block.replace(0, 16, "ABC          5\r\n");
            EXPECT_EQ(readFile(logPath), fullHeader("NAO EXISTE:\r\n", kTime, block));
        }
    }
}

TEST_F(LogFileTest, FailedRenameKeepsAppendingToTheCurrentLog) {
    const std::string old = logOfSize(102401);
    // With the rename failing, rotateLog still reports ok, and the old log stays open at its end
    // for this message.
    platform::injectFault(platform::Fault::fileRename);
    EXPECT_EQ(openAndRotate(), RotateResult::ok);
    ASSERT_TRUE(state.log.isOpen());
    EXPECT_EQ(state.log.tell(), static_cast<std::int64_t>(old.size()));
    EXPECT_TRUE(addTally(state, "ABC", 1));
    state.log.print("message\r\n");
    closeLog(state);
    std::string kept = old;
    // addTally rewrites the count in place at tallyPos: 5 + 1 = 6.
    kept.replace(area->tallyPos, 16, "ABC          6\r\n");
    kept += "message\r\n";
    EXPECT_EQ(readFile(logPath), kept);

    // The next message rotates.
    EXPECT_EQ(openAndRotate(), RotateResult::ok);
    closeLog(state);
    EXPECT_EQ(readFile(previousPath), kept);
    // The new log's block carries the updated 6.
    EXPECT_EQ(readFile(logPath).substr(area->tallyPos, 16), "ABC          6\r\n");
}

TEST_F(LogFileTest, FailedCreationLeavesNothingOpenAndNothingWritten) {
    const std::string old = logOfSize(102401);
    platform::injectFault(platform::Fault::fileOpen, 1, 1);  // the open succeeds, the create not
    // noLog leaves the log closed, and the calls below write nothing and create no file.
    EXPECT_EQ(openAndRotate(), RotateResult::noLog);
    EXPECT_FALSE(state.log.isOpen());
    writeHeader(state, HeaderKind::startBlock);
    EXPECT_TRUE(addTally(state, "ABC", 1));
    reserveTallyBlock(state);
    closeLog(state);
    // The log path is empty while .ANT holds the old log, so the rename came before the failing
    // create.
    EXPECT_FALSE(fileExists(logPath));
    EXPECT_EQ(readFile(previousPath), old);

    EXPECT_FALSE(openLog(state));  // the next message creates a new log
    EXPECT_TRUE(createLog(state));
    closeLog(state);
    EXPECT_EQ(readFile(logPath), fullHeader("NAO EXISTE:\r\n"));
}

TEST_F(LogFileTest, DrivesAndDirectories) {
    // A drive that does not exist: nothing is created, logging cannot start.
    config("[VANTEX]\nDRIVER=q\nTIPO=TODOS\n");
    configure(state);
    // The drive letter keeps the case it has in the ini.
    EXPECT_STREQ(area->logDir, "q:/VANTEX/");
    EXPECT_EQ(area->pendingQueue.capacity, 0);  // no queues in mode TODOS
    EXPECT_FALSE(openLog(state));
    EXPECT_FALSE(createLog(state));
    // No directory appears for the missing drive, in either case.
    EXPECT_FALSE(fileExists(root.file("Q")));
    EXPECT_FALSE(fileExists(root.file("q")));

    // An existing drive gets its directory.
    std::filesystem::create_directory(root.file("D"));
    config("[VANTEX]\nDRIVER=d\n");
    configure(state);
    ASSERT_TRUE(createLog(state));
    closeLog(state);
    EXPECT_TRUE(fileExists(root.file("D/VANTEX/VANTEX.LOG")));

    // An empty drive name leaves the log in the root of drive C.
    config("[VANTEX]\nDRIVER=\n");
    configure(state);
    EXPECT_STREQ(area->logDir, "/");
    ASSERT_TRUE(createLog(state));
    closeLog(state);
    EXPECT_TRUE(fileExists(root.file("C/VANTEX.LOG")));
}

}  // namespace
}  // namespace kervale
