#include "MailSlot.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "CallFrame.h"
#include "Diagnostics.h"
#include "FaultInjection.h"
#include "FileSizeSignal.h"
#include "posix/Descriptor.h"
#include "posix/ForkClosedDescriptor.h"
#include "posix/KernelObjects.h"
#include "posix/MailRing.h"
#include "posix/MailSlotOwner.h"
#include "posix/RobustOpen.h"

// The slot is a ring of fixed slots (MailRing.h) in the file "<name>.ring" of the root's private
// folder, mapped by every process that writes or reads. Messages live in the file, not in the
// server: a server that exits, dies or freezes leaves them there, and the next one reads them
// first. Only the user can open the file, so nobody else can read, squat or block the slot.
//
// Who owns the slot is told twice:
//  - a robust mutex in "<name>.live", held by the server's thread: a writer tests it with one
//    load, and the kernel marks it the moment that thread dies, so a write after a server's death
//    fails. Only the server writes that file; writers map it read-only;
//  - a classic record lock on "<name>.owner", held by the server's process: the kernel drops it
//    when the process dies, a forked child does not inherit it, and nothing written into the
//    ring can fake it. Creating the slot takes it first, so it decides who owns the slot; a
//    writer asks it only when the server's heartbeat is old (a frozen or busy server, or a ring
//    whose mutex was overwritten), at most once per kRecheckMs.

