// The device library's network client: the nine functions as requests to a z8055-server, one
// line each, written from the server's command table (device/Scpi.h), over one TCP connection
// per process (see device/RemoteBoard.h), bounded as netboard/ServerLink.h says.
//
// A server that cannot be reached, does not answer within the reply timeout or answers
// something else makes the call answer like an unplugged board (OpenDevice and the analog and
// counter readings -1, digital inputs off, writes not made), with a note of why; the calls
// that follow, up to the next OpenDevice, answer so at once, so that a host never waits more
// than one timeout per sequence. The next OpenDevice connects again.
//
// A channel the board does not have reads 0 and is not written, as on the simulated board,
// and is never sent: the server would refuse it.
#include <charconv>
#include <cstdint>
#include <mutex>
#include <string>

#include "device/Channels.h"
#include "device/RemoteBoard.h"
#include "device/Scpi.h"
#include "netboard/ServerAddress.h"
#include "netboard/ServerLink.h"

namespace {

constexpr int kNoBoard = -1;

class RemoteBoard {
 public:
  RemoteBoard(ServerAddress address, std::string name, Z8055RemoteNote note)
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
    std::string answer;
    try {
      if (!link_.connected()) {
        if (const LinkFailure failed = link_.Connect(address_)) return Fail(failed.text);
      }
      if (const LinkFailure failed = link_.Ask(request, address_.reply, answer)) {
        return Fail(failed.text);
      }
    } catch (const std::exception& error) {  // out of memory, or no thread for the resolver
      link_.Close();
      return Fail(error.what());
    }
    const auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
    if (error != std::errc() || end != answer.data() + answer.size() || value < INT32_MIN ||
        value > INT32_MAX) {
      link_.Close();
      return Fail("not a z8055 server: it answered " + Quoted(answer) + " to " + request);
    }
    return true;
  }

  bool Fail(const std::string& why) {
    down_ = true;
    if (note_ != nullptr) note_(("z8055 server " + name_ + ": " + why).c_str());
    return false;
  }

  std::mutex mutex_;
  ServerAddress address_;
  std::string name_;
  Z8055RemoteNote note_;
  ServerLink link_;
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
    const AddressReading read = ReadServerAddress(address);
    if (!read.address) {
      if (note != nullptr) note(read.why.c_str());
      return nullptr;
    }
    // One board for the life of the process; a second call answers the first.
    static RemoteBoard board(*read.address, address, note);
    g_board = &board;
    return &kFunctions;
  } catch (const std::exception& error) {  // out of memory
    if (note != nullptr) note(error.what());
    return nullptr;
  }
}
