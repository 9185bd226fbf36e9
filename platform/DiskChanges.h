// The count of changes this process has made to the disk through FileSystem.h: a folder made, a
// removal, a rename, a truncating open, a write, a truncation. Each is counted before it is
// attempted, whether or not it succeeds, so a count that has not moved over a piece of work means
// that the work changed nothing on disk (what the server's takeover of an ended thread relies on).
// Reads, looks and opens of existing files are not changes.
#pragma once

#include <cstdint>

namespace kervale::platform {

std::uint64_t diskChanges();

// For the backends' file operations, before each change.
void noteDiskChange();

}  // namespace kervale::platform
