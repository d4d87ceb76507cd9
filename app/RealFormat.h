// The text of integer and real results.
#pragma once

#include <cstdint>
#include <string>

// Decimal text of a signed 32-bit integer: "-" for a negative value, no plus sign, no
// padding or grouping. -2147483648 gives "-2147483648".
std::string FormatInteger(std::int32_t value);

// The text of a real result, 1 to 25 bytes. NaN gives "NAN" whatever its sign, the
// infinities "INF" and "-INF", both zeros "0". Any other value is the exact binary value
// rounded to 18 significant digits, ties to even, trailing zeros dropped; with E the
// decimal exponent of 0.d1d2... x 10^E after rounding:
//   -3 <= E <= 18  positional:  128, 2.50980392156862742, 0.000100000000000000005
//   otherwise      d1[mark d2...]E(E-1):  1E18, 9.99999999999999912E-5, 4.94065645841246544E-324
// `decimalMark` is the only separator; there is never digit grouping.
std::string FormatReal(double value, char decimalMark);
