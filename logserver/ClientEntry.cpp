#include "ClientEntry.h"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <memory>

#include "CallFrame.h"
#include "Counters.h"
#include "Diagnostics.h"
#include "FileSystem.h"
#include "LibraryHandles.h"
#include "Pipeline.h"
#include "Process.h"
#include "Server.h"
#include "SharedArea.h"
#include "SharedMemory.h"

namespace kervale {

namespace {

// The process's handles. Plain pointers with no destructor of their own: at process exit the
// runtime destroys static objects before the library's detach runs, and a server thread may
// still use them until detach has stopped it.
std::atomic<LibraryHandles*> attached{nullptr};
std::atomic<int> callsInFlight{0};

constexpr std::uint32_t kCallsDrainWaitMs = 5000;
// A forked child's count of calls in flight may include its parent's calls at the fork.
constexpr std::uint32_t kForkedCallsWaitMs = 100;
// One deadline covers every wait of a call: the objects opened again, "MutexLog", a server start,
// a full slot. Where the slot keeps its messages for the next server (POSIX), a stopping server
// lets go of the mutex within half a second, and no call takes more than 1 s (900 ms leaves
// room for the steps after the last wait). Where a stopping server must read everything before
// it lets go (Win32: a closed slot loses what it holds), a call waits for the mutex as long as a
// stop may take. Either way a frozen owner costs one wait; later calls only try the mutex. (A
// start that takes longer goes on in its thread; the call that began it has left its message in
// the slot where the slot keeps messages, and drops it, counted, elsewhere.)
constexpr std::uint32_t kCallBoundMs = 900;
std::uint32_t callBoundMs() { return platform::mailSlotKeepsMessages() ? kCallBoundMs : kServerEndWaitMs; }
// A process whose kernel objects could not be opened tries again at most this often.
constexpr std::uint64_t kReopenIntervalMs = 1000;
// A write fails when the server it reached is stopping; each further attempt looks again under
// "MutexLog" and finds or starts the next server.
constexpr int kDeliveryAttempts = 4;

using Clock = std::chrono::steady_clock;

std::uint64_t nowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Counts a GravaLog call in flight, so that detach does not free what the call uses.
class CallGuard {
  public:
    CallGuard() { ++callsInFlight; }
    ~CallGuard() { --callsInFlight; }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
};

// A process forked from the host inherits its host state, but not its server thread nor its
// ownership of the slot: it forgets them (leaving what they point to alone) and is a plain client.
// The pass its parent's thread was handling goes too (its copy of the log, with lines the parent
// may store itself): a server this process starts later begins with no pass of its own.
void forgetInheritedServer(LibraryHandles& library) {
    if (!library.host.hosting || library.host.hostPid == platform::currentProcessId()) return;
    library.host.hosting = false;
    library.host.hostPid = 0;
    library.host.thread = platform::Thread{};  // the parent's thread: never waited for here
    library.host.slot.close();                  // drops this copy; the parent's slot stays
    library.host.state.area = nullptr;
    forgetPass(library.host.state);
    library.host.takeover.holding(false);  // the parent's work, not this process's
}

// Opens the named objects into these handles; each one that cannot be opened is said on the
// diagnostic channel.
bool openNamedObjects(platform::SharedMemory& area, platform::NamedMutex& mutex, platform::Event& event) {
    bool ok = true;
    if (!area.open(kAreaName, kAreaSize)) {
        platform::diagnostic("the shared area \"%s\" cannot be opened", kAreaName);
        ok = false;
    }
    if (!mutex.open(kMutexName)) {
        platform::diagnostic("the mutex \"%s\" cannot be opened", kMutexName);
        ok = false;
    }
    if (!event.openNamed(kServerEventName)) {
        platform::diagnostic("the event \"%s\" cannot be opened", kServerEventName);
        ok = false;
    }
    return ok;
}

// Opens the named objects again after they could not be opened (a root that was not usable
// yet), at most once per kReopenIntervalMs in the process and by one caller at a time.
bool reopenObjects(LibraryHandles& library) {
    std::uint64_t last = library.lastReopenMs.load();
    const std::uint64_t now = nowMs();
    if (now - last < kReopenIntervalMs || !library.lastReopenMs.compare_exchange_strong(last, now))
        return false;
    openCounters();
    platform::SharedMemory area;
    platform::NamedMutex mutex;
    platform::Event event;
    if (!openNamedObjects(area, mutex, event)) {
        platform::diagnostic("the kernel objects still cannot be opened");
        return false;
    }
    // No other thread uses these handles until objectsReady says so.
    library.area = std::move(area);
    library.mutex = std::move(mutex);
    library.serverRunning = std::move(event);
    library.objectsReady.store(true, std::memory_order_release);
    platform::diagnostic("the kernel objects are open now");
    return true;
}

enum class Reach { reachable, unreachable, frozen, left };

// Under "MutexLog": makes sure a server owns the slot and that "EventServLog" says so. Where the
// slot keeps its messages, a server is started only once `message` waits in the slot (`left`):
// the server reads it first, also when its start outlasts this call's wait, and the next server
// does when the start fails. With no message (a process that only hosts) none is left.
Reach ensureServer(LibraryHandles& library, const void* message) {
    // While an earlier wait ran out, the mutex is only tried: its owner is frozen still, or it
    // has let go and the try succeeds.
    const bool stalled = library.mutexStalled.load();
    const std::uint32_t waitMs = stalled ? 0 : platform::callTimeLeft(callBoundMs());
    const platform::LockResult locked = library.mutex.lock(waitMs);
    if (locked == platform::LockResult::timedOut) {
        // A wait cut short by the call's deadline says nothing of the owner.
        if (!stalled && waitMs > 0) {
            platform::diagnostic("\"MutexLog\" is held by a process that does not let go");
            library.mutexStalled.store(true);
        }
        return Reach::frozen;
    }
    if (locked == platform::LockResult::failed) return Reach::reachable;  // cannot test; the send will tell
    const platform::NamedMutexHold hold(library.mutex, locked);
    library.mutexStalled.store(false);
    forgetInheritedServer(library);
    // An abandoned mutex only means its owner died, perhaps while starting a server: the test
    // below is what tells whether one runs, so it is made all the same.
    bool reachable = library.writer.reconnect();
    if (reachable) {
        if (!library.serverRunning.isSet()) library.serverRunning.set();  // lost by a failed start
    } else {
        // No server, or its host was killed and left the event set: start one here. A start
        // that another process's server has just beaten (processes that opened their kernel
        // objects at different times need not share this mutex) finds that one.
        library.serverRunning.reset();
        const bool left = message != nullptr && platform::leaveInMailSlot(kSlotName, message, kMessageSize, platform::Seal::lift) ==
                                                    platform::WriteResult::written;
        startServer(library, platform::callTimeLeft(callBoundMs()));
        reachable = library.writer.reconnect();
        if (left) return Reach::left;
    }
    return reachable ? Reach::reachable : Reach::unreachable;
}

void dropFrozen() {
    count(Counter::droppedServerFrozen);
    platform::diagnostic("message dropped: the server has taken nothing within the bound");
}

// "MutexLog" could not be had in time: its owner is starting a server slowly, stopping one, or
// frozen. Where the slot keeps its messages and no server owns it, the message waits there for
// the next server (the start under way reads it first), unless the last server sealed the slot as
// it stopped; a server that runs by now takes it. Otherwise it is dropped and counted.
void deliverWithoutMutex(LibraryHandles& library, const void* message) {
    const platform::WriteResult left =
        platform::leaveInMailSlot(kSlotName, message, kMessageSize, platform::Seal::keep);
    if (left == platform::WriteResult::written) return;
    if (left == platform::WriteResult::noServer && library.writer.reconnect()) {
        const platform::WriteResult sent = library.writer.send(message, kMessageSize);
        if (sent == platform::WriteResult::written) return;
    }
    dropFrozen();
}

// A call that interrupted a call of its own thread (a signal handler) takes only the way that
// waits for nothing the interrupted call may hold and allocates nothing: a running server's
// slot. Otherwise its message is dropped and counted.
void dropInterrupting() {
    count(Counter::droppedInterrupting);
    platform::diagnostic("message dropped: a call from a signal handler found no server to take it at once");
}

// The slot's room was written over by another process, and its server has not repaired it yet
// (it has been told): what was found is said where it was found (the platform's diagnostic).
void dropDamaged() {
    count(Counter::droppedSlotLost);
    platform::diagnostic("message dropped: the mail slot is damaged and not repaired yet");
}

void deliver(LibraryHandles& library, const void* message, bool nested) {
    if (!library.objectsReady.load(std::memory_order_acquire) && (nested || !reopenObjects(library))) {
        if (nested) return dropInterrupting();
        count(Counter::droppedNoServer);
        platform::diagnostic("message dropped: the kernel objects are not open");
        return;
    }
    // Fast path: a server runs and takes the message.
    if (library.serverRunning.isSet()) {
        const platform::WriteResult result = library.writer.send(message, kMessageSize, !nested);
        if (result == platform::WriteResult::written) return;
        if (result == platform::WriteResult::full) return dropFrozen();
        if (result == platform::WriteResult::damaged) return dropDamaged();
    }
    if (nested) return dropInterrupting();
    for (int attempt = 0; attempt < kDeliveryAttempts; ++attempt) {
        const Reach reach = ensureServer(library, message);
        if (reach == Reach::left) return;
        if (reach == Reach::frozen) return deliverWithoutMutex(library, message);
        if (reach == Reach::unreachable) break;  // no server could be started: the message is lost
        const platform::WriteResult result = library.writer.send(message, kMessageSize);
        if (result == platform::WriteResult::written) return;
        if (result == platform::WriteResult::full) return dropFrozen();
        if (result == platform::WriteResult::damaged) return dropDamaged();
        if (platform::callTimeLeft(callBoundMs()) == 0) break;
    }
    count(Counter::droppedNoServer);
    platform::diagnostic("message dropped: no server takes messages");
}

// One call, with everything it may meet kept inside: no exception leaves it (a connection or a
// thread that cannot be had for want of memory drops the message, counted). Kept out of GravaLog,
// whose frame must hold nothing that needs a cleanup (see CallFrame.h).
[[gnu::noinline]] void call(const void* message) noexcept {
    const CallGuard guard;
    const platform::CallFrame frame(callBoundMs());
    LibraryHandles* library = attached.load();
    if (library == nullptr || message == nullptr) return;
    try {
        deliver(*library, message, frame.nested());
    } catch (...) {
        count(Counter::droppedNoServer);
        platform::failure(platform::outOfMemoryError(), "message dropped");
    }
}

bool waitForCalls(std::uint32_t timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (callsInFlight.load() != 0) {
        if (Clock::now() > deadline) return false;
        platform::sleepMs(1);
    }
    return true;
}

}  // namespace

namespace {

void attachHandles() {
    auto library = std::make_unique<LibraryHandles>();
    openCounters();
    if (platform::diagnosticsEnabled()) {
        char drive[1024];
        if (!platform::lookUpHostPath("C:/", drive, sizeof drive)) std::snprintf(drive, sizeof drive, "(none)");
        platform::diagnostic("attached: drive C: is %s, slot %s", drive, kSlotName);
    }
    // A missing object makes the calls deliver nothing, and loading the library never fails on
    // its account; each failure is said on the diagnostic channel.
    const bool opened = openNamedObjects(library->area, library->mutex, library->serverRunning);
    library->serverStopped.createUnnamed();
    if (opened)
        library->objectsReady.store(true);
    else  // tried again at a later call
        library->lastReopenMs.store(nowMs());
    library->attachPid = platform::currentProcessId();
    attached.store(library.release());
}

}  // namespace

void attach() {
    if (attached.load() != nullptr) return;
    try {
        attachHandles();
    } catch (...) {  // out of memory at load: the library stays unattached, its calls deliver nothing
        platform::diagnostic("not attached: out of memory");
    }
}

void detach(OtherThreads others) {
    std::unique_ptr<LibraryHandles> library(attached.exchange(nullptr));
    if (!library) return;
    // A forked child hosts nothing of its parent's, and what its parent's threads were doing at
    // the fork (a call in flight, a server) never ends in it: it waits for none of that. Unless
    // it started a server of its own, the handles are left to the system.
    const bool forked = library->attachPid != platform::currentProcessId();
    if (forked) {
        forgetInheritedServer(*library);
        if (!library->host.hosting) {
            library.release();
            return;
        }
    }
    if (others == OtherThreads::ended) {
        // No call is in flight any more, and the server thread, if this process hosts one, has
        // gone without its last steps: they are taken here, so that what waits in the slot is
        // logged and the next call anywhere starts a new server. The handles are left to the
        // system, which closes them as the process ends: an ended thread may have left any of
        // the objects behind them in the middle of a change.
        if (library->host.hosting) {
            library->host.hosting = false;
            takeOverEndedServer(*library);
        }
        library.release();
        return;
    }
    bool idle = waitForCalls(forked ? kForkedCallsWaitMs : kCallsDrainWaitMs);
    if (idle && library->host.hosting) {
        library->host.hosting = false;
        // Only this process's own thread is asked to stop, in process: a server that another
        // process hosts is never stopped by this detach.
        requestStop(*library);
        if (others == OtherThreads::canEnd)
            idle = library->host.thread.waitFinished(kServerEndWaitMs);
        else  // its stop event is its last act with the handles
            idle = library->serverStopped.wait(kServerEndWaitMs) == platform::WaitResult::signalled;
    }
    // Something still uses the handles (a call or the server thread did not finish in time):
    // they are left to it rather than freed under it.
    if (!idle) library.release();
}

ServerPlace hostServer() {
    CallGuard guard;  // detach leaves the handles alone meanwhile
    LibraryHandles* library = attached.load();
    if (library == nullptr) return ServerPlace::none;
    if (!library->objectsReady.load(std::memory_order_acquire) && !reopenObjects(*library))
        return ServerPlace::none;
    const platform::CallFrame frame(callBoundMs());
    if (ensureServer(*library, nullptr) != Reach::reachable) return ServerPlace::none;
    return library->host.hosting && library->host.hostPid == platform::currentProcessId()
               ? ServerPlace::here
               : ServerPlace::elsewhere;
}

AreaOutlook lookAtArea() {
    CallGuard guard;
    AreaOutlook outlook;
    outlook.mode = kModeUnconfigured;
    LibraryHandles* library = attached.load();
    if (library == nullptr || !library->objectsReady.load(std::memory_order_acquire)) return outlook;
    if (void* view = library->area.mapView()) {
        // The server (perhaps this process's own thread) may be writing the area meanwhile.
        auto& area = *static_cast<SharedArea*>(view);
        outlook.mode = std::atomic_ref<std::int16_t>(area.mode).load(std::memory_order_relaxed);
        library->area.unmapView(view);
    }
    outlook.others = library->area.otherHolders();
    outlook.served = platform::lookAtMailSlot(kSlotName).served;
    return outlook;
}

}  // namespace kervale

// The thread cannot be cancelled inside the call; a cancellation requested meanwhile acts after
// it, once the call holds nothing. An asynchronous one may land on any instruction of this frame,
// which therefore holds nothing that needs a cleanup (see CallFrame.h).
extern "C" KERVALE_API KERVALE_PLAIN_FRAME int32_t KERVALE_CALL GravaLog(const void* msg) {
    const kervale::platform::CancelState cancellation = kervale::platform::holdCancellation();
    kervale::call(msg);
    kervale::platform::restoreCancellation(cancellation);
    return 1;
}
