// The simulated board's state, kept in a small per-user file so that it lasts between runs
// like a real board: what one run writes, the next one sees. Every change is a locked
// read-modify-write with an atomic replacement, so concurrent runs lose no update and a crash
// leaves the old or the new state. A file that is not a state this version wrote is never
// overwritten, except by an explicit reset.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kAnalogInputs = 2;
inline constexpr int kDigitalInputs = 5;
inline constexpr int kCounters = 2;
inline constexpr int kAnalogOutputs = 2;
inline constexpr int kDigitalOutputs = 8;

struct BoardState {
  bool plugged = true;
  std::int32_t analogInputs[kAnalogInputs] = {128, 64};
  bool digitalInputs[kDigitalInputs] = {};
  std::int32_t counters[kCounters] = {};
  std::int32_t analogOutputs[kAnalogOutputs] = {};  // the last value sent, as sent
  bool digitalOutputs[kDigitalOutputs] = {};
};

enum class StateProblem {
  None,
  NoLocation,    // no Z8055_SIM_STATE and no per-user state folder
  Unreadable,    // the file exists but cannot be read, or is far too large
  NotOurs,       // it does not begin like a board state
  OtherVersion,  // a board state of another format version
  Damaged,       // ours, but truncated or with a value out of place
  NotWritten,    // the new state could not be written; the old one stays
};

// One line saying what is wrong, for people: "the file is not a board state".
const char* DescribeProblem(StateProblem problem);

// The state's text form, at most kStateTextCapacity bytes:
//   z8055-sim-state 1
//   plugged 1
//   analog-inputs 128 64
//   digital-inputs 0 0 0 0 0
//   counters 0 0
//   analog-outputs 0 0
//   digital-outputs 0 0 0 0 0 0 0 0
inline constexpr std::size_t kStateTextCapacity = 512;
std::size_t FormatBoardState(const BoardState& state, char* out);
StateProblem ParseBoardState(const char* text, std::size_t size, BoardState& state);

// Where the state lives: $Z8055_SIM_STATE, else "z8055-board" in the per-user state folder.
bool BoardStatePath(char* out, std::size_t capacity);

// Reads the state under the lock; a missing file is created with the defaults first.
StateProblem ReadBoardState(BoardState& state);

// Reads the state under the lock, lets `change` modify it and writes it back when `change`
// answers true. A missing file is created with the defaults first; a damaged one is left as
// it is and `change` is not called.
using StateChange = bool (*)(BoardState& state, void* context);
StateProblem UpdateBoardState(StateChange change, void* context);

// Writes the defaults, whatever the file held.
StateProblem ResetBoardState();
