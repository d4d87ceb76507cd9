// A scenario read from its YAML text or its file.
#include "simtool/scenario/Scenario.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>

#include "platform/StateFile.h"
#include "simtool/text/BoardText.h"
#include "simtool/text/Durations.h"

namespace {

// What is wrong, where: thrown while reading, caught once.
struct Bad : std::runtime_error {
  Bad(const YAML::Mark& mark, const std::string& what)
      : std::runtime_error(PlaceText({mark.line + 1, mark.column + 1}) + ": " + what) {}
};

std::string Text(const YAML::Node& node, const char* what) {
  if (!node.IsScalar()) throw Bad(node.Mark(), std::string(what) + " is a text");
  return node.Scalar();
}

std::int64_t Duration(const YAML::Node& node, bool positive) {
  std::int64_t microseconds = 0;
  if (const std::string problem = ReadDuration(Text(node, "a duration"), microseconds);
      !problem.empty()) {
    throw Bad(node.Mark(), problem);
  }
  if (positive && microseconds == 0) throw Bad(node.Mark(), "a duration here is above 0");
  return microseconds;
}

// Every key of a mapping is one of `known`.
void CheckKeys(const YAML::Node& node, const char* what,
               std::initializer_list<std::string_view> known) {
  if (!node.IsMap()) throw Bad(node.Mark(), std::string(what) + " is a mapping");
  for (const auto& entry : node) {
    const std::string key = Text(entry.first, "a key");
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      std::string message = "unknown key '" + key + "' (";
      message.append(what).append(" takes ");
      for (const std::string_view name : known) {
        if (name != *known.begin()) message.append(", ");
        message.append(name);
      }
      throw Bad(entry.first.Mark(), message + ")");
    }
  }
}

// A z8055-sim command that changes the board, its words in a text; `first` goes before them,
// `last` after them.
BoardCommand ReadCommand(const YAML::Node& node, std::string_view first = {},
                         std::string_view last = {}) {
  std::vector<std::string> words;
  if (!first.empty()) words.emplace_back(first);
  const std::string text = Text(node, "a command") + std::string(last);
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
    const std::size_t end = text.find_first_of(" \t", at);
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  if (words.empty() || !IsBoardCommand(words[0])) {
    throw Bad(node.Mark(), "a command here is " + BoardCommandNames() + ", not '" + text + "'");
  }
  BoardCommand command;
  const std::vector<std::string_view> views(words.begin(), words.end());
  if (const std::string problem = ReadBoardCommand(views, command); !problem.empty()) {
    throw Bad(node.Mark(), problem);
  }
  return command;
}

// The words a switch's value may also be: the command line's and YAML's own.
constexpr struct {
  std::string_view word;
  std::int64_t value;
} kSwitchWords[] = {{"on", 1}, {"off", 0}, {"true", 1}, {"false", 0}};

std::int64_t WholeNumber(const YAML::Node& node, const ChannelRange& group) {
  const std::string text = Text(node, "a value");
  if (group.onOff) {
    for (const auto& [word, value] : kSwitchWords) {
      if (text == word) return value;
    }
  }
  long long value = 0;
  if (!ParseInteger(text, value) || !HoldsValue(group.kind, value)) {
    throw Bad(node.Mark(),
              "a value of " + std::string(group.word) + " is a whole number from " +
                  std::to_string(group.lowest) + " to " + std::to_string(group.highest) +
                  (group.onOff ? " (or on, off, true or false)" : "") + ", not '" + text + "'");
  }
  return value;
}

