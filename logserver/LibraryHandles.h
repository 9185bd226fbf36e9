// What one process that has the library loaded keeps: the handles of the machine-wide objects,
// its own stop event, its way to the slot, and the server it hosts (HostedServer.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "Event.h"
#include "HostedServer.h"
#include "NamedMutex.h"
#include "SharedMemory.h"
#include "SlotWriter.h"

namespace kervale {

inline constexpr char kAreaName[] = "LogVarGlobal";
inline constexpr char kMutexName[] = "MutexLog";
inline constexpr char kServerEventName[] = "EventServLog";
inline constexpr char kSlotName[] = "\\\\.\\mailslot\\Vantex";

struct LibraryHandles {
    platform::SharedMemory area;         // "LogVarGlobal"
    platform::NamedMutex mutex;          // "MutexLog": the test for a server and its start
    platform::Event serverRunning;       // "EventServLog": set while a server owns the slot
    platform::Event serverStopped;       // this process's stop event: set as its server ends
    SlotWriter writer{kSlotName};        // this process's way to the slot (see SlotWriter.h)
    // The three named objects above are open. Until then (a root that could not be used at
    // attach) calls open them again now and then; once set it stays set.
    std::atomic<bool> objectsReady{false};
    std::atomic<std::uint64_t> lastReopenMs{0};
    // A wait for "MutexLog" ran out (its owner is frozen): later calls only try it, until a try
    // succeeds, instead of each waiting the bound again.
    std::atomic<bool> mutexStalled{false};
    unsigned long attachPid = 0;  // a process forked after attach has another id

    HostedServer host;  // this process's server, while it hosts one
};

}  // namespace kervale
