// A damaged shared area: whatever another process (or a stray write) left in it, the next
// messages must neither crash the server nor write outside the root.
#include <cstdint>
#include <cstring>

#include "FuzzRoot.h"
#include "Pipeline.h"

using namespace kervale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char kConfig[] = "[VANTEX]\r\nTIPO=XEVENTOS\r\n";
    fuzz::putFile(fuzz::kConfigFile, kConfig, sizeof kConfig - 1);
    fuzz::Server server;
    std::memcpy(server.area.get(), data, size < kAreaSize ? size : kAreaSize);
    LogMessage message;
    std::memset(&message, 0, sizeof message);
    message.msgType = 13;
    message.level = 1;
    std::memcpy(message.unit, "LEI", 3);
    message.amount = 1;
    handleMessage(server.state, message);  // an event
    message.level = 0x82;
    handleMessage(server.state, message);  // a fault
    handleMessage(server.state, message);
    return 0;
}
