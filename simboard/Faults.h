// Faults: a board made sick on purpose, for a host program to be tried against. A fault holds
// over a window of board time, from `from` (included) to `until` (excluded, or never), and
// changes what the board reads or does there, as pure functions of the board time:
//   stuck din N L    digital input N reads L whatever its source (a person, a signal, a wire:
//                    the fault wins over all of them); its counter sees no edge while stuck,
//                    nor the change of level when the fault begins or ends
//   stuck dout N L   digital output N holds L: the host's writes are not applied (the log of
//                    calls says why), and its wires carry L
//   open ain N       analog input N reads full scale (255), as a loose wire does; floating
//                    (`amount` 1), a value from 0 to 255 of its own for every
//                    kFaultNoiseInterval of board time, drawn from the seed
//   drift ain N      the reading's offset grows by `amount` millionths of a code per hour of
//                    board time from `from` (either way)
//   noise ain N      a value from -amount to +amount thousandths of a code, drawn from the
//                    seed for every kFaultNoiseInterval, added to what drives the input
//   miss counter N   every `amount`-th rising edge of digital input N from `from` on is not
//                    counted; `edges` keeps how many were seen since the last missed one
//   unplug           the board is not there: OpenDevice answers -1, readings -1 (digital
//                    ones off), writes are not applied; it comes back when the window ends
//   slow             each device call takes `amount` microseconds of board time: a virtual
//                    clock moves that much more at each call; on the wall clock the call
//                    pauses as long, at most kSlowestCall
// An analog input with drift and noise reads its source's value plus both, rounded to the
// nearest code, halves up, within 0..255; open wins over both.
//
// The board holds at most kMostFaults, one per kind and channel. A board without faults pays
// one comparison (FaultTable::used) for all of this.
#pragma once

#include <cstdint>

#include "device/Channels.h"

enum class FaultKind : std::uint8_t { None, Stuck, Open, Drift, Noise, Miss, Unplug, Slow };

// The limits of faults: how many the board holds, the slowest call on the wall clock (a
// virtual clock takes any duration up to kMostCallTime), how long a drawn value holds, the
// most a seed can be either way. The limits of each kind's `amount` are in kFaultKinds.
inline constexpr int kMostFaults = 16;
inline constexpr std::int64_t kSlowestCall = 1000000;                     // 1 s, in microseconds
inline constexpr std::int64_t kMostCallTime = 100000LL * 3600 * 1000000;  // 100,000 hours
inline constexpr std::int64_t kFaultNoiseInterval = 10000;                // 10 ms
inline constexpr std::int64_t kMostFaultSeed = 999999999999999999;
// A window without an end.
inline constexpr std::int64_t kNever = INT64_MAX;

// Each kind: its name on the command line and in the state file, the channels it applies to
// (none for the board's own kinds), and the range of its `amount`, in FaultKind's order.
struct FaultKindInfo {
  FaultKind kind;
  const char* name;
  ChannelKind channels[2];
  int channelCount;
  std::int64_t leastAmount;
  std::int64_t mostAmount;
};
inline constexpr FaultKindInfo kFaultKinds[] = {
    {FaultKind::None, "none", {}, 0, 0, 0},
    {FaultKind::Stuck, "stuck", {ChannelKind::DigitalInput, ChannelKind::DigitalOutput}, 2, 0, 1},
    {FaultKind::Open, "open", {ChannelKind::AnalogInput}, 1, 0, 1},
    // A million codes an hour, either way, in millionths of a code.
    {FaultKind::Drift,
     "drift",
     {ChannelKind::AnalogInput},
     1,
     -1000000LL * 1000000,
     1000000LL * 1000000},
    // Up to the full scale, in thousandths of a code.
    {FaultKind::Noise, "noise", {ChannelKind::AnalogInput}, 1, 1, 255 * 1000},
    {FaultKind::Miss, "miss", {ChannelKind::Counter}, 1, 1, 1000000000},
    {FaultKind::Unplug, "unplug", {}, 0, 0, 0},
    {FaultKind::Slow, "slow", {}, 0, 1, kMostCallTime},
};

constexpr const FaultKindInfo& FaultKindOf(FaultKind kind) {
  return kFaultKinds[static_cast<int>(kind)];
}

// Whether a fault of the kind applies to channels of `channel`'s kind.
constexpr bool FaultAppliesTo(FaultKind kind, ChannelKind channel) {
  const FaultKindInfo& info = FaultKindOf(kind);
  for (int i = 0; i < info.channelCount; ++i) {
    if (info.channels[i] == channel) return true;
  }
  return false;
}

struct Fault {
  FaultKind kind = FaultKind::None;
  ChannelKind channel = ChannelKind::AnalogInput;  // for the kinds on a channel
  std::int8_t index = 0;                           // from 0
  std::int64_t from = 0;                           // board time, in microseconds
  std::int64_t until = kNever;
  std::int64_t amount = 0;  // by kind, as above; stuck: the level
  std::int64_t seed = 0;    // open (floating) and noise
  std::int64_t edges = 0;   // miss: edges seen since the last one missed

  bool active() const { return kind != FaultKind::None; }
  bool begun(std::int64_t at) const { return at >= from; }
  bool holds(std::int64_t at) const { return at >= from && at < until; }
  // Whether two faults are of the same kind on the same channel: one replaces the other.
  bool sameSlot(const Fault& other) const {
    return kind == other.kind && (FaultKindOf(kind).channelCount == 0 ||
                                  (channel == other.channel && index == other.index));
  }
  bool operator==(const Fault&) const = default;
};

// The board's faults, together from the first on. Only the ones in use are copied and
// compared, so that a board without faults costs nothing for the room they take.
class FaultTable {
 public:
  // The faults past `used` are never read: left as they are, not cleared at every copy.
  // cppcheck-suppress uninitMemberVar
  FaultTable() {}  // NOLINT(cppcoreguidelines-pro-type-member-init)
  FaultTable(const FaultTable& other) : used(other.used) { CopyFaults(other); }
  FaultTable& operator=(const FaultTable& other) {
    used = other.used;
    CopyFaults(other);
    return *this;
  }
  bool operator==(const FaultTable& other) const {
    if (used != other.used) return false;
    for (int i = 0; i < used; ++i) {
      if (!(faults[i] == other.faults[i])) return false;
    }
    return true;
  }

  // In a union, so that the faults past `used` are not even built: a board state is made at
  // every call, and the table's room would cost each one as much as the rest of the call's
  // reading of the state.
  union {
    Fault faults[kMostFaults];
  };
  int used = 0;

 private:
  void CopyFaults(const FaultTable& other) {
    for (int i = 0; i < used; ++i) faults[i] = other.faults[i];
  }
};
