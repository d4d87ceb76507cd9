// What z8055-sim says of a board on the network.
#include "simtool/text/NetworkText.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

// Reads the board address from Z8055_BOARD and words a finished server probe in three ways:
// aligned lines for people, one JSON line, and one sentence for a failure report. An empty
// variable counts as unset. Nothing here contacts the server: the three writers take the address
// and the ServerProbe from their caller.
std::optional<std::string> NetworkBoardAddress() {
  const char* address = std::getenv("Z8055_BOARD");
  if (address == nullptr || address[0] == '\0') return std::nullopt;
  return std::string(address);
}

std::string NetworkText(const std::string& address, const ServerProbe& probe) {
  std::string text = "Z8055 board of a z8055-server: Z8055_BOARD=" + address + "\n";
  const bool answers = probe.verdict == ServerVerdict::Answers;
  // The first literal is made a std::string because the choice beside it yields a char pointer,
  // and two pointers cannot be added.
  text += std::string("server           ") + (answers ? "answers: " : "") + probe.text + "\n";
  text += answers ? "programs         z8055 and the library's hosts use that server's board\n"
                  : "programs         z8055 and the library's hosts find no board (-1) until it "
                    "answers\n";
  text += "note             the simulated board here is not used while Z8055_BOARD is set\n";
  return text;
}

std::string NetworkDocument(const std::string& address, const ServerProbe& probe) {
  const nlohmann::ordered_json document = {
      {"network_board",
       {
           {"address", address},
           {"answers", probe.verdict == ServerVerdict::Answers},
           {"verdict", VerdictWords(probe.verdict)},
           {"text", probe.text},
       }},
  };
  // Without the replace handler, dump throws on bytes that are not UTF-8, which an environment
  // variable can hold.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string NetworkProblem(const std::string& address, const ServerProbe& probe) {
  return "no board through Z8055_BOARD=" + address + " (" + VerdictWords(probe.verdict) +
         "): " + probe.text;
}
