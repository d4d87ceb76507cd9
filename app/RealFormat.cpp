// The text of integer and real results.
#include "app/RealFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace {

// Builds result text by hand from digits and an exponent, so the layout does not depend on the
// locale. FormatReal lets to_chars do the rounding in scientific form, strips that text to bare
// digits, then places the mark or an E according to the two positional limits.
constexpr int kSignificantDigits = 18;
constexpr int kLowestPositional = -3;   // 0.0001 and above are positional
constexpr int kHighestPositional = 18;  // below 10^18 is positional

}  // namespace

std::string FormatInteger(std::int32_t value) {
  char text[16];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string FormatReal(double value, char decimalMark) {
  // After these three returns the value is finite and nonzero, so its first digit is nonzero and
  // trimming zeros below always leaves a digit.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";

  // "d.ddddddddddddddddde-XXX": to_chars rounds the exact binary value half to even.
  char scientific[32];
  const auto end = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                                 std::chars_format::scientific, kSignificantDigits - 1)
                       .ptr;
  const std::string_view text(scientific, static_cast<std::size_t>(end - scientific));
  std::string digits;
  digits.push_back(text[0]);
  digits.append(text.substr(2, kSignificantDigits - 1));
  digits.erase(digits.find_last_not_of('0') + 1);
  const std::size_t exponentAt = text.find('e') + 1;
  int exponent = 0;
  // from_chars accepts a minus but not a plus, so the plus is stepped over.
  const char* exponentText = text.data() + exponentAt + (text[exponentAt] == '+' ? 1 : 0);
  std::from_chars(exponentText, end, exponent);
  // 128 arrives as 1.28 with exponent 2, so e is 3 and the digits are "128".
  const int e = exponent + 1;  // value = 0.d1d2... x 10^e
  const int count = static_cast<int>(digits.size());

  std::string out;
  if (value < 0) out.push_back('-');
  if (e >= kLowestPositional && e <= kHighestPositional) {
    if (e >= 1) {
      out.append(digits, 0, static_cast<std::size_t>(std::min(count, e)));
      // 1500 has digits "15" and e = 4, so two zeros are added and no mark.
      if (count < e) out.append(static_cast<std::size_t>(e - count), '0');
      if (count > e) out.append(1, decimalMark).append(digits, static_cast<std::size_t>(e));
    } else {
      // 2^-12 has digits "244140625" and e = -3: three zeros follow the mark, giving
      // 0.000244140625.
      out.append(1, '0').append(1, decimalMark).append(static_cast<std::size_t>(-e), '0');
      out.append(digits);
    }
  } else {
    out.push_back(digits[0]);
    if (count > 1) out.append(1, decimalMark).append(digits, 1);
    out.push_back('E');
    char exponentDigits[8];
    // The exponent gets a minus when negative, but no plus or padding: 2^60 gives
    // 1.15292150460684698E18.
    out.append(exponentDigits,
               std::to_chars(exponentDigits, exponentDigits + sizeof exponentDigits, e - 1).ptr);
  }
  return out;
}
