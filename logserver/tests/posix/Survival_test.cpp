// Logging through the way real applications run, in real processes: a host killed in the middle
// of a run, frozen, or exiting with a long queue; fork; two roots; a root that is not usable yet.
// Every message that GravaLog accepted reaches the log, save at most one handled twice per kill
// of a host (the one whose line was stored just before the slot was told).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LibraryHandles.h"
#include "ProcessSupport.h"
#include "TempRoot.h"
#include "TestMessage.h"
#include "posix/MailRing.h"

namespace kervale::testing {
namespace {

using Labels = std::vector<std::string>;

Labels numbered(const std::string& prefix, int n) {
    Labels labels;
    for (int k = 1; k <= n; ++k) labels.push_back(prefix + std::to_string(k));
    return labels;
}

// The labels of `all` that begin with `prefix` and a digit, in log order.
Labels withPrefix(const Labels& all, const std::string& prefix) {
    Labels kept;
    for (const std::string& l : all)
        if (l.size() > prefix.size() && l.compare(0, prefix.size(), prefix) == 0 &&
            l[prefix.size()] >= '0' && l[prefix.size()] <= '9')
            kept.push_back(l);
    return kept;
}

// `got` is `expected` in its order, each label once (a label that comes again is the work of a
// pass that its killed server had stored and the next one did again). Nothing is missing.
void expectInOrderOnce(const Labels& got, const Labels& expected) {
    std::map<std::string, std::size_t> order;
    for (std::size_t i = 0; i < expected.size(); ++i) order[expected[i]] = i;
    std::size_t next = 0;  // index of the next label not seen yet
    int repeated = 0;
    bool inOrder = true;
    std::string firstOut;
    for (const std::string& l : got) {
        const auto at = order.find(l);
        if (at == order.end()) continue;
        if (at->second < next) {
            ++repeated;
        } else if (at->second == next) {
            ++next;
        } else if (inOrder) {
            inOrder = false;
            firstOut = l;
        }
    }
    EXPECT_EQ(repeated, 0) << "labels logged twice";
    EXPECT_TRUE(inOrder) << "a label is missing before " << firstOut;
    EXPECT_EQ(next, expected.size()) << "the log has " << next << " of " << expected.size();
}

long field(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(name + "=");
    return at == std::string::npos ? -1 : std::atol(line.c_str() + at + name.size() + 1);
}

// Waits until a process that was sent SIGSTOP has stopped (the signal takes effect later).
bool waitStopped(pid_t pid) {
    for (int k = 0; k < 10000; ++k) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T') return true;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

// What a test allows a call that must return within the library's 1 s bound: the bound, and as
// much again for a loaded machine.
constexpr long kCallBoundUs = 2000000;

bool waitGone(pid_t pid) {
    for (int k = 0; k < 10000 && !processGone(pid); ++k) std::this_thread::sleep_for(milliseconds(2));
    return processGone(pid);
}

class SurvivalTest : public ::testing::Test {
  protected:
    TempRoot root;
};

// A host killed while another process sends: the sender's next call starts a server, which reads
// what the dead one left first. Paced and flat out.
TEST_F(SurvivalTest, AHostKilledDuringARunLosesNothingTheCallsAccepted) {
    struct Run {
        const char* name;
        Labels args;
        int n;
    };
    const Run runs[] = {{"paced", {"paced", "P", "1500", "300"}, 1500},
                        {"burst", {"burst", "P", "8000"}, 8000}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        TempRoot own;
        Client host({"send", "H0", "hold"});
        ASSERT_EQ(host.expect("holding"), "holding");
        waitForLabels({"H0"});
        Client sender(run.args);
        waitForLabels({"P200"});
        host.signal(SIGKILL);
        host.wait();
        EXPECT_EQ(sender.wait(), 0);
        // The sender may have exited with messages in the slot: the next call anywhere has them
        // logged first.
        Client next({"send", "END", "counters", "hold"});
        const std::string counters = next.expect("counters");
        const Labels labels = waitForLabels({"END", "P" + std::to_string(run.n)});
        next.proceed();
        EXPECT_EQ(next.wait(), 0);
        // The pass its server was handling is undone and handled again once.
        expectInOrderOnce(withPrefix(labels, "P"), numbered("P", run.n));
        EXPECT_EQ(labels.back(), "END");
        EXPECT_EQ(field(counters, "noServer"), 0);
        EXPECT_EQ(field(counters, "frozen"), 0);
    }
}

TEST_F(SurvivalTest, AFrozenHostBoundsEveryCallCountsItsDropsAndLosesNothingElse) {
    Client host({"send", "H0", "hold"});
    ASSERT_EQ(host.expect("holding"), "holding");
    waitForLabels({"H0"});
    host.signal(SIGSTOP);
    ASSERT_TRUE(waitStopped(host.pid()));
    const int n = static_cast<int>(platform::posix::kRingSlots) + 100;
    Client sender({"timed-burst", "F", std::to_string(n), "counters"});
    const std::string done = sender.expect("timed-done");
    const std::string counters = sender.expect("counters");
    EXPECT_EQ(sender.wait(), 0);
    long worstUs = 0, slow = 0;
    ASSERT_EQ(std::sscanf(done.c_str(), "timed-done %ld %ld", &worstUs, &slow), 2) << done;
    EXPECT_LE(worstUs, kCallBoundUs) << "no call waits more than the bound";
    EXPECT_EQ(slow, 1) << "while the host stays frozen, later calls return at once";
    // The ring's room, less the slot of H0 if the host stopped before it released it.
    const int accepted = n - static_cast<int>(field(counters, "frozen"));
    EXPECT_GE(accepted, static_cast<int>(platform::posix::kRingSlots) - 1);
    EXPECT_LE(accepted, static_cast<int>(platform::posix::kRingSlots));

    host.signal(SIGCONT);
    // Until the host has taken something, a call still finds the ring full and drops at once.
    waitForLabels({"F" + std::to_string(accepted)});
    Client after({"send", "AFTER"});
    EXPECT_EQ(after.wait(), 0);
    const Labels labels = waitForLabels({"AFTER"});
    expectInOrderOnce(withPrefix(labels, "F"), numbered("F", accepted));
    EXPECT_EQ(labels.back(), "AFTER");
    EXPECT_EQ(serverHost(), host.pid());
}

// The messages of calls that could not have "MutexLog" wait in the slot for the next server.
TEST_F(SurvivalTest, AFrozenOwnerOfTheMutexBoundsEveryCallAndLosesNothing) {
    Client owner({"lock-mutex", "hold"});
    ASSERT_EQ(owner.expect("holding"), "holding");
    owner.signal(SIGSTOP);
    ASSERT_TRUE(waitStopped(owner.pid()));
    Client caller({"timed-burst", "X", "5", "counters"});
    const std::string done = caller.expect("timed-done");
    const std::string counters = caller.expect("counters");
    EXPECT_EQ(caller.wait(), 0);
    long worstUs = 0, slow = 0;
    ASSERT_EQ(std::sscanf(done.c_str(), "timed-done %ld %ld", &worstUs, &slow), 2) << done;
    EXPECT_LE(worstUs, kCallBoundUs);
    EXPECT_EQ(slow, 1);
    EXPECT_EQ(field(counters, "frozen"), 0);
    owner.signal(SIGKILL);
    owner.wait();
    EXPECT_EQ(runUntilLogged({"send", "Y1", "send", "Y2"}, {"Y2"}), 0);
    EXPECT_EQ(waitForLabels({"Y2"}), (Labels{"X1", "X2", "X3", "X4", "X5", "Y1", "Y2"}));
}

TEST_F(SurvivalTest, AHostThatExitsWithALongQueueLeavesItForTheNextServer) {
    Client host({"send", "Q0", "hold"});
    ASSERT_EQ(host.expect("holding"), "holding");
    waitForLabels({"Q0"});
    host.signal(SIGSTOP);
    ASSERT_TRUE(waitStopped(host.pid()));
    Client sender({"burst", "Q", "8000"});
    EXPECT_EQ(sender.wait(), 0);
    host.signal(SIGCONT);
    host.proceed();  // exits with up to 8000 messages waiting
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(runUntilLogged({"send", "QEND"}, {"QEND", "Q8000"}), 0);
    const Labels labels = waitForLabels({"QEND", "Q8000"});
    Labels expected = numbered("Q", 8000);
    expected.insert(expected.begin(), "Q0");
    expectInOrderOnce(withPrefix(labels, "Q"), expected);
    EXPECT_EQ(labels.back(), "QEND");
}

// The moment that the stamp of the record labelled `label` stands for (local time), or -1.
std::time_t stampedAt(const std::string& log, const std::string& label) {
    const std::size_t at = log.find(label + "|");
    std::tm tm{};
    if (at == std::string::npos ||
        std::sscanf(log.c_str() + at + label.size() + 1, "%d/%d/%d %d:%d:%d", &tm.tm_mday, &tm.tm_mon,
                    &tm.tm_year, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
        return -1;
    tm.tm_mon -= 1;
    tm.tm_year -= 1900;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// A message that waited in the ring, while its server was stopped or after that server was
// killed, is stamped with the time of its call, whenever a server handles it.
TEST_F(SurvivalTest, AMessageThatWaitedInTheRingKeepsTheTimeOfItsCall) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "host killed while stopped" : "host stopped, then going on");
        TempRoot own;
        Client host({"send", "H0", "hold"});
        ASSERT_EQ(host.expect("holding"), "holding");
        waitForLabels({"H0"});
        host.signal(SIGSTOP);
        ASSERT_TRUE(waitStopped(host.pid()));
        const std::time_t before = std::time(nullptr);
        Client sender({"send", "LATE"});
        EXPECT_EQ(sender.wait(), 0);
        const std::time_t after = std::time(nullptr);
        // The message waits while the wall clock moves on.
        while (std::time(nullptr) < after + 3) std::this_thread::sleep_for(milliseconds(50));
        if (killed) {
            host.signal(SIGKILL);
            host.wait();
            EXPECT_EQ(runUntilLogged({"send", "NEXT"}, {"LATE", "NEXT"}), 0);
        } else {
            host.signal(SIGCONT);
        }
        waitForLabels({"LATE"});
        const std::time_t stamped = stampedAt(readFile(own.file("C/VANTEX/VANTEX.LOG")), "LATE");
        EXPECT_GE(stamped, before - 1) << "a stamp a clock tick early at most";
        EXPECT_LE(stamped, after) << "stamped " << stamped - after << " s after its call returned";
        if (!killed) {
            host.proceed();
            EXPECT_EQ(host.wait(), 0);
        }
    }
}

// A lock on a file of the root's kernel folder, taken by the test and kept until it goes, as a
// stopped process keeps what it holds: a flock, or (`record`) a record lock of its own open file.
class HeldLock {
  public:
    HeldLock(const std::string& path, bool record) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        held_ = record ? ::fcntl(fd_, F_OFD_SETLK, &whole) == 0 : ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return held_; }

  private:
    int fd_ = -1;
    bool held_ = false;
};

// A lock of the root that a process keeps without letting go (stopped, or stuck): each other
// process pays one bounded wait, its later calls return at once, no call takes more than the
// bound, and logging resumes once the lock is let go.
TEST_F(SurvivalTest, ALockOfTheRootThatIsNotLetGoCostsEachProcessOneBoundedWait) {
    struct Case {
        const char* name;
        std::vector<const char*> files;  // in the kernel folder
        bool record;
        bool ringFirst;  // a process makes the ring, then leaves: the lock is met by the next
    } cases[] = {
        {"gate and MutexLog", {"gate", "MutexLog.lock"}, false, true},
        {"MutexLog", {"MutexLog.lock"}, false, true},
        {"the ring's initialisation", {"Vantex.init"}, false, false},
        {"the slot's owner", {"Vantex.owner"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot own;
        if (c.ringFirst) {
            EXPECT_EQ(runUntilLogged({"send", "FIRST"}, {"FIRST"}), 0);
        }
        ::mkdir(own.file(".kernel").c_str(), 0700);
        std::vector<std::unique_ptr<HeldLock>> locks;
        for (const char* file : c.files) {
            locks.push_back(std::make_unique<HeldLock>(own.file(std::string(".kernel/") + file), c.record));
            ASSERT_TRUE(locks.back()->held()) << file;
        }
        for (const char* prefix : {"P", "Q"}) {
            Client caller({"paced", prefix, "6", "300000"});
            const std::string done = caller.expect("paced-done");
            EXPECT_EQ(caller.wait(), 0);
            long worstUs = 0, slow = 0;
            ASSERT_EQ(std::sscanf(done.c_str(), "paced-done %ld %ld", &worstUs, &slow), 2) << done;
            EXPECT_LE(worstUs, kCallBoundUs) << prefix;
            // A call that waited for a lock's bound (500 ms at the least) took most of it; a
            // loaded machine may make any call slow, never that slow.
            int boundWaits = 0;
            std::istringstream slowCalls(done.substr(done.find(' ', std::strlen("paced-done ")) + 1));
            for (std::string call; slowCalls >> call;)
                if (call.find(':') != std::string::npos && std::stol(call.substr(call.find(':') + 1)) >= 400000)
                    ++boundWaits;
            EXPECT_LE(boundWaits, 1) << prefix << ": the later calls return at once; " << done;
        }
        locks.clear();
        EXPECT_EQ(runUntilLogged({"send", "AFTER"}, {"AFTER"}), 0);
        const Labels labels = waitForLabels({"AFTER"}, milliseconds(0));
        EXPECT_EQ(std::count(labels.begin(), labels.end(), "AFTER"), 1);
    }
}

// ---- fork -----------------------------------------------------------------------------------

TEST_F(SurvivalTest, AChildForkedFromAHostReachesItsServerAndExitsAtOnce) {
    Client host({"send", "H1", "fork-child", "send", "C1", "--", "wait-child", "hold"});
    const std::string ended = host.expect("child-ended");
    long status = -1, ms = -1;
    ASSERT_EQ(std::sscanf(ended.c_str(), "child-ended %ld %ld", &status, &ms), 2) << ended;
    EXPECT_EQ(status, 0);
    // A child that took itself for the host would wait for its server's end, 5 s.
    EXPECT_LT(ms, 5000) << "the child believes it hosts a server";
    ASSERT_EQ(host.expect("holding"), "holding");
    waitForLabels({"H1", "C1"});
    EXPECT_EQ(serverHost(), host.pid());
}

// The host goes (killed, or exiting) while its forked child lives: a call anywhere starts the
// next server, and the child's calls reach it.
TEST_F(SurvivalTest, WhileAForkedChildLivesTheHostsEndLeavesTheSlotToTheNextServer) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "exits");
        TempRoot own;
        const std::string go = own.file("go");
        Client host({"send", "H1", "fork-child", "wait-file", go, "send", "C1", "--", "hold"});
        const std::string forked = host.expect("forked");
        const pid_t child = static_cast<pid_t>(std::atol(forked.c_str() + 7));
        ASSERT_GT(child, 0) << forked;
        ASSERT_EQ(host.expect("holding"), "holding");
        waitForLabels({"H1"});
        if (killed) {
            host.signal(SIGKILL);
            host.wait();
        } else {
            host.proceed();
            EXPECT_EQ(host.wait(), 0);
        }
        Client other({"send", "O1", "hold"});
        ASSERT_EQ(other.expect("holding"), "holding");
        waitForLabels({"O1"});
        EXPECT_EQ(serverHost(), other.pid());
        writeFile(go, "");
        EXPECT_TRUE(waitGone(child));
        waitForLabels({"C1"});
        other.proceed();
        EXPECT_EQ(other.wait(), 0);
        ::kill(child, SIGKILL);
    }
}

// A child forked while its parent's server is in the middle of a pass (a burst keeps one open
// most of the time) never stores its copy of that pass: the server it starts once the parent is
// gone logs each message once, and nothing over the parent's lines.
TEST_F(SurvivalTest, AChildForkedInTheMiddleOfAPassNeverStoresItsParentsPass) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer ends a child of a threaded process that starts a thread";
#endif
    TempRoot own;
    const std::string go = own.file("go");
    Client host({"send", "H1", "burst", "B", "2000", "fork-child", "wait-file", go, "send", "C1", "--", "hold"});
    const std::string forked = host.expect("forked");
    const pid_t child = static_cast<pid_t>(std::atol(forked.c_str() + 7));
    ASSERT_GT(child, 0) << forked;
    ASSERT_EQ(host.expect("holding"), "holding");
    waitForLabels({"B2000"});
    host.signal(SIGKILL);
    host.wait();
    writeFile(go, "");
    // The child hosts the next server and exits; the next call's server reads what it left.
    EXPECT_TRUE(waitGone(child));
    EXPECT_EQ(runUntilLogged({"send", "END"}, {"C1", "END"}), 0);
    const Labels labels = waitForLabels({"C1"});
    expectInOrderOnce(withPrefix(labels, "B"), numbered("B", 2000));
    for (const char* once : {"H1", "C1"}) EXPECT_EQ(std::count(labels.begin(), labels.end(), once), 1) << once;
}

