// What the board's faults (Faults.h) do to what it reads, counts and takes, as pure functions
// of its state and a board time, and how the table of faults is kept. Every function answers
// at once, from one comparison, for a board without faults.
#pragma once

#include <cstdint>

#include "simboard/BoardState.h"

// What the board reads on a channel at board time `at`: ChannelValue with the faults that hold
// then (`index` counts from 0). A counter's missed edges are already out of its value.
std::int32_t ReadChannel(const BoardState& state, ChannelKind kind, int index, std::int64_t at);

// The state as the board reads at `at`: every channel's value as ReadChannel gives it, and
// `plugged` as BoardPresent does; what shows the board shows this.
BoardState AsRead(const BoardState& state, std::int64_t at);

// Whether the board is there at `at`: plugged in, with no unplug fault holding.
bool BoardPresent(const BoardState& state, std::int64_t at);

// The level (0 or 1) a stuck fault holds a digital channel at, at `at`; -1 when none does.
int StuckLevel(const BoardState& state, ChannelKind kind, int index, std::int64_t at);

// How much longer than its step a device call takes at `at`, in microseconds: 0 but for a
// slow fault.
std::int64_t SlowPerCall(const BoardState& state, std::int64_t at);

// Of `edges` rising edges of digital input `input` seen just after board time `at`, the ones
// its counter counts: none while a stuck fault holds the input (but for `pulses`, counts that
// reach the counter itself), and every K-th not while a miss fault holds it, which keeps
// count of the edges it saw.
std::int64_t CountedEdges(BoardState& state, int input, std::int64_t edges, std::int64_t at,
                          bool pulses = false);

// The board times in (`from`, `to`) just before a fault on counter `input` or on its digital
// input begins or ends (its `from` - 1 and `until` - 1), in order, at most 2 * kMostFaults of
// them: the counting of a signal's edges, which takes those after a piece's start up to its
// end, is split there, so that the same faults hold at every moment of a piece, its end
// included.
struct FaultBounds {
  std::int64_t times[2 * kMostFaults];
  int count = 0;
};
FaultBounds CountingBounds(const BoardState& state, int input, std::int64_t from, std::int64_t to);

// Puts the fault in the table, in place of the one of the same kind on the same channel; the
// faults that ended by `now` leave it first. False, with nothing changed, when the table is
// full.
bool PlaceFault(BoardState& state, const Fault& fault, std::int64_t now);

// Takes off the faults of `kind` (FaultKind::None: of every kind) on the channel (`anyChannel`:
// on any); answers how many.
int ClearFaults(BoardState& state, FaultKind kind, bool anyChannel, ChannelKind channel = {},
                int index = 0);
