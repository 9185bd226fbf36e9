/*
 * Implements the platform's file calls on Win32 paths: existence checks, directory creation with
 * every parent, removal, renaming, and a File that reads and writes at explicit offsets through
 * one handle. Calls that change the disk report it through noteDiskChange first, and fault
 * injection can make opens, renames, directory creation and writes fail, slow down or store only
 * half. Failures worth telling are passed to failure with the system error.
 */
#include "FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "Diagnostics.h"
#include "DiskChanges.h"
#include "FaultInjection.h"
#include "Thread.h"
#include "win32/Win32Api.h"

namespace kervale::platform {

namespace {

bool isDirectory(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A path that names a drive ("D:...") lies on an existing drive; any other path is left to the
// calls that use it.
bool driveExists(const char* path) {
    // A path without a drive letter passes: "C:\x" is checked, "logs\x" or "\\server\share" is
    // not.
    if (path[0] == '\0' || path[1] != ':') return true;
    // A non-letter before ':', such as "1:", names no drive; bytes above 127 are refused even
    // where the locale counts them as letters.
    if (!std::isalpha(static_cast<unsigned char>(path[0])) || (path[0] & 0x80) != 0) return false;
    // The drive's root, "D:\", is what GetDriveTypeA is asked about.
    const char root[] = {path[0], ':', '\\', '\0'};
    const UINT type = ::GetDriveTypeA(root);
    return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

// Transfers at most this much per call: ReadFile and WriteFile count in 32 bits.
constexpr std::size_t kChunk = 1u << 30;

// Splits a 64-bit offset into the two 32-bit halves OVERLAPPED carries: offset 0x100000010 gives
// Offset 0x10 and OffsetHigh 1.
OVERLAPPED at(std::int64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return position;
}

}  // namespace

// Win32 paths are already host paths: the path is copied only if its drive exists, and false comes
// back when it does not fit in outSize.
bool hostPath(const char* systemPath, char* out, std::size_t outSize) {
    if (systemPath == nullptr || out == nullptr || !driveExists(systemPath)) return false;
    const int n = std::snprintf(out, outSize, "%s", systemPath);
    return n >= 0 && static_cast<std::size_t>(n) < outSize;
}

bool lookUpHostPath(const char* systemPath, char* out, std::size_t outSize) {
    return hostPath(systemPath, out, outSize);
}

// The machine is the system itself: there is no root to be missing.
void lookAtMachineRoot(MachineRootLook& out) {
    out = MachineRootLook{};
    out.state = MachineRootLook::State::usable;
    std::snprintf(out.path, sizeof out.path, "C:/");
}

bool directoryExists(const char* systemPath) {
    return systemPath != nullptr && isDirectory(systemPath);
}

bool createDirectory(const char* systemPath) {
    noteDiskChange();
    // An injected fault fails before anything is created.
    if (faultDue(Fault::directoryCreate)) return false;
    char path[MAX_PATH];
    // Copied so that the loop can cut the path in place.
    if (!hostPath(systemPath, path, sizeof path) || path[0] == '\0') return false;
    // Each parent in turn, from the top; those that exist (and the drive's root) refuse quietly.
    for (char* p = path + 1; *p != '\0'; ++p) {
        // Skips separators right after another separator or a drive's colon, so "C:\a\b" asks for
        // "C:\a" and then the whole path, never for "C:".
        if (!isSeparator(*p) || isSeparator(p[-1]) || p[-1] == ':') continue;
        const char separator = *p;
        *p = '\0';
        ::CreateDirectoryA(path, nullptr);
        *p = separator;
    }
    ::CreateDirectoryA(path, nullptr);
    // Judged by the result, so a directory that already existed counts as created.
    return isDirectory(path);
}

bool removeFile(const char* systemPath) {
    noteDiskChange();
    return systemPath != nullptr && ::DeleteFileA(systemPath) != 0;
}

bool renameFile(const char* from, const char* to) {
    noteDiskChange();
    if (faultDue(Fault::fileRename)) return false;
    if (from == nullptr || to == nullptr) return false;
    // MoveFileA does not replace an existing target, so renaming onto a present file fails and is
    // reported.
    if (::MoveFileA(from, to) != 0) return true;
    failure(lastSystemError(), "cannot rename %s to %s", from, to);
    return false;
}

// The handle closes when Impl is destroyed, so close and reopening release it.
struct File::Impl {
    win32::OwnedHandle handle;
};

KERVALE_PLATFORM_HANDLE_DEFAULTS(File)

// Others may read and write the file while it is open, as with the C runtime's files.
bool File::open(const char* systemPath, OpenMode mode) {
    // Any earlier handle is closed first, so a failed open leaves the File invalid.
    close();
    if (mode == OpenMode::truncate) noteDiskChange();
    if (faultDue(Fault::fileOpen) || systemPath == nullptr) return false;
    // Both modes open for reading and writing; existing fails on a missing file, truncate creates
    // or empties it.
    impl_ = win32::holding<Impl>(::CreateFileA(
        systemPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        mode == OpenMode::existing ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // On failure, a missing file in existing mode is not reported; any other failure is.
    if (!valid()) {
        const int error = lastSystemError();
        // A missing file is an answer, not a failure: the caller creates it.
        if (mode == OpenMode::truncate || error != ERROR_FILE_NOT_FOUND)
            failure(error, "cannot open %s", systemPath);
    }
    return valid();
}

bool openFileBlocksReplacement() { return true; }

// Tells whether systemPath still names this open file by comparing volume serial and file index,
// giving its length only then; otherwise length stays -1.
bool File::isAt(const char* systemPath, std::int64_t& length) {
    length = -1;
    const FileIdentity mine = identity();
    if (!mine.known() || systemPath == nullptr) return false;
    // Every share mode lets the look succeed beside other openers; OPEN_REPARSE_POINT looks at a
    // link itself, not at where it leads.
    const win32::OwnedHandle there(::CreateFileA(systemPath, FILE_READ_ATTRIBUTES,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!there.valid() || !::GetFileInformationByHandle(there.get(), &information)) return false;
    // Built the same way as identity(), so the two compare alike.
    const FileIdentity found{information.dwVolumeSerialNumber,
                             (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow, 0};
    if (!(found == mine)) return false;
    length = static_cast<std::int64_t>((static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
                                       information.nFileSizeLow);
    return true;
}

std::int64_t File::size() {
    LARGE_INTEGER size{};
    // -1 when nothing is open or the size cannot be read.
    if (!impl_ || !::GetFileSizeEx(impl_->handle.get(), &size)) return -1;
    return size.QuadPart;
}

FileIdentity File::identity() {
    BY_HANDLE_FILE_INFORMATION information{};
    // A default identity when nothing is open or the query fails.
    if (!impl_ || !::GetFileInformationByHandle(impl_->handle.get(), &information)) return {};
    return {information.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow, 0};
}

// Reads at offset without moving the file pointer, in pieces of at most kChunk: 3 GiB asks for 1
// GiB three times. Returns the count read, less than size only at the end of the file, or -1 on
// error.
std::int64_t File::readAt(std::int64_t offset, void* buffer, std::size_t size) {
    if (!impl_ || offset < 0) return -1;
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED position = at(offset + static_cast<std::int64_t>(done));
        const auto ask = static_cast<DWORD>(std::min(size - done, kChunk));
        DWORD got = 0;
        if (!::ReadFile(impl_->handle.get(), static_cast<char*>(buffer) + done, ask, &got,
                        &position)) {
            // Reaching the end gives what was read so far instead of failing.
            if (win32::lastFailure() == win32::Failure::endOfFile) break;
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

bool File::writeAt(std::int64_t offset, const void* data, std::size_t size) {
    if (!impl_ || offset < 0) return false;
    noteDiskChange();
    if (faultDue(Fault::fileWrite)) return false;
    if (faultDue(Fault::fileSlowWrite)) sleepMs(kSlowWriteMs);
    // With fileShortWrite due, half is written and the call fails with ERROR_DISK_FULL: size 10
    // writes 5 bytes.
    const bool cut = faultDue(Fault::fileShortWrite);
    if (cut) size /= 2;  // the half is stored, then the disk is full
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED position = at(offset + static_cast<std::int64_t>(done));
        const auto ask = static_cast<DWORD>(std::min(size - done, kChunk));
        DWORD written = 0;
        // A zero-byte write fails the call rather than looping forever.
        if (!::WriteFile(impl_->handle.get(), static_cast<const char*>(data) + done, ask,
                         &written, &position) ||
            written == 0)
            return false;
        done += written;
    }
    // Set after the loop so that the successful WriteFile calls cannot overwrite it.
    if (cut) ::SetLastError(ERROR_DISK_FULL);
    return !cut;
}

bool File::truncate(std::int64_t length) {
    if (!impl_ || length < 0) return false;
    noteDiskChange();
    // Every transfer is positioned, so moving the file pointer here disturbs nothing.
    LARGE_INTEGER end{};
    end.QuadPart = length;
    // Cuts or extends the file so that it ends at length.
    return ::SetFilePointerEx(impl_->handle.get(), end, nullptr, FILE_BEGIN) &&
           ::SetEndOfFile(impl_->handle.get());
}

// Resetting impl_ closes the handle; size, identity, reads and writes then fail.
void File::close() { impl_.reset(); }

}  // namespace kervale::platform
