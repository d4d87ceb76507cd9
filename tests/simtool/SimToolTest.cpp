// z8055-sim's pure pieces: the Host headers the panel server answers, its key and the
// headers that carry it, a change of inputs read from a command or a request, a fault read
// from a command and what faults make of a board, lines of the log of calls read back, and the
// texts of a JUnit report, what a run's page keeps and how it escapes, and a record as a value
// change dump, written and read back.
// texts of a JUnit report, a served board's poll and its record read back as a series.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "simboard/CallLog.h"
#include "simboard/FaultEffects.h"
#include "simtool/bench/FaultChange.h"
#include "simtool/bench/Series.h"
#include "simtool/bench/ServedRecord.h"
#include "simtool/bench/Vcd.h"
#include "simtool/commands/InputChange.h"
#include "simtool/panel/Addresses.h"
#include "simtool/panel/PanelKey.h"
#include "simtool/scenario/JUnit.h"
#include "simtool/scenario/RunPage.h"
#include "simtool/text/CallLogReader.h"

namespace {

TEST(HostRule, AnswersOnlyItsOwnAddress) {
  const struct {
    const char* address;
    int port;
    const char* host;
    bool accepted;
  } cases[] = {
      {"127.0.0.1", 8055, "127.0.0.1:8055", true},
      {"127.0.0.1", 8055, "LOCALHOST:8055", true},
      {"127.0.0.1", 8055, "[::1]:8055", true},
      {"127.0.0.1", 8055, "127.0.0.1", false},
      {"127.0.0.1", 8055, "127.0.0.1:80", false},
      {"127.0.0.1", 8055, "attacker.example:8055", false},
      {"127.0.0.1", 8055, "", false},
      // Browsers leave the default port out.
      {"127.0.0.1", 80, "127.0.0.1", true},
      {"127.0.0.1", 80, "localhost", true},
      {"127.0.0.1", 80, "127.0.0.1:80", true},
      {"127.0.0.1", 80, "[::1]", true},
      {"127.0.0.1", 80, "127.0.0.1:8080", false},
      {"127.0.0.1", 80, "127.0.0.1:", false},
      {"127.0.0.1", 80, "attacker.example", false},
      {"0.0.0.0", 8055, "192.0.2.7:8055", true},
      {"0.0.0.0", 8055, "[2001:db8::1]:8055", true},
      {"0.0.0.0", 8055, "attacker.example:8055", false},
      {"0.0.0.0", 80, "192.0.2.7", true},
      {"::", 80, "[2001:db8::1]", true},
      {"192.0.2.7", 8055, "192.0.2.7:8055", true},
      {"192.0.2.7", 8055, "localhost:8055", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " port " + std::to_string(c.port) + " Host " + c.host);
    EXPECT_EQ(HostRule(c.address, c.port).Accepts(c.host), c.accepted);
  }
}

// A key is 64 lowercase hexadecimal digits, and two keys made one after the other differ.
TEST(PanelKey, IsNewEachTimeAndMatchesOnlyItself) {
  const std::optional<PanelKey> key = PanelKey::Make();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->text().size(), 64u);
  EXPECT_EQ(key->text().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(PanelKey::Make()->text(), key->text());
  EXPECT_TRUE(key->Matches(key->text()));
  // Near misses of the key: nothing, one digit short, one digit too long, the first digit changed,
  // the last digit changed, and 64 zero bytes, which have the right length but no right digit.
  // Changing both ends shows that the comparison covers the text from its first digit to its last.
  for (const std::string& other :
       {std::string(), key->text().substr(0, 63), key->text() + "0",
        std::string(1, key->text()[0] == 'a' ? 'b' : 'a') + key->text().substr(1),
        key->text().substr(0, 63) + std::string(1, key->text()[63] == 'a' ? 'b' : 'a'),
        std::string(64, '\0')}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(key->Matches(other));
  }
}

// Both readers answer an empty string when the header does not carry what was asked for, so a
// missing cookie and an empty one look the same to the caller.
TEST(PanelKey, HeadersThatCarryIt) {
  EXPECT_EQ(CookieValue("z8055-panel-8055=abc", "z8055-panel-8055"), "abc");
  EXPECT_EQ(CookieValue("a=1; z8055-panel-8055=abc; b=2", "z8055-panel-8055"), "abc");
  // Spaces around the name and the value are dropped, and the semicolon needs no space behind it.
  EXPECT_EQ(CookieValue("a=1;z8055-panel-8055 = abc ", "z8055-panel-8055"), "abc");
  // The name has to match as a whole: here the cookie's name is only the beginning of the one
  // asked for, and in the next line it merely ends with it.
  EXPECT_EQ(CookieValue("z8055-panel-80=abc", "z8055-panel-8055"), "");
  EXPECT_EQ(CookieValue("xz8055-panel-8055=abc", "z8055-panel-8055"), "");
  EXPECT_EQ(CookieValue("", "z8055-panel-8055"), "");
  EXPECT_EQ(BearerToken("Bearer abc"), "abc");
  // The scheme's name is compared without regard to case, as HTTP has it.
  EXPECT_EQ(BearerToken("bearer abc"), "abc");
  EXPECT_EQ(BearerToken("Basic abc"), "");
  EXPECT_EQ(BearerToken("Bearer"), "");
}

// Channels are numbered from 1 in the command and from 0 in the change: "din 5 on" sets index 4 to
// 1. The rows stand at the edges of each range, such as 255 and 256 for an analog input, or
// 2147483647 and 2147483648 for a counter, where the second no longer fits 32 signed bits.
TEST(InputChange, FromTheCommandLine) {
  const struct {
    const char* word;
    const char* number;
    const char* value;
    const char* problem;  // words of the refusal, or "" for a change
    ChannelKind kind;
    int index;
    std::int32_t set;
  } cases[] = {
      {"ain", "1", "200", "", ChannelKind::AnalogInput, 0, 200},
      {"ain", "2", "0", "", ChannelKind::AnalogInput, 1, 0},
      {"din", "5", "on", "", ChannelKind::DigitalInput, 4, 1},
      {"din", "1", "off", "", ChannelKind::DigitalInput, 0, 0},
      {"din", "2", "1", "", ChannelKind::DigitalInput, 1, 1},
      {"din", "3", "0", "", ChannelKind::DigitalInput, 2, 0},
      {"counter", "2", "2147483647", "", ChannelKind::Counter, 1, 2147483647},
      {"ain", "3", "5", "there is no analog input '3' (1-2)", ChannelKind::AnalogInput, 0, 0},
      {"ain", "0", "5", "(1-2)", ChannelKind::AnalogInput, 0, 0},
      {"ain", "1", "256", "an analog input takes 0 to 255, not '256'", ChannelKind::AnalogInput, 0,
       0},
      {"ain", "1", "-1", "0 to 255", ChannelKind::AnalogInput, 0, 0},
      {"ain", "1", "12x", "0 to 255", ChannelKind::AnalogInput, 0, 0},
      {"din", "6", "on", "there is no digital input '6' (1-5)", ChannelKind::DigitalInput, 0, 0},
      {"din", "1", "yes", "a digital input takes on or off (1 or 0), not 'yes'",
       ChannelKind::DigitalInput, 0, 0},
      {"din", "1", "2", "on or off (1 or 0), not '2'", ChannelKind::DigitalInput, 0, 0},
      {"counter", "1", "2147483648", "a counter takes 0 to 2147483647", ChannelKind::Counter, 0, 0},
      {"dout", "1", "on", "set takes ain, din or counter, not 'dout'", ChannelKind::Counter, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.number + " " + c.value);
    InputChange change;
    const std::string_view words[] = {c.word, c.number, c.value};
    const std::string problem = ReadSetCommand(words, change);
    // A change is looked at only when the command was accepted; the kind, index and value in the
    // refused rows are mere fillers.
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(change.value(c.kind, c.index), c.set);
    } else {
      // Searches for the row's words within the message, so a row may name just the part that
      // matters, such as "(1-2)".
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

// One request can change several kinds of input at once. The lists go by position, one entry for
// each channel of the kind, and null leaves that channel out of the change.
TEST(InputChange, FromARequest) {
  InputChange change;
  ASSERT_EQ(ReadJsonChange(R"({"plugged": false, "analog_inputs": [null, 9],
      "digital_inputs": [true, null, null, null, false], "counters": [3, null], "pulses": [0, 2]})",
                           change),
            "");
  EXPECT_EQ(change.plugged, false);
  // The null in the first place set nothing, while the 9 behind it still went to the second input
  // and did not move up.
  EXPECT_FALSE(change.value(ChannelKind::AnalogInput, 0));
  EXPECT_EQ(change.value(ChannelKind::AnalogInput, 1), 9);
  EXPECT_EQ(change.value(ChannelKind::DigitalInput, 0), 1);
  EXPECT_EQ(change.value(ChannelKind::DigitalInput, 4), 0);
  EXPECT_EQ(change.value(ChannelKind::Counter, 0), 3);
  // Pulses are counts for each counter, kept apart from the values that "counters" sets: the
  // request sets the first counter to 3 and gives the second 2 pulses.
  EXPECT_EQ(change.pulses[1], 2);

  // The request is stricter than the command line about types: a digital input is true or false
  // here, and the number 1 that "set din" takes is refused. A list also has to have its full
  // length, so leaving a channel alone needs a null and not a shorter list.
  const struct {
    const char* body;
    const char* problem;
  } refused[] = {
      {"{plugged: true}", "not JSON"},
      {"[1, 2]", "not a JSON object"},
      {R"({"analog_outputs": [1, 2]})", "'analog_outputs' is not an input of the board"},
      {R"({"analog_inputs": [256, null]})", "each a whole number from 0 to 255"},
      {R"({"analog_inputs": [1.5, null]})", "0 to 255"},
      {R"({"analog_inputs": [1]})", "a list of 2 entries"},
      {R"({"digital_inputs": [1, null, null, null, null]})", "true or false"},
      {R"({"counters": [2147483648, null]})", "0 to 2147483647"},
      {R"({"pulses": [-1, 0]})", "a count from 0 to 2147483647"},
      {R"({"plugged": "yes"})", "plugged is true or false"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    // A new change for each body, so nothing from the accepted request above or from another row
    // is in it.
    InputChange refusedChange;
    const std::string problem = ReadJsonChange(c.body, refusedChange);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

TEST(CallLog, OnlyCallsAndNotesAreRead) {
  // A line is a time, a process number and a call or a note. The lines that start with "1 2" or
  // "-1 2" each break one rule, among them a byte outside plain text, a number too large, a
  // missing parenthesis, an answer or reason left empty, a fifth argument, or words after "not
  // applied" without a colon. They are passed over without ending the reading, since sound lines
  // follow them.
  const std::string text = std::string(kCallLogHeader) +
                           "10 7 OpenDevice(0) = 0\n"
                           "11 7 OutputAnalogChannel(1, -300)\n"
                           "12 7 SetDigitalChannel(9) not applied\n"
                           "13 7 - not recorded since 9\n"
                           "1 2 \xff()\n"
                           "1 2 A(1) = \xff\n"
                           "1 2 ReadCounter(99999999999999999999)\n"
                           "-1 2 A()\n"
                           "1 2 A(1\n"
                           "1 2 A() = \n"
                           "1 2 A(1, 2, 3, 4, 5)\n"
                           "1 2 A() not applied x\n"
                           "16 7 SetDigitalChannel(1) not applied: dout 1 stuck at 0\n"
                           "1 2 A() not applied: \x1b[2J\n"
                           "1 2 A() not applied: \n"
                           "1 2 A(): dout 1 stuck at 0\n"
                           "14 7 CloseDevice()\n"
                           "15 7 ReadCounter(1) = 4";  // still being written
  std::vector<LoggedCall> calls;
  std::size_t read = 0;
  ASSERT_TRUE(ParseCallLog(text, 0, calls, read));
  // Reading stops just behind the last newline, so the unfinished ReadCounter line is neither
  // among the calls nor counted as read, and can be read once it is whole.
  EXPECT_EQ(read, text.rfind('\n') + 1);
  std::vector<std::string> summaries;
  for (const LoggedCall& call : calls) {
    // A note carries no function to sum up, so a fixed word stands for it in the list.
    summaries.push_back(call.notRecordedSince ? "note" : CallSummary(call));
  }
  EXPECT_EQ(
      summaries,
      (std::vector<std::string>{
          "OpenDevice(0) = 0", "OutputAnalogChannel(1, -300)", "SetDigitalChannel(9) not applied",
          "note", "SetDigitalChannel(1) not applied: dout 1 stuck at 0", "CloseDevice()"}));
  // This is the call at time 16, which stands before the one at time 14: calls keep the order of
  // the text and are not sorted by time. Its document has a "reason", a key that the document of
  // calls[2] lacks because its line gave none.
  EXPECT_EQ(CallDocument(calls[4]),
            R"({"time_us":16,"pid":7,"function":"SetDigitalChannel","arguments":[1],)"
            R"("answer":null,"applied":false,"reason":"dout 1 stuck at 0"})");
  EXPECT_EQ(calls[3].notRecordedSince, 9);
  EXPECT_FALSE(calls[2].applied);
  EXPECT_EQ(CallDocument(calls[3]), R"({"time_us":13,"pid":7,"not_recorded_since":9})");
  EXPECT_EQ(CallDocument(calls[2]),
            R"({"time_us":12,"pid":7,"function":"SetDigitalChannel","arguments":[9],)"
            R"("answer":null,"applied":false})");
  // Text that does not begin with the log's header is refused as a whole, unlike a bad line behind
  // a good header.
  EXPECT_FALSE(ParseCallLog("my notes\n", 0, calls, read));
}

// Amounts are kept as whole numbers in a finer unit than the one typed: a drift of -2.5 becomes
// -2500000 and a noise of 0.25 becomes 250. Times are in microseconds, so "--for 1.5s" gives a
// duration of 1500000 and "--per-call 250ms" an amount of 250000. Without --for the duration is 0,
// and --floating makes the amount of an open fault 1.
TEST(FaultChange, FromTheCommandLine) {
  const struct {
    std::vector<std::string_view> words;
    const char* problem;  // empty: read
    FaultKind kind = FaultKind::None;
    std::int64_t amount = 0;
    std::int64_t duration = 0;
  } cases[] = {
      {{"stuck", "din", "5", "1"}, "", FaultKind::Stuck, 1, 0},
      {{"stuck", "dout", "8", "0", "--for", "2s"}, "", FaultKind::Stuck, 0, 2000000},
      {{"open", "ain", "2", "--floating"}, "", FaultKind::Open, 1, 0},
      {{"drift", "ain", "1", "--per-hour", "-2.5"}, "", FaultKind::Drift, -2500000, 0},
      {{"noise", "ain", "1", "--amplitude", "0.25"}, "", FaultKind::Noise, 250, 0},
      {{"miss", "counter", "2", "--every", "1000000000"}, "", FaultKind::Miss, 1000000000, 0},
      {{"unplug", "--for", "1.5s"}, "", FaultKind::Unplug, 0, 1500000},
      {{"slow", "--per-call", "250ms"}, "", FaultKind::Slow, 250000, 0},
      {{"stuck", "din", "0", "1"}, "there is no digital input '0' (1-5)", FaultKind::None, 0, 0},
      {{"stuck", "din", "1"}, "a stuck channel is stuck at 0 or 1", FaultKind::None, 0, 0},
      {{"stuck", "din", "1", "on"}, "a stuck channel is stuck at 0 or 1", FaultKind::None, 0, 0},
      {{"open", "aout", "1"}, "an open fault is on ain, not 'aout'", FaultKind::None, 0, 0},
      {{"drift", "ain", "1", "--per-hour", "1e13"},
       "--per-hour takes a number from -1e+06 to 1e+06, not '1e13'",
       FaultKind::None,
       0,
       0},
      {{"miss", "counter", "1", "--every", "1.5"},
       "--every takes a whole number from 1 to 1000000000, not '1.5'",
       FaultKind::None,
       0,
       0},
      {{"noise", "ain", "1", "--amplitude", "1", "--floating"},
       "a noise fault does not take '--floating'",
       FaultKind::None,
       0,
       0},
      {{"unplug", "--for", "1s", "--for"}, "--for needs a value", FaultKind::None, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.words[0]) + " ... (" + std::to_string(c.words.size()) + " words)");
    FaultChange change;
    // Compares the whole message, so a change in the wording of a refusal has to be made here too.
    EXPECT_EQ(ReadFaultChange(c.words, change), c.problem);
    if (c.problem[0] != '\0') continue;
    EXPECT_EQ(change.fault.kind, c.kind);
    EXPECT_EQ(change.fault.amount, c.amount);
    EXPECT_EQ(change.duration, c.duration);
  }
}

// A miss fault's every K-th edge, however the edges come in, and a stuck input's none.
TEST(Faults, CountedEdgesMissEveryKthWhateverThePieces) {
  // Missed edges are those whose place in the running count is a multiple of "every". With every 3
  // and pieces of 2, 2 and 2, the third and sixth edges are missed, which gives 2, 1 and 1; ten
  // edges at once lose the third, sixth and ninth and give 7. In the last row 86400000 leaves a
  // remainder of 1 when divided by 7, so the next edge is the second of its group and counts.
  const struct {
    std::vector<std::int64_t> pieces;  // edges seen, one settling each
    std::int64_t every;
    std::vector<std::int64_t> counted;
  } cases[] = {
      {{1, 1, 1, 1, 1, 1}, 3, {1, 1, 0, 1, 1, 0}},
      {{10}, 3, {7}},
      {{2, 2, 2}, 3, {2, 1, 1}},
      {{0, 5, 0}, 1, {0, 0, 0}},
      {{86400000, 1}, 7, {86400000 - 86400000 / 7, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("every " + std::to_string(c.every));
    // A new state for each row, because the place within the group of edges is carried over from
    // one call to the next.
    BoardState state;
    Fault miss;
    miss.kind = FaultKind::Miss;
    miss.channel = ChannelKind::Counter;
    miss.amount = c.every;
    ASSERT_TRUE(PlaceFault(state, miss, 0));
    std::vector<std::int64_t> counted;
    // The pieces have to be counted in order on the same state: the first two edges of a group may
    // have come in earlier calls than the third.
    for (const std::int64_t edges : c.pieces) counted.push_back(CountedEdges(state, 0, edges, 1));
    EXPECT_EQ(counted, c.counted);
    EXPECT_EQ(CountedEdges(state, 1, 5, 1), 5) << "another counter counts all";
  }
  BoardState state;
  Fault stuck;
  stuck.kind = FaultKind::Stuck;
  // The fault is on the first digital input, yet it is asked about through the first counter: an
  // input stuck at one level gives its counter no edges.
  stuck.channel = ChannelKind::DigitalInput;
  // The fault holds from its start up to, but not including, its end: edges count at 99, none
  // count at 100, and they count again at 200.
  stuck.from = 100;
  stuck.until = 200;
  ASSERT_TRUE(PlaceFault(state, stuck, 0));
  EXPECT_EQ(CountedEdges(state, 0, 4, 99), 4);
  EXPECT_EQ(CountedEdges(state, 0, 4, 100), 0);
  EXPECT_EQ(CountedEdges(state, 0, 4, 150, true), 4) << "pulses reach the counter itself";
  EXPECT_EQ(CountedEdges(state, 0, 4, 200), 4);
}

TEST(JUnit, HoldsOnlyWhatXmlHolds) {
  // U+FFFD once for each maximal subpart of a broken sequence, as decoders replace them.
  const std::string kFffd = "\xEF\xBF\xBD";
  // How many marks a broken sequence gets depends on how far it was valid. E2 82 is a good
  // beginning cut short and gets one, while in ED A0 80 the second byte cannot follow the first,
  // so each of the three bytes gets its own. U+FFFE and U+FFFF are well formed but not allowed in
  // XML 1.0, and are replaced as well. Tabs and line ends become character references, since a
  // parser would turn them into spaces within an attribute.
  const struct {
    std::string name;
    std::string written;
  } cases[] = {
      {"plain words", "plain words"},
      {"<a href=\"x\">&amp;</a> 'q' ]]>",
       "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt; 'q' ]]&gt;"},
      {"tab\tline\ncr\r", "tab&#9;line&#10;cr&#13;"},
      {std::string("nul\0, \x01, \x1F", 10), "nul" + kFffd + ", " + kFffd + ", " + kFffd},
      {"\x7F \xC2\x85 \xC2\xA0", "\x7F \xC2\x85 \xC2\xA0"},  // XML 1.0 holds these
      {"\xEF\xBF\xBE \xEF\xBF\xBF \xEF\xBF\xBD", kFffd + " " + kFffd + " " + kFffd},
      {"\xED\x9F\xBF \xEE\x80\x80", "\xED\x9F\xBF \xEE\x80\x80"},  // U+D7FF, U+E000
      {"\xED\xA0\x80 \xED\xBF\xBF", kFffd + kFffd + kFffd + " " + kFffd + kFffd + kFffd},
      {"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},                     // past U+10FFFF
      {"\xC0\xAF \xE0\x80\xAF", kFffd + kFffd + " " + kFffd + kFffd + kFffd},  // overlong
      {"\xFF \xFE \x80", kFffd + " " + kFffd + " " + kFffd},
      {"\xE2\x82 \xF0\x9F\x98", kFffd + " " + kFffd},  // cut short
      {"end \xE2\x82", "end " + kFffd},
      {"\xE2\x82\xAC\xE2", "\xE2\x82\xAC" + kFffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same text serves as the test's name and as its failure's message, so one report shows it
    // in two attributes and in an element's content.
    const std::string xml = JUnit("suite", {{c.name, false, c.name}}, 0);
    EXPECT_NE(xml.find("<testcase classname=\"suite\" name=\"" + c.written + "\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<failure message=\"" + c.written + "\">" + c.written + "</failure>"),
              std::string::npos)
        << xml;
  }
}

// Unlike the JUnit text, this one leaves tabs and newlines as they are, writes the apostrophe as a
// reference too, and turns other control characters into question marks: the bell and the escape
// before "[31m" give two. Quotes are escaped so that a text cannot end an attribute it stands in.
TEST(RunPage, EscapesEveryTextItShows) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain", "plain"},
      {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"<script>a('b')</script>", "&lt;script&gt;a(&#39;b&#39;)&lt;/script&gt;"},
      {"&amp; &", "&amp;amp; &amp;"},
      {"tab\tline\nbell\a\x1b[31mdel\x7f", "tab\tline\nbell??[31mdel?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HtmlText(c.text), c.shown);
  }
}

TEST(RunPage, KeepsBoundedLooksSpreadOverTheWholeRun) {
  // A day of looks every 10 ms, then a few more: what is kept stays under the bound, in time
  // order, from the first look to the last, with no gap wider than a few times an even share.
  for (const std::int64_t looks : {std::int64_t{10}, std::int64_t{999}, std::int64_t{8640000}}) {
    SCOPED_TRACE(looks);
    RunTrace trace;
    // The board never changes here, so the looks differ by their times alone.
    const BoardState state{};
    // In microseconds: 8640000 looks 10000 apart make 86400000000, a whole day, which needs 64
    // bits.
    constexpr std::int64_t kEvery = 10000;
    for (std::int64_t look = 0; look < looks; ++look) trace.Look(state, look * kEvery);
    const auto& kept = trace.samples();
    ASSERT_LE(kept.size(), kMostPageSamples);
    ASSERT_EQ(kept.front().at, 0);
    // The newest look has to be there whatever thinning has dropped, or the page would end before
    // the run does.
    EXPECT_EQ(kept.back().at, (looks - 1) * kEvery);
    // As long as the looks fit under the bound, none may be dropped.
    if (looks <= static_cast<std::int64_t>(kMostPageSamples)) {
      EXPECT_EQ(kept.size(), static_cast<std::size_t>(looks));
      continue;
    }
    // Thinning may not go too far either: at least a quarter of the bound has to be left.
    EXPECT_GE(kept.size(), kMostPageSamples / 4);
    // The time between samples if the bound's number of them were spread evenly over the run; the
    // gaps below may be up to eight times as wide.
    const std::int64_t share = looks * kEvery / static_cast<std::int64_t>(kMostPageSamples);
    for (std::size_t i = 1; i < kept.size(); ++i) {
      // Strictly rising, so the last look is not kept twice.
      ASSERT_GT(kept[i].at, kept[i - 1].at);
      ASSERT_LE(kept[i].at - kept[i - 1].at, 8 * share) << i;
    }
  }
}

// Both traces get the same calls, one with the flag for a brief list and one without. The list and
// the ticks are bounded in different ways: the list keeps the latest calls and lets the oldest go,
// while the ticks are thinned and still reach the last call on the board's clock.
TEST(RunPage, ListsTheLastCallsAndTicksEveryOne) {
  RunTrace full;
  RunTrace brief;
  LoggedCall person;
  person.function = "SetAnalogChannel";
  // A logged entry with a change is a person's doing, even though it names a function as a call
  // does.
  person.change = "set ain 1 180";
  for (RunTrace* trace : {&full, &brief}) trace->Logged(person, trace == &brief);
  // Each turn logs two calls, so 3000 turns make the 6000 counted below; the person's change is
  // not among them.
  for (long long i = 0; i < 3000; ++i) {
    LoggedCall call;
    call.function = "SetDigitalChannel";
    call.arguments = {1};
    call.boardTime = i * 1000;
    // A call that does not step a virtual clock has no board time, but a wall clock's time.
    LoggedCall close;
    close.function = "CloseDevice";
    close.time = 1700000000000000;
    for (RunTrace* trace : {&full, &brief}) {
      trace->Logged(call, trace == &brief);
      trace->Logged(close, trace == &brief);
    }
  }
  for (const RunTrace* trace : {&full, &brief}) {
    EXPECT_EQ(trace->callCount(), 6000);
    ASSERT_EQ(trace->listed().size(), kPageListedCalls);
    // Every turn ends with CloseDevice, so the last SetDigitalChannel is the entry before the
    // last. Its board time is 2999 times 1000 microseconds, written as 2.999000 s.
    const std::string& last = trace->listed()[kPageListedCalls - 2];
    EXPECT_NE(last.find("SetDigitalChannel(1)  (board 2.999000 s)"), std::string::npos) << last;
    const std::vector<std::int64_t>& ticks = trace->callTicks();
    EXPECT_GE(ticks.size(), kMostPageCallTicks / 4);
    EXPECT_LE(ticks.size(), kMostPageCallTicks);
    EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
    // The last tick is a board time. Had the wall clock's time of CloseDevice been taken as a
    // tick, it would stand here instead.
    EXPECT_EQ(ticks.back(), 2999000);
  }
  // The person's change is no call of the host's: listed in full, left out of a brief list.
  RunTrace one;
  one.Logged(person, false);
  EXPECT_EQ(one.listed().size(), 1u);
  EXPECT_EQ(one.callCount(), 0);
  RunTrace none;
  none.Logged(person, true);
  EXPECT_TRUE(none.listed().empty());
}

// A sample of every channel at `elapsed`, in kChannels' order.
RecordSample SampleAt(std::int64_t elapsed, const std::vector<std::int32_t>& values) {
  RecordSample sample;
  sample.elapsed = elapsed;
  // The copy does not check lengths, so the caller may pass no more values than a sample holds;
  // the tests here pass kRecordedChannels of them. The poll is left at its default, which a served
  // board's record writes as a poll that succeeded.
  std::copy(values.begin(), values.end(), sample.values.begin());
  return sample;
}

TEST(VcdRecord, WritesEveryValueFirstThenOnlyChanges) {
  // Each channel's code is one character, counted up from "!" in the order of the channels: "!" is
  // ain1, "#" is din1 and "(" is counter1. An index into the values therefore tells the code, so
  // values[7] is written under "(".
  VcdRecord record(RecordSource::SimulatedBoard);
  const std::string header = record.Header();
  EXPECT_TRUE(
      header.starts_with("$timescale 1 us $end\n$scope module z8055 $end\n"
                         "$var real 64 ! ain1 $end\n$var real 64 \" ain2 $end\n"
                         "$var wire 1 # din1 $end\n"));
  EXPECT_NE(header.find("$var real 64 ( counter1 $end\n"), std::string::npos);
  EXPECT_TRUE(header.ends_with("$var wire 1 3 dout8 $end\n$upscope $end\n$enddefinitions $end\n"));
  std::vector<std::int32_t> values(kRecordedChannels, 0);
  values[0] = 128;
  // Ending a record that has no sample writes nothing, and does not keep the next sample from
  // being written as the first, with its full dump.
  EXPECT_EQ(record.End(0), "") << "nothing looked at, nothing to end";
  const std::string first = record.Changes(SampleAt(0, values));
  EXPECT_TRUE(first.starts_with("#0\n$dumpvars\nr128 !\nr0 \"\n0#\n")) << first;
  EXPECT_TRUE(first.ends_with("03\n$end\n")) << first;
  // A sample without a change leaves out even its time, so the file grows with the changes and not
  // with the looks.
  EXPECT_EQ(record.Changes(SampleAt(100000, values)), "");
  values[2] = 1;
  values[7] = 2147483647;
  EXPECT_EQ(record.Changes(SampleAt(200000, values)), "#200000\n1#\nr2147483647 (\n");
  // The end is written only if it lies behind the last time in the file: 200000 is there already,
  // while 300000 adds a bare time that shows how long the last values held.
  EXPECT_EQ(record.End(200000), "");
  EXPECT_EQ(record.End(300000), "#300000\n");
}

// A served board's VCD: the inputs its poll reads and the poll itself, a failed poll holding
// the values last seen.
TEST(VcdRecord, AServedBoardsPollsAndWhatTheyDoNotRead) {
  // A served board's record leaves out the outputs and counters, but the channels that stay keep
  // their codes: din5 is still "'", and the poll takes "4", the next one after dout8.
  VcdRecord record(RecordSource::ServedBoard);
  const std::string header = record.Header();
  EXPECT_EQ(header.find("aout1"), std::string::npos) << header;
  EXPECT_EQ(header.find("counter1"), std::string::npos) << header;
  EXPECT_NE(header.find("$var wire 1 ' din5 $end\n$var wire 1 4 poll $end\n$upscope"),
            std::string::npos)
      << header;
  RecordSample failed;
  failed.poll = "timeout";
  // Values no poll has read yet are not written: a viewer shows none, and the file reads back.
  EXPECT_EQ(record.Changes(failed), "#0\n$dumpvars\n04\n$end\n");
  std::vector<std::int32_t> values(kRecordedChannels, 0);
  values[0] = 128;
  values[3] = 1;
  // The first poll that succeeds writes its seven inputs, zeros included, because none of them had
  // a value in the file yet. The poll's own value goes from 0 to 1 in the same step.
  EXPECT_EQ(record.Changes(SampleAt(10000, values)),
            "#10000\nr128 !\nr0 \"\n0#\n1$\n0%\n0&\n0'\n14\n");
  failed.elapsed = 20000;
  // Only the poll's value changes. The sample's channel values are not written, so the last good
  // ones go on holding.
  EXPECT_EQ(record.Changes(failed), "#20000\n04\n");
  values[0] = 129;
  EXPECT_EQ(record.Changes(SampleAt(30000, values)), "#30000\nr129 !\n14\n");
  // Read back as any VCD: each channel from its first value on.
  std::vector<SeriesPoint> points;
  const std::string text = header + "#0\n$dumpvars\n04\n$end\n#10000\n1$\n14\n#20000\n04\n";
  // The value first appears at 10000 but its point is at 0: a series starts with its first value.
  // Points hold thousandths, so a digital 1 reads back as 1000.
  ASSERT_EQ(ReadVcdSeries("s.vcd", text, "din2", ChannelOf(ChannelKind::DigitalInput), points), "");
  EXPECT_EQ(points, (std::vector<SeriesPoint>{{0, 1000}}));
}

// The series read back has a point for each change and not for each sample: of the seven levels of
// ain2, the repeated 7 and the repeated 0 leave no point, so five remain.
TEST(Vcd, ReadBackGivesTheRecordedChanges) {
  VcdRecord record(RecordSource::SimulatedBoard);
  std::string text = record.Header();
  std::vector<std::int32_t> values(kRecordedChannels, 0);
  const std::int32_t levels[] = {7, 7, 9, 255, 0, 0, 3};
  for (std::size_t i = 0; i < std::size(levels); ++i) {
    // Index 1 is ain2 and index 4 is din3, the two channels read back below; din3 is on in samples
    // 0, 3 and 6.
    values[1] = levels[i];
    values[4] = static_cast<std::int32_t>(i % 3 == 0);
    text += record.Changes(SampleAt(static_cast<std::int64_t>(i) * 250000, values));
  }
  // The closing time carries no value, so it adds no point to either series.
  text += record.End(1750000);
  std::vector<SeriesPoint> points;
  ASSERT_EQ(ReadVcdSeries("r.vcd", text, "ain2", ChannelOf(ChannelKind::AnalogInput), points), "");
  EXPECT_EQ(points,
            (std::vector<SeriesPoint>{
                {0, 7000}, {500000, 9000}, {750000, 255000}, {1000000, 0}, {1500000, 3000}}));
  points.clear();
  ASSERT_EQ(ReadVcdSeries("r.vcd", text, "din3", ChannelOf(ChannelKind::DigitalInput), points), "");
  EXPECT_EQ(points, (std::vector<SeriesPoint>{
                        {0, 1000}, {250000, 0}, {750000, 1000}, {1000000, 0}, {1500000, 1000}}));
}

TEST(Vcd, ReadsWhatOtherToolsWrite) {
  // Forms that VcdRecord does not write: a code of two characters, a wire of four bits with its
  // range behind the name, and sections spread over several lines.
  const std::string declarations =
      "$date\n\tWed\n$end\n$version x $end\n$scope module top $end\n"
      "$var wire 4 ab v [3:0] $end\n$upscope $end\n$enddefinitions $end\n";
  // Times become microseconds counted from the file's first time: at 10 ns, from #100 to #300 is
  // 200 steps, or 2 microseconds. Values are binary, with b or B before them, and kept in
  // thousandths, so b10 gives 2000. Spaces and line ends separate the parts alike.
  const struct {
    const char* timescale;
    const char* body;
    std::vector<SeriesPoint> points;
  } cases[] = {
      {"$timescale 1us $end\n", "#0 b1 ab #5 b10 ab", {{0, 1000}, {5, 2000}}},
      {"$timescale\n\t100 ms\n$end\n", "#0\nB11 ab\n#3\nb0 ab\n", {{0, 3000}, {300000, 0}}},
      {"$timescale 10 ns $end\n", "#100 b1 ab #200 b1 ab #300 b0 ab", {{0, 1000}, {2, 0}}},
      // A value that changes back within one time is no change.
      {"$timescale 1 s $end\n", "#1 b1 ab #2 b11 ab b1 ab #3 b0 ab", {{0, 1000}, {2000000, 0}}},
      // The dump's sections and comments around the changes; a repeated value is no change.
      {"$timescale 1 us $end\n",
       "#0 $dumpvars b1 ab $end $comment a note $end #4 b0001 ab #6 b10 ab",
       {{0, 1000}, {6, 2000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.timescale) + c.body);
    std::vector<SeriesPoint> points;
    // The signal is asked for by its bare name, without the range that its declaration carries.
    const std::string problem =
        ReadVcdSeries("t.vcd", std::string(c.timescale) + declarations + c.body, "v",
                      ChannelOf(ChannelKind::AnalogInput), points);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(points, c.points);
  }
}

TEST(ServedRecord, PollIsOneSequence) {
  // One line opens the board, reads the seven inputs, closes it and asks for completion. DEV:CLOS
  // answers nothing, so nine answers come back, the count that the next test relies on.
  EXPECT_EQ(PollRequest(),
            "DEV:OPEN? 0;ANAL:INP? 1;ANAL:INP? 2;DIG:INP? 1;DIG:INP? 2;DIG:INP? 3;DIG:INP? 4;"
            "DIG:INP? 5;DEV:CLOS;*OPC?");
}

TEST(ServedRecord, AnswersRead) {
  struct Case {
    std::string answer;
    std::string line;  // as the record writes it at 1.5 s
  };
  // A good answer has nine fields: the opening, two analog and five digital inputs, and the
  // completion, which has to be 1. A -1 from the opening or from the analog inputs means
  // unplugged. Anything else out of place makes the whole answer garbage, such as 256 for an
  // analog input, 2 for a digital one, an empty field, or eight or ten fields. A poll that is not
  // ok records none of its values, not even those that could be read.
  const std::vector<Case> cases = {
      {"0;128;64;0;0;1;0;1;1", "1.500000,128,64,0,0,1,0,1,,,,,,,,,,,ok\n"},
      {"0;0;255;1;1;1;1;1;1", "1.500000,0,255,1,1,1,1,1,,,,,,,,,,,ok\n"},
      {"-1;-1;-1;0;0;0;0;0;1", "1.500000,,,,,,,,,,,,,,,,,,unplugged\n"},
      // Pulled out between the opening and the readings.
      {"0;-1;-1;0;0;0;0;0;1", "1.500000,,,,,,,,,,,,,,,,,,unplugged\n"},
      {"0;256;64;0;0;0;0;0;1", "1.500000,,,,,,,,,,,,,,,,,,garbage\n"},
      {"0;128;64;2;0;0;0;0;1", "1.500000,,,,,,,,,,,,,,,,,,garbage\n"},
      {"0;128;64;0;0;0;0;0;0", "1.500000,,,,,,,,,,,,,,,,,,garbage\n"},
      {"3;128;64;0;0;0;0;0;1", "1.500000,,,,,,,,,,,,,,,,,,garbage\n"},
      {"0;128;64;0;0;0;0;1", "1.500000,,,,,,,,,,,,,,,,,,garbage\n"},
      {"0;128;64;0;0;0;0;0;1;1", "1.500000,,,,,,,,,,,,,,,,,,garbage\n"},
      {"0;128;64;0;0;0;0;;1", "1.500000,,,,,,,,,,,,,,,,,,garbage\n"},
      {"0;1e2;64;0;0;0;0;0;1", "1.500000,,,,,,,,,,,,,,,,,,garbage\n"},
      {"Davoveve,Z8055,0,1.0", "1.500000,,,,,,,,,,,,,,,,,,garbage\n"},
      {"", "1.500000,,,,,,,,,,,,,,,,,,garbage\n"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.answer);
    RecordSample sample = ReadPollAnswer(each.answer);
    // The answer carries no time of its own, so the one who polled sets it on the sample
    // afterwards.
    sample.elapsed = 1500000;
    EXPECT_EQ(RecordLine(sample, RecordSource::ServedBoard), each.line);
  }
  // The outputs have columns that stay empty, as a poll does not read them; counters have none.
  EXPECT_EQ(RecordHeader(RecordSource::ServedBoard),
            "t_s,ain1,ain2,din1,din2,din3,din4,din5,aout1,aout2,dout1,dout2,dout3,dout4,dout5,"
            "dout6,dout7,dout8,poll\n");
}

TEST(ServedRecord, ReadBackAsASeriesWithoutItsFailedPolls) {
  const std::string header = "t_s,ain1,ain2,poll\n";
  struct Case {
    std::string lines;
    std::vector<SeriesPoint> points;
    std::string problem;  // how the answer begins
  };
  const std::vector<Case> cases = {
      {"0.5,10,1,ok\n1,,,timeout\n1.5,30,3,ok\n", {{0, 10000}, {1000000, 30000}}, ""},
      // A record that began with failed polls keeps its times: the first value holds from 0.
      {"0.5,,,unreachable\n1,,,late\n1.5,30,3,ok\n2,40,4,ok\n", {{0, 30000}, {1500000, 40000}}, ""},
      {"0.5,,,lost\n", {}, "rec.csv: a series has a point at least"},
      {"0.5,10,1,ok\n1,,,ok\n", {}, "rec.csv line 3: a value of analog input"},
      {"1,10,1,ok\n0.5,,,lost\n", {}, "rec.csv line 3: the times go up"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.lines);
    std::vector<SeriesPoint> points;
    const std::string problem = ReadSeriesText("rec.csv", header + each.lines, "ain1",
                                               ChannelOf(ChannelKind::AnalogInput), points);
    // Compares just the beginning of the message. An empty beginning fits any message, so the
    // accepted cases also check below that there was none.
    EXPECT_EQ(problem.substr(0, each.problem.size()), each.problem);
    if (each.problem.empty()) {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(points, each.points);
    }
  }
}

}  // namespace
