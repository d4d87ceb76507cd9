// The device library's network client: the nine functions as requests to a z8055-server, one
// line each, written from the server's command table (device/Scpi.h), over one TCP connection
// per process (see device/RemoteBoard.h).
//
// A server that cannot be reached, does not answer within the reply timeout or answers
// something else makes the call answer like an unplugged board (OpenDevice and the analog and
// counter readings -1, digital inputs off, writes not made), with a note of why; the calls
// that follow, up to the next OpenDevice, answer so at once, so that a host never waits more
// than one timeout per sequence. The next OpenDevice connects again.
//
// A channel the board does not have reads 0 and is not written, as on the simulated board,
// and is never sent: the server would refuse it.
#include <asio.hpp>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "device/Channels.h"
#include "device/RemoteBoard.h"
#include "device/Scpi.h"

namespace {

using std::chrono::milliseconds;
using Tcp = asio::ip::tcp;

constexpr milliseconds kConnectTimeout{3000};
// Longer than the time a server lets another client hold the board (5 s), with the time of
// that client's last calls.
constexpr milliseconds kReplyTimeout{15000};
constexpr std::size_t kLongestAnswer = 64;
constexpr int kNoBoard = -1;

struct Address {
  std::string host;
  std::string port;
  unsigned short number = 0;  // the port's
  milliseconds connect = kConnectTimeout;
  milliseconds reply = kReplyTimeout;
};

bool ReadMilliseconds(std::string_view text, milliseconds& value) {
  long long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < 1 || number > 3600000) {
    return false;
  }
  value = milliseconds(number);
  return true;
}

