// One call of the library's entry point (GravaLog), as its thread sees it.
//
// A call may be made from a signal handler, also one that interrupted a call of the same thread:
// a frame tells the inner call that it is nested, so that it never waits for what the outer one
// holds. Every wait of the call, however deep in the platform (the gate of the kernel objects,
// the ring's initialisation, a full ring), takes its bound from the call's one deadline.
// While a call runs, its thread cannot be cancelled (see holdCancellation).
//
// A frame costs no system call but the clock's, allocates nothing and is safe in a signal
// handler (POSIX: initial-exec thread-local storage, which needs no allocation).
#pragma once

#include <cstdint>

namespace kervale::platform {

class CallFrame final {
  public:
    // Enters a call whose waits may take `boundMs` in all.
    explicit CallFrame(std::uint32_t boundMs);
    ~CallFrame();
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;

    // A call of this thread was in progress when this one began: a signal handler interrupted it.
    bool nested() const { return nested_; }

  private:
    bool nested_;
    std::uint64_t outerDeadline_;
};

// What the calling thread's call has left of its deadline, at most `boundMs`; `boundMs` outside a
// call (the server thread's own waits).
std::uint32_t callTimeLeft(std::uint32_t boundMs);

// The calling thread's cancellation, held off for the length of a call: a thread cancelled at a
// cancellation point inside the library would unwind through code that cannot be left halfway.
// A cancellation requested meanwhile acts at the thread's next cancellation point after the call
// (asynchronous cancellation: as the state is restored, when the call has finished its work).
// Win32: nothing to hold.
//
// With asynchronous cancellation the request acts at whatever instruction the thread is on when
// cancellation is enabled, and the unwinder ends the process in a frame that has cleanups and is
// not at one of its calls. So the entry point and these two keep nothing that needs a cleanup.
// KERVALE_PLAIN_FRAME keeps the sanitizers out of them too: ThreadSanitizer's hook at a function's
// exit is such a cleanup, and AddressSanitizer's marks around a frame's variables, never cleared
// when the frame is unwound, are later taken for an overflow.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KERVALE_PLAIN_FRAME __attribute__((no_sanitize("address", "thread")))
#else
#define KERVALE_PLAIN_FRAME
#endif
struct CancelState {
    int state;
    int type;
};
KERVALE_PLAIN_FRAME CancelState holdCancellation();
// Called as the last step of the call, never from a destructor: with asynchronous cancellation
// pending, the thread's cancellation unwinds from here.
KERVALE_PLAIN_FRAME void restoreCancellation(CancelState saved);

}  // namespace kervale::platform
