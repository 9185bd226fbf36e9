// The client's way to the mail slot: one connection per process, shared by its threads and made
// again only when a server did not take a message.
// POSIX: a connection keeps the slot mapped, so a send is one write into it.
// Win32: a connection holds only the slot's name; each send opens the slot for its one write.
//
// A send takes no lock: it pins the current connection with one atomic count, so that it never
// waits for a thread that replaces the connection, a signal handler that interrupted a send of its
// own thread can send too, and a process forked while other threads were sending (their pins
// never end in it) finds nothing held. A connection that is replaced is freed once no send of this
// process is under way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "MailSlot.h"

namespace kervale {

class SlotWriter {
  public:
    explicit SlotWriter(const char* slotName);
    ~SlotWriter();
    SlotWriter(const SlotWriter&) = delete;
    SlotWriter& operator=(const SlotWriter&) = delete;

    // Writes one message through the current connection. Without one, makes it first, unless
    // `mayConnect` is false (a signal handler's call: making one allocates and opens files).
    // Waits no more than the slot's own bound.
    platform::WriteResult send(const void* data, std::uint32_t size, bool mayConnect = true);

    // True when a server owns the slot now: through the current connection while it reaches one,
    // else through a new connection, which becomes the current one.
    bool reconnect();

  private:
    struct Connection {
        platform::MailSlotClient client;
    };
    static constexpr int kRetired = 8;

    void pin();
    void unpin();
    bool sendsUnderWay() const;
    void retire(Connection* old);
    void freeRetired();

    const char* slotName_;
    std::atomic<Connection*> current_{nullptr};
    // This process's id (high 32 bits) and its sends under way (low 32): a count inherited from
    // a parent's threads at a fork is another process's, and starts again at zero.
    std::atomic<std::uint64_t> sending_{0};
    std::atomic<Connection*> retired_[kRetired] = {};
};

}  // namespace kervale