namespace kervale::platform {

namespace {

using posix::RingView;
using posix::shared;

static_assert(posix::kRingNoteBytes == MailSlotServer::kSlotNoteSize);

// A writer waits at most this long for room while the server takes nothing.
constexpr std::uint32_t kFullWaitMs = 200;
// The server beats at every call of its loop (at least once per pass, 30 ms); older than this, a
// writer asks the owner lock.
constexpr std::uint64_t kHeartbeatStaleMs = 100;
constexpr std::uint64_t kRecheckMs = 20;
// How long a new server waits for a dead server's process to let go of the owner lock.
constexpr std::uint64_t kTakeoverWaitMs = 500;
// A process that initialises the ring holds "<name>.init" meanwhile; others wait this long.
constexpr std::uint32_t kInitWaitMs = 500;
// After a wait for the initialiser or for a dead server's owner lock ran out (a process holds it
// and is stopped, or stuck), this process only tries, until a try succeeds: it pays the wait once,
// and logging resumes as soon as the lock is let go.
std::atomic<bool> initStalled{false};
std::atomic<bool> ownerStalled{false};

void futexWait(std::uint32_t* word, std::uint32_t value, std::uint32_t timeoutMs) {
    const timespec relative{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000L};
    ::syscall(SYS_futex, word, FUTEX_WAIT, value, &relative, nullptr, 0);
}

pid_t currentPid() { return static_cast<pid_t>(currentProcessId()); }

void futexWake(std::uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0); }

void futexWaitForever(std::uint32_t* word, std::uint32_t value) {
    ::syscall(SYS_futex, word, FUTEX_WAIT, value, nullptr, nullptr, 0);
}

bool lockWithin(int fd, std::uint32_t boundMs) {
    const std::uint64_t deadline = posix::monotonicMs() + boundMs;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (posix::monotonicMs() >= deadline) return false;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

// The file-size limit of this process (RLIMIT_FSIZE), in bytes; none: the largest size_t.
std::size_t fileSizeLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// The slot count of the ring in `fd` when its header is sound and the file holds that many slots;
// 0 otherwise (a new file, or one whose header cannot be trusted).
std::uint32_t soundSlotCount(int fd) {
    posix::RingHeader h{};
    struct stat st {};
    if (::pread(fd, &h, offsetof(posix::RingHeader, ownerPid), 0) != static_cast<ssize_t>(offsetof(posix::RingHeader, ownerPid)) ||
        ::fstat(fd, &st) != 0)
        return 0;
    const bool sound = h.magic == posix::kRingMagic && h.version == posix::kRingVersion &&
                       h.slotSize == sizeof(posix::RingSlot) && posix::validSlotCount(h.slotCount) &&
                       static_cast<std::size_t>(st.st_size) >= posix::ringBytes(h.slotCount);
    return sound ? h.slotCount : 0;
}

// The ring file and the owner's mark, mapped. Their descriptors are closed once mapped: a host
// needs few.
struct Mapping {
    void* memory = nullptr;
    RingView ring;
    posix::LiveHeader* live = nullptr;
    char ownerPath[2400] = {};
    char name[128] = {};

    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (memory != nullptr) ::munmap(memory, posix::ringBytes(ring.slotCount));
        if (live != nullptr) ::munmap(live, sizeof *live);
    }

    bool open(const char* slotName, bool reader) {
        std::snprintf(name, sizeof name, "%s", slotName);
        char ringPath[2400];
        const posix::Descriptor fd(posix::openPrivateFile(slotName, ".ring", 0, ringPath, sizeof ringPath));
        // The owner file is never opened here: see MailSlotOwner.h.
        if (!fd || !posix::ownerPathOf(ringPath, ownerPath, sizeof ownerPath)) return false;
        const std::uint32_t slots = soundSlotCount(fd.get());
        if (slots != 0 ? !map(fd.get(), slots) : !make(fd.get(), ringPath)) return false;
        const posix::Descriptor liveFd(posix::openPrivateFile(slotName, ".live", sizeof(posix::LiveHeader)));
        if (!liveFd) return false;
        void* mark = ::mmap(nullptr, sizeof(posix::LiveHeader), reader ? PROT_READ | PROT_WRITE : PROT_READ,
                            MAP_SHARED, liveFd.get(), 0);
        if (mark == MAP_FAILED) {
            failure(lastSystemError(), "cannot map the mail slot's owner mark");
            return false;
        }
        live = static_cast<posix::LiveHeader*>(mark);
        return true;
    }

    bool map(int fd, std::uint32_t slots) {
        void* view = ::mmap(nullptr, posix::ringBytes(slots), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED) {
            failure(lastSystemError(), "cannot map the mail ring");
            return false;
        }
        memory = view;
        ring = posix::ringAt(memory, slots);
        return true;
    }

    // A new file (or one whose header cannot be trusted) gets an empty ring, made by one process
    // at a time: as large as the full ring, or as this process's file-size limit allows. Its
    // blocks are allocated before it is mapped: a full disk fails here, not as a signal at the
    // first touch.
    bool make(int fd, const char* path) {
        const posix::ForkClosedDescriptor gate([this] { return posix::openPrivateFile(name, ".init", 0); });
        if (!gate) return false;
        const bool stalled = initStalled.load();
        const std::uint32_t waitMs = stalled ? 0 : callTimeLeft(kInitWaitMs);
        if (!lockWithin(gate.get(), waitMs)) {
            if (waitMs > 0) {
                initStalled.store(true);
                diagnostic("mail ring of %s: its initialisation is held by a process that does not let go", name);
            }
            return false;
        }
        initStalled.store(false);
        std::uint32_t slots = soundSlotCount(fd);  // made meanwhile by another process
        if (slots != 0) return map(fd, slots);
        const std::size_t limit = fileSizeLimit();
        slots = posix::kRingSlots;
        while (slots > posix::kMinRingSlots && posix::ringBytes(slots) > limit) slots /= 2;
        {
            // Past a file-size limit the allocation fails (EFBIG) instead of ending the process.
            const FileSizeSignalBlock block;
            const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(posix::ringBytes(slots)));
            if (rc != 0) {
                failure(rc, "cannot allocate %zu bytes for %s", posix::ringBytes(slots), path);
                return false;
            }
        }
        if (!map(fd, slots)) return false;
        posix::initialiseRing(ring);
        if (slots < posix::kRingSlots)
            diagnostic("mail ring initialised for %s with %u slots, not %u: the file-size limit of this "
                       "process (%zu bytes) allows no more; the ring keeps this size",
                       name, slots, posix::kRingSlots, limit);
        else
            diagnostic("mail ring initialised for %s", name);
        return true;
    }
};

}  // namespace

