// Holding off the process's exit while a thread finishes a piece of work that must not be cut in
// two: the server's pass over the messages waiting.
#pragma once

namespace kervale::platform {

// While an ExitHold lives and `held()` is true, a process exit that ends the other threads
// waits for it to go before it ends this one. Windows: ExitProcess takes the loader lock before
// it ends the other threads, so the hold is the loader lock, taken only when it is free at once
// (never waited for: its owner may be waiting for this thread), and then held() is false.
// POSIX: exit ends no thread before the library's destructor, which stops the server itself:
// nothing needs holding, and held() is always true.
class ExitHold {
  public:
    ExitHold();
    ~ExitHold();
    ExitHold(const ExitHold&) = delete;
    ExitHold& operator=(const ExitHold&) = delete;

    bool held() const { return held_; }

  private:
    bool held_ = false;
    unsigned long long cookie_ = 0;
};

}  // namespace kervale::platform
