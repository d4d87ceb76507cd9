// A wire from an output to an input.
#include "simtool/bench/WireChange.h"

#include <cmath>
#include <optional>

#include "simboard/Settling.h"
#include "simtool/text/BoardText.h"
#include "simtool/text/Durations.h"

namespace {

// The most a wire's gain or offset can be.
constexpr double kMostGain = static_cast<double>(kMostWireFactor) / kMillionths;

// Runs as the callback of UpdateBoardState, with the WireChange as `context`. One function serves
// both commands: an active wire in the request is laid, an inactive one takes the present wire
// off. Answers whether it changed the state.
bool ChangeWire(BoardState& state, void* context) {
  const auto& request = *static_cast<const WireChange*>(context);
  // The pointer is used without a check, so the request must name an input that can hold a wire;
  // both readers get kind and index from ReadDrivenInput.
  Wire& current = *InputWire(state, request.kind, request.index);
  if (!request.wire.active()) {
    // No wire was there to take off, so the state stays untouched.
    if (!current.active()) return false;
    current = Wire{};  // the input keeps the level it has now
    return true;
  }
  // The wire takes the input from the value it has now, towards what the output makes of it.
  const std::int64_t now = BoardTime(state);
  // `current` refers into the state, and this copy overwrites the whole wire, so the three fields
  // below have to be set after it.
  current = request.wire;
  current.since = now;
  // The wire counts in millionths of a code: an input at 180 starts at 180 * kMillionths. The
  // value is widened before the multiplication, so the product is made in 64 bits.
  current.start = std::int64_t{ChannelValue(state, request.kind, request.index)} * kMillionths;
  current.target = current.start;
  ClearSignal(state, request.kind, request.index);  // an input has one source
  // Comes last, when the wire is complete and the input's signal is gone, so that the board is
  // settled with its new source.
  SettleBoard(state, now);
  return true;
}

}  // namespace

// Reads four fixed words, then pairs of option and value. The request is filled along the way, so
// after a problem it may be half written and must be dropped, as ReadBoardCommand does.
std::string ReadWireChange(std::span<const std::string_view> words, WireChange& request) {
  if (words.size() < 4) {
    return "wire takes aout or dout and its number, then ain or din and its number";
  }
  struct Output {
    ChannelKind kind;
    WireFrom from;
  };
  constexpr Output kOutputs[] = {{ChannelKind::AnalogOutput, WireFrom::AnalogOutput},
                                 {ChannelKind::DigitalOutput, WireFrom::DigitalOutput}};
  const Output* output = nullptr;
  for (const Output& candidate : kOutputs) {
    if (words[0] == ChannelOf(candidate.kind).word) output = &candidate;
  }
  if (output == nullptr) {
    return "a wire starts at aout or dout, not '" + std::string(words[0]) + "'";
  }
  const ChannelRange& outputs = ChannelOf(output->kind);
  long long number = 0;
  if (!ParseInteger(words[1], number) || !HasChannel(output->kind, number)) {
    return "there is no " + std::string(outputs.word) + " '" + std::string(words[1]) + "' (1-" +
           std::to_string(outputs.count) + ")";
  }
  request.wire.from = output->from;
  request.wire.output = static_cast<std::int8_t>(ChannelIndex(output->kind, number));
  std::string problem = ReadDrivenInput(words[2], words[3], request.kind, request.index);
  if (!problem.empty()) return problem;
  double gain = 1;
  double offset = 0;
  for (std::size_t i = 4; i < words.size(); i += 2) {
    const std::string_view option = words[i];
    // Tested before the value is fetched, which would lie past the end of the words. A last word
    // without a value is answered this way even when it is no known option.
    if (i + 1 == words.size()) return std::string(option) + " needs a value";
    const std::string_view value = words[i + 1];
    // Leaves `into` as it was when the text is no number in the range. The message spells the
    // limits out, so it has to change together with kMostWireFactor.
    const auto factor = [&](double& into) {
      const std::optional<double> read = ReadRealNumber(value, -kMostGain, kMostGain);
      if (read) into = *read;
      return read ? std::string()
                  : std::string(option) + " takes a number from -1000 to 1000, not '" +
                        std::string(value) + "'";
    };
    if (option == "--gain") {
      problem = factor(gain);
    } else if (option == "--offset") {
      problem = factor(offset);
    } else if (option == "--lag") {
      problem = ReadDuration(value, request.wire.lag);
    } else if (option == "--delay") {
      problem = ReadDuration(value, request.wire.delay);
    } else {
      return "a wire takes --gain, --offset, --lag and --delay, not '" + std::string(option) + "'";
    }
    if (!problem.empty()) return problem;
  }
  // Rounded, not cut, so that a product just under a whole number keeps its last millionth. A gain
  // of 0.5 is stored as half of kMillionths.
  request.wire.gain = std::llround(gain * kMillionths);
  request.wire.offset = std::llround(offset * kMillionths);
  return {};
}

// Leaves `request.wire` alone: its default, inactive, is what ChangeWire takes for removal, so the
// request has to be a fresh one.
std::string ReadUnwireChange(std::span<const std::string_view> words, WireChange& request) {
  if (words.size() != 2) return "unwire takes ain or din and its number";
  return ReadDrivenInput(words[0], words[1], request.kind, request.index);
}

// Works on a copy because the callback's context is a pointer to non-const. ChangeWire has no
// refusal to give, hence the empty text.
ChangeOutcome ApplyWireChange(const WireChange& change) {
  WireChange request = change;
  return ChangeMade(UpdateBoardState(ChangeWire, &request, true), {});
}
