// Fuzz entry of the reader of a collector's lines (kervale fleet): any bytes, read as one JSON
// object. Nothing may crash, hang or read out of bounds; a line the command wrote reads back
// with its fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "JsonFields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto fields = kervale::tools::readJsonFields(text);
    // Read twice, the same: the reader keeps no state between lines.
    const auto again = kervale::tools::readJsonFields(text);
    if (fields.has_value() != again.has_value() || (fields && *fields != *again)) std::abort();
    return 0;
}
