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
#include "Process.h"
#include "posix/Descriptor.h"
#include "posix/ForkClosedDescriptor.h"
#include "posix/KernelObjects.h"
#include "posix/MailRing.h"
#include "posix/MailSlotOwner.h"
#include "posix/RingWatch.h"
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
constexpr std::uint64_t kRecheckMs = 20;
// While it reads, the server checks its ring's files and the slots ahead of the tail this often.
constexpr std::uint64_t kCheckEveryMs = 1000;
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

// The ring file and the owner's mark, mapped. A client closes their descriptors once mapped (a
// process that only sends needs few); the server keeps them, to give a file cut short its size
// back and to know the files it opened from whatever the paths lead to later.
struct Mapping {
    posix::Descriptor fd;      // the server's only
    void* memory = nullptr;
    RingView ring;
    posix::Descriptor liveFd;  // the server's only
    posix::LiveHeader* live = nullptr;
    bool keepLive = false;  // its mark may still be on a thread's robust list: never unmapped
    char ringPath[2400] = {};
    char livePath[2400] = {};
    char ownerPath[2400] = {};
    char name[128] = {};

    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (memory != nullptr) ::munmap(memory, posix::ringBytes(ring.slotCount));
        if (live != nullptr && !keepLive) ::munmap(live, sizeof *live);
    }

    bool open(const char* slotName, bool reader) {
        std::snprintf(name, sizeof name, "%s", slotName);
        posix::Descriptor ringFd(posix::openPrivateFile(slotName, ".ring", 0, ringPath, sizeof ringPath));
        // The owner file is never opened here: see MailSlotOwner.h.
        if (!ringFd || !posix::ownerPathOf(ringPath, ownerPath, sizeof ownerPath)) return false;
        const std::uint32_t slots = soundSlotCount(ringFd.get());
        if (slots != 0 ? !map(ringFd.get(), slots) : !make(ringFd.get(), ringPath)) return false;
        posix::Descriptor markFd(
            posix::openPrivateFile(slotName, ".live", sizeof(posix::LiveHeader), livePath, sizeof livePath));
        if (!markFd) return false;
        void* mark = ::mmap(nullptr, sizeof(posix::LiveHeader), reader ? PROT_READ | PROT_WRITE : PROT_READ,
                            MAP_SHARED, markFd.get(), 0);
        if (mark == MAP_FAILED) {
            failure(lastSystemError(), "cannot map the mail slot's owner mark");
            return false;
        }
        live = static_cast<posix::LiveHeader*>(mark);
        if (reader) {
            fd = std::move(ringFd);
            liveFd = std::move(markFd);
        }
        return true;
    }

    bool map(int file, std::uint32_t slots) {
        void* view = ::mmap(nullptr, posix::ringBytes(slots), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        if (view == MAP_FAILED) {
            failure(lastSystemError(), "cannot map the mail ring");
            return false;
        }
        memory = view;
        ring = posix::ringAt(memory, slots);
        return true;
    }

    // The ring's pages enter this process's page tables now, writable, in one system call, and
    // each is read once (a virtual machine that shadows the page tables maps a page at its first
    // touch): otherwise every first message into a page, a sender's whole first lap round the
    // ring, pays a fault of its own. For the mappings that stay (a sender's connection, the
    // server's ring), not for a look or a single message. Where the kernel cannot (before 5.14),
    // or the file was cut short meanwhile, the messages' writes fault as before.
    void prefault() {
        if (::madvise(memory, posix::ringBytes(ring.slotCount), MADV_POPULATE_WRITE) != 0) return;
        for (std::uint32_t k = 0; k < ring.slotCount; ++k)
            (void)shared(ring.slot(k).seq).load(std::memory_order_relaxed);
    }

    // A new file (or one whose header cannot be trusted) gets an empty ring, made by one process
    // at a time: as large as the full ring, or as this process's file-size limit allows. Its
    // blocks are allocated before it is mapped: a full disk fails here, not as a signal at the
    // first touch.
    bool make(int file, const char* path) {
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
        std::uint32_t slots = soundSlotCount(file);  // made meanwhile by another process
        if (slots != 0) return map(file, slots);
        const std::size_t limit = fileSizeLimit();
        slots = posix::kRingSlots;
        while (slots > posix::kMinRingSlots && posix::ringBytes(slots) > limit) slots /= 2;
        {
            // Past a file-size limit the allocation fails (EFBIG) instead of ending the process.
            const FileSizeSignalBlock block;
            const int rc = ::posix_fallocate(file, 0, static_cast<off_t>(posix::ringBytes(slots)));
            if (rc != 0) {
                failure(rc, "cannot allocate %zu bytes for %s", posix::ringBytes(slots), path);
                return false;
            }
        }
        if (!map(file, slots)) return false;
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

// A file's identity, to tell the file a path leads to now from the one opened.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

bool identityOf(int fd, Identity& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    out = {st.st_dev, st.st_ino};
    return true;
}

// What the path leads to now (no link followed); false when nothing is there.
bool identityAt(const char* path, Identity& out) {
    struct stat st {};
    if (::lstat(path, &st) != 0) return false;
    out = {st.st_dev, st.st_ino};
    return true;
}

// Gives a file that another process cut short its size back (the pages past the cut read as
// zeros again), so that nobody who touches its mapping faults. Gives the size it found.
std::int64_t restoreSize(int fd, std::size_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if (static_cast<std::size_t>(st.st_size) >= size) return st.st_size;
    const FileSizeSignalBlock block;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0)
        failure(lastSystemError(), "cannot give the mail slot's file its size back");
    return st.st_size;
}

// The folder that holds `path` (its text up to the last '/').
void folderOf(const char* path, char* out, std::size_t outSize) {
    const char* slash = std::strrchr(path, '/');
    const int length = slash != nullptr ? static_cast<int>(slash - path) : 0;
    std::snprintf(out, outSize, "%.*s", length, path);
}

}  // namespace

