// A scenario's run as one self-contained HTML page (`z8055-sim run --html`): every channel over
// the run's board time as inline SVG, each judged step marked where it was judged (green when
// it held, red when not, its text on hover and in a table), the host's calls as ticks and a
// list, the faults as bands, and the first failure at the top. Inline CSS, no script, nothing
// fetched: the page opens anywhere, offline.
//
// The page is bounded whatever the run's length: at most kMostPageSamples looks at the board
// (a long run is thinned to every other look, again and again, so that the looks kept stay
// spread over the whole run), kMostPageCallTicks ticks of calls and kPageListedCalls calls
// listed (the last ones). A run of 10 minutes of board time stays under 200 KB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/Channels.h"
#include "simboard/BoardState.h"
#include "simtool/scenario/JUnit.h"
#include "simtool/scenario/Scenario.h"
#include "simtool/text/CallLogReader.h"

inline constexpr std::size_t kMostPageSamples = 1000;
inline constexpr std::size_t kMostPageCallTicks = 1000;
inline constexpr std::size_t kPageListedCalls = 200;
// While a page is kept, a wait looks at the board at least this often (board time, in
// microseconds), so that the channels show what the board did during it.
inline constexpr std::int64_t kPageLookEvery = 1000000;

// Every channel of the board, in the order of the record's columns: ain1, ain2, din1-din5,
// counter1, counter2, aout1, aout2, dout1-dout8.
inline constexpr int kPageChannels =
    kAnalogInputs + kDigitalInputs + kCounters + kAnalogOutputs + kDigitalOutputs;

// A step judged: an expectation, or another step that failed. `from` is where the judging
// began (an expectation over an interval), `at` where it was decided, both board times.
struct PageMark {
  std::int64_t from = 0;
  std::int64_t at = 0;
  std::vector<Channel> channels;  // none: a call expected, or a step on no channel
  bool passed = true;
  std::string text;  // as the report's line says it: "line 14  dout1 = 1: seen"
};

// A fault the run put on the board, over [from, until) of board time; `until` past the run's
// end for one that never ended.
struct PageFault {
  std::string text;
  std::optional<Channel> channel;  // none: the whole board
  std::int64_t from = 0;
  std::int64_t until = 0;
  bool begun = false;
};

// What the run saw, gathered as it goes.
class RunTrace {
 public:
  // The board as it reads at board time `at` (its faults included); looks come in time order.
  void Look(const BoardState& state, std::int64_t at);
  // A line of the log; `brief` keeps the host's calls alone in the list.
  void Logged(const LoggedCall& call, bool brief);
  void Mark(PageMark mark) { marks_.push_back(std::move(mark)); }

  struct Sample {
    std::int64_t at;
    std::int32_t values[kPageChannels];
  };
  const std::vector<Sample>& samples() const { return samples_; }
  const std::vector<std::int64_t>& callTicks() const { return callTicks_; }
  std::int64_t callCount() const { return callCount_; }
  const std::deque<std::string>& listed() const { return listed_; }
  const std::vector<PageMark>& marks() const { return marks_; }

 private:
  std::vector<Sample> samples_;
  std::int64_t sampleSpacing_ = 0;  // board time the kept looks are apart, at least
  std::vector<std::int64_t> callTicks_;
  std::int64_t tickSpacing_ = 0;
  std::optional<long long> lastBoardTime_;  // of the last call that had one
  std::int64_t callCount_ = 0;
  std::deque<std::string> listed_;  // CallText lines, without their line ends
  std::vector<PageMark> marks_;
};

struct RunPage {
  std::string title;    // "Scenario thermostat.yaml: the thermostat keeps the room warm"
  std::string summary;  // the report's last line
  bool passed = false;
  std::int64_t start = 0;  // the run's board times, its axis
  std::int64_t end = 0;
  std::vector<JUnitCase> cases;  // the first failed one stands at the top
  std::vector<PageFault> faults;
};

// The channel's name as the page and the record's columns say it, by its place in the order.
std::string PageChannelName(int place);

// The text with &, <, >, " and ' as character references and control bytes (but tab and line
// feed) as '?': safe in an element and in a quoted attribute. "a<b" comes out as "a&lt;b".
std::string HtmlText(std::string_view text);

// The whole document.
std::string RunPageDocument(const RunPage& page, const RunTrace& trace);
