/*
 * Wraps LoadLibrary and GetProcAddress behind untyped pointers, builds "<base>.dll" names, and
 * prefers a library lying in the folder of the module that holds a given address, falling back to
 * the normal search. Failures leave their reason in the thread's last error, which lastLoadFailure
 * turns into text.
 */
#include "DynamicLibrary.h"

#include <cstdio>
#include <cstring>

#include "Diagnostics.h"
#include "win32/Win32Api.h"

namespace kervale::platform {

void libraryFileName(const char* baseName, char* out, std::size_t outSize) {
    if (out == nullptr || outSize == 0) return;
    // Base "kvdrv" gives "kvdrv.dll"; with outSize 8 those 9 characters do not fit, so out becomes
    // empty.
    const int n = std::snprintf(out, outSize, "%s.dll", baseName != nullptr ? baseName : "");
    // A cut name could load some other library: hand out nothing instead.
    if (n < 0 || static_cast<std::size_t>(n) >= outSize) out[0] = '\0';
}

void* loadLibrary(const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0') {
        ::SetLastError(ERROR_INVALID_PARAMETER);  // so that lastLoadFailure says why
        return nullptr;
    }
    return ::LoadLibraryA(fileName);
}

void* loadLibraryBeside(const void* addressInModule, const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0') return nullptr;
    HMODULE module = nullptr;
    char path[MAX_PATH];
    // Only a bare file name is looked for beside the module; a name with a separator goes to the
    // plain search. UNCHANGED_REFCOUNT leaves the module's count as it was, so no FreeLibrary is
    // owed.
    if (addressInModule != nullptr && std::strpbrk(fileName, "\\/") == nullptr &&
        ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                 GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCSTR>(addressInModule), &module)) {
        const DWORD length = ::GetModuleFileNameA(module, path, MAX_PATH);
        if (length > 0 && length < sizeof path) {
            char* folderEnd = path + length;
            while (folderEnd > path && folderEnd[-1] != '\\' && folderEnd[-1] != '/') --folderEnd;
            const std::size_t room = sizeof path - static_cast<std::size_t>(folderEnd - path);
            // The path beside the module is loaded only when it fit and the file exists; otherwise
            // the plain search below runs.
            const int n = std::snprintf(folderEnd, room, "%s", fileName);
            // Altered search: the driver's own dependencies are looked for beside it too.
            if (folderEnd > path && n > 0 && static_cast<std::size_t>(n) < room &&
                ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
                return ::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
    }
    // The plain search, which also sets the last error for an empty name.
    return loadLibrary(fileName);
}

void* resolveEntry(void* library, const char* entryName) {
    if (library == nullptr || entryName == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), entryName));
}

void lastLoadFailure(char* out, std::size_t outSize) {
    if (out == nullptr || outSize == 0) return;
    const int error = lastSystemError();
    // No recorded error gives "unknown reason"; otherwise "<text> (error <code>)".
    if (error == 0) {
        std::snprintf(out, outSize, "%s", "unknown reason");
        return;
    }
    char text[200];
    systemErrorText(error, text, sizeof text);
    std::snprintf(out, outSize, "%s (error %d)", text, error);
}

}  // namespace kervale::platform
