// A fault put on the board or taken off it.
#include "simtool/bench/FaultChange.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "simboard/FaultEffects.h"
#include "simtool/text/BoardText.h"
#include "simtool/text/Durations.h"

namespace {

// Turns the words of a fault command into a FaultChange, and applies such a change to the board's
// state. Reading goes from left to right: the kind, then its channel, then the options that kind
// takes, each step answering an empty text or what is wrong without looking at the board. Applying
// runs ChangeFaults inside UpdateBoardState, which passes it a FaultRequest as an untyped pointer:
// the change to make, and a place to write a refusal. What depends on the board, such as the begin
// time, the kind of clock and room in the table, is settled only there.
struct FaultRequest {
  const FaultChange& change;
  // Stays empty when a clear matches nothing, which changes nothing but is no refusal.
  std::string refusal;
};

// A double holds whole numbers of this size exactly, so a seed read as a real number loses
// nothing.
constexpr double kMostSeed = 4294967295.0;

// "a stuck fault", "an open fault".
std::string AFault(const FaultKindInfo& info) {
  const std::string name = info.name;
  return (std::string_view("aeiou").find(name[0]) != std::string_view::npos ? "an " : "a ") + name +
         " fault";
}

std::string NumberText(double value) {
  char text[32];
  // Six significant digits at most, so a limit of 1000000 reads 1e+06; the longest such text fits
  // easily in the buffer.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string KindNames() {
  std::string names;
  // Entry 0 is passed over here and in FindKind, so it is neither offered nor accepted as a kind.
  for (std::size_t i = 1; i < std::size(kFaultKinds); ++i) {
    // Three names a, b, c read "a, b or c": the last gets " or " and those between get a comma.
    names += i == 1 ? "" : i + 1 == std::size(kFaultKinds) ? " or " : ", ";
    names += kFaultKinds[i].name;
  }
  return names;
}

const FaultKindInfo* FindKind(std::string_view name) {
  for (std::size_t i = 1; i < std::size(kFaultKinds); ++i) {
    if (name == kFaultKinds[i].name) return &kFaultKinds[i];
  }
  return nullptr;
}

// "din or dout": the channels a kind applies to.
std::string ChannelWords(const FaultKindInfo& info) {
  std::string words;
  for (int i = 0; i < info.channelCount; ++i) {
    words += (i == 0 ? "" : " or ") + std::string(ChannelOf(info.channels[i]).word);
  }
  return words;
}

// "din 3": a channel of the board that a fault of the kind applies to.
std::string ReadFaultChannel(const FaultKindInfo& info, std::string_view word,
                             std::string_view number, ChannelKind& kind, int& index) {
  // Callers come here only for a kind with channels; otherwise the refusal below would have none
  // to name.
  for (int i = 0; i < info.channelCount; ++i) {
    const ChannelRange& range = ChannelOf(info.channels[i]);
    if (word != range.word) continue;
    return ReadChannelNumber(range, number, kind, index);
  }
  return AFault(info) + " is on " + ChannelWords(info) + ", not '" + std::string(word) + "'";
}

// `clear [KIND [WORD N]...]`.
std::string ReadClear(std::span<const std::string_view> words, FaultChange& change) {
  change.what = FaultChange::Clear;
  // The kind stays as the caller's FaultChange has it, so this clears every kind only while that
  // is still None.
  if (words.empty()) return {};
  const FaultKindInfo* info = FindKind(words[0]);
  if (info == nullptr) {
    return "fault clear takes a kind (" + KindNames() + "), not '" + std::string(words[0]) + "'";
  }
  change.fault.kind = info->kind;
  if (info->channelCount == 0 && words.size() > 1) {
    return AFault(*info) + " is on no channel";
  }
  for (std::size_t i = 1; i < words.size(); i += 2) {
    // Tested before words[i + 1] is read: `stuck din 3 dout` takes din 3, then stops at dout,
    // which has no number.
    if (i + 1 == words.size()) return "fault clear takes channels as a word and a number";
    FaultChange::Channel channel{};
    std::string problem =
        ReadFaultChannel(*info, words[i], words[i + 1], channel.kind, channel.index);
    if (!problem.empty()) return problem;
    // Channels read before a bad one stay in the change, so a caller must not apply it after a
    // refusal.
    change.channels.push_back(channel);
  }
  return {};
}

// The options after a fault's kind and channel, by kind.
std::string ReadOptions(std::span<const std::string_view> words, FaultChange& change) {
  // The kind must be set already: it decides which options are taken and their limits.
  Fault& fault = change.fault;
  const FaultKindInfo& info = FaultKindOf(fault.kind);
  bool floating = false;
  bool seeded = false;
  bool amountGiven = false;
  double seed = 1;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view option = words[i];
    // The one option without a value, so it is handled before the next word is taken as one.
    if (option == "--floating") {
      if (fault.kind != FaultKind::Open) return AFault(info) + " does not take '--floating'";
      floating = true;
      continue;
    }
    if (i + 1 == words.size()) return std::string(option) + " needs a value";
    const std::string_view value = words[++i];
    std::string problem;
    const auto real = [&](double lowest, double highest, double scale, const char* unit) {
      const std::optional<double> read = ReadRealNumber(value, lowest, highest);
      if (!read) {
        return std::string(option) + " takes a number from " + NumberText(lowest) + " to " +
               NumberText(highest) + ", not '" + std::string(value) + "'";
      }
      // The board keeps whole parts: a finer amount would be rounded without a word, a drift
      // down to nothing. The slack is the product's rounding, a few units in its last place.
      const double scaled = *read * scale;
      // A scaled amount of 2.5 is half a part off and refused, while 2.9999999996 passes and is
      // stored as 3. The relative slack exceeds 1e-6 only for amounts above 1e9.
      if (std::abs(scaled - std::nearbyint(scaled)) > std::max(1e-6, std::abs(scaled) * 1e-15)) {
        return std::string(option) + " is in whole " + unit + " of a code, not '" +
               std::string(value) + "'";
      }
      fault.amount = std::llround(scaled);
      amountGiven = true;
      return std::string();
    };
    if (option == "--for") {
      problem = ReadDuration(value, change.duration);
      // A duration of 0 means without end in FaultChange, so a given 0 would otherwise make an
      // endless fault.
      if (problem.empty() && change.duration == 0) problem = "--for takes a duration above 0";
    } else if (option == "--seed" &&
               (fault.kind == FaultKind::Noise || fault.kind == FaultKind::Open)) {
      const std::optional<double> read = ReadRealNumber(value, 0, kMostSeed);
      if (!read || *read != std::floor(*read)) {
        problem =
            "--seed takes a whole number from 0 to 4294967295, not '" + std::string(value) + "'";
      }
      // The 0 for an unreadable seed is never used, as the problem set above ends the reading
      // below.
      seed = read.value_or(0);
      seeded = true;
    } else if (option == "--per-hour" && fault.kind == FaultKind::Drift) {
      // The table's limits are in stored parts; divided by the scale they are in codes, as the
      // user types them.
      problem = real(static_cast<double>(info.leastAmount) / kMillionths,
                     static_cast<double>(info.mostAmount) / kMillionths, kMillionths, "millionths");
    } else if (option == "--amplitude" && fault.kind == FaultKind::Noise) {
      problem =
          real(static_cast<double>(info.leastAmount) / kThousandths,
               static_cast<double>(info.mostAmount) / kThousandths, kThousandths, "thousandths");
    } else if (option == "--every" && fault.kind == FaultKind::Miss) {
      long long every = 0;
      if (!ParseInteger(value, every) || every < info.leastAmount || every > info.mostAmount) {
        problem = "--every takes a whole number from 1 to " + std::to_string(info.mostAmount) +
                  ", not '" + std::string(value) + "'";
      }
      fault.amount = every;
      amountGiven = true;
    } else if (option == "--per-call" && fault.kind == FaultKind::Slow) {
      // The cap for the wall clock is left to ChangeFaults, since the clock's kind is known only
      // from the board's state.
      problem = ReadDuration(value, fault.amount);
      if (problem.empty() && fault.amount == 0) problem = "--per-call takes a duration above 0";
      amountGiven = true;
    } else {
      return AFault(info) + " does not take '" + std::string(option) + "'";
    }
    if (!problem.empty()) return problem;
  }
  // For an open fault the amount is the floating flag. It is set after the loop so that --seed and
  // --floating may come in either order.
  if (fault.kind == FaultKind::Open) fault.amount = floating ? 1 : 0;
  if (seeded && fault.kind == FaultKind::Open && !floating) return "--seed goes with --floating";
  fault.seed = static_cast<std::int64_t>(seed);
  // The option each kind cannot do without.
  constexpr std::pair<FaultKind, const char*> kRequired[] = {{FaultKind::Drift, "--per-hour"},
                                                             {FaultKind::Noise, "--amplitude"},
                                                             {FaultKind::Miss, "--every"},
                                                             {FaultKind::Slow, "--per-call"}};
  for (const auto& [kind, option] : kRequired) {
    if (kind == fault.kind && !amountGiven) {
      return AFault(info) + " needs " + option;
    }
  }
  // A zero here means --for was not given, as a given zero was refused above.
  if (fault.kind == FaultKind::Unplug && change.duration == 0) {
    return "an unplug fault needs --for: the board comes back by itself after it";
  }
  return {};
}

