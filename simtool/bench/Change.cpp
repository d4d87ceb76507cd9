// What the bench's changes share.
#include "simtool/bench/Change.h"

#include <charconv>
#include <cmath>

#include "simtool/text/BoardText.h"

// The suffix goes only onto a real refusal, so an empty text still means that the change did not
// object.
ChangeOutcome ChangeMade(const StateStatus& status, const std::string& refusal) {
  ChangeOutcome outcome{status, {}};
  if (!refusal.empty()) outcome.refusal = refusal + std::string(kNothingChanged);
  return outcome;
}

std::string ReadChannelNumber(const ChannelRange& range, std::string_view number, ChannelKind& kind,
                              int& index) {
  long long read = 0;
  // The channel is checked while still a long long, before ChannelIndex converts it; kind and
  // index are written only once both checks pass.
  if (!ParseInteger(number, read) || !HasChannel(range.kind, read)) {
    return "there is no " + std::string(range.name) + " '" + std::string(number) + "' (1-" +
           std::to_string(range.count) + ")";
  }
  kind = range.kind;
  index = ChannelIndex(range.kind, read);
  return {};
}

std::string ReadDrivenInput(std::string_view word, std::string_view number, ChannelKind& kind,
                            int& index) {
  for (const ChannelRange& range : kInputChannels) {
    // Counters are skipped even when their word matches, so they end in the same refusal as an
    // unknown word.
    if (word != range.word || range.kind == ChannelKind::Counter) continue;
    return ReadChannelNumber(range, number, kind, index);
  }
  return "an input here is ain or din, not '" + std::string(word) + "'";
}

std::optional<double> ReadRealNumber(std::string_view text, double lowest, double highest) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "1.5x" parses as 1.5 but stops before the x, hence the test of end. from_chars also accepts
  // "nan", which would slip through both range comparisons, as each is false for it.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value < lowest || value > highest) {
    return std::nullopt;
  }
  return value;
}