TEST_F(SurvivalTest, ChildrenForkedBeforeTheirFirstCallExcludeEachOther) {
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        TempRoot own;
        const std::string go = own.file("go");
        Labels args;
        Labels expected;
        for (const std::string c : {"A", "B", "C"}) {
            args.insert(args.end(), {"fork-child", "wait-file", go, "send", c + "1", "send", c + "2", "--"});
            expected.insert(expected.end(), {c + "1", c + "2"});
        }
        args.insert(args.end(), {"wait-child", "hold"});
        Client parent(args);
        for (int k = 0; k < 3; ++k) ASSERT_NE(parent.expect("forked"), "");
        writeFile(go, "");
        const std::string ended = parent.expect("child-ended");
        ASSERT_NE(ended, "");
        ASSERT_EQ(parent.expect("holding"), "holding");
        expected.push_back("END");
        EXPECT_EQ(runUntilLogged({"send", "END"}, expected), 0);
        Labels labels = waitForLabels(expected);
        for (const std::string& l : expected) EXPECT_EQ(std::count(labels.begin(), labels.end(), l), 1) << l;
        parent.proceed();
        EXPECT_EQ(parent.wait(), 0);
    }
}

// ---- roots ----------------------------------------------------------------------------------

TEST_F(SurvivalTest, TwoRootsKeepTheirOwnServersAndLogs) {
    Client a({"send", "A1", "hold"});
    ASSERT_EQ(a.expect("holding"), "holding");
    TempRoot second;  // KERVALE_ROOT now names the second root
    Client b({"send", "B1", "hold"});
    ASSERT_EQ(b.expect("holding"), "holding");
    EXPECT_EQ(waitForLabels({"B1"}), Labels{"B1"});
    EXPECT_EQ(serverHost(), b.pid());
    const Labels first = logLabels(readFile(root.file("C/VANTEX/VANTEX.LOG")));
    EXPECT_EQ(std::count(first.begin(), first.end(), "A1"), 1);
    EXPECT_EQ(std::count(first.begin(), first.end(), "B1"), 0);
    a.proceed();
    b.proceed();
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
}

