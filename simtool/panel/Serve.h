// z8055-sim serve: the board's panel in the browser, and the HTTP interface it uses
// (PanelRoutes.h), for the user who starts it alone.
#pragma once

#include <string>

inline constexpr int kDefaultServePort = 8055;

struct ServeOptions {
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 address, without brackets
  int port = kDefaultServePort;       // 0: any free port
  bool open = false;                  // open the panel in the user's browser
  std::string urlFile;                // where the URL goes instead of standard output
};

// Serves the panel until the user stops the program (within a second of the request, at any
// moment). Once listening it prints the panel's URL, with the key that makes the panel the
// user's (http://127.0.0.1:8055/?token=KEY), as the first line of standard output. With
// `open`, the browser is handed a file that only the user can read, "<state>.panel-PORT.html",
// which leads to that URL: the key never appears on a command line, which every user of the
// machine can read; the file is removed when the server stops.
//
// With `urlFile`, the URL goes to that file instead, made for the user alone from its first
// byte: written fresh under a temporary name that only the user can read, then renamed over
// the path. A link, a folder, any file that is not a regular file and a file of another user
// are refused before the server listens. The file is removed when the server stops, since its
// key is then worth nothing, unless something else has replaced it meanwhile.
//
// Connections come through a gate (ConnectionGate.h): a peer's share of connections, a
// deadline for each request's head, one request per connection.
//
// Answers an empty text after a clean stop, else why it could not serve (the port is taken,
// the address is not the machine's, the URL's file cannot be written).
std::string ServePanel(const ServeOptions& options);
