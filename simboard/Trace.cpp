// The call trace of a device library.
#include "simboard/Trace.h"

#include <cstdlib>

#include "platform/StateFile.h"
#include "simboard/BoundedText.h"

std::size_t FormatCall(char* out, std::size_t capacity, const char* name,
                       std::initializer_list<int> arguments, std::optional<int> answer,
                       bool applied) {
  BoundedText text(out, capacity);
  text.Append(name).Append('(');
  const char* separator = "";
  for (const int argument : arguments) {
    text.Append(separator).AppendNumber(argument);
    separator = ", ";
  }
  text.Append(')');
  if (answer) text.Append(" = ").AppendNumber(*answer);
  if (!applied) text.Append(kNotAppliedText);
  text.Append('\n');
  return text.size();
}

void TraceCall(const char* name, std::initializer_list<int> arguments, std::optional<int> answer) {
  const char* path = std::getenv("Z8055D_TRACE");
  if (path == nullptr || path[0] == '\0') return;
  char line[kCallTextCapacity];
  const std::size_t length = FormatCall(line, sizeof line, name, arguments, answer);
  // One append per call, so that lines of concurrent runs never interleave within a line.
  platform::AppendToFile(path, line, length);
}
