/*
 * Grades by running this same program once per host and scenario as a child process, then turning
 * what each child leaves behind into a verdict. The entry point checks the command template, the
 * hosts, the scenarios and the output folder in that order, and starts nothing until all of them
 * are accepted. One loop on one thread then starts children, drains their pipes and polls them for
 * their end, so the pairs' state needs no lock. The files and the table are made from that state
 * after the loop, also when a request to stop cut it short.
 */
#include "simtool/grade/Grade.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/Process.h"
#include "platform/Service.h"
#include "platform/StateFile.h"
#include "simtool/scenario/JUnit.h"
#include "simtool/scenario/ScenarioRun.h"

namespace {

using WallClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// How long the loop waits when no pair has anything new; short beside a run's own start.
constexpr int kIdleMilliseconds = 2;
// A run that has ended but whose pipes some process of its host still holds open: how long
// its output is still read before the pipes are closed.
constexpr auto kOutputAfterEnd = std::chrono::seconds(2);
constexpr std::string_view kPlaceholder = "{}";
// Used for the folders on disk and for the paths written into grade.json, so the two agree.
constexpr std::string_view kHostsFolder = "hosts";

// One row per enumerator of Verdict: the lookup below dereferences what it finds without a test
// for the end, so a new verdict needs a row here too.
struct VerdictName {
  Verdict verdict;
  const char* table;  // as the terminal shows it
  const char* json;   // as grade.json names it
};
constexpr VerdictName kVerdicts[] = {{Verdict::Passed, "passed", "passed"},
                                     {Verdict::Failed, "FAILED", "failed"},
                                     {Verdict::TimedOut, "timed out", "timed out"},
                                     {Verdict::Bad, "bad", "bad"},
                                     {Verdict::NotRun, "-", "not run"}};

const VerdictName& NameOf(Verdict verdict) {
  return *std::find_if(std::begin(kVerdicts), std::end(kVerdicts),
                       [verdict](const VerdictName& name) { return name.verdict == verdict; });
}

// The first kKeptOutputBytes of a stream, and how many bytes came in all.
struct KeptOutput {
  std::string kept;
  // Counts the dropped bytes as well. The loop compares totals to see progress, so a stream past
  // its limit still counts as active.
  std::size_t total = 0;

  void Add(const char* bytes, std::size_t count) {
    total += count;
    if (kept.size() < kKeptOutputBytes) {
      // Takes only what still fits under the limit of 65,536. With 65,530 bytes kept and 100
      // arriving, 6 are appended and the total becomes 65,630; the text then reports 94 more bytes
      // cut.
      kept.append(bytes, std::min(count, kKeptOutputBytes - kept.size()));
    }
  }

  std::string Text() const {
    std::string text = kept;
    // The newline is added to the copy, so the count of cut bytes, taken from `kept`, stays exact.
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (total > kept.size()) {
      text += "[... " + std::to_string(total - kept.size()) + " more bytes cut, of " +
              std::to_string(total) + "]\n";
    }
    return text;
  }
};

// One host against one scenario: a run of its own.
struct Pair {
  // The two indexes select the row and column: `host` into the hosts' names and paths, `scenario`
  // into the labels and the options' scenario files, which share one order.
  std::size_t host = 0;
  std::size_t scenario = 0;
  platform::Child run;
  platform::CapturedOutput output;
  // Indexed by the stream number that the reading callback receives.
  KeptOutput streams[2];  // the run's report, the host's output
  // Stays false when the start failed; such a pair is already finished and never joins the running
  // ones.
  bool started = false;
  bool ended = false;  // the run has ended and been reaped
  platform::ChildStatus status;
  std::string problem;  // why the run could not start
  WallClock::time_point begun{};
  // The default value means that no end was seen, which is how a run that never started is told
  // apart when its time is taken.
  WallClock::time_point endedAt{};
  Verdict verdict = Verdict::NotRun;
  double seconds = 0;
};

// The callback for reading captured output; `context` must be the Pair whose pipes are being read.
void Keep(void* context, int stream, const char* bytes, std::size_t count) {
  static_cast<Pair*>(context)->streams[stream].Add(bytes, count);
}

std::string SystemText(platform::SystemError error) {
  char text[256];
  platform::DescribeSystemError(error, text, sizeof text);
  return text;
}

// Holds the whole grid of pairs and its results. Run comes first, once; Write, Table and the
// counts then read what it left. The pairs are created in the constructor and never added to or
// moved afterwards, because Run keeps pointers to them and the suites are keyed by their position.
class Grading {
 public:
  Grading(const GradeOptions& options, std::vector<std::string> hosts,
          std::vector<std::string> labels, std::vector<std::string> command)
      : options_(options),
        hosts_(std::move(hosts)),
        labels_(std::move(labels)),
        command_(std::move(command)) {
    // Made absolute so that the path handed to a run does not depend on the working directory.
    const fs::path folder = fs::absolute(options.hosts);
    for (std::size_t host = 0; host < hosts_.size(); ++host) {
      hostPaths_.push_back((folder / hosts_[host]).string());
      // Scenarios vary fastest, so a pair sits at host * scenarios + scenario: with 3 scenarios,
      // host 1 and scenario 2 are at index 5. Write and Table compute the same index.
      for (std::size_t scenario = 0; scenario < labels_.size(); ++scenario) {
        pairs_.push_back({});
        pairs_.back().host = host;
        pairs_.back().scenario = scenario;
      }
    }
  }

