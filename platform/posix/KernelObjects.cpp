#include "posix/KernelObjects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "CallFrame.h"
#include "Diagnostics.h"
#include "FaultInjection.h"
#include "FileSizeSignal.h"
#include "posix/Descriptor.h"
#include "posix/ForkClosedDescriptor.h"
#include "posix/MachineRoot.h"
#include "posix/RobustOpen.h"

namespace kervale::platform::posix {

namespace {

// The last component of a Windows object name ("\\.\mailslot\Vantex" gives "Vantex"), with
// anything but letters, digits, '-' and '_' replaced, so it is a plain file or socket name.
void plainName(const char* name, char* out, std::size_t outSize) {
    const char* start = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/') start = p + 1;
    std::size_t n = 0;
    for (const char* p = start; *p != '\0' && n + 1 < outSize; ++p) {
        const char c = *p;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        out[n++] = plain ? c : '_';
    }
    out[n] = '\0';
}

int flockRetry(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// The gate is held only for the few calls that open an object, so a wait longer than this means
// a holder that is stopped or stuck: opening fails (and is tried again later) instead of
// hanging the caller, who may be loading the library or logging. A call's wait also ends with
// the call's deadline (CallFrame.h).
// After a wait that ran out, later opens of this process try the gate once and do not wait again
// until a try succeeds: a library load opens several objects, and each call may try again, and
// none of them must pay the bound again while the holder stays stopped.
constexpr std::uint32_t kGateWaitMs = 1000;
std::atomic<bool> gateStuck{false};

bool lockGate(int gate, const char* path) {
    using Clock = std::chrono::steady_clock;
    const bool stuck = gateStuck.load();
    const std::uint32_t waitMs = stuck ? 0 : callTimeLeft(kGateWaitMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        if (::flock(gate, LOCK_EX | LOCK_NB) == 0) {
            if (stuck) gateStuck.store(false);
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            failure(lastSystemError(), "lock %.300s", path);
            return false;
        }
        if (Clock::now() >= deadline) {
            if (waitMs > 0) {  // a call whose deadline had passed only tried
                gateStuck.store(true);
                failure(0, "lock %.300s: held by a process that does not let go", path);
            }
            return false;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(10)) pause *= 2;
    }
}

int openRetry(const char* path) {
    OpenStatus status;
    return openRegular(path, O_RDWR | O_CREAT, status).release();
}

// Gives the object's file real blocks for its first `size` bytes, so that touching a mapped page
// can never fail (a sparse file on a full disk kills the toucher with SIGBUS). `fresh`: the file
// was just emptied, so zeros may be written where the system cannot allocate.
bool allocate(int fd, std::size_t size, bool fresh, const char* path) {
    // Past a file-size limit the allocation fails (EFBIG) instead of ending the process.
    const FileSizeSignalBlock block;
    int rc;
    if (faultDue(Fault::allocate)) {
        rc = ENOSPC;
    } else {
        do {
            rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
        } while (rc == EINTR);
    }
    if (rc == EOPNOTSUPP || rc == EINVAL) {
        // No fallocate on this file system: blocks written are blocks allocated. In a life that
        // others already hold, only what lies beyond the current end may be written.
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            rc = errno;
        } else {
            const std::size_t from = fresh ? 0 : static_cast<std::size_t>(st.st_size);
            static const char zeros[4096] = {};
            rc = 0;
            for (std::size_t at = from; at < size && rc == 0;) {
                const std::size_t chunk = size - at < sizeof zeros ? size - at : sizeof zeros;
                const ssize_t n = ::pwrite(fd, zeros, chunk, static_cast<off_t>(at));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) rc = n < 0 ? errno : ENOSPC;
                else at += static_cast<std::size_t>(n);
            }
        }
    }
    if (rc != 0) failure(rc, "allocate %.300s (%zu bytes)", path, size);
    return rc == 0;
}

}  // namespace

bool objectPath(const char* name, const char* suffix, char* out, std::size_t outSize) {
    char root[kPathSize];
    if (!machineRoot(root, sizeof root)) return false;
    char folder[kPathSize];
    const int f = std::snprintf(folder, sizeof folder, "%s/.kernel", root);
    if (f <= 0 || static_cast<std::size_t>(f) >= sizeof folder) return false;
    if (!makeFolders(folder)) return false;
    char plain[128];
    plainName(name, plain, sizeof plain);
    const int n = std::snprintf(out, outSize, "%s/%s%s", folder, plain, suffix);
    return n > 0 && static_cast<std::size_t>(n) < outSize;
}

// The path of an object's file when the root exists already; creates nothing.
bool existingObjectPath(const char* name, const char* suffix, char* out, std::size_t outSize) {
    char root[kPathSize];
    if (!existingMachineRoot(root, sizeof root)) return false;
    char plain[128];
    plainName(name, plain, sizeof plain);
    const int n = std::snprintf(out, outSize, "%s/.kernel/%s%s", root, plain, suffix);
    return n > 0 && static_cast<std::size_t>(n) < outSize;
}

