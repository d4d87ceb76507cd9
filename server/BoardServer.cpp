// z8055-server's service: listening, access, the board's holder and queue.
#include "server/BoardServer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "platform/Peer.h"
#include "platform/Service.h"
#include "server/Session.h"

namespace {

using Tcp = asio::ip::tcp;

}  // namespace

std::string BoardServer::Listen() {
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

void BoardServer::Accept() {
  acceptor_.async_accept([this](asio::error_code error, Tcp::socket socket) {
    if (stopping_) return;
    if (!error) {
      const std::optional<std::string> peer = Welcome(socket);
      if (!peer) {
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
        sessions_.emplace(session, *peer);
        peers_.Enter(*peer);
        session->Start();
      }
    }
    Accept();
  });
}

// The key the client counts against (server/Access.h), or nothing for a client refused. The
// address decides first, for nothing; then one question to the system about this one
// connection says whether it comes from this machine and whose it is.
std::optional<std::string> BoardServer::Welcome(const Tcp::socket& socket) const {
  asio::error_code error;
  const Tcp::endpoint peer = socket.remote_endpoint(error);
  const Tcp::endpoint local = socket.local_endpoint(error);
  if (error || !AddressAllowed(peer.address(), options_.allowed)) return std::nullopt;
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
  std::optional<std::string> key = PeerKey(
      peer.address(), platform::FindPeerOwner(endpoint(peer), endpoint(local)), options_.anyUser);
  if (key && peers_.Full(*key)) return std::nullopt;
  return key;
}

bool BoardServer::MayUseBoard(Session& session) {
  if (owner_ == nullptr || owner_ == &session) return true;
  waiting_.push_back(session.weak_from_this());
  return false;
}

void BoardServer::Opened(Session& session) {
  const bool starts = owner_ != &session;
  owner_ = &session;
  ownerHeard_ = std::chrono::steady_clock::now();
  if (starts) StartHold();
}

void BoardServer::Closed(Session& session) {
  if (owner_ == &session) Release();
}

void BoardServer::Heard(const Session& session) {
  if (owner_ == &session) ownerHeard_ = std::chrono::steady_clock::now();
}

// Set for the time the holder has left, and again when it was heard from meanwhile.
void BoardServer::StartHold() {
  hold_.expires_at(ownerHeard_ + options_.hold);
  hold_.async_wait([this](asio::error_code error) {
    if (error || owner_ == nullptr) return;
    if (std::chrono::steady_clock::now() - ownerHeard_ < options_.hold) return StartHold();
    // Silent inside its sequence: its device is closed and it is dropped.
    const std::shared_ptr<Session> silent = owner_->shared_from_this();
    silent->Close();
  });
}

void BoardServer::Gone(Session& session) {
  if (owner_ == &session && !stopping_) {
    device_.CloseDevice();
    Release();
  }
  const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                  [&](const auto& each) { return each.first.get() == &session; });
  if (found != sessions_.end()) {
    peers_.Leave(found->second);
    sessions_.erase(found);
  }
}

// The board is free: the clients that waited for it go on, in the order they came, until
// one of them holds it again. Posted, so that no client runs inside another's handler.
void BoardServer::Release() {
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

void BoardServer::Stop() {
  stopping_ = true;
  asio::error_code ignored;  // the acceptor is going away either way
  acceptor_.close(ignored);
  hold_.cancel();
  if (owner_ != nullptr) device_.CloseDevice();
  owner_ = nullptr;
  std::vector<std::shared_ptr<Session>> closing;
  for (const auto& [session, peer] : sessions_) closing.push_back(session);
  for (const std::shared_ptr<Session>& session : closing) session->Close();
}

std::string ServeBoard(const Z8055DeviceFunctions& device, const ServerOptions& options) {
  platform::PrepareStopRequests();
  asio::io_context io;
  BoardServer server(io, device, options);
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
