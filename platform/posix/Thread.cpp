#include "Thread.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>

#include "Diagnostics.h"
#include "FaultInjection.h"
#include "FileSizeSignal.h"

namespace kervale::platform {

namespace {

// Shared by the thread and its Thread object; whichever lets go last frees it.
struct Control {
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;
    bool joined = false;
};

struct Start {
    void (*procedure)(void*);
    void* argument;
    std::shared_ptr<Control> control;
};

void* trampoline(void* raw) {
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    fileSizeSignalBlockedForLife();  // started with every asynchronous signal blocked, see below
    start->procedure(start->argument);
    {
        std::lock_guard<std::mutex> guard(start->control->lock);
        start->control->finished = true;
    }
    start->control->ended.notify_all();
    return nullptr;
}

// The signals a thread raises itself by what it executes: blocking them would have the system end
// the process at once instead of running a handler.
constexpr int kSynchronousSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Every asynchronous signal. A thread of the library runs none of the application's handlers
// (they may call the library, or take the application's locks), and past a file-size limit its
// writes fail with EFBIG instead of raising SIGXFSZ, whose default action would end the host.
sigset_t asynchronousSignals() {
    sigset_t set;
    sigfillset(&set);
    for (const int signal : kSynchronousSignals) sigdelset(&set, signal);
    return set;
}

// Blocks every asynchronous signal in the calling thread for its life, so that a thread it
// creates meanwhile starts with them blocked, not for a moment with the creator's mask.
class AllSignalsBlocked {
  public:
    AllSignalsBlocked() {
        const sigset_t all = asynchronousSignals();
        ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

  private:
    sigset_t previous_;
};

// The stack of the library's threads: a server (its deepest path names the root, opens the log
// through the robust open and reads the configuration) uses well under a quarter of it. The
// default (often 8 MB) may not fit a small address space. Sanitizers make frames larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackBytes = 1024 * 1024;
#else
constexpr std::size_t kStackBytes = 256 * 1024;
#endif

class ThreadAttributes {
  public:
    ThreadAttributes() {
        ::pthread_attr_init(&attributes_);
        ::pthread_attr_setstacksize(&attributes_, kStackBytes);
    }
    ~ThreadAttributes() { ::pthread_attr_destroy(&attributes_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    const pthread_attr_t* get() const { return &attributes_; }

  private:
    pthread_attr_t attributes_;
};

}  // namespace

// The thread stays joinable until a wait has seen it finish, which then joins it: once that wait
// returns, the thread is gone, not merely past its procedure (a fork right after a server's stop
// copies no thread that is still ending). A Thread closed before that detaches it instead. A
// forked child's copy of the object does neither: the thread is its parent's.
struct Thread::Impl {
    pthread_t thread{};
    pid_t creator = 0;
    std::shared_ptr<Control> control;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (creator != ::getpid()) return;
        const std::lock_guard<std::mutex> guard(control->lock);
        if (!control->joined) ::pthread_detach(thread);
    }

    // Called with control->lock held, once the thread has said it finished: all it has left to
    // do is return, so the join is immediate.
    void joinFinished() {
        if (control->joined || creator != ::getpid() || ::pthread_equal(thread, ::pthread_self())) return;
        ::pthread_join(thread, nullptr);
        control->joined = true;
    }
};

KERVALE_PLATFORM_HANDLE_DEFAULTS(Thread)

bool Thread::start(void (*procedure)(void*), void* argument) {
    impl_.reset();
    if (faultDue(Fault::threadStart)) return false;
    auto control = std::make_shared<Control>();
    auto start = std::make_unique<Start>(Start{procedure, argument, control});
    pthread_t thread;
    int rc;
    {
        const ThreadAttributes attributes;
        const AllSignalsBlocked blocked;
        rc = ::pthread_create(&thread, attributes.get(), &trampoline, start.get());
    }
    if (rc != 0) {
        failure(rc, "cannot start a thread (a stack of %zu KB; the address space or the number of threads may be limited)",
                kStackBytes / 1024);
        return false;
    }
    start.release();  // the thread owns it now
    impl_ = std::make_unique<Impl>();
    impl_->thread = thread;
    impl_->creator = ::getpid();
    impl_->control = std::move(control);
    return true;
}

bool Thread::waitFinished(std::uint32_t timeoutMs) {
    if (!impl_) return true;
    Control& control = *impl_->control;
    std::unique_lock<std::mutex> guard(control.lock);
    if (timeoutMs == 0xFFFFFFFFu) {
        control.ended.wait(guard, [&] { return control.finished; });
    } else if (!control.ended.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                       [&] { return control.finished; })) {
        return false;
    }
    impl_->joinFinished();
    return true;
}

void pinLibrary() {
    // Not a once-flag: a child forked while another thread was inside it would wait for ever.
    // Pinning twice changes nothing.
    static std::atomic<bool> pinned{false};
    if (pinned.load()) return;
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&pinLibrary), &self) == 0 || self.dli_fname == nullptr) return;
    // The handle is dropped on purpose: with RTLD_NODELETE the library is never unmapped.
    if (::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr) pinned.store(true);
}

void sleepMs(std::uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool exitEndsOtherThreadsFirst() { return false; }

}  // namespace kervale::platform
