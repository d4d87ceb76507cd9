// The call trace of a device library: one line per call, appended to the file named by
// the environment variable Z8055D_TRACE, for tests and for users debugging a host program.
//   OpenDevice(0) = 0
//   OutputAnalogChannel(1, 300)
//   CloseDevice()
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>

// The text of one call, as the trace and the log of calls show it: "name(arguments)" and,
// when there is one, " = answer", then kNotAppliedText for a call that changed nothing it was
// asked to change, with kReasonMark and why when a fault of the board's says why, then a line
// end: "SetDigitalChannel(1) not applied: dout 1 stuck at 0". At most kCallTextCapacity bytes
// with the NUL (a longer text is cut); answers the length.
inline constexpr std::size_t kCallTextCapacity = 160;
inline constexpr const char* kNotAppliedText = " not applied";
inline constexpr const char* kReasonMark = ": ";
// The longest reason, in bytes: printable ASCII only.
inline constexpr std::size_t kLongestReason = 64;
std::size_t FormatCall(char* out, std::size_t capacity, const char* name,
                       std::initializer_list<int> arguments, std::optional<int> answer,
                       bool applied = true, const char* reason = nullptr);

// Appends `name(arguments)` and, when there is one, " = answer". Does nothing when the
// variable is not set or the file cannot be opened; never waits (a FIFO without a reader
// takes nothing).
void TraceCall(const char* name, std::initializer_list<int> arguments,
               std::optional<int> answer = std::nullopt);

// Appends "# text", a note of why a call answered as it did.
void TraceNote(const char* text);

// Traces the call and passes its answer on.
inline int Traced(const char* name, std::initializer_list<int> arguments, int answer) {
  TraceCall(name, arguments, answer);
  return answer;
}
