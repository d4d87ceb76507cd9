// What z8055-sim says about the board, shared by its commands and its HTTP server: the state
// as text and as a JSON document, and what is wrong with a state that cannot be used or with
// a log of calls that does not record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "simboard/BoardStore.h"
#include "simboard/CallLog.h"

// The state file's path, or "(no location)".
std::string StatePathText();

// A whole decimal number and nothing else.
bool ParseInteger(std::string_view text, long long& value);

// Seconds since 1970 as the local date and time: "2026-12-14 11:31:29".
std::string LocalTime(long long seconds);

// Why the state cannot be used, for people: "the board state in <path> cannot be used: <what>."
// and, on a second line, what would help when something would.
std::string DescribeStateProblem(const StateStatus& status);

// Why the log of calls does not record, for people: "the log of calls has not recorded since
// <time>: <why>." and, on a second line, what would help; empty while it records.
std::string DescribeLogStatus(const CallLogStatus& status);

// The state as one JSON document on one line, with its line end: "format", "state_file", the
// inputs and outputs, then "call_log": {"recording": true}, or false with "since" (seconds
// since 1970) and "problem" (DescribeLogStatus). A path byte that is not UTF-8 becomes U+FFFD.
// Format 2 adds "clock" ({"virtual": false}, or true with "time_s" and "step_s"), "sources"
// (what moves each analog and digital input: "person", a signal's shape or "wire") and
// "wires" (for each input, null or its wire: "from" "dout 1", "gain", "offset", "lag_s",
// "delay_s" and the number of changes "pending" on their way). The values and "plugged" are
// what the board reads now, its faults (simboard/Faults.h) included, and "faults" lists them:
// "kind", "channel" ("din 1", or null for the board's own kinds), "from_s" and "until_s" (board
// seconds, null for without end), "holds" (now), and by kind "level" (stuck), "floating" and
// "seed" (open), "per_hour" (drift), "amplitude" and "seed" (noise), "every" (miss),
// "per_call_s" (slow).
inline constexpr int kStateDocumentFormat = 2;
std::string StateDocument(const BoardState& state, const CallLogStatus& log);

// A fault for people: "stuck din 1 at 1, from 2.000000 s", "drift ain 2, 1.5 codes an hour,
// from 2.000000 s until 5.000000 s" (on the wall clock, the local times).
std::string FaultText(const Fault& fault, const BoardClock& clock);

// The board's faults for people, one a line: "stuck din 1 at 1, from 2.000000 s (holds now)".
std::vector<std::string> FaultLines(const BoardState& state);

// What moves an input: "person", the shape of the signal it follows, or "wire".
std::string SourceName(const BoardState& state, ChannelKind kind, int index);

// The same for people: "person", "a sine signal", "a wire from dout 1, gain 100, offset 20,
// lag 30 s, delay 0 s".
std::string SourceText(const BoardState& state, ChannelKind kind, int index);

// A wire's output: "aout 1", "dout 2".
std::string WireOrigin(const Wire& wire);

// {"error": text} as one line of JSON, for the HTTP interface.
std::string ErrorDocument(std::string_view text);

// "real (the wall clock)", "virtual, at 1.250000 s, step 10 ms".
std::string ClockText(const BoardClock& clock);

// The state on one line, as its file holds it: "plugged 1 analog-inputs 128 64 ...\n".
std::string FormatState(const BoardState& state);
