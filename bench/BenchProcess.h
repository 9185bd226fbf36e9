// What the benchmark programs share about their processes: children started by a byte, the CPU
// time a process has used, percentiles of timings.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kervale::bench {

using Clock = std::chrono::steady_clock;

inline double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Child {
    pid_t pid;
    int go;  // write end: one byte starts (or ends) the child
};

// A child process that runs `body` with the read end of its start pipe, then exits normally (the
// library detaches).
inline Child spawn(const std::function<void(int)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) std::_Exit(2);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        body(fds[0]);
        std::exit(0);
    }
    ::close(fds[0]);
    return Child{pid, fds[1]};
}

inline void release(const Child& child) {
    (void)!::write(child.go, "!", 1);
    ::close(child.go);
}

inline void awaitByte(int fd) {
    char c;
    (void)!::read(fd, &c, 1);
}

inline double percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

// CPU time (user + system) that a process has used so far, in microseconds.
inline double cpuMicros(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Doubles written by a child into a file, read back by the driver.
inline void writeValues(const std::string& path, const std::vector<double>& values) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
}

inline std::vector<double> readValues(const std::string& path) {
    std::vector<double> values;
    std::ifstream in(path, std::ios::binary);
    double v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(v);
    return values;
}

}  // namespace kervale::bench
