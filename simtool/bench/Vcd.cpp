// A record as a value change dump, written and read.
#include "simtool/bench/Vcd.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>

#include "simtool/bench/Change.h"
#include "simtool/text/Durations.h"
#include "simtool/text/QuotedText.h"

namespace {

// The first identifier code; a channel's code is this plus its place in kChannels' order.
constexpr char kFirstCode = '!';

constexpr int ChannelCount() {
  int count = 0;
  for (const ChannelRange& range : kChannels) count += range.count;
  return count;
}
// A served board's poll, after every channel's code.
constexpr char kPollCode = kFirstCode + ChannelCount();
// Every channel, and the poll, has a code of one printable character.
static_assert(kPollCode <= '~');

// A change's line: a switch as a one-bit wire ("1#"), any other channel as a real ("r128 !").
std::string ValueText(const ChannelRange& range, std::int32_t value, char code) {
  std::string text(range.onOff ? "" : "r");
  text.append(std::to_string(value)).append(range.onOff ? "" : " ");
  return text.append(1, code).append("\n");
}

std::string TimeLine(std::int64_t elapsed) {
  std::string line("#");
  return line.append(std::to_string(elapsed)).append("\n");
}

// A unit of $timescale: the microseconds one makes, or, for a unit finer than the
// microsecond, how many make one.
struct TimeUnit {
  std::string_view name;
  std::int64_t microseconds;
  std::int64_t perMicrosecond;
};
constexpr std::array<TimeUnit, 6> kTimeUnits{{{"s", 1000000, 1},
                                              {"ms", 1000, 1},
                                              {"us", 1, 1},
                                              {"ns", 1, 1000},
                                              {"ps", 1, 1000000},
                                              {"fs", 1, 1000000000}}};

// A tick of the file's $timescale: `microseconds` of board time, or 1/`perMicrosecond` of one.
struct Tick {
  std::int64_t microseconds = 0;
  std::int64_t perMicrosecond = 1;
};

// "1 us", "10ns", "100 ps": the numbers IEEE 1364 allows before a unit.
std::optional<Tick> ReadTimescale(std::string_view text) {
  const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
  const std::string_view number = text.substr(0, digits);
  std::string_view unit = text.substr(digits);
  if (number != "1" && number != "10" && number != "100") return std::nullopt;
  const auto found = std::find_if(kTimeUnits.begin(), kTimeUnits.end(),
                                  [unit](const TimeUnit& known) { return known.name == unit; });
  if (found == kTimeUnits.end()) return std::nullopt;
  const std::int64_t times = number == "1" ? 1 : number == "10" ? 10 : 100;
  if (found->perMicrosecond == 1) return Tick{found->microseconds * times, 1};
  // 10 ns is 1/100 of a microsecond.
  return Tick{1, found->perMicrosecond / times};
}

// The keywords that begin a declaration (besides $comment, whose text may hold them).
constexpr std::array<std::string_view, 7> kDeclarations{
    "$date", "$version", "$timescale", "$scope", "$upscope", "$var", "$enddefinitions"};

// The text's words, split at blanks, each with the number of its line.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text) {}

