// The one way the POSIX backend opens a file or a folder.
//
// Every file the system uses lies under the machine root, and every process of the user trusts
// what it finds there, so nothing under the root may lead elsewhere or stall a caller:
// - folders are walked one component at a time from the root with O_NOFOLLOW, and each must be
//   a folder owned by the user and not writable by group or others; ".." is refused;
// - the last component is opened with O_NOFOLLOW (a symlink, dangling or not, is refused and
//   never created through) and O_NONBLOCK, then checked with fstat: only a regular file owned by
//   the user is accepted, so a FIFO, a device or a folder is refused without blocking;
// - descriptors are close-on-exec, never 0 to 2 (a stray write to stdout must not land in a log),
//   and calls interrupted by a signal are made again.
// Outside the root (paths the user names, such as a diagnostics file) only the last component
// and the kind of file are checked. Every failure but a missing file is reported through the
// diagnostic channel, naming the path and the system's error.
#pragma once

#include <fcntl.h>

#include <cstddef>

#include "posix/Descriptor.h"

namespace kervale::platform::posix {

// What an open came to, as the platform interface reports it.
enum class OpenStatus {
    opened,
    missing,  // no such file (or folder on the way): the caller's default applies
    refused,  // a link, a special file, a file or folder another user could change
    failed    // any other system error
};

// The one place an errno becomes an OpenStatus.
OpenStatus statusOf(int error);

// Opens a regular file. `flags`: O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT (made 0600),
// O_TRUNC (applied only once the file is known to be a regular file of the user), O_APPEND.
Descriptor openRegular(const char* path, int flags, OpenStatus& status);

// Opens a folder (for *at calls), creating it and its missing parents when `create`.
Descriptor openFolder(const char* path, bool create, OpenStatus& status);

// Creates a folder and its missing parents. Inside the machine root every folder on the way is
// checked as the root is (above); outside it, missing folders are made private to the user. True
// if the folder exists and passes the checks afterwards.
bool makeFolders(const char* path);

// The folder that holds `path`'s last component (checked as above), and that component's name
// in `leaf` (a plain name: never "", "." or "..").
Descriptor openParent(const char* path, char* leaf, std::size_t leafSize, OpenStatus& status);

// A descriptor above 2 for `fd` (closing `fd` when it had to be moved), or -1.
int awayFromStdio(int fd);

}  // namespace kervale::platform::posix
