/*
 * No limits are known here: every query gives empty defaults and no reason.
 */
#include "ResourceLimits.h"

namespace kervale::platform {

ResourceLimits resourceLimitsOf(unsigned long) { return ResourceLimits{}; }

const char* limitReachedBy(int) { return nullptr; }

}  // namespace kervale::platform