Step ReadExpectation(const YAML::Node& node) {
  Step step;
  step.kind = Step::Expect;
  if (!node.IsMap()) throw Bad(node.Mark(), "expect takes a mapping");
  bool timing = false;
  for (const auto& entry : node) {
    const std::string key = Text(entry.first, "a key");
    const YAML::Node& value = entry.second;
    if (key == "within" || key == "for") {
      if (timing) throw Bad(entry.first.Mark(), "an expectation takes one of within and for");
      timing = true;
      step.when = key == "within" ? Step::Within : Step::Holding;
      step.duration = Duration(value, true);
    } else if (key == "call") {
      step.call = Text(value, "a call");
      if (step.call.find('(') == std::string::npos || step.call.back() != ')') {
        throw Bad(value.Mark(), "a call is written as the log writes it: SetDigitalChannel(1)");
      }
    } else if (key == "made") {
      const std::string made = Text(value, "made");
      if (made != "true" && made != "false") throw Bad(value.Mark(), "made is true or false");
      step.made = made == "true";
    } else if (const std::optional<Channel> channel = FindChannel(key)) {
      const ChannelRange& group = ChannelOf(channel->kind);
      ChannelExpectation expected{*channel, 0, 0};
      if (value.IsMap()) {
        CheckKeys(value, "a range", {"min", "max"});
        if (value.size() == 0) throw Bad(value.Mark(), "a range takes min, max or both");
        // A bound left out is the channel's own: {min: 180} is "at least 180".
        expected.lowest = value["min"] ? WholeNumber(value["min"], group) : group.lowest;
        expected.highest = value["max"] ? WholeNumber(value["max"], group) : group.highest;
        if (expected.lowest > expected.highest) throw Bad(value.Mark(), "min is above max");
      } else {
        expected.lowest = expected.highest = WholeNumber(value, group);
      }
      step.values.push_back(expected);
    } else {
      throw Bad(entry.first.Mark(),
                "an expectation takes a channel (ain1, din1, counter1, aout1, dout1, ...), "
                "call, made, within or for, not '" +
                    key + "'");
    }
  }
  if (step.call.empty() == step.values.empty()) {
    throw Bad(node.Mark(), "an expectation names either channels or a call");
  }
  if (!step.call.empty() && timing) {
    throw Bad(node.Mark(), "a call is expected so far: within and for are for channels");
  }
  if (step.call.empty() && node["made"]) throw Bad(node.Mark(), "made is for a call");
  return step;
}

// The first word of a command's text.
std::string_view FirstWord(std::string_view text) {
  const std::size_t begin = std::min(text.size(), text.find_first_not_of(" \t"));
  return text.substr(begin, text.find_first_of(" \t", begin) - begin);
}

// Whether a command's words hold `word`.
bool HasWord(const std::string& text, std::string_view word) {
  for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += word.size()) {
    const std::size_t end = at + word.size();
    if ((at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t') &&
        (end == text.size() || text[end] == ' ' || text[end] == '\t')) {
      return true;
    }
  }
  return false;
}

// fault: WORDS, with at: and for: beside it. A clear is done when it is played, so it takes
// neither; for: is the command's --for, so that the board reads one duration one way.
Step ReadFault(const YAML::Node& node) {
  CheckKeys(node, "a fault step", {"fault", "at", "for"});
  Step step;
  step.kind = Step::Fault;
  const YAML::Node words = node["fault"];
  const YAML::Node at = node["at"];
  const YAML::Node lasting = node["for"];
  const std::string text = Text(words, "a fault");
  if (FirstWord(text) == "clear") {
    if (at) throw Bad(at.Mark(), "fault: clear takes no at: it clears when it is played");
    if (lasting) throw Bad(lasting.Mark(), "fault: clear takes no for: it lasts no time");
  }
  std::string last;
  if (lasting) {
    Duration(lasting, true);
    if (HasWord(text, "--for")) throw Bad(lasting.Mark(), "for: and --for both give how long");
    last = " --for " + Text(lasting, "a duration");
  }
  step.command = ReadCommand(words, "fault", last);
  if (at) step.at = Duration(at, false);
  return step;
}

Step ReadStep(const YAML::Node& node) {
  if (node.IsMap() && node["fault"]) {
    Step step = ReadFault(node);
    step.place = {node.Mark().line + 1, node.Mark().column + 1};
    return step;
  }
  if (!node.IsMap() || node.size() != 1) {
    throw Bad(node.Mark(),
              "a step is one of set, do, wait and expect, as a mapping of one key, or a fault "
              "with at and for");
  }
  const auto entry = *node.begin();
  const std::string kind = Text(entry.first, "a step");
  Step step;
  if (kind == "expect") {
    step = ReadExpectation(entry.second);
  } else if (kind == "wait") {
    step.kind = Step::Wait;
    step.duration = Duration(entry.second, true);
  } else if (kind == "set") {
    step.command = ReadCommand(entry.second, "set");
  } else if (kind == "do") {
    step.command = ReadCommand(entry.second);
  } else {
    throw Bad(entry.first.Mark(), "a step is set, do, wait, expect or fault, not '" + kind + "'");
  }
  step.place = {entry.first.Mark().line + 1, entry.first.Mark().column + 1};
  return step;
}

// The recorded series a scenario's commands hold, all told: each file signal is read with the
// scenario and kept until it runs, so a short text that names a file again and again must not
// hold it again and again without end.
constexpr std::size_t kMostScenarioPoints = 65536;

// Counts the points of a command's series, refusing it where the scenario's bound is passed.
const BoardCommand& Counted(const BoardCommand& command, const YAML::Node& node,
                            std::size_t& points) {
  if (const auto* signal = std::get_if<SignalChange>(&command.change)) {
    points += signal->points.size();
    if (points > kMostScenarioPoints) {
      throw Bad(node.Mark(), "the scenario's file signals hold more than " +
                                 std::to_string(kMostScenarioPoints) + " points in all");
    }
  }
  return command;
}

