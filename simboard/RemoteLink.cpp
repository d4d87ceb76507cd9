// The link to a board on the network.
#include "simboard/RemoteLink.h"

#include <atomic>
#include <cstdlib>

#include "platform/Module.h"
#include "simboard/Trace.h"

namespace {

// The client's file name, as the build makes it: libz8055net.so, or Z8055net.dll.
constexpr const char* kClientFile = Z8055_NETWORK_CLIENT;

constexpr int kNoBoard = -1;

// A server named but not reached: every call answers like an unplugged board.
int Z8055_CALL NoOpen(int) {
  return kNoBoard;
}
void Z8055_CALL NoClose() {}
int Z8055_CALL NoReading(int) {
  return kNoBoard;
}
void Z8055_CALL NoOutput(int, int) {}
int Z8055_CALL NoSwitch(int) {
  return 0;
}
void Z8055_CALL NoChange(int) {}
constexpr Z8055DeviceFunctions kUnreachable = {NoOpen,   NoClose,  NoReading, NoReading, NoOutput,
                                               NoSwitch, NoChange, NoChange,  NoChange};

void Note(const char* text) {
  TraceNote(text);
}

const Z8055DeviceFunctions* Connect(const char* address) {
  char why[512];
  const platform::Module client = platform::LoadModuleBeside(
      reinterpret_cast<const void*>(&RemoteBoard), kClientFile, why, sizeof why);
  const auto at = client == nullptr ? nullptr
                                    : reinterpret_cast<Z8055RemoteBoardFunction>(
                                          platform::ModuleFunction(client, Z8055_REMOTE_BOARD_AT));
  if (at == nullptr) {
    Note(client == nullptr ? why : "the network client has no " Z8055_REMOTE_BOARD_AT);
    return &kUnreachable;
  }
  const Z8055DeviceFunctions* board = at(address, Note);
  return board != nullptr ? board : &kUnreachable;
}

// Looked up once; two threads that both look up load the client once and get the same board.
std::atomic<bool> g_looked{false};
std::atomic<const Z8055DeviceFunctions*> g_board{nullptr};

}  // namespace

const Z8055DeviceFunctions* RemoteBoard() {
  if (g_looked.load(std::memory_order_acquire)) return g_board.load(std::memory_order_relaxed);
  const char* address = std::getenv("Z8055_BOARD");
  const Z8055DeviceFunctions* board =
      address != nullptr && address[0] != '\0' ? Connect(address) : nullptr;
  g_board.store(board, std::memory_order_relaxed);
  g_looked.store(true, std::memory_order_release);
  return board;
}
