// A descriptor that a child forked while it is open closes at once.
//
// A flock belongs to the open file description, which a forked child shares: a child forked while
// a thread held the gate of the kernel objects, or the ring's initialisation, for a moment would
// keep that lock held for its whole life through its copy of the descriptor, and every other
// process of the root would find it held. Such descriptors are opened, kept and closed through
// this class: a fork waits while one is being opened or closed, and the child closes every copy
// before it runs anything else. One destroyed in such a child closes nothing (its number may be
// another file's by then).
#pragma once

#include <functional>

namespace kervale::platform::posix {

class ForkClosedDescriptor final {
  public:
    // Takes the descriptor that `open` gives (-1: none), so that no fork comes in between.
    explicit ForkClosedDescriptor(const std::function<int()>& open);
    ~ForkClosedDescriptor();
    ForkClosedDescriptor(const ForkClosedDescriptor&) = delete;
    ForkClosedDescriptor& operator=(const ForkClosedDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    int pid_;  // the process that opened it
};

}  // namespace kervale::platform::posix
