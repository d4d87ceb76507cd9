// A program that z8055-sim starts and stops: a host program run against a scenario, with every
// process it starts. One implementation file per system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Child {
  std::intptr_t id = 0;     // the process (POSIX), or its handle (Windows)
  std::intptr_t group = 0;  // Windows: the job that holds it and every process it starts
  // POSIX: when it started, in the system's clock ticks since boot; no process it starts
  // started earlier.
  std::uint64_t started = 0;
  bool running = false;
};

// Makes this program the one that reaps every process its children start, those that leave
// their group or session included, once their own parent has ended (Linux: a child subreaper;
// Windows: the job object does it). Called once, before any child starts.
void AdoptDescendants();

// Starts `arguments` (the first found on the PATH as a shell would, but never read by a shell)
// in a group of its own, with this program's environment, standard input from the null
// device, and its standard output and error on this program's standard error, in `folder`
// (its working folder; empty: this program's). Answers an empty text, or why it could not
// start: a folder that is missing or no folder is refused, its name first ("FOLDER: why").
std::string StartChild(const std::vector<std::string>& arguments, const std::string& folder,
                       Child& child);

enum class ChildEnd { Running, Exited, Killed };
struct ChildStatus {
  ChildEnd end = ChildEnd::Running;
  int code = 0;  // the exit status, or the signal (or, on Windows, the status it was ended with)
};

// The read ends of the pipes that a child started by StartCapturedChild writes its standard
// output and its standard error to. Each closes once the child and every process that holds
// its end (what the child started) have gone, or when CloseCapturedOutput closes it.
inline constexpr std::intptr_t kNoPipe = -1;
struct CapturedOutput {
  std::intptr_t pipes[2] = {kNoPipe, kNoPipe};  // standard output, standard error
};

// Starts `arguments` as StartChild does, in this program's folder, but with its standard output
// and its standard error each on a pipe of its own that this program reads: `output` gets the
// read ends, which no other child inherits. The same answers as StartChild; on a failure no
// pipe is left open.
std::string StartCapturedChild(const std::vector<std::string>& arguments, Child& child,
                               CapturedOutput& output);

// Waits at most `milliseconds` for bytes on either pipe (or for one to end), then hands what is
// there to `sink` (stream 0: standard output, 1: standard error), never waiting for more; a
// pipe that has ended is closed. Answers whether a pipe is still open.
using OutputSink = void (*)(void* context, int stream, const char* bytes, std::size_t count);
bool ReadCapturedOutput(CapturedOutput& output, int milliseconds, OutputSink sink, void* context);

// Closes the pipes that are still open; a child that writes to one afterwards gets an error
// (POSIX: EPIPE, or SIGPIPE unless it ignores it).
void CloseCapturedOutput(CapturedOutput& output);

// Whether the child has ended, and how; without waiting.
ChildStatus PollChild(Child& child);

// Ends the child and every process it started, those that left its group or session included,
// and reaps them: first asked to end (SIGTERM; a second to do so), then made to. On POSIX they
// are this program's descendants that started no earlier than the child (to the clock tick),
// read from /proc: a process this program starts by other means while the child runs goes
// with it too, and the child's orphans are found only after AdoptDescendants. Windows ends
// the job's processes at once. Returns within about ten seconds whatever they do, unless one
// is stuck in the system and ignores even SIGKILL for longer. A child never started, or stopped
// already, is left alone.
void StopChild(Child& child);

// Sets a variable of this program's environment, which the programs it starts inherit.
void SetEnvironment(const char* name, const char* value);

}  // namespace platform