void Read(const YAML::Node& root, Scenario& scenario) {
  std::size_t points = 0;
  CheckKeys(root, "a scenario", {"name", "setup", "host", "timeout", "pace", "steps"});
  if (const YAML::Node name = root["name"]) scenario.name = Text(name, "name");
  if (const YAML::Node setup = root["setup"]) {
    if (!setup.IsSequence()) throw Bad(setup.Mark(), "setup is a list of commands");
    for (const YAML::Node& command : setup) {
      scenario.setup.emplace_back(TextPlace{command.Mark().line + 1, command.Mark().column + 1},
                                  Counted(ReadCommand(command), command, points));
    }
  }
  if (const YAML::Node host = root["host"]) {
    if (!host.IsSequence() || host.size() == 0) {
      throw Bad(host.Mark(), "host is a list: the program and its arguments");
    }
    for (const YAML::Node& word : host) scenario.host.push_back(Text(word, "an argument"));
    scenario.hostPlace = {host.Mark().line + 1, host.Mark().column + 1};
  }
  if (const YAML::Node timeout = root["timeout"]) scenario.timeout = Duration(timeout, true);
  if (const YAML::Node pace = root["pace"]) {
    CheckKeys(pace, "pace", {"advance", "every"});
    if (!pace["advance"] || !pace["every"]) throw Bad(pace.Mark(), "pace takes advance and every");
    scenario.paceAdvance = Duration(pace["advance"], true);
    scenario.paceEvery = Duration(pace["every"], true);
  }
  const YAML::Node steps = root["steps"];
  if (!steps) throw Bad(root.Mark(), "a scenario has steps");
  if (!steps.IsSequence()) throw Bad(steps.Mark(), "steps is a list");
  // The board time from the run's start that each step is played at, at the earliest: what the
  // waits and holds before it take (a bound may be met at once).
  std::int64_t earliest = 0;
  for (const YAML::Node& node : steps) {
    const Step& step = scenario.steps.emplace_back(ReadStep(node));
    Counted(step.command, node, points);
    if (step.at && *step.at < earliest) {
      throw Bad(node["at"].Mark(), "at " + DurationText(*step.at) +
                                       " has passed when this step is played, at " +
                                       DurationText(earliest) + " at the earliest");
    }
    if (step.kind == Step::Wait || (step.kind == Step::Expect && step.when == Step::Holding)) {
      // Within the latest board time, which a sum of many long waits would pass.
      earliest = std::min(earliest + step.duration, BoardClock::kLatest);
    }
  }
}

std::string Range(const ChannelExpectation& expected) {
  const std::string name = ChannelName(expected.channel);
  const ChannelRange& group = ChannelOf(expected.channel.kind);
  const std::string lowest = std::to_string(expected.lowest);
  const std::string highest = std::to_string(expected.highest);
  if (expected.lowest == expected.highest) return name + " = " + lowest;
  if (expected.highest == group.highest && expected.lowest != group.lowest) {
    return name + " at least " + lowest;
  }
  if (expected.lowest == group.lowest && expected.highest != group.highest) {
    return name + " at most " + highest;
  }
  return name + " from " + lowest + " to " + highest;
}

// What a tree holds, its aliases expanded.
struct TreeSize {
  std::int64_t nodes = 0;
  std::int64_t text = 0;  // bytes of scalars
};

// Sizes up the tree from the parser's events, before any tree is made: an alias adds what its
// anchor's node held, known once that node ended, so an alias of an alias of ... costs one
// addition and the count stops at the node or the alias that passes a bound, never walking
// what the aliases would expand to. An alias inside the node it names would make an endless
// tree.
class TreeSizer : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { Leaf(mark, anchor, 0); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    Leaf(mark, anchor, value.size());
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (anchor >= anchored_.size() || !anchored_[anchor]) {
      throw Bad(mark, "an alias inside the node it names makes an endless tree");
    }
    Add(mark, *anchored_[anchor]);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  void Add(const YAML::Mark& mark, const TreeSize& size) {
    // Each size added is within the bounds, so the sum cannot overflow.
    total_.nodes += size.nodes;
    total_.text += size.text;
    if (total_.nodes > kMostScenarioNodes) {
      throw Bad(mark, "the scenario, its aliases expanded, passes " +
                          std::to_string(kMostScenarioNodes) + " nodes here");
    }
    if (total_.text > kMostScenarioText) {
      throw Bad(mark, "the scenario, its aliases expanded, passes " +
                          std::to_string(kMostScenarioText >> 20) + " MiB of text here");
    }
  }
  void Leaf(const YAML::Mark& mark, YAML::anchor_t anchor, std::size_t bytes) {
    const TreeSize size{1, static_cast<std::int64_t>(bytes)};
    Add(mark, size);
    Keep(anchor, size);
  }
  void Open(const YAML::Mark& mark, YAML::anchor_t anchor) {
    open_.push_back({anchor, total_});
    Add(mark, {1, 0});
  }
  void Close() {
    const auto [anchor, before] = open_.back();
    open_.pop_back();
    Keep(anchor, {total_.nodes - before.nodes, total_.text - before.text});
  }
  // The parser numbers anchors from 1 in the order it meets them, and never more of them
  // than the nodes counted so far.
  void Keep(YAML::anchor_t anchor, const TreeSize& size) {
    if (anchor == YAML::NullAnchor) return;
    if (anchor >= anchored_.size()) anchored_.resize(anchor + 1);
    anchored_[anchor] = size;
  }

