#include "simtool/Serve.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "simtool/EmbeddedFiles.h"
#include "simtool/SimText.h"
#include "platform/Service.h"
#include "platform/StateFile.h"

namespace {

using Json = nlohmann::json;

// A change reaches every page within one poll of the state, well under the 100 ms a person
// notices; an idle poll costs a few system calls.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kFullReadInterval = std::chrono::seconds(1);
// An idle event stream sends a comment this often, so that proxies and browsers keep it.
constexpr auto kQuietInterval = std::chrono::seconds(15);
constexpr std::size_t kBodyLimitBytes = 4096;
// Each event stream holds a worker for as long as its page is open.
constexpr std::size_t kWorkers = 24;
constexpr int kMaxEventStreams = 16;
constexpr std::size_t kKeptCallEvents = 64;
constexpr long long kMaxCallsAnswered = 10000;

// Only the server's own origin: no other host is ever asked for anything.
constexpr const char* kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string Lower(std::string text) {
  for (char& byte : text) byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
  return text;
}

std::string ErrorDocument(std::string_view message) {
  return Json{{"error", message}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void AnswerError(httplib::Response& response, int status, std::string_view message) {
  response.status = status;
  response.set_content(ErrorDocument(message), "application/json");
}

bool IsIpv4(std::string_view text) {
  for (int part = 1;; ++part) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + (text[digits++] - '0');
    }
    if (digits == 0 || value > 255) return false;
    text.remove_prefix(digits);
    if (part == 4) return text.empty();
    if (text.empty() || text.front() != '.') return false;
    text.remove_prefix(1);
  }
}

// Loose on purpose: only a name must never pass, and a name holds no colon. The system's own
// parse, at bind, refuses what is not an address.
bool IsIpv6(std::string_view text) {
  return std::count(text.begin(), text.end(), ':') >= 2 &&
         text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
}

bool IsWildcard(const std::string& address) {
  return address == "0.0.0.0" || address == "::";
}

bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1";
}

// The address as a URL writes it; a wildcard is reached on this machine through loopback.
std::string UrlHost(const std::string& address) {
  if (address == "0.0.0.0") return "127.0.0.1";
  if (address == "::") return "[::1]";
  return IsIpv6(address) ? "[" + Lower(address) + "]" : address;
}

// The Host headers this server answers. A page from another site that a DNS name was made to
// point here (DNS rebinding) sends that name as its Host, and is refused.
class HostRule {
 public:
  HostRule(const std::string& address, int port)
      : port_(":" + std::to_string(port)), anyAddress_(IsWildcard(address)) {
    names_.push_back(UrlHost(address));
    if (IsLoopback(address) || anyAddress_)
      names_.insert(names_.end(), {"127.0.0.1", "localhost", "[::1]"});
  }

  bool Accepts(const std::string& header) const {
    const std::string host = Lower(header);
    if (host.size() <= port_.size() ||
        host.compare(host.size() - port_.size(), port_.size(), port_) != 0) {
      return false;
    }
    const std::string name = host.substr(0, host.size() - port_.size());
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) return true;
    if (!anyAddress_) return false;
    if (IsIpv4(name)) return true;
    return name.size() > 2 && name.front() == '[' && name.back() == ']' &&
           IsIpv6(std::string_view(name).substr(1, name.size() - 2));
  }

 private:
  std::string port_;
  bool anyAddress_;
  std::vector<std::string> names_;
};

// Calls as one JSON list on one line.
std::string CallList(const std::vector<LoggedCall>& calls) {
  std::string list = "[";
  for (const LoggedCall& call : calls) {
    if (list.size() > 1) list += ',';
    list += CallDocument(call);
  }
  return list + "]";
}

// What the pages see of the board: the state and the calls, polled in one thread and handed
// to every event stream.
class BoardFeed {
 public:
  // Only the calls logged from now on reach the pages: each page asks for the earlier ones.
  explicit BoardFeed(std::string logPath) : log_(CallLogTail::FromNow(std::move(logPath))) {}
  BoardFeed(const BoardFeed&) = delete;
  BoardFeed& operator=(const BoardFeed&) = delete;
  ~BoardFeed() { Stop(); }

  // Reads the board once, so the first page sees it at once, then polls in a thread.
  void Start() {
    Poll();
    thread_ = std::thread([this] { Run(); });
  }

  // Ends the polling and every event stream.
  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // What one event stream has sent.
  struct Position {
    bool started = false;
    std::uint64_t state = 0;
    std::uint64_t calls = 0;
  };

