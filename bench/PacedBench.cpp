// Paced senders, the way applications log: K processes each send R messages a second for S
// seconds, and the same is done with rsyslog beside it (a private rsyslogd with one imuxsock
// input on a socket of its own and one file action, fed the same messages as syslog(3)-like
// datagrams). For each run it prints the sender's call (GravaLog, or the datagram's send) at the
// median and the 99th percentile, the time from the call until the message is in the file (the
// driver looks every millisecond), and the CPU time of the process that writes the file (the
// kervale host, idle but for the server; rsyslogd) per message, from the scheduler's account of
// its threads.
//
//   kervale_paced [--rates 10,250,1000] [--senders 1,4] [--seconds 10] [--rsyslog 1]
//                 [--strace 0] [--library PATH]
//
// --strace 1 attaches `strace -f -c` to the writing process for the run and prints its table
// (the figures of that run are then strace's, not the program's).
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "BenchLibrary.h"
#include "BenchProcess.h"
#include "LogTail.h"
#include "kervale.h"

namespace {

using namespace kervale::bench;

std::string libraryPath = KERVALE_LIBRARY_PATH;

enum class System { kervale, rsyslog };

struct Run {
    System system;
    int senders;
    int rate;     // per sender, messages a second
    int seconds;
    bool trace;
    std::string root;
};

std::string label(int sender, int index) {
    char text[16];
    std::snprintf(text, sizeof text, "P%c%07d", 'a' + sender, index);
    return text;
}

std::string logPathOf(const Run& run) {
    return run.system == System::kervale ? run.root + "/C/VANTEX/VANTEX.LOG" : run.root + "/rsyslog.out";
}

sockaddr_un socketAddress(const Run& run) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/log.sock", run.root.c_str());
    return address;
}

// What a file holds from `offset` on.
std::string fileText(const std::string& path, std::size_t offset) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    }
    std::fclose(file);
    return text;
}

// The labels of the lines of rsyslog's file (its template writes the message alone).
class PlainTail {
  public:
    explicit PlainTail(std::string path) : path_(std::move(path)) {}
    void poll(const std::function<void(const std::string&)>& label) {
        const std::string chunk = fileText(path_, offset_);
        std::size_t start = 0;
        for (std::size_t end; (end = chunk.find('\n', start)) != std::string::npos; start = end + 1) {
            std::istringstream words(chunk.substr(start, end - start));
            std::string first;
            words >> first;
            label(first);
        }
        offset_ += start;
    }

  private:
    std::string path_;
    std::size_t offset_ = 0;
};

// The writing process: a kervale host (its first call starts the server) or rsyslogd.
pid_t startWriter(const Run& run, Child& host) {
    if (run.system == System::kervale) {
        host = spawn([](int go) {
            GravaLogEntry gravaLog = loadLibrary(libraryPath);
            const LogMessage m = benchMessage("BEN", "WARMUP");
            gravaLog(&m);
            awaitByte(go);
        });
        return host.pid;
    }
    const std::string conf = run.root + "/rsyslog.conf";
    std::ofstream(conf) << "global(workDirectory=\"" << run.root << "\")\n"
                        << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                        << "input(type=\"imuxsock\" Socket=\"" << run.root
                        << "/log.sock\" RateLimit.Interval=\"0\")\n"
                        << "template(name=\"plain\" type=\"string\" string=\"%msg%\\n\")\n"
                        << "action(type=\"omfile\" file=\"" << logPathOf(run) << "\" template=\"plain\")\n";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string pidFile = run.root + "/rsyslogd.pid";
        ::execlp("rsyslogd", "rsyslogd", "-n", "-f", conf.c_str(), "-i", pidFile.c_str(), static_cast<char*>(nullptr));
        ::execl("/usr/sbin/rsyslogd", "rsyslogd", "-n", "-f", conf.c_str(), "-i", pidFile.c_str(),
                static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    host = Child{pid, -1};
    return pid;
}

// A sender's way of handing one message over.
class Sender {
  public:
    explicit Sender(const Run& run) {
        if (run.system == System::kervale) {
            gravaLog_ = loadLibrary(libraryPath);
            return;
        }
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = socketAddress(run);
        if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::_Exit(2);
    }
    void send(const std::string& text) {
        if (gravaLog_ != nullptr) {
            const LogMessage m = benchMessage("BEN", text.c_str());
            gravaLog_(&m);
            return;
        }
        // As syslog(3) does: the header with the time of the call, then one datagram.
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        ::localtime_r(&now, &t);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &t);
        char datagram[400];
        const int n = std::snprintf(datagram, sizeof datagram, "<14>%s bench[%d]: %s paced message", stamp,
                                    static_cast<int>(::getpid()), text.c_str());
        (void)!::send(socket_, datagram, static_cast<std::size_t>(n), 0);
    }

  private:
    GravaLogEntry gravaLog_ = nullptr;
    int socket_ = -1;
};

