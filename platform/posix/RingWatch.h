// The mail slot server's watch over the files that lead writers to its ring.
//
// Writers find the ring by its path, "<root>/.kernel/<name>.ring", with "<name>.live" and
// "<name>.owner" beside it. Another process of the user can truncate, write, delete, rename or
// replace any of them, or remove the folder or the root above them; the server must notice at
// once, also while it sleeps, without waking for nothing. So a thread of its own sleeps on
// inotify watches of the folder and of the root, and calls back when one of those names or
// folders changes. It never wakes while nothing changes (a loaded library, a sending client and
// the server's own mapping raise no event of interest). Writes made through a mapping raise no
// event at all: the server looks at the ring itself for those (MailSlot.cpp).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>

#include "Thread.h"

namespace kervale::platform::posix {

class RingWatch {
  public:
    RingWatch() = default;
    ~RingWatch();
    RingWatch(const RingWatch&) = delete;
    RingWatch& operator=(const RingWatch&) = delete;

    // Watches the folder `folder` (its entries named in `names`, and the folder itself) and the
    // folder `root` above it (its entry that is `folder`, and itself); runs `changed(context)`
    // on the watch's thread after each burst of such events. False, with a diagnostic, when it
    // cannot (no inotify, no thread): the caller then looks now and then instead.
    bool start(const char* root, const char* folder, const char* const* names, std::size_t count,
               void (*changed)(void*), void* context);

    // Ends the watch and waits for its thread. In a process forked from the one that started it
    // only this process's descriptors are closed: the thread is its parent's.
    void stop();

  private:
    static void run(void* self);
    bool wanted(int watch, const char* name) const;

    int inotify_ = -1;
    int stopper_ = -1;  // eventfd: readable once stop is asked
    int folderWatch_ = -1;
    int rootWatch_ = -1;
    char folderLeaf_[256] = {};
    const char* const* names_ = nullptr;
    std::size_t count_ = 0;
    void (*changed_)(void*) = nullptr;
    void* context_ = nullptr;
    pid_t pid_ = 0;
    Thread thread_;
    std::atomic<bool> running_{false};  // its thread has started and runs its loop
};

}  // namespace kervale::platform::posix