// "tcp://HOST:PORT[?connect=MS&reply=MS]"; HOST may be a name, an IPv4 address or an IPv6
// address in brackets.
std::optional<Address> ReadAddress(std::string_view text, std::string& why) {
  constexpr std::string_view kScheme = "tcp://";
  why = "Z8055_BOARD='" + std::string(text) +
        "' is not tcp://HOST:PORT, optionally with ?connect=MS&reply=MS";
  if (text.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  text.remove_prefix(kScheme.size());
  const auto query = text.find('?');
  std::string_view options = query == std::string_view::npos ? "" : text.substr(query + 1);
  text = text.substr(0, query);
  Address address;
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
    return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  address.host = std::string(host);
  address.port = std::string(text.substr(colon + 1));
  unsigned port = 0;
  const char* digits = address.port.data();
  const char* last = digits + address.port.size();
  const auto read = std::from_chars(digits, last, port);
  if (address.host.empty() || read.ec != std::errc() || read.ptr != last || port == 0 ||
      port > 65535) {
    return std::nullopt;
  }
  address.number = static_cast<unsigned short>(port);
  while (!options.empty()) {
    const auto end = options.find('&');
    const std::string_view option = options.substr(0, end);
    options = end == std::string_view::npos ? "" : options.substr(end + 1);
    if (option.substr(0, 8) == "connect=") {
      if (!ReadMilliseconds(option.substr(8), address.connect)) return std::nullopt;
    } else if (option.substr(0, 6) == "reply=") {
      if (!ReadMilliseconds(option.substr(6), address.reply)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return address;
}

// The connection to the server. Every operation is bounded: the I/O runs for the time left,
// and what has not completed then is abandoned with the connection. Each operation's outcome
// is shared with its handler, which may run only after the operation was given up.
class Link {
 public:
  Link() : resolver_(io_), socket_(io_) {}

  bool connected() const { return socket_.is_open(); }

  void Close() {
    asio::error_code ignored;  // closing a socket that failed can only fail again
    socket_.close(ignored);
    resolver_.cancel();
    buffer_.clear();
  }

  bool Connect(const Address& address, std::string& why) {
    auto outcome = std::make_shared<Outcome>();
    const auto connected = [outcome](asio::error_code failed, auto&&...) {
      outcome->Finish(failed);
    };
    asio::error_code notAnAddress;
    const asio::ip::address ip = asio::ip::make_address(address.host, notAnAddress);
    if (!notAnAddress) {
      // An address needs no resolver, whose work costs every run a thread.
      socket_.async_connect({ip, address.number}, connected);
    } else {
      resolver_.async_resolve(address.host, address.port,
                              [this, outcome, connected](asio::error_code error,
                                                         const Tcp::resolver::results_type& found) {
                                if (error) return outcome->Finish(error);
                                asio::async_connect(socket_, found, connected);
                              });
    }
    return Await(*outcome, address.connect, why) || Said(why, "no connection", address.connect);
  }

  // Sends one line and reads the answer line.
  bool Ask(const std::string& request, const Address& address, std::string& answer,
           std::string& why) {
    const auto deadline = std::chrono::steady_clock::now() + address.reply;
    auto sent = std::make_shared<Outcome>();
    auto line = std::make_shared<std::string>(request + "\n");
    asio::async_write(socket_, asio::buffer(*line),
                      [sent, line](asio::error_code error, std::size_t) { sent->Finish(error); });
    if (!Await(*sent, address.reply, why)) return Said(why, "no answer", address.reply);
    auto read = std::make_shared<Outcome>();
    asio::async_read_until(socket_, asio::dynamic_buffer(buffer_, kLongestAnswer), '\n',
                           [read](asio::error_code error, std::size_t) { read->Finish(error); });
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!Await(*read, std::max(left, milliseconds(1)), why)) {
      return Said(why, "no answer", address.reply);
    }
    const auto end = buffer_.find('\n');
    answer = buffer_.substr(0, end);
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    buffer_.erase(0, end + 1);
    return true;
  }

 private:
  struct Outcome {
    bool done = false;
    asio::error_code error;
    void Finish(asio::error_code failed) {
      done = true;
      error = failed;
    }
  };

  // Runs the I/O until the operation completes or `timeout` passes; a failure closes the
  // connection, and `why` gets the system's reason, or nothing when the time ran out.
  bool Await(const Outcome& outcome, milliseconds timeout, std::string& why) {
    io_.restart();
    io_.run_for(timeout);
    if (outcome.done && !outcome.error) return true;
    why = outcome.done ? outcome.error.message() : std::string();
    Close();
    return false;
  }

  // "what: reason", or "what within N ms" when the time ran out; always false.
  static bool Said(std::string& why, const char* what, milliseconds limit) {
    why = why.empty() ? std::string(what) + " within " + std::to_string(limit.count()) + " ms"
                      : std::string(what) + ": " + why;
    return false;
  }

  asio::io_context io_;
  Tcp::resolver resolver_;
  Tcp::socket socket_;
  std::string buffer_;  // what was read past the last answer
};

class RemoteBoard {
 public:
  RemoteBoard(Address address, std::string name, Z8055RemoteNote note)
      : address_(std::move(address)), name_(std::move(name)), note_(note) {}

  // A query's integer answer; `otherwise` when the server cannot answer it. An opening is the
  // one call that connects again after a failure.
  int Query(const std::string& request, int otherwise, bool opening = false) {
    const std::lock_guard<std::mutex> lock(mutex_);
    long long value = 0;
    if (opening) down_ = false;
    if (down_ || !Exchange(request, value)) return otherwise;
    return static_cast<int>(value);
  }

  // A command, made when the server answers the completion query that follows it.
  void Command(const std::string& request) {
    const std::lock_guard<std::mutex> lock(mutex_);
    long long done = 0;
    if (!down_ &&
        Exchange(request + kScpiSeparator + ScpiRequest(Operation::OperationComplete), done) &&
        done != 1) {
      Fail("the server did not complete " + request);
    }
  }

 private:
  bool Exchange(const std::string& request, long long& value) {
    std::string why;
    std::string answer;
    try {
      if (!link_.connected() && !link_.Connect(address_, why)) return Fail(why);
      if (!link_.Ask(request, address_, answer, why)) return Fail(why);
    } catch (const std::exception& error) {  // out of memory
      link_.Close();
      return Fail(error.what());
    }
    const auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
    if (error != std::errc() || end != answer.data() + answer.size() || value < INT32_MIN ||
        value > INT32_MAX) {
      link_.Close();
      return Fail("the answer to " + request + " is not a number");
    }
    return true;
  }

  bool Fail(const std::string& why) {
    down_ = true;
    if (note_ != nullptr) note_(("z8055 server " + name_ + ": " + why).c_str());
    return false;
  }

  std::mutex mutex_;
  Address address_;
  std::string name_;
  Z8055RemoteNote note_;
  Link link_;
  bool down_ = false;  // a call since the last opening failed
};

RemoteBoard* g_board = nullptr;

// The nine functions; no exception leaves them.
int Z8055_CALL OpenRemote(int board) {
  return g_board->Query(ScpiRequest(Operation::OpenDevice, {board}), kNoBoard, true);
}
void Z8055_CALL CloseRemote() {
  g_board->Command(ScpiRequest(Operation::CloseDevice));
}
int Z8055_CALL ReadRemoteAnalog(int channel) {
  if (!HasChannel(ChannelKind::AnalogInput, channel)) return 0;
  return g_board->Query(ScpiRequest(Operation::ReadAnalog, {channel}), kNoBoard);
}
int Z8055_CALL ReadRemoteCounter(int counter) {
  if (!HasChannel(ChannelKind::Counter, counter)) return 0;
  return g_board->Query(ScpiRequest(Operation::ReadCounter, {counter}), kNoBoard);
}
void Z8055_CALL OutputRemoteAnalog(int channel, int value) {
  if (HasChannel(ChannelKind::AnalogOutput, channel)) {
    g_board->Command(ScpiRequest(Operation::OutputAnalog, {channel, value}));
  }
}
int Z8055_CALL ReadRemoteDigital(int channel) {
  if (!HasChannel(ChannelKind::DigitalInput, channel)) return 0;
  return g_board->Query(ScpiRequest(Operation::ReadDigital, {channel}), 0);
}
void Z8055_CALL SetRemoteDigital(int channel) {
  if (HasChannel(ChannelKind::DigitalOutput, channel)) {
    g_board->Command(ScpiRequest(Operation::SwitchDigital, {channel, 1}));
  }
}
void Z8055_CALL ClearRemoteDigital(int channel) {
  if (HasChannel(ChannelKind::DigitalOutput, channel)) {
    g_board->Command(ScpiRequest(Operation::SwitchDigital, {channel, 0}));
  }
}
void Z8055_CALL ResetRemoteCounter(int counter) {
  if (HasChannel(ChannelKind::Counter, counter)) {
    g_board->Command(ScpiRequest(Operation::ResetCounter, {counter}));
  }
}

constexpr Z8055DeviceFunctions kFunctions = {
    OpenRemote,        CloseRemote,      ReadRemoteAnalog,   ReadRemoteCounter,  OutputRemoteAnalog,
    ReadRemoteDigital, SetRemoteDigital, ClearRemoteDigital, ResetRemoteCounter,
};

}  // namespace

extern "C" Z8055_EXPORT const Z8055DeviceFunctions* Z8055RemoteFunctionsAt(const char* address,
                                                                           Z8055RemoteNote note) {
  try {
    std::string why;
    const std::optional<Address> read = ReadAddress(address, why);
    if (!read) {
      if (note != nullptr) note(why.c_str());
      return nullptr;
    }
    // One board for the life of the process; a second call answers the first.
    static RemoteBoard board(*read, address, note);
    g_board = &board;
    return &kFunctions;
  } catch (const std::exception& error) {  // out of memory
    if (note != nullptr) note(error.what());
    return nullptr;
  }
}
