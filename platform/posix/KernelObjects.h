// Machine-wide kernel objects on POSIX: where they live and how their lifetime is kept.
//
// Named objects (shared area, mutex, event) are small files in "$KERVALE_ROOT/.kernel", private
// to the user. Every process that holds an object holds a shared flock on its file; the kernel
// drops that lock when the process dies, so the lock tells whether anybody still holds the
// object. Whoever opens a file that nobody holds starts a new life: the content is zero-filled,
// as a Windows object created anew is. The mail slot is a ring in a file of the same folder
// (openPrivateFile), whose content outlives every process on purpose: see posix/MailRing.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kervale::platform::posix {

// Opens the lifetime file of object `name` with at least `size` bytes and takes the holder's
// lock on it. The content is zero-filled when nobody held the object before, and its blocks are
// allocated before anybody maps it (a full disk fails the open instead of killing a process
// that touches the mapping). The file is opened as RobustOpen.h says, and waits for the gate
// that serialises opening are bounded. Gives a descriptor (above 2, close-on-exec) or -1, with
// a diagnostic. The object is held until every descriptor that shares this
// open file (dup) is closed.
int openObjectFile(const char* name, std::size_t size);

// Opens object `name` only while a process holds it, creating nothing (no folder, no file, no new
// life), and holds it too. Gives a descriptor, or -1 when nobody holds it (its content belongs to
// an ended life) or it cannot be opened. For tools that look without changing anything.
int openLiveObjectFile(const char* name, std::size_t size);

// Whether another open of the object held through `fd` (another process, or another open in this
// one) holds it too: 1 yes, 0 no, -1 cannot be told.
int heldElsewhere(int fd);

// The path of file "<name><suffix>" of the root's private folder, when the root exists; creates
// nothing. False when there is no root or the path does not fit.
bool existingObjectPath(const char* name, const char* suffix, char* out, std::size_t outSize);

// Opens object `name` as one shared 32-bit word (zero in a new life) and maps it. Gives the word
// and its descriptor, or null (nothing left open). Unmap with unmapObjectWord.
std::uint32_t* openObjectWord(const char* name, int& fd);
void unmapObjectWord(std::uint32_t* word);

// Opens (creating it) a plain lock file beside object `name`'s file, for locks of its own.
// Gives a descriptor (above 2, close-on-exec) or -1.
int openLockFile(const char* name);

// The abstract socket name (without its leading NUL) of object `name` under this machine root.
// False when it does not fit.
bool abstractName(const char* name, char* out, std::size_t outSize);

// A descriptor above 2 for `fd` (closing `fd` when it had to be moved), or -1.
int awayFromStdio(int fd);

// The path of the file "<name><suffix>" of the root's private folder (made when missing). False
// when there is no usable root or it does not fit.
bool objectPath(const char* name, const char* suffix, char* out, std::size_t outSize);

// Opens (creating it, mode 0600) the file "<name><suffix>" of the root's private folder, never
// through a symlink, and only when it is a regular file of this user that nobody else can reach.
// With `size` > 0 the file's first `size` bytes are allocated on the disk first, so that a full
// disk fails here rather than as a signal at the first touch of a mapping. Its content is kept as
// it is (no new life). Gives a descriptor (above 2, close-on-exec) or -1, with a diagnostic;
// `path` receives the file's path when given.
int openPrivateFile(const char* name, const char* suffix, std::size_t size, char* path = nullptr,
                    std::size_t pathSize = 0);

}  // namespace kervale::platform::posix
