// Rounding a multiple of a double to an integer exactly, with integer arithmetic on the
// double's significand and exponent: no intermediate rounding, whatever the platform's
// floating-point precision.
#pragma once

#include <bit>
#include <cstdint>

struct ExactInteger {
  std::int64_t value;
  bool fits;  // false when the rounded result lies outside the signed 64-bit range
};

// factor x number rounded to the nearest integer, ties to even, for a finite number and a
// factor from 1 to 63 (the product of a 53-bit significand then stays below 2^59).
constexpr ExactInteger RoundProductToEven(double number, std::uint64_t factor) {
  constexpr int kFractionBits = 52;
  constexpr int kExponentBias = 1075;  // 1023 + 52: the significand is an integer
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  const auto bits = std::bit_cast<std::uint64_t>(number);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int>((bits >> kFractionBits) & 0x7FF);
  std::uint64_t significand = bits & ((std::uint64_t{1} << kFractionBits) - 1);
  if (biased != 0) significand |= std::uint64_t{1} << kFractionBits;
  // number = +-significand x 2^exponent exactly (subnormals have the lowest exponent).
  const int exponent = (biased != 0 ? biased : 1) - kExponentBias;
  const std::uint64_t product = factor * significand;

  std::uint64_t magnitude = 0;
  if (exponent >= 0) {
    if (exponent > 63 || product > (kLimit >> exponent)) return {0, false};
    magnitude = product << exponent;
  } else if (-exponent < 64) {
    const int shift = -exponent;
    const std::uint64_t quotient = product >> shift;
    const std::uint64_t remainder = product & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    const bool up = remainder > half || (remainder == half && (quotient & 1) != 0);
    magnitude = quotient + (up ? 1 : 0);
  }  // else below half of 1: zero
  // 2^63 fits only as -2^63.
  if (magnitude == kLimit && !negative) return {0, false};
  const std::uint64_t twos = negative ? ~magnitude + 1 : magnitude;
  return {static_cast<std::int64_t>(twos), true};
}