// ---- server ---------------------------------------------------------------------------------

struct MailSlotServer::Impl {
    Mapping map;
    posix::RingReader reader;
    pid_t pid = currentPid();
    bool owner = false;
    bool abandoned = false;  // the messages read stay for the next owner
    std::atomic<bool> woken{false};

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        // A forked child's copy owns nothing: the ring and its locks are its parent's.
        if (!owner || pid != currentPid()) return;
        posix::RingHeader& h = *map.ring.header;
        if (!abandoned) reader.release();
        shared(h.ownerPid).store(0);
        pthread_mutex_unlock(&map.live->owner);
        posix::releaseOwnerLock(map.ownerPath);
    }

    void beat() { shared(map.ring.header->heartbeatMs).store(posix::monotonicMs(), std::memory_order_relaxed); }

    // Whoever holds the owner lock owns the ring: the mutex is made anew, whatever an earlier
    // owner (dead, or a writer of garbage) left in it, and locked by this thread.
    bool holdOwnerMutex() {
        pthread_mutex_t& mark = map.live->owner;
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&mark, &attributes);
        pthread_mutexattr_destroy(&attributes);
        return pthread_mutex_trylock(&mark) == 0;
    }

    // Once a pass: a ring header that another process of the user has overwritten is written
    // again (its messages are gone), so that writers keep finding this server.
    void repair() {
        if (posix::ringGeometryMatches(map.ring)) return;
        diagnostic("mail ring header overwritten: the ring starts again");
        posix::initialiseRing(map.ring);
        reader.adopt(map.ring);
        shared(map.ring.header->ownerPid).store(static_cast<std::uint32_t>(pid));
    }

    bool mine() const { return owner && pid == currentPid(); }
};

KERVALE_PLATFORM_HANDLE_DEFAULTS(MailSlotServer)

