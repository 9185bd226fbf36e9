// The folder that stands for the machine on POSIX, and the per-root naming of kernel objects.
//
// The root is the one place every process of a user meets, so it must be the user's alone: it is
// resolved to its canonical path (one folder is one machine however its path is written), it must
// be a folder owned by the user and not writable by group or others, and every folder above it
// must be owned by the user or by the system administrator and not writable by others unless it
// is sticky (as /tmp is). A root that fails these checks, or no root at all, gives false: logging
// is off for that process (with a diagnostic), never moved to a place other users can reach.
#pragma once

#include <sys/stat.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "FileSystem.h"

namespace kervale::platform::posix {

inline constexpr std::size_t kPathSize = PATH_MAX;

// Canonical path of the machine root: $KERVALE_ROOT, else $XDG_STATE_HOME/kervale, else
// $HOME/.local/state/kervale, with the home from the password database when HOME is unset.
// Created (private to the user) when missing. False, with a diagnostic, when there is none, it
// cannot be made, it fails the checks above, or it does not fit `out`. Once resolved, a later
// call costs one lstat while the folder stays the same; a root that could not be used is looked
// for again at the next call.
bool machineRoot(char* out, std::size_t outSize);

// As machineRoot, but a missing root is not created (false, without a diagnostic).
bool existingMachineRoot(char* out, std::size_t outSize);

// 64-bit FNV-1a of the root's canonical path: kernel objects of different roots never meet.
// 0 when there is no usable root.
std::uint64_t rootHash();

// The root as a tool reports it, looked at without creating anything (FileSystem.h).
void lookAtRoot(platform::MachineRootLook& look);

// A folder that only `user` can change: a folder (not a link), owned by that user, not writable by
// group or others.
bool privateFolder(const struct stat& status, uid_t user);

// The root as machineRoot last resolved it in this process, without looking at it again, and its
// device and inode, for a caller that opens it and compares; else what machineRoot gives (device
// and inode then 0).
bool lastMachineRoot(char* out, std::size_t outSize, dev_t& device, ino_t& inode);

}  // namespace kervale::platform::posix
