// One change of the board's inputs.
#include "simtool/commands/InputChange.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "simboard/FaultEffects.h"
#include "simtool/text/BoardText.h"

namespace {

using Json = nlohmann::json;

// Searches the input kinds only, so a word that names none of them, such as one for an output,
// gives null.
const ChannelRange* FindRange(std::string_view word) {
  for (const ChannelRange& range : kInputChannels) {
    if (word == range.word) return &range;
  }
  return nullptr;
}

// "an analog input", "a counter".
std::string WithArticle(const char* name) {
  return (std::string_view("aeiou").find(name[0]) != std::string_view::npos ? "an " : "a ") +
         std::string(name);
}

// What a value of the input may be, for people: "0 to 255", "on or off (1 or 0)".
std::string ValuesText(const ChannelRange& range) {
  if (range.onOff) return "on or off (1 or 0)";
  return std::to_string(range.lowest) + " to " + std::to_string(range.highest);
}

// A number from 1 to `count`, as the board's labels count.
bool ReadNumber(std::string_view text, ChannelKind kind, int& index) {
  long long number = 0;
  if (!ParseInteger(text, number) || !HasChannel(kind, number)) return false;
  index = ChannelIndex(kind, number);
  return true;
}

// Takes JSON integers only: 5 passes, 5.0 and "5" do not. `high` must not be negative, since it is
// compared as unsigned, and both limits must fit 32 bits for the last cast.
std::optional<std::int32_t> WholeNumber(const Json& value, long long low, long long high) {
  if (!value.is_number_integer()) return std::nullopt;
  // An unsigned number above the range of long long would turn negative in the conversion below,
  // 18446744073709551615 into -1, so it is held against `high` first.
  if (value.is_number_unsigned() &&
      value.get<unsigned long long>() > static_cast<unsigned long long>(high)) {
    return std::nullopt;
  }
  const long long number = value.get<long long>();
  if (number < low || number > high) return std::nullopt;
  return static_cast<std::int32_t>(number);
}

// A list member of the body: exactly `count` entries, each null or what `read` takes.
template <typename Read>
std::string ReadList(const Json& list, const std::string& name, int count, const std::string& what,
                     Read read) {
  std::string form = name + " is a list of " + std::to_string(count) + " entries, each " + what +
                     " or null (unchanged)";
  if (!list.is_array() || list.size() != static_cast<std::size_t>(count)) return form;
  for (int i = 0; i < count; ++i) {
    const Json& entry = list[static_cast<std::size_t>(i)];
    if (!entry.is_null() && !read(i, entry)) return form;
  }
  return {};
}

// Fills the values of one kind of input from its list. ReadList passes null entries over, so their
// values stay unset, which Apply takes as unchanged. An on/off input takes true or false here and
// not 1 or 0, unlike the set command.
std::string ReadInputList(const Json& list, const ChannelRange& range, InputChange& change) {
  const std::string what = range.onOff ? "true or false"
                                       : "a whole number from " + std::to_string(range.lowest) +
                                             " to " + std::to_string(range.highest);
  return ReadList(list, range.member, range.count, what, [&](int i, const Json& entry) {
    std::optional<std::int32_t>& value = change.value(range.kind, i);
    if (range.onOff) {
      if (entry.is_boolean()) value = entry.get<bool>() ? 1 : 0;
    } else {
      value = WholeNumber(entry, range.lowest, range.highest);
    }
    // A refused entry is known by its value still being empty, so `change` must come in without
    // values of this kind.
    return value.has_value();
  });
}

std::string AllMembers() {
  std::string names = "plugged";
  for (const ChannelRange& range : kInputChannels) names += std::string(", ") + range.member;
  return names + ", pulses";
}

// "analog input 1 follows a sine signal (...)" when a signal or a wire drives the input, with
// how to take it off; empty when only a person does.
std::string DrivenBy(const BoardState& state, ChannelKind kind, int index) {
  // Two lookups for two uses: the text describes the source in the message, the name decides which
  // command takes it off. Index 0 is shown as input 1.
  const std::string source = SourceText(state, kind, index);
  if (source == "person") return {};
  const ChannelRange& range = ChannelOf(kind);
  const std::string input = std::string(range.word) + " " + std::to_string(index + 1);
  const std::string command = SourceName(state, kind, index) == "wire"
                                  ? "'z8055-sim unwire " + input + "'"
                                  : "'z8055-sim signal " + input + " off'";
  return std::string(range.name) + " " + std::to_string(index + 1) + " follows " + source +
         " (take it off with " + command + ")";
}

// Runs as the callback of UpdateBoardState. All work goes into the copy `next`, and `state` is
// assigned only at the end, so a refusal at any point leaves the board as it was, even when other
// inputs of the change were fine. Sources and rising edges are judged by the old `state`, counts
// by `next`.
bool Apply(BoardState& state, void* context) {
  auto& [change, refusal] = *static_cast<std::pair<const InputChange*, std::string*>*>(context);
  BoardState next = state;
  if (change->plugged) next.plugged = *change->plugged;
  std::int32_t edges[kCounters] = {};
  for (const ChannelRange& range : kInputChannels) {
    for (int i = 0; i < range.count; ++i) {
      const auto& value = change->values[static_cast<int>(range.kind)][i];
      // An unset value is passed over before the check of the source, so a driven input stands in
      // the way only when the change wants to set it.
      if (!value) continue;
      if (const std::string source = DrivenBy(state, range.kind, i); !source.empty()) {
        *refusal = source;
        return false;
      }
      // Counter N counts the rising edges of digital input N, whoever moves it.
      if (range.kind == ChannelKind::DigitalInput && i < kCounters && *value != 0 &&
          !state.digitalInputs[i]) {
        // At most one for each input: going from off to on gives 1, setting an input that is on
        // already gives 0.
        ++edges[i];
      }
      SetInputValue(next, range.kind, i, *value);
    }
  }
  const ChannelRange& counters = ChannelOf(ChannelKind::Counter);
  for (int i = 0; i < counters.count; ++i) {
    // Counter i takes its pulses from digital input i, so pulses are refused while a signal or a
    // wire drives that input. No pulses means nothing to check.
    if (change->pulses[i] == 0) continue;
    if (const std::string source = DrivenBy(state, ChannelKind::DigitalInput, i); !source.empty()) {
      *refusal = "counter " + std::to_string(i + 1) + " counts the pulses of its input: " + source;
      return false;
    }
  }
  // A fault may keep the counter from counting them: a stuck input has no edge, a counter
  // that misses misses pulses as well.
  const std::int64_t now = state.faults.used == 0 ? 0 : BoardTime(state);
  // Adds up after all values are set, starting from `next`: a change that sets a counter to 10 and
  // sends it 5 pulses ends at 15 when no fault interferes.
  for (int i = 0; i < counters.count; ++i) {
    const long long count = static_cast<long long>(next.counters[i]) +
                            CountedEdges(next, i, edges[i], now) +
                            CountedEdges(next, i, change->pulses[i], now, true);
    // The sum is made in long long and compared before it is narrowed. Reaching the highest count
    // is allowed; one more refuses the whole change, as 3 pulses do for a counter 2 below it.
    if (count > counters.highest) {
      *refusal =
          "counter " + std::to_string(i + 1) + " would pass " + std::to_string(counters.highest);
      return false;
    }
    next.counters[i] = static_cast<std::int32_t>(count);
  }
  // Compares whole states, so setting an input to the value it already has counts as no change,
  // unless something else moved.
  const bool changed = next != state;
  state = next;
  return changed;
}

}  // namespace