// ---- server ---------------------------------------------------------------------------------

// The server's ring is checked, besides what every read checks:
//  - at once when a watched file changes (RingWatch: the ring, its mark and owner files, their
//    folder, the root) or a producer reports a damaged slot, and at most once a second while it
//    reads: a ring file deleted, renamed or replaced (or its folder, or the root) no longer
//    reaches new writers, and the server says so (reachable); a ring cut short gets its size
//    back at once and starts again; slots ahead of the tail that were written over are repaired;
//  - while it sleeps, only events wake it: a write through a mapping raises none, and is found
//    when a producer meets it (it reports it and wakes the server) or at the next check.
struct MailSlotServer::Impl {
    Mapping map;
    posix::RingReader reader;
    posix::RingWatch watch;
    pid_t pid = currentPid();
    std::uint32_t thread = 0;  // the owner's thread id, which its mark holds
    bool owner = false;
    bool abandoned = false;  // the messages read stay for the next owner
    bool watching = false;
    std::atomic<bool> woken{false};
    std::atomic<bool> checkWanted{false};
    std::atomic<bool> cut{false};  // the ring file was cut short (and has its size back)
    std::atomic<bool> reachable{true};
    std::uint64_t lastCheckMs = 0;
    Identity ring, live, ownerFile;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        // A forked child's copy owns nothing: the ring and its locks are its parent's.
        if (!owner || pid != currentPid()) return;
        watch.stop();
        posix::RingHeader& h = *map.ring.header;
        if (!abandoned) reader.release();
        shared(h.ownerPid).store(0);
        shared(map.live->ringDevice).store(0);
        shared(map.live->ringInode).store(0);
        // A mark written over by another process may still hold this thread's robust list: its
        // memory stays mapped for the rest of the process.
        if (pthread_mutex_unlock(&map.live->owner) != 0) map.keepLive = true;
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

    // A ring file cut short gets its size back at once, and its header's layout, so that the
    // pages past the cut read as an empty ring (not as a file to initialise: a new opener would
    // wipe what producers write into it meanwhile); the server takes it over again (restart).
    void restoreRing() {
        const std::size_t whole = posix::ringBytes(map.ring.slotCount);
        const std::int64_t size = restoreSize(map.fd.get(), whole);
        if (size < 0 || static_cast<std::size_t>(size) >= whole) return;
        if (!posix::ringGeometryMatches(map.ring)) posix::stampGeometry(map.ring);
        cut.store(true);
        diagnostic("mail ring %s was cut to %lld bytes by another process: its size is back, what "
                   "waited in it is lost", map.ringPath, static_cast<long long>(size));
    }