  // The events a stream has not sent yet: at its start the state, then whatever changes,
  // waiting for news up to kQuietInterval (then a comment). False once the server stops.
  bool Next(Position& position, std::string& events) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!position.started) {
      position = {true, stateVersion_, callSequence_};
      events = "retry: 1000\n\n" + stateEvent_;
      return !stopping_;
    }
    changed_.wait_for(lock, kQuietInterval, [&] {
      return stopping_ || stateVersion_ != position.state || callSequence_ != position.calls;
    });
    if (stopping_) return false;
    if (stateVersion_ != position.state) events += stateEvent_;
    const std::uint64_t oldest = callSequence_ - callEvents_.size();
    for (std::uint64_t n = std::max(position.calls, oldest); n < callSequence_; ++n) {
      events += callEvents_[static_cast<std::size_t>(n - oldest)];
    }
    position.state = stateVersion_;
    position.calls = callSequence_;
    if (events.empty()) events = ": quiet\n\n";
    return true;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!changed_.wait_for(lock, kPollInterval, [this] { return stopping_; })) {
      lock.unlock();
      Poll();
      lock.lock();
    }
  }

  // The state is read in full, under its lock, when its file changed, and once a second in
  // any case for what no file stamp shows (a lock held too long, a failed write recorded in
  // the lock file); a stamp costs one system call.
  bool StateMayHaveChanged() {
    const auto now = std::chrono::steady_clock::now();
    const platform::Entry entry = platform::InspectEntry(statePath_.c_str());
    const bool changed = entry.kind != seen_.kind || entry.size != seen_.size ||
                         entry.modified != seen_.modified || entry.identity != seen_.identity ||
                         now - lastFullRead_ >= kFullReadInterval;
    seen_ = entry;
    if (changed) lastFullRead_ = now;
    return changed;
  }

  void Poll() {
    std::string calls = NewCalls();
    if (!StateMayHaveChanged() && calls.empty()) return;
    BoardState state;
    const StateStatus status = ReadBoardState(state);
    std::string event;
    if (status.ok()) {
      std::string document = StateDocument(state);
      document.pop_back();  // its line end
      event = "data: " + document + "\n\n";
    } else {
      event = "event: problem\ndata: " + ErrorDocument(DescribeStateProblem(status)) + "\n\n";
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (event == stateEvent_ && calls.empty()) return;
      if (event != stateEvent_) {
        stateEvent_ = std::move(event);
        ++stateVersion_;
      }
      if (!calls.empty()) {
        callEvents_.push_back(std::move(calls));
        if (callEvents_.size() > kKeptCallEvents) callEvents_.pop_front();
        ++callSequence_;
      }
    }
    changed_.notify_all();
  }

  // The calls logged since the last poll, as one "calls" event; empty when there are none.
  std::string NewCalls() {
    const std::vector<LoggedCall> calls = log_.NewCalls();
    return calls.empty() ? std::string() : "event: calls\ndata: " + CallList(calls) + "\n\n";
  }

  const std::string statePath_ = StatePathText();
  // The poll thread's own.
  CallLogTail log_;
  platform::Entry seen_{};
  std::chrono::steady_clock::time_point lastFullRead_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::string stateEvent_;
  std::uint64_t stateVersion_ = 0;
  std::deque<std::string> callEvents_;  // the last ones, numbered up to callSequence_
  std::uint64_t callSequence_ = 0;
};

// The inputs a POST changes; a member left out, or a list entry that is null, stays as it is.
struct InputChange {
  std::optional<bool> plugged;
  std::optional<std::int32_t> analogInputs[kAnalogInputs];
  std::optional<bool> digitalInputs[kDigitalInputs];
  std::optional<std::int32_t> counters[kCounters];
  std::int32_t pulses[kCounters] = {};
  std::string refusal;  // set when the change cannot apply to the state as it is
  BoardState after;
};

std::optional<std::int32_t> WholeNumber(const Json& value, long long low, long long high) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() &&
      value.get<unsigned long long>() > static_cast<unsigned long long>(high)) {
    return std::nullopt;
  }
  const long long number = value.get<long long>();
  if (number < low || number > high) return std::nullopt;
  return static_cast<std::int32_t>(number);
}

