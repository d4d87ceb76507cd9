// The panel server's accepting step: peers, shares, the head's deadline, the hand-over.
#include "simtool/panel/ConnectionGate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Service.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the gate looks at the stop request and the deadlines when nothing comes.
constexpr int kPollMilliseconds = 100;
// Connections accepted in a row before the gate reads those it holds.
constexpr int kAcceptsPerRound = 64;
// Accepting may fail with the connection still waiting (no descriptor left): the gate then
// pauses rather than spin on a socket that stays readable.
constexpr auto kAcceptPause = std::chrono::milliseconds(10);
constexpr std::size_t kReadChunk = 4096;

constexpr std::string_view kTimeoutAnswer =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kLineTooLongAnswer =
    "HTTP/1.1 414 URI Too Long\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kHeadTooLongAnswer =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// The request's bytes that the gate read, then the socket's.
class ReplayStream : public httplib::Stream {
 public:
  ReplayStream(socket_t socket, std::string head, time_t readSeconds, time_t readMicroseconds,
               time_t writeSeconds, time_t writeMicroseconds)
      : socket_(socket, readSeconds, readMicroseconds, writeSeconds, writeMicroseconds),
        head_(std::move(head)) {}

  bool is_readable() const override { return offset_ < head_.size() || socket_.is_readable(); }
  bool is_writable() const override { return socket_.is_writable(); }
  ssize_t read(char* out, size_t size) override {
    if (offset_ < head_.size()) {
      const std::size_t count = std::min(size, head_.size() - offset_);
      std::memcpy(out, head_.data() + offset_, count);
      offset_ += count;
      return static_cast<ssize_t>(count);
    }
    return socket_.read(out, size);
  }
  ssize_t write(const char* bytes, size_t size) override { return socket_.write(bytes, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket_.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket_.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return socket_.socket(); }

 private:
  httplib::detail::SocketStream socket_;
  std::string head_;
  std::size_t offset_ = 0;
};

// An address of a socket as the system's connections are looked up by; false for a family
// other than IP. An IPv4 client of a socket listening on IPv6 (::ffff:a.b.c.d) is an IPv4
// socket at its own end.
bool ToEndpoint(const sockaddr_storage& address, platform::Endpoint& endpoint) {
  static constexpr unsigned char kV4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  endpoint = {};
  if (address.ss_family == AF_INET) {
    const auto& ip = reinterpret_cast<const sockaddr_in&>(address);
    endpoint.ipv6 = false;
    std::memcpy(endpoint.address, &ip.sin_addr, 4);
    endpoint.port = ntohs(ip.sin_port);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& ip = reinterpret_cast<const sockaddr_in6&>(address);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&ip.sin6_addr);
    endpoint.ipv6 = std::memcmp(bytes, kV4Mapped, sizeof kV4Mapped) != 0;
    std::memcpy(endpoint.address, endpoint.ipv6 ? bytes : bytes + sizeof kV4Mapped,
                endpoint.ipv6 ? 16 : 4);
    endpoint.port = ntohs(ip.sin6_port);
    return true;
  }
  return false;
}

void Close(socket_t socket) {
  // Closing after a shutdown: what the system says of either changes nothing for a
  // connection the server is done with.
  httplib::detail::shutdown_socket(socket);
  httplib::detail::close_socket(socket);
}

// Answers the gate's own refusal and closes the connection. The answer is small and the
// socket's buffer empty (nothing was sent on it): the send does not wait, and a client that
// does not read it loses only the answer.
void Answer(socket_t socket, std::string_view answer) {
  httplib::detail::send_socket(socket, answer.data(), answer.size(), 0);
  Close(socket);
}

}  // namespace

struct GatedServer::Pending {
  socket_t socket;
  PeerKey peer;
  Clock::time_point deadline;
  std::string head;
};

bool GatedServer::Admit(const PeerKey& peer) {
  const bool own = peer.user == platform::PeerUser::Same;
  std::lock_guard<std::mutex> guard(countsLock_);
  std::size_t& count = counts_[peer];
  if (count >= limits_.perPeer || (!own && others_ >= limits_.othersInAll)) {
    if (count == 0) counts_.erase(peer);
    return false;
  }
  ++count;
  if (!own) ++others_;
  return true;
}

void GatedServer::Release(const PeerKey& peer) {
  std::lock_guard<std::mutex> guard(countsLock_);
  const auto found = counts_.find(peer);
  if (found == counts_.end()) return;
  if (--found->second == 0) counts_.erase(found);
  if (peer.user != platform::PeerUser::Same) --others_;
}

