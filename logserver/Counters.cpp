#include "Counters.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Diagnostics.h"
#include "Process.h"
#include "SharedMemory.h"

namespace kervale {

namespace {

// Counts made before the shared view exists (or where it cannot be had) land here, so that the
// counting code never tests for it.
SharedCounters localCounters{};
std::atomic<SharedCounters*> shared{nullptr};
// The view stays mapped for the rest of the process's life once made: a server thread or a call
// may still count while the library detaches, and the block is a few hundred bytes.
std::atomic<SharedCounters*> mapped{nullptr};

SharedCounters& current() {
    SharedCounters* counters = shared.load(std::memory_order_acquire);
    return counters != nullptr ? *counters : localCounters;
}

template <class T>
T load(const T& value) {
    return std::atomic_ref<T>(const_cast<T&>(value)).load(std::memory_order_relaxed);
}

template <class T>
void store(T& value, T v) {
    std::atomic_ref<T>(value).store(v, std::memory_order_relaxed);
}

void failureHook(int systemError, const char* text) { recordFailure(systemError, text); }

std::atomic<std::uint64_t> droppedHere{0};

}  // namespace

std::uint64_t& counterField(SharedCounters& c, Counter counter) {
    switch (counter) {
        case Counter::received: return c.received;
        case Counter::logged: return c.logged;
        case Counter::rejected: return c.rejected;
        case Counter::droppedNoServer: return c.droppedNoServer;
        case Counter::droppedServerFrozen: return c.droppedServerFrozen;
        case Counter::droppedLogUnwritable: return c.droppedLogUnwritable;
        case Counter::droppedOtherUser: return c.droppedOtherUser;
        case Counter::rotations: return c.rotations;
        case Counter::serverStarts: return c.serverStarts;
        case Counter::droppedInterrupting: return c.droppedInterrupting;
        case Counter::droppedSlotLost: return c.droppedSlotLost;
        case Counter::serverSleeps: return c.serverSleeps;
    }
    return c.received;
}

void openCounters() {
    platform::setFailureHook(&failureHook);
    if (mapped.load() == nullptr) {
        platform::SharedMemory memory;
        if (!memory.open(kCountersName, kCountersSize)) return;
        void* view = memory.mapView();
        if (view == nullptr) return;
        mapped.store(static_cast<SharedCounters*>(view));
    }
    SharedCounters* counters = mapped.load();
    std::atomic_ref<std::uint32_t>(counters->magic).store(kCountersMagic);
    shared.store(counters, std::memory_order_release);
}

void closeCounters() { shared.store(nullptr, std::memory_order_release); }

void count(Counter counter, std::uint64_t amount) {
    std::atomic_ref<std::uint64_t>(counterField(current(), counter))
        .fetch_add(amount, std::memory_order_relaxed);
    if (counter == Counter::droppedNoServer || counter == Counter::droppedServerFrozen)
        droppedHere.fetch_add(amount, std::memory_order_relaxed);
}

std::uint64_t droppedByThisProcess() { return droppedHere.load(std::memory_order_relaxed); }

void setHost(unsigned long pid) {
    SharedCounters& c = current();
    store(c.hostPid, static_cast<std::uint32_t>(pid));
    if (pid != 0) {
        store(c.serverStartTime, static_cast<std::int64_t>(std::time(nullptr)));
        count(Counter::serverStarts);
    }
}

void recordFailure(int systemError, const char* text) {
    SharedCounters& c = current();
    std::atomic_ref<std::uint32_t> seq(c.failureSeq);
    std::uint32_t even = seq.load(std::memory_order_relaxed);
    // An odd sequence means another writer is at work (or died at it): leave this one out
    // rather than wait. A writer that died leaves the sequence odd; the next life starts over.
    if ((even & 1u) != 0 || !seq.compare_exchange_strong(even, even + 1, std::memory_order_acq_rel))
        return;
    // Release stores: none of them can be seen before the odd sequence above.
    std::atomic_ref<std::int64_t>(c.failureTime)
        .store(static_cast<std::int64_t>(std::time(nullptr)), std::memory_order_release);
    std::atomic_ref<std::uint32_t>(c.failurePid)
        .store(static_cast<std::uint32_t>(platform::currentProcessId()), std::memory_order_release);
    std::atomic_ref<std::int32_t>(c.failureError).store(systemError, std::memory_order_release);
    char copy[kFailureTextSize];
    std::snprintf(copy, sizeof copy, "%s", text);
    for (std::size_t i = 0; i < sizeof copy; ++i)
        std::atomic_ref<char>(c.failureText[i]).store(copy[i], std::memory_order_release);
    std::atomic_ref<std::uint32_t>(c.failureCount).fetch_add(1, std::memory_order_relaxed);
    seq.store(even + 2, std::memory_order_release);
}

SharedCounters readCounters(const SharedCounters* from) {
    const SharedCounters& c = from != nullptr ? *from : current();
    SharedCounters copy{};
    copy.magic = load(c.magic);
    copy.hostPid = load(c.hostPid);
    for (const CounterName& n : kCounterNames)
        counterField(copy, n.counter) = load(counterField(const_cast<SharedCounters&>(c), n.counter));
    copy.serverStartTime = load(c.serverStartTime);
    copy.failureCount = load(c.failureCount);
    // The failure text: read until one copy was taken while no writer was at work (bounded).
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint32_t before =
            std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(c.failureSeq))
                .load(std::memory_order_acquire);
        if ((before & 1u) != 0) continue;
        // Acquire loads: the second look at the sequence cannot move before them.
        copy.failureTime = std::atomic_ref<std::int64_t>(const_cast<std::int64_t&>(c.failureTime))
                               .load(std::memory_order_acquire);
        copy.failurePid = std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(c.failurePid))
                              .load(std::memory_order_acquire);
        copy.failureError = std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(c.failureError))
                                .load(std::memory_order_acquire);
        for (std::size_t i = 0; i < kFailureTextSize; ++i)
            copy.failureText[i] = std::atomic_ref<char>(const_cast<char&>(c.failureText[i]))
                                      .load(std::memory_order_acquire);
        const std::uint32_t after =
            std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(c.failureSeq))
                .load(std::memory_order_relaxed);
        if (before == after) break;
        copy.failureText[0] = '\0';
    }
    copy.failureText[kFailureTextSize - 1] = '\0';
    return copy;
}

}  // namespace kervale