// Reads one list member of the body: exactly `count` entries, each null or a valid value.
template <typename Value, std::size_t count, typename Read>
std::string ReadList(const Json& list, const std::string& name, const char* what,
                     std::optional<Value> (&out)[count], Read read) {
  std::string form = name + " is a list of " + std::to_string(count) + " entries, each " + what +
                     " or null (unchanged)";
  if (!list.is_array() || list.size() != count) return form;
  for (std::size_t i = 0; i < count; ++i) {
    if (list[i].is_null()) continue;
    out[i] = read(list[i]);
    if (!out[i]) return form;
  }
  return {};
}

// The body of a POST; answers what is wrong with it, or an empty text.
std::string ParseInputChange(const std::string& body, InputChange& change) {
  const Json document = Json::parse(body, nullptr, false);
  if (document.is_discarded()) return "the body is not JSON";
  if (!document.is_object()) return "the body is not a JSON object";
  const auto counterValue = [](const Json& value) { return WholeNumber(value, 0, INT32_MAX); };
  for (const auto& [name, value] : document.items()) {
    std::string problem;
    if (name == "plugged") {
      if (!value.is_boolean()) return "plugged is true or false";
      change.plugged = value.get<bool>();
    } else if (name == "analog_inputs") {
      problem = ReadList(value, name, "a whole number from 0 to 255", change.analogInputs,
                         [](const Json& entry) { return WholeNumber(entry, 0, 255); });
    } else if (name == "digital_inputs") {
      problem = ReadList(value, name, "true or false", change.digitalInputs,
                         [](const Json& entry) -> std::optional<bool> {
                           if (!entry.is_boolean()) return std::nullopt;
                           return entry.get<bool>();
                         });
    } else if (name == "counters") {
      problem = ReadList(value, name, "a whole number from 0 to 2147483647", change.counters,
                         counterValue);
    } else if (name == "pulses") {
      std::optional<std::int32_t> pulses[kCounters];
      problem = ReadList(value, name, "a count from 0 to 2147483647", pulses, counterValue);
      for (int i = 0; i < kCounters; ++i) change.pulses[i] = pulses[i].value_or(0);
    } else {
      return "'" + name +
             "' is not an input of the board (plugged, analog_inputs, digital_inputs, "
             "counters, pulses)";
    }
    if (!problem.empty()) return problem;
  }
  return {};
}

bool ApplyInputChange(BoardState& state, void* context) {
  auto& change = *static_cast<InputChange*>(context);
  BoardState next = state;
  if (change.plugged) next.plugged = *change.plugged;
  for (int i = 0; i < kAnalogInputs; ++i) {
    if (change.analogInputs[i]) next.analogInputs[i] = *change.analogInputs[i];
  }
  for (int i = 0; i < kDigitalInputs; ++i) {
    if (change.digitalInputs[i]) next.digitalInputs[i] = *change.digitalInputs[i];
  }
  for (int i = 0; i < kCounters; ++i) {
    if (change.counters[i]) next.counters[i] = *change.counters[i];
    const long long count = static_cast<long long>(next.counters[i]) + change.pulses[i];
    if (count > INT32_MAX) {
      change.refusal =
          "counter " + std::to_string(i + 1) + " would pass 2147483647; nothing changed";
      return false;
    }
    next.counters[i] = static_cast<std::int32_t>(count);
  }
  const bool changed = next != state;
  state = next;
  change.after = next;
  return changed;
}

// The documents the interface answers.
void AnswerState(httplib::Response& response) {
  BoardState state;
  const StateStatus status = ReadBoardState(state);
  if (!status.ok()) return AnswerError(response, 503, DescribeStateProblem(status));
  response.set_content(StateDocument(state), "application/json");
}

void AnswerStateChange(const httplib::Request& request, httplib::Response& response) {
  InputChange change;
  if (const std::string problem = ParseInputChange(request.body, change); !problem.empty()) {
    return AnswerError(response, 400, problem);
  }
  // A change made here is the user's, as with 'z8055-sim set': it also clears the record of
  // an earlier failed write.
  const StateStatus status = UpdateBoardState(ApplyInputChange, &change, true);
  if (!status.ok()) return AnswerError(response, 503, DescribeStateProblem(status));
  if (!change.refusal.empty()) return AnswerError(response, 400, change.refusal);
  response.set_content(StateDocument(change.after), "application/json");
}

