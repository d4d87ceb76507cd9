// A bounded connection to a z8055-server, over asio.
#include "netboard/ServerLink.h"

#include <algorithm>
#include <asio.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using Tcp = asio::ip::tcp;

// What the server may send around a line: the line end with a carriage return before it.
constexpr std::size_t kLongestLine = kLongestAnswer + 2;

// A name's resolution, shared by the calls that wait for it and the thread that may outlive
// their waits.
struct Lookup {
  Lookup(std::string name, std::string service) : host(std::move(name)), port(std::move(service)) {}
  const std::string host;
  const std::string port;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  asio::error_code error;
  std::vector<Tcp::endpoint> found;
};

void RunLookup(const std::shared_ptr<Lookup>& lookup) {
  const std::string& host = lookup->host;
  const std::string& port = lookup->port;
  asio::error_code error;
  std::vector<Tcp::endpoint> found;
  try {
    // A synchronous resolution calls the system's resolver in this thread, and starts none.
    asio::io_context io;
    Tcp::resolver resolver(io);
    for (const auto& entry : resolver.resolve(host, port, Tcp::resolver::numeric_service, error)) {
      found.push_back(entry.endpoint());
    }
  } catch (const std::exception&) {  // out of memory
    error = asio::error::no_memory;
  }
  const std::lock_guard<std::mutex> lock(lookup->mutex);
  lookup->done = true;
  lookup->error = error;
  lookup->found = std::move(found);
  lookup->finished.notify_all();
}

// The resolution of `host` and `port`: the one still under way for them, else a new one. A
// resolver that does not answer would otherwise keep a thread per attempt (a host that opens
// again and again, a probe every second) until it answers, up to its own timeouts.
std::shared_ptr<Lookup> StartLookup(const std::string& host, const std::string& port) {
  static std::mutex mutex;
  static std::shared_ptr<Lookup> last;
  const std::lock_guard<std::mutex> lock(mutex);
  if (last && last->host == host && last->port == port) {
    const std::lock_guard<std::mutex> lookupLock(last->mutex);
    if (!last->done) return last;
  }
  auto lookup = std::make_shared<Lookup>(host, port);
  std::thread(RunLookup, lookup).detach();
  last = lookup;
  return lookup;
}

std::string Where(const ServerAddress& address) {
  const bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

std::string After(milliseconds bound) {
  return " after " + std::to_string(bound.count()) + " ms";
}

LinkFailure Failed(LinkFault fault, std::string text) {
  return {fault, std::move(text)};
}

LinkFailure Stopped() {
  return {LinkFault::Stopped, "given up: the program is asked to end"};
}

}  // namespace

std::string Quoted(std::string_view bytes) {
  std::string text = "'";
  for (const char byte : bytes) text += byte >= ' ' && byte <= '~' ? byte : '?';
  return text + "'";
}

struct ServerLink::Io {
  // An operation's outcome, shared with its handler, which may run only after the operation
  // was given up.
  struct Outcome {
    bool done = false;
    asio::error_code error;
    void Finish(asio::error_code failed) {
      done = true;
      error = failed;
    }
  };

  explicit Io(std::function<bool()> stop) : stopped(std::move(stop)) {}

  std::function<bool()> stopped;
  asio::io_context io;
  Tcp::socket socket{io};
  std::string buffer;

  bool StopAsked() const { return stopped && stopped(); }

  // The end of the next wait: the deadline, or sooner when there is a stop question to ask.
  Clock::time_point WaitEnd(Clock::time_point deadline) const {
    return stopped ? std::min(deadline, Clock::now() + kStopCheck) : deadline;
  }

  // Runs the I/O until the operation completes, the deadline passes or the stop question
  // answers yes; false unless it completed.
  bool Await(const Outcome& outcome, Clock::time_point deadline) {
    while (!outcome.done && Clock::now() < deadline && !StopAsked()) {
      io.restart();
      io.run_until(WaitEnd(deadline));
    }
    return outcome.done;
  }

  // Closes the socket and lets the handlers of what was given up run now, while what they
  // refer to is still there. A read given up then leaves in `buffer` only the bytes it read:
  // while under way, the buffer also holds the room it made for more.
  void Abandon() {
    asio::error_code ignored;  // closing a socket that failed can only fail again
    socket.close(ignored);
    io.restart();
    io.poll();
  }

  void Close() {
    Abandon();
    buffer.clear();
  }

  // What the server has sent that no one asked for, without waiting for more.
  std::string Unasked() {
    asio::error_code error;
    const std::size_t waiting = socket.available(error);
    if (error || waiting == 0) return {};
    std::string bytes(std::min(waiting, kLongestLine), '\0');
    bytes.resize(socket.read_some(asio::buffer(bytes), error));
    return error ? std::string() : bytes;
  }
};

ServerLink::ServerLink(std::function<bool()> stopped)
    : io_(std::make_unique<Io>(std::move(stopped))) {}
ServerLink::~ServerLink() = default;

bool ServerLink::connected() const {
  return io_->socket.is_open();
}

void ServerLink::Close() {
  io_->Close();
}

