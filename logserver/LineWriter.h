// Writes every record line of the log: a full line, or a collapse update of the last full line.
#pragma once

#include <cstdint>

#include "ServerState.h"

namespace kervale {

inline constexpr std::int16_t kFullLine = 1;
inline constexpr std::int16_t kCollapseUpdate = 2;

// How writing a record's lines went: failed when a write failed; ok otherwise, also when there
// was nothing to write (Repetition.h).
enum class LineWriteResult { ok, failed };

// Removes the record's kind byte (the record keeps the stripped form), then writes it to
// state.log in the given form. Gives ok, or failed when the last write failed or the form is
// neither kFullLine nor kCollapseUpdate.
//
// kFullLine appends the line at the end of the log, in pieces of 80 characters unless the data is
// unwrapped text, and stores where it began in area->lastLinePos.
// kCollapseUpdate rewrites the first 70 characters of the line at lastLinePos (the record's fields
// with its repeats and its own stamp, the time of the latest repetition); the file keeps its
// length. Those characters lie on disk as a full line stores them (an LF in the unit or label as
// CR LF). When that position does not hold the line of an equal record after the tally block
// (unknown, past the end, in the header, a line of another file), the record is appended as a
// full line instead, with the same repeats.
LineWriteResult writeLine(ServerState& state, LogRecord& record, std::int16_t form);

}  // namespace kervale
