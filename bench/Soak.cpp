// Soak: logging through hosts that are killed, frozen and forked, in real processes.
//
// K sender processes send numbered messages at a steady pace (each writes, in memory shared
// with this driver, the number of its last call that returned and its worst call time); every
// so often a sender forks a child that sends a few messages of its own and exits. The driver
// kills the process that hosts the server with SIGKILL at random moments, M times (a killed
// sender is started again, going on after the number it was sending), then stops the host with
// SIGSTOP for a while and lets it go on. At the end it reads the whole log (across rotations) and
// reports: kills survived, messages missing (those of calls that had returned, apart from the
// drops that the counters account for), the calls cut by a kill whose message is missing,
// duplicates, order violations per sender, torn lines, the worst GravaLog time in each phase,
// how long forked children took to exit, and whether the tally block matches the lines.
//
//   kervale_soak [--senders 3] [--kills 100] [--rate 500] [--freeze-ms 10000] [--library PATH]
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Counters.h"
#include "LibraryHandles.h"
#include "BenchLibrary.h"
#include "LogTail.h"
#include "kervale.h"
#include "posix/MailSlotOwner.h"

namespace {

using Clock = std::chrono::steady_clock;
using kervale::bench::GravaLogEntry;
using kervale::bench::LogTail;

constexpr int kMaxSenders = 16;

// Shared with every sender (an anonymous shared mapping made before the forks).
struct alignas(64) SenderState {
    std::atomic<std::int64_t> lastReturned;  // number of the last call that returned
    std::atomic<std::int64_t> worstUs[2];    // worst call while running / while frozen
    std::atomic<std::int64_t> worstChildExitMs;
    std::atomic<std::int64_t> childMessages;
};
struct Shared {
    std::atomic<int> stop;
    std::atomic<int> phase;  // 0 kills, 1 freeze
    SenderState senders[kMaxSenders];
};

std::string libraryPath = KERVALE_LIBRARY_PATH;
int rate = 500;

LogMessage message(const char* label) { return kervale::bench::benchMessage("SOK", label); }

void updateMax(std::atomic<std::int64_t>& value, std::int64_t v) {
    std::int64_t seen = value.load();
    while (v > seen && !value.compare_exchange_weak(seen, v)) {
    }
}

// A sender: numbered messages "S<k>-<n>" from `first` on; every 500 messages a forked child sends
// five of its own ("C<k>x<j>-<n>") and exits normally.
[[noreturn]] void sender(Shared* shared, int k, std::int64_t first) {
    GravaLogEntry gravaLog = kervale::bench::loadLibrary(libraryPath);
    SenderState& state = shared->senders[k];
    const auto gap = std::chrono::nanoseconds(1000000000LL / rate);
    Clock::time_point next = Clock::now();
    for (std::int64_t n = first; shared->stop.load() == 0; ++n) {
        next += gap;
        std::this_thread::sleep_until(next);
        char label[32];
        std::snprintf(label, sizeof label, "S%d-%lld", k, static_cast<long long>(n));
        const LogMessage m = message(label);
        const Clock::time_point before = Clock::now();
        gravaLog(&m);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before).count();
        state.lastReturned.store(n);
        updateMax(state.worstUs[shared->phase.load()], us);
        if (n % 500 == 0) {
            const Clock::time_point forked = Clock::now();
            const pid_t child = ::fork();
            if (child == 0) {
                // Counted by the child: its parent may be killed before or after the fork.
                state.childMessages.fetch_add(5);
                for (int j = 1; j <= 5; ++j) {
                    char own[32];
                    std::snprintf(own, sizeof own, "C%dx%lld-%d", k, static_cast<long long>(n), j);
                    const LogMessage c = message(own);
                    gravaLog(&c);
                }
                std::exit(0);  // a normal exit: the library detaches in the child
            }
            if (child > 0 && ::waitpid(child, nullptr, 0) == child) {
                updateMax(state.worstChildExitMs,
                          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - forked).count());
            }
        }
    }
    std::exit(0);
}