bool MailSlotServer::create(const char* name) {
    impl_.reset();
    if (faultDue(Fault::mailSlotCreate)) return false;
    auto impl = std::make_unique<Impl>();
    if (!impl->map.open(name, true)) return false;
    // A server that died is seen dead in the ring (its thread's robust mutex) a little before
    // its process lets go of the owner lock: the lock is waited for, briefly, in that case only.
    const bool stalled = ownerStalled.load();
    const std::uint64_t deadline = posix::monotonicMs() + (stalled ? 0 : kTakeoverWaitMs);
    while (!posix::takeOwnerLock(impl->map.ownerPath)) {
        if (posix::ownerThread(*impl->map.live) != 0) return false;  // another server owns it
        if (posix::monotonicMs() >= deadline) {
            if (!stalled) {
                ownerStalled.store(true);
                diagnostic("mail slot %s: its owner lock is held by a process that runs no server and does "
                           "not let go", name);
            }
            return false;
        }
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    ownerStalled.store(false);
    posix::RingHeader& h = *impl->map.ring.header;
    const bool died = (static_cast<std::uint32_t>(shared(impl->map.live->owner.__data.__lock).load()) & FUTEX_OWNER_DIED) != 0;
    impl->beat();
    if (!impl->holdOwnerMutex()) {
        posix::releaseOwnerLock(impl->map.ownerPath);
        return false;
    }
    impl->owner = true;
    impl->pid = currentPid();
    impl->reader.adopt(impl->map.ring);
    shared(h.ownerPid).store(static_cast<std::uint32_t>(impl->pid));
    shared(h.stalledHead).store(0);
    shared(h.tail).fetch_and(~posix::kSealedBit);  // left sealed by the previous owner
    if (died) diagnostic("mail slot taken over from a server that died");
    std::uint32_t waiting = 0, nextSize = 0;
    impl->reader.info(waiting, nextSize);
    if (waiting != 0) diagnostic("mail slot taken over with %u messages waiting", waiting);
    impl_ = std::move(impl);
    return true;
}

bool MailSlotServer::info(std::uint32_t& count, std::uint32_t& nextSize) {
    count = 0;
    nextSize = 0;
    if (!impl_ || !impl_->mine()) return false;
    impl_->beat();
    impl_->reader.info(count, nextSize);
    return true;
}

std::int32_t MailSlotServer::read(void* buffer, std::uint32_t size) {
    if (!impl_ || !impl_->mine()) return -1;
    impl_->beat();
    return impl_->reader.read(buffer, size);
}

std::optional<std::int64_t> MailSlotServer::handedOverAt() {
    if (!impl_ || !impl_->mine() || impl_->reader.sentAt() == 0) return std::nullopt;
    return std::int64_t{impl_->reader.sentAt()};
}

void MailSlotServer::release() {
    if (impl_ && impl_->mine()) impl_->reader.release();
}

std::uint64_t MailSlotServer::releasedPosition() {
    return impl_ && impl_->mine() ? impl_->reader.head() : 0;
}

std::uint64_t MailSlotServer::readPosition() {
    return impl_ && impl_->mine() ? impl_->reader.readPosition() : 0;
}

void* MailSlotServer::note() { return impl_ && impl_->mine() ? impl_->map.ring.note : nullptr; }

void MailSlotServer::waitForMessage(std::uint32_t timeoutMs) {
    if (!impl_ || !impl_->mine()) return;
    posix::RingHeader& h = *impl_->map.ring.header;
    impl_->beat();
    impl_->repair();
    if (impl_->reader.ready()) return;
    // Writers wake the reader only when it says it sleeps: it says so, then looks once more, so
    // a message published meanwhile is either seen here or wakes it (both sides order the two
    // steps with a full fence). A wake changes the word too, after its flag.
    const std::uint32_t seen = shared(h.wake).load();
    if (impl_->woken.exchange(false)) return;
    shared(h.sleeping).store(1);
    if (!impl_->reader.ready()) {
        // Forever only while nothing waits: a claimed slot left unpublished by a dead sender is
        // skipped after a while, which needs the reader awake.
        const bool empty = (shared(h.tail).load() & ~posix::kSealedBit) == impl_->reader.head();
        if (timeoutMs != kWaitUntilWoken)
            futexWait(&h.wake, seen, timeoutMs);
        else if (empty)
            futexWaitForever(&h.wake, seen);
        else
            futexWait(&h.wake, seen, kWin32WaitMs);
    }
    shared(h.sleeping).store(0);
    impl_->beat();
}

void MailSlotServer::wake() {
    if (!impl_) return;
    impl_->woken.store(true);
    shared(impl_->map.ring.header->wake).fetch_add(1);
    futexWake(&impl_->map.ring.header->wake);
}

void MailSlotServer::seal() {
    if (impl_ && impl_->mine()) shared(impl_->map.ring.header->tail).fetch_or(posix::kSealedBit);
}

void MailSlotServer::close() { impl_.reset(); }

void MailSlotServer::abandon() {
    if (impl_) impl_->abandoned = true;
    impl_.reset();
}

bool mailSlotKeepsMessages() { return true; }

MailSlotLook lookAtMailSlot(const char* name) {
    MailSlotLook look;
    char ringPath[2400];
    char ownerPath[2400];
    if (!posix::existingObjectPath(name, ".ring", ringPath, sizeof ringPath) ||
        !posix::ownerPathOf(ringPath, ownerPath, sizeof ownerPath))
        return look;
    const pid_t owner = posix::ownerLockHeld(ownerPath);
    look.served = owner > 0;
    look.ownerPid = owner > 0 ? static_cast<unsigned long>(owner) : 0;
    // The ring's header says how many wait: read, never mapped, and checked like any header.
    posix::OpenStatus status;
    const posix::Descriptor ring = posix::openRegular(ringPath, O_RDONLY, status);
    posix::RingHeader header{};
    if (!ring || ::pread(ring.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        if (status == posix::OpenStatus::missing) look.waiting = 0;
        return look;
    }
    // A process under a file-size limit may have made a smaller ring.
    const std::uint32_t slots = posix::validSlotCount(header.slotCount) ? header.slotCount : posix::kRingSlots;
    look.capacity = slots;
    const std::uint64_t tail = header.tail & ~posix::kSealedBit;
    if (header.magic == posix::kRingMagic && header.version == posix::kRingVersion &&
        header.slotCount == slots && header.slotSize == sizeof(posix::RingSlot) &&
        tail >= header.head && tail - header.head <= slots)
        look.waiting = static_cast<std::int64_t>(tail - header.head);
    return look;
}

// ---- client ---------------------------------------------------------------------------------

struct MailSlotClient::Impl {
    Mapping map;
    std::atomic<std::uint64_t> checkedAt{0};
    std::atomic<bool> lastAnswer{false};

    // Whether a live server owns the slot: one load while its heartbeat is fresh.
    bool ownerAlive() {
        const RingView& ring = map.ring;
        if (posix::ownerThread(*map.live) == 0) return false;
        const std::uint64_t now = posix::monotonicMs();
        const std::uint64_t beat = shared(ring.header->heartbeatMs).load(std::memory_order_relaxed);
        if (now >= beat && now - beat <= kHeartbeatStaleMs) return true;
        if (now - checkedAt.load(std::memory_order_relaxed) < kRecheckMs) return lastAnswer.load();
        const bool answer = posix::ownerLockHeld(map.ownerPath) > 0;
        lastAnswer.store(answer);
        checkedAt.store(now, std::memory_order_relaxed);
        return answer;
    }
};

KERVALE_PLATFORM_HANDLE_DEFAULTS(MailSlotClient)

bool MailSlotClient::open(const char* name) {
    impl_.reset();
    auto impl = std::make_unique<Impl>();
    if (!impl->map.open(name, false) || !impl->ownerAlive()) return false;
    if ((shared(impl->map.ring.header->tail).load() & posix::kSealedBit) != 0) return false;
    impl_ = std::move(impl);
    return true;
}

bool MailSlotClient::reaches() {
    return impl_ && impl_->ownerAlive() && (shared(impl_->map.ring.header->tail).load() & posix::kSealedBit) == 0;
}

WriteResult MailSlotClient::send(const void* data, std::uint32_t size) {
    if (!impl_ || !impl_->ownerAlive()) return WriteResult::noServer;
    switch (posix::produce(impl_->map.ring, data, size, posix::ProducerBounds{callTimeLeft(kFullWaitMs)})) {
        case posix::Claim::written: return WriteResult::written;
        case posix::Claim::full: return WriteResult::full;
        default: return WriteResult::noServer;
    }
}

void MailSlotClient::close() { impl_.reset(); }

WriteResult leaveInMailSlot(const char* name, const void* data, std::uint32_t size) {
    MailSlotClient::Impl slot;
    if (!slot.map.open(name, false) || slot.ownerAlive()) return WriteResult::noServer;
    // Nobody reads now: the seal of the last owner only sent writers to start the next server,
    // which the caller does.
    shared(slot.map.ring.header->tail).fetch_and(~posix::kSealedBit);
    switch (posix::produce(slot.map.ring, data, size, posix::ProducerBounds{callTimeLeft(kFullWaitMs)})) {
        case posix::Claim::written: return WriteResult::written;
        case posix::Claim::full: return WriteResult::full;
        default: return WriteResult::noServer;
    }
}

bool sendToMailSlot(const char* name, const void* data, std::uint32_t size) {
    MailSlotClient client;
    return client.open(name) && client.write(data, size);
}

}  // namespace kervale::platform
