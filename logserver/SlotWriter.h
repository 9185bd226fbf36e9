// The client's way to the mail slot: one MailSlotClient per process, shared by its threads and
// opened again only when a server did not take a message.
// POSIX: the client keeps the slot mapped across calls, so a call costs one write.
// Win32: the client holds only the slot's name; each call opens the slot for its one write.
#pragma once

#include <cstdint>
#include <shared_mutex>

#include "MailSlot.h"

namespace kervale {

class SlotWriter {
  public:
    explicit SlotWriter(const char* slotName);

    // Writes one message through the process's client, opening it first when there is none and
    // opening it again once when no server took it (a new server may own the slot now). Waits
    // no more than the slot's own bound, and, in a process forked from the one that made it, a
    // short one for this object's lock (which a thread of the parent may have held at the fork).
    platform::WriteResult send(const void* data, std::uint32_t size);

    // Drops the client and opens it again: true when a server owns the slot now.
    bool reconnect();

  private:
    const char* slotName_;
    unsigned long pid_;  // the process that made it
    std::shared_mutex lock_;  // shared for writes, exclusive to replace the connection
    platform::MailSlotClient client_;
};

}  // namespace kervale