    // From the watch's thread: a watched file changed. A file cut short gets its size back before
    // anyone else touches it, then the server looks at the rest.
    static void changed(void* self) {
        Impl& impl = *static_cast<Impl*>(self);
        impl.restoreRing();
        restoreSize(impl.map.liveFd.get(), sizeof(posix::LiveHeader));
        impl.checkWanted.store(true);
        impl.woken.store(true);
        shared(impl.map.ring.header->wake).fetch_add(1);
        futexWake(&impl.map.ring.header->wake);
    }

    bool startWatch() {
        char folder[2400];
        char root[2400];
        folderOf(map.ringPath, folder, sizeof folder);
        folderOf(folder, root, sizeof root);
        leaves[0] = std::strrchr(map.ringPath, '/') + 1;
        leaves[1] = std::strrchr(map.livePath, '/') + 1;
        leaves[2] = std::strrchr(map.ownerPath, '/') + 1;
        watching = watch.start(root, folder, leaves, 3, &Impl::changed, this);
        return watching;
    }
    const char* leaves[3] = {};  // the watched names, in `map`

    void stale(const char* why) {
        if (!reachable.exchange(false))
            return;
        diagnostic("mail slot: %s: writers no longer reach this server's ring, which stops so that "
                   "the next server serves the one they reach", why);
    }

    // The ring's header as this build lays it out, written again when another process has
    // overwritten it, and the ring taken over again after its file lost its content: the
    // messages that waited are gone (counted), what producers wrote since is kept.
    void repairHeader() {
        if (posix::ringGeometryMatches(map.ring) && !cut.exchange(false)) return;
        if (!posix::ringGeometryMatches(map.ring)) {
            diagnostic("mail ring header written over by another process: the ring starts again");
            posix::stampGeometry(map.ring);
        }
        reader.restart();
        shared(map.ring.header->fileInode).store(static_cast<std::uint64_t>(ring.inode));
    }

