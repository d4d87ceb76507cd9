// z8055-server's service.
#include "server/BoardServer.h"

#include <array>
#include <asio.hpp>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <thread>

#include "device/Channels.h"
#include "device/Scpi.h"
#include "platform/Peer.h"
#include "platform/Service.h"
#include "server/ErrorQueue.h"

namespace {

using Tcp = asio::ip::tcp;

// What a client may have sent and the server not read yet: a little more than a line.
constexpr std::size_t kInputLimit = 4 * kLongestLine;

class Server;

// One client: its bytes in, its lines read and run one command after the other, its answers
// out, and its own error queue.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Tcp::socket socket, Server& server);
  void Start();
  // The board is free again for a client that waited for it.
  void Resume();
  // Drops the client; what it holds is given back.
  void Close();
  bool closed() const { return closed_; }

 private:
  void Read();
  void WatchSilence();
  void Process();
  bool TakeLine();
  void Run(const ScpiUnit& unit);
  void Answer(const std::string& text);
  void Write(std::string text);
  void Wait();

  Tcp::socket socket_;
  Server& server_;
  asio::steady_timer idle_;
  std::chrono::steady_clock::time_point heard_;  // when it last sent something
  std::array<char, 4096> chunk_{};
  std::string input_;  // bytes received and not yet taken as lines
  std::vector<ScpiUnit> line_;
  std::size_t next_ = 0;  // the next command of the line to run
  std::string answers_;   // the line's answers so far
  ErrorQueue errors_;
  bool reading_ = false;
  bool writing_ = false;
  bool waiting_ = false;  // for the board, which another client holds
  bool closed_ = false;
};

class Server {
 public:
  Server(asio::io_context& io, const Z8055DeviceFunctions& device, const ServerOptions& options)
      : io_(io), device_(device), options_(options), acceptor_(io), hold_(io) {}

  std::string Listen();
  unsigned short port() const { return port_; }
  void Stop();

  const Z8055DeviceFunctions& device() const { return device_; }
  const ServerOptions& options() const { return options_; }
  asio::io_context& io() { return io_; }

  // Whether `session` may call the device library now: the board is free or its own. If not,
  // it waits its turn.
  bool MayUseBoard(Session& session);
  bool Holds(const Session& session) const { return owner_ == &session; }
  // A sequence begins or ends.
  void Opened(Session& session);
  void Closed(Session& session);
  // The client holding the board was heard from: its hold time starts again.
  void Heard(const Session& session);
  // A client is gone: its device is closed if it held the board.
  void Gone(Session& session);

 private:
  void Accept();
  bool Welcome(const Tcp::socket& socket) const;
  void StartHold();
  void Release();

  asio::io_context& io_;
  Z8055DeviceFunctions device_;
  ServerOptions options_;
  Tcp::acceptor acceptor_;
  asio::steady_timer hold_;
  std::set<std::shared_ptr<Session>> sessions_;
  Session* owner_ = nullptr;  // between its DEVice:OPEN? and DEVice:CLOSe
  std::chrono::steady_clock::time_point ownerHeard_;
  std::deque<std::weak_ptr<Session>> waiting_;
  unsigned short port_ = 0;
  bool stopping_ = false;
};

// --- Session ------------------------------------------------------------------------------

Session::Session(Tcp::socket socket, Server& server)
    : socket_(std::move(socket)), server_(server), idle_(server.io()) {}

void Session::Start() {
  asio::error_code ignored;  // without these, answers may only be slower
  socket_.set_option(Tcp::no_delay(true), ignored);
  socket_.non_blocking(true, ignored);
  heard_ = std::chrono::steady_clock::now();
  WatchSilence();
  Read();
}

// Drops the client once it has been silent for the idle time. The timer is set again for
// what is left rather than at every read, which would cost each request a timer's wait.
void Session::WatchSilence() {
  idle_.expires_at(heard_ + server_.options().idle);
  idle_.async_wait([self = shared_from_this()](asio::error_code error) {
    if (error || self->closed_) return;
    if (std::chrono::steady_clock::now() - self->heard_ >= self->server_.options().idle) {
      return self->Close();
    }
    self->WatchSilence();
  });
}

// Waits until the client has sent something, then takes what it sent. Waiting first, rather
// than trying a read at once, spares each request a read that would find nothing yet.
void Session::Read() {
  if (reading_ || closed_ || input_.size() >= kInputLimit) return;
  reading_ = true;
  socket_.async_wait(Tcp::socket::wait_read, [self = shared_from_this()](asio::error_code error) {
    self->reading_ = false;
    std::size_t size = 0;
    if (!error) size = self->socket_.read_some(asio::buffer(self->chunk_), error);
    if (error == asio::error::would_block) return self->Read();
    if (error) return self->Close();
    self->heard_ = std::chrono::steady_clock::now();
    self->input_.append(self->chunk_.data(), size);
    self->server_.Heard(*self);
    self->Process();
    self->Read();
  });
}

