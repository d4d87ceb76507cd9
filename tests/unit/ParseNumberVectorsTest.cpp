// The number reader against public decimal-to-double vectors: every text it accepts must give
// exactly the vector's double, and every text it refuses must be outside its syntax or beyond
// the double range.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/NumberReader.h"

namespace {

constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000;

// Whether the text leaves bytes over for the reader: a byte outside its alphabet, or exponent
// digits left after the exponent reached 500.
bool LeavesBytesOver(const std::string& text) {
  if (text.find_first_not_of("0123456789.eE+-") != std::string::npos) return true;
  const auto e = text.find_first_of("eE");
  if (e == std::string::npos) return false;
  std::size_t at = e + 1;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  int exponent = 0;
  while (at < text.size() && exponent < 500) exponent = exponent * 10 + (text[at++] - '0');
  return at < text.size();
}

// The vector files of tests/data/parse-number-fxx, every one of which must be there.
constexpr const char* kVectorFiles[] = {
    "exhaustive-float16.txt", "google-wuffs.txt",      "freetype-2-7.txt",
    "tencent-rapidjson.txt",  "lemire-fast-float.txt", "more-test-cases.txt",
};

TEST(ParseNumberVectors, AcceptedTextsGiveTheVectorsDouble) {
  const std::filesystem::path folder = Z8055_PARSE_NUMBER_VECTORS;
  for (const char* name : kVectorFiles) {
    const std::filesystem::path path = folder / name;
    std::ifstream input(path);
    ASSERT_TRUE(input) << "missing vector file " << path;
    int lines = 0;
    std::string line;
    while (std::getline(input, line)) {
      ++lines;
      std::istringstream fields(line);
      std::string half, single, doubleHex, text;
      fields >> half >> single >> doubleHex >> text;
      const std::uint64_t expected = std::stoull(doubleHex, nullptr, 16);
      const NumberReading reading = ReadNumber(text, '.');
      switch (reading.error) {
        case NumberError::None:
          ASSERT_EQ(std::bit_cast<std::uint64_t>(reading.value), expected) << name << ": " << text;
          break;
        case NumberError::Overflow:
          ASSERT_EQ(expected, kInfinityBits) << name << ": " << text;
          break;
        case NumberError::Refused:
          ASSERT_TRUE(LeavesBytesOver(text) || expected == kInfinityBits) << name << ": " << text;
          break;
      }
    }
    EXPECT_GT(lines, 0) << path << " is empty";
  }
}

}  // namespace
