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

// The banner opens every header and start block; readers know a header by its first words.
inline constexpr char kBanner[] = "Servidor de Log - QUENDAL versao 2.1";
inline constexpr char kBannerName[] = "Servidor de Log";
// The start line: these words, then the 24-character time text with its own line end.
inline constexpr char kStartLine[] = "Inicio do Log:";

// The lines that open the machine section and the configuration of a full header. Whatever the
// machine section holds (text copied from QUENDAL.INI) lies between them; with no [MAQUINA]
// section it holds kNoMachine alone.
inline constexpr char kMachineHeading[] = "INFORMACOES DA MAQUINA:";
inline constexpr char kNoMachine[] = "NAO EXISTE:";
inline constexpr char kConfigHeading[] = "Configuracao do VANTEX:";
// The heading line above the tally block.
inline constexpr char kTallyHeading[] = "Perif. Registrador";

// The tally block reserved under the tally heading: spaces and a line end, overwritten by up to
// 16 tally lines "%3.3s %10lu\r\n" of 16 bytes each. No record line lies within its bytes.
inline constexpr int kTallyBlockSpaces = 512;
inline constexpr std::int64_t kTallyBlockBytes = kTallyBlockSpaces + 2;

}  // namespace kervale
