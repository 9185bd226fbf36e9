// How tests wait for what other processes do: poll with a bound generous enough for a loaded
// machine, and judge the outcome, never the time it took.
#pragma once

#include <chrono>
#include <functional>

namespace kervale::testing {

// The bound of every wait for another process or thread.
inline constexpr std::chrono::milliseconds kPatience{30000};

// Polls `done` until it holds or `bound` has passed; gives its last answer.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kPatience);

}  // namespace kervale::testing
