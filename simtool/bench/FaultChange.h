// A fault put on the board or taken off it, as `z8055-sim fault` gives it (what each kind does
// is in simboard/Faults.h):
//   fault stuck din|dout N 0|1                  fault miss counter N --every K
//   fault open ain N [--floating [--seed S]]    fault unplug --for DURATION
//   fault drift ain N --per-hour X              fault slow --per-call DURATION
//   fault noise ain N --amplitude A [--seed S]  fault clear [KIND [WORD N]...]
// each with [--for DURATION] (unplug requires it). A fault begins now, or at the board time a
// scenario gives it (`from`), and ends `duration` later, or never.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "simboard/Faults.h"
#include "simtool/bench/Change.h"

struct FaultChange {
  enum What { Put, Clear } what = Put;
  // Put: the fault, without its window; Clear: the kind to take off (FaultKind::None: all).
  Fault fault;
  std::optional<std::int64_t> from;  // the board time it begins at; unset: when applied
  std::int64_t duration = 0;         // how long it holds, in microseconds; 0: without end
  // Clear: the channels whose faults of the kind are taken off; none: on every channel.
  struct Channel {
    ChannelKind kind;
    int index;
  };
  std::vector<Channel> channels;
};

// The words after "fault". Answers what is wrong, or an empty text.
std::string ReadFaultChange(std::span<const std::string_view> words, FaultChange& change);

// Puts the fault on (in place of one of the same kind on the same channel) or takes faults
// off (a clear that matches none changes nothing). Refused, nothing changed, when the table is
// full, or when a slow fault on the wall clock would make a call longer than kSlowestCall.
ChangeOutcome ApplyFaultChange(const FaultChange& change);
