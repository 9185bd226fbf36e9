// A client process for the tests, the demo and the benchmark: loads libkervale.so (dlopen, so
// it can also unload it) and runs the commands of its command line in order: those that every
// test client runs (send, message, burst, threads, script, hold, lock-mutex: see ClientCommands.h), and
//   raw KIND LABEL        writes one datagram straight to the mail slot, as another writer could:
//                         msg (a full message), semreg (the 6-byte stop message), semregmsg (a
//                         full message beginning with "SEMREG"), empty (0 bytes), big (5000 bytes
//                         beginning with a full message); LABEL is "-" where none is used
//   load / unload         dlopen / dlclose the library (it is loaded at start)
//   area-set V / area-get writes / prints ("area V") a marker in the shared area's last bytes
//   fork-child CMDS --    forks; the child runs CMDS and exits normally, the parent prints
//                         "forked PID" and goes on after "--"
//   wait-child            waits for every forked child; prints "child-ended STATUS MS" for each,
//                         in the order of their forks (its exit status, and milliseconds from
//                         its fork to its end)
//   wait-file PATH        waits (bounded) until PATH exists; prints "file-seen"
//   await LABEL           waits (bounded) until a record labelled LABEL is in the log of drive C;
//                         prints "awaited LABEL" or "await-timeout LABEL". A host that exits
//                         after it leaves its server idle
//   second-copy PATH      loads a second copy of the library from PATH (a copy of its file, so
//                         that the loader keeps it apart); prints "second-copy-loaded"
//   via N                 later calls go to copy N: 1 the library loaded at start, 2 the second
//   and the commands of a hostile application (HostileCommands.h)
// Then it exits normally (which unloads the library too). Options before the commands:
//   --library PATH        the library to load (default: the libkervale.so built beside it)
//   --no-config           leaves the configuration file alone (by default a missing one is
//                         written with TIPO=TODOS and TAMANHO=1000, so every record is logged)
//   --file-size-limit N   runs under a file-size limit of N bytes (RLIMIT_FSIZE, `ulimit -f`),
//                         with the default action of SIGXFSZ (which ends the process)
//   --free-descriptors N  runs with N descriptors free besides those open at its start
//                         (RLIMIT_NOFILE, `ulimit -n`)
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ClientCommands.h"
#include "HostileCommands.h"
#include "LibraryHandles.h"
#include "ProcessSupport.h"
#include "MailSlot.h"
#include "SharedArea.h"
#include "SharedMemory.h"
#include "TestMessage.h"
#include "kervale.h"

namespace {

using kervale::testing::GravaLogEntry;
using kervale::testing::say;

void* library = nullptr;
GravaLogEntry gravaLog = nullptr;
GravaLogEntry firstCopy = nullptr;  // the library loaded at start
GravaLogEntry secondCopy = nullptr;
bool forkedChild = false;

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "kervale_client: " << why << std::endl;
    std::exit(2);
}

// The configuration that makes the log server write every record.
void writeConfiguration() {
    const char* root = std::getenv("KERVALE_ROOT");
    if (root == nullptr) return;
    const std::filesystem::path folder = std::filesystem::path(root) / "C" / "WINDOWS";
    const std::filesystem::path file = folder / "QUENDAL.INI";
    if (std::filesystem::exists(file)) return;
    std::filesystem::create_directories(folder);
    const std::filesystem::path temporary = folder / ("QUENDAL.INI." + std::to_string(::getpid()));
    std::ofstream(temporary, std::ios::binary) << "[VANTEX]\r\nTIPO=TODOS\r\nTAMANHO=1000\r\n";
    std::filesystem::rename(temporary, file);  // whole or not at all, also when clients race
}

void load(const char* path) {
    library = ::dlopen(path, RTLD_NOW);
    if (library == nullptr) fail(::dlerror());
    gravaLog = reinterpret_cast<GravaLogEntry>(::dlsym(library, "GravaLog"));
    if (gravaLog == nullptr) fail("no GravaLog");
}

void raw(const std::string& kind, const std::string& label) {
    std::vector<char> bytes;
    const LogMessage m = kervale::testing::labelledMessage(label == "-" ? "" : label);
    const char* whole = reinterpret_cast<const char*>(&m);
    if (kind == "msg") {
        bytes.assign(whole, whole + sizeof m);
    } else if (kind == "semreg") {
        bytes.assign(kervale::kStopMessage, kervale::kStopMessage + kervale::kStopMessageSize);
    } else if (kind == "semregmsg") {
        bytes.assign(whole, whole + sizeof m);
        std::memcpy(bytes.data(), kervale::kStopMessage, kervale::kStopMessageSize);
    } else if (kind == "big") {
        bytes.assign(5000, 'x');
        std::memcpy(bytes.data(), whole, sizeof m);
    } else if (kind != "empty") {
        fail("unknown raw kind " + kind);
    }
    const bool sent = kervale::platform::sendToMailSlot(
        kervale::kSlotName, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    say("raw " + kind + (sent ? " sent" : " refused"));
}

// The marker lies in the last record slot of the flushed queue, which the selective mode alone
// uses.
unsigned char* areaMarker(kervale::platform::SharedMemory& area) {
    static kervale::SharedArea* view = nullptr;
    if (view == nullptr) {
        if (!area.open(kervale::kAreaName, kervale::kAreaSize)) fail("cannot open the area");
        view = static_cast<kervale::SharedArea*>(area.mapView());
        if (view == nullptr) fail("cannot map the area");
    }
    return reinterpret_cast<unsigned char*>(&view->flushedSlots[kervale::kQueueSlots - 1]);
}

}  // namespace