bool ChangeFaults(BoardState& state, void* context) {
  auto& [change, refusal] = *static_cast<FaultRequest*>(context);
  const std::int64_t now = BoardTime(state);
  if (change.what == FaultChange::Clear) {
    // Without channels the whole kind is cleared; the true asks for every channel.
    if (change.channels.empty()) return ClearFaults(state, change.fault.kind, true) > 0;
    int cleared = 0;
    for (const FaultChange::Channel& channel : change.channels) {
      cleared += ClearFaults(state, change.fault.kind, false, channel.kind, channel.index);
    }
    // One match among the named channels is enough to count as a change.
    return cleared > 0;
  }
  // A copy, because the window depends on the board's time and the request's change is const.
  Fault fault = change.fault;
  if (fault.kind == FaultKind::Slow && !state.clock.isVirtual && fault.amount > kSlowestCall) {
    refusal = "on the wall clock a call takes at most " + DurationText(kSlowestCall) +
              " more; a virtual clock takes any --per-call";
    return false;
  }
  fault.from = change.from.value_or(now);
  // With a begin at 5000000 and a duration of 2000000 microseconds the fault ends at 7000000.
  fault.until = change.duration > 0 ? fault.from + change.duration : kNever;
  if (!PlaceFault(state, fault, now)) {
    refusal = "the board holds at most " + std::to_string(kMostFaults) +
              " faults, one per kind and channel; clear one first";
    return false;
  }
  // The board reads what the fault makes of its inputs from now on: the counters have counted
  // up to now already (the store settled the state before this change).
  return true;
}

}  // namespace

