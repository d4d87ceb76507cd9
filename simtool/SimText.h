// What z8055-sim says about the board, shared by its commands and its HTTP server: the state
// as text and as a JSON document, what is wrong with a state that cannot be used, and the
// calls read back from the board's log.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simboard/BoardState.h"

// The state file's path, or "(no location)".
std::string StatePathText();

// A whole decimal number and nothing else.
bool ParseInteger(std::string_view text, long long& value);

// Why the state cannot be used, for people: "the board state in <path> cannot be used: <what>."
// and, on a second line, what would help when something would.
std::string DescribeStateProblem(const StateStatus& status);

// The state as one JSON document on one line, with its line end: "format", "state_file", then
// the inputs and outputs. A path byte that is not UTF-8 becomes U+FFFD.
inline constexpr int kStateDocumentFormat = 1;
std::string StateDocument(const BoardState& state);

// The state on one line, as its file holds it: "plugged 1 analog-inputs 128 64 ...\n".
std::string FormatState(const BoardState& state);

// One call from the log: "<microseconds since 1970> <process id> Name(arguments)[ = answer]".
struct LoggedCall {
  long long time = 0;
  long long pid = 0;
  std::string function;
  std::vector<long long> arguments;
  std::optional<long long> answer;
  std::string text;  // "Name(arguments)[ = answer]"
};

// The log of calls' two files; empty names where the state has no place.
struct CallLogFiles {
  std::string older;
  std::string current;
};
CallLogFiles FindCallLogFiles();

// The calls in one log file, in order, from byte `from` on (0: the whole log); false when the
// file is not a log of ours. A missing file holds no call. `size` gets the bytes read whole, so
// that a line still being written is read next time.
bool ReadCallLog(const char* path, std::size_t from, std::vector<LoggedCall>& calls,
                 std::size_t& size);

// The last `count` calls of both files; false when either is not a log of ours. `currentRead`,
// when given, gets the bytes of the current file read whole: where a CallLogTail goes on.
bool ReadLastCalls(const CallLogFiles& files, std::size_t count, std::vector<LoggedCall>& calls,
                   std::size_t* currentRead = nullptr);

// Follows the current log file, for what shows calls as they come.
class CallLogTail {
 public:
  // Only the calls after byte `from` are read.
  CallLogTail(std::string path, std::size_t from) : path_(std::move(path)), read_(from) {}
  // Only the calls logged from now on are read.
  static CallLogTail FromNow(std::string path);

  // The calls logged since the last look, all of them when the log was begun anew since; none
  // while the file is missing, is not a regular file or is not a log of ours (looked at again
  // once its size changes).
  std::vector<LoggedCall> NewCalls();

 private:
  std::string path_;
  std::size_t read_;
};

// A call as one JSON document on one line (without line end): "time_us", "pid", "function",
// "arguments", "answer" (null for a call that answers nothing).
std::string CallDocument(const LoggedCall& call);

// A call as an aligned line of text with its line end: local time, process id, call.
std::string CallText(const LoggedCall& call);
