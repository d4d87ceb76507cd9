// A scenario's results as JUnit XML.
#include "simtool/scenario/JUnit.h"

#include <cstdio>
#include <string_view>

namespace {

// The well-formed UTF-8 sequences by their first byte: their length and the range of their
// second byte (the others are 80 to BF). The ranges leave out overlong forms, surrogates
// (ED A0 80 and up) and code points past U+10FFFF.
struct Utf8Lead {
  unsigned char first;
  unsigned char last;
  unsigned char length;
  unsigned char secondLowest;
  unsigned char secondHighest;
};
constexpr Utf8Lead kUtf8Leads[] = {
    {0x00, 0x7F, 1, 0, 0},       {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The sequence that begins `text`: its code point and length, or -1 and the length of the
// bytes that began a sequence and broke off (at least 1), which stand for one U+FFFD, as
// decoders replace a "maximal subpart".
struct Decoded {
  long codePoint;
  std::size_t length;
};
Decoded DecodeUtf8(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (const Utf8Lead& lead : kUtf8Leads) {
    if (byte(0) < lead.first || byte(0) > lead.last) continue;
    long codePoint = lead.length == 1 ? byte(0) : byte(0) & (0x7F >> lead.length);
    for (std::size_t i = 1; i < lead.length; ++i) {
      const unsigned char lowest = i == 1 ? lead.secondLowest : 0x80;
      const unsigned char highest = i == 1 ? lead.secondHighest : 0xBF;
      if (i == text.size() || byte(i) < lowest || byte(i) > highest) return {-1, i};
      codePoint = codePoint << 6 | (byte(i) & 0x3F);
    }
    return {codePoint, lead.length};
  }
  return {-1, 1};
}

// The characters XML 1.0 holds: tab, line feed, carriage return, and the rest of Unicode but
// the other control characters, the surrogates, U+FFFE and U+FFFF.
bool HeldByXml(long codePoint) {
  return codePoint == 0x9 || codePoint == 0xA || codePoint == 0xD ||
         (codePoint >= 0x20 && codePoint <= 0xD7FF) ||
         (codePoint >= 0xE000 && codePoint <= 0xFFFD) || codePoint >= 0x10000;
}

// What a character is written as in an attribute's value or an element's text: tab, line
// feed and carriage return as references, which a parser keeps as they are in an attribute.
constexpr struct {
  char character;
  std::string_view written;
} kEscapes[] = {{'&', "&amp;"}, {'<', "&lt;"},   {'>', "&gt;"},  {'"', "&quot;"},
                {'\t', "&#9;"}, {'\n', "&#10;"}, {'\r', "&#13;"}};

std::string Escaped(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const Decoded decoded = DecodeUtf8(text);
    const std::string_view sequence = text.substr(0, decoded.length);
    text.remove_prefix(decoded.length);
    if (decoded.codePoint < 0 || !HeldByXml(decoded.codePoint)) {
      out += kReplacement;
      continue;
    }
    std::string_view written = sequence;
    for (const auto& escape : kEscapes) {
      if (sequence.size() == 1 && sequence[0] == escape.character) written = escape.written;
    }
    out += written;
  }
  return out;
}

}  // namespace

std::string JUnit(const std::string& suite, const std::vector<JUnitCase>& cases, double seconds) {
  std::size_t failures = 0;
  std::size_t skipped = 0;
  for (const JUnitCase& c : cases) {
    failures += c.passed ? 0 : 1;
    skipped += c.skipped ? 1 : 0;
  }
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", seconds);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  xml += "  <testsuite name=\"" + Escaped(suite) + "\" tests=\"" + std::to_string(cases.size()) +
         "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
         std::to_string(skipped) + "\" time=\"" + time + "\">\n";
  for (const JUnitCase& c : cases) {
    xml += "    <testcase classname=\"" + Escaped(suite) + "\" name=\"" + Escaped(c.name) + "\"";
    if (c.skipped) {
      xml += ">\n      <skipped message=\"" + Escaped(c.message) + "\"/>\n    </testcase>\n";
    } else if (c.passed && !c.output.empty()) {
      xml += ">\n      <system-out>" + Escaped(c.output) + "</system-out>\n    </testcase>\n";
    } else if (c.passed) {
      xml += "/>\n";
    } else {
      xml += ">\n      <failure message=\"" + Escaped(c.message) + "\">" + Escaped(c.message) +
             "</failure>\n    </testcase>\n";
    }
  }
  return xml + "  </testsuite>\n</testsuites>\n";
}
