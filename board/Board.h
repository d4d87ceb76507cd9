// The board operations: read inputs and counters, set outputs, reset counters, and read
// back what this process wrote. Channel indices count from 0, the device library's channels
// from 1. Every operation that touches the board opens it with OpenDevice(0) first and
// closes it with CloseDevice() last, whatever the index; the read-back operations never
// call the library.
#pragma once

#include <array>
#include <cstdint>

#include "device/uZ8055.h"

// Answered for an index that sa, rsa and rsb do not serve (and as -777.0 by rsad).
inline constexpr std::int32_t INVALID_CHANNEL = -777;

// The value last written to each output by this process, zero at start. Slots 0-7 hold the
// value given for digital outputs 1-8, slots 8 and 9 the value sent to analog outputs 1, 2.
inline constexpr std::size_t kOutputSlots = 10;
extern std::array<std::int32_t, kOutputSlots> OutputMemory;

// 0, 1: analog input 1, 2; 2, 3: counter 1, 2. Other indices answer OpenDevice's answer.
std::int32_t ea(std::int32_t channel);
// ea as a double, unscaled.
double ead(std::int32_t channel);
// 0, 1: the value to analog output 1, 2 unclamped, remembered, answered. Others: INVALID_CHANNEL.
std::int32_t sa(std::int32_t channel, std::int32_t value);
// What sad answers: OpenDevice's answer, and whether the volts converted.
struct SadAnswer {
  double answer;
  bool converted;  // false: the code lay outside the signed 64-bit range
};
// 0, 1: VoltCode(volts) to analog output 1, 2, remembered. Answers OpenDevice's answer for
// every index. A code outside the signed 64-bit range is not converted: the board is left
// open, with no further call and OutputMemory unchanged, and the caller decides what follows.
SadAnswer sad(std::int32_t channel, double volts);
// 0, 1: the value remembered for analog output 1, 2. Others: INVALID_CHANNEL.
std::int32_t rsa(std::int32_t channel);
// 0, 1: the remembered value times 5 (as a wrapping 32-bit product) divided by 255;
// 128 gives 2.5098039215686274. Others: -777.0.
double rsad(std::int32_t channel);
// 0-4: digital input 1-5 as 1 or 0. Others: OpenDevice's answer.
std::int32_t eb(std::int32_t channel);
// 0-7: digital output 1-8 on when the value is exactly 1, else off; remembered; answers the
// value. 8, 9 with value 1: counter 1, 2 reset. 8, 9 and others answer OpenDevice's answer.
std::int32_t sb(std::int32_t channel, std::int32_t value);
// 0-7: the value remembered for digital output 1-8. Others: INVALID_CHANNEL.
std::int32_t rsb(std::int32_t channel);

// Opens the board and leaves it open until the process ends; answers OpenDevice's answer.
std::int32_t init();
// Closes the board, whether or not this process opened it.
void fin();

// An address inside the device library, so that faults inside it can be told from others.
const void* DeviceLibraryAddress();

struct VoltCodeResult {
  std::int32_t code;
  bool fits;  // false when the rounded product lies outside the signed 64-bit range
};

// The code sent for `volts`: the exact product 51 x volts rounded half to even, as a signed
// 64-bit integer, of which the low 32 bits are sent. 2.5 gives 128, 0.8333333333333334 gives
// 43 (a double product would give 42), 1e10 gives -1101108224; 2e17 does not fit.
VoltCodeResult VoltCode(double volts);