void GatedServer::Accept(std::vector<Pending>& pending) {
  for (int round = 0; round < kAcceptsPerRound; ++round) {
    const socket_t socket = accept(svr_sock_, nullptr, nullptr);
    if (socket == INVALID_SOCKET) {
      if (round == 0) std::this_thread::sleep_for(kAcceptPause);
      return;
    }
    // The listening socket does not block; Windows gives that to the sockets it accepts,
    // and the workers' reads and writes wait for their timeouts instead.
    httplib::detail::set_nonblocking(socket, false);
    sockaddr_storage peerAddress{};
    sockaddr_storage localAddress{};
    socklen_t peerLength = sizeof peerAddress;
    socklen_t localLength = sizeof localAddress;
    platform::Endpoint peer{};
    platform::Endpoint local{};
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peerAddress), &peerLength) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&localAddress), &localLength) != 0 ||
        !ToEndpoint(peerAddress, peer) || !ToEndpoint(localAddress, local)) {
      Close(socket);  // gone already, or not IP: nothing to serve
      continue;
    }
    PeerKey key{};
    std::memcpy(key.address.data(), peer.address, key.address.size());
    key.ipv6 = peer.ipv6;
    // The same question as z8055-server's: a client of this machine, on whatever address,
    // is counted by its user.
    const platform::PeerOwner owner = platform::FindPeerOwner(peer, local);
    key.user =
        owner.place == platform::PeerPlace::ThisMachine ? owner.user : platform::PeerUser::Unknown;
    if (!Admit(key)) {
      Close(socket);
      continue;
    }
    pending.push_back({socket, key, Clock::now() + limits_.headTime, {}});
  }
}

bool GatedServer::ReadHead(Pending& connection, httplib::TaskQueue& workers) {
  char chunk[kReadChunk];
  const std::size_t room = limits_.headBytes - connection.head.size();
  const ssize_t count =
      httplib::detail::read_socket(connection.socket, chunk, std::min(room, sizeof chunk), 0);
  if (count <= 0) {
    Close(connection.socket);
    Release(connection.peer);
    return false;
  }
  // The end may straddle two reads: looked for from three bytes before the new ones.
  const std::size_t from = connection.head.size() >= 3 ? connection.head.size() - 3 : 0;
  connection.head.append(chunk, static_cast<std::size_t>(count));
  const std::string_view seen = std::string_view(connection.head).substr(from);
  const bool whole = seen.find("\r\n\r\n") != std::string_view::npos ||
                     seen.find("\n\n") != std::string_view::npos;
  if (!whole && connection.head.size() < limits_.headBytes) return true;
  if (!whole) {
    // Refused here, not by a worker, which a client that sends a long head fast and then a
    // byte now and then would hold until the deadline.
    const bool lineEnded = connection.head.find('\n') != std::string::npos;
    Answer(connection.socket, lineEnded ? kHeadTooLongAnswer : kLineTooLongAnswer);
    Release(connection.peer);
    return false;
  }
  // The head is read by the worker from memory, and the body no longer depends on the
  // client's pace: the key is checked before any of it is read.
  workers.enqueue([this, socket = connection.socket, peer = connection.peer,
                   head = std::move(connection.head)]() mutable {
    Serve(socket, std::move(head));
    Release(peer);
  });
  return false;
}

void GatedServer::Serve(socket_t socket, std::string head) {
  {
    ReplayStream stream(socket, std::move(head), read_timeout_sec_, read_timeout_usec_,
                        write_timeout_sec_, write_timeout_usec_);
    bool closed = false;
    process_request(stream, true, closed, nullptr);
  }
  Close(socket);
}

void GatedServer::Run() {
  std::unique_ptr<httplib::TaskQueue> workers(new httplib::ThreadPool(limits_.workers));
  httplib::detail::set_nonblocking(svr_sock_, true);
  std::vector<Pending> pending;
  std::vector<platform::SocketWait> watched;
  while (!stopping_) {
    watched.assign(1, {static_cast<std::uintptr_t>(svr_sock_), false});
    for (const Pending& connection : pending) {
      watched.push_back({static_cast<std::uintptr_t>(connection.socket), false});
    }
    // A failed wait leaves every socket unmarked: the deadlines and the stop request are
    // looked at all the same.
    platform::WaitForReadable(watched.data(), watched.size(), kPollMilliseconds);
    const Clock::time_point now = Clock::now();
    std::vector<Pending> kept;
    kept.reserve(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& connection = pending[i];
      if (watched[i + 1].readable && !ReadHead(connection, *workers)) continue;
      if (now >= connection.deadline) {
        Answer(connection.socket, kTimeoutAnswer);
        Release(connection.peer);
        continue;
      }
      kept.push_back(std::move(connection));
    }
    pending = std::move(kept);
    if (watched[0].readable) Accept(pending);
  }
  for (const Pending& connection : pending) {
    Close(connection.socket);
    Release(connection.peer);
  }
  httplib::detail::close_socket(svr_sock_);
  svr_sock_ = INVALID_SOCKET;
  workers->shutdown();
}