// CPU time that every thread of a process has used so far, in microseconds, from the scheduler's
// own account (/proc/<pid>/task/<tid>/schedstat, in nanoseconds): clock ticks of 10 ms are far
// too coarse for a process that works a few milliseconds a second.
double processCpuMicros(pid_t pid) {
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        unsigned long long ns = 0;
        if (std::FILE* f = std::fopen((task.path() / "schedstat").c_str(), "r")) {
            if (std::fscanf(f, "%llu", &ns) != 1) ns = 0;
            std::fclose(f);
        }
        total += static_cast<double>(ns) / 1000.0;
    }
    return total;
}

double nowMicros() { return micros(Clock::now().time_since_epoch()); }

void runOnce(const Run& run) {
    Child host{};
    const pid_t writer = startWriter(run, host);
    // Up when a first message is in its file.
    const std::string path = logPathOf(run);
    LogTail kervaleTail(path);
    PlainTail plainTail(path);
    const auto poll = [&](const std::function<void(const std::string&)>& seen) {
        if (run.system == System::kervale)
            kervaleTail.poll(seen);
        else
            plainTail.poll(seen);
    };
    const Clock::time_point upBy = Clock::now() + std::chrono::seconds(20);
    for (bool up = false; !up && Clock::now() < upBy; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        if (run.system == System::rsyslog) {
            struct stat st {};
            if (::stat(socketAddress(run).sun_path, &st) == 0) Sender(run).send("WARMUP");
        }
        poll([&](const std::string& l) { up = up || l == "WARMUP"; });
    }

    const int count = run.rate * run.seconds;
    std::vector<Child> senders;
    for (int s = 0; s < run.senders; ++s) {
        senders.push_back(spawn([&run, s, count](int go) {
            Sender sender(run);
            std::vector<double> calls, sentAt;
            calls.reserve(static_cast<std::size_t>(count));
            sentAt.reserve(static_cast<std::size_t>(count));
            const auto gap = std::chrono::nanoseconds(1000000000 / run.rate);
            // A process's first call connects (for kervale: maps the ring and reads its pages
            // once); it is made before the run, as a program's start would, and not timed.
            const Clock::time_point setupAt = Clock::now();
            sender.send("SETUP");
            writeValues(run.root + "/first-" + std::to_string(s), {micros(Clock::now() - setupAt)});
            awaitByte(go);
            // Senders start at different moments of the period, as unrelated programs would.
            Clock::time_point next = Clock::now() + gap * s / run.senders;
            for (int i = 0; i < count; ++i) {
                const std::string text = label(s, i);
                next += gap;
                std::this_thread::sleep_until(next);
                const Clock::time_point before = Clock::now();
                sender.send(text);
                const Clock::time_point after = Clock::now();
                calls.push_back(micros(after - before));
                sentAt.push_back(micros(before.time_since_epoch()));
            }
            writeValues(run.root + "/calls-" + std::to_string(s), calls);
            writeValues(run.root + "/sent-" + std::to_string(s), sentAt);
        }));
    }

    pid_t tracer = -1;
    const std::string traceFile = run.root + "/strace.txt";
    if (run.trace) {
        tracer = ::fork();
        if (tracer == 0) {
            const std::string pid = std::to_string(writer);
            ::execlp("strace", "strace", "-f", "-c", "-o", traceFile.c_str(), "-p", pid.c_str(),
                     static_cast<char*>(nullptr));
            std::_Exit(127);
        }
    }
    // The senders load the library or connect meanwhile; then they start together.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpuBefore = processCpuMicros(writer);
    for (const Child& s : senders) release(s);
    const long expected = static_cast<long>(run.senders) * count;
    std::unordered_map<std::string, double> seenAt;
    seenAt.reserve(static_cast<std::size_t>(expected));
    Clock::time_point lastProgress = Clock::now();
    while (static_cast<long>(seenAt.size()) < expected && Clock::now() - lastProgress < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::size_t before = seenAt.size();
        const double now = nowMicros();
        poll([&](const std::string& l) {
            if (!l.empty() && l[0] == 'P') seenAt.emplace(l, now);
        });
        if (seenAt.size() != before) lastProgress = Clock::now();
    }
    const double cpuUsed = processCpuMicros(writer) - cpuBefore;
    if (tracer > 0) {
        ::kill(tracer, SIGINT);
        ::waitpid(tracer, nullptr, 0);
    }

    std::vector<double> calls, latencies;
    double firstCall = 0;
    for (int s = 0; s < run.senders; ++s) {
        ::waitpid(senders[static_cast<std::size_t>(s)].pid, nullptr, 0);
        for (double c : readValues(run.root + "/first-" + std::to_string(s))) firstCall = std::max(firstCall, c);
        for (double c : readValues(run.root + "/calls-" + std::to_string(s))) calls.push_back(c);
        const std::vector<double> sent = readValues(run.root + "/sent-" + std::to_string(s));
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const auto found = seenAt.find(label(s, static_cast<int>(i)));
            if (found != seenAt.end()) latencies.push_back(found->second - sent[i]);
        }
    }
    if (run.system == System::kervale) {
        release(host);
    } else {
        ::kill(writer, SIGTERM);
    }
    ::waitpid(writer, nullptr, 0);

    const long received = static_cast<long>(seenAt.size());
    std::printf("%-7s K=%d %5d/s each %2d s  call p50 %6.2f us  p99 %7.2f us  to the file p50 %6.1f ms  "
                "p99 %6.1f ms  writer CPU %6.2f us/msg  lost %ld  (first call, untimed in the run: %.0f us)\n",
                run.system == System::kervale ? "kervale" : "rsyslog", run.senders, run.rate, run.seconds,
                percentile(calls, 0.5), percentile(calls, 0.99), percentile(latencies, 0.5) / 1000,
                percentile(latencies, 0.99) / 1000, received > 0 ? cpuUsed / static_cast<double>(received) : 0.0,
                expected - received, firstCall);
    if (run.trace) {
        std::printf("%s", fileText(traceFile, 0).c_str());
    }
    std::fflush(stdout);
}

