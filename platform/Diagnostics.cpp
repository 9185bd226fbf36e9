#include "Diagnostics.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kervale::platform {

namespace {

constexpr std::int64_t kRepeatWindowMs = 10000;
constexpr std::int64_t kBudgetWindowMs = 60000;
constexpr int kBudgetLines = 60;
constexpr std::size_t kRemembered = 32;  // distinct texts whose repeats are bounded
constexpr std::size_t kLineSize = 512;

struct Remembered {
    std::uint64_t hash = 0;
    std::int64_t writtenAtMs = 0;
    unsigned leftOut = 0;
};

struct Channel {
    std::atomic<int> state{0};  // 0 not read yet, 1 off, 2 on
    char setting[1024] = {};
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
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

std::uint64_t textHash(const char* text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char* p = text; *p != '\0'; ++p) {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 1099511628211ull;
    }
    return hash;
}

bool readSetting() {
    int state = channel.state.load(std::memory_order_acquire);
    if (state == 0) {
        const char* value = std::getenv("KERVALE_DEBUG");
        const bool on = value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
        if (on) std::snprintf(channel.setting, sizeof channel.setting, "%s", value);
        state = on ? 2 : 1;
        channel.state.store(state, std::memory_order_release);
    }
    return state == 2;
}

// Under `busy`: whether the text may be written now, and how many of it were left out before.
bool admit(const char* text, unsigned& leftOut) {
    const std::int64_t now = nowMs();
    const std::uint64_t hash = textHash(text);
    Remembered* slot = nullptr;
    for (Remembered& r : channel.remembered)
        if (r.hash == hash && r.writtenAtMs != 0) slot = &r;
    if (slot != nullptr && now - slot->writtenAtMs < kRepeatWindowMs) {
        ++slot->leftOut;
        return false;
    }
    if (now - channel.budgetStartMs >= kBudgetWindowMs || channel.budgetStartMs == 0) {
        channel.budgetStartMs = now;
        channel.budgetUsed = 0;
    }
    if (channel.budgetUsed >= kBudgetLines) {
        if (slot != nullptr) ++slot->leftOut;
        return false;
    }
    ++channel.budgetUsed;
    if (slot == nullptr) {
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
    if (channel.busy.test_and_set(std::memory_order_acquire)) return;  // never wait
    unsigned leftOut = 0;
    if (admit(text, leftOut)) {
        char line[kLineSize + 64];
        int n = leftOut == 0
                    ? std::snprintf(line, sizeof line, "kervale[%lu]: %s\n", currentProcessId(), text)
                    : std::snprintf(line, sizeof line, "kervale[%lu]: %s (%u like it left out)\n",
                                    currentProcessId(), text, leftOut);
        if (n > 0) {
            std::size_t length = static_cast<std::size_t>(n);
            if (length >= sizeof line) {  // cut, but still one line
                length = sizeof line - 1;
                line[length - 1] = '\n';
            }
            writeDiagnosticLine(channel.setting, line, length);
        }
    }
    channel.busy.clear(std::memory_order_release);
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
    emit(text);
}

void failure(int systemError, const char* format, ...) {
    char text[kLineSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (systemError != 0 && static_cast<std::size_t>(n) + 3 < sizeof text) {
        std::size_t used = static_cast<std::size_t>(n);
        text[used++] = ':';
        text[used++] = ' ';
        systemErrorText(systemError, text + used, sizeof text - used);
    }
    if (FailureHook hook = failureHook.load()) hook(text);
    emit(text);
}

void setFailureHook(FailureHook hook) { failureHook.store(hook); }

void resetDiagnostics() {
    while (channel.busy.test_and_set(std::memory_order_acquire)) {
    }
    for (Remembered& r : channel.remembered) r = Remembered{};
    channel.nextSlot = 0;
    channel.budgetStartMs = 0;
    channel.budgetUsed = 0;
    channel.state.store(0);
    channel.busy.clear(std::memory_order_release);
}

}  // namespace kervale::platform
