// How kervale status words the state of logging: lines for people, one JSON object for scripts.
// Every line says only what is so; the JSON goes through the command's one JSON writer.
#pragma once

#include <string>

#include "Status.h"

namespace kervale::tools {

std::string statusText(const StatusReport& report);
std::string statusJson(const StatusReport& report);  // one object, one line

}  // namespace kervale::tools
