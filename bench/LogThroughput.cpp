// Log server throughput and latency, end to end through real processes and the log file.
//
// For each K: a host process starts the server; K client processes send N messages each as
// fast as they can (or at --rate messages per second each), timing every GravaLog call; the
// driver watches the log until every message is in it. Then one client sends messages one at a
// time and waits for each to appear in the log (end-to-end latency). Everything runs under a
// fresh temporary KERVALE_ROOT that is removed afterwards.
//
// With --ideal 1 each K also runs a reference: an "ideal writer" process that receives the same
// messages as datagrams on a unix socket, keeps its file open and writes each line (same format,
// same time text) with one write(2). Both are printed side by side with their ratio, and the
// CPU time that the host process spends per message (utime + stime from /proc, the host being
// idle but for the server). System calls per message: run the host under `strace -c -f`.
//
//   kervale_bench [--clients 1,2,4] [--messages 20000] [--rate 0] [--ideal 0] [--library PATH]
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchLibrary.h"
#include "BenchProcess.h"
#include "LogTail.h"
#include "kervale.h"

namespace {

using kervale::bench::LogTail;
using kervale::bench::Clock;
using kervale::bench::GravaLogEntry;
using kervale::bench::Child;
using kervale::bench::spawn;
using kervale::bench::release;
using kervale::bench::awaitByte;
using kervale::bench::percentile;
using kervale::bench::cpuMicros;
using kervale::bench::micros;

std::string libraryPath = KERVALE_LIBRARY_PATH;

LogMessage message(const char* label) { return kervale::bench::benchMessage("BEN", label); }

sockaddr_un socketAddress(const std::string& root) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/ideal.sock", root.c_str());
    return address;
}

// The reference writer: one datagram in, one line out with one write(2), the file kept open.
// A datagram of one byte ends it.
void idealWriter(const std::string& logPath, const std::string& root) {
    std::filesystem::create_directories(std::filesystem::path(logPath).parent_path());
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socketAddress(root);
    if (fd < 0 || socket < 0 || ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        std::_Exit(2);
    const char warm[] = "|013| 0|BEN|0001|00|00|0000|0000|0000|      WARMUP|01/01/2024 00:00:00|00||\r\n";
    (void)!::write(fd, warm, sizeof warm - 1);
    alignas(LogMessage) unsigned char buffer[1600];
    char line[512];
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n == 1) break;
        if (n < static_cast<ssize_t>(sizeof(LogMessage))) continue;
        const LogMessage& m = *reinterpret_cast<const LogMessage*>(buffer);
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        ::localtime_r(&now, &t);
        char stamp[24];
        std::strftime(stamp, sizeof stamp, "%d/%m/%Y %H:%M:%S", &t);
        const int length = std::snprintf(line, sizeof line, "|%03d|%2X|%.3s|%04X|%02X|%02X|%04X|%04X|%04X|%12.12s|%s|%02X||\r\n",
                                         static_cast<int>(m.msgType), static_cast<unsigned>(m.level), m.unit,
                                         static_cast<unsigned>(m.amount), m.code1, m.code2,
                                         static_cast<unsigned>(m.value1), static_cast<unsigned>(m.value2), 0u,
                                         m.label, stamp, 0u);
        (void)!::write(fd, line, static_cast<std::size_t>(length));
    }
    ::close(fd);
}

struct Result {
    double perSecond = 0;
    double cpuPerMessage = 0;  // µs of the host process
};

