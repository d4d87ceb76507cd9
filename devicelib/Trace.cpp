// The call trace of a device library.
#include "devicelib/Trace.h"

#include <cstdio>
#include <cstdlib>

#include "platform/StateFile.h"

void TraceCall(const char* name, std::initializer_list<int> arguments, std::optional<int> answer) {
  const char* path = std::getenv("Z8055D_TRACE");
  if (path == nullptr || path[0] == '\0') return;
  // Plain C formatting keeps the library free of C++ run-time support it would have to load.
  char line[160];
  int length = std::snprintf(line, sizeof line, "%s(", name);
  const char* separator = "";
  for (const int argument : arguments) {
    length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), "%s%d",
                            separator, argument);
    separator = ", ";
  }
  length +=
      answer ? std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                             ") = %d\n", *answer)
             : std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), ")\n");
  // One append per call, so that lines of concurrent runs never interleave within a line.
  platform::AppendToFile(path, line, static_cast<std::size_t>(length));
}
