/*
 * Wraps a named system mutex: open creates it or opens the existing one of that name without
 * taking ownership, lock waits for ownership and reports abandonment, and unlock hands it back.
 */
#include "NamedMutex.h"

#include "win32/Win32Api.h"

namespace kervale::platform {

struct NamedMutex::Impl {
    win32::OwnedHandle handle;
};

KERVALE_PLATFORM_HANDLE_DEFAULTS(NamedMutex)

bool NamedMutex::open(const char* name) {
    impl_ = win32::holding<Impl>(::CreateMutexA(nullptr, FALSE, name));
    return valid();
}

LockResult NamedMutex::lock(std::uint32_t timeoutMs) {
    if (!impl_) return LockResult::failed;
    // 0xFFFFFFFF waits without end; any other value waits that many milliseconds, and 0 only
    // tests.
    switch (::WaitForSingleObject(impl_->handle.get(), timeoutMs == 0xFFFFFFFFu ? INFINITE : timeoutMs)) {
    case WAIT_OBJECT_0:
        return LockResult::owned;
    case WAIT_ABANDONED:
        return LockResult::abandoned;
    case WAIT_TIMEOUT:
        return LockResult::timedOut;
    default:
        return LockResult::failed;
    }
}

void NamedMutex::unlock() {
    if (impl_) ::ReleaseMutex(impl_->handle.get());
}

}  // namespace kervale::platform
