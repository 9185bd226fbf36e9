// The landmarks of a full log header: written by the log files and found again by the tally
// table when a log is reopened, so both take them from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kervale {

// The full header lists the keys of [MAQUINA] from a name list of this size, so it holds at most
// 127 machine lines; each value is cut to 63 characters.
inline constexpr std::size_t kMachineListSize = 256;
inline constexpr std::size_t kMachineValueSize = 64;

// The lines that open the machine section and the configuration of a full header. Whatever the
// machine section holds (text copied from QUENDAL.INI) lies between them.
inline constexpr char kMachineHeading[] = "INFORMACOES DA MAQUINA:";
inline constexpr char kConfigHeading[] = "Configuracao do VANTEX:";

// The tally block reserved under the tally heading: spaces and a line end, overwritten by up to
// 16 tally lines "%3.3s %10lu\r\n" of 16 bytes each. No record line lies within its bytes.
inline constexpr int kTallyBlockSpaces = 512;
inline constexpr std::int64_t kTallyBlockBytes = kTallyBlockSpaces + 2;

}  // namespace kervale
