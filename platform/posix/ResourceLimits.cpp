/*
 * Reads a process's soft limits on file size, open descriptors and address space from its /proc
 * limits file, and names the limit a failed call's errno points to. When the file cannot be
 * opened, the default-built limits come back with known left false.
 */
#include "ResourceLimits.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kervale::platform {

namespace {

// One row of /proc/PID/limits: "Max file size   unlimited   unlimited   bytes".
std::uint64_t softLimit(const char* row) {
    while (*row == ' ') ++row;
    if (std::strncmp(row, "unlimited", 9) == 0) return kUnlimited;
    // strtoull stops at the first non-digit, so "1024   4096   bytes" gives 1024, the soft column.
    return std::strtoull(row, nullptr, 10);
}

}  // namespace

ResourceLimits resourceLimitsOf(unsigned long pid) {
    ResourceLimits limits;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lu/limits", pid);
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) return limits;
    char line[256];
    struct Row {
        const char* name;
        std::uint64_t* value;
    } rows[] = {{"Max file size", &limits.fileSizeBytes},
                {"Max open files", &limits.descriptors},
                {"Max address space", &limits.addressSpaceBytes}};
    while (std::fgets(line, sizeof line, file) != nullptr) {
        for (const Row& row : rows) {
            const std::size_t n = std::strlen(row.name);
            if (std::strncmp(line, row.name, n) == 0) {
                *row.value = softLimit(line + n);
                // Set once any of the three rows is found; fields whose rows are absent keep their
                // defaults.
                limits.known = true;
            }
        }
    }
    std::fclose(file);
    return limits;
}

const char* limitReachedBy(int systemError) {
    switch (systemError) {
        case EMFILE: return "the descriptor limit (RLIMIT_NOFILE)";
        case ENFILE: return "the system's limit of open files";
        case EFBIG: return "the file-size limit (RLIMIT_FSIZE)";
        case ENOMEM: return "the memory or address-space limit (RLIMIT_AS)";
        // Any other error maps to no limit, so callers must test for null.
        default: return nullptr;
    }
}

}  // namespace kervale::platform
