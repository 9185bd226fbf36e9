/*
 * Reads environment settings only outside privileged processes, and tells whether this process is
 * privileged.
 */
#include "Environment.h"

#include <sys/auxv.h>

#include <cstdlib>

namespace kervale::platform {

const char* pathSetting(const char* name) { return ::secure_getenv(name); }

bool privilegedProcess() { return ::getauxval(AT_SECURE) != 0; }

}  // namespace kervale::platform
