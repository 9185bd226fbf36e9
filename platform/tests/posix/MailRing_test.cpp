// The Linux mail slot's ring in real processes: writers that die in their slot, a full ring, a
// reader that dies, damage written into the file, and fork.
#include "posix/MailRing.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ForkedChild.h"
#include "MailSlot.h"
#include "Patience.h"
#include "TempRoot.h"
#include "posix/KernelObjects.h"
#include "posix/MailSlotOwner.h"

namespace kervale::platform {
namespace {

using posix::kRingSlots;
using posix::shared;
using Clock = std::chrono::steady_clock;

constexpr char kName[] = "\\\\.\\mailslot\\Vantex";

// The ring file of the current root, mapped as any process of the user could map it.
class RawRing {
  public:
    RawRing() {
        fd_ = posix::openPrivateFile(kName, ".ring", posix::kRingBytes);
        if (fd_ < 0) return;
        void* m = ::mmap(nullptr, posix::kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (m != MAP_FAILED) memory_ = m;
    }
    ~RawRing() {
        if (memory_ != nullptr) ::munmap(memory_, posix::kRingBytes);
        if (fd_ >= 0) ::close(fd_);
    }
    RawRing(const RawRing&) = delete;
    RawRing& operator=(const RawRing&) = delete;

    posix::RingView view() const { return memory_ != nullptr ? posix::ringAt(memory_) : posix::RingView{}; }
    posix::RingHeader& header() const { return *view().header; }

  private:
    int fd_ = -1;
    void* memory_ = nullptr;
};

// A new ring in this process's memory, for the reader's and writers' steps alone.
struct MemoryRing {
    explicit MemoryRing(std::uint32_t slots = kRingSlots)
        : memory(posix::ringBytes(slots) / sizeof(std::uint64_t) + 1), ring(posix::ringAt(memory.data(), slots)) {
        posix::initialiseRing(ring);
    }
    std::vector<std::uint64_t> memory;
    posix::RingView ring;
};

std::string text(const char* bytes, std::int32_t n) { return n < 0 ? "<none>" : std::string(bytes, static_cast<std::size_t>(n)); }

// Reads until `count` messages came or the bound passed.
std::vector<std::string> readMessages(MailSlotServer& server, std::size_t count,
                                      std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::vector<std::string> got;
    const Clock::time_point deadline = Clock::now() + bound;
    char buffer[1600];
    while (got.size() < count && Clock::now() < deadline) {
        const std::int32_t n = server.read(buffer, sizeof buffer);
        if (n >= 0) got.push_back(text(buffer, n));
        else server.waitForMessage(20);
    }
    return got;
}

bool send(const std::string& message) {
    return sendToMailSlot(kName, message.data(), static_cast<std::uint32_t>(message.size()));
}

std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
    std::vector<std::string> v;
    for (int k = from; k <= to; ++k) v.push_back(prefix + std::to_string(k));
    return v;
}

TEST(MailRingTest, AWriterKilledInsideItsSlotIsSkippedAndNothingAfterItIsLost) {
    testing::TempRoot root;
    MailSlotServer server;
    ASSERT_TRUE(server.create(kName));
    testing::ForkedChild writer([](testing::ForkedChild& self) {
        if (!send("before")) return 1;
        // What a writer killed between its claim and its publication leaves: a claimed slot,
        // half written.
        RawRing ring;
        posix::RingHeader& h = ring.header();
        std::uint64_t tail = shared(h.tail).load();
        if (!shared(h.tail).compare_exchange_strong(tail, tail + 1)) return 2;
        std::memset(ring.view().slot(tail).data, 'x', 100);
        self.signal();
        self.await();  // until killed
        return 0;
    });
    ASSERT_TRUE(writer.await());
    writer.kill();
    writer.wait();
    std::vector<std::thread> others;
    for (int t = 0; t < 3; ++t)
        others.emplace_back([t] {
            for (const std::string& m : numbered("after" + std::to_string(t) + "-", 1, 200)) ASSERT_TRUE(send(m));
        });
    for (std::thread& t : others) t.join();

    const std::vector<std::string> got = readMessages(server, 601);
    ASSERT_EQ(got.size(), 601u);
    EXPECT_EQ(got[0], "before");
    for (int t = 0; t < 3; ++t) {  // every later message, each writer's in its order
        std::vector<std::string> own;
        for (const std::string& m : got)
            if (m.rfind("after" + std::to_string(t) + "-", 0) == 0) own.push_back(m);
        EXPECT_EQ(own, numbered("after" + std::to_string(t) + "-", 1, 200));
    }
}

TEST(MailRingTest, AFullRingHoldsAWriterABoundThenLaterOnesReturnAtOnceAndKeepsWhatItTook) {
    testing::TempRoot root;
    MailSlotServer server;
    ASSERT_TRUE(server.create(kName));
    MailSlotClient client;
    ASSERT_TRUE(client.open(kName));
    for (std::uint32_t k = 0; k < kRingSlots; ++k) ASSERT_EQ(client.send(&k, sizeof k), WriteResult::written) << k;

    auto timed = [&](std::uint32_t value, WriteResult& result) {
        const Clock::time_point start = Clock::now();
        result = client.send(&value, sizeof value);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    WriteResult result;
    const auto first = timed(kRingSlots, result);
    EXPECT_EQ(result, WriteResult::full);
    EXPECT_GE(first, 150);
    EXPECT_LE(first, 1000);
    const auto second = timed(kRingSlots, result);
    EXPECT_EQ(result, WriteResult::full);
    EXPECT_LT(second, 50) << "the ring has not moved: no second wait";

    // Once the server takes something, writers get room again, and nothing it had is lost.
    std::uint32_t value = 0;
    ASSERT_EQ(server.read(&value, sizeof value), 4);
    EXPECT_EQ(value, 0u);
    std::uint32_t count = 0, size = 0;
    ASSERT_TRUE(server.info(count, size));
    const std::uint32_t last = kRingSlots + 1;
    EXPECT_EQ(client.send(&last, sizeof last), WriteResult::written);
    for (std::uint32_t k = 1; k < kRingSlots; ++k) {
        ASSERT_EQ(server.read(&value, sizeof value), 4);
        ASSERT_EQ(value, k);
    }
    ASSERT_EQ(server.read(&value, sizeof value), 4);
    EXPECT_EQ(value, last);
    EXPECT_EQ(server.read(&value, sizeof value), -1);
}

// A ring of fewer slots (made under a file-size limit) fills, wraps and refuses what it cannot
// hold as the full one does, and a view of another size never takes its header for its own.
TEST(MailRingTest, EveryRingSizeFillsWrapsAndKeepsItsOrder) {
    for (const std::uint32_t slots : {kRingSlots, 256u, posix::kMinRingSlots}) {
        SCOPED_TRACE(slots);
        const MemoryRing memory(slots);
        const posix::RingView& ring = memory.ring;
        EXPECT_TRUE(posix::ringGeometryMatches(ring));
        EXPECT_FALSE(posix::ringGeometryMatches(posix::ringAt(ring.header, slots == kRingSlots ? 256 : kRingSlots)));
        posix::RingReader reader;
        ASSERT_TRUE(reader.adopt(ring));
        std::uint32_t next = 0;  // the next value to send
        std::uint32_t expected = 0;
        for (int lap = 0; lap < 3; ++lap) {
            for (std::uint32_t k = 0; k < slots; ++k, ++next)
                ASSERT_EQ(posix::produce(ring, &next, sizeof next, {0}), posix::Claim::written) << next;
            EXPECT_EQ(posix::produce(ring, &next, sizeof next, {0}), posix::Claim::full);
            std::uint32_t value = 0;
            for (std::uint32_t k = 0; k < slots / 2 + 1; ++k, ++expected) {
                ASSERT_EQ(reader.read(&value, sizeof value), 4);
                ASSERT_EQ(value, expected);
            }
            reader.release();
            while (reader.read(&value, sizeof value) == 4) ASSERT_EQ(value, expected++);
            reader.release();
        }
        std::vector<char> tooLong(static_cast<std::size_t>(slots + 1) * posix::kSlotPayload, 'x');
        if (tooLong.size() <= posix::kMaxMessageBytes) {
            EXPECT_EQ(posix::produce(ring, tooLong.data(), static_cast<std::uint32_t>(tooLong.size()), {0}),
                      posix::Claim::tooLong);
        }
    }
}

// A reader that dies in the middle of a release has moved the head (the release's commit) but
// freed only some of the slots behind it: the next reader frees the rest, reads what follows, and
// the whole ring is room for writers again.
TEST(MailRingTest, AReleaseCutShortIsFinishedByTheNextReader) {
    const MemoryRing memory;
    const posix::RingView& ring = memory.ring;
    for (std::uint32_t k = 1; k <= 5; ++k)
        ASSERT_EQ(posix::produce(ring, &k, sizeof k, {10}), posix::Claim::written);
    posix::RingReader dying;
    ASSERT_TRUE(dying.adopt(ring));
    std::uint32_t value = 0;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(dying.read(&value, sizeof value), 4);
    // Its release of the three had moved the head and freed the first slot when it died.
    shared(ring.header->head).store(3);
    shared(ring.slot(0).seq).store(kRingSlots);

    posix::RingReader next;
    EXPECT_TRUE(next.adopt(ring)) << "not taken for damage";
    std::vector<std::uint32_t> got;
    while (next.read(&value, sizeof value) == 4) got.push_back(value);
    EXPECT_EQ(got, (std::vector<std::uint32_t>{4, 5}));
    next.release();
    for (std::uint32_t k = 0; k < kRingSlots; ++k)
        ASSERT_EQ(posix::produce(ring, &k, sizeof k, {10}), posix::Claim::written) << k;
}

// Each message carries the time its producer handed it over, in its first slot. A producer that
// leaves the word alone (another version of the library) never passes off a time of the slot's
// last lap as its own: the reader clears the word at every release.
TEST(MailRingTest, AMessageCarriesTheTimeItWasHandedOver) {
    const MemoryRing memory;
    const posix::RingView& ring = memory.ring;
    posix::RingReader reader;
    ASSERT_TRUE(reader.adopt(ring));
    char buffer[posix::kSlotPayload * 3];
    // A message of three slots, then a lap of one-slot messages.
    for (std::uint32_t k = 0; k <= kRingSlots; ++k) {
        const std::string message(k == 0 ? posix::kSlotPayload * 2 + 5 : 4, 'x');
        const auto before = static_cast<std::uint32_t>(std::time(nullptr));
        ASSERT_EQ(posix::produce(ring, message.data(), static_cast<std::uint32_t>(message.size()), {10}),
                  posix::Claim::written);
        const auto after = static_cast<std::uint32_t>(std::time(nullptr));
        ASSERT_EQ(reader.read(buffer, sizeof buffer), static_cast<std::int32_t>(message.size()));
        ASSERT_GE(reader.sentAt(), before - 1) << "the coarse clock may lag a tick";
        ASSERT_LE(reader.sentAt(), after);
        reader.release();
    }
    // Where the lap's first one-slot message lay, a message published without the time.
    std::uint64_t at = shared(ring.header->tail).load();
    ASSERT_EQ(at, kRingSlots + 3u);
    ASSERT_TRUE(shared(ring.header->tail).compare_exchange_strong(at, at + 1));
    std::memcpy(ring.slot(at).data, "old", 3);
    ring.slot(at).size = 3;
    shared(ring.slot(at).seq).store(at + 1);
    ASSERT_EQ(reader.read(buffer, sizeof buffer), 3);
    EXPECT_EQ(reader.sentAt(), 0u);
}

// A slot skipped at the head of a full ring is not room until the reader releases it with the
// messages read after it: writers wait, and the ring never holds more than it can.
TEST(MailRingTest, ASkippedSlotIsNoRoomBeforeItsRelease) {
    const MemoryRing memory;
    const posix::RingView& ring = memory.ring;
    shared(ring.header->tail).store(1);  // position 0 claimed by a writer that never publishes
    for (std::uint32_t k = 1; k < kRingSlots; ++k)
        ASSERT_EQ(posix::produce(ring, &k, sizeof k, {10}), posix::Claim::written) << k;
    posix::RingReader reader;
    ASSERT_TRUE(reader.adopt(ring));
    std::uint32_t value = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reader.read(&value, sizeof value) != 4 && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_EQ(value, 1u) << "the unfinished slot is skipped";
    EXPECT_EQ(reader.skipped(), 1u);
    std::uint32_t more = 0;
    EXPECT_EQ(posix::produce(ring, &more, sizeof more, {10}), posix::Claim::full);
    EXPECT_LE(shared(ring.header->tail).load() - shared(ring.header->head).load(), kRingSlots);

    posix::RingReader next;  // the reader dies before its release: the next passes over the slot
    ASSERT_TRUE(next.adopt(ring));
    ASSERT_EQ(next.read(&value, sizeof value), 4);
    EXPECT_EQ(value, 1u);
    next.release();
    shared(ring.header->stalledHead).store(0);
    EXPECT_EQ(posix::produce(ring, &more, sizeof more, {10}), posix::Claim::written);
    EXPECT_EQ(posix::produce(ring, &more, sizeof more, {10}), posix::Claim::written);
}

TEST(MailRingTest, ADeadReaderLeavesToTheNextEveryMessageItHadNotReleased) {
    testing::TempRoot root;
    testing::ForkedChild reader([](testing::ForkedChild& self) {
        MailSlotServer server;
        if (!server.create(kName)) return 1;
        self.signal();
        self.await();
        char buffer[64];
        // The first one's work is done; the next two are read, their work not yet stored.
        if (server.read(buffer, sizeof buffer) != 2) return 2;
        server.release();
        if (server.read(buffer, sizeof buffer) != 2 || server.read(buffer, sizeof buffer) != 2) return 2;
        self.signal();  // killed now
        self.await();
        return 0;
    });
    ASSERT_TRUE(reader.await());
    for (const std::string& m : numbered("m", 1, 5)) ASSERT_TRUE(send(m));
    reader.signal();
    ASSERT_TRUE(reader.await());
    reader.kill();
    reader.wait();
    EXPECT_FALSE(send("refused")) << "the owner's death is seen at once";
    MailSlotServer next;
    ASSERT_TRUE(next.create(kName));
    EXPECT_EQ(readMessages(next, 4), numbered("m", 2, 5));
}

// Damage that another process of the user may write into the file, on a ring with messages and
// no owner. The next server neither crashes nor reads out of bounds, and logging goes on.
TEST(MailRingTest, DamagedRingsAreCheckedNeverFollowed) {
    struct Damage {
        const char* what;
        std::function<void(const posix::RingView&)> apply;
        std::size_t kept;  // of the three messages waiting
    };
    const Damage damages[] = {
        {"nothing", [](const posix::RingView&) {}, 3},
        {"tail far ahead", [](const posix::RingView& r) { shared(r.header->tail).fetch_add(10 * kRingSlots); }, 0},
        {"head past tail", [](const posix::RingView& r) { shared(r.header->head).fetch_add(5); }, 0},
        {"sealed bit and a wild tail", [](const posix::RingView& r) { shared(r.header->tail).store(~std::uint64_t{0}); }, 0},
        {"slot state", [](const posix::RingView& r) { shared(r.slot(r.header->head).seq).store(0xDEADBEEF); }, 0},
        {"size of the first", [](const posix::RingView& r) { shared(r.slot(r.header->head).size).store(0xFFFFFFFFu); }, 2},
        {"heartbeat and owner pid", [](const posix::RingView& r) {
             shared(r.header->heartbeatMs).store(~std::uint64_t{0});
             shared(r.header->ownerPid).store(1);
         }, 3},
        {"whole header", [](const posix::RingView& r) { std::memset(static_cast<void*>(r.header), 0x5A, 4096); }, 0},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        testing::TempRoot root;
        {
            MailSlotServer first;
            ASSERT_TRUE(first.create(kName));
            for (const std::string& m : numbered("d", 1, 3)) ASSERT_TRUE(send(m));
        }
        {
            RawRing raw;
            ASSERT_TRUE(raw.view());
            d.apply(raw.view());
        }
        MailSlotServer next;
        ASSERT_TRUE(next.create(kName));
        std::vector<std::string> got = readMessages(next, d.kept);
        EXPECT_EQ(got.size(), d.kept);
        ASSERT_TRUE(send("fresh"));
        got = readMessages(next, 1);
        EXPECT_EQ(got, std::vector<std::string>{"fresh"});
    }
}

TEST(MailRingTest, DamageWrittenUnderALiveReaderResetsTheRingAndLoggingGoesOn) {
    testing::TempRoot root;
    MailSlotServer server;
    ASSERT_TRUE(server.create(kName));
    ASSERT_TRUE(send("one"));
    RawRing raw;
    shared(raw.header().tail).fetch_add(3 * kRingSlots);
    char buffer[64];
    EXPECT_EQ(server.read(buffer, sizeof buffer), -1);
    std::uint32_t count = 9, size = 9;
    ASSERT_TRUE(server.info(count, size));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(send("two"));
    EXPECT_EQ(readMessages(server, 1), std::vector<std::string>{"two"});
}

TEST(MailRingTest, TheRingFileIsPrivateAndNeverASymlink) {
    testing::TempRoot root;
    const std::string folder = root.file(".kernel");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string target = root.file("elsewhere");
    testing::writeFile(target, "");
    ASSERT_EQ(::symlink(target.c_str(), (folder + "/Vantex.ring").c_str()), 0);
    MailSlotServer server;
    EXPECT_FALSE(server.create(kName));
    EXPECT_EQ(testing::readFile(target), "") << "nothing written through the link";
    ASSERT_EQ(::unlink((folder + "/Vantex.ring").c_str()), 0);
    ASSERT_TRUE(server.create(kName));
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/Vantex.ring").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GE(static_cast<std::size_t>(st.st_blocks) * 512, posix::kRingBytes) << "allocated, not sparse";
}

TEST(MailRingTest, AChildForkedFromTheOwnerOwnsNothingAndItsWritesReachTheParent) {
    testing::TempRoot root;
    MailSlotServer server;
    ASSERT_TRUE(server.create(kName));
    testing::ForkedChild child([&server](testing::ForkedChild&) {
        if (posix::mailSlotOwner(kName) != ::getppid()) return 1;  // the record lock stays the parent's
        MailSlotServer mine;
        if (mine.create(kName)) return 2;
        if (!send("from-child")) return 3;
        server.close();  // drops the child's copy only
        return 0;
    });
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(posix::mailSlotOwner(kName), ::getpid());
    ASSERT_TRUE(send("from-parent"));
    EXPECT_EQ(readMessages(server, 2), (std::vector<std::string>{"from-child", "from-parent"}));
}

// A slot at the tail that reads neither free nor full was written over by another process: the
// producer that meets it asks the reader to repair it and waits one bound (never spinning), later
// ones give up at once, and once the reader has repaired it everything goes on.
TEST(MailRingTest, ADamagedSlotAtTheTailCostsOneBoundedWaitUntilTheReaderRepairsIt) {
    constexpr std::uint64_t kTail = 3;
    const std::uint64_t values[] = {0x5A5A5A5A5A5A5A5Aull, kTail + 1, kTail - kRingSlots + 3, 0};
    for (const std::uint64_t value : values) {
        SCOPED_TRACE(value);
        const MemoryRing memory;
        const posix::RingView& ring = memory.ring;
        posix::RingReader reader;
        ASSERT_TRUE(reader.adopt(ring));
        std::uint32_t k = 0;
        for (; k < kTail; ++k) ASSERT_EQ(posix::produce(ring, &k, sizeof k, {10}), posix::Claim::written);
        while (reader.read(&k, sizeof k) == 4) {
        }
        reader.release();
        shared(ring.slot(kTail).seq).store(value);

        EXPECT_EQ(posix::produce(ring, &k, sizeof k, {10}), posix::Claim::damaged);
        EXPECT_EQ(shared(ring.header->repairWanted).load(), 1u) << "the reader is asked";
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(posix::produce(ring, &k, sizeof k, {20000}), posix::Claim::damaged);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << "no second wait";

        EXPECT_EQ(reader.repairAhead(), 1u);
        EXPECT_EQ(shared(ring.header->repairWanted).load(), 0u);
        const std::uint32_t after = 42;
        ASSERT_EQ(posix::produce(ring, &after, sizeof after, {10}), posix::Claim::written);
        ASSERT_EQ(reader.read(&k, sizeof k), 4);
        EXPECT_EQ(k, after);
    }
}

// A reader that takes a ring over repairs the slots ahead of its tail that were written over
// (they hold no message) and keeps the messages behind it.
TEST(MailRingTest, ATakeoverRepairsDamageAheadOfTheTailAndKeepsTheMessages) {
    const MemoryRing memory;
    const posix::RingView& ring = memory.ring;
    for (std::uint32_t k = 1; k <= 3; ++k)
        ASSERT_EQ(posix::produce(ring, &k, sizeof k, {10}), posix::Claim::written);
    for (const std::uint64_t p : {3u, 100u, kRingSlots - 1}) shared(ring.slot(p).seq).store(0xDEADBEEF);
    posix::RingReader reader;
    EXPECT_TRUE(reader.adopt(ring));
    std::vector<std::uint32_t> got;
    std::uint32_t value = 0;
    while (reader.read(&value, sizeof value) == 4) got.push_back(value);
    EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 2, 3}));
    reader.release();
    for (std::uint32_t k = 0; k < kRingSlots; ++k)
        ASSERT_EQ(posix::produce(ring, &k, sizeof k, {10}), posix::Claim::written) << k;
}

