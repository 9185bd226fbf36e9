/*
 * An exit hold here is held from creation and frees nothing.
 */
#include "ExitHold.h"

namespace kervale::platform {

ExitHold::ExitHold() : held_(true) {}
ExitHold::~ExitHold() = default;

}  // namespace kervale::platform
