/*
 * Tries, without waiting, to take the loader lock through ntdll calls looked up at run time, and
 * releases it at destruction only if it was taken. Where the calls are missing or the lock is
 * busy, the hold holds nothing.
 */
#include "ExitHold.h"

#include "win32/Win32Api.h"

namespace kervale::platform {

namespace {

// ntdll's loader lock calls, looked up once: the import libraries do not declare them.
using LockLoader = LONG(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using UnlockLoader = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);
constexpr ULONG kTryOnly = 0x2;
constexpr ULONG kAcquired = 1;

template <typename Function>
Function ntdllFunction(const char* name) {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)));
}

}  // namespace

ExitHold::ExitHold() {
    // Looked up once per process through a function-local static.
    static const LockLoader lock = ntdllFunction<LockLoader>("LdrLockLoaderLock");
    if (lock == nullptr) return;
    ULONG disposition = 0;
    ULONG_PTR cookie = 0;
    // Taken only on a zero status and the acquired disposition; with kTryOnly a busy lock returns
    // at once.
    if (lock(kTryOnly, &disposition, &cookie) == 0 && disposition == kAcquired) {
        held_ = true;
        cookie_ = cookie;
    }
}

ExitHold::~ExitHold() {
    static const UnlockLoader unlock = ntdllFunction<UnlockLoader>("LdrUnlockLoaderLock");
    // The cookie from the lock call is handed back to unlock.
    if (held_ && unlock != nullptr) unlock(0, static_cast<ULONG_PTR>(cookie_));
}

}  // namespace kervale::platform