std::vector<int> list(const std::string& text) {
    std::vector<int> values;
    std::stringstream in(text);
    for (std::string v; std::getline(in, v, ',');) values.push_back(std::stoi(v));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> rates{10, 250, 1000};
    std::vector<int> senderCounts{1, 4};
    int seconds = 10;
    bool withRsyslog = true;
    bool trace = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--rates") {
            rates = list(value);
        } else if (option == "--senders") {
            senderCounts = list(value);
        } else if (option == "--seconds") {
            seconds = std::stoi(value);
        } else if (option == "--rsyslog") {
            withRsyslog = value != "0";
        } else if (option == "--strace") {
            trace = value != "0";
        } else if (option == "--library") {
            libraryPath = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    for (const int rate : rates) {
        for (const int k : senderCounts) {
            for (const System system : {System::kervale, System::rsyslog}) {
                if (system == System::rsyslog && !withRsyslog) continue;
                std::string pattern = (std::filesystem::temp_directory_path() / "kervale-paced-XXXXXX").string();
                if (::mkdtemp(pattern.data()) == nullptr) return 1;
                ::setenv("KERVALE_ROOT", pattern.c_str(), 1);
                std::filesystem::create_directories(pattern + "/C/WINDOWS");
                std::ofstream(pattern + "/C/WINDOWS/QUENDAL.INI", std::ios::binary)
                    << "[VANTEX]\r\nTIPO=TODOS\r\nTAMANHO=1000\r\n";
                runOnce(Run{system, k, rate, seconds, trace, pattern});
                std::filesystem::remove_all(pattern);
            }
        }
    }
    return 0;
}
