// z8055-sim grade: every host program of a folder (a class's) against every scenario, each pair
// a `z8055-sim run` of its own on a board of its own, run side by side; a table of results,
// and the scores, JUnit files and failures' reports in a folder.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct GradeOptions {
  std::string program;                 // this program, which runs each pair (`run`)
  std::vector<std::string> scenarios;  // the scenarios' files, in the columns' order
  std::string hosts;                   // the folder of the host programs
  std::string command;                 // the template: words, `{}` for the host's path
  int jobs = 0;                        // pairs at a time; 0: one per processor core
  std::string out = "grade-results";   // where the results go
  std::string timeout;                 // each run's --timeout, as given; empty: the scenario's
  bool brief = false;                  // each run's --brief
};

// The hosts are the entries of the folder that are regular files or folders (a folder for a
// program that is one, such as Python's with a __main__.py), sorted by name byte by byte; a
// hidden one (".name"), a link and anything else are skipped.
std::vector<std::string> ListHosts(const std::string& folder, std::string& problem);

// The template split into words at spaces and tabs, once, with no shell: quotes, `$`, `;` and
// the like are plain characters. Each `{}` is replaced by the host's path, which stays one
// argument whatever it holds. Answers the words, or fills `problem` (no word, no `{}`).
std::vector<std::string> SplitCommand(const std::string& command, std::string& problem);
std::vector<std::string> HostCommand(const std::vector<std::string>& words,
                                     const std::string& hostPath);

// What became of a pair.
enum class Verdict { Passed, Failed, TimedOut, Bad, NotRun };

// Exit statuses: every pair passed; one did not; a bad command line, an output folder that
// cannot be used, or a bad scenario (checked once, before any host runs: then nothing ran).
inline constexpr int kGradePassed = 0;
inline constexpr int kGradeFailed = 1;
inline constexpr int kGradeBad = 2;

// Grades the class. The table goes to `out` at the end, hosts in rows, scenarios in columns
// ("passed", "FAILED", "timed out", "bad"), each host's score last:
//
//   host         heats   holds   score
//   alice.py     passed  passed  2/2
//   bob.py       FAILED  passed  1/2
//
// The output folder, made when missing and refused when it holds anything, gets (the hosts'
// folders apart, so that a host named grade.json meets no file of the grading's):
//   grade.json              "scenarios", "hosts" (each: "name", "passed", "total", "results":
//                           per scenario "verdict" and, but for a pass, "report", its path in
//                           the folder, and "page" where the run left one), the same
//                           whatever --jobs; and "timings", which are
//                           not: "jobs", "wall_seconds", per host and scenario the "seconds"
//   hosts/HOST/junit.xml    one test suite per scenario, as `run --junit` writes it
//   hosts/HOST/SCENARIO.txt for each pair that did not pass: the run's report, then the host
//                           program's output, each cut at kKeptOutputBytes with a line that
//                           says how many bytes were cut
//   hosts/HOST/SCENARIO.html beside it, the run's page, as `run --html` writes it
// A scenario is named by its file name without its extension; two of one name are refused.
// A request to stop (Ctrl-C) stops every pair's run, each of which stops its host and all
// it started; the results so far are written, the rest "not run", and the program ends as
// the request would have ended it. `problem` gets what made the command bad.
int Grade(const GradeOptions& options, std::FILE* out, std::string& problem);

// How much of a run's report, and of its host's output, a failure's report keeps; the rest is
// read and dropped, so that a host that floods its output never fills a disk nor blocks.
inline constexpr std::size_t kKeptOutputBytes = 64 * 1024;