  // Runs the pairs, `jobs` at a time, in the order of the table; false when a request to stop
  // ended them.
  bool Run(std::size_t jobs) {
    std::vector<Pair*> running;
    std::size_t next = 0;
    while (next < pairs_.size() || !running.empty()) {
      // Looked at once per round without waiting, so a stop is noticed even while output keeps the
      // loop busy.
      if (platform::WaitForStopRequest(0)) {
        StopAll(running);
        return false;
      }
      // Fills the free places. A pair that could not start takes none, so the next one is tried at
      // once.
      while (running.size() < jobs && next < pairs_.size()) {
        Pair& pair = pairs_[next++];
        Start(pair);
        if (pair.started) running.push_back(&pair);
      }
      bool moved = false;
      // Follow stands left of the `||` on purpose: the other way round, one pair with news would
      // keep the later ones from being read or polled in this round.
      for (Pair* pair : running) moved = Follow(*pair) || moved;
      // Drops pointers only; the finished pairs stay in the grid with their results.
      const auto left = std::remove_if(running.begin(), running.end(),
                                       [](const Pair* pair) { return pair->ended; });
      moved = moved || left != running.end();
      running.erase(left, running.end());
      // The idle wait doubles as a check for a stop, and is skipped after any progress so that
      // waiting output and free places are handled at once.
      if (!moved && platform::WaitForStopRequest(kIdleMilliseconds)) {
        StopAll(running);
        return false;
      }
    }
    return true;
  }

