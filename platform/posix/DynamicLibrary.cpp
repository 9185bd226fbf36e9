#include "DynamicLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace kervale::platform {

void libraryFileName(const char* baseName, char* out, std::size_t outSize) {
    if (out == nullptr || outSize == 0) return;
    const int n = std::snprintf(out, outSize, "lib%s.so", baseName != nullptr ? baseName : "");
    // A cut name could load some other library: hand out nothing instead.
    if (n < 0 || static_cast<std::size_t>(n) >= outSize) out[0] = '\0';
}

void* loadLibrary(const char* fileName) {
    // dlopen takes null or "" for the program itself, which is never the library asked for.
    if (fileName == nullptr || fileName[0] == '\0') return nullptr;
    // RTLD_NOW: a library whose own dependencies cannot be bound fails here, not at some later call.
    return ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void* loadLibraryBeside(const void* addressInModule, const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0') return nullptr;
    Dl_info info{};
    if (addressInModule != nullptr && std::strchr(fileName, '/') == nullptr &&
        ::dladdr(addressInModule, &info) != 0 && info.dli_fname != nullptr) {
        const char* slash = std::strrchr(info.dli_fname, '/');
        char path[4096];
        // The module's own folder; a module named without a folder lies in the working folder.
        const int n = slash == nullptr
                          ? std::snprintf(path, sizeof path, "./%s", fileName)
                          : std::snprintf(path, sizeof path, "%.*s/%s",
                                          static_cast<int>(slash - info.dli_fname),
                                          info.dli_fname, fileName);
        struct stat status{};
        if (n > 0 && static_cast<std::size_t>(n) < sizeof path && ::stat(path, &status) == 0)
            return ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    }
    return loadLibrary(fileName);
}

void* resolveEntry(void* library, const char* entryName) {
    if (library == nullptr || entryName == nullptr) return nullptr;
    ::dlerror();  // a null entry is an error only when dlerror says so
    return ::dlsym(library, entryName);
}

void lastLoadFailure(char* out, std::size_t outSize) {
    if (out == nullptr || outSize == 0) return;
    const char* reason = ::dlerror();
    std::snprintf(out, outSize, "%s", reason != nullptr ? reason : "unknown reason");
}

}  // namespace kervale::platform