    // See above: what the server checks besides its reads. Only the server's thread calls it.
    void check() {
        const std::uint64_t now = posix::monotonicMs();
        const bool asked = checkWanted.exchange(false) ||
                           shared(map.ring.header->repairWanted).load(std::memory_order_relaxed) != 0;
        if (!asked && now - lastCheckMs < kCheckEveryMs) return;
        lastCheckMs = now;
        restoreRing();
        const std::int64_t liveSize = restoreSize(map.liveFd.get(), sizeof(posix::LiveHeader));
        if (liveSize >= 0 && static_cast<std::size_t>(liveSize) < sizeof(posix::LiveHeader))
            stale("the server's mark was cut short");
        Identity now_;
        if (!identityAt(map.ringPath, now_) || !(now_ == ring)) stale("the ring file was deleted or replaced");
        if (!identityAt(map.livePath, now_) || !(now_ == live)) stale("the server's mark file was deleted or replaced");
        if (!identityAt(map.ownerPath, now_) || !(now_ == ownerFile)) stale("the owner file was deleted or replaced");
        if (posix::ownerThread(*map.live) != thread) stale("the server's mark was written over");
        repairHeader();
        reader.repairAhead();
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
    impl->map.prefault();
    impl->thread = posix::ownerThread(*impl->map.live);
    identityOf(impl->map.fd.get(), impl->ring);
    identityOf(impl->map.liveFd.get(), impl->live);
    identityAt(impl->map.ownerPath, impl->ownerFile);
    impl->reader.adopt(impl->map.ring);
    // A ring that lives in another file than the one it was last read in is a copy put in its
    // place (a backup restored, say): its note of an unfinished pass speaks of a log as it was
    // then, and must not cut back the log as it is now. Its messages are handled (producers may
    // have written into it since it was put there).
    const std::uint64_t inode = shared(h.fileInode).load();
    if (inode != 0 && inode != static_cast<std::uint64_t>(impl->ring.inode)) {
        std::memset(impl->map.ring.note, 0, posix::kRingNoteBytes);
        diagnostic("mail ring %s was copied from another file: its record of an unfinished pass "
                   "is dropped", impl->map.ringPath);
    }
    shared(h.fileInode).store(static_cast<std::uint64_t>(impl->ring.inode));
    shared(impl->map.live->ringDevice).store(static_cast<std::uint64_t>(impl->ring.device));
    shared(impl->map.live->ringInode).store(static_cast<std::uint64_t>(impl->ring.inode));
    shared(h.ownerPid).store(static_cast<std::uint32_t>(impl->pid));
    shared(h.stalledHead).store(0);
    shared(h.damagedTail).store(0);
    shared(h.tail).fetch_and(~posix::kSealedBit);  // left sealed by the previous owner
    if (died) diagnostic("mail slot taken over from a server that died");
    std::uint32_t waiting = 0, nextSize = 0;
    impl->reader.info(waiting, nextSize);
    if (waiting != 0) diagnostic("mail slot taken over with %u messages waiting", waiting);
    impl->reader.repairAhead();
    impl->lastCheckMs = posix::monotonicMs();
    impl->startWatch();
    impl_ = std::move(impl);
    return true;
}

bool MailSlotServer::info(std::uint32_t& count, std::uint32_t& nextSize) {
    count = 0;
    nextSize = 0;
    if (!impl_ || !impl_->mine()) return false;
    impl_->beat();
    impl_->check();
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

bool MailSlotServer::reachable() { return impl_ && impl_->reachable.load(); }

std::uint64_t MailSlotServer::lostMessages() { return impl_ && impl_->mine() ? impl_->reader.lost() : 0; }

void MailSlotServer::waitForMessage(std::uint32_t timeoutMs) {
    if (!impl_ || !impl_->mine()) return;
    posix::RingHeader& h = *impl_->map.ring.header;
    impl_->beat();
    impl_->check();
    if (!impl_->reachable.load() || impl_->reader.ready()) return;
    // Writers wake the reader only when it says it sleeps: it says so, then looks once more, so
    // a message published meanwhile is either seen here or wakes it (both sides order the two
    // steps with a full fence). A wake changes the word too, after its flag.
    const std::uint32_t seen = shared(h.wake).load();
    if (impl_->woken.exchange(false)) return;
    shared(h.sleeping).store(1);
    if (!impl_->reader.ready()) {
        // Forever only while nothing waits: a claimed slot left unpublished by a dead sender is
        // skipped after a while, which needs the reader awake. Without a watch on its files, the
        // server looks at them once a second.
        const bool empty = (shared(h.tail).load() & ~posix::kSealedBit) == impl_->reader.head();
        if (timeoutMs != kWaitUntilWoken)
            futexWait(&h.wake, seen, timeoutMs);
        else if (!empty)
            futexWait(&h.wake, seen, kUnwokenWaitMs);
        else if (impl_->watching)
            futexWaitForever(&h.wake, seen);
        else
            futexWait(&h.wake, seen, static_cast<std::uint32_t>(kCheckEveryMs));
    }
    shared(h.sleeping).store(0);
    impl_->beat();
}

void MailSlotServer::pollWait(std::uint32_t intervalMs) {
    if (!impl_ || !impl_->mine()) return;
    posix::RingHeader& h = *impl_->map.ring.header;
    impl_->beat();
    impl_->check();
    if (!impl_->reachable.load()) return;
    // `sleeping` stays clear and the beat fresh (the interval is well under kReaderBeatMs):
    // writers take the reader for awake and wake nobody.
    const std::uint32_t seen = shared(h.wake).load();
    if (impl_->woken.exchange(false)) return;
    futexWait(&h.wake, seen, intervalMs);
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
    bool ownerAlive(std::uint64_t now = posix::monotonicMs()) {
        const RingView& ring = map.ring;
        if (posix::ownerThread(*map.live) == 0) return false;
        const std::uint64_t beat = shared(ring.header->heartbeatMs).load(std::memory_order_relaxed);
        if (now >= beat && now - beat <= posix::kReaderBeatMs) return true;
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
    impl->map.prefault();
    impl_ = std::move(impl);
    return true;
}

bool MailSlotClient::reaches() {
    return impl_ && impl_->ownerAlive() && (shared(impl_->map.ring.header->tail).load() & posix::kSealedBit) == 0;
}

WriteResult MailSlotClient::send(const void* data, std::uint32_t size) {
    const std::uint64_t now = posix::monotonicMs();
    if (!impl_ || !impl_->ownerAlive(now)) return WriteResult::noServer;
    switch (posix::produce(impl_->map.ring, data, size, posix::ProducerBounds{kFullWaitMs, now})) {
        case posix::Claim::written: return WriteResult::written;
        case posix::Claim::full: return WriteResult::full;
        case posix::Claim::damaged: return WriteResult::damaged;
        default: return WriteResult::noServer;
    }
}

void MailSlotClient::close() { impl_.reset(); }

WriteResult leaveInMailSlot(const char* name, const void* data, std::uint32_t size, Seal seal) {
    MailSlotClient::Impl slot;
    if (!slot.map.open(name, false) || slot.ownerAlive()) return WriteResult::noServer;
    // Nobody reads now: the seal of the last owner only sent writers to start the next server,
    // which the caller does.
    if (seal == Seal::lift) shared(slot.map.ring.header->tail).fetch_and(~posix::kSealedBit);
    switch (posix::produce(slot.map.ring, data, size, posix::ProducerBounds{kFullWaitMs})) {
        case posix::Claim::written: return WriteResult::written;
        case posix::Claim::full: return WriteResult::full;
        default: return WriteResult::noServer;
    }
}

bool sendToMailSlot(const char* name, const void* data, std::uint32_t size) {
    MailSlotClient client;
    return client.open(name) && client.write(data, size);
}

bool mailSlotProblem(const char* name, char* reason, std::size_t reasonSize) {
    if (reasonSize > 0) reason[0] = '\0';
    char ringPath[2400];
    char livePath[2400];
    char ownerPath[2400];
    if (!posix::existingObjectPath(name, ".ring", ringPath, sizeof ringPath) ||
        !posix::existingObjectPath(name, ".live", livePath, sizeof livePath) ||
        !posix::ownerPathOf(ringPath, ownerPath, sizeof ownerPath))
        return false;
    struct stat ring {};
    if (::lstat(ringPath, &ring) != 0) return false;  // none yet: the first writer makes it
    // A process under a file-size limit may have made a ring of fewer slots.
    bool wholeRing = false;
    for (std::uint32_t slots = posix::kMinRingSlots; slots <= posix::kRingSlots; slots *= 2)
        wholeRing = wholeRing || static_cast<std::size_t>(ring.st_size) == posix::ringBytes(slots);
    if (!S_ISREG(ring.st_mode) || !wholeRing) {
        std::snprintf(reason, reasonSize, "the mail ring %s is %lld bytes, not a ring's size (at most %zu)",
                      ringPath, static_cast<long long>(ring.st_size), posix::kRingBytes);
        return true;
    }
    const pid_t server = posix::ownerLockHeld(ownerPath);
    if (server <= 0) return false;
    // The server names the ring it reads in its mark; nobody else writes there.
    posix::OpenStatus status;
    const posix::Descriptor mark = posix::openRegular(livePath, O_RDONLY, status);
    std::uint64_t read[2] = {};
    if (!mark || ::pread(mark.get(), read, sizeof read, offsetof(posix::LiveHeader, ringDevice)) !=
                     static_cast<ssize_t>(sizeof read))
        return false;
    if (read[1] != 0 && (read[0] != static_cast<std::uint64_t>(ring.st_dev) ||
                         read[1] != static_cast<std::uint64_t>(ring.st_ino))) {
        std::snprintf(reason, reasonSize,
                      "the server (process %ld) reads another mail ring than %s (deleted or replaced "
                      "under it): messages sent now wait there unread", static_cast<long>(server), ringPath);
        return true;
    }
    return false;
}

}  // namespace kervale::platform
