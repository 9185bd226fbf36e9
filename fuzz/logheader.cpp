// An existing log: its header and tally block are read back (and rewritten) by the next
// messages, in a new life of the area (start block) and in the same life.
#include <cstdint>
#include <cstring>

#include "FuzzRoot.h"
#include "Pipeline.h"

using namespace kervale;

namespace {

void send(fuzz::Server& server, const char* unit, std::uint32_t amount) {
    LogMessage message;
    std::memset(&message, 0, sizeof message);
    message.msgType = 13;
    std::memcpy(message.unit, unit, 3);
    message.amount = amount;
    std::memcpy(message.label, "FUZZ", 4);
    handleMessage(server.state, message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char kConfig[] = "[VANTEX]\r\nTIPO=TODOS\r\nTAMANHO=1000\r\n";
    fuzz::putFile(fuzz::kConfigFile, kConfig, sizeof kConfig - 1);
    fuzz::putFile(fuzz::kLogFile, data, size);
    fuzz::Server server;
    send(server, "ABC", 1);
    send(server, "XYZ", 2);
    send(server, "ABC", 3);
    return 0;
}
