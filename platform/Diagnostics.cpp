/*
 * Writes rate-limited diagnostic lines for the library. The first report reads KERVALE_DEBUG once;
 * when it is set, the sink is opened. diagnostic and failure format the text into a bounded buffer
 * and turn control characters into \xNN escapes. emit then only tries the busy lock and asks admit
 * whether the text may go out. admit applies a repeat window per text hash and a shared budget of
 * lines. failure also passes its text to an optional hook, whether or not diagnostics are on.
 * resetDiagnostics waits for the lock and returns the channel to the state before anything was
 * read.
 */
#include "Diagnostics.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Environment.h"
#include "Process.h"
#include "ProcessLock.h"

namespace kervale::platform {

namespace {

// After a text is written, identical texts are left out for 10 s. Across all texts, at most 60
// lines are admitted in any 60 s window.
constexpr std::int64_t kRepeatWindowMs = 10000;
constexpr std::int64_t kBudgetWindowMs = 60000;
constexpr int kBudgetLines = 60;
constexpr std::size_t kRemembered = 32;  // distinct texts whose repeats are bounded
constexpr std::size_t kLineSize = 512;

// A writtenAtMs of 0 marks an unused slot. For this reason admit stores 1 when the clock reads 0.
struct Remembered {
    std::uint64_t hash = 0;
    std::int64_t writtenAtMs = 0;
    unsigned leftOut = 0;
};

struct Channel {
    // Changes from 0 only while busy is held, and only resetDiagnostics sets it back to 0.
    std::atomic<int> state{0};  // 0 not read yet, 1 off, 2 on
    char setting[1024] = {};
    // Held while a line is admitted and written; only tried, never waited for. A child forked
    // while a thread of its parent held it finds it free.
    ProcessLock busy;
    Remembered remembered[kRemembered];
    std::size_t nextSlot = 0;
    std::int64_t budgetStartMs = 0;
    int budgetUsed = 0;
};

Channel channel;
std::atomic<FailureHook> failureHook{nullptr};

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// FNV-1a over the bytes. Texts with equal hashes share one slot, so each counts as a repeat of the
// other.
std::uint64_t textHash(const char* text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char* p = text; *p != '\0'; ++p) {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 1099511628211ull;
    }
    return hash;
}

void emit(const char* text);

// Read once, at the first report (the library's attach makes one): the sink is made ready then,
// while the process still has descriptors to spare.
bool readSetting() {
    int state = channel.state.load(std::memory_order_acquire);
    if (state != 0) return state == 2;
    // The state is read again under the lock, because another thread may have finished reading it
    // in between.
    if (!channel.busy.try_lock()) return false;  // another thread reads it: this report is left out
    state = channel.state.load(std::memory_order_acquire);
    int sinkError = 0;
    if (state == 0) {
        const char* value = pathSetting("KERVALE_DEBUG");
        const bool on = value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
        if (on) {
            std::snprintf(channel.setting, sizeof channel.setting, "%s", value);
            sinkError = openDiagnosticSink(channel.setting);
        }
        state = on ? 2 : 1;
        channel.state.store(state, std::memory_order_release);
    }
    channel.busy.unlock();
    // The sink error is reported only after unlocking, because emit only tries busy. Inside the
    // lock that try would fail and the line would be lost.
    if (sinkError != 0) {
        char reason[256];
        systemErrorText(sinkError, reason, sizeof reason);
        char text[kLineSize];
        std::snprintf(text, sizeof text, "the diagnostic file %.300s cannot be opened (%.100s): writing to standard error",
                      channel.setting, reason);
        emit(text);
    }
    return state == 2;
}

// Every control character (and DEL) of `text` written as \xNN, cut to fit `out`.
void escapeControls(const char* text, char* out, std::size_t outSize) {
    std::size_t n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) {
            // The cut always falls on a whole character. For example, with 3 bytes left a
            // printable character still fits with its terminator, but a 4-byte escape is dropped
            // entirely.
            if (n + 1 >= outSize) break;
            out[n++] = static_cast<char>(c);
            continue;
        }
        if (n + 4 >= outSize) break;
        static const char hex[] = "0123456789abcdef";
        out[n++] = '\\';
        out[n++] = 'x';
        out[n++] = hex[c >> 4];
        out[n++] = hex[c & 15];
    }
    out[n] = '\0';
}