pid_t startSender(Shared* shared, int k, std::int64_t first) {
    const pid_t pid = ::fork();
    if (pid == 0) sender(shared, k, first);
    return pid;
}

std::int64_t tallyOf(const std::string& log, const char* unit) {
    std::ifstream in(log, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 3, unit) == 0 && line.size() > 4 && line[3] == ' ') return std::atoll(line.c_str() + 4);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    int senders = 3;
    int kills = 100;
    int freezeMs = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--senders") senders = std::clamp(value, 1, kMaxSenders);
        else if (option == "--kills") kills = value;
        else if (option == "--rate") rate = std::max(1, value);
        else if (option == "--freeze-ms") freezeMs = value;
        else if (option == "--library") libraryPath = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    std::string root = (std::filesystem::temp_directory_path() / "kervale-soak-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) return 1;
    ::setenv("KERVALE_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/C/WINDOWS");
    std::ofstream(root + "/C/WINDOWS/QUENDAL.INI", std::ios::binary) << "[VANTEX]\r\nTIPO=TODOS\r\nTAMANHO=1000\r\n";
    kervale::openCounters();  // this driver holds the counters; it never loads the library

    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return 1;
    Shared* shared = new (memory) Shared{};
    std::vector<pid_t> pids(static_cast<std::size_t>(senders));
    std::map<int, std::set<std::int64_t>> cut;  // per sender: the number of each call a kill cut
    for (int k = 0; k < senders; ++k) pids[static_cast<std::size_t>(k)] = startSender(shared, k, 1);

    LogTail tail(root + "/C/VANTEX/VANTEX.LOG");
    std::vector<std::string> labels;
    auto follow = [&] { tail.poll([&](const std::string& l) { labels.push_back(l); }); };
    auto pause = [&](int ms) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            follow();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };

    std::mt19937 random(12345);
    int survived = 0;
    int attempts = 0;
    while (survived < kills && attempts < kills * 20) {
        ++attempts;
        pause(20 + static_cast<int>(random() % 180));
        const pid_t host = kervale::platform::posix::mailSlotOwner(kervale::kSlotName);
        const auto it = std::find(pids.begin(), pids.end(), host);
        if (host <= 0 || it == pids.end()) continue;  // no server now, or a forked child hosts
        const int k = static_cast<int>(it - pids.begin());
        ::kill(host, SIGKILL);
        ::waitpid(host, nullptr, 0);
        const std::int64_t last = shared->senders[k].lastReturned.load();
        cut[k].insert(last + 1);
        pids[static_cast<std::size_t>(k)] = startSender(shared, k, last + 2);
        ++survived;
    }
    pause(500);

    // Freeze: the host stops for freezeMs while the senders go on.
    shared->phase.store(1);
    pid_t frozen = -1;
    for (int tries = 0; tries < 200 && frozen <= 0; ++tries) {
        frozen = kervale::platform::posix::mailSlotOwner(kervale::kSlotName);
        if (frozen <= 0) pause(10);
    }
    const kervale::SharedCounters beforeFreeze = kervale::readCounters();
    if (frozen > 0 && freezeMs > 0) {
        ::kill(frozen, SIGSTOP);
        pause(freezeMs);
        ::kill(frozen, SIGCONT);
    }
    shared->phase.store(0);
    pause(1000);
    shared->stop.store(1);
    for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);

    // The last messages may wait in the slot of a host that has exited: one more call has them
    // logged, and its own message last.
    const pid_t flush = ::fork();
    if (flush == 0) {
        GravaLogEntry gravaLog = kervale::bench::loadLibrary(libraryPath);
        const LogMessage m = message("END");
        gravaLog(&m);
        std::exit(0);
    }
    ::waitpid(flush, nullptr, 0);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while ((labels.empty() || labels.back() != "END") && Clock::now() < deadline) pause(20);
    const kervale::SharedCounters after = kervale::readCounters();

    // Analysis.
    std::map<int, std::vector<std::int64_t>> seen;
    std::map<std::string, int> times;
    long childLines = 0;
    for (const std::string& l : labels) {
        ++times[l];
        int k = 0;
        long long n = 0;
        if (std::sscanf(l.c_str(), "S%d-%lld", &k, &n) == 2) seen[k].push_back(n);
        if (l[0] == 'C') ++childLines;
    }
    long duplicates = 0;
    for (const auto& [label, count] : times) duplicates += count - 1;
    long missing = 0, cutMissing = 0, orderViolations = 0;
    long childSent = 0;
    for (int k = 0; k < senders; ++k) {
        const std::vector<std::int64_t>& numbers = seen[k];
        const std::set<std::int64_t> present(numbers.begin(), numbers.end());
        for (std::int64_t n = 1; n <= shared->senders[k].lastReturned.load(); ++n) {
            if (present.count(n) != 0) continue;
            if (cut[k].count(n) != 0) ++cutMissing;
            else ++missing;
        }
        std::int64_t highest = 0;
        for (const std::int64_t n : numbers) {
            if (n < highest) ++orderViolations;
            highest = std::max(highest, n);
        }
    }
    std::int64_t worstRun = 0, worstFrozen = 0, worstChildExit = 0;
    for (int k = 0; k < senders; ++k) {
        childSent += shared->senders[k].childMessages.load();
        worstRun = std::max(worstRun, shared->senders[k].worstUs[0].load());
        worstFrozen = std::max(worstFrozen, shared->senders[k].worstUs[1].load());
        worstChildExit = std::max(worstChildExit, shared->senders[k].worstChildExitMs.load());
    }
    missing += childSent - childLines;  // a forked child's calls all return before it exits
    const std::uint64_t droppedCounted = after.droppedServerFrozen + after.droppedNoServer;
    const long recordLines = static_cast<long>(labels.size());
    const std::int64_t tally = tallyOf(root + "/C/VANTEX/VANTEX.LOG", "SOK");

    std::printf("senders %d at %d msg/s, kills survived %d of %d, freeze %d ms\n", senders, rate, survived, kills, freezeMs);
    std::printf("lines %ld, missing (returned calls) %ld, of which counted as dropped %llu "
                "(frozen %llu during the freeze of %llu, no server %llu), unaccounted %ld\n",
                recordLines, missing, static_cast<unsigned long long>(droppedCounted),
                static_cast<unsigned long long>(after.droppedServerFrozen - beforeFreeze.droppedServerFrozen),
                static_cast<unsigned long long>(after.droppedServerFrozen),
                static_cast<unsigned long long>(after.droppedNoServer),
                missing - static_cast<long>(droppedCounted));
    std::printf("numbers in flight at a kill: %zu, missing: %ld (a kill mostly finds its sender between calls); lost per kill (returned calls): %.3f\n",
                [&] { std::size_t n = 0; for (auto& [k, s] : cut) n += s.size(); return n; }(), cutMissing,
                survived > 0 ? static_cast<double>(missing - static_cast<long>(droppedCounted)) / survived : 0.0);
    std::printf("duplicates %ld, order violations %ld, torn lines %ld\n", duplicates, orderViolations, tail.torn());
    std::printf("worst GravaLog: %.1f ms while running and killed, %.1f ms during the freeze\n",
                static_cast<double>(worstRun) / 1000.0, static_cast<double>(worstFrozen) / 1000.0);
    std::printf("forked children: %ld messages sent, %ld logged, worst exit %lld ms\n", childSent, childLines,
                static_cast<long long>(worstChildExit));
    std::printf("tally SOK %lld, SOK lines %ld: %s\n", static_cast<long long>(tally), recordLines,
                tally == recordLines ? "match" : "MISMATCH");
    std::filesystem::remove_all(root);
    return 0;
}
