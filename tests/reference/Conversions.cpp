// Answers the program's conversions for the exact reference checks, one request a line:
//   F <16 hex digits>     FormatReal of the double with those bits, with "." then ","
//   R <mark> <text>       ReadNumber: the double's bits, "refused" or "overflow"
//   V <16 hex digits>     the volt code of the double, or "fails"
#include <bit>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/NumberReader.h"
#include "app/RealFormat.h"
#include "board/Board.h"

namespace {

double FromHex(const std::string& hex) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(std::stoull(hex, nullptr, 16)));
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const char kind = line.empty() ? ' ' : line[0];
    if (kind == 'F') {
      const double value = FromHex(line.substr(2));
      std::cout << FormatReal(value, '.') << ' ' << FormatReal(value, ',') << '\n';
    } else if (kind == 'R' && line.size() >= 4) {
      const NumberReading reading = ReadNumber(std::string_view(line).substr(4), line[2]);
      if (reading.error == NumberError::Refused) {
        std::cout << "refused\n";
      } else if (reading.error == NumberError::Overflow) {
        std::cout << "overflow\n";
      } else {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX",
                      static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(reading.value)));
        std::cout << hex << '\n';
      }
    } else if (kind == 'V') {
      const VoltCodeResult code = VoltCode(FromHex(line.substr(2)));
      if (code.fits) {
        std::cout << code.code << '\n';
      } else {
        std::cout << "fails\n";
      }
    } else {
      std::cout << "?\n";
    }
  }
  return 0;
}
