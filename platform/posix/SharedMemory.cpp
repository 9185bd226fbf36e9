#include "SharedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>

#include <mutex>

#include "FaultInjection.h"
#include "ProcessLock.h"
#include "posix/KernelObjects.h"

namespace kervale::platform {

namespace {

// Each view holds its own descriptor of the block's file (sharing the holder's lock), so the
// block lives on after the SharedMemory object is closed, until the view is unmapped. The table
// is plain data: it must stay usable while the process exits. Its lock is free in a child forked
// while another thread held it: an entry that thread was making may be left half made there, and
// is never matched (a child unmaps only the views it made itself).
struct ViewEntry {
    void* view;
    std::size_t size;
    int fd;
};
constexpr int kMaxViews = 64;
ViewEntry views[kMaxViews];
ProcessLock viewsLock;

}  // namespace

struct SharedMemory::Impl {
    int fd = -1;
    std::size_t size = 0;
};

SharedMemory::SharedMemory() = default;
SharedMemory::~SharedMemory() {
    if (impl_) ::close(impl_->fd);
}
SharedMemory::SharedMemory(SharedMemory&&) noexcept = default;
SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        if (impl_) ::close(impl_->fd);
        impl_ = std::move(other.impl_);
    }
    return *this;
}

namespace {

// Holds the block through the object's file, opened by `openFile`, from now on.
template <class OpenFile>
bool holdObject(std::unique_ptr<SharedMemory::Impl>& impl, const char* name, std::size_t size, OpenFile openFile) {
    if (impl) {
        ::close(impl->fd);
        impl.reset();
    }
    const int fd = openFile(name, size);
    if (fd < 0) return false;
    impl = std::make_unique<SharedMemory::Impl>();
    impl->fd = fd;
    impl->size = size;
    return true;
}

}  // namespace

bool SharedMemory::open(const char* name, std::size_t size) {
    return holdObject(impl_, name, size, posix::openObjectFile);
}

bool SharedMemory::openExisting(const char* name, std::size_t size) {
    return holdObject(impl_, name, size, posix::openLiveObjectFile);
}

SharedMemory::OtherHolders SharedMemory::otherHolders() {
    if (!impl_) return OtherHolders::unknown;
    // Views share this open's lock (their descriptors are duplicates of it).
    switch (posix::heldElsewhere(impl_->fd)) {
        case 1: return OtherHolders::some;
        case 0: return OtherHolders::none;
        default: return OtherHolders::unknown;
    }
}

void* SharedMemory::mapView() {
    if (!impl_ || faultDue(Fault::mapView)) return nullptr;
    std::lock_guard<ProcessLock> guard(viewsLock);
    ViewEntry* free = nullptr;
    for (ViewEntry& entry : views)
        if (entry.view == nullptr) free = &entry;
    if (free == nullptr) return nullptr;
    const int fd = ::fcntl(impl_->fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return nullptr;
    void* view = ::mmap(nullptr, impl_->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    *free = ViewEntry{view, impl_->size, fd};
    return view;
}

void SharedMemory::unmapView(void* view) {
    if (view == nullptr) return;
    std::lock_guard<ProcessLock> guard(viewsLock);
    for (ViewEntry& entry : views) {
        if (entry.view != view) continue;
        ::munmap(entry.view, entry.size);
        ::close(entry.fd);
        entry = ViewEntry{};
        return;
    }
}

}  // namespace kervale::platform
