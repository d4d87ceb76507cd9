// One client of z8055-server.
#include "server/Session.h"

#include "server/Dispatch.h"

namespace {

using Tcp = asio::ip::tcp;

// What a client may have sent and the server not read yet: a little more than a line.
constexpr std::size_t kInputLimit = 4 * kLongestLine;

}  // namespace

Session::Session(Tcp::socket socket, SessionHost& server)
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
  idle_.expires_at(heard_ + server_.idle());
  idle_.async_wait([self = shared_from_this()](asio::error_code error) {
    if (error || self->closed_) return;
    if (std::chrono::steady_clock::now() - self->heard_ >= self->server_.idle()) {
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
  const Outcome outcome = Dispatch(unit.operation, {unit.arguments, server_.device(), errors_,
                                                    server_.version(), server_.Holds(*this)});
  if (outcome.answer) Answer(*outcome.answer);
  switch (outcome.sequence) {
    case Sequence::Unchanged:
      return;
    case Sequence::Begins:
      return server_.Opened(*this);
    case Sequence::Ends:
      return server_.Closed(*this);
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
