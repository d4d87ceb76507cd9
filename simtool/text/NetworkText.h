// What z8055-sim says when Z8055_BOARD sends the programs' calls to a z8055-server: which
// server, and whether it answers, in place of the simulated board here, which those calls do
// not reach.
//   Z8055 board of a z8055-server: Z8055_BOARD=tcp://127.0.0.1:5025
//   server           connection refused by 127.0.0.1:5025
//   programs         z8055 and the library's hosts find no board (-1) until it answers
#pragma once

#include <optional>
#include <string>

#include "netboard/ServerProbe.h"

// Z8055_BOARD's value, when it is set and not empty.
std::optional<std::string> NetworkBoardAddress();

// The lines above, each with its line end. For a server that answers, its identity:
//   server           answers: Davoveve,Z8055,0,1.4.0
std::string NetworkText(const std::string& address, const ServerProbe& probe);

// The same as one JSON document on one line, with its line end:
//   {"network_board":{"address":"tcp://...","answers":false,"verdict":"refused",
//    "text":"connection refused by 127.0.0.1:5025"}}
// "verdict" is VerdictWords's; "text" the server's identity or why it does not answer. Bytes
// that are not UTF-8 become U+FFFD.
std::string NetworkDocument(const std::string& address, const ServerProbe& probe);

// Why the programs find no board, in one line for a failure report, as
//   no board through Z8055_BOARD=tcp://127.0.0.1:5025 (refused): connection refused by
//   127.0.0.1:5025
std::string NetworkProblem(const std::string& address, const ServerProbe& probe);
