// Fuzz target: the Linux mail slot's reader and writer on a ring whose shared memory holds
// anything (another process of the user may write there). The input is a list of 12-byte
// patches (a 32-bit offset, a 64-bit value) written into the ring, half before the reader takes
// it over and the rest between its reads and writes. Nothing may read or write out of bounds,
// loop without end, or crash; the reader must always come back to an empty, working ring.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "posix/MailRing.h"

namespace {

using namespace kervale::platform::posix;

struct Patch {
    std::uint32_t offset;
    std::uint64_t value;
};

void apply(unsigned char* memory, const Patch& patch) {
    const std::size_t at = (patch.offset % (kRingBytes / 8)) * 8;
    std::memcpy(memory + at, &patch.value, sizeof patch.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static unsigned char* memory = static_cast<unsigned char*>(std::aligned_alloc(4096, kRingBytes));
    if (memory == nullptr) return 0;
    const RingView ring = ringAt(memory);
    initialiseRing(ring);
    const ProducerBounds bounds{0};
    const char message[kSlotPayload] = "fuzz";
    for (int k = 0; k < 3; ++k) produce(ring, message, sizeof message, bounds);

    const std::size_t patches = size / 12;
    auto patchAt = [&](std::size_t i) {
        Patch p{};
        std::memcpy(&p.offset, data + i * 12, 4);
        std::memcpy(&p.value, data + i * 12 + 4, 8);
        return p;
    };
    std::size_t next = 0;
    for (; next < patches / 2; ++next) apply(memory, patchAt(next));

    RingReader reader;
    reader.adopt(ring);
    char buffer[1600];
    for (int round = 0; round < 64; ++round) {
        if (next < patches) apply(memory, patchAt(next++));
        std::uint32_t count = 0, nextSize = 0;
        reader.info(count, nextSize);
        if (count > kRingSlots) std::abort();
        if (reader.read(buffer, sizeof buffer) > static_cast<std::int32_t>(sizeof buffer)) std::abort();
        if ((round & 7) == 0) produce(ring, message, sizeof message, bounds);
        reader.ready();
    }
    return 0;
}
