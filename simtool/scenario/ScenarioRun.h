// z8055-sim run: a scenario played on a fresh board of its own, with a host program running
// against it, and a report of what it expected and saw.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RunOptions {
  std::string scenario;                 // the scenario's file
  std::string junit;                    // where a JUnit XML report goes; empty: none
  std::string html;                     // where the run's page goes (RunPage.h); empty: none
  std::optional<std::int64_t> timeout;  // wall clock, in microseconds, instead of the scenario's
  std::vector<std::string> host;        // the host program, instead of the scenario's
  // The report and the JUnit cases name each step by its number alone ("step 3") and leave
  // out what it expects (values, ranges, calls, durations) and the text of a scenario's
  // command that was refused; what the host did (the values seen, when, its calls) stays.
  bool brief = false;
};

// Exit statuses: every expectation held and every fault fired, one did not (or the host hung,
// died or reached no board of the run's), the scenario or a command of it is bad (then nothing
// ran, and no report is written). A run stopped by the user ends as the user's request to stop
// ends a program.
inline constexpr int kScenarioPassed = 0;
inline constexpr int kScenarioFailed = 1;
inline constexpr int kScenarioBad = 2;

// How the report tells a run that passed its timeout: a line holds this text.
inline constexpr std::string_view kTimedOutText = "the run passed its timeout";

// Whether the scenario can be played as RunScenario would play it: read, and its setup applied
// to a fresh board of its own (made and removed again as a run's, Z8055_SIM_STATE left naming
// it), with no host started. kScenarioPassed, or the status RunScenario would end with, and
// the problem.
int CheckScenario(const RunOptions& options, std::string& problem);

// Plays the scenario. The board is a new state in a new folder of the system's temporary
// folder, named to the host program by Z8055_SIM_STATE, and removed at the end: a run never
// touches the user's board, nor a network board (Z8055_BOARD is removed from the host's
// environment). The scenario's own host program runs in the scenario's folder; one given on
// the command line in the user's. The report goes to `out` line by line as each is decided;
// `problem` gets what made the scenario bad, or why the run could not be made (a board that
// cannot be made, a report that cannot be written: then the status is kScenarioFailed).
int RunScenario(const RunOptions& options, std::FILE* out, std::string& problem);

// The text with its control bytes as '?': the scenario's, the host's and the hosts' names
// reach a terminal as text, never as its controls.
std::string TerminalText(std::string text);
