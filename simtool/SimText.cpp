/*
 * Turns the board's state and its problems into text or JSON, and reads the log of calls back into
 * values. A StateStatus goes through Explain to become the message of DescribeStateProblem. Log
 * bytes go through ReadCallLog, which hands each finished line to ParseLoggedCall; ReadLastCalls
 * runs it over both files, while CallLogTail runs it over the current one from the offset where it
 * stopped. ReadLastCalls can give out that offset, so that a CallLogTail goes on where a listing
 * ended. The calls then leave through CallDocument or CallText.
 */
#include "simtool/SimText.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace {

// `values` must point to at least `count` elements; the vector is there because a bare pointer
// carries no length to make a JSON array from.
template <typename Value>
nlohmann::ordered_json JsonList(const Value* values, int count) {
  return nlohmann::ordered_json(std::vector<Value>(values, values + count));
}

std::string SystemErrorText(platform::SystemError error) {
  char text[256];
  platform::DescribeSystemError(error, text, sizeof text);
  return text;
}

// What is wrong with the state, and what would help, for people.
struct Explanation {
  std::string what;
  std::string help;
};

// The switch has no default, so a problem added to StateProblem without a case here would be told
// as "no problem". An empty `help` means there is no advice, and DescribeStateProblem then leaves
// out the second line.
Explanation Explain(const StateStatus& status) {
  const std::string reason = SystemErrorText(status.error);
  const std::string lock = StatePathText() + ".lock";
  const std::string reset = "Run 'z8055-sim reset' to replace it with a fresh board.";
  switch (status.problem) {
    case StateProblem::None:
      break;
    case StateProblem::NoLocation:
      return {"there is no place for it", "Set Z8055_SIM_STATE, XDG_STATE_HOME or HOME."};
    case StateProblem::PathTooLong:
      return {
          "its path is too long (the state path, from Z8055_SIM_STATE or the state folder, "
          "may hold 4095 bytes)",
          "Set Z8055_SIM_STATE to a shorter path."};
    case StateProblem::Link:
      return {"it is a symbolic link, and the board keeps its state only in a regular file",
              "Point Z8055_SIM_STATE at the file itself."};
    case StateProblem::Directory:
      return {"it is a directory", "Point Z8055_SIM_STATE at a file in it."};
    case StateProblem::NotRegular:
      return {"it is a device, a FIFO or a socket, not a regular file",
              "Point Z8055_SIM_STATE at a regular file."};
    case StateProblem::NotOwned:
      return {"it belongs to another user", "The board uses only files of the user running it."};
    case StateProblem::Unreadable:
      return {"it cannot be read: " + reason, ""};
    case StateProblem::NotOurs:
      return {"it does not begin like a board state",
              "Point Z8055_SIM_STATE elsewhere, or run 'z8055-sim reset --force' to replace "
              "this file with a fresh board."};
    case StateProblem::OtherVersion:
      return {"it is a board state of another version", reset};
    case StateProblem::Damaged:
      return {"it is truncated or damaged", reset};
    // The division is a whole-number one: a wait of 2500 ms would be told as 2 s.
    case StateProblem::Busy:
      return {"another process has held its lock " + lock + " for more than " +
                  std::to_string(kLockWaitMilliseconds / 1000) + " s (" + reason + ")",
              "Try again once that process has finished."};
    case StateProblem::LockUnusable:
      return {"its lock file " + lock + " cannot be used: " + reason, ""};
    case StateProblem::NotWritable:
      return {"it cannot be written: " + reason,
              "Outputs sent meanwhile are not kept. Make the file and its folder writable, or "
              "free some space."};
    case StateProblem::WriteFailed:
      return {"an earlier write of it failed (" + reason +
                  "), so outputs sent since then were not kept",
              "Once it can be written again, any change made with z8055-sim (for example "
              "'z8055-sim plug') clears this."};
  }
  return {"no problem", ""};
}

// Takes "5000042 77 Name(1, 2) = 3" apart into time 5000042, pid 77, text "Name(1, 2) = 3",
// function "Name", arguments 1 and 2, and answer 3. On false, `call` may be partly filled, so the
// caller drops it.
bool ParseLoggedCall(std::string_view line, LoggedCall& call) {
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos ||
      !ParseInteger(line.substr(0, first), call.time) ||
      !ParseInteger(line.substr(first + 1, second - first - 1), call.pid)) {
    return false;
  }
  call.text = std::string(line.substr(second + 1));
  // The views below point into call.text, which must not change until the parsing is done.
  const std::string_view text = call.text;
  const auto open = text.find('(');
  const auto close = text.find(')', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return false;
  call.function = std::string(text.substr(0, open));
  std::string_view arguments = text.substr(open + 1, close - open - 1);
  // "1, 2" gives 1 and leaves "2"; with no comma left, the rest is the last argument and the view
  // becomes empty. Empty brackets skip the loop.
  while (!arguments.empty()) {
    const auto comma = arguments.find(", ");
    long long value = 0;
    if (!ParseInteger(arguments.substr(0, comma), value)) return false;
    call.arguments.push_back(value);
    arguments = comma == std::string_view::npos ? std::string_view() : arguments.substr(comma + 2);
  }
  const std::string_view rest = text.substr(close + 1);
  // Nothing after the bracket is a call without an answer, and call.answer stays empty.
  if (rest.empty()) return true;
  long long answer = 0;
  // The comparison comes first: a rest shorter than three characters fails it, so substr(3) is not
  // reached with an offset past the end.
  if (rest.substr(0, 3) != " = " || !ParseInteger(rest.substr(3), answer)) return false;
  call.answer = answer;
  return true;
}

}  // namespace

