// The call trace of a device library.
#include "simboard/Trace.h"

#include <cstdlib>

#include "platform/StateFile.h"
#include "simboard/BoundedText.h"

std::size_t FormatCall(char* out, std::size_t capacity, const char* name,
                       std::initializer_list<int> arguments, std::optional<int> answer,
                       bool applied, const char* reason) {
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
  if (!applied && reason != nullptr && reason[0] != '\0') text.Append(kReasonMark).Append(reason);
  text.Append('\n');
  return text.size();
}

namespace {

// The trace file, or null when there is none.
const char* TracePath() {
  const char* path = std::getenv("Z8055D_TRACE");
  return path != nullptr && path[0] != '\0' ? path : nullptr;
}

}  // namespace

// One append per line, so that lines of concurrent runs never interleave within a line.
void TraceCall(const char* name, std::initializer_list<int> arguments, std::optional<int> answer) {
  const char* path = TracePath();
  if (path == nullptr) return;
  char line[kCallTextCapacity];
  platform::AppendToFile(path, line, FormatCall(line, sizeof line, name, arguments, answer));
}

void TraceNote(const char* text) {
  const char* path = TracePath();
  if (path == nullptr) return;
  char line[kCallTextCapacity * 4];
  BoundedText note(line, sizeof line - 1);  // room kept for the line end
  note.Append("# ").Append(text);
  line[note.size()] = '\n';
  platform::AppendToFile(path, line, note.size() + 1);
}
