// Reads the settings from the initialization file into the shared area.
#pragma once

#include <cstddef>

#include "SharedArea.h"

namespace kervale {

inline constexpr char kConfigFile[] = "QUENDAL.INI";

// Sets mode, window, maxLogSize (in bytes), configText and logDir (without its trailing "/").
void loadConfig(SharedArea& area);

// The settings QUENDAL.INI gives now, as the next server to read it would take them, in an area
// of their own (mode, window, maxLogSize, configText and logDir). The shared area is not touched.
SharedArea settingsFromFile();

// What in QUENDAL.INI looks like the system's settings but is not read: a section whose name is
// a near miss of [VANTEX] or [MAQUINA] ("[VANTEZ]"), a key of [VANTEX] that is none of its keys
// ("TIPOS="), and a section or key of [VANTEX] written twice (only the first counts). Each is one
// line of text that names it and what it may have been meant to be. The log's header is not
// concerned: it shows the settings in force, as ever.
inline constexpr std::size_t kMostSlips = 16;
inline constexpr std::size_t kSlipSize = 160;
struct ConfigurationSlips {
    std::size_t count = 0;
    char text[kMostSlips][kSlipSize];
};
void findConfigurationSlips(ConfigurationSlips& out);

}  // namespace kervale
