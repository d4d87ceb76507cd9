// A program that z8055-sim starts and stops: a host program run against a scenario. One
// implementation file per system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Child {
  std::intptr_t id = 0;     // the process (POSIX), or its handle (Windows)
  std::intptr_t group = 0;  // what holds it and the processes it starts (Windows: a job)
  bool running = false;
};

// Starts `arguments` (the first found on the PATH as a shell would, but never read by a shell)
// in a group of its own, with this program's environment, standard input from the null
// device, and its standard output and error on this program's standard error. Answers an
// empty text, or why it could not start.
std::string StartChild(const std::vector<std::string>& arguments, Child& child);

enum class ChildEnd { Running, Exited, Killed };
struct ChildStatus {
  ChildEnd end = ChildEnd::Running;
  int code = 0;  // the exit status, or the signal (or, on Windows, the status it was ended with)
};

// Whether the child has ended, and how; without waiting.
ChildStatus PollChild(Child& child);

// Ends the child and every process of its group, and reaps it.
void StopChild(Child& child);

// Sets a variable of this program's environment, which the programs it starts inherit.
void SetEnvironment(const char* name, const char* value);

}  // namespace platform