  // The results in the output folder; what went wrong, or an empty text.
  std::string Write(double wallSeconds, std::size_t jobs) const {
    nlohmann::json hosts = nlohmann::json::array();
    nlohmann::json timings = nlohmann::json::object();
    for (std::size_t host = 0; host < hosts_.size(); ++host) {
      const fs::path folder = HostFolder(host);
      // Made again here because a host whose pairs were never reached before a stop has no folder
      // yet, and its junit.xml is still written.
      if (const platform::SystemError error = platform::MakeDirectories(folder.string().c_str());
          error != platform::kNoError) {
        return "cannot make " + folder.string() + ": " + SystemText(error);
      }
      nlohmann::json results = nlohmann::json::object();
      nlohmann::json seconds = nlohmann::json::object();
      std::string junit = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
      std::size_t passed = 0;
      for (std::size_t scenario = 0; scenario < labels_.size(); ++scenario) {
        const Pair& pair = pairs_[host * labels_.size() + scenario];
        nlohmann::json result = {{"verdict", NameOf(pair.verdict).json}};
        passed += pair.verdict == Verdict::Passed ? 1 : 0;
        // A pass needs no report, and a pair that was not run has nothing to report; both still
        // get an entry in the results and a suite in the JUnit file.
        if (pair.verdict != Verdict::Passed && pair.verdict != Verdict::NotRun) {
          const std::string name = labels_[scenario] + ".txt";
          if (std::string failed = WriteFile(folder / name, Report(pair)); !failed.empty()) {
            return failed;
          }
          // Joined with plain slashes and relative to the output folder, unlike the path used to
          // write the file.
          result["report"] = std::string(kHostsFolder) + "/" + hosts_[host] + "/" + name;
          bool kept = false;
          if (std::string failed = KeepPage(pair, kept); !failed.empty()) return failed;
          if (kept) {
            result["page"] =
                std::string(kHostsFolder) + "/" + hosts_[host] + "/" + labels_[scenario] + ".html";
          }
        }
        results[labels_[scenario]] = result;
        // Kept apart from the results, since times differ from one grading to the next.
        seconds[labels_[scenario]] = pair.seconds;
        junit += Suite(pair);
      }
      if (std::string failed = WriteFile(folder / "junit.xml", junit + "</testsuites>\n");
          !failed.empty()) {
        return failed;
      }
      hosts.push_back({{"name", hosts_[host]},
                       {"passed", passed},
                       {"total", labels_.size()},
                       {"results", results}});
      timings[hosts_[host]] = seconds;
    }
    const nlohmann::json document = {
        {"scenarios", labels_},
        {"hosts", hosts},
        {"timings", {{"jobs", jobs}, {"wall_seconds", wallSeconds}, {"seconds", timings}}}};
    // Names of files need not be valid UTF-8. The replace handler substitutes such bytes, where
    // the default one would throw and lose the document.
    return WriteFile(fs::path(options_.out) / "grade.json",
                     document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  }

  // The table, each host's score last.
  std::string Table() const {
    std::vector<std::vector<std::string>> rows{{"host"}};
    for (const std::string& label : labels_) rows[0].push_back(label);
    rows[0].push_back("score");
    for (std::size_t host = 0; host < hosts_.size(); ++host) {
      std::vector<std::string> row{hosts_[host]};
      std::size_t passed = 0;
      for (std::size_t scenario = 0; scenario < labels_.size(); ++scenario) {
        const Verdict verdict = pairs_[host * labels_.size() + scenario].verdict;
        passed += verdict == Verdict::Passed ? 1 : 0;
        row.emplace_back(NameOf(verdict).table);
      }
      row.push_back(std::to_string(passed) + "/" + std::to_string(labels_.size()));
      rows.push_back(std::move(row));
    }
    // The header fixes the number of columns; each host's row has the same: its name, one verdict
    // per scenario, and the score.
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (auto& row : rows) {
      for (std::size_t column = 0; column < row.size(); ++column) {
        // Converted before it is measured, so the width belongs to the text that is printed.
        row[column] = TerminalText(row[column]);
        widths[column] = std::max(widths[column], row[column].size());
      }
    }
    std::string table;
    for (const auto& row : rows) {
      std::string line;
      for (std::size_t column = 0; column < row.size(); ++column) {
        line += row[column];
        // Pads to the widest cell plus two spaces: "host" above "alice.py" gets 8 + 2 - 4 = 6. The
        // last column is not padded, which leaves no spaces at the line's end.
        if (column + 1 < row.size()) line.append(widths[column] + 2 - row[column].size(), ' ');
      }
      table += line + "\n";
    }
    return table;
  }

  bool AllPassed() const {
    return std::all_of(pairs_.begin(), pairs_.end(),
                       [](const Pair& pair) { return pair.verdict == Verdict::Passed; });
  }
  std::size_t Count(Verdict verdict) const {
    return static_cast<std::size_t>(
        std::count_if(pairs_.begin(), pairs_.end(),
                      [verdict](const Pair& pair) { return pair.verdict == verdict; }));
  }
  std::size_t size() const { return pairs_.size(); }

 private:
  // Under a folder of their own, so that no host's name (grade.json) meets the folder's files.
  fs::path HostFolder(std::size_t host) const {
    return fs::path(options_.out) / kHostsFolder / hosts_[host];
  }

  // The leading dot keeps the file a run writes apart from the finished ones in the same folder.
  // It is read and removed when the pair finishes or is stopped.
  fs::path JUnitPart(const Pair& pair) const {
    return HostFolder(pair.host) / ("." + labels_[pair.scenario] + ".xml");
  }
  fs::path PagePart(const Pair& pair) const {
    return HostFolder(pair.host) / ("." + labels_[pair.scenario] + ".html");
  }

  // A failure's page, where the run left one, beside its report (`kept` then); what went wrong,
  // or an empty text.
  std::string KeepPage(const Pair& pair, bool& kept) const {
    const fs::path part = PagePart(pair);
    // A run need not leave a page; that is no error, and `kept` stays as the caller set it.
    if (platform::InspectEntry(part.string().c_str()).kind != platform::EntryKind::Regular) {
      return {};
    }
    const fs::path page = HostFolder(pair.host) / (labels_[pair.scenario] + ".html");
    std::error_code error;
    // Both names are in the host's folder, so the page is renamed into place and not copied.
    fs::rename(part, page, error);
    kept = !error;
    return error ? "cannot write " + page.string() + ": " + error.message() : std::string();
  }

  // Ends in one of two ways: `started` is set, or the pair is finished at once with a problem and
  // counts as failed. The starting time is taken first because finishing computes the duration
  // from it.
  void Start(Pair& pair) {
    const fs::path part = JUnitPart(pair);
    pair.begun = WallClock::now();
    // The run writes its JUnit file and page into this folder, so it must exist before the child
    // starts.
    if (const platform::SystemError error =
            platform::MakeDirectories(part.parent_path().string().c_str());
        error != platform::kNoError) {
      Finish(pair, "cannot make " + part.parent_path().string() + ": " + SystemText(error));
      return;
    }
    std::vector<std::string> arguments{options_.program,
                                       "run",
                                       options_.scenarios[pair.scenario],
                                       "--junit",
                                       part.string(),
                                       "--html",
                                       PagePart(pair).string()};
    if (!options_.timeout.empty()) {
      arguments.insert(arguments.end(), {"--timeout", options_.timeout});
    }
    if (options_.brief) arguments.emplace_back("--brief");
    // Separates the run's own options from the host's command, whose words may begin with dashes
    // too.
    arguments.emplace_back("--");
    for (std::string& word : HostCommand(command_, hostPaths_[pair.host])) {
      arguments.push_back(std::move(word));
    }
    if (std::string failed = platform::StartCapturedChild(arguments, pair.run, pair.output);
        !failed.empty()) {
      Finish(pair, "the run could not start: " + failed);
      return;
    }
    pair.started = true;
  }

  // Reads what the run wrote and looks whether it has ended; true when anything happened.
  bool Follow(Pair& pair) {
    bool moved = false;
    // Progress is judged by the totals of both streams before and after the read.
    const std::size_t before = pair.streams[0].total + pair.streams[1].total;
    const bool open = platform::ReadCapturedOutput(pair.output, 0, Keep, &pair);
    moved = pair.streams[0].total + pair.streams[1].total != before;
    if (pair.run.running) {
      // Polled only until the end is seen, so the status and the time of the end are recorded
      // once.
      const platform::ChildStatus status = platform::PollChild(pair.run);
      if (status.end != platform::ChildEnd::Running) {
        pair.status = status;
        pair.endedAt = WallClock::now();
        moved = true;
      }
    }
    // Closed pipes alone do not finish a pair: the run itself must have ended.
    if (pair.run.running) return moved;
    // After the end, reading goes on until the pipes close or two seconds pass. A run that ended
    // at 10.0 s with a pipe held open is finished in the first round from 12.0 s on, and its
    // duration still counts to 10.0 s.
    if (open && WallClock::now() - pair.endedAt < kOutputAfterEnd) return moved;
    platform::CloseCapturedOutput(pair.output);
    Finish(pair, {});
    return true;
  }

  // Settles the verdict and the duration, for a run that ended and, with a problem text, for one
  // that could not start.
  void Finish(Pair& pair, const std::string& problem) {
    pair.ended = true;
    pair.problem = problem;
    const auto end = pair.endedAt == WallClock::time_point{} ? WallClock::now() : pair.endedAt;
    pair.seconds = std::chrono::duration<double>(end - pair.begun).count();
    const std::string& report = pair.streams[0].kept;
    // A run that could not start, ended by a signal or failed otherwise: failed.
    const bool exited = problem.empty() && pair.status.end == platform::ChildEnd::Exited;
    // Failed unless a case below says otherwise. The exit status goes first: a run that exited as
    // passed or bad keeps that verdict even if its report holds the timeout text, which is
    // searched for in the kept part of the report only.
    pair.verdict = Verdict::Failed;
    if (exited && pair.status.code == kScenarioPassed) {
      pair.verdict = Verdict::Passed;
    } else if (exited && pair.status.code == kScenarioBad) {
      pair.verdict = Verdict::Bad;
    } else if (problem.empty() && report.find(kTimedOutText) != std::string::npos) {
      pair.verdict = Verdict::TimedOut;
    }
    // Must follow the verdict, which decides whether the page and the suite are kept.
    ReadSuite(pair);
  }

  // The run's JUnit file, read and removed: its test suite goes into the host's file.
  void ReadSuite(Pair& pair) {
    const fs::path part = JUnitPart(pair);
    std::string document;
    if (std::ifstream file(part, std::ios::binary); file) {
      document.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;  // a file the run never made: nothing to remove
    // Removed whatever the verdict, so that no hidden part stays among the results.
    fs::remove(part, ignored);
    // A pass needs no page, and a run that was stopped left none worth keeping.
    if (pair.verdict == Verdict::Passed || pair.verdict == Verdict::NotRun) {
      fs::remove(PagePart(pair), ignored);
    }
    // A document of the run's own holds one suite; anything else is no report at all.
    const std::size_t begin = document.find("  <testsuite ");
    // The space after the tag's name in the first search keeps it from matching the enclosing
    // "testsuites". The 15 added below is the length of the closing line: two spaces, 12
    // characters of tag and the newline, so the suite is cut out whole.
    const std::size_t end = document.rfind("  </testsuite>\n");
    if (pair.verdict != Verdict::NotRun && begin != std::string::npos && end != std::string::npos &&
        begin < end) {
      // The key is the pair's index, found from its address, so the argument must be an element of
      // the grid and not a copy.
      suites_[&pair - pairs_.data()] = document.substr(begin, end + 15 - begin);
    }
  }

  std::string Suite(const Pair& pair) const {
    const auto suite = suites_.find(&pair - pairs_.data());
    if (suite != suites_.end()) return suite->second;
    // No report of the run's: one case says why.
    std::string why = pair.verdict == Verdict::NotRun ? "not run: the grading was stopped"
                      : !pair.problem.empty()         ? pair.problem
                                                      : "the run left no report";
    // Builds a one-case document, then cuts its suite out, so that the host's file can join it
    // with those the runs wrote.
    const std::string document =
        JUnit(labels_[pair.scenario], {{"the run", false, why, pair.verdict == Verdict::NotRun}},
              pair.seconds);
    const std::size_t begin = document.find("  <testsuite ");
    return document.substr(begin, document.rfind("</testsuites>") - begin);
  }

  // Puts the reason first: why the run could not start or which signal ended it, then the run's
  // report, then the host's output, marked "none" when no byte came.
  std::string Report(const Pair& pair) const {
    std::string text;
    if (!pair.problem.empty()) text += pair.problem + "\n";
    if (pair.status.end == platform::ChildEnd::Killed) {
      text += "the run died of signal " + std::to_string(pair.status.code) + "\n";
    }
    text += pair.streams[0].Text();
    text += "--- the host program's output";
    text += pair.streams[1].total == 0 ? ": none\n" : "\n" + pair.streams[1].Text();
    return text;
  }

  static std::string WriteFile(const fs::path& path, const std::string& text) {
    const platform::SystemError error =
        platform::ReplaceFileAtomically(path.string().c_str(), text.data(), text.size());
    return error == platform::kNoError ? std::string()
                                       : "cannot write " + path.string() + ": " + SystemText(error);
  }

  // Stops the runs, the last started first: stopping one stops what this program started
  // after it too, so each run is stopped while it is still its own.
  void StopAll(std::vector<Pair*>& running) {
    for (auto pair = running.rbegin(); pair != running.rend(); ++pair) {
      platform::StopChild((*pair)->run);
      platform::CloseCapturedOutput((*pair)->output);
    }
    // Done after all runs are stopped. With the verdict NotRun, reading the suite stores nothing
    // and only clears away the hidden parts. Pairs that were never started already have this
    // verdict, so both kinds look the same in the results.
    for (Pair* pair : running) {
      pair->ended = true;
      pair->verdict = Verdict::NotRun;
      ReadSuite(*pair);
    }
    running.clear();
  }

  // A reference: the options must outlive this object.
  const GradeOptions& options_;
  std::vector<std::string> hosts_;
  std::vector<std::string> hostPaths_;
  std::vector<std::string> labels_;
  std::vector<std::string> command_;
  std::vector<Pair> pairs_;
  // Holds an entry only where the run left a usable report; for the others a suite is made up when
  // the file is written.
  std::map<std::ptrdiff_t, std::string> suites_;  // by pair
};

// The output folder, made when missing: one that holds anything is refused, so that no file
// of the user's is ever replaced.
std::string PrepareOut(const std::string& out) {
  std::error_code error;
  const platform::Entry entry = platform::InspectEntry(out.c_str());
  if (entry.kind == platform::EntryKind::Directory) {
    // An error while looking counts as not empty, so a folder that cannot be examined is refused.
    if (!fs::is_empty(out, error) || error) {
      return "the output folder " + out +
             " is not empty: name another with --out, or remove it (grade replaces nothing)";
    }
    return {};
  }
  if (entry.kind != platform::EntryKind::Missing) {
    return "the output folder " + out + " is not a folder";
  }
  if (const platform::SystemError made = platform::MakeDirectories(out.c_str());
      made != platform::kNoError) {
    return "cannot make " + out + ": " + SystemText(made);
  }
  return {};
}

}  // namespace

std::vector<std::string> ListHosts(const std::string& folder, std::string& problem) {
  std::vector<std::string> hosts;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) {
    problem = "cannot read the hosts' folder " + folder + ": " + error.message();
    return {};
  }
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    // The status of the entry itself, not of what it points to: a link shows as a link and is
    // skipped below. An entry whose status cannot be read is skipped as well.
    const fs::file_status status = entry.symlink_status(error);
    if (error || name.starts_with(".")) continue;
    if (status.type() == fs::file_type::regular || status.type() == fs::file_type::directory) {
      hosts.push_back(name);
    }
  }
  // A folder is listed in no particular order; sorting makes the rows and the order of the runs
  // repeatable.
  std::sort(hosts.begin(), hosts.end());
  if (hosts.empty()) problem = "no host program in " + folder;
  return hosts;
}

