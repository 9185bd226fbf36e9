/*
 * Reads settings from the environment; no process here counts as privileged.
 */
#include "Environment.h"

#include <cstdlib>

namespace kervale::platform {

const char* pathSetting(const char* name) { return std::getenv(name); }

bool privilegedProcess() { return false; }

}  // namespace kervale::platform
