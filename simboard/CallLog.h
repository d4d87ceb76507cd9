// The simulated board's log of calls: "<state>.log", a text file that begins with
// kCallLogHeader, then one line per call the board answered:
//   1765711889749635 29901 ReadAnalogChannel(1) = 128
//   1765711889749809 29901 SetDigitalChannel(4)
//   1765711889750184 29901 SetDigitalChannel(9) not applied
//   1765711889750301 29901 SetDigitalChannel(1) not applied: dout 1 stuck at 0
// microseconds since 1970, the process id, the call and its answer; an output or a reset that
// the board did not carry out (unplugged, a channel it lacks, a state that cannot be
// written) ends with " not applied", and with why after ": " when a fault of the board's kept
// it from the change (Trace.h). On a virtual clock, the board time in microseconds
// follows the process id: "1765711889749635 29901 @2500000 ReadAnalogChannel(1) = 128".
// A change that a person made with z8055-sim or the panel is a line of its own, the command
// that makes it after "> ":
//   1765711889750702 29950 @2500000 > set ain 1 180
// Past kCallLogLimitBytes the file is renamed to "<state>.log.old" (replacing the older one)
// and begun anew, so the two hold the last calls, at most about twice the limit.
//
// The log never grows past its limit: when it cannot be renamed (the older name holds a file
// that is not ours), when it is not ours, or when it cannot be written (a full disk), it stops
// recording, and the lock file notes why and since when (a CallLogStatus, which
// ReadBoardState tells) for every reader to see. Once it can record again, its first line
// tells what it missed:
//   1765712000000000 29950 - not recorded since 1765711950
// (the seconds since 1970 at which it stopped). A problem with the log never stops the board.
#pragma once

#include <cstddef>

inline constexpr const char* kCallLogHeader = "z8055-sim-log 1\n";
inline constexpr std::size_t kCallLogLimitBytes = std::size_t{512} * 1024;  // about 14,000 calls
// What begins the text of a line that tells of calls not recorded, of board time, and of a
// person's change.
inline constexpr const char* kNotRecordedMark = "- not recorded since ";
inline constexpr char kBoardTimeMark = '@';
inline constexpr const char* kPersonMark = "> ";

// Appends one line, "<microseconds> <process id> ", the board time "@<microseconds> " when
// given (not negative), and then `call` (with its line end), under the state's lock. Nothing
// happens when the lock cannot be had.
void AppendCallLog(const char* call, std::size_t size, long long boardTime = -1);

// The log's files: "<state>.log" and "<state>.log.old"; false when there is no state path.
bool CallLogPaths(char* current, char* older, std::size_t capacity);
