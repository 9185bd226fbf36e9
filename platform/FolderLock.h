// The right to write the files of one folder, held by one owner at a time on the machine: the
// server holds the lock of its log folder for as long as it writes there, so that two servers
// never write one log at the same time, whatever happened to the objects that let them find each
// other (POSIX: a deleted or replaced kernel folder, a root made again).
//
// POSIX: an exclusive flock on the folder itself, held by the owner's process (the kernel drops
// it when the process dies; a forked child's copy is closed at the fork). Win32: a named mutex
// per folder path, held by the owner's thread (an owner that ended leaves it to the next).
#pragma once

#include "Handle.h"

namespace kervale::platform {

enum class FolderHold {
    held,    // this owner holds the folder's lock: its files are this owner's to write
    busy,    // another owner holds it: write nothing there
    failed   // the folder cannot be had (its drive does not exist, it is refused or cannot be
             // made): nobody can write there
};

class FolderLock final {
    KERVALE_PLATFORM_HANDLE(FolderLock)

  public:
    // Takes the lock of the folder `systemPath` ("C:/VANTEX/"; POSIX makes it when missing, where
    // its drive exists) without waiting, or, while this owner holds it, checks that it still covers the
    // folder found at that path: POSIX lets go of a folder that was removed or replaced since and
    // takes the one there now instead. Another path lets go of the folder held first.
    FolderHold hold(const char* systemPath);

    // Lets go of the folder, if any. In a process forked from the holder it drops only its copy.
    void release();
};

}  // namespace kervale::platform
