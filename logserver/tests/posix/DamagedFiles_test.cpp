// Logging while another process of the user (a cleanup script, a backup put back, a stray write)
// damages, cuts short, deletes or replaces the files of the root's kernel folder, or the root
// itself, under a running server: one server writes the log at a time (no line torn, the tally
// block counts the lines), every message is logged once or counted as dropped, no process dies,
// and logging goes on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Patience.h"
#include "ProcessSupport.h"
#include "TempRoot.h"
#include "TestMessage.h"
#include "posix/MailRing.h"

namespace kervale::testing {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace posix = platform::posix;

// What a log holds, line by line: the records of the tests' messages by label, the lines that are
// neither such a record nor a line of a header, and the total of unit TST in its tally block
// against the records that carry an amount of 1 for it.
struct LogCheck {
    std::map<std::string, int> labels;
    int torn = 0;
    std::string firstTorn;
    long tally = 0;
    long talliedLines = 0;
};

LogCheck checkLog(const std::string& path) {
    static const std::regex record(
        R"(\|013\| 0\|TST\|(000[01])\|00\|00\|0000\|0000\|0000\|([^|]{12})\|\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\|00\|\|)");
    static const std::regex tallyLine(R"(TST +(\d+) *)");
    static const std::regex headerLine(
        R"(Servidor de Log - QUENDAL versao 2\.1|Inicio do Log:.*|INFORMACOES DA MAQUINA:|NAO EXISTE:|)"
        R"(Configuracao do VANTEX:|(TIPO|EVENTOS|TAMANHO|LOCALIZA) *=.*|Perif\. Registrador| *)");
    LogCheck check;
    std::istringstream lines(readFile(path));
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (std::regex_match(line, match, record)) {
            std::string label = match[2];
            label.erase(0, label.find_first_not_of(' '));
            ++check.labels[label];
            if (match[1] == "0001") ++check.talliedLines;
        } else if (std::regex_match(line, match, tallyLine)) {
            check.tally = std::atol(match[1].str().c_str());
        } else if (!std::regex_match(line, headerLine)) {
            if (check.torn++ == 0) check.firstTorn = line;
        }
    }
    return check;
}

long field(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(" " + name + "=");
    return at == std::string::npos ? 0 : std::atol(line.c_str() + at + name.size() + 2);
}

// Messages that a process's calls dropped and counted, as its "counters" line says.
long countedDrops(const std::string& counters) {
    return field(counters, "lost") + field(counters, "frozen") + field(counters, "noServer") +
           field(counters, "unwritable");
}

// The state letter of a process or thread in its /proc stat file ('S' asleep in a system call,
// 'T' stopped), 0 when it cannot be read.
char stateOf(const std::string& statFile) {
    const std::string stat = readFile(statFile);
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

// Every thread of each process asleep in a system call at the same look: nothing of theirs
// touches the ring while it is damaged.
bool quiet(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids)
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
            if (stateOf(task.path().string() + "/stat") != 'S') return false;
    return true;
}

std::string ringPath(const TempRoot& root) { return root.file(".kernel/Vantex.ring"); }

