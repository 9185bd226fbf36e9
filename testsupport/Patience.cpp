/*
 * Polls a condition every 5 ms until it holds; past the deadline it asks once more, so a success
 * during the last sleep still counts.
 */
#include "Patience.h"

#include <thread>

namespace kervale::testing {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace kervale::testing
