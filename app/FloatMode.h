// The floating-point mode every run computes in.
#pragma once

#include <cstdint>

// The x87 control word the run is defined by: invalid operation, division by zero and
// overflow are failures; denormal, underflow and inexact results are silent; 64-bit
// significand; rounding to nearest, ties to even.
//
// The program computes in the mode every process starts in, rounding to nearest with ties
// to even and every trap masked, and raises those failures with explicit tests of the same
// conditions at the steps where they arise (ReadNumber, RoundArgument, NarrowToSingle, the
// volt code). No trap is ever armed, inside the device library or elsewhere. Where the
// 64-bit significand mattered, the computation is exact instead: the number reader rounds
// the exact decimal value once, and rounding to integers works on the double's significand
// and exponent (ExactRounding.h).
inline constexpr std::uint16_t StartupControlWord = 0x1332;
