// The board's log of calls read back (simboard/CallLog.h has its form), for z8055-sim log,
// the terminal view and the panel. The log is read as untrusted text: a line that is not a
// call or a note of calls not recorded, exactly, is skipped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One line of the log: a call, a person's change, or a note that calls were not recorded for
// a while.
struct LoggedCall {
  long long time = 0;  // microseconds since 1970
  long long pid = 0;
  std::string function;  // empty in a note of calls not recorded
  std::vector<long long> arguments;
  std::optional<long long> answer;
  bool applied = true;  // false: an output or reset the board did not make
  std::string reason;   // why not, when a fault of the board's says: "dout 1 stuck at 0"
  std::optional<long long> notRecordedSince;  // a note: seconds since 1970 when the log stopped
  std::optional<long long> boardTime;         // on a virtual clock, in microseconds
  std::string change;  // a person's change: the z8055-sim command that made it
};

// The lines of a log's text (its header included) from byte `from` on; `read` gets where the
// last whole line ends, so that a line still being written is read next time. False when the
// text does not begin like a log of the board's.
bool ParseCallLog(std::string_view text, std::size_t from, std::vector<LoggedCall>& calls,
                  std::size_t& read);

// The log of calls' two files; empty names where the state has no place.
struct CallLogFiles {
  std::string older;
  std::string current;
};
CallLogFiles FindCallLogFiles();

// The calls in one log file, as ParseCallLog reads them. A missing file holds no call; false
// for a file that is not a log of ours.
bool ReadCallLog(const char* path, std::size_t from, std::vector<LoggedCall>& calls,
                 std::size_t& size);

// The last `count` calls of both files; false when the current one is not a log of ours (an
// older file that is not is passed over). `currentRead`,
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

// A line as one JSON document on one line (without line end). A call: "time_us", "pid",
// "function", "arguments", "answer" (null for a call that answers nothing), "applied". A
// person's change: "time_us", "pid", "change" (the command). A call not applied for a fault
// also has "reason". A note of calls not recorded:
// "time_us", "pid", "not_recorded_since" (seconds since 1970). On a virtual clock, a call or
// a change also has "board_time_us".
std::string CallDocument(const LoggedCall& call);

// The lines as one JSON list on one line (without line end).
std::string CallListDocument(const std::vector<LoggedCall>& calls);

// The call as the log writes it: "Name(arguments)[ = answer][ not applied[: reason]]", a person's
// change "person: set ain 1 180", or the note "calls not recorded since <local time>".
std::string CallSummary(const LoggedCall& call);

// A line as an aligned line of text with its line end: local time, process id, summary, and
// on a virtual clock the board time: "  (board 2.500000 s)".
std::string CallText(const LoggedCall& call);
