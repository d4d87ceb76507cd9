// z8055-sim record --board tcp://HOST:PORT: the record (simtool/bench/Record.h) of a board that
// a z8055-server serves, polled over the network.
//
// Each poll is one request line, a sequence of its own so that no other client's calls come
// between its readings:
//   DEV:OPEN? 0;ANAL:INP? 1;ANAL:INP? 2;DIG:INP? 1;...;DIG:INP? 5;DEV:CLOS;*OPC?
// answered such as "0;128;64;0;0;1;0;0;1". The server has no command that reads an output
// back, so their columns stay empty. While another client holds the board in its own
// sequence, the server keeps the poll waiting (server/BoardServer.h). The poll's ten calls
// reach the served board's device library, and a simulated board's log of calls, as any
// client's.
//
// A served board has no board time that a client can read: lines count seconds of the wall
// clock from the record's start, and line k is due at start + k * every, never drifting with
// how long a poll takes. Its poll column says what became of it:
//   ok           the board answered; the values are the line's
//   late         not polled: its time was more than one period past when its turn came, a
//                poll before it having lasted long
//   unplugged    the server answered that its board is not there
//   unreachable  no connection within the bound
//   lost         the connection closed or failed
//   timeout      no whole answer within the bound
//   garbage      an answer that is not the board's: too long, too many lines, not numbers, a
//                value out of its channel's range
// After any of these but unplugged the connection is closed, and the next poll connects again.
// A connection the server closed while the record waited (its idle time) is connected again
// within the same poll. Standard error says each failure's cause when it changes, and when the
// board answers again.
//
// Bounds: the address's connect and reply bounds (netboard/ServerAddress.h), cut to the end of
// a record that lasts --for, so that such a record ends within one period of its time; a
// request to stop (Ctrl-C, SIGTERM) ends a wait within ServerLink's kStopCheck, and the lines
// written stay whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "netboard/ServerAddress.h"
#include "simtool/bench/Record.h"

// The shortest period between polls, in microseconds: a poll is a round trip through the
// server and the device library, and a shorter period would write lines late faster than a
// disk takes them.
inline constexpr std::int64_t kShortestPollPeriod = 1000;

// The request that polls the board, without its line end.
std::string PollRequest();

// The sample that `answer` to PollRequest gives: its values, or none and the poll's word.
RecordSample ReadPollAnswer(std::string_view answer);

// Polls the board at `address` every `options.every` of the wall clock until `options.lasting`
// has passed or the user asks to stop, writing the record to `out`. Answers what went wrong
// with the output, or an empty text: the server's failures are the record's lines.
std::string RecordServedBoard(std::FILE* out, const ServerAddress& address,
                              const RecordOptions& options);
