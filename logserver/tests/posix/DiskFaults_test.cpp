// Disk and resource faults met by a server in a real host process: a file-size limit, a full
// filesystem, a read-only mount. The host lives on, the log holds whole lines and totals that
// count them, the lost messages are counted, and logging resumes as soon as the fault clears.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessSupport.h"
#include "RecordLine.h"
#include "SharedMemory.h"
#include "Status.h"
#include "TempRoot.h"

namespace kervale::testing {
namespace {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr char kTallyHeading[] = "Perif. Registrador\r\n";

void addMessages(Args& args, const std::string& prefix, int n) {
    for (int k = 1; k <= n; ++k)
        args.insert(args.end(), {"message", "13", "0", "ABC", "1", prefix + std::to_string(k), "-"});
}

// What must hold of a log after any fault: it ends at a line end, every line after the tally
// block is a whole record line of these messages (75 characters: no data), and the unit's total
// counts exactly the record lines. Gives the labels in log order.
std::vector<std::string> checkedLabels(const std::string& log) {
    std::vector<std::string> labels;
    EXPECT_EQ(log.substr(log.size() - std::min<std::size_t>(2, log.size())), "\r\n");
    const std::size_t heading = log.find(kTallyHeading);
    EXPECT_NE(heading, std::string::npos);
    if (heading == std::string::npos) return labels;
    const std::size_t block = heading + sizeof kTallyHeading - 1;
    std::size_t start = log.find("\r\n", block + 500) + 2;  // after the 512-space block
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = log.substr(start, end - start);
        EXPECT_TRUE(line.size() == recordline::kFixedLength && line[0] == '|' && line.back() == '|')
            << "[" << line << "]";
        std::string label = line.substr(recordline::kLabel.column,
                                        std::min(recordline::kLabel.width, line.size() - recordline::kLabel.column));
        label.erase(0, label.find_first_not_of(' '));
        labels.push_back(label);
    }
    char total[32];
    std::snprintf(total, sizeof total, "ABC %10zu\r\n", labels.size());
    EXPECT_EQ(log.compare(block, 16, total), 0) << "the total counts the lines in the log";
    return labels;
}

std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
    std::vector<std::string> labels;
    for (int k = from; k <= to; ++k) labels.push_back(prefix + std::to_string(k));
    return labels;
}

class DiskFaultsTest : public ::testing::Test {
  protected:
    std::string log(char drive = 'C') const {
        return readFile(root.file(std::string(1, drive) + "/VANTEX/VANTEX.LOG"));
    }
    TempRoot root;
};

// Under a file-size limit a write past it raises SIGXFSZ, whose default action would end the
// host: the server's writes fail instead, the line cut at the limit is removed, and the host
// goes on and exits normally.
TEST_F(DiskFaultsTest, AFileSizeLimitFailsTheServersWritesAndNeverEndsTheHost) {
    writeFile(root.file("C/WINDOWS/QUENDAL.INI"), "[VANTEX]\r\nTIPO=TODOS\r\n");
    CountersProbe counters;
    // A process without the limit makes the full mail ring first (a limited one makes a smaller
    // ring, see below), then the log starts afresh.
    ASSERT_EQ(runUntilLogged({"send", "FIRST"}, {"FIRST"}), 0);
    std::filesystem::remove(root.file("C/VANTEX/VANTEX.LOG"));
    // Above the size of the kernel objects' files, which are made at attach, below the log.
    constexpr int kSent = 300;  // about 23 KB of lines
    constexpr std::size_t kLimit = 16384;
    Args args{"--file-size-limit", std::to_string(kLimit)};
    addMessages(args, "L", kSent);
    ASSERT_EQ(runUntil(args, [&] { return counters.waitHandled(1 + kSent, milliseconds(0)); }), 0)
        << "the host survives the limit";
    ASSERT_TRUE(counters.waitHandled(1 + kSent, milliseconds(0)));

    const std::string text = log();
    EXPECT_LE(text.size(), kLimit);
    const std::vector<std::string> labels = checkedLabels(text);
    ASSERT_GT(labels.size(), 0u);
    ASSERT_LT(labels.size(), static_cast<std::size_t>(kSent));
    EXPECT_EQ(labels, numbered("L", 1, static_cast<int>(labels.size())));
    const SharedCounters c = counters.read();
    EXPECT_EQ(c.droppedLogUnwritable, kSent - labels.size());
    EXPECT_NE(std::string(c.failureText).find("File too large"), std::string::npos)
        << c.failureText;

    // A host without the limit logs again (after the start block of a new life), and counts on.
    ASSERT_EQ(runUntilLogged({"message", "13", "0", "ABC", "1", "AFTER", "-"}, {"AFTER"}), 0);
    std::vector<std::string> expected = labels;
    expected.push_back("AFTER");
    EXPECT_EQ(waitForLabels({"AFTER"}), expected);
    char total[32];
    std::snprintf(total, sizeof total, "ABC %10zu\r\n", expected.size());
    EXPECT_NE(log().find(kTallyHeading + std::string(total)), std::string::npos);
}