// Runs what it can: the commands of the line in progress, then the next lines, until it must
// wait for the board, for its answers to be sent, or for more input.
void Session::Process() {
  while (!closed_ && !writing_ && !waiting_) {
    if (next_ == line_.size()) {
      if (!answers_.empty()) {
        Write(answers_ + "\n");
        answers_.clear();
        continue;
      }
      if (!TakeLine()) return;
      continue;
    }
    const ScpiUnit& unit = line_[next_];
    if (unit.error != ScpiError::None) {
      errors_.Add(unit.error);
    } else if (UsesDevice(unit.operation) && !server_.MayUseBoard(*this)) {
      return Wait();
    } else {
      Run(unit);
    }
    ++next_;
  }
}

// Takes the next whole line of input; false when there is none yet. A line too long for the
// server drops the client: nothing more of it would be read.
bool Session::TakeLine() {
  const auto end = input_.find('\n');
  if (end == std::string::npos) {
    if (input_.size() > kLongestLine) Close();
    return false;
  }
  if (end > kLongestLine) {
    Close();
    return false;
  }
  line_ = ReadScpiLine(std::string_view(input_).substr(0, end));
  next_ = 0;
  input_.erase(0, end + 1);
  Read();  // there may be room for more input again
  return true;
}

void Session::Wait() {
  waiting_ = true;
}

void Session::Resume() {
  if (!waiting_ || closed_) return;
  waiting_ = false;
  Process();
}

void Session::Answer(const std::string& text) {
  if (!answers_.empty()) answers_ += kScpiSeparator;
  answers_ += text;
}

void Session::Run(const ScpiUnit& unit) {
  const Z8055DeviceFunctions& device = server_.device();
  const auto number = [](int value) { return std::to_string(value); };
  const int channel = unit.arguments[0];
  const int value = unit.arguments[1];
  switch (unit.operation) {
    case Operation::Identify:
      return Answer("Davoveve,Z8055,0," + server_.options().version);
    case Operation::Reset: {
      // Outputs off and counters reset, inside the client's sequence or as one of its own.
      const bool inSequence = server_.Holds(*this);
      if (!inSequence) device.OpenDevice(0);
      for (int output = 1; output <= kDigitalOutputs; ++output) device.ClearDigitalChannel(output);
      for (int output = 1; output <= kAnalogOutputs; ++output)
        device.OutputAnalogChannel(output, 0);
      for (int counter = 1; counter <= kCounters; ++counter) device.ResetCounter(counter);
      if (!inSequence) device.CloseDevice();
      return;
    }
    case Operation::ClearStatus:
      return errors_.Clear();
    case Operation::OperationComplete:
      return Answer("1");
    case Operation::NextError:
      return Answer(errors_.Next());
    case Operation::OpenDevice:
      Answer(number(device.OpenDevice(channel)));
      return server_.Opened(*this);
    case Operation::CloseDevice:
      device.CloseDevice();
      return server_.Closed(*this);
    case Operation::ReadAnalog:
      return Answer(number(device.ReadAnalogChannel(channel)));
    case Operation::OutputAnalog:
      return device.OutputAnalogChannel(channel, value);
    case Operation::ReadDigital:
      return Answer(number(device.ReadDigitalChannel(channel)));
    case Operation::SwitchDigital:
      return value == 1 ? device.SetDigitalChannel(channel) : device.ClearDigitalChannel(channel);
    case Operation::ReadCounter:
      return Answer(number(device.ReadCounter(channel)));
    case Operation::ResetCounter:
      return device.ResetCounter(channel);
  }
}

void Session::Write(std::string text) {
  writing_ = true;
  auto bytes = std::make_shared<std::string>(std::move(text));
  asio::async_write(socket_, asio::buffer(*bytes),
                    [self = shared_from_this(), bytes](asio::error_code error, std::size_t) {
                      self->writing_ = false;
                      if (error) return self->Close();
                      self->Process();
                    });
}

