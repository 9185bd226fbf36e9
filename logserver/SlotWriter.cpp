#include "SlotWriter.h"

#include <chrono>
#include <thread>

#include "Diagnostics.h"
#include "Process.h"

namespace kervale {

namespace {

std::uint64_t processBits() { return static_cast<std::uint64_t>(platform::currentProcessId() & 0xFFFFFFFFu) << 32; }

// How long a thread that replaces a connection waits for the sends that may still use the old one
// when there is no room left to keep it for later.
constexpr auto kRetireWait = std::chrono::milliseconds(100);

}  // namespace

SlotWriter::SlotWriter(const char* slotName) : slotName_(slotName) {}

SlotWriter::~SlotWriter() {
    // Nothing sends any more (detach frees the writer only then).
    std::unique_ptr<Connection> last(current_.exchange(nullptr));
    for (std::atomic<Connection*>& slot : retired_) std::unique_ptr<Connection> old(slot.exchange(nullptr));
}

void SlotWriter::pin() {
    const std::uint64_t mine = processBits();
    std::uint64_t seen = sending_.load();
    for (;;) {
        const std::uint64_t next = (seen & 0xFFFFFFFF00000000u) == mine ? seen + 1 : mine + 1;
        if (sending_.compare_exchange_weak(seen, next)) return;
    }
}

void SlotWriter::unpin() { sending_.fetch_sub(1); }

platform::WriteResult SlotWriter::send(const void* data, std::uint32_t size, bool mayConnect) {
    if (current_.load() == nullptr) {
        if (!mayConnect) return platform::WriteResult::noServer;
        reconnect();  // or another thread made one meanwhile
    }
    pin();
    // Loaded after the pin: a connection replaced from now on is not freed before the unpin.
    Connection* connection = current_.load();
    const platform::WriteResult result =
        connection != nullptr ? connection->client.send(data, size) : platform::WriteResult::noServer;
    unpin();
    return result;
}

bool SlotWriter::reconnect() {
    // The connection in use is kept while it reaches a server: another would map the slot again.
    pin();
    Connection* connection = current_.load();
    const bool reaches = connection != nullptr && connection->client.reaches();
    unpin();
    if (reaches) return true;
    auto fresh = std::make_unique<Connection>();
    const bool open = fresh->client.open(slotName_);
    // A client that is not open keeps no slot: the current one, if any, stays.
    if (!open) return false;
    retire(current_.exchange(fresh.release()));
    freeRetired();
    return true;
}

bool SlotWriter::sendsUnderWay() const {
    const std::uint64_t seen = sending_.load();
    return (seen & 0xFFFFFFFF00000000u) == processBits() && (seen & 0xFFFFFFFFu) != 0;
}

// In the total order of these atomics a connection is replaced (and then kept here) before the
// count of sends is read: a send that pinned after that read loads a newer connection, so when the
// count reads zero, nothing uses the connections taken before it.
void SlotWriter::retire(Connection* old) {
    if (old == nullptr) return;
    for (std::atomic<Connection*>& slot : retired_) {
        Connection* empty = nullptr;
        if (slot.compare_exchange_strong(empty, old)) return;
    }
    // No room: wait a little for the sends under way, else leave it mapped for good (rare: every
    // room taken by connections replaced while sends never paused).
    const auto deadline = std::chrono::steady_clock::now() + kRetireWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!sendsUnderWay()) {
            std::unique_ptr<Connection> gone(old);
            return;
        }
        std::this_thread::yield();
    }
    platform::diagnostic("a replaced connection to the mail slot is kept: sends never paused");
}

void SlotWriter::freeRetired() {
    Connection* taken[kRetired];
    for (int k = 0; k < kRetired; ++k) taken[k] = retired_[k].exchange(nullptr);
    const bool busy = sendsUnderWay();
    for (Connection* old : taken) {
        if (busy)
            retire(old);
        else
            std::unique_ptr<Connection> gone(old);
    }
}

}  // namespace kervale