Result runOnce(int clients, int messages, int rate, const std::string& root, bool ideal) {
    const std::string logPath = root + "/C/VANTEX/VANTEX.LOG";
    const std::string prefix = std::string("K").append(std::to_string(clients));

    // The host: starts the server with its first call and keeps it until released.
    const Child host = spawn([&](int go) {
        if (ideal) {
            idealWriter(logPath, root);
            return;
        }
        GravaLogEntry gravaLog = kervale::bench::loadLibrary(libraryPath);
        const LogMessage m = message("WARMUP");
        gravaLog(&m);
        awaitByte(go);
    });
    LogTail tail(logPath);
    for (bool up = false; !up; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
        tail.poll([&](const std::string& l) { up = up || l == "WARMUP"; });

    std::vector<Child> senders;
    for (int c = 0; c < clients; ++c) {
        senders.push_back(spawn([=](int go) {
            GravaLogEntry gravaLog = nullptr;
            int socket = -1;
            if (ideal) {
                socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                const sockaddr_un address = socketAddress(root);
                if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::_Exit(2);
            } else {
                gravaLog = kervale::bench::loadLibrary(libraryPath);
            }
            std::vector<double> times;
            times.reserve(static_cast<std::size_t>(messages));
            const auto gap = rate > 0 ? std::chrono::nanoseconds(1000000000 / rate) : std::chrono::nanoseconds(0);
            awaitByte(go);
            Clock::time_point next = Clock::now();
            char label[16];
            for (int i = 0; i < messages; ++i) {
                std::snprintf(label, sizeof label, "%s%c%07d", prefix.c_str(), 'a' + c, i);
                const LogMessage m = message(label);
                if (rate > 0) {
                    next += gap;
                    std::this_thread::sleep_until(next);
                }
                const Clock::time_point before = Clock::now();
                if (ideal)
                    (void)!::send(socket, &m, sizeof m, 0);
                else
                    gravaLog(&m);
                times.push_back(micros(Clock::now() - before));
            }
            std::ofstream(root + "/times-" + std::to_string(c), std::ios::binary)
                .write(reinterpret_cast<const char*>(times.data()),
                       static_cast<std::streamsize>(times.size() * sizeof(double)));
        }));
    }

    // Give the senders time to load the library, then start them together.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Clock::time_point start = Clock::now();
    const double cpuBefore = cpuMicros(host.pid);
    for (const Child& s : senders) release(s);
    const long expected = static_cast<long>(clients) * messages;
    long received = 0;
    Clock::time_point last = start;
    Clock::time_point lastProgress = start;
    while (received < expected && Clock::now() - lastProgress < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const long before = received;
        tail.poll([&](const std::string& l) {
            if (l.compare(0, prefix.size(), prefix) == 0) ++received;
        });
        if (received != before) last = lastProgress = Clock::now();
    }
    const double cpuUsed = cpuMicros(host.pid) - cpuBefore;
    std::vector<double> calls;
    for (int c = 0; c < clients; ++c) {
        ::waitpid(senders[static_cast<std::size_t>(c)].pid, nullptr, 0);
        std::ifstream in(root + "/times-" + std::to_string(c), std::ios::binary);
        double t;
        while (in.read(reinterpret_cast<char*>(&t), sizeof t)) calls.push_back(t);
    }

    // End-to-end latency: one message at a time, from before the call until it is in the log.
    std::vector<double> latencies;
    if (!ideal) {
        const Child prober = spawn([&](int) {
            GravaLogEntry gravaLog = kervale::bench::loadLibrary(libraryPath);
            LogTail own(logPath);
            own.poll([](const std::string&) {});
            const int inotify = ::inotify_init1(IN_CLOEXEC);
            ::inotify_add_watch(inotify, (root + "/C/VANTEX").c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO);
            std::vector<double> seen;
            char label[16];
            for (int i = 0; i < 300; ++i) {
                std::snprintf(label, sizeof label, "%sL%06d", prefix.c_str(), i);
                const LogMessage m = message(label);
                const Clock::time_point before = Clock::now();
                gravaLog(&m);
                bool found = false;
                while (!found) {
                    own.poll([&](const std::string& l) { found = found || l == label; });
                    if (!found) {
                        char events[4096];
                        (void)!::read(inotify, events, sizeof events);
                    }
                }
                seen.push_back(micros(Clock::now() - before));
            }
            std::ofstream(root + "/latency", std::ios::binary)
                .write(reinterpret_cast<const char*>(seen.data()),
                       static_cast<std::streamsize>(seen.size() * sizeof(double)));
        });
        ::close(prober.go);
        ::waitpid(prober.pid, nullptr, 0);
        std::ifstream in(root + "/latency", std::ios::binary);
        double t;
        while (in.read(reinterpret_cast<char*>(&t), sizeof t)) latencies.push_back(t);
    }
    release(host);
    if (ideal) {
        const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = socketAddress(root);
        (void)!::sendto(socket, "!", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(socket);
    }
    ::waitpid(host.pid, nullptr, 0);

    const double seconds = std::chrono::duration<double>(last - start).count();
    Result result;
    result.perSecond = seconds > 0 ? static_cast<double>(received) / seconds : 0.0;
    result.cpuPerMessage = received > 0 ? cpuUsed / static_cast<double>(received) : 0.0;
    std::printf("%-7s K=%d N=%d rate=%s  call median %.2f us  p99 %.2f us  received %.0f msg/s  "
                "host CPU %.2f us/msg  latency median %.0f us  lost %ld\n",
                ideal ? "ideal" : "kervale", clients, messages,
                rate > 0 ? (std::to_string(rate) + "/s").c_str() : "max", percentile(calls, 0.5),
                percentile(calls, 0.99), result.perSecond, result.cpuPerMessage,
                percentile(latencies, 0.5), expected - received);
    std::fflush(stdout);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> clientCounts{1, 2, 4};
    int messages = 20000;
    int rate = 0;
    bool ideal = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--clients") {
            clientCounts.clear();
            std::stringstream list(value);
            for (std::string k; std::getline(list, k, ',');) clientCounts.push_back(std::stoi(k));
        } else if (option == "--messages") {
            messages = std::stoi(value);
        } else if (option == "--rate") {
            rate = std::stoi(value);
        } else if (option == "--ideal") {
            ideal = value != "0";
        } else if (option == "--library") {
            libraryPath = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    const auto runIn = [&](int k, bool reference) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kervale-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::_Exit(1);
        ::setenv("KERVALE_ROOT", pattern.c_str(), 1);
        std::filesystem::create_directories(pattern + "/C/WINDOWS");
        std::ofstream(pattern + "/C/WINDOWS/QUENDAL.INI", std::ios::binary) << "[VANTEX]\r\nTIPO=TODOS\r\nTAMANHO=1000\r\n";
        const Result result = runOnce(k, messages, rate, pattern, reference);
        std::filesystem::remove_all(pattern);
        return result;
    };
    for (const int k : clientCounts) {
        const Result library = runIn(k, false);
        if (!ideal) continue;
        const Result reference = runIn(k, true);
        std::printf("K=%d  kervale / ideal: %.2f x the messages per second, %.2f x the host CPU per message\n", k,
                    reference.perSecond > 0 ? library.perSecond / reference.perSecond : 0.0,
                    reference.cpuPerMessage > 0 ? library.cpuPerMessage / reference.cpuPerMessage : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
