/*
 * Fills a StatusReport by opening existing shared objects, looking at the mail slot and reading
 * the configuration and the log, without creating anything. queryStatus checks the machine root
 * first and returns at once when it is unusable. Otherwise it reads the live counters, the slot
 * and its host, then the configuration in force and the file's slips. It then chooses one reason
 * and fix in a fixed order: a slot problem, then the disabled mode, then the log itself. findLimit
 * and the stopped-host check run afterwards and set a reason only while none is set, so earlier
 * findings win.
 */
#include "Status.h"

#include <cstdio>
#include <cstring>

#include "Configuration.h"
#include "FileSystem.h"
#include "LibraryHandles.h"
#include "MailSlot.h"
#include "Process.h"
#include "ResourceLimits.h"
#include "SharedMemory.h"

namespace kervale {

namespace {

constexpr char kCurrentLogName[] = "VANTEX.LOG";

// A copy of a shared object's content while a process holds it; nothing is created.
template <class T>
bool copyLive(const char* name, std::size_t size, T& out) {
    platform::SharedMemory memory;
    // openExisting is asked for an object some process already holds; when none does, the caller
    // gets false and `out` keeps whatever it held before.
    if (!memory.openExisting(name, size)) return false;
    void* view = memory.mapView();
    if (view == nullptr) return false;
    // The copy takes sizeof out bytes from the view; `size` is used only to open the object.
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

std::string hostPathOf(const std::string& systemPath) {
    char host[2048];
    return platform::lookUpHostPath(systemPath.c_str(), host, sizeof host) ? host : "";
}

void readRoot(StatusReport& report) {
    platform::MachineRootLook look;
    platform::lookAtMachineRoot(look);
    report.root = look.path;
    report.rootUsable = look.state == platform::MachineRootLook::State::usable;
    report.rootMissing = look.state == platform::MachineRootLook::State::missing;
    report.rootProblem = look.reason;
    report.rootFix = look.fix;
}

void readConfiguration(StatusReport& report) {
    SharedArea area{};
    // A live area whose mode is still unconfigured counts as no area, so the file's settings are
    // reported instead.
    if (copyLive(kAreaName, kAreaSize, area) && area.mode != kModeUnconfigured) {
        report.configured = true;
        report.mode = modeName(area.mode);
        report.window = area.window;
        report.limitBytes = area.maxLogSize;
        // strnlen keeps the copy within the array, even when logDir fills it with no terminating
        // zero.
        report.logFolder.assign(area.logDir, strnlen(area.logDir, sizeof area.logDir));
    } else {
        // No server of this life has read it yet: what the file says now is what the next reads.
        const SharedArea scratch = settingsFromFile();
        report.mode = modeName(scratch.mode);
        report.window = scratch.window;
        report.limitBytes = scratch.maxLogSize;
        report.logFolder.assign(scratch.logDir, strnlen(scratch.logDir, sizeof scratch.logDir));
        // Only this branch adds the trailing '/'; a folder read from a live area is taken as
        // stored.
        if (!report.logFolder.empty() && report.logFolder.back() != '/') report.logFolder += '/';
    }
}

void readConfigurationFile(StatusReport& report) {
    // The file's system path is fixed under C:/WINDOWS/; an empty host path means it could not be
    // mapped.
    report.configFile = hostPathOf(std::string("C:/WINDOWS/") + kConfigFile);
    ConfigurationSlips slips;
    findConfigurationSlips(slips);
    for (std::size_t i = 0; i < slips.count; ++i) report.configurationSlips.emplace_back(slips.text[i]);
}

void checkLog(StatusReport& report) {
    const std::string folder = report.logFolder;
    const std::string systemPath = folder + kCurrentLogName;
    report.logPath = hostPathOf(systemPath);
    // An unmapped log path is blamed on the folder's drive: "D:/X/" gives 'D', and the fix names
    // the root's folder root + "/D".
    if (report.logPath.empty()) {
        const char drive = driveOf(folder);
        report.reason = "the log folder " + folder + " lies on drive " + std::string(1, drive) +
                        ":, which does not exist here";
        report.fix = "correct DRIVER= in " + report.configFile + ", or create the drive's folder " +
                     report.root + "/" + std::string(1, drive);
        return;
    }
    if (platform::directoryExists(systemPath.c_str())) {
        report.reason = "the log " + report.logPath + " is a folder, not a file";
        report.fix = "move that folder away; the next message makes the log";
        return;
    }
    // A missing folder is no fault, and logSize stays -1; a log that cannot be opened also leaves
    // it at -1.
    if (!platform::directoryExists(folder.c_str())) return;  // made with the first log
    platform::File log;
    if (log.open(systemPath.c_str(), platform::OpenMode::existing)) report.logSize = log.size();
}

// The host's file-size limit below the log's size limit (it stops logging once the log has
// reached it), else the limit that the last failure reached.
void findLimit(StatusReport& report) {
    const SharedCounters& c = report.counters;
    // Limits are asked only of a host that is known and not gone.
    if (report.hostPid != 0 && report.hostState != "gone") {
        const platform::ResourceLimits host = platform::resourceLimitsOf(report.hostPid);
        if (host.known && host.fileSizeBytes != platform::kUnlimited && host.fileSizeBytes <= report.limitBytes) {
            report.limit = "the host process " + std::to_string(report.hostPid) + " may write files of at most " +
                           std::to_string(host.fileSizeBytes) + " bytes (RLIMIT_FSIZE), below the log's limit of " +
                           std::to_string(report.limitBytes) + " bytes";
            // With limitBytes 1000000 and a host limit of 65536, a log of 70000 bytes already
            // exceeds the host limit, so the reason says no line fits, unless an earlier finding
            // already gave one.
            if (report.logSize >= 0 && static_cast<std::uint64_t>(report.logSize) >= host.fileSizeBytes &&
                report.reason.empty())
                report.reason = report.limit + ": the log has reached it, no line fits";
            // The host's limit takes precedence, so the last recorded failure is not looked at.
            return;
        }
    }
    if (c.failureText[0] != '\0') {
        // A recorded failure is reported only when its error is recognised as a reached limit.
        if (const char* reached = platform::limitReachedBy(c.failureError))
            report.limit = "process " + std::to_string(c.failurePid) + " reached " + reached + ": " +
                           c.failureText;
    }
}

}  // namespace

std::string logFolderInForce() {
    StatusReport report;
    readConfiguration(report);
    return report.logFolder;
}

bool readLiveCounters(SharedCounters& out) {
    // Zeroed first, so a false return leaves `out` zero, as Status.h promises.
    out = SharedCounters{};
    if (!copyLive(kCountersName, kCountersSize, out)) return false;
    // The raw copy is passed through readCounters before it is returned.
    out = readCounters(&out);
    return true;
}

StatusReport queryStatus() {
    StatusReport report;
    report.slot = kSlotName;
    readRoot(report);
    if (!report.rootUsable) {
        report.reason = report.root.empty() ? "there is no machine root: " + report.rootProblem
                                            : "the machine root " + report.root + ": " + report.rootProblem;
        report.fix = report.rootFix;
        return report;
    }

    report.countersLive = readLiveCounters(report.counters);

    const platform::MailSlotLook slot = platform::lookAtMailSlot(kSlotName);
    report.serverRunning = slot.served;
    report.waiting = slot.waiting;
    report.slotCapacity = slot.capacity;
    // When the slot does not name its owner, the host pid recorded in the counters is used; it is
    // zero when the counters were not live.
    if (report.serverRunning) report.hostPid = slot.ownerPid != 0 ? slot.ownerPid : report.counters.hostPid;
    if (report.hostPid != 0) report.hostState = stateName(platform::processState(report.hostPid));

    char problem[512];
    if (platform::mailSlotProblem(kSlotName, problem, sizeof problem)) report.slotProblem = problem;

    readConfiguration(report);
    readConfigurationFile(report);
    // A slot problem outranks the mode and the log, and with it the log is not checked at all.
    if (!report.slotProblem.empty()) {
        report.reason = report.slotProblem;
        report.fix = "end the programs that log on this root (their server reads the ring again "
                     "when it starts), and leave the root's .kernel folder alone";
    } else if (report.mode == "disabled") {
        report.reason = "logging is disabled: no log could be opened or created in " + report.logFolder;
        report.fix = "check that folder and DRIVER= in " + report.configFile;
    } else {
        checkLog(report);
    }

    findLimit(report);
    // A stopped host is the reason only when no other fault was found.
    if (report.serverRunning && report.hostState == "stopped" && report.reason.empty()) {
        char text[400];
        std::snprintf(text, sizeof text,
                      "the server's host process %lu is stopped: messages wait in the slot (%s); once it "
                      "is full, calls drop theirs and count them (dropped_server_frozen)",
                      report.hostPid,
                      report.waiting < 0 ? "how many, this system cannot tell"
                                         : (std::to_string(report.waiting) + " waiting, room for " +
                                            std::to_string(report.slotCapacity))
                                               .c_str());
        report.reason = text;
        report.fix = "let it go on (kill -CONT " + std::to_string(report.hostPid) +
                     "), or end it: the next call starts a server, which logs what waits first";
    }
    // ok is derived from reason alone: every step above that finds a fault sets it.
    report.ok = report.reason.empty();
    return report;
}

}  // namespace kervale
