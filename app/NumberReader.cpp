// Reading number arguments and narrowing them to what an operation takes.
#include "app/NumberReader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "board/ExactRounding.h"

namespace {

// Exponent digits are taken while the exponent read so far is below this.
constexpr int kExponentStop = 500;

// Decimal exponents (of the leading digit) that decide without converting: at 10^309 and
// above every value overflows a double; below 10^-325 every value rounds to zero.
constexpr long long kAboveDouble = 309;
constexpr long long kBelowDouble = -325;

// The 80-bit format's largest finite value rounds up to infinity at (2^64 - 1/2) x 2^16320,
// about 1.19 x 10^4932: a value of that magnitude or more is refused.
constexpr long long kExtendedLimitExponent = 4932;

bool IsDigit(char byte) {
  return byte >= '0' && byte <= '9';
}

// (2^65 - 1) x 2^16319 = (2^64 - 1/2) x 2^16320 has this many decimal digits.
constexpr std::size_t kExtendedLimitDigitCount = 4933;

// Its decimal digits, computed once by the compiler: a number near the limit costs a run no
// more than any other. Limbs of nine decimal digits, least significant first, are doubled
// 29 bits at a time (a limb times 2^29 stays below 2^64).
constexpr std::array<char, kExtendedLimitDigitCount> kExtendedLimitDigits = [] {
  constexpr std::uint64_t kLimbBase = 1000000000;
  constexpr std::size_t kLimbs = (kExtendedLimitDigitCount + 8) / 9;
  std::array<std::uint64_t, kLimbs> limbs{};
  std::size_t used = 0;
  // 2^65 - 1 = (2^64 - 1) x 2 + 1
  for (std::uint64_t rest = UINT64_MAX; rest != 0; rest /= kLimbBase)
    limbs[used++] = rest % kLimbBase;
  std::uint64_t carry = 1;
  for (std::size_t i = 0; i < used; ++i) {
    const std::uint64_t value = limbs[i] * 2 + carry;
    limbs[i] = value % kLimbBase;
    carry = value / kLimbBase;
  }
  if (carry != 0) limbs[used++] = carry;
  for (int shift = 16319; shift > 0;) {
    const int step = std::min(shift, 29);
    carry = 0;
    for (std::size_t i = 0; i < used; ++i) {
      const std::uint64_t value = (limbs[i] << step) + carry;
      limbs[i] = value % kLimbBase;
      carry = value / kLimbBase;
    }
    for (; carry != 0; carry /= kLimbBase) limbs[used++] = carry % kLimbBase;
    shift -= step;
  }
  std::array<char, kExtendedLimitDigitCount> digits{};
  std::size_t at = digits.size();
  for (std::size_t i = 0; i < used; ++i) {
    std::uint64_t limb = limbs[i];
    for (int d = 0; d < 9 && at > 0 && (i + 1 < used || limb != 0); ++d, limb /= 10) {
      digits[--at] = static_cast<char>('0' + limb % 10);
    }
  }
  return digits;
}();
static_assert(kExtendedLimitDigits[0] == '1' && kExtendedLimitDigits[1] == '1' &&
              kExtendedLimitDigits[2] == '8' && kExtendedLimitDigits[3] == '9');

// Whether significant digits (no leading or trailing zeros) with the leading digit at
// 10^4932 reach the extended format's limit. The limit has no trailing zero, so a digit
// string that is a prefix of it is smaller.
bool ReachesExtendedLimit(std::string_view digits) {
  const auto& limit = kExtendedLimitDigits;
  const auto mismatch = std::mismatch(digits.begin(), digits.end(), limit.begin(), limit.end());
  if (mismatch.first == digits.end()) return mismatch.second == limit.end();
  if (mismatch.second == limit.end()) return true;
  return *mismatch.first > *mismatch.second;
}

NumberReading Refused() {
  return {0.0, NumberError::Refused};
}
NumberReading Overflow() {
  return {0.0, NumberError::Overflow};
}

}  // namespace

NumberReading ReadNumber(std::string_view text, char decimalMark) {
  std::size_t at = 0;
  const auto skipBlanks = [&] {
    while (at < text.size() && text[at] == ' ') ++at;
  };
  const auto takeDigits = [&] {
    const std::size_t start = at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    return text.substr(start, at - start);
  };

  skipBlanks();
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::string_view integerDigits = takeDigits();
  bool hasMark = false;
  std::string_view fractionDigits;
  if (at < text.size() && text[at] == decimalMark) {
    hasMark = true;
    ++at;
    fractionDigits = takeDigits();
  }
  if (integerDigits.empty() && !hasMark) return Refused();

  int exponent = 0;
  if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
    ++at;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      negativeExponent = text[at++] == '-';
    }
    while (at < text.size() && IsDigit(text[at]) && exponent < kExponentStop) {
      exponent = exponent * 10 + (text[at++] - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  skipBlanks();
  if (at != text.size()) return Refused();

  // value = sign x (all digits as one integer) x 10^(exponent - fraction digits)
  std::string digits;
  digits.reserve(integerDigits.size() + fractionDigits.size());
  digits.append(integerDigits).append(fractionDigits);
  long long scale = exponent - static_cast<long long>(fractionDigits.size());
  const std::size_t first = digits.find_first_not_of('0');
  const double zero = negative ? -0.0 : 0.0;
  if (first == std::string::npos) return {zero, NumberError::None};
  const std::size_t last = digits.find_last_not_of('0');
  scale += static_cast<long long>(digits.size() - 1 - last);
  const std::string_view significant = std::string_view(digits).substr(first, last + 1 - first);
  const long long leadingExponent = scale + static_cast<long long>(significant.size()) - 1;

  if (leadingExponent > kExtendedLimitExponent ||
      (leadingExponent == kExtendedLimitExponent && ReachesExtendedLimit(significant))) {
    return Refused();
  }
  if (leadingExponent >= kAboveDouble) return Overflow();
  if (leadingExponent < kBelowDouble) return {zero, NumberError::None};

  std::string normalised(significant);
  normalised.push_back('e');
  normalised.append(std::to_string(scale));
  double magnitude = 0.0;
  const auto [end, error] =
      std::from_chars(normalised.data(), normalised.data() + normalised.size(), magnitude);
  if (error == std::errc::result_out_of_range) {
    if (leadingExponent > 0) return Overflow();
    return {zero, NumberError::None};
  }
  return {negative ? -magnitude : magnitude, NumberError::None};
}

RoundedArgument RoundArgument(double number) {
  const ExactInteger rounded = RoundProductToEven(number, 1);
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(rounded.value)), rounded.fits};
}

NarrowedSingle NarrowToSingle(double number) {
  // The conversion rounds to nearest, ties to even, and gives an infinity from the single
  // overflow point up.
  const auto narrowed = static_cast<float>(number);
  return {narrowed, std::isfinite(narrowed)};
}
