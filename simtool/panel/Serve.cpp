// z8055-sim serve.
#include "simtool/panel/Serve.h"

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/Service.h"
#include "platform/StateFile.h"
#include "simtool/panel/Addresses.h"
#include "simtool/panel/PanelRoutes.h"
#include "simtool/text/BoardText.h"

namespace {

// Each event stream holds a worker for as long as its page is open.
constexpr std::size_t kWorkers = 24;
// A connection kept open after its answer is closed after this many seconds of silence, and
// the server's stop waits for no longer.
constexpr time_t kKeepAliveSeconds = 1;
// How long a stop waits for the requests in progress before the process ends without them.
constexpr auto kStopBound = std::chrono::milliseconds(900);
constexpr auto kStopRetry = std::chrono::milliseconds(10);

// Only the server's own origin: no other host is ever asked for anything.
constexpr const char* kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string ErrorText(int status) {
  switch (status) {
    case 400:
      return "the request is malformed";
    case 404:
      return "there is no such page";
    case 413:
      return "the request body is larger than " + std::to_string(kBodyLimitBytes) + " bytes";
    case 414:
      return "the request's URI is too long";
    default:
      return "the request failed";
  }
}

// The page a browser is handed by --open: it leads to the panel's URL, and its own address
// (a file of the user's) is all a command line shows.
std::string OpeningPage(const std::string& url) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         url +
         "\">\n"
         "<title>Simulated Z8055 board</title></head>\n"
         "<body><p><a href=\"" +
         url +
         "\">Open the panel of the simulated Z8055 board</a></p>"
         "</body></html>\n";
}

// Opens the panel in the browser through a file only the user can read; answers the file's
// path, or an empty text when it could not (said on standard error).
std::string OpenPanel(const std::string& url, int port) {
  const std::string state = StatePathText();
  BoardState ignored;
  const StateStatus status = ReadBoardState(ignored);
  // Beside a state path that is not the user's, nothing is created.
  if (status.problem == StateProblem::NoLocation || status.problem == StateProblem::PathTooLong ||
      status.problem == StateProblem::Link || status.problem == StateProblem::Directory ||
      status.problem == StateProblem::NotRegular || status.problem == StateProblem::NotOwned) {
    std::fprintf(stderr, "z8055-sim: the panel was not opened: open the address above\n");
    return {};
  }
  std::string path = state + ".panel-" + std::to_string(port) + ".html";
  const std::string page = OpeningPage(url);
  if (const platform::SystemError error =
          platform::ReplaceFileAtomically(path.c_str(), page.data(), page.size());
      error != platform::kNoError) {
    char reason[256];
    platform::DescribeSystemError(error, reason, sizeof reason);
    std::fprintf(stderr, "z8055-sim: cannot write %s (%s): open the address above\n", path.c_str(),
                 reason);
    return {};
  }
  // Told while the server already serves: the opener may take a moment to say it failed.
  std::thread([path] {
    if (!platform::OpenInBrowser(path)) {
      std::fprintf(stderr,
                   "z8055-sim: no browser could be started: open the address above in one\n");
    }
  }).detach();
  return path;
}

}  // namespace

std::string ServePanel(const ServeOptions& options) {
  platform::PrepareStopRequests();
  const std::optional<PanelKey> key = PanelKey::Make();
  if (!key) return "the system gives no random bytes for the panel's key";

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_socket_options([](socket_t socket) {
    platform::SetListeningSocketOptions(static_cast<std::uintptr_t>(socket));
  });
  server.set_payload_max_length(kBodyLimitBytes);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_default_headers({{"Content-Security-Policy", kSecurityPolicy},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cache-Control", "no-store"}});
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) {
      response.set_content(ErrorDocument(ErrorText(response.status)), "application/json");
    }
  });
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, const std::exception_ptr&) {
        response.status = 500;
        response.set_content(ErrorDocument("the server could not answer (out of memory?)"),
                             "application/json");
      });

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.address);
  } else if (!server.bind_to_port(options.address, port)) {
    port = -1;
  }
  const std::string where =
      UrlHost(options.address) + ":" + std::to_string(port < 0 ? options.port : port);
  if (port < 0) {
    return "cannot listen on " + where +
           ": the port is in use, or the address is not one of this machine's";
  }

  PanelRoutes routes(options.address, port, *key);
  routes.Install(server);
  const std::string url = "http://" + where + "/?token=" + key->text();
  if (std::printf("%s\n", url.c_str()) < 0 || std::fflush(stdout) != 0) {
    return "cannot write the output";
  }
  if (!IsLoopback(options.address)) {
    std::fprintf(stderr,
                 "z8055-sim: warning: listening on %s; anyone who can reach that address and has "
                 "the key can see and drive the board\n",
                 options.address.c_str());
  }
  const std::string opened = options.open ? OpenPanel(url, port) : std::string();

  // No other thread waits for a request to stop yet: the first probe may take it, and the
  // wait below then ends at once.
  routes.Start([] { return platform::WaitForStopRequest(0); });
  std::promise<void> listening;
  std::future<void> ended = listening.get_future();
  std::thread listener([&server, &listening] {
    server.listen_after_bind();
    listening.set_value();
  });
  platform::WaitForStopRequest();
  routes.Stop();  // ends the event streams, which would hold their workers
  if (!opened.empty()) std::remove(opened.c_str());  // a file of ours: gone, or never there
  // A stop asked before the listener ran would be lost: stop() does nothing until the server
  // runs, so it is asked again until the listener has ended.
  const auto deadline = std::chrono::steady_clock::now() + kStopBound;
  do {
    server.stop();
  } while (ended.wait_for(kStopRetry) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline);
  if (ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // A request still in progress (a client sending slowly) does not hold the stop: the state
    // file is only ever replaced whole, so ending now loses nothing.
    std::fflush(stdout);
    std::_Exit(0);
  }
  listener.join();
  return {};
}
