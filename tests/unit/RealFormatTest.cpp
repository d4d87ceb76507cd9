// The text of integer and real results.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/RealFormat.h"

namespace {

struct RealCase {
  double value;
  const char* withPoint;
};

// The bit pattern names a failing row exactly, telling apart zeros of either sign and the
// different NaN values, which look alike when printed as numbers.
std::string Hex(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%016llX",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
  return text;
}

TEST(FormatReal, WorkedExamplesUnderBothMarks) {
  const double inf = std::numeric_limits<double>::infinity();
  // Results carry up to 18 significant digits with trailing zeros dropped, so 0.1 shows its stored
  // excess as 0.100000000000000006. Plain notation runs from 0.0001 up to just below 1E18; the
  // neighbours made with nextafter pin both borders: 1e18 is written 1E18, while the double before
  // it is written out as 999999999999999872. Negative zero loses its sign, and so does NaN.
  const RealCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {128, "128"},
      {255, "255"},
      {-1, "-1"},
      {-777, "-777"},
      {255.0 * 5 / 255, "5"},
      {128.0 * 5 / 255, "2.50980392156862742"},
      {5.0 / 255, "0.0196078431372549017"},
      {static_cast<double>(std::bit_cast<float>(0x429B8A3Du)), "77.7699966430664062"},
      {0.1, "0.100000000000000006"},
      {2.0 / 3, "0.66666666666666663"},
      {0.0001, "0.000100000000000000005"},
      {std::nextafter(0.0001, 0.0), "9.99999999999999912E-5"},
      {0.00001, "1.00000000000000008E-5"},
      {-0.00001, "-1.00000000000000008E-5"},
      {1e17, "100000000000000000"},
      {123456789012345678.0, "123456789012345680"},
      {std::nextafter(1e18, 0.0), "999999999999999872"},
      {1e18, "1E18"},
      {1e25, "1.00000000000000009E25"},
      {DBL_MAX, "1.79769313486231571E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841246544E-324"},
      {inf, "INF"},
      {-inf, "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::bit_cast<double>(0x7FF0000000000001ull), "NAN"},
      {1e23, "9.99999999999999916E22"},
      {-2147483648.0, "-2147483648"},
      {1.5, "1.5"},
      {1e-300, "1.00000000000000003E-300"},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(Hex(c.value));
    EXPECT_EQ(FormatReal(c.value, '.'), c.withPoint);
    // The expected comma text is derived from the point text by swapping the mark, so rows without
    // a point, such as 1E18, must come out the same under both marks.
    std::string withComma = c.withPoint;
    for (char& byte : withComma) {
      if (byte == '.') byte = ',';
    }
    EXPECT_EQ(FormatReal(c.value, ','), withComma);
  }
}

TEST(FormatReal, NeverLongerThan25BytesNorBlankAtEitherEnd) {
  // The longest form is a sign, one digit, the mark, 17 decimals and an exponent such as E-300: 1
  // + 1 + 1 + 17 + 5 = 25 bytes. In plain notation, the value just beyond -0.0001 takes 24.
  const double values[] = {-1.2345678901234567e-300, -DBL_MAX, -std::nextafter(1e-4, 1.0),
                           -9.8765432109876543e-100};
  for (const double value : values) {
    const std::string text = FormatReal(value, '.');
    EXPECT_LE(text.size(), 25u) << text;
    EXPECT_NE(text.front(), ' ');
    EXPECT_NE(text.back(), ' ');
  }
}

TEST(FormatInteger, WholeRange) {
  // INT32_MIN is the edge case, because its magnitude does not fit in an int32_t and plain
  // negation would overflow.
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "0"},
      {-1, "-1"},
      {-777, "-777"},
      {INT32_MIN, "-2147483648"},
      {INT32_MAX, "2147483647"},
      {128, "128"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatInteger(value), text);
}

}  // namespace
