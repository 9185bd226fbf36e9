// What a process keeps while it hosts the server: the thread, its slot and its state. Changed only
// under "MutexLog" and at detach (see Server.h), except the thread's own state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include "ExitTakeover.h"
#include "FolderLock.h"
#include "LogMessage.h"
#include "MailSlot.h"
#include "ProcessLock.h"
#include "ServerState.h"
#include "Thread.h"

namespace kervale {

inline constexpr std::size_t kReceiveBufferSize = 1600;

struct HostedServer {
    // A process forked from the host inherits these but is no host: `hostPid` tells.
    bool hosting = false;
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
    // The right to write the log's folder, held from the first pass that writes until the server
    // ends (see Server.cpp); `logBusy` while another server holds it.
    platform::FolderLock logFolder;
    bool logBusy = false;
    bool recoveryPending = false;  // the slot's record of an unfinished pass is not looked at yet
    std::chrono::steady_clock::time_point lastMessage{};  // when a pass last found messages waiting
    std::uint64_t lostCounted = 0;  // of the slot's lostMessages, those counted already
    alignas(LogMessage) unsigned char receiveBuffer[kReceiveBufferSize];
    HandedOverAt receivedAt;  // when the message in receiveBuffer was handed over
    ExitTakeover takeover;
};

}  // namespace kervale
