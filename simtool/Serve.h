// z8055-sim serve: the board's panel in the browser, and the HTTP interface it uses.
//   GET  /                 the panel (page, script, style and icon are built into the program)
//   GET  /api/state        the state document of 'z8055-sim show --json'
//   POST /api/state        a JSON object of inputs to change, applied together or not at all
//   GET  /api/events       Server-Sent Events: the state document at once and after every
//                          change, "problem" events while the state cannot be used, and
//                          "calls" events with the calls the board answered since
//   GET  /api/log?n=N      the last N calls as a JSON array
// It answers only requests made to the address it serves (the Host header) and changes the
// board only for its own page (the Origin header), so that no other web site can drive it.
#pragma once

#include <string>
#include <string_view>

inline constexpr int kDefaultServePort = 8055;

struct ServeOptions {
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 address, without brackets
  int port = kDefaultServePort;       // 0: any free port
  bool open = false;                  // open the panel in the user's browser
};

// Whether a text is an IPv4 address in dotted decimal or an IPv6 address (no brackets).
bool IsIpAddress(std::string_view text);

// Serves the panel until the user stops the program. Once listening it prints the panel's URL
// as the first line of standard output. Answers an empty text after a clean stop, else why it
// could not serve (the port is taken, the address is not the machine's).
std::string ServePanel(const ServeOptions& options);
