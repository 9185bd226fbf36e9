#include "SlotWriter.h"

#include <chrono>
#include <thread>

#include "Diagnostics.h"

namespace kervale {

namespace {

constexpr std::chrono::milliseconds kLockWait{100};

// In the process that made the writer the lock is waited for (its holders only write). In a
// process forked from it, a thread of the parent may have held it at the fork and never lets go
// there: it is tried until a bound. (Tries, rather than the timed waits, which some thread
// checkers do not follow.)
template <class TryLock, class Lock>
bool lockWithin(unsigned long owner, TryLock tryLock, Lock lock) {
    if (owner == platform::currentProcessId()) {
        lock();
        return true;
    }
    if (tryLock()) return true;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        if (tryLock()) return true;
    }
    return false;
}

}  // namespace

SlotWriter::SlotWriter(const char* slotName) : slotName_(slotName), pid_(platform::currentProcessId()) {}

platform::WriteResult SlotWriter::send(const void* data, std::uint32_t size) {
    if (!lockWithin(pid_, [this] { return lock_.try_lock_shared(); }, [this] { lock_.lock_shared(); }))
        return platform::WriteResult::noServer;
    if (client_.valid()) {
        const platform::WriteResult result = client_.send(data, size);
        if (result != platform::WriteResult::noServer) {
            lock_.unlock_shared();
            return result;
        }
    }
    lock_.unlock_shared();
    if (!lockWithin(pid_, [this] { return lock_.try_lock(); }, [this] { lock_.lock(); }))
        return platform::WriteResult::noServer;
    const platform::WriteResult result =
        client_.open(slotName_) ? client_.send(data, size) : platform::WriteResult::noServer;
    lock_.unlock();
    return result;
}

bool SlotWriter::reconnect() {
    if (!lockWithin(pid_, [this] { return lock_.try_lock(); }, [this] { lock_.lock(); })) return false;
    const bool open = client_.open(slotName_);
    lock_.unlock();
    return open;
}

}  // namespace kervale
