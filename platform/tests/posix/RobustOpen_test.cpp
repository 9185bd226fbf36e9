// The POSIX backend's robust open and the machine root: what another user, or a hostile layout
// of the root, can and cannot make the system open, follow, create or wait for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "Event.h"
#include "FaultInjection.h"
#include "FileSystem.h"
#include "ForkedChild.h"
#include "NamedMutex.h"
#include "SharedMemory.h"
#include "TempRoot.h"
#include "posix/KernelObjects.h"
#include "posix/MachineRoot.h"
#include "posix/RobustOpen.h"

namespace kervale::platform {
namespace {

namespace fs = std::filesystem;
using posix::OpenStatus;
using Clock = std::chrono::steady_clock;

using Scratch = kervale::testing::ScratchFolder;

// Returns the machine root, or "" when machineRoot refuses it, so tests can check a refused root
// by comparing with "".
std::string root() {
    char out[posix::kPathSize];
    return posix::machineRoot(out, sizeof out) ? out : "";
}

// Keeps only the status that openRegular reports and ignores the descriptor it returns.
OpenStatus openStatus(const std::string& path, int flags) {
    OpenStatus status;
    posix::openRegular(path.c_str(), flags, status);
    return status;
}

TEST(RobustOpenTest, OnlyRegularFilesOfTheUserThroughCheckedFolders) {
    testing::TempRoot temp;
    Scratch victims;
    const std::string victim = victims.file("victim");
    testing::writeFile(victim, std::string(100 * 1024, 'v'));
    fs::create_directories(temp.file("C/VANTEX"));
    fs::create_directories(temp.file("C/SHARED"));
    ::chmod(temp.file("C/SHARED").c_str(), 0775);
    // A folder link inside the root that leads to the victims' folder, so the case
    // "C/LINKED/victim" reaches the victim only by following it.
    fs::create_directory_symlink(victims.path(), temp.file("C/LINKED"));
    // Opening a FIFO with no other end blocks, which is why the FIFO cases below are timed.
    ASSERT_EQ(::mkfifo(temp.file("C/VANTEX/fifo").c_str(), 0600), 0);
    fs::create_symlink(victim, temp.file("C/VANTEX/link"));
    fs::create_symlink(victims.file("absent"), temp.file("C/VANTEX/dangling"));
    fs::create_symlink("/dev/zero", temp.file("C/VANTEX/zero"));
    testing::writeFile(temp.file("C/VANTEX/plain"), "x");
    testing::writeFile(temp.file("C/SHARED/plain"), "x");

    // Each case gives a path relative to the machine root, the open flags and the status
    // openRegular must report for them.
    struct Case {
        const char* path;
        int flags;
        OpenStatus expected;
    } cases[] = {
        {"C/VANTEX/plain", O_RDWR, OpenStatus::opened},
        {"C/VANTEX/new", O_RDWR | O_CREAT, OpenStatus::opened},
        {"C/VANTEX/absent", O_RDWR, OpenStatus::missing},
        {"C/NOFOLDER/absent", O_RDWR, OpenStatus::missing},
        {"C/VANTEX/fifo", O_RDONLY, OpenStatus::refused},        // would block in open
        {"C/VANTEX/fifo", O_WRONLY, OpenStatus::refused},
        {"C/VANTEX/link", O_RDWR | O_TRUNC, OpenStatus::refused},
        {"C/VANTEX/dangling", O_RDWR | O_CREAT, OpenStatus::refused},
        {"C/VANTEX/zero", O_RDONLY, OpenStatus::refused},
        {"C/VANTEX", O_RDONLY, OpenStatus::refused},             // a folder
        {"C/LINKED/victim", O_RDWR | O_TRUNC, OpenStatus::refused},  // a link on the way
        {"C/SHARED/plain", O_RDWR, OpenStatus::refused},         // group may change the folder
        {"C/VANTEX/../VANTEX/plain", O_RDWR, OpenStatus::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The elapsed time is checked for each case, so an open that waits on a FIFO is reported
        // instead of passing.
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(openStatus(root() + "/" + c.path, c.flags), c.expected);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "an open that blocks";
    }
    EXPECT_EQ(testing::readFile(victim), std::string(100 * 1024, 'v'));
    // The dangling link's target must still be missing after its O_CREAT case was refused.
    EXPECT_FALSE(fs::exists(victims.file("absent")));

    // Descriptors: off 0-2 even when those are free, and closed on exec.
    const int savedIn = ::dup(0);
    ::close(0);
    OpenStatus status;
    // With descriptor 0 closed, 0 is the lowest free number; the checks below expect openRegular
    // to skip 0-2 anyway, set close-on-exec and leave O_NONBLOCK off.
    posix::Descriptor fd = posix::openRegular((root() + "/C/VANTEX/plain").c_str(), O_RDWR, status);
    ::dup2(savedIn, 0);
    ::close(savedIn);
    ASSERT_TRUE(fd);
    EXPECT_GT(fd.get(), 2);
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);

    // Only the final case needs root; every check above has already run when this skips.
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
    ASSERT_EQ(::chown(temp.file("C/VANTEX/plain").c_str(), 65534, 65534), 0);
    // The same plain file, now owned by user and group 65534, is refused even though its folders
    // pass the checks.
    EXPECT_EQ(openStatus(root() + "/C/VANTEX/plain", O_RDWR), OpenStatus::refused);
}

TEST(MachineRootTest, OneFolderIsOneMachineHoweverItIsWritten) {
    testing::TempRoot temp;
    Scratch links;
    // Each spelling below must give back this exact string and the hash taken next.
    const std::string canonical = root();
    ASSERT_FALSE(canonical.empty());
    const std::uint64_t hash = posix::rootHash();
    // An alias in another folder, so that a spelling through a link also has to resolve to the
    // canonical root.
    fs::create_directory_symlink(temp.path(), links.file("alias"));
    const std::string base = temp.path().substr(temp.path().rfind('/') + 1);
    // The spellings add a trailing "/" or "//", a leading extra "/", a "." step, an "inner/.."
    // step and the alias link, with or without "/.".
    const std::string spellings[] = {
        temp.path() + "/", temp.path() + "//", "/" + temp.path(),
        fs::path(temp.path()).parent_path().string() + "/./" + base,
        temp.path() + "/inner/..", links.file("alias"), links.file("alias") + "/."};
    // "inner" must exist before the loop, or the "inner/.." spelling could not resolve; it is made
    // only after the array is built.
    fs::create_directory(fs::path(temp.path()) / "inner");
    // Each spelling is put into KERVALE_ROOT before root() runs; after the loop the variable is
    // set back to the plain temporary path.
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        ::setenv("KERVALE_ROOT", spelling.c_str(), 1);
        EXPECT_EQ(root(), canonical);
        EXPECT_EQ(posix::rootHash(), hash);
    }
    ::setenv("KERVALE_ROOT", temp.path().c_str(), 1);
}

TEST(MachineRootTest, ALongRootWorks) {
    testing::TempRoot temp;
    std::string longRoot = temp.path();
    while (longRoot.size() < 3000) longRoot += "/" + std::string(200, 'r');
    ::setenv("KERVALE_ROOT", longRoot.c_str(), 1);
    // Over 3000 characters in 200-character parts; the root must come back unchanged, which root()
    // can only do if kPathSize is larger than this path.
    EXPECT_EQ(root(), longRoot);
    // A file and a shared area are both made under the long root, so paths built from it work too,
    // not only the root lookup.
    File file;
    ASSERT_TRUE(file.open("C:/VANTEX.LOG", OpenMode::truncate));
    EXPECT_TRUE(file.writeAt(0, "x", 1));
    SharedMemory area;
    EXPECT_TRUE(area.open("LogVarGlobal", 7164));
    ::setenv("KERVALE_ROOT", temp.path().c_str(), 1);
}

TEST(MachineRootTest, ARootOthersCanChangeIsRefused) {
    testing::TempRoot temp;
    const std::string good = root();
    ASSERT_FALSE(good.empty());

    ::chmod(temp.path().c_str(), 0770);
    // A root its group may write to is refused, as is one others may write to below; each time
    // files and shared areas fail to open as well.
    EXPECT_EQ(root(), "");
    ::chmod(temp.path().c_str(), 0702);
    EXPECT_EQ(root(), "");
    EXPECT_FALSE(File().open("C:/VANTEX/VANTEX.LOG", OpenMode::truncate));
    EXPECT_FALSE(SharedMemory().open("LogVarGlobal", 7164));
    ::chmod(temp.path().c_str(), 0700);
    // After the mode is restricted again the root is accepted, so a refusal is not remembered
    // between calls.
    EXPECT_EQ(root(), good);  // usable again: found at the next call

    // A root in a folder that others may write to (and that is not sticky) can be swapped.
    fs::create_directories(temp.file("open/r"));
    ::chmod(temp.file("open").c_str(), 0777);
    ::setenv("KERVALE_ROOT", temp.file("open/r").c_str(), 1);
    // The parent folder is writable by all and not sticky, so the root under it is refused; the
    // sticky mode 01777 on the next check makes it acceptable.
    EXPECT_EQ(root(), "");
    ::chmod(temp.file("open").c_str(), 01777);
    EXPECT_NE(root(), "");
    ::setenv("KERVALE_ROOT", temp.path().c_str(), 1);
}

// Runs `body` in a child that has become user 65534.
int asAnotherUser(const std::function<int()>& body) {
    testing::ForkedChild child([&](testing::ForkedChild&) {
        // Supplementary groups and the group are dropped before the user, because once the user is
        // no longer root those calls would fail; 100 marks a failed switch apart from the body's
        // own codes.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            return 100;
        return body();
    });
    return child.wait();
}

TEST(MachineRootTest, ARootPreparedByAnotherUserIsNeverUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
    testing::TempRoot temp;
    Scratch victims;
    const std::string victim = victims.file("victim");
    testing::writeFile(victim, std::string(100 * 1024, 'v'));
    ::chmod(victims.path().c_str(), 0755);
    ::chmod(victim.c_str(), 0644);
    // The stranger makes a root in a sticky public folder and lays traps in it.
    Scratch publicFolder;
    ::chmod(publicFolder.path().c_str(), 01777);
    // The trap root is made by user 65534 in a sticky public folder, with umask 0 so its mode
    // stays 0777, and its object and log paths are links to the victim.
    const std::string trap = publicFolder.file("root");
    ASSERT_EQ(asAnotherUser([&] {
                  ::umask(0);
                  if (::mkdir(trap.c_str(), 0777) != 0) return 1;
                  fs::create_directories(trap + "/.kernel");
                  fs::create_directories(trap + "/C/VANTEX");
                  fs::create_symlink(victim, trap + "/.kernel/LogVarGlobal");
                  fs::create_symlink(victim, trap + "/.kernel/EventServLog");
                  fs::create_symlink(victim, trap + "/C/VANTEX/VANTEX.LOG");
                  return 0;
              }),
              0);
    ::setenv("KERVALE_ROOT", trap.c_str(), 1);
    // The trap is refused as a root, so opening the shared area, the event or the log must each
    // fail, and the victim must keep its content.
    EXPECT_EQ(root(), "");
    EXPECT_FALSE(SharedMemory().open("LogVarGlobal", 7164));
    EXPECT_FALSE(Event().openNamed("EventServLog"));
    EXPECT_FALSE(File().open("C:/VANTEX/VANTEX.LOG", OpenMode::truncate));
    EXPECT_EQ(testing::readFile(victim), std::string(100 * 1024, 'v'));
    ::setenv("KERVALE_ROOT", temp.path().c_str(), 1);
}

TEST(MachineRootTest, NoRootAtAllMeansNoSharedName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (uid 65534)";
    const passwd* nobody = ::getpwuid(65534);
    // The case needs user 65534 with no existing home folder; otherwise the test is skipped.
    if (nobody == nullptr || fs::exists(nobody->pw_dir))
        GTEST_SKIP() << "uid 65534 has a home here";
    EXPECT_EQ(asAnotherUser([] {
                  ::unsetenv("KERVALE_ROOT");
                  ::unsetenv("XDG_STATE_HOME");
                  ::unsetenv("HOME");
                  char out[posix::kPathSize];
                  char name[108];
                  // With KERVALE_ROOT, XDG_STATE_HOME and HOME unset, neither a root nor an
                  // abstract name may be found; codes 1 to 3 tell which step wrongly succeeded.
                  if (posix::machineRoot(out, sizeof out)) return 1;
                  if (posix::abstractName("Vantex", name, sizeof name)) return 2;
                  if (SharedMemory().open("LogVarGlobal", 7164)) return 3;
                  return 0;
              }),
              0);
}

TEST(KernelObjectsTest, LinksInThePrivateFolderAreNeverFollowed) {
    testing::TempRoot temp;
    Scratch victims;
    const std::string content(100 * 1024, 'v');
    fs::create_directories(temp.file(".kernel"));
    // The gate is linked as well, so each open below meets a link in the private folder, and each
    // victim must keep its content.
    const char* objects[] = {"LogVarGlobal", "EventServLog", "MutexLog", "gate"};
    for (const char* object : objects) {
        testing::writeFile(victims.file(object), content);
        fs::create_symlink(victims.file(object), temp.file(std::string(".kernel/") + object));
    }
    fs::create_symlink(victims.file("absent"), temp.file(".kernel/LogCounters"));
    EXPECT_FALSE(SharedMemory().open("LogVarGlobal", 7164));
    EXPECT_FALSE(Event().openNamed("EventServLog"));
    EXPECT_FALSE(NamedMutex().open("MutexLog"));
    EXPECT_FALSE(SharedMemory().open("LogCounters", 512));
    for (const char* object : objects) EXPECT_EQ(testing::readFile(victims.file(object)), content);
    EXPECT_FALSE(fs::exists(victims.file("absent")));
}

TEST(KernelObjectsTest, AGateHeldElsewhereMakesOpeningFailWithinItsBound) {
    testing::TempRoot temp;
    SharedMemory first;
    // The first open creates the private folder and its gate file, which the rest of the test
    // locks.
    ASSERT_TRUE(first.open("LogVarGlobal", 7164));  // makes the folder and the gate
    const std::string gate = temp.file(".kernel/gate");

    // When run as root, user 65534 must get EACCES even opening the gate for reading, so it cannot
    // take the lock at all.
    if (::geteuid() == 0) {  // another user cannot even open the gate to lock it
        const std::string path = gate;
        EXPECT_EQ(asAnotherUser([&] { return ::open(path.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; }),
                  0);
    }

    // The child takes an exclusive flock on the gate, signals, and keeps the lock until the parent
    // signals back.
    testing::ForkedChild holder([&](testing::ForkedChild& self) {
        const int fd = ::open(gate.c_str(), O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
        self.signal();
        self.await();
        return 0;
    });
    ASSERT_TRUE(holder.await());
    Clock::time_point start = Clock::now();
    // With the gate held elsewhere the open must fail; 5 s allows for the gate's 1 s bound plus
    // slack.
    EXPECT_FALSE(SharedMemory().open("Other", 64));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the gate's bound of 1 s, and slack";
    start = Clock::now();
    // The event opens several objects; the check expects the bound already paid by the previous
    // open not to be paid again, so it allows under 1 s.
    EXPECT_FALSE(Event().openNamed("Another"));  // a load opens several: the bound is paid once
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "the bound paid again";
    holder.signal();
    EXPECT_EQ(holder.wait(), 0);
}

TEST(KernelObjectsTest, AFileThatCannotBeAllocatedIsNeverMapped) {
    testing::TempRoot temp;
    // The injected allocation failure must make open fail instead of mapping the file; after
    // clearFaults the same name opens.
    injectFault(Fault::allocate);
    SharedMemory area;
    EXPECT_FALSE(area.open("LogVarGlobal", 7164));
    clearFaults();
    ASSERT_TRUE(area.open("LogVarGlobal", 7164));
    struct stat st {};
    ASSERT_EQ(::stat(temp.file(".kernel/LogVarGlobal").c_str(), &st), 0);
    // st_blocks counts 512-byte units, so 7164 bytes need at least 14 blocks (7168 bytes) actually
    // allocated.
    EXPECT_GE(st.st_blocks * 512, 7164);  // real blocks, not a sparse file
}

// A real full file system: a small tmpfs, filled up before the objects are made.
TEST(KernelObjectsTest, AFullFileSystemFailsTheOpenInsteadOfKillingTheProcess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    Scratch mountPoint;
    // A 64 KiB tmpfs, private to the user, that the test can fill completely.
    if (::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    // Detaches the mount on every way out of the test, including a failed ASSERT.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint.path()};
    testing::TempRoot temp;
    ::setenv("KERVALE_ROOT", mountPoint.file("root").c_str(), 1);
    ASSERT_NE(root(), "");
    // The private folder is made while there is still space, so only the objects' own allocation
    // meets the full file system.
    ASSERT_TRUE(posix::makeFolders((root() + "/.kernel").c_str()));
    {
        // Writes 4096-byte blocks until a write fails, leaving the file system full.
        const int fill = ::open(mountPoint.file("fill").c_str(), O_WRONLY | O_CREAT, 0600);
        char block[4096] = {};
        while (::write(fill, block, sizeof block) > 0) {
        }
        ::close(fill);
    }
    // In a child, so that a SIGBUS from touching an unallocated page ends only the child; the open
    // must fail, and if it succeeds the child returns 1.
    testing::ForkedChild child([](testing::ForkedChild&) {
        SharedMemory area;
        if (area.open("LogVarGlobal", 7164)) {
            void* view = area.mapView();
            if (view != nullptr) static_cast<char*>(view)[7000] = 1;  // SIGBUS if sparse
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(child.wait(), 0);  // -1 would be a signal
    ::setenv("KERVALE_ROOT", temp.path().c_str(), 1);
}

}  // namespace
}  // namespace kervale::platform
