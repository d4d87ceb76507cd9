// The call trace of a device library.
#include "simboard/Trace.h"

#include <cstdio>
#include <cstdlib>

#include "platform/StateFile.h"

std::size_t FormatCall(char* out, std::size_t capacity, const char* name,
                       std::initializer_list<int> arguments, std::optional<int> answer) {
  // Plain C formatting keeps the library free of C++ run-time support it would have to load.
  int length = std::snprintf(out, capacity, "%s(", name);
  const char* separator = "";
  for (const int argument : arguments) {
    length += std::snprintf(out + length, capacity - static_cast<std::size_t>(length), "%s%d",
                            separator, argument);
    separator = ", ";
  }
  length += answer
                ? std::snprintf(out + length, capacity - static_cast<std::size_t>(length),
                                ") = %d\n", *answer)
                : std::snprintf(out + length, capacity - static_cast<std::size_t>(length), ")\n");
  return static_cast<std::size_t>(length);
}

void TraceCall(const char* name, std::initializer_list<int> arguments, std::optional<int> answer) {
  const char* path = std::getenv("Z8055D_TRACE");
  if (path == nullptr || path[0] == '\0') return;
  char line[kCallTextCapacity];
  const std::size_t length = FormatCall(line, sizeof line, name, arguments, answer);
  // One append per call, so that lines of concurrent runs never interleave within a line.
  platform::AppendToFile(path, line, length);
}