// `problem` must be empty on entry, since it alone decides whether the words are returned.
std::vector<std::string> SplitCommand(const std::string& command, std::string& problem) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = command.find_first_not_of(" \t", at)) != std::string::npos) {
    // At the last word nothing is found, and npos, the largest value, gives way to the command's
    // size. In "python3  {}" the words are cut at 0 to 7 and 9 to 11, so repeated blanks make no
    // empty word.
    const std::size_t end = std::min(command.find_first_of(" \t", at), command.size());
    words.push_back(command.substr(at, end - at));
    at = end;
  }
  const bool placeheld = std::any_of(words.begin(), words.end(), [](const std::string& word) {
    return word.find(kPlaceholder) != std::string::npos;
  });
  if (words.empty()) {
    problem = "--command takes a command, such as 'python3 {}'";
  } else if (!placeheld) {
    problem = "--command needs {} where the host program's path goes, such as 'python3 {}'";
  }
  return problem.empty() ? words : std::vector<std::string>{};
}

std::vector<std::string> HostCommand(const std::vector<std::string>& words,
                                     const std::string& hostPath) {
  std::vector<std::string> command;
  for (const std::string& word : words) {
    std::string filled;
    std::size_t from = 0;
    // The search goes on in the template's word, past the placeholder, and never in the filled
    // text, so braces within the host's path are left alone. "--file={}" with "/h/a b.py" gives
    // the single argument "--file=/h/a b.py".
    for (std::size_t at; (at = word.find(kPlaceholder, from)) != std::string::npos;
         from = at + kPlaceholder.size()) {
      filled.append(word, from, at - from).append(hostPath);
    }
    // Adds what follows the last placeholder, or the whole word when it has none.
    command.push_back(filled.append(word, from));
  }
  return command;
}

