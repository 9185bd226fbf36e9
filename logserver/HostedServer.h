// What a process keeps while it hosts the server: the thread, its slot and its state. Changed only
// under "MutexLog" and at detach (see Server.h), except the thread's own state.
#pragma once

#include <atomic>
#include <cstddef>

#include "ExitTakeover.h"
#include "LogMessage.h"
#include "MailSlot.h"
#include "ProcessLock.h"
#include "ServerState.h"
#include "Thread.h"

namespace kervale {

inline constexpr std::size_t kReceiveBufferSize = 1600;

struct HostedServer {
    // A process forked from the host inherits these but is no host: `hostPid` tells.
    std::int16_t hosting = 0;
    unsigned long hostPid = 0;
    platform::Thread thread;
    std::atomic<bool> stopRequested{false};  // detach asks this process's server to stop
    // Held while the slot is made or closed: a stop request's wake never meets either. (A process
    // forked while its parent's server held it finds it free.)
    platform::ProcessLock slotClosing;
    // The thread's own, kept here rather than on its stack, so that a detach can take its last
    // steps when the platform has ended the thread before them (see ExitTakeover.h).
    platform::MailSlotServer slot;
    ServerState state;  // the area view and the log
    alignas(LogMessage) unsigned char receiveBuffer[kReceiveBufferSize];
    HandedOverAt receivedAt;  // when the message in receiveBuffer was handed over
    ExitTakeover takeover;
};

}  // namespace kervale