TEST_F(SurvivalTest, ARootUnusableAtLoadIsUsedOnceItCanBe) {
    // A file where the root's parent folder should be: nothing can be made under it, even by
    // root.
    const std::string blocker = root.file("blocked");
    writeFile(blocker, "");
    const std::string machine = blocker + "/machine";
    const std::string go = root.file("go");
    Client late({"--no-config", "send", "L0", "wait-file", go, "paced", "L", "8", "300000", "hold"},
                {"KERVALE_ROOT=" + machine});
    EXPECT_EQ(late.expect("sent L0"), "sent L0 1");
    ASSERT_EQ(::unlink(blocker.c_str()), 0);
    ASSERT_EQ(::mkdir(blocker.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(machine.c_str(), 0700), 0);
    writeFile(machine + "/C/WINDOWS/QUENDAL.INI", "[VANTEX]\r\nTIPO=TODOS\r\nTAMANHO=1000\r\n");
    writeFile(go, "");
    EXPECT_NE(late.expect("paced-done"), "");
    ASSERT_EQ(::setenv("KERVALE_ROOT", machine.c_str(), 1), 0);  // restored by `root`
    const Labels labels = waitForLabels({"L8"});
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "L0"), 0);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "L8"), 1);
    late.proceed();
    EXPECT_EQ(late.wait(), 0);
}

}  // namespace
}  // namespace kervale::testing
