#include "SlotWriter.h"

#include <chrono>
#include <mutex>

namespace kervale {

namespace {

constexpr std::chrono::milliseconds kLockWait{100};

}  // namespace

platform::WriteResult SlotWriter::send(const void* data, std::uint32_t size) {
    {
        std::shared_lock<std::shared_timed_mutex> shared(lock_, kLockWait);
        if (!shared.owns_lock()) return platform::WriteResult::noServer;
        if (client_.valid()) {
            const platform::WriteResult result = client_.send(data, size);
            if (result != platform::WriteResult::noServer) return result;
        }
    }
    std::unique_lock<std::shared_timed_mutex> exclusive(lock_, kLockWait);
    if (!exclusive.owns_lock() || !client_.open(slotName_)) return platform::WriteResult::noServer;
    return client_.send(data, size);
}

bool SlotWriter::reconnect() {
    std::unique_lock<std::shared_timed_mutex> exclusive(lock_, kLockWait);
    return exclusive.owns_lock() && client_.open(slotName_);
}

}  // namespace kervale
