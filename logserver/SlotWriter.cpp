#include "SlotWriter.h"

#include <chrono>
#include <thread>

namespace kervale {

namespace {

constexpr std::chrono::milliseconds kLockWait{100};

// Takes the lock by trying it until the bound: no wait of its own can last longer, also when a
// thread of a parent held it at the fork that made this process. (Tries, rather than the timed
// waits, which some thread checkers do not follow.)
template <class TryLock>
bool lockWithin(TryLock tryLock) {
    if (tryLock()) return true;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        if (tryLock()) return true;
    }
    return false;
}

}  // namespace

platform::WriteResult SlotWriter::send(const void* data, std::uint32_t size) {
    if (!lockWithin([this] { return lock_.try_lock_shared(); })) return platform::WriteResult::noServer;
    if (client_.valid()) {
        const platform::WriteResult result = client_.send(data, size);
        if (result != platform::WriteResult::noServer) {
            lock_.unlock_shared();
            return result;
        }
    }
    lock_.unlock_shared();
    if (!lockWithin([this] { return lock_.try_lock(); })) return platform::WriteResult::noServer;
    const platform::WriteResult result =
        client_.open(slotName_) ? client_.send(data, size) : platform::WriteResult::noServer;
    lock_.unlock();
    return result;
}

bool SlotWriter::reconnect() {
    if (!lockWithin([this] { return lock_.try_lock(); })) return false;
    const bool open = client_.open(slotName_);
    lock_.unlock();
    return open;
}

}  // namespace kervale
