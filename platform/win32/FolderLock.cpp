#include "FolderLock.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Diagnostics.h"
#include "FileSystem.h"
#include "win32/Win32Api.h"

namespace kervale::platform {

namespace {

// One mutex name per folder, however the path is written: upper case, "/" for "\", no trailing
// separator. A kernel object's name may hold any character but "\".
bool mutexName(const char* systemPath, char* out, std::size_t outSize) {
    char path[MAX_PATH];
    if (!hostPath(systemPath, path, sizeof path)) return false;
    std::size_t n = std::strlen(path);
    for (std::size_t i = 0; i < n; ++i) {
        path[i] = path[i] == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(path[i])));
    }
    while (n > 1 && path[n - 1] == '/') path[--n] = '\0';
    const int written = std::snprintf(out, outSize, "kervale log folder %s", path);
    return written > 0 && static_cast<std::size_t>(written) < outSize;
}

}  // namespace

struct FolderLock::Impl {
    win32::OwnedHandle handle;
    char name[MAX_PATH + 32] = {};
    bool held = false;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { drop(); }

    void drop() {
        // From a thread other than the owner's (an exit takeover), the release fails: the mutex
        // is then abandoned when its thread has ended, and its next owner takes it all the same.
        if (held) ::ReleaseMutex(handle.get());
        handle.reset();
        held = false;
        name[0] = '\0';
    }
};

KERVALE_PLATFORM_HANDLE_DEFAULTS(FolderLock)

FolderHold FolderLock::hold(const char* systemPath) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    Impl& lock = *impl_;
    char name[sizeof lock.name];
    if (!mutexName(systemPath, name, sizeof name)) return FolderHold::failed;
    if (lock.held && std::strcmp(lock.name, name) == 0) return FolderHold::held;
    lock.drop();
    lock.handle.reset(::CreateMutexA(nullptr, FALSE, name));
    if (!lock.handle.valid()) {
        failure(lastSystemError(), "cannot make the lock of the log folder %s", systemPath);
        return FolderHold::failed;
    }
    switch (::WaitForSingleObject(lock.handle.get(), 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:
            std::snprintf(lock.name, sizeof lock.name, "%s", name);
            lock.held = true;
            return FolderHold::held;
        case WAIT_TIMEOUT:
            lock.handle.reset();
            diagnostic("the log folder %s is held by another server: nothing is written there "
                       "until it lets go", systemPath);
            return FolderHold::busy;
        default:
            failure(lastSystemError(), "cannot lock the log folder %s", systemPath);
            lock.handle.reset();
            return FolderHold::failed;
    }
}

void FolderLock::release() {
    if (impl_) impl_->drop();
}

}  // namespace kervale::platform