  // The next word, or an empty one at the end.
  std::string_view Next() {
    while (at_ < text_.size() && IsBlank(text_[at_])) {
      if (text_[at_] == '\n') ++line_;
      ++at_;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && !IsBlank(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }

  std::size_t line() const { return line_; }

 private:
  static bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

// A signal's identifier code: printable ASCII but the blank.
bool IsCode(std::string_view code) {
  return !code.empty() &&
         std::all_of(code.begin(), code.end(), [](char c) { return c > ' ' && c <= '~'; });
}

// What the reading found of the signal it replays.
struct Chosen {
  std::string code;
  bool real = false;
  std::int64_t size = 0;
};

// A header section's words up to its $end; false when the file ends first.
bool SectionWords(Words& words, std::vector<std::string_view>& inside) {
  inside.clear();
  for (std::string_view word = words.Next(); !word.empty(); word = words.Next()) {
    if (word == "$end") return true;
    inside.push_back(word);
  }
  return false;
}

// The value `text` of a change of the chosen signal (`kind` its first character: 0, 1, x, z,
// b or r), or what is wrong with it.
std::string ChangeValue(char kind, std::string_view text, const Chosen& chosen,
                        const ChannelRange& range, std::int64_t& thousandths) {
  const std::string outside = "a value of " + std::string(range.name) + " is from " +
                              std::to_string(range.lowest) + " to " +
                              std::to_string(range.highest) + ", not ";
  if (kind == 'r' || kind == 'R') {
    const std::optional<double> value = ReadRealNumber(text.substr(1), range.lowest, range.highest);
    if (!value) return outside + QuotedText(text);
    thousandths = std::llround(*value * kThousandths);
    return {};
  }
  const std::string_view bits = kind == 'b' || kind == 'B' ? text.substr(1) : text.substr(0, 1);
  if (bits.empty() || bits.find_first_not_of("01xXzZ") != std::string_view::npos) {
    return "a vector's value is binary digits, not " + QuotedText(text);
  }
  if (bits.find_first_not_of("01") != std::string_view::npos) {
    return "an unknown value (x or z) cannot be replayed: " + QuotedText(text);
  }
  if (static_cast<std::int64_t>(bits.size()) > chosen.size) {
    return "a value of more bits than its $var's " + std::to_string(chosen.size) + ": " +
           QuotedText(text);
  }
  std::uint64_t value = 0;
  for (const char bit : bits) value = value << 1 | static_cast<std::uint64_t>(bit - '0');
  if (value < static_cast<std::uint64_t>(range.lowest) ||
      value > static_cast<std::uint64_t>(range.highest)) {
    return outside + QuotedText(text);
  }
  thousandths = static_cast<std::int64_t>(value) * kThousandths;
  return {};
}

// The declarations: answers the line of what is wrong and what, or an empty text.
std::string ReadHeader(Words& words, std::string_view column, Tick& tick, Chosen& chosen,
                       std::set<std::string, std::less<>>& codes) {
  bool timed = false;
  int depth = 0;
  std::vector<std::string_view> inside;
  for (std::string_view word = words.Next();; word = words.Next()) {
    const std::size_t line = words.line();
    const std::string where = "line " + std::to_string(line) + ": ";
    if (word.empty()) return where + "the file ends inside the declarations";
    if (!word.starts_with('$') || word == "$end") {
      return where + "a VCD's declarations are sections from $keyword to $end, not " +
             QuotedText(word);
    }
    // A keyword inside a declaration is the next one: this one lost its $end.
    if (!SectionWords(words, inside) ||
        (word != "$comment" &&
         std::find_first_of(inside.begin(), inside.end(), kDeclarations.begin(),
                            kDeclarations.end()) != inside.end())) {
      return where + QuotedText(word) + " has no $end";
    }
    if (word == "$enddefinitions") {
      if (!timed) return where + "no $timescale: the file's times have no unit";
      if (chosen.code.empty()) {
        return where + (column.empty() ? std::string("no $var declares a signal")
                                       : "no $var names a signal " + QuotedText(column));
      }
      return {};
    }
    if (word == "$timescale") {
      std::string joined;
      for (const std::string_view part : inside) joined += part;
      const std::optional<Tick> read = ReadTimescale(joined);
      if (!read) {
        return where + "a $timescale is 1, 10 or 100 of s, ms, us, ns, ps or fs, not " +
               QuotedText(joined);
      }
      tick = *read;
      timed = true;
    } else if (word == "$scope") {
      if (++depth > kMostVcdScopes) {
        return where + "scopes nest at most " + std::to_string(kMostVcdScopes) + " deep";
      }
    } else if (word == "$upscope") {
      if (--depth < 0) return where + "an $upscope without its $scope";
    } else if (word == "$var") {
      // $var TYPE SIZE CODE REFERENCE [BITS] $end
      std::int64_t size = 0;
      if (inside.size() < 4 || inside.size() > 5) {
        return where + "a $var is its type, size, identifier code and name";
      }
      const auto [end, error] =
          std::from_chars(inside[1].data(), inside[1].data() + inside[1].size(), size);
      if (error != std::errc() || end != inside[1].data() + inside[1].size() || size < 1 ||
          size > 64) {
        return where + "a $var's size is from 1 to 64 bits, not " + QuotedText(inside[1]);
      }
      if (!IsCode(inside[2])) {
        return where + "an identifier code is printable ASCII, not " + QuotedText(inside[2]);
      }
      codes.emplace(inside[2]);
      if (chosen.code.empty() && (column.empty() || inside[3] == column)) {
        chosen = {std::string(inside[2]), inside[0] == "real" || inside[0] == "realtime", size};
      }
    }
    // $date, $version, $comment and what other tools add hold nothing a series needs.
  }
}

}  // namespace

std::string VcdRecord::Header() const {
  std::string text = "$timescale 1 us $end\n$scope module z8055 $end\n";
  char code = kFirstCode;
  for (const ChannelRange& range : kChannels) {
    for (int i = 0; i < range.count; ++i, ++code) {
      if (!Knows(source_, range.kind)) continue;
      text.append(range.onOff ? "$var wire 1 " : "$var real 64 ")
          .append(1, code)
          .append(" ")
          .append(range.word)
          .append(std::to_string(i + kFirstChannel))
          .append(" $end\n");
    }
  }
  if (source_ == RecordSource::ServedBoard) {
    text.append("$var wire 1 ").append(1, kPollCode).append(" ").append(kPollColumn);
    text.append(" $end\n");
  }
  return text + "$upscope $end\n$enddefinitions $end\n";
}

std::string VcdRecord::Changes(const RecordSample& sample) {
  const bool first = written_ < 0;
  if (first) last_.assign(sample.values.size(), std::nullopt);
  std::string changed;
  std::size_t at = 0;
  for (const ChannelRange& range : kChannels) {
    for (int i = 0; i < range.count; ++i, ++at) {
      if (!Knows(source_, range.kind)) continue;
      const std::optional<std::int32_t>& value = sample.values[at];
      const char code = static_cast<char>(kFirstCode + at);
      if (value && value != last_[at]) {
        changed += ValueText(range, *value, code);
        last_[at] = value;
      }
    }
  }
  const bool answered = sample.poll == kPollAnswered;
  if (source_ == RecordSource::ServedBoard && (first || answered != answered_)) {
    changed.append(answered ? "1" : "0").append(1, kPollCode).append("\n");
    answered_ = answered;
  }
  if (changed.empty()) return {};
  written_ = sample.elapsed;
  std::string lines = TimeLine(sample.elapsed);
  if (first) return lines.append("$dumpvars\n").append(changed).append("$end\n");
  return lines.append(changed);
}

std::string VcdRecord::End(std::int64_t elapsed) const {
  return written_ >= 0 && elapsed > written_ ? TimeLine(elapsed) : std::string();
}

bool IsVcd(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '$';
}

std::string ReadVcdSeries(const std::string& path, std::string_view text, std::string_view column,
                          const ChannelRange& range, std::vector<SeriesPoint>& points,
                          std::int64_t* lasting) {
  Words words(text);
  Tick tick;
  Chosen chosen;
  std::set<std::string, std::less<>> codes;
  if (std::string problem = ReadHeader(words, column, tick, chosen, codes); !problem.empty()) {
    return path + " " + problem;
  }
  std::int64_t now = 0;  // in ticks
  std::int64_t first = 0;
  std::vector<std::string_view> inside;
  for (std::string_view word = words.Next(); !word.empty(); word = words.Next()) {
    const std::string where = path + " line " + std::to_string(words.line()) + ": ";
    if (word.starts_with('#')) {
      std::int64_t time = -1;
      const auto [end, error] = std::from_chars(word.data() + 1, word.data() + word.size(), time);
      if (error != std::errc() || end != word.data() + word.size() || time < 0) {
        return where + "a time is # and a whole number of ticks, not " + QuotedText(word);
      }
      if (time < now) return where + "the times go back: " + QuotedText(word);
      const bool whole = time % tick.perMicrosecond == 0;
      const std::int64_t microseconds = time / tick.perMicrosecond;
      if (!whole || microseconds > kLongestDuration / tick.microseconds) {
        return where + "a time is a whole number of board microseconds, at most " +
               DurationText(kLongestDuration) + ", not " + QuotedText(word);
      }
      now = time;
      continue;
    }
    if (word == "$comment") {
      if (!SectionWords(words, inside)) return where + "a $comment without its $end";
      continue;
    }
    // The dump's own sections hold value changes as any: their keywords and ends say nothing
    // a series needs.
    if (word == "$dumpvars" || word == "$dumpall" || word == "$dumpon" || word == "$dumpoff" ||
        word == "$end") {
      continue;
    }
    const char kind = word[0];
    std::string_view code = word.substr(1);
    if (std::string_view("bBrR").find(kind) != std::string_view::npos) {
      code = words.Next();
    } else if (std::string_view("01xXzZ").find(kind) == std::string_view::npos) {
      return where + "a value change is 0, 1, x, z, b or r and an identifier code, not " +
             QuotedText(word);
    }
    if (code.empty()) return where + "the file ends inside a value change: " + QuotedText(word);
    if (codes.find(code) == codes.end()) {
      return where + "no $var declares the identifier code " + QuotedText(code);
    }
    if (code != chosen.code) continue;
    if ((kind == 'r' || kind == 'R') != chosen.real) {
      return where +
             (chosen.real ? "a real's value is r and a number, not "
                          : "a real value of a signal that is not a real: ") +
             QuotedText(word);
    }
    std::int64_t value = 0;
    if (std::string problem = ChangeValue(kind, word, chosen, range, value); !problem.empty()) {
      return where + problem;
    }
    const std::int64_t at = now / tick.perMicrosecond * tick.microseconds;
    if (points.empty()) first = at;
    if (!points.empty() && points.back().at == at - first) {
      points.back().value = value;
      // A value changed back within one time is no change.
      if (points.size() > 1 && points[points.size() - 2].value == value) points.pop_back();
      continue;
    }
    if (!points.empty() && points.back().value == value) continue;
    if (points.size() == static_cast<std::size_t>(kMostSeriesPoints)) {
      return where + "a series has at most " + std::to_string(kMostSeriesPoints) + " points";
    }
    points.push_back({at - first, value});
  }
  if (points.empty()) return path + ": the signal replayed has no value";
  if (lasting != nullptr) *lasting = now / tick.perMicrosecond * tick.microseconds - first;
  return {};
}
