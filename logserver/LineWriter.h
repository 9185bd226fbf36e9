// Writes every record line of the log: a full line, or a collapse update of the last full line.
#pragma once

#include <cstdint>

#include "ServerState.h"

namespace kervale {

// The two ways a record reaches the log.
enum class LineForm : std::int16_t { full = 1, collapseUpdate = 2 };

// How writing a record's lines went: failed when a write failed; ok otherwise, also when there
// was nothing to write (Repetition.h).
enum class LineWriteResult { ok, failed };

// Removes the record's kind byte (the record keeps the stripped form), then writes it to state.log
// in the given form. Gives ok, or failed when the last write failed or the form is neither of the
// two.
//
// LineForm::full appends the line at the end of the log, in pieces of 80 characters unless the data
// is unwrapped text, and stores where it began in area->lastLinePos.
// LineForm::collapseUpdate rewrites the first 70 characters of the line at lastLinePos (the
// record's fields with its repeats and its own stamp, the time of the latest repetition); the file
// keeps its length. Those characters lie on disk as a full line stores them (an LF in the unit or
// label as CR LF). When that position does not hold the line of an equal record after the tally
// block (unknown, past the end, in the header, a line of another file), the record is appended as a
// full line instead, with the same repeats.
LineWriteResult writeLine(ServerState& state, LogRecord& record, LineForm form);

}  // namespace kervale