void AnswerLog(const httplib::Request& request, httplib::Response& response) {
  long long count = 20;
  if (request.has_param("n") && (!ParseInteger(request.get_param_value("n"), count) || count < 0 ||
                                 count > kMaxCallsAnswered)) {
    return AnswerError(response, 400,
                       "n is a whole number from 0 to " + std::to_string(kMaxCallsAnswered));
  }
  std::vector<LoggedCall> calls;
  if (!ReadLastCalls(FindCallLogFiles(), static_cast<std::size_t>(count), calls)) {
    return AnswerError(response, 503, "the log of calls is not a log of the board's");
  }
  response.set_content(CallList(calls) + "\n", "application/json");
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

class PanelServer {
 public:
  PanelServer(const std::string& address, int port) : hosts_(address, port) {}

  void Route(httplib::Server& server) {
    for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
      const EmbeddedFile& file = kEmbeddedFiles[i];
      const std::string path = std::string_view(file.path) == "/index.html" ? "/" : file.path;
      server.Get(path,
                 Guarded(false, [&file](const httplib::Request&, httplib::Response& response) {
                   response.set_content(reinterpret_cast<const char*>(file.bytes), file.size,
                                        ContentType(file.path));
                 }));
    }
    server.Get("/api/state",
               Guarded(false, [](const httplib::Request&, httplib::Response& response) {
                 AnswerState(response);
               }));
    server.Post("/api/state", Guarded(true, AnswerStateChange));
    server.Get("/api/log", Guarded(false, AnswerLog));
    server.Get("/api/events",
               Guarded(false, [this](const httplib::Request&, httplib::Response& response) {
                 AnswerEvents(response);
               }));
  }

  void Start() { feed_.Start(); }
  void Stop() { feed_.Stop(); }

 private:
  // Every route answers only requests made to this server; a route that changes the board
  // takes JSON, and only from the server's own page or from a program that is no page at all
  // (no Origin). A page of another site cannot hide its origin: browsers send it on a POST.
  template <typename Handler>
  httplib::Server::Handler Guarded(bool changes, Handler handler) {
    return [this, changes, handler](const httplib::Request& request, httplib::Response& response) {
      const std::string host = request.get_header_value("Host");
      if (!hosts_.Accepts(host)) {
        return AnswerError(response, 403,
                           "this server answers only requests made to the address it serves");
      }
      if (changes) {
        const std::string site = request.get_header_value("Sec-Fetch-Site");
        const bool ownPage =
            request.has_header("Origin")
                ? Lower(request.get_header_value("Origin")) == "http://" + Lower(host)
                : site.empty() || site == "same-origin" || site == "none";
        if (!ownPage) {
          return AnswerError(response, 403,
                             "the board is changed only from this server's own page");
        }
        if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
          return AnswerError(response, 415, "the body is sent as application/json");
        }
      }
      handler(request, response);
    };
  }

  void AnswerEvents(httplib::Response& response) {
    if (++streams_ > kMaxEventStreams) {
      --streams_;
      return AnswerError(response, 503, "too many pages are open on this server");
    }
    auto position = std::make_shared<BoardFeed::Position>();
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, position](std::size_t, httplib::DataSink& sink) {
          std::string events;
          return feed_.Next(*position, events) && sink.write(events.data(), events.size());
        },
        [this](bool) { --streams_; });
  }

  HostRule hosts_;
  BoardFeed feed_{FindCallLogFiles().current};
  std::atomic<int> streams_{0};
};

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

}  // namespace

bool IsIpAddress(std::string_view text) {
  return IsIpv4(text) || IsIpv6(text);
}

std::string ServePanel(const ServeOptions& options) {
  platform::PrepareStopRequests();
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_socket_options([](socket_t socket) {
    platform::SetListeningSocketOptions(static_cast<std::uintptr_t>(socket));
  });
  server.set_payload_max_length(kBodyLimitBytes);
  server.set_keep_alive_timeout(2);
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
        AnswerError(response, 500, "the server could not answer (out of memory?)");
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

  PanelServer panel(options.address, port);
  panel.Route(server);
  const std::string url = "http://" + where + "/";
  if (std::printf("%s\n", url.c_str()) < 0 || std::fflush(stdout) != 0) {
    return "cannot write the output";
  }
  if (!IsLoopback(options.address)) {
    std::fprintf(stderr,
                 "z8055-sim: warning: listening on %s; anyone who can reach that address can "
                 "see and drive the board\n",
                 options.address.c_str());
  }
  if (options.open && !platform::OpenInBrowser(url)) {
    std::fprintf(stderr, "z8055-sim: no browser could be started; open %s\n", url.c_str());
  }

  panel.Start();
  std::thread listener([&server] { server.listen_after_bind(); });
  platform::WaitForStopRequest();
  panel.Stop();  // ends the event streams, which would hold their workers
  server.stop();
  listener.join();
  return {};
}
