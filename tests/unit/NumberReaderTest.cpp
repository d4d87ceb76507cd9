// Reading number arguments, rounding and narrowing them.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "app/NumberReader.h"

namespace {

constexpr auto kRefused = NumberError::Refused;
constexpr auto kOverflow = NumberError::Overflow;
constexpr auto kNone = NumberError::None;

// One row of the reader's table: the text, the decimal mark in force, and the expected outcome.
struct ReadCase {
  std::string text;
  char mark;
  NumberError error;
  double value;  // compared bit for bit when error is None
};

// Comparing with == would take -0.0 and 0.0 as equal, and the rows for "-0", "-." and "-1e-400"
// are there to check the sign.
std::uint64_t Bits(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

TEST(ReadNumber, SyntaxValuesAndRefusals) {
  // Exponent digits are taken until the exponent reaches 500, and any digit left after that
  // refuses the text. In 1e5000 the steps are 5, 50, 500 with a 0 left over, so it is refused; in
  // 1e0500 the 500 is reached on the last digit, so it is read and overflows the double. 1e4999 is
  // read whole, since 499 is still below 500, but lies beyond the 80-bit limit and is refused.
  // Between the two limits the answer is Overflow, as for 1e400. Values too small for a double are
  // no error and give a signed zero.
  const ReadCase cases[] = {
      {" 2 ", '.', kNone, 2},
      {"+2", '.', kNone, 2},
      {"2.", '.', kNone, 2},
      {".5", '.', kNone, 0.5},
      {".", '.', kNone, 0.0},
      {"-.", '.', kNone, -0.0},
      {"-0", '.', kNone, -0.0},
      {"-0e999", '.', kNone, -0.0},
      {"5e", '.', kNone, 5},
      {"5e-", '.', kNone, 5},
      {"5E+", '.', kNone, 5},
      {"1E-3", '.', kNone, 0.001},
      {"-2.5e+1", '.', kNone, -25},
      {"00012", '.', kNone, 12},
      {"127.5", '.', kNone, 127.5},
      {"1e22", '.', kNone, 1e22},
      {"7.290252599", '.', kNone, 7.290252599},
      {"0.1", '.', kNone, 0.1},
      {"2,5", ',', kNone, 2.5},
      {"-1,5", ',', kNone, -1.5},
      {",", ',', kNone, 0.0},
      {"9223372036854775807", '.', kNone, 9223372036854775807.0},
      {"1e-400", '.', kNone, 0.0},
      {"-1e-400", '.', kNone, -0.0},
      {"1e-4999", '.', kNone, 0.0},
      {"4.9406564584124654e-324", '.', kNone, 4.9406564584124654e-324},
      {"2.4703282292062328e-324", '.', kNone, 4.9406564584124654e-324},
      {"2.4703282292062327e-324", '.', kNone, 0.0},
      // Long texts: the value of all the digits, not a truncated prefix.
      {"1" + std::string(400, '0') + "e-400", '.', kNone, 1.0},
      {"0." + std::string(4000, '0') + "15e4001", '.', kNone, 1.5},
      {"1.5" + std::string(6000, '0'), '.', kNone, 1.5},
      {"1" + std::string(5000, '0') + "e-4990", '.', kNone, 1e10},
      // The double's limit: DBL_MAX is below the midpoint to 2^1024, which overflows.
      {"1.7976931348623157e308", '.', kNone, DBL_MAX},
      {"179769313486231580793728971405303415079934132710037826936173778980444968292764750946649"
       "017977587207096330286416692887910946555547851940402630657488671505820681908902000708383"
       "676273854845817711531764475730270069855571366959622842914819860834936475292719074168444"
       "365510704342711559699508093042880177904174497791",
       '.', kNone, DBL_MAX},
      {"179769313486231580793728971405303415079934132710037826936173778980444968292764750946649"
       "017977587207096330286416692887910946555547851940402630657488671505820681908902000708383"
       "676273854845817711531764475730270069855571366959622842914819860834936475292719074168444"
       "365510704342711559699508093042880177904174497792",
       '.', kOverflow, 0},
      {"1e0999", '.', kOverflow, 0},
      {"-1e309", '.', kOverflow, 0},
      {"1e400", '.', kOverflow, 0},
      {"1.1897314953572317e4932", '.', kOverflow, 0},
      // The 80-bit format's limit, (2^64 - 1/2) x 2^16320 = 1.1897314953572317650535...e4932.
      {"1.1897314953572317650536e4932", '.', kRefused, 0},
      {"1.1897314953572317650535e4932", '.', kOverflow, 0},
      {"11897314953572317650535e4910", '.', kOverflow, 0},
      {"11897314953572317650536e4910", '.', kRefused, 0},
      {"-1.2e4932", '.', kRefused, 0},
      {"1e4999", '.', kRefused, 0},
      {"1e5000", '.', kRefused, 0},
      {"1e0500", '.', kOverflow, 0},
      {"-", '.', kRefused, 0},
      {"+", '.', kRefused, 0},
      {"", '.', kRefused, 0},
      {" ", '.', kRefused, 0},
      {"e5", '.', kRefused, 0},
      {"E5", '.', kRefused, 0},
      {"0x10", '.', kRefused, 0},
      {"1,5", '.', kRefused, 0},
      {"2.5", ',', kRefused, 0},
      {"2.5.", '.', kRefused, 0},
      {"1 2", '.', kRefused, 0},
      {"- 1", '.', kRefused, 0},
      {"\t1", '.', kRefused, 0},
      {"1\t", '.', kRefused, 0},
      {"Inf", '.', kRefused, 0},
      {"nan", '.', kRefused, 0},
      {"1e5+", '.', kRefused, 0},
      {"--1", '.', kRefused, 0},
      {"1'000", '.', kRefused, 0},
      {"1e-2147483648", '.', kRefused, 0},
      {"abc", '.', kRefused, 0},
      {"\xB2", '.', kRefused, 0},
  };
  for (const ReadCase& c : cases) {
    // Some texts hold thousands of digits, so the trace shows only their first 80 bytes.
    SCOPED_TRACE(c.text.substr(0, 80) + " with mark " + c.mark);
    const NumberReading reading = ReadNumber(c.text, c.mark);
    EXPECT_EQ(reading.error, c.error);
    // The value counts only when a number was both expected and read; a wrong error has already
    // been reported by the line above.
    if (c.error == kNone && reading.error == kNone) {
      EXPECT_EQ(Bits(reading.value), Bits(c.value)) << reading.value;
    }
  }
}

TEST(RoundArgument, TiesToEvenRangeAndLow32Bits) {
  // The number is rounded to a 64-bit integer, ties going to the even neighbour, and the low 32
  // bits of that are the value. So 4294967297, which is 2^32 + 1, gives 1, and 2147483648 sets
  // only the top bit and gives INT32_MIN. Only the 64-bit range decides whether it fits: -2^63
  // does and 2^63 does not. The double just below 2^63 is 2^63 - 1024, whose low half reads as
  // -1024.
  const struct {
    double number;
    bool fits;
    std::int32_t value;
  } cases[] = {
      {0.5, true, 0},
      {1.5, true, 2},
      {2.5, true, 2},
      {3.5, true, 4},
      {-0.5, true, 0},
      {-1.5, true, -2},
      {0.500001, true, 1},
      {-0.0, true, 0},
      {4294967296.0, true, 0},
      {4294967297.0, true, 1},
      {2147483648.0, true, INT32_MIN},
      {-4294967295.0, true, 1},
      {9.2e18, true, -1650982912},
      {-0x1p63, true, 0},
      {0x1p63 - 1024, true, -1024},
      {0x1p63, false, 0},
      {9.3e18, false, 0},
      {-9.3e18, false, 0},
      {1e30, false, 0},
      {DBL_MAX, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const RoundedArgument rounded = RoundArgument(c.number);
    EXPECT_EQ(rounded.fits, c.fits);
    if (c.fits) {
      EXPECT_EQ(rounded.value, c.value);
    }
  }
}

TEST(NarrowToSingle, TiesToEvenAndTheOverflowPoint) {
  // This is the midpoint between FLT_MAX, which is 2^128 - 2^104, and 2^128. The tie goes to the
  // even side, 2^128, so the midpoint itself no longer fits, while the double just below it still
  // rounds down to FLT_MAX.
  const double overflowPoint = 0x1p128 - 0x1p103;
  // Above 2^24 singles are two apart, so 16777217 and 16777219 are ties, going to 16777216 and
  // 16777220. A number too small for a single still fits: 1e-46 is less than half of 2^-149 and
  // becomes zero.
  const struct {
    double number;
    bool fits;
    float value;
  } cases[] = {
      {16777217.0, true, 16777216.0f},
      {16777219.0, true, 16777220.0f},
      {2.5, true, 2.5f},
      {3e38, true, 3e38f},
      {std::nextafter(overflowPoint, 0.0), true, FLT_MAX},
      {overflowPoint, false, 0},
      {-overflowPoint, false, 0},
      {1e39, false, 0},
      {1e300, false, 0},
      {1e-46, true, 0.0f},
      {0x1p-149, true, 0x1p-149f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const NarrowedSingle narrowed = NarrowToSingle(c.number);
    EXPECT_EQ(narrowed.fits, c.fits);
    if (c.fits) {
      // The bits are compared so that a zero of the wrong sign does not pass as equal.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(narrowed.value),
                std::bit_cast<std::uint32_t>(c.value));
    }
  }
}

}  // namespace