// Reads the words left to right and names the first one that does not fit. `change` is written
// only once all three are good, and nothing touches the board until MakeInputChange.
std::string ReadSetCommand(std::span<const std::string_view> words, InputChange& change) {
  if (words.size() != 3) return "set takes an input, its number and a value";
  const std::string_view word = words[0];
  const std::string_view number = words[1];
  const std::string_view value = words[2];
  const ChannelRange* range = FindRange(word);
  if (range == nullptr) {
    std::string names;
    for (std::size_t i = 0; i < kInputKinds; ++i) {
      names += (i == 0 ? "" : i + 1 == kInputKinds ? " or " : ", ");
      names += kInputChannels[i].word;
    }
    return "set takes " + names + ", not '" + std::string(word) + "'";
  }
  int index = 0;
  if (!ReadNumber(number, range->kind, index)) {
    return "there is no " + std::string(range->name) + " '" + std::string(number) + "' (1-" +
           std::to_string(range->count) + ")";
  }
  // A switch also takes 1 and 0, as z8055 itself speaks of it.
  long long read = 0;
  // The words on and off count for switches only. With an analog input, "on" falls through to
  // ParseInteger and is refused with the range of that input. 1 and 0 for a switch take the
  // numeric path too.
  if (range->onOff && (value == "on" || value == "off")) {
    read = value == "on" ? 1 : 0;
  } else if (!ParseInteger(value, read) || !HoldsValue(range->kind, read)) {
    return WithArticle(range->name) + " takes " + ValuesText(*range) + ", not '" +
           std::string(value) + "'";
  }
  // HoldsValue has passed the number by now, or it is 1 or 0, so the cast to 32 bits loses
  // nothing.
  change.value(range->kind, index) = static_cast<std::int32_t>(read);
  return {};
}

