// Per-unit totals of the amounts logged, kept in the tally block of the current log's header
// (its layout: LogHeader.h).
#pragma once

#include <cstdint>

#include "ServerState.h"

namespace kervale {

// Reloads the table (and tallyPos) from the open log's tally block. False when the log has no
// intact block under its heading: the table is then empty and tallyPos 0, so that nothing is
// written into a file whose block is unknown. Units padded on the left by the tally line read back
// without their padding.
bool readTallies(ServerState& state);

// Writes the table over the block at tallyPos. False when no block is known.
bool writeTallies(ServerState& state);

// Adds the amount to the unit's total and rewrites the block. Units that print alike in a tally
// line share a total ("AB" and " AB", "" and "   "). False when the table is full and the unit is
// not in it, or when the unit cannot stand in a tally line (a line end in it, or 0xFF first, the
// end mark).
bool addTally(ServerState& state, const char* unit, std::uint16_t amount);

// addTally without the rewrite: the table alone changes, for a caller that rewrites the block
// once after several amounts.
bool countTally(SharedArea& area, const char* unit, std::uint16_t amount);

}  // namespace kervale
