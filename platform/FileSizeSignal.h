// A write past the process's file-size limit (RLIMIT_FSIZE, `ulimit -f`) raises SIGXFSZ, whose
// default action ends the process. The library runs inside somebody else's application, so its
// own writes must fail with an error (EFBIG) instead.
//
// POSIX: threads that platform::Thread starts run with SIGXFSZ blocked for their whole life (with
// every other asynchronous signal, see Thread.h); a FileSizeSignalBlock there costs nothing, not
// even a look at the mask. Elsewhere it blocks the signal in the calling thread for its own life,
// then takes out a SIGXFSZ raised meanwhile and restores the thread's mask, so the application
// never sees a signal caused by the library, and its own handling of SIGXFSZ is left as it was. A
// thread that had SIGXFSZ blocked already is left entirely alone.
// Win32: there is no such signal; nothing is done.
#pragma once

namespace kervale::platform {

// Said once by a thread, at its start, whose mask holds SIGXFSZ blocked until it ends.
void fileSizeSignalBlockedForLife();

class FileSizeSignalBlock final {
  public:
    FileSizeSignalBlock();
    ~FileSizeSignalBlock();
    FileSizeSignalBlock(const FileSizeSignalBlock&) = delete;
    FileSizeSignalBlock& operator=(const FileSizeSignalBlock&) = delete;

  private:
    bool restore_ = false;
};

}  // namespace kervale::platform
