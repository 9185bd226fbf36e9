// Files and directories, named by system paths in Windows form ("C:/VANTEX/VANTEX.LOG").
//
// POSIX: the machine root is $KERVALE_ROOT (unset: $XDG_STATE_HOME/kervale, else
// $HOME/.local/state/kervale). Drive X (either case) is the folder $KERVALE_ROOT/X, X upper-cased.
// Drive C always exists (its folder is created when needed); another letter exists only if its
// folder exists; a drive character that is not a letter never exists. A path beginning with "/"
// lies on drive C. Files and folders created here are private to the user; every path is opened
// through the backend's robust open (posix/RobustOpen.h: no link followed, only regular files,
// every folder on the way the user's alone), and whatever it refuses reads as a failure here.
// Win32: system paths are used as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Handle.h"

namespace kervale::platform {

// Maps a system path to the host's path. False when its drive does not exist or it does not fit.
// POSIX: the machine root and drive C's folder are created when missing.
bool hostPath(const char* systemPath, char* out, std::size_t outSize);

// As hostPath, creating nothing: false unless the machine root exists and passes its checks;
// drive C is named whether or not its folder exists yet. For reads, checks and tools.
bool lookUpHostPath(const char* systemPath, char* out, std::size_t outSize);

bool directoryExists(const char* systemPath);  // false for a file; creates nothing

// The folder that stands for the machine (POSIX: the machine root behind drive C), looked at
// without creating anything, for tools that must say why nothing is logged and what to do.
struct MachineRootLook {
    enum class State {
        usable,    // it exists and passes the checks
        missing,   // it does not exist (the first program that logs creates it)
        unusable,  // it exists, or stands in the way, but fails a check: nothing is logged
        none       // there is no root at all (nothing names one): nothing is logged
    };
    State state = State::none;
    char path[1024] = "";   // as named (canonical when it exists)
    char reason[512] = "";  // what is wrong with it, for every state but usable
    char fix[512] = "";     // what to do about it
};
void lookAtMachineRoot(MachineRootLook& out);

// Creates the directory and its missing parents, only where the drive exists. True when it
// exists already (a trailing separator is allowed); false when a file stands in the way.
bool createDirectory(const char* systemPath);

bool removeFile(const char* systemPath);                 // false also when it did not exist
bool renameFile(const char* from, const char* to);       // fails when `to` exists on Win32

// Each operation that changes the disk fails once when its fault (FaultInjection.h) is due:
// fileOpen, fileWrite (and fileShortWrite, which stores the first half first), fileRename,
// directoryCreate.

enum class OpenMode {
    existing,  // read/write an existing file; fails when there is none
    truncate   // read/write, created or emptied
};

// Which file an open file is: no two files share it while they exist (POSIX: the device and the
// inode; Win32: the volume's serial number and the file's index, whose sequence part changes when
// the index is used again). A file made after another was removed may get its inode number:
// POSIX adds the birth time (nanoseconds) where the file system keeps one, 0 elsewhere. All 0
// when unknown.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    std::uint64_t birth = 0;
    bool known() const { return device != 0 || index != 0; }
    bool operator==(const FileIdentity&) const = default;
};

// An open file for positioned, unbuffered reads and writes (binary: bytes are stored as given).
// A write past the end leaves a gap that reads as zeros; a read at or past the end gives 0.
// Others may read the file while it is open. An object that is not open fails every call.
// True where an open file keeps other programs from deleting or renaming it (Win32, whose files
// are opened without delete sharing): a writer that keeps a file open between its writes would
// stop others from rotating it.
bool openFileBlocksReplacement();

class File final {
    KERVALE_PLATFORM_HANDLE(File)

  public:
    bool open(const char* systemPath, OpenMode mode);
    std::int64_t size();                                        // -1 on failure
    FileIdentity identity();                                    // all 0 when not open
    // True when `systemPath` leads (no link followed) to this very file, with its length in
    // `length`: a file kept open learns with one look whether another hand deleted, replaced,
    // renamed or cut it since. False when the path leads elsewhere or nowhere.
    bool isAt(const char* systemPath, std::int64_t& length);
    std::int64_t readAt(std::int64_t offset, void* buffer, std::size_t size);  // bytes, -1
    // All or false. A failed write may have stored part of the bytes (a full disk, a size limit).
    bool writeAt(std::int64_t offset, const void* data, std::size_t size);
    bool truncate(std::int64_t length);  // the file ends at `length` (counted as a change)
    void close();
};

}  // namespace kervale::platform