namespace {

// The gate of an existing folder of objects, locked; an invalid descriptor when there is none.
Descriptor lockedExistingGate() {
    char gatePath[kPathSize];
    if (!existingObjectPath("gate", "", gatePath, sizeof gatePath)) return Descriptor();
    OpenStatus status;
    Descriptor gate = openRegular(gatePath, O_RDWR, status);
    if (!gate || !lockGate(gate.get(), gatePath)) return Descriptor();
    return gate;
}

}  // namespace

int openLiveObjectFile(const char* name, std::size_t size) {
    char path[kPathSize];
    if (!existingObjectPath(name, "", path, sizeof path)) return -1;
    OpenStatus status;
    Descriptor fd = openRegular(path, O_RDWR, status);
    if (!fd) return -1;
    const Descriptor gate = lockedExistingGate();
    if (!gate) return -1;
    // Under the gate no opener can start a new life between the test and the holder's lock.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {  // nobody holds it: its content is gone
        ::flock(fd.get(), LOCK_UN);  // before the gate opens again
        return -1;
    }
    struct stat st {};
    if (flockRetry(fd.get(), LOCK_SH) != 0 || ::fstat(fd.get(), &st) != 0 ||
        static_cast<std::size_t>(st.st_size) < size)
        return -1;
    return fd.release();
}

int heldElsewhere(int fd) {
    const Descriptor gate = lockedExistingGate();
    if (!gate) return -1;
    // Turning this holder's lock exclusive succeeds only when no other open of the file holds it.
    // A conversion that fails may have dropped the shared lock: it is taken again, still under the
    // gate, while the others keep the object alive.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return flockRetry(fd, LOCK_SH) == 0 ? 0 : -1;
    const bool busy = errno == EWOULDBLOCK;
    if (flockRetry(fd, LOCK_SH) != 0) return -1;
    return busy ? 1 : -1;
}

int openObjectFile(const char* name, std::size_t size) {
    char path[kPathSize];
    char gatePath[kPathSize];
    if (!objectPath(name, "", path, sizeof path) || !objectPath("gate", "", gatePath, sizeof gatePath))
        return -1;
    OpenStatus status;
    const ForkClosedDescriptor gate([&] { return openRegular(gatePath, O_RDWR | O_CREAT, status).release(); });
    if (!gate) return -1;
    Descriptor fd = openRegular(path, O_RDWR | O_CREAT, status);
    if (!fd || !lockGate(gate.get(), gatePath)) return -1;
    // Under the gate no other opener can slip in between the test and the holder's lock.
    bool ok;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {  // nobody holds it: a new life
        ok = ::ftruncate(fd.get(), 0) == 0 && allocate(fd.get(), size, true, path) &&
             flockRetry(fd.get(), LOCK_SH) == 0;
    } else {
        ok = flockRetry(fd.get(), LOCK_SH) == 0 && allocate(fd.get(), size, false, path);
    }
    if (!ok) return -1;  // the gate's descriptor closes, which releases it
    return fd.release();
}

std::uint32_t* openObjectWord(const char* name, int& fd) {
    fd = openObjectFile(name, sizeof(std::uint32_t));
    if (fd < 0) return nullptr;
    void* word = ::mmap(nullptr, sizeof(std::uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (word != MAP_FAILED) return static_cast<std::uint32_t*>(word);
    failure(lastSystemError(), "map %.100s", name);
    ::close(fd);
    fd = -1;
    return nullptr;
}

void unmapObjectWord(std::uint32_t* word) {
    if (word != nullptr) ::munmap(word, sizeof *word);
}

int openLockFile(const char* name) {
    char path[kPathSize];
    return objectPath(name, ".lock", path, sizeof path) ? openRetry(path) : -1;
}

bool abstractName(const char* name, char* out, std::size_t outSize) {
    // Without a usable root there is no name: a name shared by every such process would let
    // other users meet them.
    const std::uint64_t hash = rootHash();
    if (hash == 0) return false;
    char plain[64];
    plainName(name, plain, sizeof plain);
    const int n = std::snprintf(out, outSize, "kervale-%016" PRIx64 "-%s", hash, plain);
    return n > 0 && static_cast<std::size_t>(n) < outSize;
}

int openPrivateFile(const char* name, const char* suffix, std::size_t size, char* path,
                    std::size_t pathSize) {
    char own[2400];
    if (path == nullptr || pathSize == 0) {
        path = own;
        pathSize = sizeof own;
    }
    if (!objectPath(name, suffix, path, pathSize)) return -1;
    OpenStatus status;
    Descriptor fd = openRegular(path, O_RDWR | O_CREAT, status);
    if (!fd) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || (st.st_mode & 077) != 0) {
        diagnostic("%s is not a private file of this user: not used", path);
        return -1;
    }
    if (size > 0 && static_cast<std::size_t>(st.st_size) < size) {
        // Allocated before any mapping: a full disk fails here, not as a signal at first touch;
        // past a file-size limit it fails (EFBIG) instead of ending the process.
        const FileSizeSignalBlock block;
        const int rc = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size));
        if (rc != 0) {
            failure(rc, "cannot allocate %zu bytes for %s", size, path);
            return -1;
        }
    }
    return fd.release();
}

}  // namespace kervale::platform::posix