// True once the server sleeps until woken (after its quiet spell; while messages come it only
// pauses between its looks at the ring, and touches it every few tens of milliseconds).
bool serverAsleep(const TempRoot& root) {
    posix::RingHeader header{};
    const int fd = ::open(ringPath(root).c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    if (fd >= 0) ::close(fd);
    return read && header.sleeping == 1;
}

std::uint64_t ringTail(const TempRoot& root) {
    std::uint64_t tail = 0;
    const int fd = ::open(ringPath(root).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!::pread(fd, &tail, sizeof tail, offsetof(posix::RingHeader, tail));
        ::close(fd);
    }
    return tail & ~posix::kSealedBit;
}

off_t slotOffset(std::uint64_t position) {
    return static_cast<off_t>(posix::kRingSlotsOffset + (position % posix::kRingSlots) * sizeof(posix::RingSlot));
}

// Writes bytes into the ring file as another process could: through a mapping of its own (which
// raises no file event), or with write(2).
void writeIntoRing(const TempRoot& root, off_t at, const void* bytes, std::size_t size, bool mapped) {
    const int fd = ::open(ringPath(root).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (mapped) {
        void* memory = ::mmap(nullptr, posix::kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(memory, MAP_FAILED);
        std::memcpy(static_cast<char*>(memory) + at, bytes, size);
        ::munmap(memory, posix::kRingBytes);
    } else {
        ASSERT_EQ(::pwrite(fd, bytes, size, at), static_cast<ssize_t>(size));
    }
    ::close(fd);
}

void damageSequenceAtTail(const TempRoot& root, bool mapped) {
    const std::uint64_t garbage = 0x5A5A5A5A5A5A5A5Aull;
    writeIntoRing(root, slotOffset(ringTail(root)), &garbage, sizeof garbage, mapped);
}

struct Damage {
    const char* name;
    std::function<void(const TempRoot&)> apply;
    bool slots;        // slots written over: a producer that meets one waits once, a bound
    bool newObjects;   // new processes open kernel objects of their own (the old ones are gone)
    bool cutShort;     // the ring was cut: the server gives its size back before anyone touches it
};

const std::vector<Damage>& damages() {
    static const std::vector<Damage> all = {
        {"a sequence word at the tail written over through a mapping",
         [](const TempRoot& root) { damageSequenceAtTail(root, true); }, true, false, false},
        {"a sequence word at the tail written over with write(2)",
         [](const TempRoot& root) { damageSequenceAtTail(root, false); }, true, false, false},
        {"50 random writes of 64 bytes into the slots",
         [](const TempRoot& root) {
             std::mt19937_64 random(24);
             for (int k = 0; k < 50; ++k) {
                 unsigned char bytes[64];
                 for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
                 const off_t at = static_cast<off_t>(posix::kRingSlotsOffset +
                     random() % (posix::kRingBytes - posix::kRingSlotsOffset - sizeof bytes));
                 writeIntoRing(root, at, bytes, sizeof bytes, true);
             }
         }, true, false, false},
        {"the ring cut to nothing",
         [](const TempRoot& root) { ASSERT_EQ(::truncate(ringPath(root).c_str(), 0), 0); }, false, false, true},
        {"the ring deleted", [](const TempRoot& root) { fs::remove(ringPath(root)); }, false, false, false},
        {"the ring replaced by a copy of itself",
         [](const TempRoot& root) {
             fs::copy_file(ringPath(root), ringPath(root) + ".copy");
             fs::rename(ringPath(root) + ".copy", ringPath(root));
         }, false, false, false},
        {"the kernel folder deleted", [](const TempRoot& root) { fs::remove_all(root.file(".kernel")); },
         false, true, false},
        {"the root made again under its path",
         [](const TempRoot& root) {
             fs::remove_all(root.path());
             ASSERT_EQ(::mkdir(root.path().c_str(), 0700), 0);
         }, false, true, false},
    };
    return all;
}

constexpr int kOld = 500;   // messages of a process that had the ring mapped before the damage
constexpr int kNew = 1000;  // messages of a process started after it

TEST(DamagedFilesTest, OneServerWritesTheLogNothingIsLostUncountedAndLoggingGoesOn) {
    for (const Damage& damage : damages()) {
        SCOPED_TRACE(damage.name);
        TempRoot root;
        Client host({"send", "H0", "hold", "counters"});
        ASSERT_EQ(host.expect("holding"), "holding");
        Client old({"send", "O0", "hold", "tallied", "O", std::to_string(kOld), "1000", "counters"});
        ASSERT_EQ(old.expect("holding"), "holding");
        waitForLabels({"H0", "O0"});
        // Applied while the host's server sleeps: a ring cut short while a process touches it
        // kills that process (the window the README's contract states).
        ASSERT_TRUE(waitUntil([&] { return serverAsleep(root) && quiet({host.pid(), old.pid()}); }));
        damage.apply(root);
        const Clock::time_point damaged = Clock::now();
        if (damage.cutShort) {
            // Until the server has given the ring its size back, a process that touches its
            // mapping faults (the window the README's contract states).
            ASSERT_TRUE(waitUntil([&] {
                struct stat st {};
                return ::stat(ringPath(root).c_str(), &st) == 0 &&
                       static_cast<std::size_t>(st.st_size) == posix::kRingBytes;
            }));
        }
        old.proceed();
        Client young({"tallied", "N", std::to_string(kNew), "1000", "counters"});
        waitForLabels({"N1"});
        const long resumedMs = std::chrono::duration_cast<milliseconds>(Clock::now() - damaged).count();

        const std::string oldDone = old.expect("tallied-done");
        EXPECT_EQ(old.wait(), 0) << "a process that had the ring mapped lives on";
        const std::string youngDone = young.expect("tallied-done");
        const std::string youngCounters = young.expect("counters");
        EXPECT_EQ(young.wait(), 0);
        for (const std::string& done : {oldDone, youngDone}) {
            long worst = 0, slow = 0;
            ASSERT_EQ(std::sscanf(done.c_str(), "tallied-done %ld %ld", &worst, &slow), 2) << done;
            if (damage.slots) {
                EXPECT_LE(slow, 1) << "a slot that cannot be used costs one bounded wait at most";
            }
        }
        Client last({"send", "END"});
        EXPECT_EQ(last.wait(), 0);
        waitForLabels({"END"});
        host.proceed();
        const std::string hostCounters = host.expect("counters");
        EXPECT_EQ(host.wait(), 0) << "the host lives on";

        const LogCheck log = checkLog(root.file("C/VANTEX/VANTEX.LOG"));
        EXPECT_EQ(log.torn, 0) << "first: " << log.firstTorn;
        EXPECT_EQ(log.tally, log.talliedLines) << "the tally block counts the lines";
        long missing = 0, twice = 0;
        for (const auto& [prefix, n] : {std::pair{"O", kOld}, std::pair{"N", kNew}})
            for (int k = 1; k <= n; ++k) {
                const auto found = log.labels.find(prefix + std::to_string(k));
                const int times = found == log.labels.end() ? 0 : found->second;
                if (times == 0) ++missing;
                if (times > 1) ++twice;
            }
        // The host holds the root's counters throughout; processes started after the kernel
        // objects were made anew count in a block of their own, which lives while one holds it.
        const long counted = countedDrops(hostCounters) + (damage.newObjects ? countedDrops(youngCounters) : 0);
        EXPECT_EQ(twice, 0);
        EXPECT_LE(missing, counted) << "lost messages are counted drops";
        std::printf("%s: %ld of %d lost (%ld counted), %d lines torn, tally %ld for %ld lines, "
                    "logging again after %ld ms\n", damage.name, missing, kOld + kNew, counted,
                    log.torn, log.tally, log.talliedLines, resumedMs);
    }
}

// A host stopped while the kernel folder goes cannot notice: a second server starts for new
// processes, and writes nothing while the first holds the log folder. Their messages wait; once
// the first goes on, it notices, hands over, and the second writes them all.
TEST(DamagedFilesTest, ASecondServerWritesNothingWhileTheFirstHoldsTheLog) {
    TempRoot root;
    ScratchFolder scratch;
    const std::string diagnostics = scratch.file("young.log");
    Client host({"send", "H0", "hold"});
    ASSERT_EQ(host.expect("holding"), "holding");
    waitForLabels({"H0"});
    host.signal(SIGSTOP);
    ASSERT_TRUE(waitUntil([&] { return stateOf("/proc/" + std::to_string(host.pid()) + "/stat") == 'T'; }));
    fs::remove_all(root.file(".kernel"));

    Client young({"tallied", "N", "100", "0", "hold"}, {"KERVALE_DEBUG=" + diagnostics});
    ASSERT_EQ(young.expect("holding"), "holding");
    ASSERT_TRUE(waitUntil([&] { return readFile(diagnostics).find("held by another server") != std::string::npos; }));
    EXPECT_EQ(checkLog(root.file("C/VANTEX/VANTEX.LOG")).labels.count("N1"), 0u) << "nothing written";

    host.signal(SIGCONT);
    std::vector<std::string> expected;
    for (int k = 1; k <= 100; ++k) expected.push_back("N" + std::to_string(k));
    waitForLabels(expected);
    const LogCheck log = checkLog(root.file("C/VANTEX/VANTEX.LOG"));
    for (const std::string& label : expected) EXPECT_EQ(log.labels.count(label), 1u) << label;
    EXPECT_EQ(log.torn, 0) << log.firstTorn;
    EXPECT_EQ(log.tally, log.talliedLines);
    young.proceed();
    EXPECT_EQ(young.wait(), 0);
    host.proceed();
    EXPECT_EQ(host.wait(), 0);
}

}  // namespace
}  // namespace kervale::testing
