/*
 * Starts child programs with posix_spawnp, giving them the inherited environment with caller-given
 * NAME=value entries added or replacing inherited ones. It collects exit status through a polled
 * waitpid with a time bound. run captures standard output and error through two pipes until both
 * close or kToolPatience passes, then reaps the child, killing it with SIGKILL if it has not
 * ended. Background sends standard output to a file and records when the child has been reaped, so
 * running and stop do not wait for it twice. The other helpers build paths under KERVALE_ROOT and
 * read fields of JSON log lines by text search.
 */
#include "ToolSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "TempRoot.h"

extern char** environ;

namespace kervale::testing {

namespace {

using Clock = std::chrono::steady_clock;

// An inherited entry is dropped when its text up to and including the first '=' matches an
// extra's, so HOME=/x replaces HOME=/home/u but keeps HOMEDIR=/d. The extras are appended after
// the kept entries.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extra)
            if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) all.push_back(entry);
    }
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions) {
    // posix_spawnp takes mutable char pointers, so the strings are copied into locals that stay
    // alive through the call.
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> e = environmentWith(env);
    std::vector<char*> envp;
    for (std::string& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // argv[0] is looked up through PATH. Any spawn failure gives -1, which callers treat as no
    // child.
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// Waits for the child within the bound; -1 when it did not end normally.
int reap(pid_t pid, std::chrono::milliseconds bound, bool& reaped) {
    const Clock::time_point deadline = Clock::now() + bound;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs, so the loop can check the deadline every 2
        // ms.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        // A waitpid error counts as reaped, so the caller does not signal and wait on that pid
        // again.
        if (r < 0) {
            reaped = true;
            return -1;
        }
        // reaped stays false here, which tells the caller to kill the child and wait.
        if (Clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ToolRun run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    ToolRun result;
    int out[2], err[2];
    // If a pipe fails, no child is started and status stays -1.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a child that reads gets end of file instead of
    // blocking.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 gives the child descriptors 1 and 2 without close-on-exec, while the original pipe ends
    // close at exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const pid_t pid = spawn(argv, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    const Clock::time_point deadline = Clock::now() + kToolPatience;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // If spawning failed there is nothing to read, so the loop is skipped.
    int open = pid > 0 ? 2 : 0;
    while (open > 0 && Clock::now() < deadline) {
        // The 100 ms timeout lets the loop recheck the deadline. Output not yet read by then is
        // dropped.
        if (::poll(fds, 2, 100) <= 0) continue;
        for (pollfd& f : fds) {
            if (f.fd < 0 || f.revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
            // Because the parent closed its write ends, a read returns 0 once the child side
            // closes. That 0, or an error, retires the pipe.
            if (n <= 0) {
                f.fd = -1;
                --open;
            } else {
                (f.fd == out[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    if (pid > 0) {
        bool reaped = false;
        // The child gets 5 s more to exit after its output ends or the deadline passes.
        result.status = reap(pid, std::chrono::milliseconds(5000), reaped);
        if (!reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    return result;
}

std::string kervalePath() { return KERVALE_TOOL_PATH; }

ToolRun kervale(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv{kervalePath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env);
}

Background::Background(const std::vector<std::string>& argv, const std::string& outFile,
                       const std::vector<std::string>& env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output is appended, so runs can share one file. An empty name discards it.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // pid_ stays -1 on failure, which makes running and stop return at once.
    pid_ = spawn(argv, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
}

Background::~Background() { stop(); }

bool Background::running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    // Reaping here stores the status, so a later stop returns it without sending a signal.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

int Background::stop() {
    if (pid_ <= 0 || reaped_) return status_;
    ::kill(pid_, SIGTERM);
    // After SIGTERM the child gets 10 s before SIGKILL.
    status_ = reap(pid_, std::chrono::milliseconds(10000), reaped_);
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
    return status_;
}

Holder::Holder() : client_({"--no-config", "hold"}) { client_.expect("holding"); }

Holder::~Holder() {
    client_.proceed();
    client_.wait();
}

void writeConfiguration(const std::vector<std::string>& lines) {
    std::string text = "[VANTEX]\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    // KERVALE_ROOT must be set. Lines end in CR LF.
    writeFile(std::string(std::getenv("KERVALE_ROOT")) + "/C/WINDOWS/QUENDAL.INI", text);
}

std::string currentLog() { return std::string(std::getenv("KERVALE_ROOT")) + "/C/VANTEX/VANTEX.LOG"; }
std::string previousLog() { return std::string(std::getenv("KERVALE_ROOT")) + "/C/VANTEX/VANTEX.ANT"; }

std::vector<std::string> jsonLines(const std::string& text, const std::vector<std::string>& events) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '{') continue;  // the objects of every writer begin so
        if (!events.empty()) {
            bool wanted = false;
            // The line is kept if its event field equals any of the wanted names.
            for (const std::string& e : events) wanted = wanted || jsonField(line, "event") == e;
            if (!wanted) continue;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string jsonField(const std::string& object, const std::string& name) {
    // Keys are found only where a key can stand: after "{" or ",", blanks allowed around.
    const std::string key = "\"" + name + "\"";
    std::size_t at = 0;
    for (;; ++at) {
        at = object.find(key, at);
        if (at == std::string::npos) return "";
        // In {"msg":"event","event":"x"} the first "event" follows ':' and is skipped. The loop's
        // ++at resumes the search after it.
        const std::size_t before = object.find_last_not_of(' ', at == 0 ? 0 : at - 1);
        std::size_t colon = object.find_first_not_of(' ', at + key.size());
        if (at > 0 && before != std::string::npos && (object[before] == '{' || object[before] == ',') &&
            colon != std::string::npos && object[colon] == ':') {
            at = object.find_first_not_of(' ', colon + 1);
            break;
        }
    }
    // This is npos when nothing but blanks follows the colon.
    if (at == std::string::npos) return "";
    if (object[at] == '"') {
        std::string value;
        for (std::size_t i = at + 1; i < object.size() && object[i] != '"'; ++i) {
            // A backslash is copied together with the next character, so an escaped quote does not
            // end the value.
            if (object[i] == '\\' && i + 1 < object.size()) value += object[i++];
            value += object[i];
        }
        return value;
    }
    // Numbers and literals run to the next comma or brace, with trailing blanks trimmed. For
    // example, "n" : 12 } gives 12.
    const std::size_t end = object.find_first_of(",}", at);
    std::string value = object.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

}  // namespace kervale::testing
