/*
 * Finds where the log server keeps its two logs and judges the machine root, each function taking
 * its own look through platform::lookAtMachineRoot. A usable or a missing root lets a command
 * attach. Only a usable root yields host paths for VANTEX.LOG and VANTEX.ANT, resolved by
 * platform::lookUpHostPath in the folder logFolderInForce gives. Any refusal leaves a sentence in
 * `why` built from the root's path, reason and fix.
 */
#include "LogLocation.h"

#include "FileSystem.h"
#include "Status.h"

namespace kervale::tools {

namespace {

// "the machine root PATH: REASON (fix: FIX)", or what stands for it when nothing names a root.
std::string rootText(const platform::MachineRootLook& root) {
    // An empty path gives "there is no machine root: REASON (fix: FIX)".
    return std::string(root.path[0] == '\0' ? "there is no machine root" : "the machine root " + std::string(root.path)) +
           ": " + root.reason + " (fix: " + root.fix + ")";
}

}  // namespace

bool rootCanBeUsed(std::string& why) {
    platform::MachineRootLook root;
    platform::lookAtMachineRoot(root);
    if (root.state == platform::MachineRootLook::State::usable ||
        root.state == platform::MachineRootLook::State::missing)
        return true;
    why = rootText(root);
    return false;
}

bool findLogs(LogLocation& out, std::string& why) {
    platform::MachineRootLook root;
    platform::lookAtMachineRoot(root);
    // A missing root still fills `out` with the default paths under it, so the caller can show
    // them, yet it falls through to the refusal below.
    if (root.state == platform::MachineRootLook::State::missing) {
        out.current = std::string(root.path) + "/C/VANTEX/VANTEX.LOG";
        out.previous = std::string(root.path) + "/C/VANTEX/VANTEX.ANT";
        out.rootMissing = true;
    }
    if (root.state != platform::MachineRootLook::State::usable) {
        why = rootText(root);
        return false;
    }
    const std::string folder = logFolderInForce();
    char current[2048], previous[2048];
    // Both names must resolve; if either fails the call refuses and leaves `out` untouched.
    if (!platform::lookUpHostPath((folder + "VANTEX.LOG").c_str(), current, sizeof current) ||
        !platform::lookUpHostPath((folder + "VANTEX.ANT").c_str(), previous, sizeof previous)) {
        why = "the log folder " + folder + " lies on a drive that does not exist (DRIVER= in QUENDAL.INI)";
        return false;
    }
    out.current = current;
    out.previous = previous;
    return true;
}

}  // namespace kervale::tools
