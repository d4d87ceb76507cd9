// The call trace of a device library.
#include "devicelib/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <string>

void TraceCall(const char* name, std::initializer_list<int> arguments, std::optional<int> answer) {
  const char* path = std::getenv("Z8055D_TRACE");
  if (path == nullptr || path[0] == '\0') return;
  std::string line = name;
  line += '(';
  const char* separator = "";
  for (const int argument : arguments) {
    line += separator;
    line += std::to_string(argument);
    separator = ", ";
  }
  line += ')';
  if (answer) line += " = " + std::to_string(*answer);
  line += '\n';
  // One append per call, so that lines of concurrent runs never interleave within a line.
  if (std::FILE* file = std::fopen(path, "ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}
