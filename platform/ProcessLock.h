// A lock among the threads of one process that a forked child finds free.
//
// A child has only the thread that forked it: a mutex that another thread held at the fork stays
// locked in the child for ever. This lock records the process that holds it, so a child takes it
// over (what it guards may then be half changed: its users keep that harmless). try_lock never
// waits, so a signal handler may try it; lock waits (yielding, then sleeping briefly) and is for
// short holds outside signal handlers. Not recursive: a thread that tries it again fails.
#pragma once

#include <atomic>

namespace kervale::platform {

class ProcessLock final {
  public:
    ProcessLock() = default;
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    bool try_lock();
    void lock();
    void unlock();

  private:
    std::atomic<unsigned long> holder_{0};  // the holder's process id, 0 when free
};

}  // namespace kervale::platform