// `problem` must come in empty, because each step's failure is read from it.
int Grade(const GradeOptions& options, std::FILE* out, std::string& problem) {
  const std::vector<std::string> command = SplitCommand(options.command, problem);
  if (!problem.empty()) return kGradeBad;
  std::vector<std::string> hosts = ListHosts(options.hosts, problem);
  if (!problem.empty()) return kGradeBad;
  std::vector<std::string> labels;
  std::set<std::string> seen;
  for (const std::string& scenario : options.scenarios) {
    const std::string label = fs::path(scenario).stem().string();
    // Labels name the report files and the keys in grade.json, so "a/heats.txt" and "b/heats.txt"
    // would write over each other's results.
    if (!seen.insert(label).second) {
      problem = "two scenarios are named " + label + ": each column needs a name of its own";
      return kGradeBad;
    }
    labels.push_back(label);
  }
  // Every scenario is checked before anything runs: a bad one is told, and nothing runs.
  RunOptions check;
  check.host = {"host"};
  for (const std::string& scenario : options.scenarios) {
    check.scenario = scenario;
    if (const int status = CheckScenario(check, problem); status != kScenarioPassed) {
      return status == kScenarioBad ? kGradeBad : kGradeFailed;
    }
  }
  // Comes after the other checks, so a refused command leaves no new folder behind.
  if (problem = PrepareOut(options.out); !problem.empty()) return kGradeBad;

  // From here on a request to stop ends every run, each of which ends its host.
  platform::PrepareStopRequests();
  platform::AdoptDescendants();
  // The number of cores may be reported as 0 when it is unknown; at least one job is needed, or
  // the loop would never start a pair.
  const std::size_t jobs = options.jobs > 0
                               ? static_cast<std::size_t>(options.jobs)
                               : std::max<std::size_t>(1, std::thread::hardware_concurrency());
  Grading grading(options, std::move(hosts), std::move(labels), command);
  const auto started = WallClock::now();
  const bool finished = grading.Run(jobs);
  const double seconds = std::chrono::duration<double>(WallClock::now() - started).count();
  // Written after a stop too. A failure here does not hold back the table, which still goes out
  // below.
  problem = grading.Write(seconds, jobs);
  std::string text = grading.Table();
  const std::size_t passed = grading.Count(Verdict::Passed);
  text += std::to_string(passed) + " of " + std::to_string(grading.size()) + " runs passed";
  if (!finished) {
    text += ", " + std::to_string(grading.Count(Verdict::NotRun)) + " not run: interrupted";
  }
  text += problem.empty() ? "; results in " + options.out + "\n" : "\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // The flush stands first so that it happens even after a short write. An earlier problem with
  // the results is kept over one with the table.
  if (std::fflush(out) != 0 || !written) {
    if (problem.empty()) problem = "cannot write the table: " + std::string(std::strerror(errno));
  }
  // The program ends here as the request asked, so a problem is printed now and not left to the
  // caller.
  if (!finished) {
    if (!problem.empty()) std::fprintf(stderr, "z8055-sim: %s\n", problem.c_str());
    platform::EndAsStopRequested();
  }
  // Results that could not be written make the grading fail, even when all pairs passed.
  if (!problem.empty()) return kGradeFailed;
  return grading.AllPassed() ? kGradePassed : kGradeFailed;
}