  TreeSize total_;
  std::vector<std::pair<YAML::anchor_t, TreeSize>> open_;  // the collections not ended yet
  std::vector<std::optional<TreeSize>> anchored_;          // by anchor, once its node ended
};

}  // namespace

std::optional<Channel> FindChannel(std::string_view name) {
  for (const ChannelRange& range : kChannels) {
    if (!name.starts_with(range.word)) continue;
    const std::string_view digit = name.substr(std::string_view(range.word).size());
    if (digit.size() != 1) continue;
    if (const int index = ChannelIndex(range.kind, digit[0] - '0'); index >= 0) {
      return Channel{range.kind, index};
    }
  }
  return std::nullopt;
}

std::string ChannelName(const Channel& channel) {
  return std::string(ChannelOf(channel.kind).word) + std::to_string(channel.index + kFirstChannel);
}

std::string PlaceText(const TextPlace& place) {
  return "line " + std::to_string(place.line) + ", column " + std::to_string(place.column);
}

std::string ReadScenario(std::string_view text, Scenario& scenario) {
  try {
    // Sized first from the parser's events, so that no tree is made of what passes a bound.
    std::istringstream stream{std::string(text)};
    YAML::Parser parser(stream);
    TreeSizer sizer;
    parser.HandleNextDocument(sizer);
    Scenario read;
    Read(YAML::Load(std::string(text)), read);
    scenario = std::move(read);
    return {};
  } catch (const Bad& bad) {
    return bad.what();
  } catch (const YAML::Exception& error) {
    return PlaceText({error.mark.line + 1, error.mark.column + 1}) + ": " + error.msg;
  }
}

std::string ReadScenarioFile(const std::string& path, Scenario& scenario) {
  // The file is read without following a link: a link to a scenario is resolved first.
  std::string file = path;
  if (platform::InspectEntry(path.c_str()).kind == platform::EntryKind::Link) {
    std::error_code error;
    file = std::filesystem::canonical(path, error).string();
    if (error) return "cannot read " + path + ": " + error.message();
  }
  std::string text(kMostScenarioBytes, '\0');
  std::size_t size = 0;
  platform::SystemError error = platform::kNoError;
  switch (platform::ReadWholeFile(file.c_str(), text.data(), text.size(), size, error)) {
    case platform::ReadResult::Read:
      break;
    case platform::ReadResult::Missing:
      return "cannot read " + path + ": there is no such file";
    case platform::ReadResult::NotRegular:
      return path + " is not a regular file (a folder, a device, a FIFO or a socket)";
    case platform::ReadResult::TooLarge:
      return path + " is larger than a scenario can be (" +
             std::to_string(kMostScenarioBytes >> 20) + " MiB)";
    case platform::ReadResult::Failed: {
      char reason[256];
      platform::DescribeSystemError(error, reason, sizeof reason);
      return "cannot read " + path + ": " + reason;
    }
  }
  text.resize(size);
  if (std::string bad = ReadScenario(text, scenario); !bad.empty()) return path + ": " + bad;
  return {};
}

std::string StepText(const Step& step) {
  switch (step.kind) {
    case Step::Command:
      return step.command.text;
    case Step::Wait:
      return "wait " + DurationText(step.duration);
    case Step::Fault:
      return step.command.text + (step.at ? " at " + DurationText(*step.at) : "");
    case Step::Expect:
      break;
  }
  if (!step.call.empty()) return (step.made ? "a call " : "no call ") + step.call;
  std::string text;
  for (const ChannelExpectation& expected : step.values) {
    text.append(text.empty() ? "" : ", ").append(Range(expected));
  }
  if (step.when == Step::Within) text += " within " + DurationText(step.duration);
  if (step.when == Step::Holding) text += " for " + DurationText(step.duration);
  return text;
}
