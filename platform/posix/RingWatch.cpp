#include "posix/RingWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Diagnostics.h"
#include "Process.h"
#include "posix/KernelObjects.h"

namespace kervale::platform::posix {

namespace {

// The entries of a folder that matter: changed in place (truncated, written by write(2), their
// link count or mode changed), made, removed, renamed in or out.
constexpr std::uint32_t kEntryEvents = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                       IN_MOVED_TO;
// The folder itself removed or renamed (IN_IGNORED follows: the watch is gone).
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;

const char* leafOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

RingWatch::~RingWatch() { stop(); }

bool RingWatch::start(const char* root, const char* folder, const char* const* names, std::size_t count,
                      void (*changed)(void*), void* context) {
    stop();
    names_ = names;
    count_ = count;
    changed_ = changed;
    context_ = context;
    std::snprintf(folderLeaf_, sizeof folderLeaf_, "%s", leafOf(folder));
    pid_ = static_cast<pid_t>(currentProcessId());
    inotify_ = awayFromStdio(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    stopper_ = awayFromStdio(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (inotify_ < 0 || stopper_ < 0) {
        failure(lastSystemError(), "cannot watch the mail slot's files");
        stop();
        return false;
    }
    folderWatch_ = ::inotify_add_watch(inotify_, folder, kEntryEvents | kSelfEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    rootWatch_ = ::inotify_add_watch(inotify_, root, kEntryEvents | kSelfEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (folderWatch_ < 0 || rootWatch_ < 0) {
        failure(lastSystemError(), "cannot watch %.300s", folder);
        stop();
        return false;
    }
    running_.store(false);
    if (!thread_.start(&RingWatch::run, this)) {
        diagnostic("the mail slot's files cannot be watched: no thread");
        stop();
        return false;
    }
    // Returns once the thread is past its start (bounded): a fork right after the start would
    // otherwise copy a thread in the middle of the runtime's own start of it.
    for (int waited = 0; !running_.load() && waited < 1000; ++waited) sleepMs(1);
    return true;
}

void RingWatch::stop() {
    // Only the process that started the watch has its thread; a forked child's copies of the
    // descriptors share their files with the parent's, so nothing is written to them here.
    if (thread_.valid() && pid_ == static_cast<pid_t>(currentProcessId())) {
        const std::uint64_t one = 1;
        (void)!::write(stopper_, &one, sizeof one);
        thread_.waitFinished(0xFFFFFFFFu);
    }
    thread_ = Thread{};
    if (inotify_ >= 0) ::close(inotify_);
    if (stopper_ >= 0) ::close(stopper_);
    inotify_ = stopper_ = folderWatch_ = rootWatch_ = -1;
}

bool RingWatch::wanted(int watch, const char* name) const {
    if (watch == rootWatch_) return std::strcmp(name, folderLeaf_) == 0;
    for (std::size_t i = 0; i < count_; ++i)
        if (std::strcmp(name, names_[i]) == 0) return true;
    return false;
}

void RingWatch::run(void* self) {
    RingWatch& watch = *static_cast<RingWatch*>(self);
    watch.running_.store(true);
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        pollfd fds[2] = {{watch.inotify_, POLLIN, 0}, {watch.stopper_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            failure(lastSystemError(), "the mail slot's watch stopped");
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) return;
        bool changed = false;
        for (;;) {
            const ssize_t n = ::read(watch.inotify_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const char* name = event->len > 0 ? event->name : "";
                if ((event->mask & (IN_Q_OVERFLOW | IN_IGNORED | kSelfEvents)) != 0 ||
                    ((event->mask & kEntryEvents) != 0 && watch.wanted(event->wd, name)))
                    changed = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (changed) watch.changed_(watch.context_);
    }
}

}  // namespace kervale::platform::posix
