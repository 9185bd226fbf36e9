// The resource limits of a process that can keep it from logging, for status reports: the size a
// file may reach (RLIMIT_FSIZE), the descriptors it may hold (RLIMIT_NOFILE) and its address space
// (RLIMIT_AS). Win32 has none of these: nothing is known.
#pragma once

#include <cstdint>

namespace kervale::platform {

inline constexpr std::uint64_t kUnlimited = ~std::uint64_t{0};

struct ResourceLimits {
    bool known = false;
    std::uint64_t fileSizeBytes = kUnlimited;
    std::uint64_t descriptors = kUnlimited;
    std::uint64_t addressSpaceBytes = kUnlimited;
};

// The soft limits of another process of the user (or this one).
ResourceLimits resourceLimitsOf(unsigned long pid);

// The limit a system error says was reached ("the file-size limit (RLIMIT_FSIZE)"), or null when
// the error is not a limit's.
const char* limitReachedBy(int systemError);

}  // namespace kervale::platform