// Whether the thread of id `thread` (0: not known yet) sleeps in a system call.
bool asleepInTheKernel(pid_t thread) {
    const std::string stat = thread == 0 ? std::string()
        : testing::readFile("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// The files that lead writers to a server's ring, changed by another process of the user while
// the server sleeps: it wakes at once. A ring cut short gets its size back and serves on (what
// waited in it is counted as lost); a ring, mark or owner file deleted or replaced, or the folder
// gone, leaves a server that writers no longer reach, and it says so.
TEST(MailRingTest, AServerAsleepNoticesItsFilesChangedAtOnce) {
    struct Change {
        const char* what;
        std::function<void(const testing::TempRoot&)> apply;
        bool reachable;  // afterwards
    };
    auto replace = [](const std::string& path) {
        std::filesystem::copy_file(path, path + ".copy");
        std::filesystem::rename(path + ".copy", path);
    };
    const Change changes[] = {
        {"ring cut short", [](const testing::TempRoot& r) { ::truncate(r.file(".kernel/Vantex.ring").c_str(), 0); }, true},
        {"ring deleted", [](const testing::TempRoot& r) { std::filesystem::remove(r.file(".kernel/Vantex.ring")); }, false},
        {"ring replaced", [&](const testing::TempRoot& r) { replace(r.file(".kernel/Vantex.ring")); }, false},
        {"mark replaced", [&](const testing::TempRoot& r) { replace(r.file(".kernel/Vantex.live")); }, false},
        {"owner file replaced", [&](const testing::TempRoot& r) { replace(r.file(".kernel/Vantex.owner")); }, false},
        {"kernel folder removed", [](const testing::TempRoot& r) { std::filesystem::remove_all(r.file(".kernel")); }, false},
        {"kernel folder renamed", [](const testing::TempRoot& r) {
             std::filesystem::rename(r.file(".kernel"), r.file("old-kernel"));
         }, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        testing::TempRoot root;
        MailSlotServer server;
        ASSERT_TRUE(server.create(kName));
        std::atomic<bool> woke{false};
        std::atomic<pid_t> thread{0};
        std::thread asleep([&] {
            thread = static_cast<pid_t>(::gettid());
            server.waitForMessage(MailSlotServer::kWaitUntilWoken);
            woke = true;
        });
        // Changed once the server sleeps: a ring cut short while its reader touches it would kill
        // this process (the window the README's contract states).
        ASSERT_TRUE(testing::waitUntil([&] { return asleepInTheKernel(thread.load()); }));
        change.apply(root);
        if (!testing::waitUntil([&] { return woke.load(); }))
            server.wake();  // the check below fails; the thread must end all the same
        asleep.join();
        EXPECT_TRUE(woke.load());
        std::uint32_t count = 0, size = 0;
        ASSERT_TRUE(server.info(count, size));
        EXPECT_EQ(server.reachable(), change.reachable);
        if (change.reachable) {
            struct stat st {};
            ASSERT_EQ(::stat(root.file(".kernel/Vantex.ring").c_str(), &st), 0);
            EXPECT_EQ(static_cast<std::size_t>(st.st_size), posix::kRingBytes);
            ASSERT_TRUE(send("after"));
            EXPECT_EQ(readMessages(server, 1), std::vector<std::string>{"after"});
        }
    }

    // What waited in a ring when it was cut short is counted as lost.
    testing::TempRoot root;
    MailSlotServer server;
    ASSERT_TRUE(server.create(kName));
    ASSERT_TRUE(send("waiting"));
    std::uint32_t count = 0, size = 0;
    ASSERT_TRUE(server.info(count, size));
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(::truncate(root.file(".kernel/Vantex.ring").c_str(), 0), 0);
    // Nothing touches the ring until its size is back (the window the README's contract states).
    ASSERT_TRUE(testing::waitUntil([&] {
        struct stat st {};
        return ::stat(root.file(".kernel/Vantex.ring").c_str(), &st) == 0 &&
               static_cast<std::size_t>(st.st_size) == posix::kRingBytes;
    }));
    testing::waitUntil([&] {
        server.waitForMessage(10);
        return server.lostMessages() != 0;
    });
    EXPECT_EQ(server.lostMessages(), 1u);
}

// A server that polls (while messages come) tells writers it is awake, so that they leave it
// alone while its beat is fresh, and a wake (a stop request) ends its poll at once.
TEST(MailRingTest, APollingServerSaysItIsAwakeAndAWakeEndsItsPoll) {
    testing::TempRoot root;
    MailSlotServer server;
    ASSERT_TRUE(server.create(kName));
    RawRing ring;
    ASSERT_TRUE(ring.view());
    std::atomic<pid_t> thread{0};
    std::atomic<bool> done{false};
    std::thread polling([&] {
        thread = static_cast<pid_t>(::gettid());
        server.pollWait(600000);  // far longer than the test's patience
        done = true;
    });
    ASSERT_TRUE(testing::waitUntil([&] { return asleepInTheKernel(thread.load()); }));
    EXPECT_EQ(shared(ring.header().sleeping).load(), 0u);
    server.wake();
    EXPECT_TRUE(testing::waitUntil([&] { return done.load(); }));
    if (!done.load()) server.wake();
    polling.join();
    ASSERT_TRUE(send("after the poll"));
    EXPECT_EQ(readMessages(server, 1), std::vector<std::string>{"after the poll"});
}

}  // namespace
}  // namespace kervale::platform