// A limit below the size of the kernel objects' files: the library loads, logs nothing (the
// objects cannot be allocated) and never ends its host.
TEST_F(DiskFaultsTest, AFileSizeLimitBelowTheKernelObjectsLeavesLoggingOffAndTheHostAlive) {
    Client client({"--file-size-limit", "4096", "send", "LOST"});
    EXPECT_EQ(client.expect("sent LOST"), "sent LOST 1");
    EXPECT_EQ(client.wait(), 0) << "the host survives the limit";
    EXPECT_FALSE(fileExists(root.file("C/VANTEX/VANTEX.LOG")));
}

// A resource limit is never a silent off switch: what keeps a process from logging is said on
// the diagnostic channel (also when no descriptor is left for it) and named by the status, and a
// process whose limits leave it what the README says a host needs logs: 19 free descriptors (the
// diagnostic file on), a small address space (the server thread's stack is small), a file-size
// limit below the mail ring's full size on a new root.
TEST_F(DiskFaultsTest, AResourceLimitIsSaidAndLoggingWorksWithinWhatAHostNeeds) {
    struct Case {
        const char* name;
        Args limit;
        bool logged;
        const char* said;   // on the diagnostic channel
        const char* named;  // in the status's limit, null: none
    } cases[] = {
        {"almost no descriptors", {"--free-descriptors", "5"}, false, "Too many open files", "RLIMIT_NOFILE"},
        {"the descriptors a host needs", {"--free-descriptors", "19"}, true, "server started", nullptr},
        {"a small address space", {"limit-address-space", "6000000"}, true, "server started", nullptr},
        {"an address space smaller than the ring", {"limit-address-space", "1000000"}, false,
         "Cannot allocate memory", "RLIMIT_AS"},
        {"a file-size limit below the ring", {"--file-size-limit", "102400"}, true, "mail ring", "RLIMIT_FSIZE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        if (c.limit[0] == "limit-address-space") continue;  // their shadow memory needs terabytes
#endif
        TempRoot own;
        const std::string debug = own.file("debug");
        Args args = c.limit;
        args.insert(args.end(), {"send", "LIMITED", "hold"});
        Client client(args, {"KERVALE_DEBUG=" + debug});
        ASSERT_EQ(client.expect("holding"), "holding");
        if (c.logged) {
            const std::vector<std::string> labels = waitForLabels({"LIMITED"});
            EXPECT_EQ(std::count(labels.begin(), labels.end(), "LIMITED"), 1);
        } else {
            EXPECT_FALSE(fileExists(own.file("C/VANTEX/VANTEX.LOG")));
        }
        const std::string report = readFile(debug);
        EXPECT_NE(report.find(c.said), std::string::npos) << report;
        const StatusReport status = queryStatus();
        if (c.named != nullptr)
            EXPECT_NE(status.limit.find(c.named), std::string::npos) << status.limit;
        else
            EXPECT_EQ(status.limit, "");
        client.proceed();
        EXPECT_EQ(client.wait(), 0);
    }
}

// A server that runs out of memory in the middle of its work (a limited address space) gives the
// slot up as a server that dies would: the host lives on, the next server (here in the same
// process) undoes the pass and handles its messages, each once.
TEST_F(DiskFaultsTest, AServerOutOfMemoryLeavesItsWorkToTheNextAndTheHostLives) {
    const std::string debug = root.file("debug");
    // The second message handled meets the fault.
    Client client({"--library", faultyLibrary(), "send", "FIRST", "send", "SECOND", "hold", "send", "THIRD", "hold"},
                  {"KERVALE_TEST_FAULTS=outOfMemory:1:1", "KERVALE_DEBUG=" + debug});
    ASSERT_EQ(client.expect("holding"), "holding");
    ASSERT_TRUE(waitUntil([&] { return readFile(debug).find("takes its messages over") != std::string::npos; }))
        << readFile(debug);
    EXPECT_NE(readFile(debug).find("Cannot allocate memory"), std::string::npos) << readFile(debug);
    client.proceed();  // the next call starts the next server
    ASSERT_EQ(client.expect("holding"), "holding");
    const std::vector<std::string> labels = waitForLabels({"FIRST", "SECOND", "THIRD"});
    EXPECT_EQ(labels, (std::vector<std::string>{"FIRST", "SECOND", "THIRD"}));
    client.proceed();
    EXPECT_EQ(client.wait(), 0);
}

// A small filesystem of its own mounted as drive D: filled up, then freed; then mounted
// read-only, then writable again. Needs root (mount), skipped otherwise.
//
// A file open for writing keeps its filesystem from being made read-only (EBUSY): while messages
// come the server keeps its log open from one pass to the next, so the drive is remounted once
// the server has let go of it (after its quiet spell, as an administrator would find it).
class MountedDrive {
  public:
    explicit MountedDrive(const std::string& folder) : folder_(folder) {
        std::filesystem::create_directory(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    }
    ~MountedDrive() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    MountedDrive(const MountedDrive&) = delete;
    MountedDrive& operator=(const MountedDrive&) = delete;

    bool mounted() const { return mounted_; }
    // True when process `pid` has no file of the drive open for writing.
    bool unusedBy(pid_t pid) const {
        std::error_code error;
        const std::string folder = std::filesystem::canonical(folder_, error).string();
        const std::string process = "/proc/" + std::to_string(pid);
        for (const auto& fd : std::filesystem::directory_iterator(process + "/fd", error)) {
            std::error_code ignored;
            const std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
            if (target.rfind(folder + "/", 0) != 0) continue;
            std::ifstream info(process + "/fdinfo/" + fd.path().filename().string());
            std::string key;
            std::string flags;
            while (info >> key && key != "flags:") {
            }
            if (info >> flags && (std::stoul(flags, nullptr, 8) & O_ACCMODE) != O_RDONLY) return false;
        }
        return true;
    }
    bool remount(bool readOnly) const {
        return ::mount("tmpfs", folder_.c_str(), "tmpfs",
                       MS_REMOUNT | (readOnly ? static_cast<unsigned long>(MS_RDONLY) : 0UL), "size=64k,mode=0700") == 0;
    }

    // Takes every free block with a filler file.
    void fill() const {
        std::ofstream filler(folder_ + "/FILLER", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               filler.flush()) {
        }
    }
    void free() const { std::filesystem::remove(folder_ + "/FILLER"); }

  private:
    std::string folder_;
    bool mounted_ = false;
};

TEST_F(DiskFaultsTest, AFullOrReadOnlyFilesystemCostsOnlyTheMessagesSentDuringTheFault) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem needs root";
    MountedDrive drive(root.file("D"));
    if (!drive.mounted()) GTEST_SKIP() << "this machine does not allow a tmpfs mount";
    writeFile(root.file("C/WINDOWS/QUENDAL.INI"), "[VANTEX]\r\nTIPO=TODOS\r\nDRIVER=D\r\n");
    CountersProbe counters;

    constexpr int kDuringFull = 100;  // more lines than the last page of the log can take
    Args args{"--no-config", "message", "13", "0", "ABC", "1", "FIRST", "-", "hold"};
    addMessages(args, "F", kDuringFull);
    args.push_back("hold");
    addMessages(args, "AFTER", 2);
    args.push_back("hold");
    addMessages(args, "RO", 3);
    args.push_back("hold");
    addMessages(args, "BACK", 2);
    args.push_back("hold");
    Client client(args);

    ASSERT_EQ(client.expect("holding"), "holding");
    ASSERT_TRUE(counters.waitHandled(1));
    drive.fill();
    client.proceed();
    ASSERT_EQ(client.expect("holding"), "holding");
    ASSERT_TRUE(counters.waitHandled(1 + kDuringFull));
    const std::uint64_t droppedFull = counters.read().droppedLogUnwritable;
    EXPECT_GT(droppedFull, 0u) << "the disk was full";
    EXPECT_NE(std::string(counters.read().failureText).find("No space left"), std::string::npos);

    drive.free();
    client.proceed();
    ASSERT_EQ(client.expect("holding"), "holding");
    ASSERT_TRUE(counters.waitHandled(3 + kDuringFull));
    ASSERT_TRUE(waitUntil([&] { return drive.unusedBy(client.pid()); })) << "the server let go of its log";
    ASSERT_TRUE(drive.remount(true));
    client.proceed();
    ASSERT_EQ(client.expect("holding"), "holding");
    ASSERT_TRUE(counters.waitHandled(6 + kDuringFull));
    EXPECT_EQ(counters.read().droppedLogUnwritable, droppedFull + 3) << "read-only: all dropped";
    ASSERT_TRUE(drive.remount(false));
    client.proceed();
    ASSERT_EQ(client.expect("holding"), "holding");
    ASSERT_TRUE(counters.waitHandled(8 + kDuringFull));
    client.proceed();
    ASSERT_EQ(client.wait(), 0);

    const std::vector<std::string> labels = checkedLabels(log('D'));
    const int kept = kDuringFull - static_cast<int>(droppedFull);
    std::vector<std::string> expected{"FIRST"};
    for (const auto& part : {numbered("F", 1, kept), numbered("AFTER", 1, 2), numbered("BACK", 1, 2)})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(labels, expected) << "logging resumed with the first message after each fault";
}

}  // namespace
}  // namespace kervale::testing
