// `z8055-sim show` for people: the board's plug state, inputs, counters and outputs as a table,
// its clock when virtual, what moves each input that a person does not, its faults (the values
// are what the board reads with them), and a log of calls that does not record:
//   Simulated Z8055 board (state in /home/ada/.local/state/z8055-board)
//   board            plugged in
//   analog inputs    1: 128    2: 64
//   ...
#pragma once

#include <string>

#include "simboard/BoardState.h"
#include "simboard/CallLogStatus.h"

std::string ShowText(const BoardState& state, const CallLogStatus& log);
