// Fuzz entry of the log decoder: any bytes, decoded whole and in parts as a follower reads them,
// each record printed in every output format. Nothing may crash, hang or read out of bounds, and
// the two decodings must agree on what they consumed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "LogDecoder.h"
#include "RecordFormat.h"

namespace {

struct Printing : kervale::tools::DecoderSink {
    std::size_t records = 0;
    std::size_t bytes = 0;
    void header(const kervale::tools::HeaderBlock& b) override {
        bytes += kervale::tools::headerJson(b, "f").size() + kervale::tools::headerText(b).size();
    }
    void record(const kervale::tools::Record& r) override {
        ++records;
        bytes += kervale::tools::recordJson(r, "f", "record").size() +
                 kervale::tools::recordText(r).size() +
                 kervale::tools::recordCsv(r, "f", "record").size();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    Printing whole;
    kervale::tools::LogDecoder first;
    if (first.decode(bytes, true, whole) != size) std::abort();

    // In parts whose size the first byte chooses.
    Printing parts;
    kervale::tools::LogDecoder second;
    const std::size_t part = size == 0 ? 1 : 1 + data[0] % 97;
    std::string pending;
    for (std::size_t at = 0; at < size; at += part) {
        pending.append(bytes.substr(at, part));
        pending.erase(0, second.decode(pending, false, parts));
    }
    second.decode(pending, true, parts);
    if (second.offset() != first.offset()) std::abort();
    return 0;
}
