#include "ProcessLock.h"

#include <chrono>
#include <thread>

#include "Process.h"

namespace kervale::platform {

bool ProcessLock::try_lock() {
    const unsigned long self = currentProcessId();
    unsigned long seen = holder_.load(std::memory_order_relaxed);
    // Held by another process: a thread of the parent at the fork, which does not exist here.
    if (seen == self) return false;
    return holder_.compare_exchange_strong(seen, self, std::memory_order_acquire);
}

void ProcessLock::lock() {
    for (int round = 0; !try_lock(); ++round) {
        if (round < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void ProcessLock::unlock() { holder_.store(0, std::memory_order_release); }

}  // namespace kervale::platform