std::string ReadFaultChange(std::span<const std::string_view> words, FaultChange& change) {
  if (words.empty()) return "fault takes a kind (" + KindNames() + ") or clear";
  if (words[0] == "clear") return ReadClear(words.subspan(1), change);
  const FaultKindInfo* info = FindKind(words[0]);
  if (info == nullptr) {
    return "a fault is " + KindNames() + ", or clear, not '" + std::string(words[0]) + "'";
  }
  change.what = FaultChange::Put;
  change.fault.kind = info->kind;
  // Index of the first word not yet used: for `stuck din 3 1 --for 2s` it goes from 1 to 3 to 4,
  // where the options begin.
  std::size_t next = 1;
  if (info->channelCount > 0) {
    if (words.size() < 3) {
      return AFault(*info) + " takes " + ChannelWords(*info) + " and its number";
    }
    int index = 0;
    std::string problem = ReadFaultChannel(*info, words[1], words[2], change.fault.channel, index);
    if (!problem.empty()) return problem;
    // Narrowed only after ReadFaultChannel has accepted the number.
    change.fault.index = static_cast<std::int8_t>(index);
    next = 3;
  }
  if (info->kind == FaultKind::Stuck) {
    // The level is at a fixed place, after the kind, the channel word and its number.
    if (words.size() < 4 || (words[3] != "0" && words[3] != "1")) {
      return "a stuck channel is stuck at 0 or 1";
    }
    change.fault.amount = words[3] == "1" ? 1 : 0;
    next = 4;
  }
  // Runs even with no words left, since it also refuses a kind whose required option is absent.
  return ReadOptions(words.subspan(next), change);
}

ChangeOutcome ApplyFaultChange(const FaultChange& change) {
  // Holds a reference to the change and lives on this stack frame, so the callback must not keep
  // the pointer after the update.
  FaultRequest request{change, {}};
  return ChangeMade(UpdateBoardState(ChangeFaults, &request, true), request.refusal);
}