// Under `busy`: whether the text may be written now, and how many of it were left out before.
bool admit(const char* text, unsigned& leftOut) {
    const std::int64_t now = nowMs();
    const std::uint64_t hash = textHash(text);
    Remembered* slot = nullptr;
    // Only the hash is compared. If several slots match, the last one wins.
    for (Remembered& r : channel.remembered)
        if (r.hash == hash && r.writtenAtMs != 0) slot = &r;
    if (slot != nullptr && now - slot->writtenAtMs < kRepeatWindowMs) {
        ++slot->leftOut;
        return false;
    }
    // A budgetStartMs of 0 means no window has started yet, so the first admitted line opens one.
    if (now - channel.budgetStartMs >= kBudgetWindowMs || channel.budgetStartMs == 0) {
        channel.budgetStartMs = now;
        channel.budgetUsed = 0;
    }
    if (channel.budgetUsed >= kBudgetLines) {
        // A text refused by the budget is counted only if it already has a slot. A new text is
        // dropped without any count.
        if (slot != nullptr) ++slot->leftOut;
        return false;
    }
    ++channel.budgetUsed;
    if (slot == nullptr) {
        // A new text takes the next slot round-robin, so the 33rd distinct text overwrites the
        // first along with its left-out count.
        slot = &channel.remembered[channel.nextSlot];
        channel.nextSlot = (channel.nextSlot + 1) % kRemembered;
        *slot = Remembered{hash, 0, 0};
    }
    leftOut = slot->leftOut;
    slot->leftOut = 0;
    slot->writtenAtMs = now != 0 ? now : 1;
    return true;
}

void emit(const char* text) {
    if (!readSetting()) return;
    if (!channel.busy.try_lock()) return;  // never wait
    unsigned leftOut = 0;
    if (admit(text, leftOut)) {
        char line[kLineSize + 64];
        int n = leftOut == 0
                    ? std::snprintf(line, sizeof line, "kervale[%lu]: %s\n", currentProcessId(), text)
                    : std::snprintf(line, sizeof line, "kervale[%lu]: %s (%u like it left out)\n",
                                    currentProcessId(), text, leftOut);
        if (n > 0) {
            std::size_t length = static_cast<std::size_t>(n);
            // snprintf returns the length it would have written. A longer result is cut to sizeof
            // line - 1 bytes, and its last byte becomes the newline.
            if (length >= sizeof line) {  // cut, but still one line
                length = sizeof line - 1;
                line[length - 1] = '\n';
            }
            writeDiagnosticLine(line, length);
        }
    }
    channel.busy.unlock();
}

}  // namespace

bool diagnosticsEnabled() { return readSetting(); }

void diagnostic(const char* format, ...) {
    if (!readSetting()) return;
    char text[kLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char escaped[kLineSize];
    escapeControls(text, escaped, sizeof escaped);
    emit(escaped);
}

void failure(int systemError, const char* format, ...) {
    char text[kLineSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) n = 0;
    // The system error text is appended only when the formatted text was not cut and ": " plus at
    // least one more byte still fit.
    if (systemError != 0 && static_cast<std::size_t>(n) + 3 < sizeof text) {
        std::size_t used = static_cast<std::size_t>(n);
        text[used++] = ':';
        text[used++] = ' ';
        systemErrorText(systemError, text + used, sizeof text - used);
    }
    char escaped[kLineSize];
    escapeControls(text, escaped, sizeof escaped);
    // The hook sees every failure, even when KERVALE_DEBUG is off and emit writes nothing.
    if (FailureHook hook = failureHook.load()) hook(systemError, escaped);
    emit(escaped);
}

void setFailureHook(FailureHook hook) { failureHook.store(hook); }

void resetDiagnostics() {
    // Unlike emit, this waits for the lock. It closes the sink so that the next report reads the
    // setting again.
    channel.busy.lock();
    for (Remembered& r : channel.remembered) r = Remembered{};
    channel.nextSlot = 0;
    channel.budgetStartMs = 0;
    channel.budgetUsed = 0;
    closeDiagnosticSink();
    channel.state.store(0);
    channel.busy.unlock();
}

}  // namespace kervale::platform
