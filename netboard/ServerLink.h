// One connection to a z8055-server, every step bounded in time: the name's resolution and the
// connection within the address's connect bound together, then requests of one line each
// answered by exactly one line of at most kLongestAnswer bytes. Anything else from the server
// (a second line, a line too long, half a line and then the end, bytes it sent unasked) drops
// the connection: what it sent after that is never taken for a later answer.
//
// A name is resolved in a detached thread, which is given up when the bound passes: a resolver
// that does not answer keeps neither the call nor the process waiting, since a process ends
// without joining a detached thread. The thread owns all it uses. A call for a name whose
// resolution is still under way waits for that one rather than start another.
//
// A program asked to end does not wait for a step's bound (up to an hour): a link made with a
// stop question asks it every kStopCheck while it waits, and gives the step up once it answers
// yes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "netboard/ServerAddress.h"

// The bytes of an answer, its line end not counted.
inline constexpr std::size_t kLongestAnswer = 64;
// Soon enough after a request to end for a person not to ask twice.
inline constexpr std::chrono::milliseconds kStopCheck{50};

// Why a step failed.
enum class LinkFault {
  None,
  NoSuchHost,       // the name is not known
  ResolveTimedOut,  // the resolver did not answer within the bound
  ResolveFailed,    // the resolver failed otherwise
  Refused,          // no one listens at that port
  ConnectTimedOut,  // no connection within the bound
  ConnectFailed,    // the connection failed otherwise
  SendFailed,       // the request could not be written
  ReadTimedOut,     // no whole line within the bound
  Closed,           // the connection closed or failed before any byte of the answer
  ClosedMidLine,    // the server closed the connection within an answer
  TooLong,          // an answer longer than kLongestAnswer
  ExtraData,        // bytes beyond the answer's line
  Stopped,          // given up when the stop question answered yes
};

// The fault and its words for the trace and for people: "connection refused by
// 127.0.0.1:5025", "timed out resolving example.test after 3000 ms", "extra data after the
// answer to ANAL:INP? 1: '77'".
struct LinkFailure {
  LinkFault fault = LinkFault::None;
  std::string text;
  explicit operator bool() const { return fault != LinkFault::None; }
};

// The bytes a server sent, quoted for a line of text: 'text', with '?' for what is not
// printable.
std::string Quoted(std::string_view bytes);

class ServerLink {
 public:
  // `stopped`, when given, is the stop question; asked from the calling thread only.
  explicit ServerLink(std::function<bool()> stopped = {});
  ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  bool connected() const;
  void Close();

  // Resolves and connects to `address` within address.connect.
  LinkFailure Connect(const ServerAddress& address);
  // Sends `request` and a line end, and reads the one line that answers it, within `timeout`
  // from the call, into `answer` without its line end ("\n" or "\r\n"). Any failure closes the
  // connection.
  LinkFailure Ask(const std::string& request, std::chrono::milliseconds timeout,
                  std::string& answer);

 private:
  struct Io;
  std::unique_ptr<Io> io_;
};
