// The simulated board's state as text, as its file holds it, at most kStateTextCapacity bytes:
//   z8055-sim-state 2
//   plugged 1
//   analog-inputs 128 64
//   digital-inputs 0 0 0 0 0
//   counters 0 0
//   analog-outputs 0 0
//   digital-outputs 0 0 0 0 0 0 0 0
//   clock 0 0 0 0                     virtual (1) or not, virtual board time, step, hold
//   counted-at 0 0
//   signal ain 1 sine SINCE LOW HIGH PERIOD PHASE DUTY SEED    one line per signal
//   signal din 2 file SINCE LOOP COUNT CHECKSUM   a series: its point count, and its file's
//                                     checksum, 16 hex digits, which names the file
//                                     (SeriesFile.h)
//   wire din 1 dout 2 GAIN OFFSET LAG DELAY SINCE START TARGET COUNT [AT TARGET]...
//                                     one line per wire, with its pending changes
//   fault stuck din 1 FROM UNTIL AMOUNT SEED EDGES    one line per fault (Faults.h); UNTIL is
//   fault unplug FROM never AMOUNT SEED EDGES         "never" for one without an end, and
//                                     the board's own kinds name no channel
// A state of version 1 (the lines up to digital-outputs) is read as one with no signal and
// the wall clock. A state whose series line holds its points, as the board's earlier versions
// wrote it, is refused as OtherVersion: its points would have to be written to a file of their
// own at a read, which a device call must not do.
#pragma once

#include <cstddef>

#include "simboard/BoardFiles.h"
#include "simboard/BoardState.h"

inline constexpr std::size_t kStateTextCapacity = 48 * 1024;

// Writes the state's text to `out`, which has room for kStateTextCapacity bytes (a NUL
// follows the text); answers the text's length.
std::size_t FormatBoardState(const BoardState& state, char* out);

// Reads a state's text into `state`, which is left as it is on any problem: NotOurs (it does
// not begin like a board state), OtherVersion, or Damaged (a line missing, out of place or out
// of range, or anything after the last).
StateProblem ParseBoardState(const char* text, std::size_t size, BoardState& state);

// Whether a text begins like a board state of any version: "z8055-sim-state ".
bool BeginsLikeBoardState(const char* text, std::size_t size);
