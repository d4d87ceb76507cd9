// Settling the simulated board over board time: its signals and wires move the inputs, the
// counters count their edges, and the outputs' changes travel through their wires. What a
// state holds at one board time gives what it holds at any later one, so no process has to
// run for the board to move.
#pragma once

#include <cstdint>

#include "simboard/BoardState.h"
#include "simboard/Signals.h"

// Brings the inputs with a signal or a wire, and the counters, to board time `now`, and sends
// the outputs' changes since the last settling through their wires; the state then reads the
// same as before at any later time. A counter driven by a signal or a wire wraps from
// INT32_MAX to 0.
void SettleBoard(BoardState& state, std::int64_t now);

// Whether the wires from an output can take its change to `value`: false when one of them
// has kMostPendingChanges on their way already. `index` counts from 0.
bool WiresTake(const BoardState& state, WireFrom from, int index, std::int32_t value);
