// The collapse read-back: a log whose last counted line may be anything, with the area's
// position and count of it and the record's label taken from the input (18 bytes: position,
// count, the 12 label bytes; a label may hold line ends, which the log stores as CR LF), then the
// same record again so that the update reads the line back and rewrites it.
#include <cstdint>
#include <cstring>

#include "FuzzRoot.h"
#include "Pipeline.h"

using namespace kervale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char kConfig[] = "[VANTEX]\r\nTIPO=TODOS\r\nTAMANHO=1000\r\n";
    constexpr std::size_t kHead = 4 + 2 + 12;
    if (size < kHead) return 0;
    fuzz::putFile(fuzz::kConfigFile, kConfig, sizeof kConfig - 1);
    fuzz::putFile(fuzz::kLogFile, nullptr, 0);
    fuzz::Server server;
    LogMessage message;
    std::memset(&message, 0, sizeof message);
    message.msgType = 15;
    message.level = 0x81;
    std::memcpy(message.unit, "IMP", 3);
    std::memcpy(message.label, data + 6, sizeof message.label);
    handleMessage(server.state, message);  // configures and sets the last record

    std::uint32_t position;
    std::int16_t count;
    std::memcpy(&position, data, sizeof position);
    std::memcpy(&count, data + 4, sizeof count);
    fuzz::putFile(fuzz::kLogFile, data + kHead, size - kHead);
    server.area->lastLinePos = position;
    server.area->repeatCount = count;
    for (int i = 0; i < 3; ++i) handleMessage(server.state, message);
    return 0;
}