LinkFailure ServerLink::Connect(const ServerAddress& address) {
  Close();
  const auto deadline = Clock::now() + address.connect;
  std::vector<Tcp::endpoint> endpoints;
  asio::error_code notAnAddress;
  const asio::ip::address ip = asio::ip::make_address(address.host, notAnAddress);
  if (!notAnAddress) {
    // An address needs no resolver, whose work costs a thread.
    endpoints.emplace_back(ip, address.number);
  } else {
    const std::shared_ptr<Lookup> lookup = StartLookup(address.host, address.port);
    std::unique_lock<std::mutex> lock(lookup->mutex);
    while (!lookup->finished.wait_until(lock, io_->WaitEnd(deadline), [&] {
      return lookup->done;
    }) && Clock::now() < deadline) {
      if (io_->StopAsked()) return Stopped();
    }
    if (!lookup->done) {
      return Failed(LinkFault::ResolveTimedOut,
                    "timed out resolving " + address.host + After(address.connect));
    }
    const asio::error_code error = lookup->error;
    const bool unknown = error == asio::error::host_not_found || error == asio::error::no_data;
    if (unknown) return Failed(LinkFault::NoSuchHost, "no such host " + address.host);
    if (error || lookup->found.empty()) {
      return Failed(LinkFault::ResolveFailed,
                    "cannot resolve " + address.host + ": " + error.message());
    }
    endpoints = lookup->found;  // others may wait for the same resolution
  }
  auto outcome = std::make_shared<Io::Outcome>();
  asio::async_connect(
      io_->socket, endpoints,
      [outcome](asio::error_code error, const Tcp::endpoint&) { outcome->Finish(error); });
  const bool done = io_->Await(*outcome, deadline);
  if (done && !outcome->error) return {};
  Close();
  if (!done && io_->StopAsked()) return Stopped();
  if (!done) {
    return Failed(LinkFault::ConnectTimedOut,
                  "timed out connecting to " + Where(address) + After(address.connect));
  }
  if (outcome->error == asio::error::connection_refused) {
    return Failed(LinkFault::Refused, "connection refused by " + Where(address));
  }
  return Failed(LinkFault::ConnectFailed,
                "cannot connect to " + Where(address) + ": " + outcome->error.message());
}

LinkFailure ServerLink::Ask(const std::string& request, milliseconds timeout, std::string& answer) {
  const auto deadline = Clock::now() + timeout;
  const auto fail = [this](LinkFault fault, std::string text) {
    Close();
    return Failed(fault, std::move(text));
  };
  if (const std::string unasked = io_->Unasked(); !unasked.empty()) {
    return fail(LinkFault::ExtraData, "extra data before " + request + ": " + Quoted(unasked));
  }
  auto sent = std::make_shared<Io::Outcome>();
  auto line = std::make_shared<std::string>(request + "\n");
  asio::async_write(io_->socket, asio::buffer(*line),
                    [sent, line](asio::error_code error, std::size_t) { sent->Finish(error); });
  if (!io_->Await(*sent, deadline)) {
    if (io_->StopAsked()) return fail(LinkFault::Stopped, Stopped().text);
    return fail(LinkFault::SendFailed, "timed out sending " + request + After(timeout));
  }
  if (sent->error) {
    return fail(LinkFault::SendFailed, "cannot send " + request + ": " + sent->error.message());
  }
  auto read = std::make_shared<Io::Outcome>();
  std::string& buffer = io_->buffer;
  asio::async_read_until(io_->socket, asio::dynamic_buffer(buffer, kLongestLine), '\n',
                         [read](asio::error_code error, std::size_t) { read->Finish(error); });
  const std::string to = " to " + request;
  if (!io_->Await(*read, deadline)) {
    io_->Abandon();
    if (io_->StopAsked()) return fail(LinkFault::Stopped, Stopped().text);
    const std::string part = buffer.empty() ? "" : " (half a line: " + Quoted(buffer) + ")";
    return fail(LinkFault::ReadTimedOut,
                "timed out reading the answer" + to + After(timeout) + part);
  }
  const std::string tooLong =
      "answer too long" + to + " (over " + std::to_string(kLongestAnswer) + " bytes)";
  if (read->error == asio::error::not_found) return fail(LinkFault::TooLong, tooLong);
  if (read->error == asio::error::eof) {
    return buffer.empty() ? fail(LinkFault::Closed,
                                 "the server closed the connection before "
                                 "answering " +
                                     request)
                          : fail(LinkFault::ClosedMidLine,
                                 "the server closed the connection within the answer" + to + ": " +
                                     Quoted(buffer));
  }
  if (read->error) {
    return fail(LinkFault::Closed, "cannot read the answer" + to + ": " + read->error.message());
  }
  const std::size_t end = buffer.find('\n');
  answer = buffer.substr(0, end);
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  if (answer.size() > kLongestAnswer) return fail(LinkFault::TooLong, tooLong);
  const std::string extra = buffer.substr(end + 1) + io_->Unasked();
  if (!extra.empty()) {
    return fail(LinkFault::ExtraData, "extra data after the answer" + to + ": " + Quoted(extra));
  }
  buffer.clear();
  return {};
}
