// Loading a library at run time and resolving its entries.
#pragma once

#include <cstddef>

namespace kervale::platform {

// The file name of a library called `baseName` on this platform ("nusquel" becomes
// "libnusquel.so" on POSIX and "nusquel.dll" on Win32). A name that does not fit `out` whole
// gives "" (never a cut name, which could load another library); outSize 0 writes nothing.
void libraryFileName(const char* baseName, char* out, std::size_t outSize);

// Loads the library through the platform's library search. Null on failure, and for a null or
// empty name (never the program itself). Loading a loaded library again gives the same handle.
// The library stays loaded (no unload is offered: entries handed out must stay callable).
void* loadLibrary(const char* fileName);

// Loads `fileName` from the folder of the loaded module (library or program) that contains
// `addressInModule` when that folder holds such a file, and otherwise through the platform's
// library search. A file found beside the module is the one loaded or the one that fails: the
// search never substitutes another library of the name. Without an address (null) it is the
// search alone. Null on failure, and for a null or empty name.
void* loadLibraryBeside(const void* addressInModule, const char* fileName);

// The address of an exported entry, or null (also for a null library or name).
void* resolveEntry(void* library, const char* entryName);

// The system's reason why the calling thread's last loadLibrary, loadLibraryBeside or
// resolveEntry failed (dlerror() on POSIX, the text of GetLastError() on Win32), cut to fit
// `out` (always ended by a NUL when outSize > 0); "unknown reason" when the system gives none.
// Call it right after the failing call.
void lastLoadFailure(char* out, std::size_t outSize);

}  // namespace kervale::platform
