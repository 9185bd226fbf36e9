#include "Status.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "Configuration.h"
#include "FileSystem.h"
#include "LibraryHandles.h"
#include "MailSlot.h"
#include "Process.h"
#include "SharedMemory.h"

namespace kervale {

namespace {

constexpr char kCurrentLogName[] = "VANTEX.LOG";

// A copy of a shared object's content, taken without keeping it open.
template <class T>
bool copyShared(const char* name, std::size_t size, T& out) {
    platform::SharedMemory memory;
    if (!memory.open(name, size)) return false;
    void* view = memory.mapView();
    if (view == nullptr) return false;
    std::memcpy(&out, view, sizeof out);
    memory.unmapView(view);
    return true;
}

const char* modeName(std::int16_t mode) {
    switch (mode) {
        case kModeAll: return "TODOS";
        case kModeSelective: return "XEVENTOS";
        case kModeDisabled: return "disabled";
        default: return "unconfigured";
    }
}

const char* stateName(platform::ProcessState state) {
    switch (state) {
        case platform::ProcessState::gone: return "gone";
        case platform::ProcessState::running: return "running";
        case platform::ProcessState::stopped: return "stopped";
        default: return "unknown";
    }
}

// The drive letter of a system path ("D:/X/" gives 'D'), or 0.
char driveOf(const std::string& systemPath) {
    return systemPath.size() >= 2 && systemPath[1] == ':' ? systemPath[0] : '\0';
}

void note(std::string& notes, const std::string& text) {
    if (!notes.empty()) notes += "; ";
    notes += text;
}

std::string utcTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    const std::tm* utc = std::gmtime(&t);
    char text[32] = "";
    if (utc != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
    return text;
}

void appendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void readConfiguration(StatusReport& report) {
    SharedArea area{};
    if (copyShared(kAreaName, kAreaSize, area) && area.mode != kModeUnconfigured) {
        report.configured = true;
        report.mode = modeName(area.mode);
        report.window = area.window;
        report.limitBytes = area.maxLogSize;
        report.logFolder.assign(area.logDir, strnlen(area.logDir, sizeof area.logDir));
        return;
    }
    // No server of this life has read it yet: what the file says now is what the next reads.
    SharedArea scratch{};
    ServerState state;
    state.area = &scratch;
    loadConfig(state);
    report.mode = modeName(scratch.mode);
    report.window = scratch.window;
    report.limitBytes = scratch.maxLogSize;
    report.logFolder.assign(scratch.logDir, strnlen(scratch.logDir, sizeof scratch.logDir));
    if (!report.logFolder.empty() && report.logFolder.back() != '/') report.logFolder += '/';
}

void checkLog(StatusReport& report) {
    const std::string folder = report.logFolder;
    char host[2048];
    const std::string systemPath = folder + kCurrentLogName;
    if (!platform::hostPath(systemPath.c_str(), host, sizeof host)) {
        report.reason = "the log folder " + folder + " lies on drive " +
                        std::string(1, driveOf(folder)) +
                        ":, which does not exist here (check DRIVER= in QUENDAL.INI)";
        return;
    }
    report.logPath = host;
    platform::File log;
    if (log.open(systemPath.c_str(), platform::OpenMode::existing)) {
        report.logSize = log.size();
        return;
    }
    if (!platform::directoryExists(folder.c_str()) && !platform::createDirectory(folder.c_str())) {
        report.reason = "the log folder " + folder + " cannot be created";
        return;
    }
    // A log that exists but cannot be opened for writing (a folder in its place, no permission).
    if (platform::directoryExists(systemPath.c_str()))
        report.reason = "the log " + report.logPath + " is a folder, not a file";
}

}  // namespace

StatusReport queryStatus() {
    StatusReport report;
    report.slot = kSlotName;
    char drive[2048];
    report.rootUsable = platform::hostPath("C:/", drive, sizeof drive);
    if (!report.rootUsable) {
        report.reason = "no usable machine root: logging is off (KERVALE_DEBUG=1 says why)";
        return report;
    }
    report.root = drive;
    // Drive C is the folder "C" of the root.
    if (report.root.size() >= 2 && report.root.compare(report.root.size() - 2, 2, "C/") == 0)
        report.root.resize(report.root.size() - 2);
    if (report.root.size() > 1 && report.root.back() == '/') report.root.pop_back();

    copyShared(kCountersName, kCountersSize, report.counters);
    report.counters = readCounters(&report.counters);

    // Looked at before the client below opens the slot (which gives a short ring its size back).
    char problem[512];
    if (platform::mailSlotProblem(kSlotName, problem, sizeof problem)) report.slotProblem = problem;
    platform::MailSlotClient client;
    report.serverRunning = client.open(kSlotName);
    client.close();
    report.hostPid = report.counters.hostPid;
    if (report.hostPid != 0) report.hostState = stateName(platform::processState(report.hostPid));

    readConfiguration(report);
    if (!report.slotProblem.empty())
        report.reason = report.slotProblem;
    else if (report.mode == "disabled")
        report.reason = "logging is disabled: no log could be opened or created in " + report.logFolder;
    else
        checkLog(report);

    if (report.serverRunning && report.hostState == "stopped" && report.reason.empty())
        report.reason = "the server's host process " + std::to_string(report.hostPid) +
                        " is stopped: calls drop their messages until it resumes";

    const SharedCounters& c = report.counters;
    if (c.droppedNoServer != 0) note(report.notes, std::to_string(c.droppedNoServer) + " dropped: no server");
    if (c.droppedServerFrozen != 0)
        note(report.notes, std::to_string(c.droppedServerFrozen) + " dropped: server not taking messages");
    if (c.droppedLogUnwritable != 0)
        note(report.notes, std::to_string(c.droppedLogUnwritable) + " dropped: log not writable");
    if (c.droppedOtherUser != 0)
        note(report.notes, std::to_string(c.droppedOtherUser) + " refused: another user's");
    if (c.droppedSlotLost != 0)
        note(report.notes, std::to_string(c.droppedSlotLost) + " lost in the slot: its files were damaged");
    if (c.failureText[0] != '\0') note(report.notes, std::string("last failure: ") + c.failureText);
    report.ok = report.reason.empty();
    return report;
}

std::string statusText(const StatusReport& r) {
    std::string out;
    char line[512];
    auto add = [&](const char* key, const std::string& value) {
        std::snprintf(line, sizeof line, "%-14s %s\n", key, value.c_str());
        out += line;
    };
    add("status:", r.ok ? "ok" : "NOT LOGGING: " + r.reason);
    add("root:", r.rootUsable ? r.root : "(none)");
    add("slot:", r.slot);
    std::string server = r.serverRunning ? "running" : "none (the next call starts one)";
    if (r.hostPid != 0)
        server += ", host process " + std::to_string(r.hostPid) + " (" + r.hostState + ")";
    add("server:", server);
    if (r.rootUsable) {
        std::snprintf(line, sizeof line, "%s, window %d, limit %llu KB, folder %s%s", r.mode.c_str(),
                      r.window, static_cast<unsigned long long>(r.limitBytes / 1024),
                      r.logFolder.c_str(), r.configured ? "" : " (from the file; no server read it yet)");
        add("configuration:", line);
        add("log:", r.logPath.empty() ? "(none)"
                                      : r.logPath + (r.logSize >= 0 ? ", " + std::to_string(r.logSize) + " bytes"
                                                                     : ", not created yet"));
    }
    const SharedCounters& c = r.counters;
    std::snprintf(line, sizeof line,
                  "received %llu, logged %llu, rejected %llu, dropped %llu (no server %llu, "
                  "server not taking %llu, log not writable %llu, other user %llu, slot damaged %llu), "
                  "rotations %llu, server starts %llu",
                  static_cast<unsigned long long>(c.received), static_cast<unsigned long long>(c.logged),
                  static_cast<unsigned long long>(c.rejected),
                  static_cast<unsigned long long>(c.droppedNoServer + c.droppedServerFrozen +
                                                  c.droppedLogUnwritable + c.droppedOtherUser +
                                                  c.droppedSlotLost),
                  static_cast<unsigned long long>(c.droppedNoServer),
                  static_cast<unsigned long long>(c.droppedServerFrozen),
                  static_cast<unsigned long long>(c.droppedLogUnwritable),
                  static_cast<unsigned long long>(c.droppedOtherUser),
                  static_cast<unsigned long long>(c.droppedSlotLost),
                  static_cast<unsigned long long>(c.rotations),
                  static_cast<unsigned long long>(c.serverStarts));
    add("counters:", line);
    add("last failure:", c.failureText[0] == '\0'
                             ? std::string("none")
                             : utcTime(c.failureTime) + " " + c.failureText);
    return out;
}

std::string statusJson(const StatusReport& r) {
    std::string out = "{";
    auto key = [&](const char* name) {
        if (out.size() > 1 && out.back() != '{') out += ',';
        appendJsonString(out, name);
        out += ':';
    };
    auto text = [&](const char* name, const std::string& value) {
        key(name);
        appendJsonString(out, value);
    };
    auto number = [&](const char* name, long long value) {
        key(name);
        out += std::to_string(value);
    };
    auto flag = [&](const char* name, bool value) {
        key(name);
        out += value ? "true" : "false";
    };
    flag("ok", r.ok);
    text("reason", r.reason);
    text("root", r.root);
    text("slot", r.slot);
    text("slot_problem", r.slotProblem);
    key("server");
    out += '{';
    flag("running", r.serverRunning);
    number("pid", static_cast<long long>(r.hostPid));
    text("state", r.hostState);
    out += '}';
    key("configuration");
    out += '{';
    flag("read_by_server", r.configured);
    text("mode", r.mode);
    number("window", r.window);
    number("limit_bytes", static_cast<long long>(r.limitBytes));
    text("folder", r.logFolder);
    out += '}';
    key("log");
    out += '{';
    text("path", r.logPath);
    number("size", r.logSize);
    out += '}';
    const SharedCounters& c = r.counters;
    key("counters");
    out += '{';
    SharedCounters copy = c;
    for (const CounterName& n : kCounterNames)
        number(n.name, static_cast<long long>(counterField(copy, n.counter)));
    out += '}';
    key("last_failure");
    out += '{';
    text("time", c.failureText[0] == '\0' ? std::string() : utcTime(c.failureTime));
    text("text", c.failureText);
    number("count", c.failureCount);
    out += '}';
    text("notes", r.notes);
    out += '}';
    return out;
}

}  // namespace kervale
