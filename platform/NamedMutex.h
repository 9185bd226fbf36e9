// A machine-wide mutex owned by a thread, as a Windows named mutex is.
#pragma once

#include <cstdint>

#include "Handle.h"

namespace kervale::platform {

enum class LockResult {
    owned,      // the caller owns the mutex
    abandoned,  // the caller owns it; its previous owner ended while owning it
    timedOut,   // the caller does not own it: another owner kept it past the time-out
    failed      // the caller does not own it
};

// Owned by one thread at a time across every process with the same name (per KERVALE_ROOT on
// POSIX). When the owning thread ends or its process dies (by exit or killed) while owning the
// mutex, it is released and the next lock, only that one, reports `abandoned`. Not recursive. A
// lock on a mutex that was never opened fails. A process forked from an opener is an owner of its own (POSIX: it
// never shares its parent's ownership, nor a lock that a parent's thread held at the fork).
class NamedMutex final {
    KERVALE_PLATFORM_HANDLE(NamedMutex)

  public:
    bool open(const char* name);  // creates or opens, not owned
    // Waits at most timeoutMs; 0xFFFFFFFF (kInfinite) waits without time-out.
    LockResult lock(std::uint32_t timeoutMs = 0xFFFFFFFFu);
    void unlock();                // only by the owning thread
};

// Owns a NamedMutex for as long as it lives when the lock that made it owned the mutex.
class NamedMutexHold final {
  public:
    NamedMutexHold(NamedMutex& mutex, LockResult locked)
        : mutex_(locked == LockResult::owned || locked == LockResult::abandoned ? &mutex : nullptr) {}
    ~NamedMutexHold() {
        if (mutex_ != nullptr) mutex_->unlock();
    }
    NamedMutexHold(const NamedMutexHold&) = delete;
    NamedMutexHold& operator=(const NamedMutexHold&) = delete;
    bool owns() const { return mutex_ != nullptr; }

  private:
    NamedMutex* mutex_;
};

}  // namespace kervale::platform
