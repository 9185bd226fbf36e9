// QUENDAL.INI: the configuration, the machine section and the header they make, and the
// section and key lists of the profile reader.
#include <cstdint>

#include "Configuration.h"
#include "FuzzRoot.h"
#include "LogFile.h"
#include "Profile.h"

using namespace kervale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::putFile(fuzz::kConfigFile, data, size);
    fuzz::putFile(fuzz::kLogFile, nullptr, 0);
    fuzz::Server server;
    configure(server.state);
    if (createLog(server.state)) closeLog(server.state);

    char list[512];
    platform::profileString(nullptr, nullptr, "", list, sizeof list, kConfigFile);
    platform::profileString("VANTEX", nullptr, "", list, sizeof list, kConfigFile);
    char small[3];
    platform::profileString("MAQUINA", nullptr, "d", small, sizeof small, kConfigFile);
    platform::profileString("VANTEX", "TIPO", "x", small, sizeof small, kConfigFile);
    platform::profileInt("VANTEX", "TAMANHO", 100, kConfigFile);
    return 0;
}
