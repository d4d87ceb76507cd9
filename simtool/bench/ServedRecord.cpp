// z8055-sim record --board: a served board, polled.
#include "simtool/bench/ServedRecord.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "device/Channels.h"
#include "device/Scpi.h"
#include "netboard/ServerLink.h"
#include "platform/Service.h"
#include "simtool/text/BoardText.h"
#include "simtool/text/Durations.h"

namespace {

using Clock = std::chrono::steady_clock;

// The card the poll opens: the one z8055 opens unless told otherwise.
constexpr std::int32_t kCard = 0;
// What OpenDevice answers for a board that is not there, and *OPC? once all is done.
constexpr long long kNoBoard = -1;
constexpr long long kCompleted = 1;

// The inputs a poll reads, in the record's columns' order: they are its first columns.
struct PolledKind {
  ChannelKind kind;
  Operation read;
};
constexpr PolledKind kPolled[] = {{ChannelKind::AnalogInput, Operation::ReadAnalog},
                                  {ChannelKind::DigitalInput, Operation::ReadDigital}};
static_assert(kRecordedKinds[0] == kPolled[0].kind && kRecordedKinds[1] == kPolled[1].kind);
constexpr std::size_t kPolledChannels = kAnalogInputs + kDigitalInputs;
// The opening's answer, the inputs', and the completion's.
constexpr std::size_t kAnswerFields = 1 + kPolledChannels + 1;

constexpr std::string_view kLate = "late";
constexpr std::string_view kUnplugged = "unplugged";
constexpr std::string_view kUnreachable = "unreachable";
constexpr std::string_view kLost = "lost";
constexpr std::string_view kTimeout = "timeout";
constexpr std::string_view kGarbage = "garbage";

struct FaultWord {
  LinkFault fault;
  std::string_view word;
};
constexpr FaultWord kFaultWords[] = {
    {LinkFault::NoSuchHost, kUnreachable},
    {LinkFault::ResolveTimedOut, kUnreachable},
    {LinkFault::ResolveFailed, kUnreachable},
    {LinkFault::Refused, kUnreachable},
    {LinkFault::ConnectTimedOut, kUnreachable},
    {LinkFault::ConnectFailed, kUnreachable},
    {LinkFault::SendFailed, kLost},
    {LinkFault::Closed, kLost},
    {LinkFault::ClosedMidLine, kLost},
    {LinkFault::ReadTimedOut, kTimeout},
    {LinkFault::TooLong, kGarbage},
    {LinkFault::ExtraData, kGarbage},
};

std::string_view FaultWordOf(LinkFault fault) {
  const auto found = std::find_if(std::begin(kFaultWords), std::end(kFaultWords),
                                  [fault](const FaultWord& each) { return each.fault == fault; });
  return found == std::end(kFaultWords) ? kLost : found->word;
}

std::vector<std::string_view> SplitAnswers(std::string_view answer) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t end = answer.find(kScpiSeparator, at);
    fields.push_back(answer.substr(at, end - at));
    if (end == std::string_view::npos) return fields;
    at = end + 1;
  }
}

RecordSample Failed(std::string_view word) {
  RecordSample sample;
  sample.poll = word;
  return sample;
}

// What a poll gave, and why it failed for people.
struct PollOutcome {
  RecordSample sample;
  std::string why;
  bool stopped = false;
};

// `bound`, cut to what is left until `limit`, and at least a millisecond.
std::chrono::milliseconds Cut(std::chrono::milliseconds bound, Clock::time_point limit) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now());
  return std::clamp(left, std::chrono::milliseconds{1}, bound);
}

PollOutcome LinkFailed(const LinkFailure& failure) {
  return {Failed(FaultWordOf(failure.fault)), failure.text, failure.fault == LinkFault::Stopped};
}

// One poll on `link`, connected first if it is not, every step ended by `limit`.
PollOutcome Poll(ServerLink& link, ServerAddress address, Clock::time_point limit) {
  // A connection the server dropped while the record waited (its idle time, a restart) is
  // taken again once; a second failure is the poll's.
  for (bool again = link.connected(); true; again = false) {
    if (!link.connected()) {
      address.connect = Cut(address.connect, limit);
      if (const LinkFailure failed = link.Connect(address)) return LinkFailed(failed);
    }
    std::string answer;
    const LinkFailure failed = link.Ask(PollRequest(), Cut(address.reply, limit), answer);
    if (again && (failed.fault == LinkFault::Closed || failed.fault == LinkFault::SendFailed)) {
      continue;
    }
    if (failed) return LinkFailed(failed);
    PollOutcome outcome{ReadPollAnswer(answer), {}, false};
    if (outcome.sample.poll == kUnplugged) outcome.why = "the server's board is not there";
    if (outcome.sample.poll == kGarbage) {
      link.Close();
      outcome.why = "not a z8055 server: it answered " + Quoted(answer) + " to the poll";
    }
    return outcome;
  }
}

