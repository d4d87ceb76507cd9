// Reading number arguments and narrowing them to what an operation takes.
#pragma once

#include <cstdint>
#include <string_view>

enum class NumberError {
  None,
  Refused,   // not a number of this reader's syntax, or too large for the 80-bit format
  Overflow,  // a number, but beyond the range of an IEEE double
};

struct NumberReading {
  double value;
  NumberError error;
};

// Reads an argument as a decimal number with `decimalMark` as its only separator:
//   [blanks] [+|-] digits [mark digits] [(E|e) [+|-] digits] [blanks]
// with at least one digit or the mark before the exponent ("." alone is 0, "-." is -0).
// Blanks are 0x20 only. Exponent digits are read while the exponent is below 500, so in
// "1e5000" the last 0 is left over and refuses the text. The value is the double nearest
// to the exact decimal value, ties to even; a value too small for a double gives a
// subnormal or a zero of its sign. Refused: any byte left over, no hexadecimal, infinity or
// NaN text, and a magnitude of (2^64 - 1/2) x 2^16320 or more. Overflow: a magnitude of
// 2^1024 - 2^970 or more that is not refused.
//   "2,5" with ',' gives 2.5; "2.5" with ',' is refused; "1e0999" overflows; "1e4999" is refused.
NumberReading ReadNumber(std::string_view text, char decimalMark);

struct RoundedArgument {
  std::int32_t value;
  bool fits;  // false when the rounded number lies outside the signed 64-bit range
};

// Rounds to the nearest integer, ties to even, and keeps the low 32 bits of the signed
// 64-bit result: 2.5 gives 2, -0.5 gives 0, 4294967297 gives 1, 9.2e18 gives -1650982912;
// 9.3e18 does not fit.
RoundedArgument RoundArgument(double number);

struct NarrowedSingle {
  float value;
  bool fits;  // false when the magnitude is 2^128 - 2^103 or more
};

// Narrows to an IEEE single, ties to even; below the smallest single gives a subnormal or zero.
NarrowedSingle NarrowToSingle(double number);
