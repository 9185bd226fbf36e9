// What one process that has the library loaded keeps: the handles of the machine-wide objects,
// its own stop event, and, while it hosts the server, the server thread and its state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "Event.h"
#include "LogMessage.h"
#include "MailSlot.h"
#include "NamedMutex.h"
#include "ServerState.h"
#include "SharedMemory.h"
#include "SlotWriter.h"
#include "Thread.h"

namespace kervale {

inline constexpr char kAreaName[] = "LogVarGlobal";
inline constexpr char kMutexName[] = "MutexLog";
inline constexpr char kServerEventName[] = "EventServLog";
inline constexpr char kSlotName[] = "\\\\.\\mailslot\\Vantex";

inline constexpr std::size_t kReceiveBufferSize = 1600;

struct LibraryHandles {
    platform::SharedMemory area;         // "LogVarGlobal"
    platform::NamedMutex mutex;          // "MutexLog": the test for a server and its start
    platform::Event serverRunning;       // "EventServLog": set while a server owns the slot
    platform::Event serverStopped;       // this process's stop event: set as its server ends
    SlotWriter writer{kSlotName};        // this process's way to the slot, kept open
    // The three named objects above are open. Until then (a root that could not be used at
    // attach) calls open them again now and then; once set it stays set.
    std::atomic<bool> objectsReady{false};
    std::atomic<std::uint64_t> lastReopenMs{0};
    // A wait for "MutexLog" ran out (its owner is frozen): later calls only try it, until a try
    // succeeds, instead of each waiting the bound again.
    std::atomic<bool> mutexStalled{false};
    unsigned long attachPid = 0;  // a process forked after attach has another id

    // Host side. `hosting`, `hostPid` and `serverThread` change only under "MutexLog" and at
    // detach. A process forked from the host inherits them but is no host: `hostPid` tells.
    std::int16_t hosting = 0;
    unsigned long hostPid = 0;
    platform::Thread serverThread;
    std::atomic<bool> stopRequested{false};  // detach asks this process's server to stop
    // Held while the slot is made or closed: a stop request's wake never meets either.
    std::mutex slotClosing;
    // The server thread's own, kept here rather than on its stack, so that a detach can take
    // its last steps when the platform has ended the thread before them.
    platform::MailSlotServer slot;
    ServerState server;                      // the area view and the log
    alignas(LogMessage) unsigned char receiveBuffer[kReceiveBufferSize];
    // While a message is handled, and until its pass's work is stored: the area and the count
    // of file changes from before the message, so that it can be handled again if the thread is
    // ended before anything reached the disk (the pass keeps the same for its earlier messages).
    std::atomic<bool> handling{false};
    SharedArea areaBefore{};
    std::uint64_t fileChangesBefore = 0;
};

}  // namespace kervale
