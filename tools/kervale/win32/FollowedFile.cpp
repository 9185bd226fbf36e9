/*
 * Follows a log that another process keeps writing, renaming and deleting. Files are opened for
 * reading only, sharing write, delete and rename with the writer. handleFacts turns a handle's
 * information into FileFacts: an identity (volume serial, file index, creation time) and a
 * modification time. FollowedFile::open closes any handle it holds, keeps the new handle and the
 * identity it had when opened, and refuses folders and anything that is not a disk file. size and
 * readAt then query that handle, with each read taking its offset explicitly.
 */
#include "FollowedFile.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace kervale::tools {

namespace {

// Shared for writing, deleting and renaming: the server goes on writing the log and renames it
// at its size limit while it is followed.
HANDLE openShared(const std::string& path, DWORD attributes) {
    return ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, attributes, nullptr);
}

std::uint64_t joined(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// FILETIME counts 100 ns since 1601.
constexpr std::uint64_t k1601To1970 = 116444736000000000ull;

// birth is nanoseconds and modified is seconds since 1970, and a time at or before 1970 gives 0.
// For example, k1601To1970 + 10000000 ticks gives a birth of 1000000000 ns and a modified of 1 s.
bool handleFacts(HANDLE file, FileFacts& out, bool& folder) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return false;
    out.identity.device = info.dwVolumeSerialNumber;
    out.identity.inode = joined(info.nFileIndexHigh, info.nFileIndexLow);
    const std::uint64_t born = joined(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime);
    out.identity.birth = born > k1601To1970 ? (born - k1601To1970) * 100 : 0;
    const std::uint64_t written = joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    out.modified = written > k1601To1970 ? static_cast<std::int64_t>((written - k1601To1970) / 10000000) : 0;
    folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

std::string systemReason(DWORD error) {
    char text[256] = "";
    // n counts the characters written and is 0 on failure, so an unknown code falls through to
    // "error N" below.
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                     0, text, sizeof text, nullptr);
    std::string reason(text, n);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    if (reason.empty()) reason = "error " + std::to_string(error);
    return reason;
}

}  // namespace

bool factsOf(const std::string& path, FileFacts& out) {
    // Backup semantics let a folder be opened as well, so its facts can be read like a file's.
    HANDLE file = openShared(path, FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool folder = false;
    const bool ok = handleFacts(file, out, folder);
    ::CloseHandle(file);
    return ok;
}

bool FollowedFile::open(const std::string& path, std::string& why) {
    close();
    why.clear();
    HANDLE file = openShared(path, FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A missing file or path leaves why empty, so the caller can tell "not there yet" apart
        // from a real failure.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) why = systemReason(error);
        return false;
    }
    FileFacts facts;
    bool folder = false;
    // The file type check turns away pipes, consoles and other devices that carry no file index or
    // size.
    if (!handleFacts(file, facts, folder) || folder || ::GetFileType(file) != FILE_TYPE_DISK) {
        why = folder ? "a folder, not a log" : "not a regular file";
        ::CloseHandle(file);
        return false;
    }
    handle_ = file;
    identity_ = facts.identity;
    return true;
}

void FollowedFile::close() {
    if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

std::int64_t FollowedFile::size() const {
    LARGE_INTEGER size{};
    // -1 means no handle is open or the size query failed.
    if (handle_ == nullptr || !::GetFileSizeEx(static_cast<HANDLE>(handle_), &size)) return -1;
    return size.QuadPart;
}

std::int64_t FollowedFile::readAt(std::uint64_t offset, char* buffer, std::size_t size) const {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // The request is capped at 0x10000000 bytes so that it fits a DWORD, which means a larger
    // buffer gets a short read.
    const DWORD asked = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (::ReadFile(static_cast<HANDLE>(handle_), buffer, asked, &got, &at)) return got;
    // Reaching the end of the file counts as 0 bytes read, and any other failure gives -1.
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

}  // namespace kervale::tools
