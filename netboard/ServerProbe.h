// Whether the z8055-server an address names is there, for the tools that tell a person where
// the programs' calls go (z8055-sim show, watch and its panel): it connects as the network
// client does and asks the server who it is (*IDN?).
#pragma once

#include <functional>
#include <string>
#include <string_view>

enum class ServerVerdict {
  Answers,    // a z8055-server answered *IDN?
  Malformed,  // the text is not an address
  NoSuchHost,
  Refused,   // no one listens at that port
  NoAnswer,  // the name or the connection did not come within the bound, or failed otherwise
  NotZ8055,  // something listens there, but does not answer *IDN? as a z8055-server does
};

struct ServerProbe {
  ServerVerdict verdict = ServerVerdict::Malformed;
  // The server's identity when it answers ("Davoveve,Z8055,0,1.4.0"), else why not, in words
  // that quote what was expected: "connection refused by 127.0.0.1:5025".
  std::string text;
};

// Probes the server at `address` (as Z8055_BOARD holds it) within the address's connect bound
// for the connection and again for the answer, or until `stopped` (the stop question of a
// ServerLink, asked from the calling thread) answers yes: then the verdict is NoAnswer.
ServerProbe ProbeServer(std::string_view address, const std::function<bool()>& stopped = {});

// The verdict in a word or a few, for a JSON document and a line: "answers", "malformed
// address", "no such host", "refused", "no answer", "not a z8055 server".
const char* VerdictWords(ServerVerdict verdict);
