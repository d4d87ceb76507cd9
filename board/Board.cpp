// The board operations.
#include "board/Board.h"

#include "board/ExactRounding.h"
#include "device/Channels.h"
#include "device/uZ8055.h"

// Turns indices counted from 0 into device library calls and keeps the values written to the
// outputs in OutputMemory. ea, sa, eb and sb hold an OpenBoard for their whole length, while sad
// opens and closes by hand because one of its paths must leave the board open. rsa, rsad and rsb
// answer from OutputMemory alone, so they show what sa, sad and sb stored, not what the board
// holds.
std::array<std::int32_t, kOutputSlots> OutputMemory{};

namespace {

// The analog slots follow the eight digital ones: channel 1 lands in slot 8 + 1 = 9, the last.
constexpr std::size_t kAnalogOutputSlot = kDigitalOutputs;
constexpr std::int32_t kCounterResetIndex = kDigitalOutputs;
constexpr std::uint64_t kVoltFactor = 51;  // 255 codes per 5 V

// Opens the board for the length of one operation.
class OpenBoard {
 public:
  OpenBoard() : answer_(OpenDevice(0)) {}
  // Runs on every return path, after the return expression is evaluated, so ea and eb still read
  // their channel from an open board.
  ~OpenBoard() { CloseDevice(); }
  // A copy would close the board a second time.
  OpenBoard(const OpenBoard&) = delete;
  OpenBoard& operator=(const OpenBoard&) = delete;
  std::int32_t answer() const { return answer_; }

 private:
  std::int32_t answer_;
};

bool IsAnalogOutput(std::int32_t channel) {
  return channel == 0 || channel == 1;
}

// The slot of analog output channel + 1, for a channel IsAnalogOutput accepts.
std::int32_t& AnalogSlot(std::int32_t channel) {
  return OutputMemory[kAnalogOutputSlot + static_cast<std::size_t>(channel)];
}

}  // namespace

VoltCodeResult VoltCode(double volts) {
  const ExactInteger code = RoundProductToEven(volts, kVoltFactor);
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(code.value)), code.fits};
}

std::int32_t ea(std::int32_t channel) {
  const OpenBoard board;
  switch (channel) {
    case 0:
      return ReadAnalogChannel(1);
    case 1:
      return ReadAnalogChannel(2);
    case 2:
      return ReadCounter(1);
    case 3:
      return ReadCounter(2);
    default:
      return board.answer();
  }
}

double ead(std::int32_t channel) {
  return ea(channel);
}

std::int32_t sa(std::int32_t channel, std::int32_t value) {
  const OpenBoard board;
  if (!IsAnalogOutput(channel)) return INVALID_CHANNEL;
  OutputAnalogChannel(channel + 1, value);
  AnalogSlot(channel) = value;
  return value;
}

SadAnswer sad(std::int32_t channel, double volts) {
  const std::int32_t opened = OpenDevice(0);
  if (IsAnalogOutput(channel)) {
    const VoltCodeResult code = VoltCode(volts);
    // Left open, with no further library call and nothing written.
    if (!code.fits) return {static_cast<double>(opened), false};
    AnalogSlot(channel) = code.code;
    OutputAnalogChannel(channel + 1, code.code);
  }
  CloseDevice();
  return {static_cast<double>(opened), true};
}

std::int32_t rsa(std::int32_t channel) {
  if (!IsAnalogOutput(channel)) return INVALID_CHANNEL;
  return AnalogSlot(channel);
}

double rsad(std::int32_t channel) {
  if (!IsAnalogOutput(channel)) return INVALID_CHANNEL;
  // Unsigned, because signed overflow is undefined: a remembered 500000000 gives 2500000000, which
  // becomes -1794967296 before the division.
  const auto slot = static_cast<std::uint32_t>(AnalogSlot(channel));
  // The product wraps like the 32-bit multiplication it stands for; one rounding, in the division.
  const auto product = static_cast<std::int32_t>(slot * 5u);
  return static_cast<double>(product) / 255.0;
}

std::int32_t eb(std::int32_t channel) {
  const OpenBoard board;
  if (channel < 0 || channel >= kDigitalInputs) return board.answer();
  const int state = ReadDigitalChannel(channel + 1);
  // Only the low byte decides: 0x100 counts as off, 0x101 as on.
  return (state & 0xFF) != 0 ? 1 : 0;
}

std::int32_t sb(std::int32_t channel, std::int32_t value) {
  const OpenBoard board;
  if (channel >= 0 && channel < kDigitalOutputs) {
    if (value == 1) {
      SetDigitalChannel(channel + 1);
    } else {
      ClearDigitalChannel(channel + 1);
    }
    OutputMemory[static_cast<std::size_t>(channel)] = value;
    return value;
  }
  // Index 8 gives counter 8 - 8 + 1 = 1. Nothing is remembered here, since slots 8 and 9 of
  // OutputMemory belong to the analog outputs.
  if ((channel == kCounterResetIndex || channel == kCounterResetIndex + 1) && value == 1) {
    ResetCounter(channel - kCounterResetIndex + 1);
  }
  return board.answer();
}

std::int32_t rsb(std::int32_t channel) {
  if (channel < 0 || channel >= kDigitalOutputs) return INVALID_CHANNEL;
  return OutputMemory[static_cast<std::size_t>(channel)];
}

std::int32_t init() {
  return OpenDevice(0);
}

void fin() {
  CloseDevice();
}

const void* DeviceLibraryAddress() {
  return reinterpret_cast<const void*>(&OpenDevice);
}
