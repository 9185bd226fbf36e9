// Which process owns a mail slot on POSIX: a lock on the slot's owner file, held through an open
// file description of its own (F_OFD_SETLK), with the owner's process id written in the file.
//
// The kernel drops the lock when the last descriptor of that description is closed: when its
// process dies, or closes it. Unlike a classic record lock it is not dropped when the process
// closes some other descriptor of the file, so any code of the process may open, ask and close
// the file: a second copy of the library (a plugin that links it statically, with tables of its
// own) among them. Two descriptions conflict even within one process, so two copies never both
// own the slot. A forked child shares the description: this copy's fork handler closes the
// child's descriptors of the files it owns, so that the lock never outlives its owner in a child
// (a child made without fork handlers, by clone or _Fork, holds it until it execs or ends).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kervale::platform::posix {

// Takes the owner lock of the slot whose owner file is `path` (created when missing). False when
// another holds it (this copy of the library included).
bool takeOwnerLock(const char* path);

// Gives it up (closes the descriptor that holds it).
void releaseOwnerLock(const char* path);

// The process that holds the owner lock (this one included), 0 when none does, -1 when it
// cannot be told. Takes no lock of the process and allocates nothing: safe in a signal handler.
pid_t ownerLockHeld(const char* path);

// The owner file's path beside the ring file "<name>.ring". False when it does not fit.
bool ownerPathOf(const char* ringPath, char* out, std::size_t outSize);

// The process that owns the mail slot `name` of the current machine root, 0 when none does, -1
// when it cannot be told. For tools and tests.
pid_t mailSlotOwner(const char* name);

}  // namespace kervale::platform::posix
