/*
 * Holds the process-wide count in one atomic, so any thread may note or read changes concurrently.
 */
#include "DiskChanges.h"

#include <atomic>

namespace kervale::platform {

namespace {

std::atomic<std::uint64_t> changes{0};

}  // namespace

std::uint64_t diskChanges() { return changes.load(); }

void noteDiskChange() { changes.fetch_add(1); }

}  // namespace kervale::platform