// The leak check of sanitized builds asks this before it runs. A forked child holds copies of what
// its parent's other threads (a server among them) had allocated and were still using: the check
// would report them as leaks of the child, which exits normally otherwise. In a set-user-ID
// process the check cannot stop the threads at all, and fails.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() {
    return forkedChild || ::getauxval(AT_SECURE) != 0 ? 1 : 0;
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string path = KERVALE_LIBRARY_PATH;
    std::size_t i = 0;
    bool configure = true;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (args[i] == "--no-config") {
            configure = false;
        } else if (args[i] == "--file-size-limit" && i + 1 < args.size()) {
            const rlim_t bytes = static_cast<rlim_t>(std::stoull(args[++i]));
            const rlimit limit{bytes, bytes};
            ::signal(SIGXFSZ, SIG_DFL);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) fail("setrlimit");
        } else if (args[i] == "--free-descriptors" && i + 1 < args.size()) {
            // New descriptors take the lowest free numbers below the limit: it lies just above
            // the N-th free number.
            std::vector<bool> open;
            DIR* folder = ::opendir("/proc/self/fd");
            if (folder == nullptr) fail("opendir");
            for (const dirent* entry; (entry = ::readdir(folder)) != nullptr;) {
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
                const std::size_t fd = std::stoul(entry->d_name);
                if (static_cast<int>(fd) == ::dirfd(folder)) continue;  // closed below
                if (fd >= open.size()) open.resize(fd + 1);
                open[fd] = true;
            }
            ::closedir(folder);
            rlim_t count = 0;
            for (unsigned long long free = std::stoull(args[++i]); free > 0; ++count)
                if (count >= open.size() || !open[count]) --free;
            const rlimit limit{count, count};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) fail("setrlimit");
        } else if (args[i] == "--library" && i + 1 < args.size()) {
            path = args[++i];
        } else {
            fail("unknown option " + args[i]);
        }
    }
    if (configure) writeConfiguration();
    load(path.c_str());
    firstCopy = gravaLog;

    kervale::platform::SharedMemory area;  // held while the marker commands need it
    std::size_t end = args.size();
    auto next = [&]() -> const std::string& {
        if (i >= end) fail("missing argument");
        return args[i++];
    };
    struct Child {
        pid_t pid;
        std::chrono::steady_clock::time_point forkedAt;
    };
    std::vector<Child> children;
    while (i < end) {
        const std::string command = next();
        if (kervale::testing::runSharedCommand(command, next, gravaLog)) continue;
        if (kervale::testing::runHostileCommand(command, next, gravaLog, forkedChild)) continue;
        if (command == "fork-child") {
            std::size_t close = i;
            while (close < end && args[close] != "--") ++close;
            if (close == end) fail("fork-child without --");
            const auto forkedAt = std::chrono::steady_clock::now();
            const pid_t child = ::fork();
            if (child < 0) fail("fork failed");
            if (child == 0) {
                forkedChild = true;
                children.clear();
                end = close;  // the child runs the commands up to "--", then exits
                continue;
            }
            children.push_back({child, forkedAt});
            kervale::testing::say("forked " + std::to_string(child));
            i = close + 1;
        } else if (command == "wait-child") {
            for (const Child& c : children) {
                int status = 0;
                ::waitpid(c.pid, &status, 0);
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - c.forkedAt).count();
                say("child-ended " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                    " " + std::to_string(ms));
            }
            children.clear();
        } else if (command == "wait-file") {
            const std::string file = next();
            struct stat st {};
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (::stat(file.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            kervale::testing::say("file-seen");
        } else if (command == "await") {
            const std::string label = next();
            const std::vector<std::string> labels = kervale::testing::waitForLabels({label});
            const bool seen = std::find(labels.begin(), labels.end(), label) != labels.end();
            say((seen ? "awaited " : "await-timeout ") + label);
        } else if (command == "raw") {
            const std::string kind = next();
            raw(kind, next());
        } else if (command == "load") {
            load(path.c_str());
            say("loaded");
        } else if (command == "unload") {
            if (::dlclose(library) != 0) fail(::dlerror());
            library = nullptr;
            gravaLog = nullptr;
            say("unloaded");
        } else if (command == "second-copy") {
            // RTLD_LOCAL: the copy's symbols stay its own, as a plugin's statically linked copy.
            void* copy = ::dlopen(next().c_str(), RTLD_NOW | RTLD_LOCAL);
            if (copy == nullptr) fail(::dlerror());
            secondCopy = reinterpret_cast<GravaLogEntry>(::dlsym(copy, "GravaLog"));
            if (secondCopy == nullptr || secondCopy == firstCopy) fail("no second copy of GravaLog");
            say("second-copy-loaded");
        } else if (command == "via") {
            gravaLog = next() == "2" ? secondCopy : firstCopy;
            if (gravaLog == nullptr) fail("no such copy");
            say("via");
        } else if (command == "area-set") {
            const unsigned value = static_cast<unsigned>(std::stoul(next()));
            std::memcpy(areaMarker(area), &value, sizeof value);
            say("marker-set");
        } else if (command == "area-get") {
            unsigned value = 0;
            std::memcpy(&value, areaMarker(area), sizeof value);
            say("area " + std::to_string(value));
        } else {
            fail("unknown command " + command);
        }
    }
    return 0;
}
