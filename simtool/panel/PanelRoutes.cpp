// The panel server's routes.
#include "simtool/panel/PanelRoutes.h"

#include <httplib.h>

#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "simboard/BoardStore.h"
#include "simboard/CallLog.h"
#include "simtool/commands/BoardCommand.h"
#include "simtool/panel/EmbeddedFiles.h"
#include "simtool/text/BoardText.h"
#include "simtool/text/CallLogReader.h"
#include "simtool/text/NetworkText.h"

namespace {

// Each event stream holds a worker for as long as its page is open; the server has 24.
constexpr int kMaxEventStreams = 16;
constexpr long long kMaxCallsAnswered = 10000;
constexpr long long kCallsAnswered = 20;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& byte : lower) byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
  return lower;
}

void AnswerError(httplib::Response& response, int status, std::string_view message) {
  response.status = status;
  response.set_content(ErrorDocument(message), "application/json");
}

const char* ContentType(std::string_view path) {
  const auto ends = [&](std::string_view end) {
    return path.size() >= end.size() && path.substr(path.size() - end.size()) == end;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// Why a body cannot be taken, judged from the headers alone: only a Content-Length of at most
// kBodyLimitBytes frames one, so that no request can make the server read more.
int BodyRefusal(const httplib::Request& request, std::string& message) {
  // Looked at first, since a chunked body announces no length that could be held against the
  // limit, even when a Content-Length stands beside it.
  if (request.has_header("Transfer-Encoding")) {
    message = "a body is sent with a Content-Length";
    return 411;
  }
  // Zero means that nothing speaks against the request, as it does at the end.
  if (!request.has_header("Content-Length")) return 0;
  long long length = 0;
  // Several Content-Length headers are refused even when they agree, so there is never a choice of
  // which one to believe.
  if (request.get_header_value_count("Content-Length") != 1 ||
      !ParseInteger(request.get_header_value("Content-Length"), length) || length < 0) {
    message = "the Content-Length is not a number of bytes";
    return 400;
  }
  // A body of exactly kBodyLimitBytes still passes.
  if (length > static_cast<long long>(kBodyLimitBytes)) {
    message = "the request body is larger than " + std::to_string(kBodyLimitBytes) + " bytes";
    return 413;
  }
  return 0;
}

// A change from a page of another site: browsers send the page's origin on every POST, and a
// page cannot hide it.
bool FromAnotherPage(const httplib::Request& request) {
  if (request.has_header("Origin")) {
    return Lower(request.get_header_value("Origin")) !=
           "http://" + Lower(request.get_header_value("Host"));
  }
  // Without an Origin the browser's own note decides: "cross-site" and "same-site" are refused. A
  // script that sends neither header passes here, having shown the key before.
  const std::string site = request.get_header_value("Sec-Fetch-Site");
  return !(site.empty() || site == "same-origin" || site == "none");
}

void AnswerState(httplib::Response& response) {
  BoardState state;
  CallLogStatus log;
  const StateStatus status = ReadBoardState(state, &log);
  if (!status.ok()) return AnswerError(response, 503, DescribeStateProblem(status));
  response.set_content(StateDocument(state, log), "application/json");
}

// Applies a person's change, and answers the state it made.
void AnswerChange(const BoardCommand& command, httplib::Response& response) {
  // A board that cannot be used is the server's trouble (503) and is looked at before the refusal,
  // which is the request's (400). The answer is read from the board anew, so it may also hold a
  // change made just after this one.
  const ChangeOutcome outcome = ApplyBoardCommand(command);
  if (!outcome.status.ok()) return AnswerError(response, 503, DescribeStateProblem(outcome.status));
  if (!outcome.refusal.empty()) return AnswerError(response, 400, outcome.refusal);
  AnswerState(response);
}

void AnswerStateChange(const httplib::Request& request, httplib::Response& response) {
  InputChange change;
  if (const std::string problem = ReadJsonChange(request.body, change); !problem.empty()) {
    return AnswerError(response, 400, problem);
  }
  AnswerChange(BoardCommand{{}, change}, response);
}

// The most words a signal's command takes, and the longest word, with room to spare.
constexpr std::size_t kMostSignalWords = 16;
constexpr std::size_t kLongestSignalWord = 64;

// POST /api/signal {"words": ["ain", "1", "sine", "--period", "2s"]}: the words of
// z8055-sim signal. A series is not read from here: a page names no file of the user's.
void AnswerSignal(const httplib::Request& request, httplib::Response& response) {
  // With exceptions turned off, a text that is not JSON gives a discarded value, which is no
  // object and so gets the 400 below.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  const char* form =
      "the body is {\"words\": [\"ain\", \"1\", \"sine\", ...]}, the words of "
      "z8055-sim signal";
  // The order counts: on a const object, body["words"] may be used only once contains() has found
  // the key. The size of 1 refuses any further key beside it.
  if (!body.is_object() || body.size() != 1 || !body.contains("words") ||
      !body["words"].is_array() || body["words"].size() > kMostSignalWords) {
    return AnswerError(response, 400, form);
  }
  // The first word is set here and not taken from the body, so a request can reach no other
  // command through ReadBoardCommand.
  std::vector<std::string> words = {"signal"};
  for (const nlohmann::json& word : body["words"]) {
    if (!word.is_string() || word.get_ref<const std::string&>().size() > kLongestSignalWord) {
      return AnswerError(response, 400, form);
    }
    words.push_back(word.get<std::string>());
  }
  // Counted with "signal" in front, words[3] is the third word of the body: "file" in ["ain", "1",
  // "file"]. It is refused before ReadBoardCommand sees the words.
  if (words.size() > 3 && words[3] == "file") {
    return AnswerError(response, 400, "a series is put on with z8055-sim signal ... file");
  }
  // These views point into `words`, which must not grow or change from here on: a push_back could
  // move the strings they refer to.
  const std::vector<std::string_view> command(words.begin(), words.end());
  BoardCommand signal;
  if (const std::string problem = ReadBoardCommand(command, signal); !problem.empty()) {
    return AnswerError(response, 400, problem);
  }
  AnswerChange(signal, response);
}

void AnswerLog(const httplib::Request& request, httplib::Response& response) {
  long long count = kCallsAnswered;
  // Without n the count stays at kCallsAnswered. ParseInteger runs first, so the range is checked
  // on the number it read; with negative numbers refused, the conversion to size_t below keeps the
  // value.
  if (request.has_param("n") && (!ParseInteger(request.get_param_value("n"), count) || count < 0 ||
                                 count > kMaxCallsAnswered)) {
    return AnswerError(response, 400,
                       "n is a whole number from 0 to " + std::to_string(kMaxCallsAnswered));
  }
  std::vector<LoggedCall> calls;
  if (!ReadLastCalls(FindCallLogFiles(), static_cast<std::size_t>(count), calls)) {
    return AnswerError(response, 503, "the log of calls is not a log of the board's");
  }
  // The list comes without a line end, which the event stream relies on when it builds its own, so
  // it is added here.
  response.set_content(CallListDocument(calls) + "\n", "application/json");
}

}  // namespace

PanelRoutes::PanelRoutes(const std::string& address, int port, PanelKey key)
    : hosts_(address, port),
      key_(std::move(key)),
      cookie_(CookieName(port)),
      feed_(FindCallLogFiles().current, NetworkBoardAddress()) {}

// Browsers keep cookies by host and not by port. With the port in the name, two panels on one
// machine do not overwrite each other's key.
std::string PanelRoutes::CookieName(int port) {
  return "z8055-panel-" + std::to_string(port);
}

// The handlers keep `this`, so the PanelRoutes object must live for as long as the server answers
// requests.
void PanelRoutes::Install(httplib::Server& server) {
  // Every check a request passes is made here, once its headers are read and before its body
  // is: nothing a refused request sends is ever read.
  server.set_pre_routing_handler([this](const httplib::Request& request,
                                        httplib::Response& response) {
    using Result = httplib::Server::HandlerResponse;
    // The Host comes before the key, so a request under a foreign name learns only that it is
    // refused, whatever key it brings.
    if (!hosts_.Accepts(request.get_header_value("Host"))) {
      AnswerError(response, 403, "this server answers only requests made to the address it serves");
      return Result::Handled;
    }
    // The page is opened once with the key in its address, which it then trades for the cookie.
    const bool keyInAddress = request.path == "/" && request.has_param("token");
    // Only one source counts: the address, then the Authorization header, then the cookie. A wrong
    // key in the header is not made good by a right cookie. The std::string copies are needed
    // because BearerToken and CookieValue return views into a temporary that is gone after this
    // statement.
    const std::string offered =
        keyInAddress ? request.get_param_value("token")
        : request.has_header("Authorization")
            ? std::string(BearerToken(request.get_header_value("Authorization")))
            : std::string(CookieValue(request.get_header_value("Cookie"), cookie_));
    if (!key_.Matches(offered)) {
      // HTTP asks for this header with every 401. The realm is only a label.
      response.set_header("WWW-Authenticate", "Bearer realm=\"z8055-sim\"");
      AnswerError(response, 401,
                  "this panel answers only its user: open the address that z8055-sim serve "
                  "printed, which holds its key, or send the key as 'Authorization: Bearer KEY'");
      return Result::Handled;
    }
    // Reached only with the right key. HttpOnly keeps the cookie from scripts, and SameSite=Strict
    // keeps browsers from sending it with requests that other sites start. The request then goes
    // on, so the same answer brings the page.
    if (keyInAddress) {
      response.set_header("Set-Cookie",
                          cookie_ + "=" + key_.text() + "; Path=/; HttpOnly; SameSite=Strict");
    }
    std::string message;
    // Asked for every method, not just POST, since a GET may announce a body too.
    if (const int status = BodyRefusal(request, message); status != 0) {
      AnswerError(response, status, message);
      return Result::Handled;
    }
    if (request.method == "POST") {
      if (FromAnotherPage(request)) {
        AnswerError(response, 403, "the board is changed only from this server's own page");
        return Result::Handled;
      }
      // rfind from position 0 tests the beginning only, so "application/json; charset=utf-8"
      // passes. A plain HTML form cannot send this type.
      if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
        AnswerError(response, 415, "the body is sent as application/json");
        return Result::Handled;
      }
    }
    // Unhandled lets the server go on to the routes below; Handled, above, ends the request with
    // the answer already set.
    return Result::Unhandled;
  });

  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    const EmbeddedFile& file = kEmbeddedFiles[i];
    // The page is served under "/", the one path on which the check above takes the key from the
    // address.
    const std::string path = std::string_view(file.path) == "/index.html" ? "/" : file.path;
    // The reference may be kept because the files are a global array, which outlives the loop and
    // the server.
    server.Get(path, [&file](const httplib::Request&, httplib::Response& response) {
      response.set_content(reinterpret_cast<const char*>(file.bytes), file.size,
                           ContentType(file.path));
    });
  }
  server.Get("/api/state",
             [](const httplib::Request&, httplib::Response& response) { AnswerState(response); });
  server.Post("/api/state", AnswerStateChange);
  server.Post("/api/signal", AnswerSignal);
  server.Get("/api/inputs", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(InputRangesDocument(), "application/json");
  });
  server.Get("/api/log", AnswerLog);
  server.Get("/api/network", [this](const httplib::Request&, httplib::Response& response) {
    const std::string document = feed_.NetworkDocument();
    // An empty document means that Z8055_BOARD is not set, or that no probe has given an answer
    // yet; the page gets valid JSON with a null either way.
    response.set_content(document.empty() ? R"({"network_board":null})" : document,
                         "application/json");
  });
  server.Get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
    // The stream is counted first and checked after: the seventeenth makes 17, is over the limit
    // and takes itself off again. With 16 streams open, 8 of the 24 workers remain for other
    // requests.
    if (++streams_ > kMaxEventStreams) {
      --streams_;
      return AnswerError(response, 503, "too many pages are open on this server");
    }
    // The position must outlast this handler, since the server calls the provider again and again
    // after it has returned. Being shared, it also stays one and the same if the provider is
    // copied.
    auto position = std::make_shared<BoardFeed::Position>();
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, position](std::size_t, httplib::DataSink& sink) {
          // Starts empty on each call, as Next adds to it and writes its quiet comment only when
          // nothing was added. A false from Next or from the write ends the stream, and the last
          // function then gives its place back.
          std::string events;
          return feed_.Next(*position, events, [&sink] { return sink.is_writable(); }) &&
                 sink.write(events.data(), events.size());
        },
        [this](bool) { --streams_; });
  });
}
