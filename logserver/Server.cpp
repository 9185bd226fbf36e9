#include "Server.h"

#include <chrono>
#include <cstring>
#include <new>
#include <mutex>

#include "Configuration.h"
#include "Counters.h"
#include "Diagnostics.h"
#include "ExitHold.h"
#include "FaultInjection.h"
#include "FileSystem.h"
#include "LogFile.h"
#include "PassJournal.h"
#include "Pipeline.h"
#include "Process.h"
#include "Thread.h"

namespace kervale {

namespace {

const LogMessage& receivedMessage(LibraryHandles& library, std::int32_t length) {
    // A short message is completed with zeros: nothing of the previous one is read as its own.
    if (length < static_cast<std::int32_t>(kMessageSize))
        std::memset(library.host.receiveBuffer + length, 0, kMessageSize - static_cast<std::size_t>(length));
    return *reinterpret_cast<const LogMessage*>(library.host.receiveBuffer);
}

// Hands the message to the pass, noting first what the exit takeover needs to handle it again
// (ExitTakeover.h), where an exit can end the thread anywhere. The pass holds work not yet
// stored until endPass.
void handToPass(LibraryHandles& library, const LogMessage& message) {
    if (platform::faultDue(platform::Fault::outOfMemory)) throw std::bad_alloc();
    HostedServer& host = library.host;
    if (platform::exitEndsOtherThreadsFirst()) host.takeover.begin(*host.state.area);
    host.state.slotPosition = host.slot.releasedPosition();
    handleInPass(host.state, message, host.receivedAt);
    host.takeover.holding(host.state.pass.open);
}

void endPassWork(LibraryHandles& library) {
    if (!library.host.takeover.pending()) return;
    endPass(library.host.state);
    library.host.takeover.holding(false);
}

// Lets the slot forget the messages read so far, whose work is stored. The pass's record says so
// first: a server ended in the middle of the release has the next one pass over the rest of them
// rather than undo their work.
void releaseStored(LibraryHandles& library) {
    if (library.host.state.journal != nullptr)
        markStored(*library.host.state.journal, library.host.slot.readPosition());
    library.host.slot.release();
}

// Before the first read of a server that took the slot over: the work of a pass that its last
// owner left unfinished is undone, or the messages whose work is stored are passed over.
void recoverUnfinishedPass(LibraryHandles& library) {
    HostedServer& host = library.host;
    const std::uint64_t stored = recoverPass(host.state, *host.state.journal, host.slot.releasedPosition());
    while (host.slot.readPosition() < stored && host.slot.read(host.receiveBuffer, kReceiveBufferSize) >= 0) {
    }
    host.slot.release();
}

// While the exit hold cannot be had, the server looks again this often.
constexpr std::uint32_t kExitHoldRetryMs = 1;

// While another server holds the log folder, a server with messages looks again this often.
constexpr std::uint32_t kLogBusyRetryMs = 50;

// The folder the next pass writes in: the one configured last (each message configures again
// while no log was opened in this life of the area), or, before the first configuration of this
// life, the one the configuration names now.
void nextLogFolder(const ServerState& state, char (&folder)[sizeof SharedArea::logDir]) {
    if (state.area->mode == kModeUnconfigured)
        std::memcpy(folder, settingsFromFile().logDir, sizeof folder);
    else
        std::memcpy(folder, state.area->logDir, sizeof folder);
    folder[sizeof folder - 1] = '\0';
}

// One writer per log, whatever happened to the objects through which servers find each other: a
// pass writes only while this server holds its log folder's lock (FolderLock.h), taken by the
// first pass with messages and held until the server ends. While another server holds it, the
// messages wait in the slot (dropped, counted, only once it is full) and the server looks again
// every kLogBusyRetryMs. A folder that cannot be had at all is left to the pass, which finds no
// log there either and counts its drops.
bool holdLogFolder(LibraryHandles& library) {
    char folder[sizeof SharedArea::logDir];
    nextLogFolder(library.host.state, folder);
    library.host.logBusy = library.host.logFolder.hold(folder) == platform::FolderHold::busy;
    return !library.host.logBusy;
}

// Counts what the slot lost to another process's hand since the last look.
void countSlotLosses(LibraryHandles& library) {
    const std::uint64_t lost = library.host.slot.lostMessages();
    if (lost <= library.host.lostCounted) return;
    count(Counter::droppedSlotLost, lost - library.host.lostCounted);
    library.host.lostCounted = lost;
}

bool isStopMessage(const LibraryHandles& library, std::int32_t length) {
    return length >= static_cast<std::int32_t>(kStopMessageSize) &&
           std::memcmp(library.host.receiveBuffer, kStopMessage, kStopMessageSize) == 0;
}

using Clock = std::chrono::steady_clock;

// One pass over the messages waiting now. A read that yields nothing (an empty message) still
// consumes its message, so a pass always ends. With `watchStop` a stop message ends the pass and
// the result is false; otherwise every message with content goes to the pipeline. The pass ends
// early at `until`.
bool receivePass(LibraryHandles& library, platform::MailSlotServer& slot, bool watchStop,
                 Clock::time_point until = Clock::time_point::max()) {
    std::uint32_t count = 0;
    std::uint32_t nextSize = 0;
    const bool asked = slot.info(count, nextSize);
    countSlotLosses(library);
    if (!asked) return !watchStop;
    library.host.logBusy = false;
    if (count != 0) library.host.lastMessage = Clock::now();
    if (count == 0 || !holdLogFolder(library)) return true;  // what waits stays in the slot
    if (library.host.recoveryPending) {  // the log is this server's to cut back now
        library.host.recoveryPending = false;
        recoverUnfinishedPass(library);
    }
    bool goOn = true;
    for (; count > 0; --count) {
        if (passMustEnd(library.host.state)) endPassWork(library);
        const std::int32_t length = slot.read(library.host.receiveBuffer, kReceiveBufferSize);
        if (length < 0) break;  // nothing left after all
        if (length == 0) continue;
        if (watchStop && isStopMessage(library, length)) {
            goOn = false;
            break;
        }
        kervale::count(Counter::received);
        library.host.receivedAt = slot.handedOverAt();
        const LogMessage& message = receivedMessage(library, length);
        library.host.takeover.taken();  // from here an ended thread's detach handles it
        handToPass(library, message);
        // The work of every message read is stored when no pass holds any: the slot may forget
        // them (an owner killed before leaves them to the next one).
        if (!library.host.state.pass.open) releaseStored(library);
        if (Clock::now() >= until) break;
    }
    endPassWork(library);
    // Their work is stored: only now may the slot forget them (an owner killed before this
    // leaves them to the next one).
    releaseStored(library);
    countSlotLosses(library);
    return goOn;
}

// How long a stopping server goes on reading. Where the slot keeps its messages for the next
// owner, a stop is bounded (what is left is read first by the next server) and shorter than a
// client's wait for "MutexLog", so that no client gives up on a server that is only stopping;
// elsewhere everything waiting is read.
Clock::time_point drainEnd() {
    return platform::mailSlotKeepsMessages() ? Clock::now() + std::chrono::milliseconds(kStopDrainMs)
                                             : Clock::time_point::max();
}

bool slotEmpty(platform::MailSlotServer& slot) {
    std::uint32_t count = 0;
    std::uint32_t nextSize = 0;
    return !slot.info(count, nextSize) || count == 0;
}

// The server's last steps, under "MutexLog" (see Server.h): no client can find the slot reachable
// while the event says otherwise, or start a server while this one still owns the slot. Nothing
// to do once the slot is closed, so a detach may take these steps for an ended thread whatever
// it had done.
void closeServer(LibraryHandles& library) {
    platform::MailSlotServer& slot = library.host.slot;
    if (!slot.valid()) return;
    const platform::NamedMutexHold hold(library.mutex, library.mutex.lock(kEndLockWaitMs));
    // A slot that writers no longer reach keeps nothing for the next server: it is read to the
    // end (it is sealed, so that ends), as far as this server may write the log.
    const bool kept = slot.reachable();
    slot.seal();
    const Clock::time_point until = kept ? drainEnd() : Clock::time_point::max();
    library.host.logBusy = false;
    while (!slotEmpty(slot) && Clock::now() < until && !library.host.logBusy)
        receivePass(library, slot, false, until);
    std::uint32_t left = 0;
    std::uint32_t nextSize = 0;
    if (!kept && slot.info(left, nextSize) && left != 0) {
        count(Counter::droppedSlotLost, left);
        platform::diagnostic("%u messages left in a mail slot that writers no longer reach are "
                             "dropped: another server writes the log", left);
    }
    closeLog(library.host.state);  // kept open since the last pass
    library.host.logFolder.release();
    library.host.logBusy = false;
    // Closed at once after it was last found empty: where a slot cannot be sealed, a message
    // written later is lost with it.
    {
        const std::lock_guard<platform::ProcessLock> closing(library.host.slotClosing);
        slot.close();
    }
    void* view = library.host.state.area;
    library.host.state.area = nullptr;
    library.area.unmapView(view);
    library.serverRunning.reset();
    setHost(0);
    platform::diagnostic("server stopped in process %lu", platform::currentProcessId());
}

// A server whose thread cannot go on (it ran out of memory: the host's address space or memory
// is limited) gives the slot up as a server that died would: the pass it was handling is left
// to the next server, which undoes it and handles its messages again. The host lives on.
void abandonServer(LibraryHandles& library, int systemError) {
    HostedServer& host = library.host;
    forgetPass(host.state);
    host.takeover.holding(false);
    {
        const std::lock_guard<platform::ProcessLock> closing(host.slotClosing);
        host.slot.abandon();
    }
    // The next server, perhaps in this process, must be able to write the log.
    host.logFolder.release();
    host.logBusy = false;
    void* view = host.state.area;
    host.state.area = nullptr;
    library.area.unmapView(view);
    library.serverRunning.reset();
    setHost(0);
    // Said once it is so: a call made after this line finds no server and starts the next one.
    platform::failure(systemError, "server stopped in process %lu, the next server takes its messages over",
                      platform::currentProcessId());
}

void serve(LibraryHandles& library) {
    platform::MailSlotServer& slot = library.host.slot;
    // The area is mapped before the slot exists, so that a server that cannot map it never
    // owns the slot: nobody can write to a slot that closes again unread. (The starting client
    // waits for the start only for a bounded time, so others may look for a server meanwhile.)
    void* view = library.area.mapView();
    if (view == nullptr) {
        platform::diagnostic("server not started: the shared area cannot be mapped");
        library.serverStopped.set();
        return;
    }
    library.host.state.area = static_cast<SharedArea*>(view);  // unmapped by whatever ends the server
    bool created;
    {
        const std::lock_guard<platform::ProcessLock> opening(library.host.slotClosing);
        created = slot.create(kSlotName);
    }
    if (!created) {
        platform::diagnostic("server not started: the mail slot cannot be created");
        library.host.state.area = nullptr;
        library.area.unmapView(view);
        library.serverStopped.set();
        return;
    }
    library.host.state.keepLogOpen = !platform::openFileBlocksReplacement();
    library.host.state.passStored = [](void* host) { releaseStored(*static_cast<LibraryHandles*>(host)); };
    library.host.state.passStoredContext = &library;
    // Where the slot keeps its messages for the next owner, a message leaves it only once its
    // pass is stored, and the pass is recorded in the slot's note: a pass that a server ended
    // in the middle (whatever of its work had reached the log) is undone before its messages
    // are handled again.
    // The recovery cuts the log back: it waits for the first pass, which holds the log folder.
    library.host.state.journal = static_cast<PassJournal*>(slot.note());
    library.host.recoveryPending = library.host.state.journal != nullptr;
    setHost(platform::currentProcessId());
    platform::diagnostic("server started in process %lu", platform::currentProcessId());
    library.serverRunning.set();

    // Receive loop: while messages come (the one that started it, most likely), looks at the
    // slot every kPollMs; after a quiet spell, sleeps until a message arrives or a stop request
    // wakes it; while another server holds the log, looks again now and then. A slot that
    // writers no longer reach ends the server: the next call anywhere starts one on the slot
    // they reach.
    // The slot and the log are touched only under the exit hold (ExitHold.h): a process that
    // exits ends this thread between two passes, or in its wait, never in the middle of taking
    // messages from the slot or writing the log; the exit's detach handles what waits then. While
    // the hold cannot be had (the exit may be underway, or another thread loads a library), the
    // thread touches nothing and looks again.
    library.host.lastMessage = Clock::now();
    bool asleep = false;
    for (;;) {
        bool quiet = false;
        {
            const platform::ExitHold exitHeld;
            if (!exitHeld.held() && !library.host.stopRequested.load()) {
                platform::sleepMs(kExitHoldRetryMs);
                continue;
            }
            if (library.host.stopRequested.load() || !receivePass(library, slot, true) || !slot.reachable())
                break;
            quiet = !library.host.logBusy &&
                    Clock::now() - library.host.lastMessage >= std::chrono::milliseconds(kQuietMs);
            if (quiet && !asleep) {
                count(Counter::serverSleeps);
                // An idle server holds no log open: others may rotate or remove it at will.
                closeLog(library.host.state);
            }
        }
        if (library.host.logBusy) {
            platform::sleepMs(kLogBusyRetryMs);
        } else if (!quiet) {
            asleep = false;
            slot.pollWait(kPollMs);
        } else {
            asleep = true;
            slot.waitForMessage(platform::MailSlotServer::kWaitUntilWoken);
        }
    }
    // Drain: what was waiting when the stop came.
    receivePass(library, slot, false, drainEnd());
    closeServer(library);
    library.serverStopped.set();
}

// No exception leaves the thread: it would end the host.
void serverMain(void* argument) {
    LibraryHandles& library = *static_cast<LibraryHandles*>(argument);
    try {
        serve(library);
        return;
    } catch (const std::bad_alloc&) {
        abandonServer(library, platform::outOfMemoryError());
    } catch (...) {
        abandonServer(library, 0);
    }
    library.serverStopped.set();
}

}  // namespace

bool startServer(LibraryHandles& library, std::uint32_t waitMs) {
    // One bound for all of it: the previous thread's end and the new one's start.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    // A previous server of this process has closed its slot already; let its thread finish.
    if (library.host.thread.valid() && !library.host.thread.waitFinished(waitMs)) return false;
    library.serverStopped.reset();
    library.host.stopRequested.store(false);
    // The thread may outlive an unload of the library: its code must stay mapped.
    platform::pinLibrary();
    platform::Thread thread;
    if (!thread.start(&serverMain, &library)) return false;
    library.host.thread = std::move(thread);
    library.host.hosting = true;
    library.host.hostPid = platform::currentProcessId();

    while (Clock::now() < deadline) {
        if (library.serverRunning.wait(5) == platform::WaitResult::signalled) return true;
        if (library.serverStopped.isSet()) return false;  // it could not start
    }
    return false;
}

void requestStop(LibraryHandles& library) {
    library.host.stopRequested.store(true);
    const std::lock_guard<platform::ProcessLock> closing(library.host.slotClosing);
    if (library.host.slot.valid()) library.host.slot.wake();
}

void takeOverEndedServer(LibraryHandles& library) {
    HostedServer& host = library.host;
    // A system may end a thread a little after it was told to (Wine does it by a signal): what
    // the thread used is taken over only once it has gone.
    if (!host.thread.waitFinished(kServerEndWaitMs)) return;
    if (host.takeover.pending() && host.state.area != nullptr)
        host.takeover.takeOver(host.state, *reinterpret_cast<const LogMessage*>(host.receiveBuffer),
                               host.receivedAt);
    closeServer(library);
}

}  // namespace kervale
