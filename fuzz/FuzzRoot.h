// Support of the fuzz targets: a private machine root for the whole run, files in it, a fixed
// clock and a fresh server state. Every target feeds outside bytes to one reader of the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ServerState.h"
#include "SharedArea.h"

namespace kervale::fuzz {

// Host path of `relative` under the run's root, made on first use (and removed at exit).
std::string hostFile(const std::string& relative);

// Writes `size` bytes as the file (creating its folders); removes it when `data` is null.
void putFile(const std::string& relative, const void* data, std::size_t size);

inline constexpr char kConfigFile[] = "C/WINDOWS/QUENDAL.INI";
inline constexpr char kLogFile[] = "C/VANTEX/VANTEX.LOG";

// A zeroed shared area and a server state on it with a fixed local time.
struct Server {
    Server();
    std::unique_ptr<SharedArea> area;
    ServerState state;
};

}  // namespace kervale::fuzz