std::string StatePathText() {
  char path[4096];
  return BoardStatePath(path, sizeof path).ok() ? std::string(path) : std::string("(no location)");
}

// A minus sign is accepted, but a plus sign, spaces, an empty text and a number too large for long
// long are refused. "12x" answers false although `value` has become 12, so look at the answer
// before using the value.
bool ParseInteger(std::string_view text, long long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string DescribeStateProblem(const StateStatus& status) {
  const Explanation explanation = Explain(status);
  std::string message =
      "the board state in " + StatePathText() + " cannot be used: " + explanation.what + ".";
  if (!explanation.help.empty()) message += "\n" + explanation.help;
  return message;
}

std::string StateDocument(const BoardState& state) {
  // Each entry is a pair beginning with a string, which is what makes the library build an object
  // and not an array; ordered_json keeps the keys in this order.
  const nlohmann::ordered_json document = {
      {"format", kStateDocumentFormat},
      {"state_file", StatePathText()},
      {"plugged", state.plugged},
      {"analog_inputs", JsonList(state.analogInputs, kAnalogInputs)},
      {"digital_inputs", JsonList(state.digitalInputs, kDigitalInputs)},
      {"counters", JsonList(state.counters, kCounters)},
      {"analog_outputs", JsonList(state.analogOutputs, kAnalogOutputs)},
      {"digital_outputs", JsonList(state.digitalOutputs, kDigitalOutputs)},
  };
  // A path is bytes; a byte that is not UTF-8 becomes U+FFFD, so the document stays JSON.
  return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Joins the lines of the file format: "first\nplugged 1\nanalog-inputs 128 64\n" becomes "plugged
// 1 analog-inputs 128 64\n". The last byte is overwritten with the line end, so the format must
// end in one and have a line after its first.
std::string FormatState(const BoardState& state) {
  char text[kStateTextCapacity];
  std::string line(text, FormatBoardState(state, text));
  line.erase(0, line.find('\n') + 1);  // the format's own first line
  for (char& byte : line) byte = byte == '\n' ? ' ' : byte;
  line.back() = '\n';
  return line;
}

// Appends to `calls` without clearing it, which ReadLastCalls relies on to join two files. `from`
// should be 0 or a size given by an earlier read, so that it falls on the start of a line. The
// whole file is read each time, whatever `from` is.
bool ReadCallLog(const char* path, std::size_t from, std::vector<LoggedCall>& calls,
                 std::size_t& size) {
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
  const std::string_view text(bytes.data(), size);
  const std::string_view header = kCallLogHeader;
  if (text.substr(0, header.size()) != header) return false;
  // The header is no call, so reading from 0 starts behind it.
  std::size_t at = std::max(from, header.size());
  for (auto end = text.find('\n', at); end != std::string_view::npos; end = text.find('\n', at)) {
    LoggedCall call;
    // A finished line that does not parse is skipped, and the reading goes on with the next.
    if (ParseLoggedCall(text.substr(at, end - at), call)) calls.push_back(std::move(call));
    at = end + 1;
  }
  size = at;  // a line still being written is read next time
  return true;
}

// The older file is read first so that the calls stand in order; the second read overwrites
// `size`, which then belongs to the current file. `calls` should come in empty, since what it
// holds counts among the last ones.
bool ReadLastCalls(const CallLogFiles& files, std::size_t count, std::vector<LoggedCall>& calls,
                   std::size_t* currentRead) {
  std::size_t size = 0;
  if (files.current.empty() || !ReadCallLog(files.older.c_str(), 0, calls, size) ||
      !ReadCallLog(files.current.c_str(), 0, calls, size)) {
    return false;
  }
  // With 30 calls and a count of 20 the first 10 go; a count of 0 removes them all. The test keeps
  // the subtraction from going before the beginning.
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
    // A log that appears later is then read from its start.
    read_ = 0;
    return calls;
  }
  const auto size = static_cast<std::size_t>(log.size);
  // An unfinished last line leaves the size above read_, so the file is read again at each look
  // until the line is complete.
  if (size == read_) return calls;
  // A log begun anew since is read from its start.
  std::size_t read = 0;
  if (!ReadCallLog(path_.c_str(), size < read_ ? 0 : read_, calls, read)) {
    // Remembering the size keeps a file that failed from being read again while its size stays the
    // same.
    read_ = size;
    return {};
  }
  // Takes the offset of the read and not `size`: the file may have grown since it was inspected,
  // or may end in an unfinished line.
  read_ = read;
  return calls;
}

std::string CallDocument(const LoggedCall& call) {
  // The null holds the place of "answer", so the key is there, and last, for a call without one.
  nlohmann::ordered_json document = {{"time_us", call.time},
                                     {"pid", call.pid},
                                     {"function", call.function},
                                     {"arguments", call.arguments},
                                     {"answer", nullptr}};
  if (call.answer) document["answer"] = *call.answer;
  return document.dump();
}

std::string CallText(const LoggedCall& call) {
  const std::time_t seconds = static_cast<std::time_t>(call.time / 1000000);
  // The question mark stays when localtime cannot convert the time.
  char when[64] = "?";
  if (const std::tm* local = std::localtime(&seconds)) {
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", local);
  }
  char line[96];
  // 5000042 microseconds are 5 seconds and a remainder of 42, printed as ".000042". The call's
  // text is added outside the buffer, so its length has no limit here.
  std::snprintf(line, sizeof line, "%s.%06lld  %7lld  ", when, call.time % 1000000, call.pid);
  return line + call.text + "\n";
}

CallLogFiles FindCallLogFiles() {
  char current[4112];
  char older[4112];
  if (!CallLogPaths(current, older, sizeof current)) return {};
  // The fields are in the opposite order to the arguments of CallLogPaths: older first.
  return {older, current};
}
