// The board's SCPI commands, and their reader.
#include "device/Scpi.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>

#include "device/Channels.h"

namespace {

// One command of the table: its header in long form (the short form is its capitals), with ':'
// between keywords. A channel command acts on the channels of one kind: its header is their
// node followed by `header`, if any, and its first parameter numbers one of them; when they
// are switches, its second parameter is 0 or 1.
struct Command {
  Operation operation;
  bool query;
  std::optional<ChannelKind> channels;
  const char* header;
  int parameters;
};

constexpr Command kCommands[] = {
    {Operation::Identify, true, {}, "*IDN", 0},
    {Operation::Reset, false, {}, "*RST", 0},
    {Operation::ClearStatus, false, {}, "*CLS", 0},
    {Operation::OperationComplete, true, {}, "*OPC", 0},
    {Operation::NextError, true, {}, "SYSTem:ERRor", 0},
    {Operation::NextError, true, {}, "SYSTem:ERRor:NEXT", 0},
    {Operation::OpenDevice, true, {}, "DEVice:OPEN", 1},
    {Operation::CloseDevice, false, {}, "DEVice:CLOSe", 0},
    {Operation::ReadAnalog, true, ChannelKind::AnalogInput, "", 1},
    {Operation::OutputAnalog, false, ChannelKind::AnalogOutput, "", 2},
    {Operation::ReadDigital, true, ChannelKind::DigitalInput, "", 1},
    {Operation::SwitchDigital, false, ChannelKind::DigitalOutput, "", 2},
    {Operation::ReadCounter, true, ChannelKind::Counter, "", 1},
    {Operation::ResetCounter, false, ChannelKind::Counter, "RESet", 1},
};

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char byte) { return byte == ' ' || byte == '\t' || byte == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (auto end = text.find(separator);; end = text.find(separator)) {
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// Appends the short form of a header written in long form: its capitals, and the ':' between
// its keywords ("ANALog:INPut" gives "ANAL:INP"). The table is ASCII: no locale decides what a
// capital is, in the host processes the network client is loaded into.
void AppendShortForm(std::string& text, std::string_view header) {
  for (const char letter : header) {
    if ((letter >= 'A' && letter <= 'Z') || letter == '*' || letter == ':') text += letter;
  }
}

// A keyword as written matches its long form or its short form.
bool Matches(std::string_view written, std::string_view form) {
  std::string capitals;
  AppendShortForm(capitals, form);
  return SameLetters(written, form) || SameLetters(written, capitals);
}

// Whether the keywords as written name the command's header, keyword for keyword.
bool Names(const std::vector<std::string_view>& written, const Command& command) {
  const std::string_view node = command.channels ? ChannelOf(*command.channels).scpiNode : "";
  std::size_t next = 0;
  for (std::string_view part : {node, std::string_view(command.header)}) {
    while (!part.empty()) {
      const auto end = part.find(':');
      if (next == written.size() || !Matches(written[next++], part.substr(0, end))) return false;
      part = end == std::string_view::npos ? std::string_view() : part.substr(end + 1);
    }
  }
  return next == written.size();
}

const Command* Find(const std::vector<std::string_view>& keywords, bool query) {
  for (const Command& command : kCommands) {
    if (command.query == query && Names(keywords, command)) return &command;
  }
  return nullptr;
}

// A header's form: an optional ':', keywords of letters separated by ':', an optional final
// '?'; or '*' and letters, with an optional '?'.
bool WellFormed(std::string_view header) {
  if (!header.empty() && header.back() == '?') header.remove_suffix(1);
  if (!header.empty() && header.front() == '*') {
    header.remove_prefix(1);
    return !header.empty() && std::all_of(header.begin(), header.end(), [](char byte) {
      return std::isalpha(static_cast<unsigned char>(byte));
    });
  }
  if (!header.empty() && header.front() == ':') header.remove_prefix(1);
  for (const std::string_view keyword : Split(header, ':')) {
    if (keyword.empty() || !std::all_of(keyword.begin(), keyword.end(), [](char byte) {
          return std::isalpha(static_cast<unsigned char>(byte));
        })) {
      return false;
    }
  }
  return true;
}

// A parameter: a 32-bit integer, with an optional sign.
bool ReadInteger(std::string_view text, std::int32_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Reads one command; `path` is where a relative header is looked for first, and becomes where
// the next one is.
ScpiUnit ReadUnit(std::string_view text, std::vector<std::string_view>& path) {
  ScpiUnit unit;
  const auto space = text.find_first_of(" \t");
  const std::string_view header = text.substr(0, space);
  const std::string_view rest =
      space == std::string_view::npos ? std::string_view() : Trimmed(text.substr(space));
  if (!WellFormed(header)) {
    unit.error = ScpiError::Command;
    return unit;
  }
  const bool query = header.back() == '?';
  const std::string_view name = query ? header.substr(0, header.size() - 1) : header;
  const Command* command = nullptr;
  std::vector<std::string_view> keywords;
  if (name.front() == '*') {
    command = Find({name}, query);
  } else {
    const bool absolute = name.front() == ':';
    keywords = Split(absolute ? name.substr(1) : name, ':');
    if (!absolute) {
      std::vector<std::string_view> below = path;
      below.insert(below.end(), keywords.begin(), keywords.end());
      command = Find(below, query);
      if (command != nullptr) keywords = below;
    }
    if (command == nullptr) command = Find(keywords, query);
  }
  if (command == nullptr) {
    unit.error = ScpiError::UndefinedHeader;
    return unit;
  }
  if (!keywords.empty()) path.assign(keywords.begin(), keywords.end() - 1);
  unit.operation = command->operation;

  const std::vector<std::string_view> parameters =
      rest.empty() ? std::vector<std::string_view>() : Split(rest, ',');
  if (parameters.size() > static_cast<std::size_t>(command->parameters)) {
    unit.error = ScpiError::ParameterNotAllowed;
    return unit;
  }
  for (int i = 0; i < command->parameters; ++i) {
    const std::string_view parameter = i < static_cast<int>(parameters.size())
                                           ? Trimmed(parameters[static_cast<std::size_t>(i)])
                                           : std::string_view();
    if (parameter.empty()) {
      unit.error = ScpiError::MissingParameter;
      return unit;
    }
    if (!ReadInteger(parameter, unit.arguments[i])) {
      unit.error = ScpiError::DataType;
      return unit;
    }
  }
  if (command->channels) {
    const ChannelKind kind = *command->channels;
    const bool switchValue = command->parameters == 2 && ChannelOf(kind).onOff;
    if (!HasChannel(kind, unit.arguments[0]) ||
        (switchValue && unit.arguments[1] != 0 && unit.arguments[1] != 1)) {
      unit.error = ScpiError::DataOutOfRange;
    }
  }
  return unit;
}

}  // namespace

const char* ErrorText(ScpiError error) {
  switch (error) {
    case ScpiError::None:
      return "No error";
    case ScpiError::Command:
      return "Command error";
    case ScpiError::DataType:
      return "Data type error";
    case ScpiError::ParameterNotAllowed:
      return "Parameter not allowed";
    case ScpiError::MissingParameter:
      return "Missing parameter";
    case ScpiError::UndefinedHeader:
      return "Undefined header";
    case ScpiError::DataOutOfRange:
      return "Data out of range";
    case ScpiError::QueueOverflow:
      return "Queue overflow";
  }
  return "Error";
}

std::vector<ScpiUnit> ReadScpiLine(std::string_view line) {
  std::vector<ScpiUnit> units;
  std::vector<std::string_view> path;
  for (const std::string_view part : Split(line, kScpiSeparator)) {
    const std::string_view text = Trimmed(part);
    if (!text.empty()) units.push_back(ReadUnit(text, path));
  }
  return units;
}

std::string ScpiRequest(Operation operation, std::initializer_list<std::int32_t> arguments) {
  // Every operation has a row.
  const Command& command =
      *std::find_if(std::begin(kCommands), std::end(kCommands),
                    [operation](const Command& each) { return each.operation == operation; });
  std::string request;
  if (command.channels) {
    AppendShortForm(request, ChannelOf(*command.channels).scpiNode);
    if (command.header[0] != '\0') request += ':';
  }
  AppendShortForm(request, command.header);
  if (command.query) request += '?';
  char separator = ' ';
  for (const std::int32_t argument : arguments) {
    request += separator;
    request += std::to_string(argument);
    separator = ',';
  }
  return request;
}

bool UsesDevice(Operation operation) {
  switch (operation) {
    case Operation::Identify:
    case Operation::ClearStatus:
    case Operation::OperationComplete:
    case Operation::NextError:
      return false;
    default:
      return true;
  }
}
