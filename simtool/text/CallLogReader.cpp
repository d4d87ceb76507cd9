// The board's log of calls read back.
#include "simtool/text/CallLogReader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "simboard/CallLog.h"
#include "simboard/Trace.h"
#include "simtool/text/BoardText.h"

namespace {

// The longest name of a call, and the most arguments one takes, with room to spare.
constexpr std::size_t kLongestName = 40;
constexpr std::size_t kMostArguments = 4;
// The longest person's change read back.
constexpr std::size_t kLongestChange = 200;

// Reads a decimal integer at the start of `text` and moves past it.
bool TakeInteger(std::string_view& text, long long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool Take(std::string_view& text, std::string_view expected) {
  if (text.substr(0, expected.size()) != expected) return false;
  text.remove_prefix(expected.size());
  return true;
}

bool IsLetter(char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// "Name(a, b)[ = answer][ not applied[: reason]]" and nothing else.
bool ParseCall(std::string_view text, LoggedCall& call) {
  const auto name =
      static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), IsLetter) - text.begin());
  if (name == 0 || name > kLongestName) return false;
  call.function = std::string(text.substr(0, name));
  text.remove_prefix(name);
  if (!Take(text, "(")) return false;
  while (!Take(text, ")")) {
    long long argument = 0;
    if ((!call.arguments.empty() && !Take(text, ", ")) || !TakeInteger(text, argument) ||
        call.arguments.size() == kMostArguments) {
      return false;
    }
    call.arguments.push_back(argument);
  }
  if (Take(text, " = ")) {
    long long answer = 0;
    if (!TakeInteger(text, answer)) return false;
    call.answer = answer;
  }
  call.applied = !Take(text, kNotAppliedText);
  if (!call.applied && Take(text, kReasonMark)) {
    // Printable ASCII only: it is shown on terminals and pages.
    if (text.empty() || text.size() > kLongestReason ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; })) {
      return false;
    }
    call.reason = text;
    return true;
  }
  return text.empty();
}

// "<microseconds> <pid> " and a call or a note of calls not recorded.
bool ParseLine(std::string_view line, LoggedCall& call) {
  if (!TakeInteger(line, call.time) || !Take(line, " ") || !TakeInteger(line, call.pid) ||
      !Take(line, " ") || call.time < 0 || call.pid < 0) {
    return false;
  }
  if (Take(line, kNotRecordedMark)) {
    long long since = 0;
    if (!TakeInteger(line, since) || !line.empty()) return false;
    call.notRecordedSince = since;
    return true;
  }
  if (Take(line, std::string_view(&kBoardTimeMark, 1))) {
    long long boardTime = 0;
    if (!TakeInteger(line, boardTime) || !Take(line, " ") || boardTime < 0) return false;
    call.boardTime = boardTime;
  }
  if (Take(line, kPersonMark)) {
    // Printable ASCII only: it is shown on terminals and pages.
    if (line.empty() || line.size() > kLongestChange ||
        !std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '~'; })) {
      return false;
    }
    call.change = line;
    return true;
  }
  return ParseCall(line, call);
}

}  // namespace

bool ParseCallLog(std::string_view text, std::size_t from, std::vector<LoggedCall>& calls,
                  std::size_t& read) {
  const std::string_view header = kCallLogHeader;
  if (text.substr(0, header.size()) != header) return false;
  std::size_t at = std::max(from, header.size());
  for (auto end = text.find('\n', at); end != std::string_view::npos; end = text.find('\n', at)) {
    LoggedCall call;
    if (ParseLine(text.substr(at, end - at), call)) calls.push_back(std::move(call));
    at = end + 1;
  }
  read = std::min(at, text.size());
  return true;
}

CallLogFiles FindCallLogFiles() {
  char current[4112];
  char older[4112];
  if (!CallLogPaths(current, older, sizeof current)) return {};
  return {older, current};
}