void Session::Close() {
  if (closed_) return;
  closed_ = true;
  asio::error_code ignored;  // a socket that failed can only fail again
  socket_.shutdown(Tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  idle_.cancel();
  server_.Gone(*this);
}

// --- Server -------------------------------------------------------------------------------

std::string Server::Listen() {
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(options_.address, error);
  const Tcp::endpoint where(address, static_cast<unsigned short>(options_.port));
  if (!error) acceptor_.open(where.protocol(), error);
  // Bound again at once after a stop, and by no other process while it listens.
  if (!error) {
    platform::SetListeningSocketOptions(static_cast<std::uintptr_t>(acceptor_.native_handle()));
  }
  if (!error) acceptor_.bind(where, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (!error) port_ = acceptor_.local_endpoint(error).port();
  if (error) {
    return "cannot listen on " + options_.address + " port " + std::to_string(options_.port) +
           ": " + error.message();
  }
  Accept();
  return {};
}

void Server::Accept() {
  acceptor_.async_accept([this](asio::error_code error, Tcp::socket socket) {
    if (stopping_) return;
    if (!error) {
      if (!Welcome(socket)) {
        asio::error_code ignored;  // closed at once
        socket.close(ignored);
      } else if (sessions_.size() >= options_.clients) {
        // Told, then closed.
        auto kept = std::make_shared<Tcp::socket>(std::move(socket));
        auto text = std::make_shared<std::string>(
            "-300,\"Device-specific error; the server serves " + std::to_string(options_.clients) +
            " clients at once\"\n");
        asio::async_write(*kept, asio::buffer(*text), [kept, text](asio::error_code, std::size_t) {
          asio::error_code ignored;
          kept->close(ignored);
        });
      } else {
        auto session = std::make_shared<Session>(std::move(socket), *this);
        sessions_.insert(session);
        session->Start();
      }
    }
    Accept();
  });
}

// Loopback and the allowed ranges are served; on loopback, the server's own user only (unless
// told otherwise), as the system tells.
bool Server::Welcome(const Tcp::socket& socket) const {
  asio::error_code error;
  const Tcp::endpoint peer = socket.remote_endpoint(error);
  const Tcp::endpoint local = socket.local_endpoint(error);
  if (error || !AddressAllowed(peer.address(), options_.allowed)) return false;
  if (!Plain(peer.address()).is_loopback() || options_.anyUser) return true;
  // An IPv4 client of a server listening on IPv6 is an IPv4 socket in the system's tables.
  const auto endpoint = [](const Tcp::endpoint& end) {
    const asio::ip::address address = Plain(end.address());
    platform::Endpoint converted{address.is_v6(), {}, end.port()};
    if (converted.ipv6) {
      const auto bytes = address.to_v6().to_bytes();
      std::copy(bytes.begin(), bytes.end(), converted.address);
    } else {
      const auto bytes = address.to_v4().to_bytes();
      std::copy(bytes.begin(), bytes.end(), converted.address);
    }
    return converted;
  };
  return platform::LoopbackPeerUser(endpoint(peer), endpoint(local)) == platform::PeerUser::Same;
}

bool Server::MayUseBoard(Session& session) {
  if (owner_ == nullptr || owner_ == &session) return true;
  waiting_.push_back(session.weak_from_this());
  return false;
}

void Server::Opened(Session& session) {
  const bool starts = owner_ != &session;
  owner_ = &session;
  ownerHeard_ = std::chrono::steady_clock::now();
  if (starts) StartHold();
}

void Server::Closed(Session& session) {
  if (owner_ == &session) Release();
}

void Server::Heard(const Session& session) {
  if (owner_ == &session) ownerHeard_ = std::chrono::steady_clock::now();
}

// Set for the time the holder has left, and again when it was heard from meanwhile.
void Server::StartHold() {
  hold_.expires_at(ownerHeard_ + options_.hold);
  hold_.async_wait([this](asio::error_code error) {
    if (error || owner_ == nullptr) return;
    if (std::chrono::steady_clock::now() - ownerHeard_ < options_.hold) return StartHold();
    // Silent inside its sequence: its device is closed and it is dropped.
    const std::shared_ptr<Session> silent = owner_->shared_from_this();
    silent->Close();
  });
}

void Server::Gone(Session& session) {
  if (owner_ == &session && !stopping_) {
    device_.CloseDevice();
    Release();
  }
  std::erase_if(sessions_,
                [&](const std::shared_ptr<Session>& each) { return each.get() == &session; });
}

// The board is free: the clients that waited for it go on, in the order they came, until
// one of them holds it again. Posted, so that no client runs inside another's handler.
void Server::Release() {
  owner_ = nullptr;
  hold_.cancel();
  asio::post(io_, [this] {
    while (owner_ == nullptr && !waiting_.empty()) {
      const std::shared_ptr<Session> next = waiting_.front().lock();
      waiting_.pop_front();
      if (next != nullptr) next->Resume();
    }
  });
}

void Server::Stop() {
  stopping_ = true;
  asio::error_code ignored;  // the acceptor is going away either way
  acceptor_.close(ignored);
  hold_.cancel();
  if (owner_ != nullptr) device_.CloseDevice();
  owner_ = nullptr;
  for (const std::shared_ptr<Session>& session : std::set(sessions_)) session->Close();
}

}  // namespace

std::string ServeBoard(const Z8055DeviceFunctions& device, const ServerOptions& options) {
  platform::PrepareStopRequests();
  asio::io_context io;
  Server server(io, device, options);
  if (std::string problem = server.Listen(); !problem.empty()) return problem;
  // The address a client names, as Z8055_BOARD takes it.
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(options.address, error);
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  if (address.is_unspecified()) host = address.is_v6() ? "[::1]" : "127.0.0.1";
  if (std::printf("tcp://%s:%u\n", host.c_str(), static_cast<unsigned>(server.port())) < 0 ||
      std::fflush(stdout) != 0) {
    return "cannot write the output";
  }
  std::thread stopper([&io, &server] {
    platform::WaitForStopRequest();
    asio::post(io, [&server] { server.Stop(); });
  });
  io.run();
  stopper.join();
  return {};
}
