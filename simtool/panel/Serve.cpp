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
#include "simtool/panel/ConnectionGate.h"
#include "simtool/panel/PanelRoutes.h"
#include "simtool/text/BoardText.h"

namespace {

// How long a stop waits for the requests in progress before the process ends without them.
constexpr auto kStopBound = std::chrono::milliseconds(900);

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

// Why the URL cannot go to `path`, or an empty text once it is there, for the user alone.
std::string WriteUrlFile(const std::string& path, const std::string& url,
                         unsigned long long& identity) {
  const platform::Entry entry = platform::InspectEntry(path.c_str());
  if (entry.kind == platform::EntryKind::Link) return path + " is a link";
  if (entry.kind == platform::EntryKind::Directory || entry.kind == platform::EntryKind::Other) {
    return path + " is not a regular file";
  }
  if (entry.kind == platform::EntryKind::Regular && !entry.ownedByUser) {
    return path + " belongs to another user";
  }
  const std::string line = url + "\n";
  platform::SystemError error =
      entry.kind == platform::EntryKind::Unknown ? entry.error : platform::kNoError;
  if (error == platform::kNoError) {
    error = platform::ReplaceFileAtomically(path.c_str(), line.data(), line.size());
  }
  if (error != platform::kNoError) {
    char reason[256];
    platform::DescribeSystemError(error, reason, sizeof reason);
    return "cannot write " + path + " (" + reason + ")";
  }
  identity = platform::InspectEntry(path.c_str()).identity;
  return {};
}

// Removes the URL's file unless another file has taken its place since it was written.
void RemoveUrlFile(const std::string& path, unsigned long long identity) {
  const platform::Entry entry = platform::InspectEntry(path.c_str());
  if (entry.kind == platform::EntryKind::Regular && entry.identity == identity) {
    std::remove(path.c_str());  // gone already is as good
  }
}

}  // namespace

std::string ServePanel(const ServeOptions& options) {
  platform::PrepareStopRequests();
  const std::optional<PanelKey> key = PanelKey::Make();
  if (!key) return "the system gives no random bytes for the panel's key";

  GatedServer server{GateLimits{}};
  server.set_socket_options([](socket_t socket) {
    platform::SetListeningSocketOptions(static_cast<std::uintptr_t>(socket));
  });
  server.set_payload_max_length(kBodyLimitBytes);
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
  unsigned long long urlFileIdentity = 0;
  if (!options.urlFile.empty()) {
    if (std::string problem = WriteUrlFile(options.urlFile, url, urlFileIdentity);
        !problem.empty()) {
      return problem;
    }
  } else if (std::printf("%s\n", url.c_str()) < 0 || std::fflush(stdout) != 0) {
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
    server.Run();
    listening.set_value();
  });
  platform::WaitForStopRequest();
  routes.Stop();  // ends the event streams, which would hold their workers
  if (!opened.empty()) std::remove(opened.c_str());  // a file of ours: gone, or never there
  if (!options.urlFile.empty()) RemoveUrlFile(options.urlFile, urlFileIdentity);
  server.Stop();
  if (ended.wait_for(kStopBound) != std::future_status::ready) {
    // A request still in progress (a client sending slowly) does not hold the stop: the state
    // file is only ever replaced whole, so ending now loses nothing.
    std::fflush(stdout);
    std::_Exit(0);
  }
  listener.join();
  return {};
}