bool ReadCallLog(const char* path, std::size_t from, std::vector<LoggedCall>& calls,
                 std::size_t& size) {
  // The writer keeps the log under its limit; three times the limit is not a log of ours.
  std::vector<char> bytes(3 * kCallLogLimitBytes);
  platform::SystemError error = platform::kNoError;
  size = 0;
  switch (platform::ReadWholeFile(path, bytes.data(), bytes.size(), size, error)) {
    case platform::ReadResult::Missing:
      return true;
    case platform::ReadResult::Read:
      break;
    default:
      return false;
  }
  return ParseCallLog(std::string_view(bytes.data(), size), from, calls, size);
}

bool ReadLastCalls(const CallLogFiles& files, std::size_t count, std::vector<LoggedCall>& calls,
                   std::size_t* currentRead) {
  if (files.current.empty()) return false;
  std::size_t size = 0;
  // An older file that is not ours is passed over, having added nothing: the board does not
  // begin its log anew over it, and says so.
  ReadCallLog(files.older.c_str(), 0, calls, size);
  if (!ReadCallLog(files.current.c_str(), 0, calls, size)) return false;
  if (calls.size() > count) calls.erase(calls.begin(), calls.end() - static_cast<long>(count));
  if (currentRead != nullptr) *currentRead = size;
  return true;
}

CallLogTail CallLogTail::FromNow(std::string path) {
  const platform::Entry log = platform::InspectEntry(path.c_str());
  const auto size = log.kind == platform::EntryKind::Regular ? log.size : 0;
  return {std::move(path), static_cast<std::size_t>(size)};
}

std::vector<LoggedCall> CallLogTail::NewCalls() {
  std::vector<LoggedCall> calls;
  if (path_.empty()) return calls;
  const platform::Entry log = platform::InspectEntry(path_.c_str());
  if (log.kind != platform::EntryKind::Regular) {
    read_ = 0;
    return calls;
  }
  const auto size = static_cast<std::size_t>(log.size);
  if (size == read_) return calls;
  // A log begun anew since is read from its start.
  std::size_t read = 0;
  if (!ReadCallLog(path_.c_str(), size < read_ ? 0 : read_, calls, read)) {
    read_ = size;
    return {};
  }
  read_ = read;
  return calls;
}

std::string CallDocument(const LoggedCall& call) {
  nlohmann::ordered_json document = {{"time_us", call.time}, {"pid", call.pid}};
  if (call.notRecordedSince) {
    document["not_recorded_since"] = *call.notRecordedSince;
  } else if (!call.change.empty()) {
    document["change"] = call.change;
  } else {
    document["function"] = call.function;
    document["arguments"] = call.arguments;
    document["answer"] = nullptr;
    if (call.answer) document["answer"] = *call.answer;
    document["applied"] = call.applied;
    if (!call.reason.empty()) document["reason"] = call.reason;
  }
  if (call.boardTime) document["board_time_us"] = *call.boardTime;
  // Every text in it was read as letters only; the replacement is a second guard.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string CallListDocument(const std::vector<LoggedCall>& calls) {
  std::string list = "[";
  for (const LoggedCall& call : calls) {
    if (list.size() > 1) list += ',';
    list += CallDocument(call);
  }
  return list + "]";
}

std::string CallSummary(const LoggedCall& call) {
  if (call.notRecordedSince) {
    return "calls not recorded since " + LocalTime(*call.notRecordedSince);
  }
  if (!call.change.empty()) return "person: " + call.change;
  std::string text = call.function + "(";
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(call.arguments[i]);
  }
  text += ")";
  if (call.answer) text += " = " + std::to_string(*call.answer);
  if (!call.applied) text += kNotAppliedText;
  if (!call.reason.empty()) text += kReasonMark + call.reason;
  return text;
}

std::string CallText(const LoggedCall& call) {
  char line[96];
  std::snprintf(line, sizeof line, "%s.%06lld  %7lld  ", LocalTime(call.time / 1000000).c_str(),
                call.time % 1000000, call.pid);
  std::string text = line + CallSummary(call);
  if (call.boardTime) {
    std::snprintf(line, sizeof line, "  (board %lld.%06lld s)", *call.boardTime / 1000000,
                  *call.boardTime % 1000000);
    text += line;
  }
  return text + "\n";
}
