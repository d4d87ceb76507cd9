// A person's change of the board, read and applied.
#include "simtool/commands/BoardCommand.h"

#include <iterator>

#include "simboard/CallLog.h"

namespace {

using Words = std::span<const std::string_view>;
using Change = decltype(BoardCommand::change);

// Gives readers of different value types one signature, so that kCommands can hold them as plain
// function pointers. The emplace replaces whatever the variant held with a default value, so a
// reader starts from an empty change. The name is not needed here.
template <typename Value, std::string (*Read)(Words, Value&)>
std::string ReadInto(std::string_view, Words words, Change& change) {
  return Read(words, change.emplace<Value>());
}

// Stands apart from ReadInto because plug and unplug share one reader, which tells them apart by
// the name.
std::string ReadPlug(std::string_view name, Words words, Change& change) {
  return ReadPlugCommand(name, words, change.emplace<InputChange>());
}

struct Command {
  std::string_view name;
  // Reads the words after the name.
  std::string (*read)(std::string_view name, Words words, Change& change);
};

// In the order the messages name them.
constexpr Command kCommands[] = {
    {"set", ReadInto<InputChange, ReadSetCommand>},
    {"pulse", ReadInto<InputChange, ReadPulseCommand>},
    {"plug", ReadPlug},
    {"unplug", ReadPlug},
    {"signal", ReadInto<SignalChange, ReadSignalChange>},
    {"wire", ReadInto<WireChange, ReadWireChange>},
    {"unwire", ReadInto<WireChange, ReadUnwireChange>},
    {"clock", ReadInto<ClockChange, ReadClockChange>},
    {"fault", ReadInto<FaultChange, ReadFaultChange>},
};

// Matches the whole name, case included. The answer points into the constant table, so it stays
// valid; it is null for an unknown name.
const Command* Find(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// One overload for each type of the variant, chosen by std::visit in ApplyBoardCommand. A type
// added to the variant without its overload here does not compile.
ChangeOutcome Apply(const InputChange& change) {
  return MakeInputChange(change);
}
ChangeOutcome Apply(const ClockChange& change) {
  return ApplyClockChange(change);
}
ChangeOutcome Apply(const SignalChange& change) {
  return ApplySignalChange(change);
}
ChangeOutcome Apply(const WireChange& change) {
  return ApplyWireChange(change);
}
ChangeOutcome Apply(const FaultChange& change) {
  return ApplyFaultChange(change);
}

void LogPersonChange(std::string_view command) {
  std::string line = kPersonMark;
  for (const char c : command.substr(0, 190)) line += c >= ' ' && c <= '~' ? c : '?';
  line += '\n';
  BoardState state;
  // The clock is looked at only after the state was read. A failed read or a clock that is not
  // virtual gives -1 as the time.
  const long long boardTime =
      ReadBoardState(state).ok() && state.clock.isVirtual ? state.clock.now : -1;
  AppendCallLog(line.data(), line.size(), boardTime);
}

}  // namespace

bool IsBoardCommand(std::string_view name) {
  return Find(name) != nullptr;
}

std::string BoardCommandNames() {
  std::string names;
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    // The test for the first name comes before the one for the last: three names would read "a, b
    // or c".
    names += i == 0 ? "" : i + 1 == std::size(kCommands) ? " or " : ", ";
    names += kCommands[i].name;
  }
  return names;
}

// Reads into a local command and moves it out only on success, so the caller's command is
// unchanged after a problem. No words at all get the same answer as an unknown name.
std::string ReadBoardCommand(Words words, BoardCommand& command) {
  const Command* found = words.empty() ? nullptr : Find(words[0]);
  if (found == nullptr) return "a command here is " + BoardCommandNames();
  BoardCommand read;
  // Joins the words with single spaces, so the logged text need not match the spacing that was
  // typed.
  for (const std::string_view word : words)
    read.text.append(read.text.empty() ? "" : " ").append(word);
  if (std::string problem = found->read(words[0], words.subspan(1), read.change);
      !problem.empty()) {
    return problem;
  }
  command = std::move(read);
  return {};
}

ChangeOutcome ApplyBoardCommand(const BoardCommand& command) {
  ChangeOutcome outcome =
      std::visit([](const auto& change) { return Apply(change); }, command.change);
  // A failed or refused change ends here, before the log, so that the log holds no change that was
  // not made.
  if (!outcome.status.ok() || !outcome.refusal.empty()) return outcome;
  if (!command.text.empty()) {
    LogPersonChange(command.text);
  } else if (const auto* inputs = std::get_if<InputChange>(&command.change)) {
    // One change without text can become several log lines, one for each command that would make
    // it. Only an InputChange can be put back into commands this way.
    for (const std::string& each : ChangeCommands(*inputs)) LogPersonChange(each);
  }
  return outcome;
}
