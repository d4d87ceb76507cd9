// The call trace of a device library: one line per call, appended to the file named by
// the environment variable Z8055D_TRACE, for tests and for users debugging a host program.
//   OpenDevice(0) = 0
//   OutputAnalogChannel(1, 300)
//   CloseDevice()
#pragma once

#include <initializer_list>
#include <optional>

// Appends `name(arguments)` and, when there is one, " = answer". Does nothing when the
// variable is not set or the file cannot be opened; never waits (a FIFO without a reader
// takes nothing).
void TraceCall(const char* name, std::initializer_list<int> arguments,
               std::optional<int> answer = std::nullopt);

// Traces the call and passes its answer on.
inline int Traced(const char* name, std::initializer_list<int> arguments, int answer) {
  TraceCall(name, arguments, answer);
  return answer;
}
