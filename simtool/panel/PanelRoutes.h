// The panel server's routes: the page with its files, and the HTTP interface the page and
// scripts use.
//   GET  /?token=KEY       the panel; the key is traded for a cookie the page then sends
//   GET  /, /panel.js, ... the panel's page, script, style and icon
//   GET  /api/state        the state document of 'z8055-sim show --json'
//   POST /api/state        a JSON object of inputs to change, applied together or not at all
//   GET  /api/inputs       the inputs a person sets and their ranges
//   GET  /api/events       Server-Sent Events (BoardFeed.h)
//   GET  /api/log?n=N      the last N calls as a JSON array
//   GET  /api/network      with Z8055_BOARD set, the server the programs' calls go to and
//                          what it last answered (simtool/text/NetworkText.h); else
//                          {"network_board":null}
// Before its body is read, every request must be made to the address the server serves (the
// Host header: 403 otherwise), show the key (its cookie, or "Authorization: Bearer KEY": 401
// otherwise) and come with a body of at most kBodyLimitBytes counted by a Content-Length (411
// or 413 otherwise); a change must also come from the server's own page or from a program that
// is no web page (the Origin header: 403) and be JSON (415).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "simtool/panel/Addresses.h"
#include "simtool/panel/BoardFeed.h"
#include "simtool/panel/PanelKey.h"

namespace httplib {
class Server;
}

inline constexpr std::size_t kBodyLimitBytes = 4096;

class PanelRoutes {
 public:
  PanelRoutes(const std::string& address, int port, PanelKey key);

  // Routes the server's requests here.
  void Install(httplib::Server& server);
  // Starts and ends the feed of the event streams; `stopAsked` as BoardFeed::Start's.
  void Start(const std::function<bool()>& stopAsked) { feed_.Start(stopAsked); }
  void Stop() { feed_.Stop(); }

  // The name of the cookie that carries the key: one per port, since browsers keep cookies
  // per host, not per port.
  static std::string CookieName(int port);

 private:
  HostRule hosts_;
  PanelKey key_;
  std::string cookie_;
  BoardFeed feed_;
  std::atomic<int> streams_{0};
};
