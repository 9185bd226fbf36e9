// Reads the top-level fields of one JSON object (a line that kervale follow wrote, as a collector
// stored it): strings unescaped to UTF-8, numbers, true, false and null as their text. Nested
// objects and arrays are skipped. Made for the lines the command writes, whichever engine
// re-wrote them (spacing, escapes), not as a general JSON parser.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kervale::tools {

using JsonFields = std::map<std::string, std::string, std::less<>>;

// Nothing when the text is not one JSON object.
std::optional<JsonFields> readJsonFields(std::string_view text);

}  // namespace kervale::tools