// The count may be left out: "pulse 2" sends one pulse to counter 2, which is index 1 in `pulses`.
std::string ReadPulseCommand(std::span<const std::string_view> words, InputChange& change) {
  if (words.size() != 1 && words.size() != 2) return "pulse takes a counter and a count";
  const std::string_view number = words[0];
  const std::optional<std::string_view> count =
      words.size() == 2 ? std::optional(words[1]) : std::nullopt;
  const ChannelRange& counters = ChannelOf(ChannelKind::Counter);
  int index = 0;
  if (!ReadNumber(number, ChannelKind::Counter, index)) {
    return "there is no counter '" + std::string(number) + "' (1-" +
           std::to_string(counters.count) + ")";
  }
  long long pulses = 1;
  // Without a count the default of 1 stands and nothing is parsed. Zero is refused here, while the
  // JSON list takes it as no pulses.
  if (count && (!ParseInteger(*count, pulses) || pulses < 1 || pulses > counters.highest)) {
    return "a count is a whole number from 1 to " + std::to_string(counters.highest) + ", not '" +
           std::string(*count) + "'";
  }
  change.pulses[index] = static_cast<std::int32_t>(pulses);
  return {};
}

std::string ReadPlugCommand(std::string_view name, std::span<const std::string_view> words,
                            InputChange& change) {
  if (!words.empty()) return std::string(name) + " takes no argument";
  // Any name but "plug" unplugs, so the caller must pass one of the two; the command table sends
  // no other.
  change.plugged = name == "plug";
  return {};
}

// Each member is optional, and an empty object reads as a change of nothing. Members are written
// to `change` as they are read, so after a problem it may hold some of them and is not to be
// applied.
std::string ReadJsonChange(std::string_view body, InputChange& change) {
  // The last argument turns exceptions off: text that does not parse comes back as a discarded
  // value, tested next.
  const Json document = Json::parse(body, nullptr, false);
  if (document.is_discarded()) return "the body is not JSON";
  if (!document.is_object()) return "the body is not a JSON object";
  const ChannelRange& counters = ChannelOf(ChannelKind::Counter);
  // This JSON type keeps its members sorted by name, so with several mistakes the one reported is
  // the first by name, not the first in the body: plugged before pulses.
  for (const auto& [name, value] : document.items()) {
    std::string problem;
    if (name == "plugged") {
      if (!value.is_boolean()) return "plugged is true or false";
      change.plugged = value.get<bool>();
    } else if (name == "pulses") {
      problem = ReadList(value, name, counters.count,
                         "a count from 0 to " + std::to_string(counters.highest),
                         [&](int i, const Json& entry) {
                           // An entry out of range leaves 0 and fails the list. A null entry never
                           // gets here, so its count stays as it was.
                           const auto pulses = WholeNumber(entry, 0, counters.highest);
                           change.pulses[i] = pulses.value_or(0);
                           return pulses.has_value();
                         });
    } else {
      const ChannelRange* range = nullptr;
      for (const ChannelRange& each : kInputChannels) {
        if (name == each.member) range = &each;
      }
      if (range == nullptr) {
        return "'" + name + "' is not an input of the board (" + AllMembers() + ")";
      }
      problem = ReadInputList(value, *range, change);
    }
    if (!problem.empty()) return problem;
  }
  return {};
}

// Describes the inputs under the same member names that ReadJsonChange accepts. The ordered JSON
// type keeps the order of kInputChannels, where the plain one would sort by name.
std::string InputRangesDocument() {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const ChannelRange& range : kInputChannels) {
    document[range.member] = {{"count", range.count},
                              {"lowest", range.lowest},
                              {"highest", range.highest},
                              {"on_off", range.onOff}};
  }
  return document.dump() + "\n";
}

ChangeOutcome MakeInputChange(const InputChange& change) {
  std::string refusal;
  // Apply casts its context back to exactly this pair type, so the two must change together. The
  // refusal travels back through the second pointer and is read after the update.
  std::pair<const InputChange*, std::string*> context{&change, &refusal};
  const StateStatus status = UpdateBoardState(Apply, &context, true);
  return ChangeMade(status, refusal);
}

// Turns a change back into commands that the readers above accept: plug or unplug first, then the
// set values, then the pulses. Analog input 1 at 180 with 3 pulses for counter 2 gives "set ain 1
// 180" and "pulse 2 3". Switches are written as 1 or 0, and an empty change gives no commands.
std::vector<std::string> ChangeCommands(const InputChange& change) {
  std::vector<std::string> commands;
  if (change.plugged) commands.emplace_back(*change.plugged ? "plug" : "unplug");
  for (const ChannelRange& range : kInputChannels) {
    for (int i = 0; i < range.count; ++i) {
      if (const auto& value = change.values[static_cast<int>(range.kind)][i]) {
        commands.push_back(std::string("set ") + range.word + " " + std::to_string(i + 1) + " " +
                           std::to_string(*value));
      }
    }
  }
  for (int i = 0; i < kCounters; ++i) {
    // Zero stands for no pulses and has no command: ReadPulseCommand would refuse "pulse 1 0".
    if (change.pulses[i] > 0) {
      commands.push_back("pulse " + std::to_string(i + 1) + " " + std::to_string(change.pulses[i]));
    }
  }
  return commands;
}