// Waits until `due`; true when the user asked to stop.
bool WaitUntil(Clock::time_point due) {
  // A wait of a minute at most, within what a wait's int of milliseconds holds.
  constexpr std::chrono::milliseconds kLongestWait{60000};
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    if (left.count() <= 0) return platform::WaitForStopRequest(0);
    if (platform::WaitForStopRequest(static_cast<int>(std::min(left, kLongestWait).count()))) {
      return true;
    }
  }
}

// A note for people on standard error: one that cannot be written loses nothing of the record.
void Note(std::int64_t elapsed, const std::string& text) {
  const std::string line = "z8055-sim: record at " + SecondsText(elapsed) + " s: " + text + "\n";
  std::fputs(line.c_str(), stderr);
  // Windows' C library may hold back a redirected standard error.
  std::fflush(stderr);
}

}  // namespace

std::string PollRequest() {
  std::string request = ScpiRequest(Operation::OpenDevice, {kCard});
  for (const PolledKind& polled : kPolled) {
    for (int number = kFirstChannel; number < kFirstChannel + ChannelOf(polled.kind).count;
         ++number) {
      request.append(1, kScpiSeparator).append(ScpiRequest(polled.read, {number}));
    }
  }
  return request + kScpiSeparator + ScpiRequest(Operation::CloseDevice) + kScpiSeparator +
         ScpiRequest(Operation::OperationComplete);
}

RecordSample ReadPollAnswer(std::string_view answer) {
  const std::vector<std::string_view> fields = SplitAnswers(answer);
  std::vector<long long> numbers(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!ParseInteger(fields[i], numbers[i])) return Failed(kGarbage);
  }
  if (fields.size() != kAnswerFields || numbers.back() != kCompleted) return Failed(kGarbage);
  if (numbers[0] == kNoBoard) return Failed(kUnplugged);
  if (numbers[0] != kCard) return Failed(kGarbage);
  RecordSample sample;
  std::size_t column = 0;
  for (const PolledKind& polled : kPolled) {
    for (int i = 0; i < ChannelOf(polled.kind).count; ++i, ++column) {
      const long long value = numbers[1 + column];
      // A board pulled out within the sequence reads as one that is not there.
      if (polled.kind == ChannelKind::AnalogInput && value == kNoBoard) return Failed(kUnplugged);
      if (!HoldsValue(polled.kind, value)) return Failed(kGarbage);
      sample.values[column] = static_cast<std::int32_t>(value);
    }
  }
  return sample;
}

std::string RecordServedBoard(std::FILE* out, const ServerAddress& address,
                              const RecordOptions& options) {
  platform::PrepareStopRequests();
  RecordWriter writer(out, RecordSource::ServedBoard, options.format);
  if (std::string problem = writer.Begin(); !problem.empty()) return problem;
  ServerLink link([] { return platform::WaitForStopRequest(0); });
  const std::chrono::microseconds every{options.every};
  const Clock::time_point start = Clock::now();
  // A line may be polled until a period after its time: the record's last one, too.
  const Clock::time_point limit = options.lasting
                                      ? start + std::chrono::microseconds{*options.lasting} + every
                                      : Clock::time_point::max();
  std::string told;  // the failure standard error said last, until the board answers again
  std::int64_t k = 0;
  for (; !options.lasting || k * options.every <= *options.lasting; ++k) {
    const std::int64_t elapsed = k * options.every;
    const Clock::time_point due = start + std::chrono::microseconds{elapsed};
    if (WaitUntil(due)) break;
    PollOutcome outcome{Failed(kLate), {}, false};
    if (Clock::now() - due <= every) outcome = Poll(link, address, limit);
    if (outcome.stopped) break;
    if (!outcome.why.empty() && outcome.why != told) Note(elapsed, outcome.why);
    if (outcome.sample.poll == kPollAnswered && !told.empty()) {
      Note(elapsed, "the board answers again");
    }
    if (outcome.sample.poll != kLate) told = outcome.why;
    outcome.sample.elapsed = elapsed;
    if (std::string problem = writer.Put(outcome.sample); !problem.empty()) return problem;
    if (std::string problem = writer.Flush(); !problem.empty()) return problem;
  }
  return writer.End(k * options.every);
}
