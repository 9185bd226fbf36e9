// A received message through the pipeline: the first byte picks the configuration (every record,
// selective, none), the rest is cut into 296-byte messages handled in turn (at most 64).
#include <cstdint>
#include <cstring>

#include "FuzzRoot.h"
#include "Pipeline.h"

using namespace kervale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kConfigs[] = {"[VANTEX]\r\nTIPO=TODOS\r\nTAMANHO=100\r\n",
                                           "[VANTEX]\r\nTIPO=XEVENTOS\r\nEVENTOS=5\r\n", nullptr};
    if (size == 0) return 0;
    const char* config = kConfigs[data[0] % 3];
    fuzz::putFile(fuzz::kConfigFile, config, config != nullptr ? std::strlen(config) : 0);
    fuzz::putFile(fuzz::kLogFile, nullptr, 0);
    fuzz::putFile("C/VANTEX/VANTEX.ANT", nullptr, 0);
    ++data;
    --size;
    fuzz::Server server;
    for (int n = 0; size > 0 && n < 64; ++n) {
        LogMessage message;
        std::memset(&message, 0, sizeof message);
        const std::size_t used = size < sizeof message ? size : sizeof message;
        std::memcpy(&message, data, used);
        handleMessage(server.state, message);
        data += used;
        size -= used;
    }
    return 0;
}
