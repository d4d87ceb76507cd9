// The floating-point mode every run computes in.
#pragma once

#include <cstdint>

// The x87 control word the run is defined by: invalid operation, division by zero and
// overflow are failures; denormal, underflow and inexact results are silent; 64-bit
// significand; rounding to nearest, ties to even. The program keeps the hardware's default
// masks and raises those failures with explicit tests of the same conditions at the steps
// where they arise (RoundArgument, ReadNumber, NarrowToSingle, the volt code), so no trap is
// ever armed inside the device library. Where extended precision mattered, the computation
// is exact instead (the volt code, the number reader).
inline constexpr std::uint16_t StartupControlWord = 0x1332;

// Puts the process in rounding to nearest, ties to even, with no pending exception flag.
void EnterStartupFloatingPointMode();
