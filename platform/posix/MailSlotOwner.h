// Which process owns a mail slot on POSIX: a classic record lock on the slot's owner file.
//
// The kernel drops such a lock when its process dies, and a forked child does not inherit it. It
// has one trap: a process loses every lock it holds on a file as soon as it closes any descriptor
// of that file. So this process keeps a table of the slots it owns, opens an owner file only
// through these functions, and never opens the file of a slot it owns.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kervale::platform::posix {

// Takes the owner lock of the slot whose owner file is `path` (created when missing). False when another process holds
// it, or this process owns the slot already.
bool takeOwnerLock(const char* path);

// Gives it up (closes the descriptor that holds it).
void releaseOwnerLock(const char* path);

// The process that holds the owner lock (this one included), 0 when none does, -1 when the file
// cannot be asked.
pid_t ownerLockHeld(const char* path);

// The owner file's path beside the ring file "<name>.ring". False when it does not fit.
bool ownerPathOf(const char* ringPath, char* out, std::size_t outSize);

// The process that owns the mail slot `name` of the current machine root, 0 when none does, -1
// when it cannot be told. For tools and tests.
pid_t mailSlotOwner(const char* name);

}  // namespace kervale::platform::posix
